#include "Mask.h"

#include <gtest/gtest.h>

namespace {

struct TMaskCase {
    const char* Mask;
    const char* Name;
    bool Expected;
};

// The worked examples of the mask test (extension given through a name that
// has it), then the cases the character-by-character reading and the
// no-extension rule decide.
const TMaskCase kMaskCases[] = {
    {".txt", "a.txt", true},
    {".txt", "a.TXT", true},
    {".TXT", "a.txt", true},
    {"txt", "a.txt", false},
    {".t?t", "a.txt", true},
    {".t?t", "a.tst", true},
    {".t?t", "a.tx", false},
    {".t?t", "a.text", false},
    {".???", "a.tx", false},
    {".av*", "a.avi", true},
    {".av*", "a.AVI", true},
    {".av*", "a.avixx", true},
    {".av*", "a.av", true},
    {".av*", "a.a", false},
    {"*", "a.txt", true},
    {"*", "name.", true},
    {".*", "a.txt", true},
    {"*t", "a.txt", false},
    {".*t", "a.txt", false},
    {".t*t", "a.txt", true},
    {"*xt", "a.txt", true},
    {"*x?", "a.txt", false},
    {".*z", "a.txt", false},
    {".a*i", "a.AVI", false},
    {".txtx", "a.txt", false},
    {"**", "a.txt", true},
    {".док", "a.ДОК", false},
    {"", "README", true},
    {"", "a.txt", false},
    {".txt", "README", false},
    // '?' and '*' take one character, not one byte, of a Cyrillic extension.
    {".д?к", "отчёт.док", true},
    {".???", "отчёт.док", true},
    {".??", "отчёт.док", false},
    {".t?t", "a.tжt", true},
    {".д*", "отчёт.документ", true},
    {".*т", "отчёт.документ", true},
    {".*д", "отчёт.док", false},
    {".док", "a.док", true},
    {".ДОК", "a.док", false},
    // Extension from the last dot only: '\' and ':' are name characters here.
    {".txt", "a\\b.txt", true},
    {".txt", "10:30.txt", true},
    {".gz", "archive.tar.gz", true},
    {".tar.gz", "archive.tar.gz", false},
    {".profile", ".profile", true},
    {".", "name.", true},
    // No extension: read as NUL everywhere, so only "*" (and the empty mask) fit.
    {"*", "README", true},
    {"?", "README", false},
    {".*", "README", false},
    {"**", "README", false},
    {"*?", "README", false},
    // A byte that is not UTF-8 never equals a character of the same value.
    {".\xE9", "a.\xC3\xA9", false},
    {".\xE9", "a.\xE9", true},
};

TEST(MatchExtMask, Table)
{
    for (const TMaskCase& c : kMaskCases)
        EXPECT_EQ(MatchExtMask(c.Mask, c.Name), c.Expected) << "mask '" << c.Mask << "', name '" << c.Name << "'";
}

TEST(MatchNamePatterns, Table)
{
    const TMaskCase cases[] = {
        // The lock file of an office program, a temporary copy, another's lock.
        {"~$*;*.tmp;.~lock.*", "~$Договор.docx", true},
        {"~$*;*.tmp;.~lock.*", "Договор.docx", false},
        {"~$*;*.tmp;.~lock.*", "report.TMP", true},
        {"~$*;*.tmp;.~lock.*", ".~lock.Отчёт.odt#", true},
        {"~$*;*.tmp;.~lock.*", "a.tmp.docx", false},
        // The whole name, not a part of it; '?' is exactly one character.
        {"*.tmp", "a.tmpx", false},
        {"a?c", "abc", true},
        {"a?c", "ac", false},
        {"a?c", "aдc", true},
        {"*", "", true},
        {"*a*b", "xaxxb", true},
        {"*a*b", "xaxxbc", false},
        {"a**b", "ab", true},
        // Case: a to z only, as the mask compares.
        {"REPORT*", "report.doc", true},
        {"Д*", "д.doc", false},
        // Blanks around a pattern and empty patterns.
        {" ~$* ; *.bak ", "x.bak", true},
        {";;", "x", false},
        {"", "", false},
        {";*.bak;", "x.bak", true},
    };
    for (const TMaskCase& c : cases)
        EXPECT_EQ(MatchNamePatterns(c.Mask, c.Name), c.Expected)
            << "patterns '" << c.Mask << "', name '" << c.Name << "'";
}

TEST(ExtractExt, FromTheLastDot)
{
    const std::pair<const char*, const char*> cases[] = {
        {"a.txt", ".txt"}, {"archive.tar.gz", ".gz"}, {".profile", ".profile"}, {"README", ""},
        {"name.", "."},    {"a.b\\c", ".b\\c"},       {"x:y.z", ".z"},          {"", ""},
    };
    for (const auto& [name, ext] : cases) EXPECT_EQ(ExtractExt(name), ext) << name;
}

} // namespace
