#include "SentinaxMain.h"

#if defined(__SANITIZE_THREAD__)
// Qt hands work to threads of its own (the X event reader, the D-Bus
// connection, the GUI's pool) through locks inside the uninstrumented Qt and
// xcb libraries, which the thread sanitizer cannot see; our own code runs on
// the main thread and the watchers' workers.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:libQt6Core.so.6\n"
           "race:libQt6Gui.so.6\n"
           "race:libQt6DBus.so.6\n"
           "race:libQt6XcbQpa.so.6\n"
           "race:libxcb.so.1\n";
}
#endif

int main(int argc, char** argv)
{
    return SentinaxMain(argc, argv);
}
