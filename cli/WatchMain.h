#pragma once
// sentinax-watch: the watch entries of a settings file, watched by the same
// engine as the window's, one line per change event on standard output.
//
// The pieces a test can call directly: the option parsing, the field escaping
// and the time format of the output lines. RunWatch is the program itself.
#include "EventFormat.h"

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
