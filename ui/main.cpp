#include "SentinaxMain.h"

int main(int argc, char** argv)
{
    return SentinaxMain(argc, argv);
}
