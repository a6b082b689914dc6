#pragma once
// Our WinExec: starts a command line without a shell and without waiting.
#include <cstddef>
#include <string>
#include <vector>

constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;

// Splits a command line into arguments: white space separates, double quotes
// group (and are dropped), a backslash is an ordinary character. A quoted
// empty text ("") is an empty argument.
std::vector<std::string> SplitCommandLine(const std::string& CommandLine);

// Starts the program named by the first argument (searched along PATH when
// it holds no '/') with the others as its arguments, through posix_spawnp,
// never a shell. The child inherits no descriptor of ours: its standard input
// is /dev/null; with SW_HIDE its output and errors go to /dev/null and it runs
// in a session of its own, otherwise both go to our standard error.
// True when the program was started; false for an empty command line or a
// program that cannot be started. Does not wait: every child started here is
// reaped by its pid in the background, so none is left a zombie and no child
// started by anyone else is touched. Any thread.
bool WinExec(const std::string& CommandLine, int ShowCmd);

// Children started by WinExec that have not been reaped yet.
std::size_t UnreapedChildren();
