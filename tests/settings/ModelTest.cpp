// Long random runs of writes, erases, reads and brackets against the real file and a
// plain model of what the file must hold; every read and every file on disk must agree.
#include "SettingsFixture.h"

#include "Text.h"

#include <cstdio>
#include <cstdlib>
#include <random>
#include <unistd.h>

namespace {

// The test applies each random write and erase to this model and to the settings functions, then
// compares read results and the whole text of the file. The model takes changes at once, even
// inside a bracket, so reads there are checked against values not yet on disk. Outside brackets
// the file must equal Render(); inside one it must stay equal to the copy taken when the outermost
// bracket opened.
class TModel {
public:
    void Write(const std::string& Section, const std::string& Key, const std::string& Value)
    {
        TSection* s = Find(Section);
        if (!s) s = &FSections.emplace_back(TSection{Section, {}});
        for (auto& kv : s->Keys)
            if (SameTextUnicode(kv.first, Key)) {
                // Only the value changes: the key keeps its place and the spelling it was first
                // written with, so writing "COUNT" after "Count" still renders as "Count=".
                kv.second = Value;
                return;
            }
        s->Keys.emplace_back(Key, Value);
    }
    void Erase(const std::string& Section)
    {
        std::erase_if(FSections, [&](const TSection& s) { return SameTextUnicode(s.Name, Section); });
    }
    std::string Read(const std::string& Section, const std::string& Key)
    {
        // The 2047 limit applies to reads only; Render() puts out the full value. A missing
        // section or key reads the same as an empty value.
        if (TSection* s = Find(Section))
            for (auto& kv : s->Keys)
                if (SameTextUnicode(kv.first, Key)) return Utf8Prefix(kv.second, 2047);
        return "";
    }
    std::string Render() const
    {
        std::string out;
        for (const TSection& s : FSections) {
            out += "[" + s.Name + "]\r\n";
            for (const auto& kv : s.Keys) out += kv.first + "=" + kv.second + "\r\n";
        }
        return out;
    }

private:
    struct TSection {
        std::string Name;
        std::vector<std::pair<std::string, std::string>> Keys;
    };
    // The pointer goes into FSections, so adding or erasing a section can invalidate it.
    TSection* Find(const std::string& Section)
    {
        for (TSection& s : FSections)
            if (SameTextUnicode(s.Name, Section)) return &s;
        return nullptr;
    }
    // Kept in order of creation, which is the order Render() expects in the file. Write() looks a
    // name up before adding it, so no two names match under SameTextUnicode.
    std::vector<TSection> FSections;
};

// Name with each letter, Latin or Cyrillic, in a random case.
std::string RandomCase(const std::string& Name, std::mt19937& Random)
{
    std::string out;
    std::size_t pos = 0;
    char32_t cp;
    while (pos < Name.size()) {
        Utf8Next(Name, pos, cp);
        if (Random() % 2) {
            // The pair 0x0451 and 0x0401 lies outside the two Cyrillic ranges and is 0x50 apart,
            // not 0x20, so it needs branches of its own.
            if (cp >= 'a' && cp <= 'z') cp -= 0x20;
            else if (cp >= 'A' && cp <= 'Z') cp += 0x20;
            else if (cp >= 0x0430 && cp <= 0x044F) cp -= 0x20;
            else if (cp >= 0x0410 && cp <= 0x042F) cp += 0x20;
            else if (cp == 0x0451) cp = 0x0401;
            else if (cp == 0x0401) cp = 0x0451;
        }
        Utf8Append(out, cp);
    }
    return out;
}

std::string RandomValue(std::mt19937& Random)
{
    static const char* const pieces[] = {"a", "Z", "7",  "-", " ", "\t", "\"", "'", "=", ";",
                                         "[", "]", "\\", "/", "ж", "Я",  "ё",  "Ё", "№", "€"};
    const unsigned kind = Random() % 20;
    // Length counts pieces, not bytes, and some pieces take two or three bytes. One value in
    // twenty has 2040 to 2059 pieces, one has 3000, and the rest have 0 to 11, so empty values
    // occur too.
    const std::size_t length = kind == 0 ? 2040 + Random() % 20 : kind == 1 ? 3000 : Random() % 12;
    std::string v;
    for (std::size_t i = 0; i < length; ++i) v += pieces[Random() % std::size(pieces)];
    return v;
}

} // namespace

TEST_F(TIniTest, RandomRunsAgreeWithAModel)
{
    // "Lookouts1" is a prefix of "Lookouts10", so a lookup that compares only the beginning of a
    // name would show up as a mismatch.
    const char* const sections[] = {"Options", "Lookouts0", "Lookouts1", "Lookouts10", "Папка", "Ёлка"};
    const char* const keys[] = {"Count", "Name", "Dir", "RunFile", "HideRunFile", "Ключ", "ёж"};
    // A fresh seed each run; SENTINAX_SEED repeats a failing one.
    const char* fixed = std::getenv("SENTINAX_SEED");
    const unsigned seed = fixed ? unsigned(std::strtoul(fixed, nullptr, 10)) : std::random_device{}();
    std::printf("seed %u\n", seed);
    std::mt19937 random(seed);

    for (int run = 0; run < 4; ++run) {
        unlink(FPath.c_str());
        TModel model;
        int depth = 0;
        std::string onDisk; // what the file must hold while a bracket is open
        for (int step = 0; step < 1500; ++step) {
            SCOPED_TRACE("seed " + std::to_string(seed) + ", run " + std::to_string(run) + ", step " +
                         std::to_string(step));
            const std::string section = RandomCase(sections[random() % std::size(sections)], random);
            const std::string key = RandomCase(keys[random() % std::size(keys)], random);
            // Ranges shift with depth: at depth 2 a draw of 90 fails the begin test and closes a
            // bracket, while at depth 0 a draw of 95 falls through to the file replacement.
            const unsigned op = random() % 100;
            if (op < 40) {
                const std::string value = RandomValue(random);
                IniSection = section;
                ASSERT_TRUE(IniWriteString(key, value));
                model.Write(section, key, value);
            } else if (op < 50) {
                ASSERT_TRUE(IniEraseSection(section));
                model.Erase(section);
            } else if (op < 88) {
                IniSection = section;
                ASSERT_EQ(model.Read(section, key), IniReadString(key));
            } else if (op < 93 && depth < 2) {
                // Taken only at the outermost begin; an inner end must leave the file at this text
                // too.
                if (depth == 0) onDisk = ReadFile(FPath);
                IniBeginUpdate();
                ++depth;
            } else if (op < 98 && depth > 0) {
                ASSERT_TRUE(IniEndUpdate());
                --depth;
            } else if (depth == 0 && access(FPath.c_str(), F_OK) == 0) {
                // Someone else replaces the file with the same text: the next call
                // must parse it afresh and still agree.
                const std::string copy = FDir.File("copy");
                ASSERT_TRUE(WriteFile(copy, ReadFile(FPath)));
                ASSERT_EQ(0, rename(copy.c_str(), FPath.c_str()));
            }
            if (depth == 0) {
                ASSERT_EQ(model.Render(), ReadFile(FPath));
            } else {
                ASSERT_EQ(onDisk, ReadFile(FPath)) << "a bracket wrote before its end";
            }
        }
        while (depth-- > 0) ASSERT_TRUE(IniEndUpdate());
        ASSERT_EQ(model.Render(), ReadFile(FPath));
    }
}
