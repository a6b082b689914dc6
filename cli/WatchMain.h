#pragma once
// sentinax-watch: the watch entries of a settings file, watched by the same
// engine as the window's, one line per change event on standard output.
//
// The pieces a test can call directly: the option parsing (WatchOptions.h),
// the field escaping and the time format of the output lines (EventFormat.h).
// RunWatch is the program itself.
#include "EventFormat.h"
#include "WatchOptions.h"

// Watches the entries of the settings file named by Options until a signal
// (SIGINT, SIGTERM), the count, or a closed standard output ends it. Names on
// stderr every entry that is not watching (and why), every overflow, every
// command that could not be started. Returns the exit code: 0, 1 when the
// output could not be written, or 2 for a settings file that cannot be read
// or holds no watch entry (after a one-line message on stderr). Call it once, from the
// main thread, before any other thread of the process exists: it blocks
// SIGINT and SIGTERM for the whole process to receive them through a
// descriptor.
int RunWatch(const TWatchOptions& Options);
