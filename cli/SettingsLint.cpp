#include "SettingsLint.h"

#include "EventFormat.h"
#include "IniAPI.h"
#include "ProfileFile.h"
#include "SysError.h"
#include "Text.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

// Why Path cannot be read as a settings file, or an empty text when it can.
// Missing tells a path that does not exist. Only a regular file is opened: a
// FIFO would block the open, and a device is no settings file. Reading one
// byte also catches a file that opens but cannot be read.
std::string SettingsFileProblem(const std::string& Path, bool& Missing)
{
    Missing = false;
    struct stat st;
    if (stat(Path.c_str(), &st) != 0) {
        Missing = errno == ENOENT;
        return SysErrorMessage(errno);
    }
    if (S_ISDIR(st.st_mode)) return SysErrorMessage(EISDIR);
    if (S_ISFIFO(st.st_mode)) return "it is a FIFO, not a regular file";
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "it is a device, not a regular file";
    if (!S_ISREG(st.st_mode)) return "it is not a regular file";
    // Non-blocking all the same: the path may have been swapped since the stat.
    const int fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return SysErrorMessage(errno);
    char c;
    const int error = read(fd, &c, 1) < 0 ? errno : 0;
    close(fd);
    return error ? SysErrorMessage(error) : std::string();
}

namespace {

// The keys of an entry section that the load reads.
constexpr const char* kEntryKeys[] = {"Name", "Dir", "Ext", "RunFile", "HideRunFile", "Subtree", "WaitWritten"};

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
// was meant otherwise, for keys the load does not know (each named once per
// section), and for a value longer than the reads keep. Group has just
// loaded IniFileName.
void WarnAboutEntries(const TWFSGroup& Group, const std::function<void(const std::string&)>& Warn)
{
    // The load's own copy of the file (RunWatch keeps it open): read once.
    const TProfileFile* profile = IniProfile();
    if (!profile) return;
    const TProfileFile& file = *profile;
    IniSection = "Options";
    const std::int32_t count = IniReadInt("Count");
    const std::optional<std::string_view> countText = file.Find("Options", "Count");
    constexpr std::size_t kKept = 2047;
    // The entry sections the load may read: "Lookouts" and an index, as the
    // load spells it (letter case aside); the first of each index.
    std::map<std::int64_t, std::string> sections;
    for (const std::string& section : file.SectionNames()) {
        const std::string_view prefix = "Lookouts";
        if (section.size() <= prefix.size() || section.size() > prefix.size() + 10 ||
            !SameTextAscii(std::string_view(section).substr(0, prefix.size()), prefix))
            continue;
        const std::string digits = section.substr(prefix.size());
        if (digits.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::int64_t index = std::stoll(digits);
        if (std::to_string(index) == digits) sections.try_emplace(index, section);
    }
    const std::int64_t read = sections.empty() ? 0 : std::min<std::int64_t>(count, sections.rbegin()->first + 1);
    std::set<std::int32_t> loaded;
    // The warnings of one entry section that the load reads.
    auto check = [&](const std::string& Section) {
        IniSection = Section;
        const std::string name = IniReadString("Name"), dir = IniReadString("Dir"), ext = IniReadString("Ext");
        std::vector<std::string> missing;
        for (const auto& [key, value] : {std::pair{"Name", &name}, {"Dir", &dir}, {"Ext", &ext}})
            if (value->empty()) missing.emplace_back(key);
        if (!missing.empty()) {
            std::string keys = missing[0];
            if (missing.size() == 3) keys += ", " + missing[1];
            if (missing.size() > 1) keys += " and " + missing.back();
            Warn(EscapeField(Section) + ": skipped: " + keys + (missing.size() > 1 ? " are" : " is") +
                 " missing or empty");
            return;
        }
        const std::string label = EscapeField(Section) + " (" + EscapeField(name) + ")";
        const std::int32_t index = Group.FindWatch(name, ext, dir);
        if (index >= 0 && !loaded.insert(index).second) {
            Warn(label + ": skipped: the same entry (Name, Dir and Ext) as a section before it");
            return;
        }
        for (const char* key : {"Name", "Dir", "Ext", "RunFile"}) {
            const std::optional<std::string_view> value = file.Find(Section, key);
            if (value && Utf8Length(*value) > kKept)
                Warn(label + ": the value of " + key + " is longer than 2047 characters; only its first 2047 are used");
        }
        if (MaskNeverMatches(ext))
            Warn(label + ": the mask " + EscapeField(ext) + " never matches: it does not start with a dot");
        if (dir.front() == '~')
            Warn(label + ": the folder " + EscapeField(dir) + " is taken as written: '~' is not the home folder here");
        else if (dir.front() == ' ' || dir.front() == '\t')
            Warn(label + ": the folder " + EscapeField(dir) + " is taken as written, with its leading blank");
    };
    for (std::int64_t i = 0; i < read; ++i) {
        const auto found = sections.find(i);
        if (found == sections.end()) {
            Warn("Lookouts" + std::to_string(i) + ": skipped: there is no such section");
            continue;
        }
        const std::string& section = found->second;
        check(section);
        // Keys the load does not know: a misspelt Name explains a skip.
        std::set<std::string> seen;
        std::string unknown;
        for (const std::string& key : file.KeyNames(section)) {
            const bool known = std::any_of(std::begin(kEntryKeys), std::end(kEntryKeys),
                                           [&](const char* k) { return SameTextAscii(key, k); });
            if (known || !seen.insert(UpperUtf8(key)).second) continue;
            unknown += (unknown.empty() ? "" : ", ") + EscapeField(key);
        }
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
