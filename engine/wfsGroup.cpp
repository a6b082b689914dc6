#include "wfsGroup.h"

#include "IniAPI.h"

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace {

// The change filter of every watcher: file names and creation times.
constexpr std::uint32_t kNotifyFilter = 0x41;
constexpr char kEntrySection[] = "Lookouts";

std::string EntrySection(std::int64_t Index) { return kEntrySection + std::to_string(Index); }

// An entry's flag in IniSection: written only when on, so that a file of
// entries without it reads as before everywhere, also where the key is not
// known; an existing key is turned off rather than left on (the section may
// have held another entry before).
bool WriteFlag(const std::string& Key, bool On)
{
    if (On) return IniWriteString(Key, "1");
    return IniReadString(Key).empty() || IniWriteString(Key, "0");
}

// The highest i for which the file holds a section named "Lookouts" + i (the
// name compared ignoring case, the number as the save writes it), or -1. A
// hand-edited "Count" may be huge; no section above this one can be read.
std::int64_t HighestEntrySection()
{
    std::int64_t highest = -1;
    for (const std::string& name : IniReadSectionNames()) {
        const std::size_t prefix = sizeof kEntrySection - 1;
        if (name.size() <= prefix || name.size() > prefix + 10) continue;
        bool isEntry = true;
        for (std::size_t i = 0; i < prefix && isEntry; ++i)
            isEntry = (name[i] | 0x20) == (kEntrySection[i] | 0x20);
        const std::string digits = name.substr(prefix);
        if (!isEntry || (digits.size() > 1 && digits[0] == '0')) continue;
        if (digits.find_first_not_of("0123456789") != std::string::npos) continue;
        highest = std::max<std::int64_t>(highest, std::stoll(digits));
    }
    return highest;
}

} // namespace

std::string IncludeTrailingDelimiter(const std::string& Dir)
{
    return !Dir.empty() && Dir.back() == '/' ? Dir : Dir + '/';
}

std::size_t TWFSGroup::TEntryHash::operator()(const TEntryOf& E) const
{
    const std::hash<std::string_view> h;
    std::size_t v = h(E.Name);
    v = v * 31 + h(E.Ext);
    return v * 31 + h(E.Dir);
}

void TWFSGroup::Joined(const TWFS& Watcher, std::int32_t Index)
{
    FEntries.insert({&Watcher, Index});
    FByDir.insert(&Watcher);
}

namespace {

const TWFS* WatcherOf(const TWFS* Watcher) { return Watcher; }
template <class T> const TWFS* WatcherOf(const T& Listed) { return Listed.Watcher; }

// This very watcher's element in a set that may hold others equal to it.
template <class TSet> auto FindWatcher(TSet& Set, const TWFS* Watcher)
{
    auto [it, end] = Set.equal_range(Watcher);
    for (; it != end; ++it)
        if (WatcherOf(*it) == Watcher) return it;
    return Set.end();
}

template <class TSet> void EraseWatcher(TSet& Set, const TWFS* Watcher)
{
    const auto it = FindWatcher(Set, Watcher);
    if (it != Set.end()) Set.erase(it);
}

} // namespace

void TWFSGroup::Left(const TWFS& Watcher)
{
    EraseWatcher(FEntries, &Watcher);
    EraseWatcher(FByDir, &Watcher);
}

void TWFSGroup::Renumber(std::int32_t Index)
{
    for (std::int32_t i = Index; i < Count(); ++i) {
        const auto it = FindWatcher(FEntries, FList[std::size_t(i)].get());
        if (it != FEntries.end()) it->Index = i;
    }
}

TWFSGroup::TWFSGroup(TTickSource& Ticker) : FTicker(Ticker) { SetRetryInterval(10); }

TWFSGroup::~TWFSGroup()
{
    FTicker.Stop();
    Clear();
}

std::unique_ptr<TWFS> TWFSGroup::NewWatcher(const std::string& Name, const std::string& Ext,
                                            const std::string& Dir, const std::string& RunFile,
                                            std::uint8_t HideRunFile, bool Subtree,
                                            bool WaitWritten)
{
    auto watcher = std::make_unique<TWFS>(Name, Ext, Dir, RunFile, HideRunFile, kNotifyFilter,
                                          Subtree, [this](TInfoCallBack Info) { DoInfo(std::move(Info)); });
    watcher->FWaitWritten = WaitWritten;
    watcher->SetPriority(tpIdle);
    return watcher;
}

