// A library a test loads, so that its file is held the way a running program holds its libraries.
extern "C" int vx_held_library()
{
    return 1;
}
