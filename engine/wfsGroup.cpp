#include "wfsGroup.h"

#include "Entries.h"
#include "IniAPI.h"
#include "Text.h"
#include "UserFolders.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cerrno>
#include <limits>
#include <stdexcept>

namespace {

// The change filter of every watcher: file names and creation times.
constexpr std::uint32_t kNotifyFilter = 0x41;

} // namespace

std::string IncludeTrailingDelimiter(const std::string& Dir)
{
    return WithTrailingSlash(Dir);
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
    ++FByDir[Watcher.FDir];
}

namespace {

// This very watcher's element in a set that may hold others equal to it.
template <class TSet> auto FindWatcher(TSet& Set, const TWFS* Watcher)
{
    auto [it, end] = Set.equal_range(Watcher);
    for (; it != end; ++it)
        if (it->Watcher == Watcher) return it;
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
    const auto dir = FByDir.find(std::string_view(Watcher.FDir));
    if (dir != FByDir.end() && --dir->second == 0) FByDir.erase(dir);
}

void TWFSGroup::Renumber(std::int32_t Index)
{
    for (std::int32_t i = Index; i < Count(); ++i) {
        const auto it = FindWatcher(FEntries, FList[std::size_t(i)].get());
        if (it != FEntries.end()) it->Index = i;
    }
}

bool LaunchCommand(const TWFS&, const std::vector<std::string>& Args, int ShowCmd)
{
    return WinExecArgv(Args, ShowCmd);
}

TWFSGroup::TWFSGroup(TTickSource& Ticker, TChangeSource& Source, TEntryLauncher Launcher)
    : FTicker(Ticker),
      FSource(Source),
      FLauncher(std::move(Launcher))
{
    SetRetryInterval(10);
}

TWFSGroup::~TWFSGroup()
{
    FTicker.Stop();
    Clear();
}

std::unique_ptr<TWFS> TWFSGroup::NewWatcher(const std::string& Name, const std::string& Ext, const std::string& Dir,
                                            const std::string& RunFile, std::uint8_t HideRunFile, bool Subtree,
                                            bool WaitWritten, const std::string& Exclude, int Poll, bool CatchUp)
{
    auto watcher = std::make_unique<TWFS>(Name, Ext, Dir, RunFile, HideRunFile, kNotifyFilter, Subtree,
                                          [this](TInfoCallBack Info) { DoInfo(std::move(Info)); });
    watcher->FWaitWritten = WaitWritten;
    watcher->FExclude = Exclude;
    watcher->FPoll = Poll;
    watcher->FSource = &FSource;
    if (FLauncher) {
        watcher->FLauncher = [this, &entry = *watcher](const std::vector<std::string>& Args, int ShowCmd) {
            return FLauncher(entry, Args, ShowCmd);
        };
    } else {
        watcher->FLauncher = nullptr;
    }
    watcher->FCatchUp = CatchUp;
    watcher->HoldPicture(FPicturesHeld);
    if (CatchUp && !FPictureFolder.empty()) {
        watcher->FPictureIdentity = PictureIdentity(FSettingsFile, Name, Ext, watcher->FDir, Subtree);
        watcher->FPicturePath = PictureFileName(FPictureFolder, watcher->FPictureIdentity);
    }
    watcher->SetPriority(tpIdle);
    return watcher;
}

bool TWFSGroup::AddWatch(const std::string& Name, const std::string& Ext, const std::string& Dir,
                         const std::string& RunFile, std::uint8_t HideRunFile, bool Subtree, bool WaitWritten,
                         const std::string& Exclude, int Poll, bool CatchUp)
{
    SENTINAX_MAIN_TURN_ONLY();
    if (FindWatch(Name, Ext, Dir) != -1) return false;
    auto watcher = NewWatcher(Name, Ext, Dir, RunFile, HideRunFile, Subtree, WaitWritten, Exclude, Poll, CatchUp);
    watcher->FConcurrency = CountByDir(Dir);
    TWFS& added = *watcher;
    Joined(added, Count());
    FList.push_back(std::move(watcher));
    if (FOnAdd) FOnAdd(Count() - 1);
    CheckProcessRoom();
    if (OpenWatcher(added)) added.Resume();
    return true;
}

void TWFSGroup::CheckProcessRoom()
{
    if (FProcessWarned || Count() < FNextRoomCheck) return;
    const std::optional<long> room = ThreadRoom(ProcessLimitsNow());
    if (!room) {
        FNextRoomCheck = std::numeric_limits<std::int32_t>::max();
        return;
    }
    if (*room <= ProcessReserve) {
        FProcessWarned = true;
        if (FOnProcessLimit) FOnProcessLimit(Count(), *room);
        return;
    }
    // Half the room above the reserve: what other programs start meanwhile
    // is seen at the next look.
    const long ahead = std::max(1L, (*room - ProcessReserve) / 2);
    FNextRoomCheck = std::int32_t(std::min<long>(std::numeric_limits<std::int32_t>::max(), Count() + ahead));
}

void TWFSGroup::ChangeWatch(std::int32_t Index, const std::string& Name, const std::string& Ext,
                            const std::string& Dir, const std::string& RunFile, std::uint8_t HideRunFile,
                            bool Subtree, bool WaitWritten, const std::string& Exclude, int Poll, bool CatchUp)
{
    SENTINAX_MAIN_TURN_ONLY();
    if (Index < 0 || Index >= Count()) return;
    // Two equal entries would report every event and start every command
    // twice, and the next load would drop one of them anyway.
    const std::int32_t same = FindWatch(Name, Ext, Dir);
    if (same != -1 && same != Index) return;
    if (FOnBeforeChange) FOnBeforeChange(Index);
    auto watcher = NewWatcher(Name, Ext, Dir, RunFile, HideRunFile, Subtree, WaitWritten, Exclude, Poll, CatchUp);
    watcher->FConcurrency = CountByDir(Dir);
    std::unique_ptr<TWFS> old = std::move(FList[std::size_t(Index)]);
    // Written by the old watcher's end and read by the new one's open when
    // it is the same picture; otherwise of no use to anyone.
    if (old->FPicturePath != watcher->FPicturePath) old->DiscardPicture();
    if (old->FExt == watcher->FExt && old->FDir == watcher->FDir && old->FWatchSubtree == watcher->FWatchSubtree)
        for (const TFileEntry& known : old->FFiles)
            if (!watcher->Excluded(std::string(known.Name))) watcher->FFiles.Append(known.Name, 0);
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
    gone->DiscardPicture();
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
        w->FOnTreeState = nullptr;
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
    Watcher->FOnTreeState = nullptr;
    Watcher.reset();
}

TWFS* TWFSGroup::Items(std::int32_t Index) const
{
    SENTINAX_MAIN_TURN_ONLY();
    if (Index < 0 || Index >= Count())
        throw std::out_of_range("List index out of bounds (" + std::to_string(Index) + ")");
    return FList[std::size_t(Index)].get();
}

std::int32_t TWFSGroup::FindWatch(const std::string& Name, const std::string& Ext, const std::string& Dir) const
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
    const auto found = FByDir.find(std::string_view(IncludeTrailingDelimiter(Dir)));
    return found == FByDir.end() ? 0 : found->second;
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
    } catch (...) {}
}

