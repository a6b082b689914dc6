#include "Entries.h"

#include "ProfileFile.h"
#include "Text.h"

#include <algorithm>
#include <set>

namespace {

// A row added to the table names the field its kind reads and writes; only a
// text can be required, since an empty text is what the load skips.
constexpr bool WellFormed(const TEntryKey& K)
{
    switch (K.Kind) {
    case ekText:
        return K.Text && !K.Byte && !K.Flag && !K.Number;
    case ekTextIfAny:
        return K.Text && !K.Byte && !K.Flag && !K.Number && !K.Required;
    case ekByte:
        return K.Byte && !K.Text && !K.Flag && !K.Number && !K.Required;
    case ekFlag:
        return K.Flag && !K.Text && !K.Byte && !K.Number && !K.Required;
    case ekPoll:
        return K.Number && !K.Text && !K.Byte && !K.Flag && !K.Required;
    }
    return false;
}
static_assert(std::all_of(std::begin(kEntryKeys), std::end(kEntryKeys), WellFormed));

// A flag in IniSection: written only when on (see ekFlag); an existing key is
// turned off rather than left on, since the section may have held another
// entry before.
bool WriteFlag(const char* Key, bool On)
{
    if (On) return IniWriteString(Key, "1");
    return IniReadString(Key).empty() || IniWriteString(Key, "0");
}

// A text written only when not empty (see ekTextIfAny); an existing key is
// emptied for the same reason as a flag is turned off.
bool WriteTextIfAny(const char* Key, const std::string& Value)
{
    if (!Value.empty()) return IniWriteString(Key, Value);
    return IniReadString(Key).empty() || IniWriteString(Key, "");
}

// A number in IniSection that is written only when it is not kPollAuto; an
// existing key is emptied, which reads as absent, rather than left as it was.
bool WritePoll(const char* Key, std::int32_t Value)
{
    if (Value != kPollAuto) return IniWriteString(Key, std::to_string(Value));
    return IniReadString(Key).empty() || IniWriteString(Key, "");
}

} // namespace

std::string EntrySection(std::int64_t Index)
{
    return kEntrySectionPrefix + std::to_string(Index);
}

