#pragma once
// sentinax-watch's command line: the options, and the texts of --help,
// --version and a wrong option.
#include <cstdint>
#include <string>
#include <vector>

// The program's name, as its messages and --version give it.
inline constexpr char kProgram[] = "sentinax-watch";

struct TWatchOptions {
    std::string IniPath; // the --ini value; empty: the window's settings file
    bool HasIni = false;
    bool NoRun = false;     // --no-run: start no command lines
    bool Ready = false;     // --ready: say "ready" on stderr once every entry is settled
    std::int64_t Count = 0; // --count N: stop after N events; 0: never
    bool Help = false;
    bool Version = false;
};

enum TParseResult { prRun, prHelp, prVersion, prError };

// Parses the arguments after the program name. prError leaves a one-line
// reason in Error (without the program name or a line end).
TParseResult ParseWatchOptions(const std::vector<std::string>& Args, TWatchOptions& Options, std::string& Error);

// The short usage text, for errors (ends with a line end).
std::string UsageText();
// The full --help text (ends with a line end).
std::string HelpText();
// "sentinax-watch VERSION" and a line end.
std::string VersionText();
