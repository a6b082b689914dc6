#include "Mask.h"

#include "Text.h"

#include <string_view>
#include <vector>

namespace {

// A byte that is not part of valid UTF-8 stands for itself, but must never
// compare equal to the code point of the same value (0xE9 is not 'é').
constexpr char32_t kBadByteBase = 0x110000;

std::vector<char32_t> CodePoints(std::string_view S)
{
    std::vector<char32_t> out;
    out.reserve(S.size());
    std::size_t pos = 0;
    while (pos < S.size()) {
        char32_t cp;
        if (!Utf8Next(S, pos, cp)) cp += kBadByteBase;
        out.push_back(cp);
    }
    return out;
}

char32_t FoldAz(char32_t C)
{
    return (C >= U'a' && C <= U'z') ? C - U'a' + U'A' : C;
}

// Pattern against the whole of Name. A '*' that fails to carry the rest is
// widened by one character and the rest tried again: only the last '*' seen
// needs going back to, so the walk never recurses and stays quadratic at worst.
bool MatchPattern(const std::vector<char32_t>& Pattern, const std::vector<char32_t>& Name)
{
    std::size_t p = 0, n = 0;
    std::size_t star = std::string::npos, starName = 0;
    while (n < Name.size()) {
        if (p < Pattern.size() && Pattern[p] == U'*') {
            star = p++;
            starName = n;
        } else if (p < Pattern.size() && (Pattern[p] == U'?' || FoldAz(Pattern[p]) == FoldAz(Name[n]))) {
            ++p;
            ++n;
        } else if (star != std::string::npos) {
            p = star + 1;
            n = ++starName;
        } else {
            return false;
        }
    }
    while (p < Pattern.size() && Pattern[p] == U'*') ++p;
    return p == Pattern.size();
}

} // namespace

std::string ExtractExt(const std::string& FileName)
{
    const auto dot = FileName.rfind('.');
    return dot == std::string::npos ? std::string() : FileName.substr(dot);
}

bool MatchExtMask(const std::string& Mask, const std::string& FileName)
{
    const std::vector<char32_t> m = CodePoints(Mask);
    const std::vector<char32_t> e = CodePoints(ExtractExt(FileName));
    // Positions are 0-based here; anything past either end reads as NUL.
    auto maskAt = [&](std::size_t i) { return i < m.size() ? m[i] : U'\0'; };
    auto extAt = [&](std::size_t j) { return j < e.size() ? e[j] : U'\0'; };

    std::vector<char32_t> candidate;
    candidate.reserve(e.size() + m.size());
    std::size_t j = 0;
    for (std::size_t i = 0; i < m.size(); ++i) {
        if (m[i] == U'*') {
            // The first pass always runs, even with the extension used up. The
            // stop test is exact (case-sensitive) on purpose.
            for (;;) {
                const char32_t c = extAt(j);
                if (c == maskAt(i + 1)) break;
                candidate.push_back(c);
                ++j;
                if (j >= e.size()) break;
            }
        } else if (m[i] == U'?') {
            candidate.push_back(extAt(j));
        } else {
            candidate.push_back(m[i]);
        }
        // Also after a '*' that stopped: the characters after it then read one
        // position further along the extension.
        ++j;
    }

    if (candidate.size() != e.size()) return false;
    for (std::size_t k = 0; k < e.size(); ++k)
        if (FoldAz(candidate[k]) != FoldAz(e[k])) return false;
    return true;
}

bool MatchNamePatterns(const std::string& Patterns, const std::string& Name)
{
    if (Patterns.empty()) return false;
    const std::string_view all = Patterns;
    const std::vector<char32_t> name = CodePoints(Name);
    std::size_t from = 0;
    while (from <= all.size()) {
        std::size_t to = all.find(';', from);
        if (to == std::string_view::npos) to = all.size();
        std::string_view one = all.substr(from, to - from);
        while (!one.empty() && one.front() == ' ') one.remove_prefix(1);
        while (!one.empty() && one.back() == ' ') one.remove_suffix(1);
        if (!one.empty() && MatchPattern(CodePoints(one), name)) return true;
        from = to + 1;
    }
    return false;
}