bool TWFSGroup::AddWatch(const std::string& Name, const std::string& Ext, const std::string& Dir,
                         const std::string& RunFile, std::uint8_t HideRunFile, bool Subtree,
                         bool WaitWritten)
{
    SENTINAX_MAIN_TURN_ONLY();
    if (FindWatch(Name, Ext, Dir) != -1) return false;
    auto watcher = NewWatcher(Name, Ext, Dir, RunFile, HideRunFile, Subtree, WaitWritten);
    watcher->FConcurrency = CountByDir(Dir);
    TWFS& added = *watcher;
    Joined(added, Count());
    FList.push_back(std::move(watcher));
    if (FOnAdd) FOnAdd(Count() - 1);
    if (OpenWatcher(added)) added.Resume();
    return true;
}

void TWFSGroup::ChangeWatch(std::int32_t Index, const std::string& Name, const std::string& Ext,
                            const std::string& Dir, const std::string& RunFile,
                            std::uint8_t HideRunFile, bool Subtree, bool WaitWritten)
{
    SENTINAX_MAIN_TURN_ONLY();
    if (Index < 0 || Index >= Count()) return;
    // Two equal entries would report every event and start every command
    // twice, and the next load would drop one of them anyway.
    const std::int32_t same = FindWatch(Name, Ext, Dir);
    if (same != -1 && same != Index) return;
    if (FOnBeforeChange) FOnBeforeChange(Index);
    auto watcher = NewWatcher(Name, Ext, Dir, RunFile, HideRunFile, Subtree, WaitWritten);
    watcher->FConcurrency = CountByDir(Dir);
    std::unique_ptr<TWFS> old = std::move(FList[std::size_t(Index)]);
    if (old->FExt == watcher->FExt && old->FDir == watcher->FDir &&
        old->FWatchSubtree == watcher->FWatchSubtree)
        watcher->FFiles.AppendNamesOf(old->FFiles);
    TWFS& changed = *watcher;
    Left(*old);
    Joined(changed, Index);
    FList[std::size_t(Index)] = std::move(watcher);
    Free(std::move(old));
    if (FOnAfterChange) FOnAfterChange(Index);
    if (OpenWatcher(changed)) changed.Resume();
}

void TWFSGroup::DeleteWatch(std::int32_t Index)
{
    SENTINAX_MAIN_TURN_ONLY();
    if (Index > Count() - 1 || Index < 0) return;
    if (FOnDelete) FOnDelete(Index);
    // Out of the list first: handlers that run while it ends see no hole.
    std::unique_ptr<TWFS> gone = std::move(FList[std::size_t(Index)]);
    FList.erase(FList.begin() + Index);
    Left(*gone);
    Renumber(Index);
    Free(std::move(gone));
}

void TWFSGroup::Clear()
{
    SENTINAX_MAIN_TURN_ONLY();
    // Tell every worker to end before waiting for the first: they then wind
    // down side by side instead of one after the other.
    for (const auto& w : FList) {
        w->FOnInfo = nullptr;
        w->FOnOverflow = nullptr;
        w->Terminate();
        w->CloseWatch();
    }
    while (!FList.empty()) {
        std::unique_ptr<TWFS> gone = std::move(FList.back());
        FList.pop_back();
        Left(*gone);
        Free(std::move(gone));
    }
}

void TWFSGroup::Free(std::unique_ptr<TWFS> Watcher)
{
    // Its end runs the batch its worker may be waiting to hand over. The window
    // has already taken the entry's rows off (or is about to forget the entry):
    // an event now would leave a row that belongs to no file type. The batch
    // still keeps the known files and starts the commands.
    Watcher->FOnInfo = nullptr;
    Watcher->FOnOverflow = nullptr;
    Watcher.reset();
}

TWFS* TWFSGroup::Items(std::int32_t Index) const
{
    SENTINAX_MAIN_TURN_ONLY();
    if (Index < 0 || Index >= Count())
        throw std::out_of_range("List index out of bounds (" + std::to_string(Index) + ")");
    return FList[std::size_t(Index)].get();
}

std::int32_t TWFSGroup::FindWatch(const std::string& Name, const std::string& Ext,
                                  const std::string& Dir) const
{
    SENTINAX_MAIN_TURN_ONLY();
    const std::string dir = IncludeTrailingDelimiter(Dir);
    auto [it, end] = FEntries.equal_range(TEntryOf{Name, Ext, dir});
    if (it == end) return -1;
    // The first in the list of those equal (AddWatch and ChangeWatch keep them
    // one each), without a walk of the list: a check of every entry of ten
    // thousand stays quick.
    std::int32_t first = it->Index;
    for (; it != end; ++it) first = std::min(first, it->Index);
    return first;
}

std::int32_t TWFSGroup::CountByDir(const std::string& Dir) const
{
    SENTINAX_MAIN_TURN_ONLY();
    return std::int32_t(FByDir.count(std::string_view(IncludeTrailingDelimiter(Dir))));
}

void TWFSGroup::SetWatching(bool Value)
{
    SENTINAX_MAIN_TURN_ONLY();
    for (const auto& w : FList) {
        if (Value) w->Resume();
        else w->Suspend();
    }
}

