#pragma once
// The watch entries as the settings file keeps them: the sections, the keys of
// an entry section and how each is read and written. The window's load and
// save and the headless watcher's warnings all go through here, so a new key
// is a field of TEntryRecord and a row of kEntryKeys, nothing else. Main
// thread only, like the INI functions underneath.
#include "IniAPI.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The section of the options; its Count says how many entry sections there are.
inline constexpr char kOptionsSection[] = "Options";
inline constexpr char kCountKey[] = "Count";
// An entry section is this and its index, 0 to Count - 1.
inline constexpr char kEntrySectionPrefix[] = "Lookouts";

// One entry section's values.
struct TEntryRecord {
    std::string Name;
    std::string Dir;
    std::string Ext;
    std::string RunFile;
    std::uint8_t HideRunFile = 0;
    bool Subtree = false;
    bool WaitWritten = false;
    std::string Exclude;
    // How often the folder is read besides its watch: kPollAuto, 0 never,
    // else every so many seconds (kPollMin to kPollMax).
    std::int32_t Poll = -1;
    bool CatchUp = false;
};

inline constexpr std::int32_t kPollAuto = -1; // when its file system keeps changes from the kernel
inline constexpr std::int32_t kPollMin = 1;
inline constexpr std::int32_t kPollMax = 3600;

// How a key's value is spelt in the file.
enum TEntryKeyKind {
    ekText,      // as it is, cut at kIniValueChars characters when read
    ekTextIfAny, // as ekText, but written only when not empty, for the same
                 // reason as ekFlag
    ekByte,      // a decimal number, its low 8 bits kept
    ekFlag,      // 1 or 0; written only when on, so that a file of entries without
                 // it reads as before everywhere, also where the key is not known
    ekPoll,      // absent (kPollAuto), 0, or seconds from kPollMin to kPollMax;
                 // any other value reads as absent; written only when not absent
};

struct TEntryKey {
    const char* Name;
    TEntryKeyKind Kind;
    // An entry without it (or with it empty) is no entry: the load skips it.
    // Only a text key is required.
    bool Required = false;
    std::string TEntryRecord::*Text = nullptr;
    std::uint8_t TEntryRecord::*Byte = nullptr;
    bool TEntryRecord::*Flag = nullptr;
    std::int32_t TEntryRecord::*Number = nullptr;
};

// The keys of an entry section in the order a save writes them.
inline constexpr TEntryKey kEntryKeys[] = {
    {"Name", ekText, true, &TEntryRecord::Name},
    {"Dir", ekText, true, &TEntryRecord::Dir},
    {"Ext", ekText, true, &TEntryRecord::Ext},
    {"RunFile", ekText, false, &TEntryRecord::RunFile},
    {"HideRunFile", ekByte, false, nullptr, &TEntryRecord::HideRunFile},
    // Absent in every file written before these flags existed: off.
    {"Subtree", ekFlag, false, nullptr, nullptr, &TEntryRecord::Subtree},
    {"WaitWritten", ekFlag, false, nullptr, nullptr, &TEntryRecord::WaitWritten},
    {"Exclude", ekTextIfAny, false, &TEntryRecord::Exclude},
    {"Poll", ekPoll, false, nullptr, nullptr, nullptr, &TEntryRecord::Poll},
    {"CatchUp", ekFlag, false, nullptr, nullptr, &TEntryRecord::CatchUp},
};

// kEntrySectionPrefix + Index.
std::string EntrySection(std::int64_t Index);
// The index of an entry section named Name: the prefix in any letter case,
// then up to ten digits as a save writes them (no leading zero); nothing for
// any other name.
std::optional<std::int64_t> EntrySectionIndex(std::string_view Name);
// Each index of SectionNames that names an entry section, with the first
// section of that index.
std::map<std::int64_t, std::string> EntrySections(const std::vector<std::string>& SectionNames);
// EntrySections of IniFileName as it reads now.
std::map<std::int64_t, std::string> IniEntrySections();
// How many entry sections a load reads: Count, but none past the highest one
// that exists (-1 for none), so that a hand-edited huge Count costs nothing.
std::int64_t EntriesToRead(std::int64_t Count, std::int64_t HighestSection);

// Whether the load keeps Entry: every required key has a value.
bool IsCompleteEntry(const TEntryRecord& Entry);
// The value of a Poll key as written (see ekPoll).
std::int32_t ParsePoll(std::string_view Value);

// Whether Key (in any letter case) is one of kEntryKeys.
bool IsEntryKey(std::string_view Key);

// Reads Entry from IniSection. False when a read could not read the file
// (IniReadError); Entry then holds what the reads gave.
bool ReadEntry(TEntryRecord& Entry);
// Writes Entry into IniSection, every key even when one is refused. False when
// a write was refused (errno EINVAL: a line break, or bytes that are not UTF-8).
bool WriteEntry(const TEntryRecord& Entry);

// Reads Count and the entry sections of IniFileName and hands each entry
// section below Count that exists, complete or not, to OnEntry in index
// order; an index without a section is passed over, so that a huge Count
// with one far section costs one read, not one per index. OnEntry returns
// false to end the load there, and ReadEntries then returns false too:
// what was read is not all. IniSection is left on the last section a load
// of Count sections would end on ("Options" for none). False also when a
// read could not read the file.
bool ReadEntries(const std::function<bool(const TEntryRecord&)>& OnEntry);
// Writes Count and the sections 0 to Count - 1 from EntryAt into IniFileName,
// and erases the entry sections from Count up to the file's old Count that
// the file held. Meant for the inside of an IniBeginUpdate bracket. False
// when a value was refused, as for WriteEntry; everything else is written all
// the same.
bool WriteEntries(std::int64_t Count, const std::function<TEntryRecord(std::int64_t)>& EntryAt);

// What an entry section holds besides its values, for a reader that tells the
// user why an entry is skipped or not as written.
struct TEntryCheck {
    std::vector<const char*> Missing; // required keys missing or empty, in key order
    std::vector<const char*> Cut;     // text keys longer than kIniValueChars characters
    // Flags whose value is there but neither 0 nor 1 ("yes", "true", "on"
    // read as off, "2" as on), in key order.
    std::vector<const char*> NotFlag;
    std::vector<std::string> Unknown; // other keys, each once (letter case aside), as first written
};
// The check of Section (an entry section of File) whose values are Entry.
TEntryCheck CheckEntrySection(const TProfileFile& File, const std::string& Section, const TEntryRecord& Entry);
