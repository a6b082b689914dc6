#include "Expand.h"

#include "Launch.h"
#include "Text.h"

#include <ctime>
#include <string_view>
#include <utility>

namespace {

bool StartsWithAsciiNoCase(std::string_view Text, std::size_t Pos, std::string_view What)
{
    // Pos must not exceed Text.size(): the unsigned subtraction would wrap to a huge number.
    return Text.size() - Pos >= What.size() && SameTextAscii(Text.substr(Pos, What.size()), What);
}

} // namespace

std::string DateTimeText(TDateTime D, locale_t Locale)
{
    int ms = 0;
    const std::tm t = DecodeDateTime(D, &ms);
    // Milliseconds count too: 00:00:00.005 still gets its time.
    const bool midnight = t.tm_hour == 0 && t.tm_min == 0 && t.tm_sec == 0 && ms == 0;
    auto format = [&](char* Buf, std::size_t Size, const char* Pattern) {
        return Locale ? strftime_l(Buf, Size, Pattern, &t, Locale) : std::strftime(Buf, Size, Pattern, &t);
    };
    char buf[256];
    std::string out;
    // A result of 0 means the text did not fit or is empty; buf is then not read.
    if (format(buf, sizeof buf, "%x") > 0) out = buf;
    if (!midnight && format(buf, sizeof buf, "%X") > 0) {
        out += ' ';
        out += buf;
    }
    return out;
}

namespace {

// Runs Format with the user's time formats, read afresh each time: the user's
// formats are those of the environment now, not of the process locale (which
// a service or CI leaves at C).
template <typename F> std::string WithUserTimeLocale(F Format)
{
    locale_t loc = newlocale(LC_TIME_MASK, "", locale_t(nullptr));
    if (!loc) loc = newlocale(LC_TIME_MASK, "C", locale_t(nullptr));
    std::string text = Format(loc);
    if (loc) freelocale(loc);
    return text;
}

} // namespace

std::string UserDateTimeText(TDateTime D)
{
    return WithUserTimeLocale([D](locale_t Locale) { return DateTimeText(D, Locale); });
}

std::string UserTimeText(TDateTime D)
{
    return WithUserTimeLocale([D](locale_t Locale) {
        const std::tm t = DecodeDateTime(D);
        char buf[256];
        const std::size_t n = Locale ? strftime_l(buf, sizeof buf, "%X", &t, Locale)
                                     : std::strftime(buf, sizeof buf, "%X", &t);
        return std::string(buf, n);
    });
}

std::vector<std::string> ExpandCommand(const std::string& Template, const std::string& Name,
                                       const std::string& FileName, const std::string& Dir, TDateTime Now)
{
    std::string time;
    bool timeRead = false;
    const std::pair<std::string_view, const std::string*> macros[] = {
        {"[Name]", &Name}, {"[FileName]", &FileName}, {"[Dir]", &Dir}, {"[Time]", &time}};
    // Returns the template bytes the macro took, or 0 for none: "[dir]" gives 5.
    return SplitCommandLine(Template, [&](std::string_view Line, std::size_t Pos, std::string& Arg) -> std::size_t {
        if (Line[Pos] != '[') return 0;
        for (const auto& [macro, value] : macros) {
            if (!StartsWithAsciiNoCase(Line, Pos, macro)) continue;
            // The table holds time's address, so text stored here is seen through value. A second
            // [Time] reuses it; a template without one opens no locale.
            if (value == &time && !timeRead) {
                time = UserDateTimeText(Now);
                timeRead = true;
            }
            Arg += *value;
            return macro.size();
        }
        return 0;
    });
}
