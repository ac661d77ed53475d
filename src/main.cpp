/*
 * Hands the command line to service::run and exits with its result.
 */
#include "service/service_main.h"

int main(int argc, char** argv)
{
    return service::run(argc, argv);
}
