#pragma once
// Expansion of the macros of a command-line template.
#include "DateTime.h"

#include <locale.h>
#include <string>
#include <vector>

// The arguments of Template for one file: the template is split as
// SplitCommandLine splits a command line (white space separates, double
// quotes group and are dropped), and in the same left-to-right pass over the
// template's text each "[Name]", "[FileName]", "[Dir]" and "[Time]" (any case
// of a to z) is replaced inside its argument by Name, FileName, Dir and
// UserDateTimeText(Now). An inserted value is never searched for macros, and
// its blanks and quotes are its own: it never splits, joins or ends an
// argument. A file name is outside input (whoever can write into the folder
// chooses it), so it must not be able to change what the command receives.
std::vector<std::string> ExpandCommand(const std::string& Template, const std::string& Name,
                                       const std::string& FileName, const std::string& Dir, TDateTime Now);

// D as text in the locale's short date (%x) and, unless D is exactly
// midnight, a blank and its long time (%X). A null Locale means the
// process's own.
std::string DateTimeText(TDateTime D, locale_t Locale);
// DateTimeText in the user's time formats (LC_ALL, LC_TIME, LANG of the
// environment), whatever the process's own locale; the C formats when the
// environment names no usable locale.
std::string UserDateTimeText(TDateTime D);
// The long time (%X) of D alone, in the same user's formats as
// UserDateTimeText, so that a log line and a date shown beside it agree.
std::string UserTimeText(TDateTime D);
