#include "Expand.h"

#include "Text.h"

#include <ctime>
#include <string_view>

namespace {

std::size_t FindAsciiNoCase(std::string_view Text, std::string_view What, std::size_t From)
{
    if (What.size() > Text.size()) return std::string_view::npos;
    for (std::size_t p = From; p + What.size() <= Text.size(); ++p)
        if (SameTextAscii(Text.substr(p, What.size()), What)) return p;
    return std::string_view::npos;
}

std::string ReplaceAllNoCase(const std::string& Text, std::string_view Macro, const std::string& Value)
{
    std::string out;
    out.reserve(Text.size() + Value.size());
    std::size_t from = 0;
    for (;;) {
        const std::size_t hit = FindAsciiNoCase(Text, Macro, from);
        if (hit == std::string_view::npos) break;
        out.append(Text, from, hit - from);
        out += Value;
        from = hit + Macro.size();
    }
    out.append(Text, from, std::string::npos);
    return out;
}

} // namespace

std::string DateTimeText(TDateTime D, locale_t Locale)
{
    int ms = 0;
    const std::tm t = DecodeDateTime(D, &ms);
    const bool midnight = t.tm_hour == 0 && t.tm_min == 0 && t.tm_sec == 0 && ms == 0;
    auto format = [&](char* Buf, std::size_t Size, const char* Pattern) {
        return Locale ? strftime_l(Buf, Size, Pattern, &t, Locale) : std::strftime(Buf, Size, Pattern, &t);
    };
    char buf[256];
    std::string out;
    if (format(buf, sizeof buf, "%x") > 0) out = buf;
    if (!midnight && format(buf, sizeof buf, "%X") > 0) {
        out += ' ';
        out += buf;
    }
    return out;
}

std::string UserDateTimeText(TDateTime D)
{
    // Read afresh each time: the user's formats are those of the environment
    // now, not of the process locale (which a service or CI leaves at C).
    locale_t loc = newlocale(LC_TIME_MASK, "", locale_t(nullptr));
    if (!loc) loc = newlocale(LC_TIME_MASK, "C", locale_t(nullptr));
    std::string text = DateTimeText(D, loc);
    if (loc) freelocale(loc);
    return text;
}

std::string ExpandCommand(const std::string& Template, const std::string& Name,
                          const std::string& FileName, const std::string& Dir, TDateTime Now)
{
    std::string s = ReplaceAllNoCase(Template, "[Name]", Name);
    s = ReplaceAllNoCase(s, "[FileName]", FileName);
    s = ReplaceAllNoCase(s, "[Dir]", Dir);
    if (FindAsciiNoCase(s, "[Time]", 0) != std::string_view::npos)
        s = ReplaceAllNoCase(s, "[Time]", UserDateTimeText(Now));
    return s;
}
