/*
 * Hands the process arguments to Sys_Main and returns its result.
 */
#include "host/sys_unix.h"

int main(int argc, char** argv)
{
    return Sys_Main(argc, argv);
}
