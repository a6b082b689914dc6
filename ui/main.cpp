/*
 * Passes the command line to SentinaxMain and exits with its result.
 */
#include "SentinaxMain.h"
#include "ThreadSanitizerDefaults.h"

int main(int argc, char** argv)
{
    return SentinaxMain(argc, argv);
}
