#pragma once
// The fields of sentinax-watch's output lines, and of its messages: every
// field escaped so that a line stays one line and reads back to its bytes, and
// the local time with its offset from UTC.
#include "DateTime.h"
#include "wfsU.h"

#include <string>
#include <string_view>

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
