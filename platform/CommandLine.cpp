/*
 * Scans the line once, gathering one argument's text in a buffer beside a flag that says whether
 * an argument has begun. An unquoted blank or the line's end hands it over.
 */
#include "CommandLine.h"

#include <utility>

std::vector<std::string> SplitCommandLine(const std::string& CommandLine, const TMacroReader& Macros)
{
    std::vector<std::string> args;
    std::string current;
    bool inArg = false, quoted = false;
    std::size_t pos = 0;
    while (pos < CommandLine.size()) {
        const char c = CommandLine[pos];
        if (c == '"') {
            quoted = !quoted;
            inArg = true;
        } else if (IsCommandLineBlank(c) && !quoted) {
            if (inArg) args.push_back(std::move(current));
            // A moved-from string's content is unspecified, so it is emptied explicitly.
            current.clear();
            inArg = false;
        } else if (const std::size_t macro = Macros ? Macros(CommandLine, pos, current) : 0) {
            inArg = true;
            pos += macro;
            continue;
        } else {
            current += c;
            inArg = true;
        }
        ++pos;
    }
    if (inArg) args.push_back(std::move(current));
    return args;
}
