# Payload extraction: the extraction routine and its worker thread.
add_library(vxzip STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/zmtextract.h
  ${CMAKE_CURRENT_SOURCE_DIR}/zmtextract.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/zipthread.h
  ${CMAKE_CURRENT_SOURCE_DIR}/zipthread.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/entryinflater.h
  ${CMAKE_CURRENT_SOURCE_DIR}/entryinflater.cpp
)
target_include_directories(vxzip PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(vxzip PUBLIC vxcore Qt5::Core QuaZip::QuaZip)
find_package(Threads REQUIRED)
target_link_libraries(vxzip PRIVATE Threads::Threads)
# Debian's whole-buffer inflater and its fast CRC, where the build finds them: entries are read
# past minizip, at about a third of the time on literal-heavy data. Without it every entry streams
# through QuaZip as before.
find_path(LIBDEFLATE_INCLUDE_DIR libdeflate.h)
find_library(LIBDEFLATE_LIBRARY deflate)
if(LIBDEFLATE_INCLUDE_DIR AND LIBDEFLATE_LIBRARY)
  target_compile_definitions(vxzip PRIVATE VX_HAVE_LIBDEFLATE)
  target_include_directories(vxzip PRIVATE ${LIBDEFLATE_INCLUDE_DIR})
  target_link_libraries(vxzip PRIVATE ${LIBDEFLATE_LIBRARY} ZLIB::ZLIB)
else()
  message(STATUS "libdeflate not found: every payload entry is inflated through QuaZip")
endif()
