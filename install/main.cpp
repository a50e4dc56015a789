/*
 * Runs the shared start-up path in its installer role.
 */
#include "startup.h"

int main(int argc, char **argv)
{
    return AppStart::run(argc, argv, installer());
}