void TWFSGroup::SetRetryInterval(std::int32_t Seconds)
{
    SENTINAX_MAIN_TURN_ONLY();
    FTicker.Stop();
    if (Seconds > 0) {
        FRetryInterval = Seconds;
        FTicker.Start(std::chrono::seconds(Seconds), [this] { Tick(); });
    }
}

void TWFSGroup::Tick()
{
    SENTINAX_MAIN_TURN_ONLY();
    // A failing tick must not disturb the main loop; the next one tries again.
    try {
        RetryOpen();
    } catch (...) {
    }
}

void TWFSGroup::RetryOpen()
{
    SENTINAX_MAIN_TURN_ONLY();
    // A tick may open thousands at once: a mount that came back.
    const TThreadStarts starts;
    for (std::int32_t i = 0; i < Count(); ++i) {
        TWFS& w = *Items(i);
        if (!w.FActive.load() && OpenWatcher(w)) w.Resume();
    }
}

void TWFSGroup::DoInfo(TInfoCallBack Info)
{
    SENTINAX_MAIN_TURN_ONLY();
    if (FOnInfo) FOnInfo(Info);
}

bool TWFSGroup::LoadFromIni(const std::string& FileName)
{
    SENTINAX_MAIN_TURN_ONLY();
    Clear();
    IniFileName = FileName;
    IniSection = "Options";
    // One look at the file for the whole load, not one per value: a file
    // replaced meanwhile is read whole before or after, never half of each,
    // and ten thousand entries cost one read instead of seventy thousand
    // checks. A read that failed gave an empty value or 0, not what the file
    // holds.
    IniBeginUpdate();
    // The workers' threads are made beside the reading and opening, and are
    // all tried by the time the load returns.
    const TThreadStarts starts;
    bool read = true;
    auto noted = [&read](auto Value) {
        read = read && IniReadError() == 0;
        return Value;
    };
    const std::int64_t count = noted(IniReadInt("Count"));
    const std::int64_t last = std::min(count - 1, noted(HighestEntrySection()));
    for (std::int64_t i = 0; i <= last; ++i) {
        IniSection = EntrySection(i);
        const std::string name = noted(IniReadString("Name"));
        const std::string dir = noted(IniReadString("Dir"));
        const std::string ext = noted(IniReadString("Ext"));
        const std::string runFile = noted(IniReadString("RunFile"));
        const auto hide = std::uint8_t(noted(IniReadInt("HideRunFile")) & 0xFF);
        // Absent in every file written before these flags existed: off.
        const bool subtree = noted(IniReadBool("Subtree"));
        const bool waitWritten = noted(IniReadBool("WaitWritten"));
        if (!name.empty() && !dir.empty() && !ext.empty())
            AddWatch(name, ext, dir, runFile, hide, subtree, waitWritten);
    }
    // The section the full loop would have ended on.
    if (count > 0) IniSection = EntrySection(count - 1);
    IniEndUpdate();
    return read;
}

bool TWFSGroup::SaveToIni(const std::string& FileName)
{
    SENTINAX_MAIN_TURN_ONLY();
    SetWatching(false);
    IniFileName = FileName;
    IniSection = "Options";
    // One bracket: the file is replaced once, and a save that fails leaves the
    // old file whole rather than half-written sections.
    IniBeginUpdate();
    const std::int64_t old = std::min<std::int64_t>(IniReadInt("Count"), HighestEntrySection() + 1);
    const bool countWritten = IniWriteString("Count", std::to_string(Count()));
    // A value refused (a line break, or bytes that are not UTF-8) would be lost
    // at the next load: the save reports it, and still writes everything else.
    bool allWritten = true;
    for (std::int32_t i = 0; i < Count(); ++i) {
        const TWFS& w = *FList[std::size_t(i)];
        IniSection = EntrySection(i);
        allWritten &= IniWriteString("Name", w.FName);
        allWritten &= IniWriteString("Dir", w.FDir);
        allWritten &= IniWriteString("Ext", w.FExt);
        allWritten &= IniWriteString("RunFile", w.FRunFile);
        allWritten &= IniWriteString("HideRunFile", std::to_string(unsigned(w.FHideRunFile)));
        allWritten &= WriteFlag("Subtree", w.FWatchSubtree);
        allWritten &= WriteFlag("WaitWritten", w.FWaitWritten);
    }
    for (std::int64_t j = Count(); j < old; ++j) IniEraseSection(EntrySection(j));
    const bool written = IniEndUpdate();
    // The caller reports the failed write's errno; resuming the watchers must
    // not replace it.
    const int writeError = errno;
    SetWatching(true);
    errno = writeError;
    // Inside the bracket a write is refused only for its text.
    if (written && !allWritten) errno = EINVAL;
    return countWritten && allWritten && written;
}
