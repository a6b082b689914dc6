#pragma once
// sentinax-watch: the watch entries of a settings file, watched by the same
// engine as the window's, one line per change event on standard output.
//
// The pieces a test can call directly: the option parsing, the field escaping
// and the time format of the output lines. RunWatch is the program itself.
#include "DateTime.h"
#include "wfsU.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct TWatchOptions {
    std::string IniPath;   // the --ini value; empty: the window's settings file
    bool HasIni = false;
    bool NoRun = false;    // --no-run: start no command lines
    bool Ready = false;    // --ready: say "ready" on stderr once every entry is settled
    std::int64_t Count = 0; // --count N: stop after N events; 0: never
    bool Help = false;
    bool Version = false;
};

enum TParseResult { prRun, prHelp, prVersion, prError };

// Parses the arguments after the program name. prError leaves a one-line
// reason in Error (without the program name or a line end).
TParseResult ParseWatchOptions(const std::vector<std::string>& Args, TWatchOptions& Options,
                               std::string& Error);

// The short usage text, for errors (ends with a line end).
std::string UsageText();
// The full --help text (ends with a line end).
std::string HelpText();
// "sentinax-watch VERSION" and a line end.
std::string VersionText();

// Field as written in a line or a message: tab, line feed, carriage return and
// backslash become \t, \n, \r and \\; every other control byte (0x00-0x1F),
// DEL and every byte that is not part of valid UTF-8 becomes \xHH (lower-case
// hex); the C1 controls, U+2028, U+2029 and the bidirectional marks and
// controls become \uHHHH (the code point, lower-case hex). So an event is
// always one line, a name can neither move or rewrite the terminal nor reorder
// what it shows, and every line reads back to the exact bytes.
std::string EscapeField(std::string_view Field);

// The offset from UTC, in seconds, of the local time Local (a TDateTime is
// local time). In the hour that repeats when clocks go back, one of the two
// offsets.
long UtcOffsetAt(TDateTime Local);
// Local as ISO 8601 with milliseconds and the UTC offset:
// 2026-12-22T18:31:39.123+01:00.
std::string FormatIsoTime(TDateTime Local);
// TIME, ACTION, ENTRY, FOLDER and FILE of Info joined by tabs, with a line end.
std::string FormatEventLine(const TInfoCallBack& Info);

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
