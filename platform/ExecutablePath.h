#pragma once
// Where the running program's executable lies.
#include <string>

// The executable's absolute path, as the kernel knows it; "" when it cannot be
// read. A file replaced since the start still gives its path.
std::string ExecutablePath();
// The folder of ExecutablePath() with its trailing '/'; "./" when unknown.
std::string ExecutableFolder();
