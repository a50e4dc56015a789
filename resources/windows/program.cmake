# A Windows program of the suite: the GUI subsystem, and a resource with the icon, the version
# information and the application manifest (elevation, supported Windows versions, DPI).
function(vx_windows_program target program description)
  set(VX_PROGRAM ${program})
  set(VX_DESCRIPTION "${description}")
  set(VX_VERSION4 "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.0.0")
  string(REPLACE "." "," VX_VERSION_COMMAS "${VX_VERSION4}")
  set(VX_ICON "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/vantrix.ico")
  set(VX_MANIFEST "${CMAKE_CURRENT_BINARY_DIR}/${program}.manifest")
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/program.manifest.in ${VX_MANIFEST} @ONLY)
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/program.rc.in ${CMAKE_CURRENT_BINARY_DIR}/${program}.rc @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${program}.rc)
  set_target_properties(${target} PROPERTIES WIN32_EXECUTABLE ON)
  # One program file that needs no DLL beside it but the system's.
  target_link_options(${target} PRIVATE -static $<$<CONFIG:Release>:-s>)
  # The windows plugin comes with a static Qt by default; unattended runs use the offscreen one.
  qt5_import_plugins(${target} INCLUDE Qt5::QOffscreenIntegrationPlugin)
endfunction()
