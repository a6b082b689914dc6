#pragma once
#include <string>

// The system's text for an error number: the C library's message, at most 256
// characters, trailing blanks, control characters and periods removed.
std::string SysErrorMessage(int Error);
