/*
 * Turns a change event into one line of text. FormatEventLine puts the time first and passes the
 * name, folder and file through EscapeField, so the only raw tabs and line feed left are its own
 * separators. FormatIsoTime gets the offset it prints from UtcOffsetAt, which remembers the last
 * one per thread between calls.
 */
#include "EventFormat.h"

#include "NameEscape.h"
#include "Text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

std::string EscapeField(std::string_view Field)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(Field.size());
    std::size_t pos = 0;
    while (pos < Field.size()) {
        const std::size_t start = pos;
        char32_t cp;
        // A byte outside valid UTF-8 comes back alone, with Cp that byte.
        const bool valid = Utf8Next(Field, pos, cp);
        if (valid && cp >= 0x20 && cp != 0x7F && cp != '\\' && !MovesOrReorders(cp)) {
            out.append(Field.substr(start, pos - start));
            continue;
        }
        if (valid && MovesOrReorders(cp)) {
            out += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 15];
            continue;
        }
        // 0x100 matches no case, so an invalid byte reaches the \x branch whatever cp holds.
        switch (valid ? cp : 0x100) {
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\\':
            out += "\\\\";
            break;
        default: {
            const auto b = static_cast<unsigned char>(Field[start]);
            out += "\\x";
            out += kHex[b >> 4];
            out += kHex[b & 15];
        }
        }
    }
    return out;
}

long UtcOffsetAt(TDateTime Local)
{
    const long long localMs = std::llround((Local - kUnixEpochDays) * 86400000.0);
    // Rounds down before 1970 too: -1 ms gives second -1, where plain division would give 0.
    const long long localSecs = localMs >= 0 ? localMs / 1000 : (localMs - 999) / 1000;
    // The offset of the last event is almost always this one's too, which
    // makes one localtime_r the usual cost; a second settles a change.
    static thread_local long lastOffset = 0;
    std::tm t{};
    std::time_t guess = std::time_t(localSecs - lastOffset);
    localtime_r(&guess, &t);
    if (t.tm_gmtoff != lastOffset) {
        // The guess fell under another offset, so the UTC time is worked out again with the one
        // found there.
        guess = std::time_t(localSecs - t.tm_gmtoff);
        localtime_r(&guess, &t);
    }
    lastOffset = t.tm_gmtoff;
    return t.tm_gmtoff;
}

std::string FormatIsoTime(TDateTime Local)
{
    int ms = 0;
    const std::tm t = DecodeDateTime(Local, &ms);
    const long offset = UtcOffsetAt(Local);
    // The sign is printed separately, so both parts must be positive: -12600 s gives 210 minutes,
    // shown as -03:30.
    const long minutes = std::labs(offset) / 60;
    char text[128];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02ld:%02ld", t.tm_year + 1900,
                  t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, ms, offset < 0 ? '-' : '+', minutes / 60,
                  minutes % 60);
    return text;
}

std::string FormatEventLine(const TInfoCallBack& Info)
{
    std::string line = FormatIsoTime(Info.Time);
    line += '\t';
    line += std::to_string(Info.Action);
    line += '\t';
    line += EscapeField(Info.Name);
    line += '\t';
    line += EscapeField(Info.Dir);
    line += '\t';
    line += EscapeField(Info.FileName);
    line += '\n';
    return line;
}
