#pragma once
// Expansion of the macros of a command-line template.
#include "DateTime.h"

#include <locale.h>
#include <string>

// Replaces, in this order and each over the result of the one before,
// "[Name]" by Name, "[FileName]" by FileName, "[Dir]" by Dir and "[Time]" by
// UserDateTimeText(Now). Macros are found ignoring the case of a to z; each
// macro is replaced in one left-to-right pass that never searches the text it
// has just inserted, so only the later macros see an inserted value.
std::string ExpandCommand(const std::string& Template, const std::string& Name,
                          const std::string& FileName, const std::string& Dir, TDateTime Now);

// D as text in the locale's short date (%x) and, unless D is exactly
// midnight, a blank and its long time (%X). A null Locale means the
// process's own.
std::string DateTimeText(TDateTime D, locale_t Locale);
// DateTimeText in the user's time formats (LC_ALL, LC_TIME, LANG of the
// environment), whatever the process's own locale; the C formats when the
// environment names no usable locale.
std::string UserDateTimeText(TDateTime D);
