/*
 * Hands the command line to the runner and returns its exit code.
 */
#include "harrowin.h"

int main(int argc, char** argv)
{
    return runner::harrowinMain(argc, argv);
}
