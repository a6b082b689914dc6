// The thread sanitizer's suppressions for a program on Qt: include this header
// in exactly one file of each executable (its main), since the sanitizer
// looks the function up by name.
//
// Qt, glib, xcb and libdbus are not instrumented, and they synchronise their
// own threads (the D-Bus connection's thread, the X event reader, the GUI's
// pool) with futexes the sanitizer cannot see, so the memory and descriptor
// accesses they make through intercepted calls (malloc, free, close, write,
// pthread_mutex_init...) look unordered. "called_from_lib" ignores exactly
// those calls made directly by the named library: our code, and Qt's inline
// code compiled into it, stays checked even when Qt's event loop is below it
// on the stack. A "race:" entry naming a library would not do: it matches a
// race if any frame of either stack is in that library, which every slot
// called from the event loop has.
//
// On Wayland, mutexes are taken and given back across libraries (Qt's Wayland
// client, libwayland-client calling its listeners through libffi, Mesa's EGL),
// so one side of a pair may fall in a library whose calls are ignored and the
// other side looks like the unlock of a free mutex. "mutex:" drops only such
// reports, and only when a frame of theirs is in one of those libraries.
#pragma once

#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions()
{
    return "called_from_lib:libQt6Core.so.6\n"
           "called_from_lib:libQt6Gui.so.6\n"
           "called_from_lib:libQt6Widgets.so.6\n"
           "called_from_lib:libQt6DBus.so.6\n"
           "called_from_lib:libQt6XcbQpa.so.6\n"
           "called_from_lib:libglib-2.0.so.0\n"
           "called_from_lib:libxcb.so.1\n"
           "called_from_lib:libdbus-1.so.3\n"
           "mutex:libQt6WaylandClient.so.6\n"
           "mutex:libwayland-client.so.0\n"
           "mutex:libffi.so.8\n"
           "mutex:libEGL_mesa.so.0\n";
}
#endif
