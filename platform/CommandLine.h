#pragma once
// The splitting of a command line into the arguments of a program: the one
// rule the launcher applies and the editor quotes for, so that a path the
// editor puts into a command line reaches the program as one argument.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The characters that separate arguments outside double quotes: the white
// space of the C locale.
constexpr bool IsCommandLineBlank(char C)
{
    return C == ' ' || C == '\t' || C == '\n' || C == '\r' || C == '\v' || C == '\f';
}

// Reads a macro at Pos of a command line: appends the macro's value to Arg and
// answers the length of the macro's text, or 0 when no macro starts at Pos.
using TMacroReader = std::function<std::size_t(std::string_view Line, std::size_t Pos, std::string& Arg)>;

// Splits a command line into arguments: white space separates, double quotes
// group (and are dropped), a backslash is an ordinary character. A quoted
// empty text ("") is an empty argument. With Macros, each position that is
// neither a separating blank nor a quote is first offered to it, in one pass
// from left to right: a value it inserts belongs to the argument being read,
// whatever blanks or quotes it holds, and is never read again. A macro makes
// its argument exist even when its value is empty.
std::vector<std::string> SplitCommandLine(const std::string& CommandLine, const TMacroReader& Macros = {});