std::optional<std::int64_t> EntrySectionIndex(std::string_view Name)
{
    const std::string_view prefix = kEntrySectionPrefix;
    if (Name.size() <= prefix.size() || Name.size() > prefix.size() + 10 ||
        !SameTextAscii(Name.substr(0, prefix.size()), prefix))
        return std::nullopt;
    const std::string_view digits = Name.substr(prefix.size());
    if (digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    if (digits.size() > 1 && digits.front() == '0') return std::nullopt;
    return std::stoll(std::string(digits));
}

std::map<std::int64_t, std::string> EntrySections(const std::vector<std::string>& SectionNames)
{
    std::map<std::int64_t, std::string> sections;
    for (const std::string& name : SectionNames)
        if (const std::optional<std::int64_t> index = EntrySectionIndex(name)) sections.try_emplace(*index, name);
    return sections;
}

std::map<std::int64_t, std::string> IniEntrySections()
{
    return EntrySections(IniReadSectionNames());
}

std::int64_t EntriesToRead(std::int64_t Count, std::int64_t HighestSection)
{
    return std::min(Count, HighestSection + 1);
}

bool IsCompleteEntry(const TEntryRecord& Entry)
{
    return std::none_of(std::begin(kEntryKeys), std::end(kEntryKeys),
                        [&](const TEntryKey& K) { return K.Required && (Entry.*K.Text).empty(); });
}

std::int32_t ParsePoll(std::string_view Value)
{
    const std::string_view digits = Value;
    // Five digits at most: anything longer is out of range anyway.
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return kPollAuto;
    const std::int32_t seconds = std::stoi(std::string(digits));
    if (seconds == 0 || (seconds >= kPollMin && seconds <= kPollMax)) return seconds;
    return kPollAuto;
}

bool IsEntryKey(std::string_view Key)
{
    return std::any_of(std::begin(kEntryKeys), std::end(kEntryKeys),
                       [&](const TEntryKey& K) { return SameTextAscii(Key, K.Name); });
}

bool ReadEntry(TEntryRecord& Entry)
{
    bool read = true;
    for (const TEntryKey& key : kEntryKeys) {
        switch (key.Kind) {
        case ekText:
        case ekTextIfAny:
            Entry.*key.Text = IniReadString(key.Name);
            break;
        case ekByte:
            Entry.*key.Byte = std::uint8_t(IniReadInt(key.Name) & 0xFF);
            break;
        case ekFlag:
            Entry.*key.Flag = IniReadBool(key.Name);
            break;
        case ekPoll:
            Entry.*key.Number = ParsePoll(IniReadString(key.Name));
            break;
        }
        // A read that failed gave an empty value or 0, not what the file holds.
        read = read && IniReadError() == 0;
    }
    return read;
}

bool WriteEntry(const TEntryRecord& Entry)
{
    bool written = true;
    for (const TEntryKey& key : kEntryKeys) {
        switch (key.Kind) {
        case ekText:
            written &= IniWriteString(key.Name, Entry.*key.Text);
            break;
        case ekTextIfAny:
            written &= WriteTextIfAny(key.Name, Entry.*key.Text);
            break;
        case ekByte:
            written &= IniWriteString(key.Name, std::to_string(unsigned(Entry.*key.Byte)));
            break;
        case ekFlag:
            written &= WriteFlag(key.Name, Entry.*key.Flag);
            break;
        case ekPoll:
            written &= WritePoll(key.Name, Entry.*key.Number);
            break;
        }
    }
    return written;
}

bool ReadEntries(const std::function<bool(const TEntryRecord&)>& OnEntry)
{
    IniSection = kOptionsSection;
    bool read = true;
    const std::int64_t count = IniReadInt(kCountKey);
    read = read && IniReadError() == 0;
    const std::map<std::int64_t, std::string> sections = IniEntrySections();
    read = read && IniReadError() == 0;
    for (const auto& [index, section] : sections) {
        if (index >= count) break;
        IniSection = EntrySection(index);
        TEntryRecord entry;
        read = ReadEntry(entry) && read;
        if (!OnEntry(entry)) return false;
    }
    // The section the full loop would have ended on.
    IniSection = count > 0 ? EntrySection(count - 1) : std::string(kOptionsSection);
    return read;
}

bool WriteEntries(std::int64_t Count, const std::function<TEntryRecord(std::int64_t)>& EntryAt)
{
    IniSection = kOptionsSection;
    const std::int64_t old = IniReadInt(kCountKey);
    // Only the sections that exist: a huge old Count costs nothing.
    std::vector<std::int64_t> stale;
    for (const auto& entry : IniEntrySections())
        if (entry.first >= Count && entry.first < old) stale.push_back(entry.first);
    bool written = IniWriteString(kCountKey, std::to_string(Count));
    // A value refused (a line break, or bytes that are not UTF-8) would be lost
    // at the next load: the caller reports it, and the rest is still written.
    for (std::int64_t i = 0; i < Count; ++i) {
        IniSection = EntrySection(i);
        written &= WriteEntry(EntryAt(i));
    }
    for (const std::int64_t j : stale) IniEraseSection(EntrySection(j));
    return written;
}

TEntryCheck CheckEntrySection(const TProfileFile& File, const std::string& Section, const TEntryRecord& Entry)
{
    TEntryCheck check;
    for (const TEntryKey& key : kEntryKeys) {
        if (key.Kind == ekFlag) {
            const std::optional<std::string_view> value = File.Find(Section, key.Name);
            if (value && !value->empty() && *value != "0" && *value != "1") check.NotFlag.push_back(key.Name);
        }
        if (key.Kind != ekText && key.Kind != ekTextIfAny) continue;
        if (key.Required && (Entry.*key.Text).empty()) check.Missing.push_back(key.Name);
        // The raw value: the read has already cut it.
        const std::optional<std::string_view> value = File.Find(Section, key.Name);
        if (value && Utf8Length(*value) > kIniValueChars) check.Cut.push_back(key.Name);
    }
    // A misspelt Name explains a skip.
    std::set<std::string> seen;
    for (const std::string& key : File.KeyNames(Section))
        if (!IsEntryKey(key) && seen.insert(UpperUtf8(key)).second) check.Unknown.push_back(key);
    return check;
}