void TWFSGroup::RetryOpen()
{
    SENTINAX_MAIN_TURN_ONLY();
    // A tick may open thousands at once: a mount that came back.
    const TThreadStarts starts;
    for (std::int32_t i = 0; i < Count(); ++i) {
        TWFS& w = *Items(i);
        if (!w.FActive.load()) {
            if (OpenWatcher(w)) w.Resume();
        } else {
            // Watches freed since (another tree deleted, the limit raised).
            w.RetryTree();
        }
    }
}

void TWFSGroup::SetPictureFolder(const std::string& Folder, const std::string& SettingsFile)
{
    SENTINAX_MAIN_TURN_ONLY();
    FPictureFolder = Folder;
    // One settings file reached by two paths is one.
    FSettingsFile = SettingsFile;
    if (char* real = realpath(SettingsFile.c_str(), nullptr)) {
        FSettingsFile = real;
        std::free(real);
    }
}

void TWFSGroup::CatchUpAll()
{
    SENTINAX_MAIN_TURN_ONLY();
    for (const auto& w : FList) w->CatchUp();
}

void TWFSGroup::HoldPictures(bool Value)
{
    SENTINAX_MAIN_TURN_ONLY();
    FPicturesHeld = Value;
    for (const auto& w : FList) w->HoldPicture(Value);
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
    // One look at the file for the whole load, not one per value: a file
    // replaced meanwhile is read whole before or after, never half of each,
    // and ten thousand entries cost one read instead of seventy thousand
    // checks.
    IniBeginUpdate();
    // The workers' threads are made beside the reading and opening, and are
    // all tried by the time the load returns.
    const TThreadStarts starts;
    const bool read = ReadEntries([this](const TEntryRecord& E) {
        // Asked before each entry: a file of a hundred thousand entries
        // takes long to load, and a stop signal must not wait for its end.
        if (FStopLoad && FStopLoad()) return false;
        if (IsCompleteEntry(E))
            AddWatch(E.Name, E.Ext, E.Dir, E.RunFile, E.HideRunFile, E.Subtree, E.WaitWritten, E.Exclude, E.Poll,
                     E.CatchUp);
        return true;
    });
    IniEndUpdate();
    return read;
}

bool TWFSGroup::SaveToIni(const std::string& FileName)
{
    SENTINAX_MAIN_TURN_ONLY();
    SetWatching(false);
    IniFileName = FileName;
    // One bracket: the file is replaced once, and a save that fails leaves the
    // old file whole rather than half-written sections.
    IniBeginUpdate();
    const bool allWritten = WriteEntries(Count(), [this](std::int64_t Index) {
        const TWFS& w = *FList[std::size_t(Index)];
        return TEntryRecord{w.FName,         w.FDir,         w.FExt,     w.FRunFile, w.FHideRunFile,
                            w.FWatchSubtree, w.FWaitWritten, w.FExclude, w.FPoll,    w.FCatchUp};
    });
    const bool written = IniEndUpdate();
    {
        // The caller reports the failed write's errno; resuming the watchers
        // must not replace it.
        const TErrnoKeeper keep;
        SetWatching(true);
    }
    // Inside the bracket a write is refused only for its text.
    if (written && !allWritten) errno = EINVAL;
    return allWritten && written;
}
