#include "SettingsLint.h"

#include "Entries.h"
#include "EventFormat.h"
#include "IniAPI.h"
#include "ProfileFile.h"
#include "Text.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// The entry sections First to Last below Count are missing.
void WarnGap(std::int64_t First, std::int64_t Last, const std::function<void(const std::string&)>& Warn)
{
    if (First == Last) Warn(EntrySection(First) + ": skipped: there is no such section");
    else Warn(EntrySection(First) + " to " + EntrySection(Last) + ": skipped: there are no such sections");
}

// A mask whose first character is taken as itself and is not the dot: the
// candidate built from it never equals an extension, which starts with one.
bool MaskNeverMatches(std::string_view Ext)
{
    return !Ext.empty() && Ext.front() != '.' && Ext.front() != '*' && Ext.front() != '?';
}

} // namespace

// What a hand-written settings file does that its writer may not expect: a
// warning for each entry section below Count that the load skips (a missing
// section, a missing or empty Name, Dir or Ext, the same entry as an earlier
// section), for each entry section at or above Count, which the load never
// reads, for a mask that never matches, for a folder taken literally that
// was meant otherwise, for a flag that is neither 0 nor 1, for keys the load does not know (each named once per
// section), and for a value longer than the reads keep. Group has just
// loaded IniFileName.
void WarnAboutEntries(const TWFSGroup& Group, const std::function<void(const std::string&)>& Warn)
{
    // The load's own copy of the file (RunWatch keeps it open): read once.
    const TProfileFile* profile = IniProfile();
    if (!profile) return;
    const TProfileFile& file = *profile;
    IniSection = kOptionsSection;
    const std::int32_t count = IniReadInt(kCountKey);
    const std::optional<std::string_view> countText = file.Find(kOptionsSection, kCountKey);
    const std::string kept = std::to_string(kIniValueChars);
    // The entry sections the load may read, the first of each index.
    const std::map<std::int64_t, std::string> sections = EntrySections(file.SectionNames());
    const std::int64_t read = EntriesToRead(count, sections.empty() ? -1 : sections.rbegin()->first);
    std::set<std::int32_t> loaded;
    // The warnings of one entry section that the load reads.
    auto check = [&](const std::string& Section, const TEntryRecord& Entry, const TEntryCheck& Found) {
        const std::vector<const char*>& missing = Found.Missing;
        if (!missing.empty()) {
            std::string keys = missing[0];
            if (missing.size() == 3) keys += std::string(", ") + missing[1];
            if (missing.size() > 1) keys += std::string(" and ") + missing.back();
            Warn(EscapeField(Section) + ": skipped: " + keys + (missing.size() > 1 ? " are" : " is") +
                 " missing or empty");
            return;
        }
        const std::string& dir = Entry.Dir;
        const std::string label = EscapeField(Section) + " (" + EscapeField(Entry.Name) + ")";
        const std::int32_t index = Group.FindWatch(Entry.Name, Entry.Ext, dir);
        if (index >= 0 && !loaded.insert(index).second) {
            Warn(label + ": skipped: the same entry (Name, Dir and Ext) as a section before it");
            return;
        }
        for (const char* key : Found.Cut)
            Warn(label + ": the value of " + key + " is longer than " + kept + " characters; only its first " + kept +
                 " are used");
        for (const char* key : Found.NotFlag) {
            const bool on = Entry.*
                            std::find_if(std::begin(kEntryKeys), std::end(kEntryKeys), [&](const TEntryKey& K) {
                                return std::string_view(K.Name) == key;
                            })->Flag;
            Warn(label + ": the value of " + key + " is not 0 or 1; it is read as " + (on ? "on" : "off"));
        }
        if (MaskNeverMatches(Entry.Ext))
            Warn(label + ": the mask " + EscapeField(Entry.Ext) + " never matches: it does not start with a dot");
        if (dir.front() == '~')
            Warn(label + ": the folder " + EscapeField(dir) +
                 " is taken as written: '~' is not the home folder here");
        else if (dir.front() == ' ' || dir.front() == '\t')
            Warn(label + ": the folder " + EscapeField(dir) + " is taken as written, with its leading blank");
    };
    // The sections that exist, with one warning for each run of indices
    // without one: a huge Count with one far section warns once about the
    // gap, not two billion times.
    std::int64_t next = 0;
    for (const auto& [index, section] : sections) {
        if (index >= read) break;
        if (index > next) WarnGap(next, index - 1, Warn);
        next = index + 1;
        IniSection = section;
        TEntryRecord entry;
        ReadEntry(entry);
        const TEntryCheck checked = CheckEntrySection(file, section, entry);
        check(section, entry, checked);
        // Keys the load does not know: a misspelt Name explains a skip.
        std::string unknown;
        for (const std::string& key : checked.Unknown) unknown += (unknown.empty() ? "" : ", ") + EscapeField(key);
        if (!unknown.empty()) Warn(EscapeField(section) + ": unknown keys, not read: " + unknown);
    }
    // Quoted by appends: GCC 12 at -O3 takes "'" + std::string for an
    // overlapping copy (-Wrestrict) and the Release build stops.
    std::string countShown = "missing";
    if (countText) {
        countShown = "'";
        countShown += EscapeField(*countText);
        countShown += '\'';
    }
    for (const auto& [index, section] : sections) {
        if (index < read) continue;
        Warn(EscapeField(section) + ": not read: Count in Options is " + countShown);
    }
}
