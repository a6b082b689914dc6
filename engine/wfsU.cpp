#include "wfsU.h"

#include "DelayedPost.h"
#include "Expand.h"
#include "Launch.h"
#include "Mask.h"
#include "NameCodec.h"
#include "NameDecode.h"
#include "Text.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <sys/stat.h>

TWFS::TWFS(const std::string& Name, const std::string& Ext, const std::string& Dir, const std::string& RunFile,
           std::uint8_t HideRunFile, std::uint32_t Filter, bool WatchSubtree, TInfoEvent OnInfo)
    : FName(Name),
      FDir(WithTrailingSlash(Dir)),
      FExt(Ext),
      FFilter(Filter),
      FWatchSubtree(WatchSubtree),
      FOnInfo(std::move(OnInfo)),
      FHideRunFile(HideRunFile),
      FRunFile(RunFile),
      FLauncher([](const std::vector<std::string>& Args, int ShowCmd) { return WinExecArgv(Args, ShowCmd); })
{
    FRemind = [this](const std::string& FileName, std::chrono::milliseconds After) {
        if (FPort)
            DelayedPost().Post(FPort, {TChange::ckRecord, FILE_ACTION_LOOK_AGAIN, NameToUtf16(FileName)}, After);
    };
}

void TWFS::RemoveKnownUnder(const std::string& Prefix)
{
    SENTINAX_MAIN_TURN_ONLY();
    // Files not yet complete there were never reported: they just go.
    for (auto it = FUnfinished.begin(); it != FUnfinished.end();)
        if (it->first.compare(0, Prefix.size(), Prefix) == 0) it = FUnfinished.erase(it);
        else ++it;
    for (TFileList::const_iterator it = FFiles.begin(); it != FFiles.end();) {
        if (it->Name.compare(0, Prefix.size(), Prefix) != 0) {
            ++it;
            continue;
        }
        TInfoCallBack info;
        info.Name = FName;
        info.FileName = it->Name;
        info.Dir = FDir;
        info.RunFile = FRunFile;
        info.HideRunFile = FHideRunFile;
        info.Action = 2;
        info.Time = Now();
        FFiles.Delete(it++);
        if (MatchMask(info.FileName)) Tell(info);
    }
    if (FPictureActive && !Prefix.empty()) ForgetPicturedUnder(Prefix);
}

bool TWFS::MatchMask(const std::string& FileName) const
{
    if (Excluded(FileName)) return false;
    // A tree's names are paths: the extension is the last component's.
    if (FWatchSubtree) return MatchExtMask(FExt, FileName.substr(FileName.rfind('/') + 1));
    return MatchExtMask(FExt, FileName);
}

bool TWFS::Excluded(const std::string& FileName) const
{
    if (FExclude.empty()) return false;
    return MatchNamePatterns(FExclude, FWatchSubtree ? FileName.substr(FileName.rfind('/') + 1) : FileName);
}

bool TWFS::RunCommand(const std::string& Template, const std::string& FileName, int ShowCmd)
{
    const std::vector<std::string> args = ExpandCommand(Template, FName, FileName, FDir, Now());
    return !args.empty() && FLauncher && FLauncher(args, ShowCmd);
}

namespace {

std::uint32_t ReadU32(const unsigned char* P)
{
    return std::uint32_t(P[0]) | std::uint32_t(P[1]) << 8 | std::uint32_t(P[2]) << 16 | std::uint32_t(P[3]) << 24;
}

} // namespace

TInfoCallBack TWFS::Info(const std::string& FileName, std::int32_t Action) const
{
    TInfoCallBack info;
    info.FileName = FileName;
    info.RunFile = FRunFile;
    info.HideRunFile = FHideRunFile;
    info.Dir = FDir;
    info.Name = FName;
    info.Time = Now();
    info.Action = Action;
    return info;
}

void TWFS::ReportReplaced(TFileList::const_iterator Listed, const TInfoCallBack& Info)
{
    // A rename or move onto a name we know replaced that file, and inotify
    // reports only the move: the replaced file is reported removed first, so
    // that adds and removals of a name alternate and no row outlives its file.
    TInfoCallBack gone = Info;
    gone.Action = 2;
    gone.FileName = Listed->Name;
    const bool goneMatches = MatchMask(gone.FileName);
    FFiles.Delete(Listed);
    if (goneMatches) Tell(gone);
}

void TWFS::ProcessChanges()
{
    SENTINAX_MAIN_TURN_ONLY();
    std::size_t pos = 0;
    const unsigned char* buffer = Buffer();
    // A delivery without records leaves the buffer all zeros: one record with
    // no name and action 0, which no mask but "*" lets through.
    const bool lost = ReadU32(buffer + NotifyRecord::NextEntryOffset) == 0 &&
                      ReadU32(buffer + NotifyRecord::Action) == 0 &&
                      ReadU32(buffer + NotifyRecord::FileNameLength) == 0;
    if (lost && FOnOverflow) FOnOverflow();
    if (lost && FWaitWritten) LookAgainAtUnfinished();
    // What was lost may be files that came: the folder is read again.
    if (lost && FPictureActive) CatchUp();
    // A record's header must lie inside the buffer; the system's offsets always
    // lead there, but a bad buffer must not make the walk read past the end.
    while (pos + NotifyRecord::FileName <= BufferSize) {
        const unsigned char* record = buffer + pos;
        const std::uint32_t next = ReadU32(record + NotifyRecord::NextEntryOffset);
        const std::uint32_t rawAction = ReadU32(record + NotifyRecord::Action);
        const bool apart = (rawAction & FILE_ACTION_NAME_APART) != 0;
        auto action = std::int32_t(rawAction & ~FILE_ACTION_NAME_APART);
        const std::uint32_t nameBytes = ReadU32(record + NotifyRecord::FileNameLength);
        const std::size_t available = (BufferSize - pos - NotifyRecord::FileName) / 2;
        const std::size_t units = std::min<std::size_t>(nameBytes / 2, available);
        // Not cleaned: every character Linux allows is part of some file's
        // name, and dropping one would name another file.
        const std::string name = apart ? NameToBytes(FApartName)
                                       : DecodeName(record + NotifyRecord::FileName, units, TCodePage::Utf8);
        // A tree's folder that was deleted or moved away: its path with the
        // '/', which no file's name ends in.
        if (FWatchSubtree && action == FILE_ACTION_REMOVED && !name.empty() && name.back() == '/') {
            RemoveKnownUnder(name);
            if (next == 0) break;
            pos += next;
            if (Terminated()) break;
            continue;
        }

        if (action == FILE_ACTION_REMIND) {
            FSavePending = false;
            if (FPictureDirty) SavePicture(false);
        } else if (FPictureActive && AlreadyTold(action, name)) {
            // Read by the catch-up already, or recorded at its first start.
        } else if (!FWaitWritten || !WaitWrittenStep(action, name)) {
            ProcessRecord(action, name);
        }

        if (next == 0) break;
        pos += next;
        if (Terminated()) break;
    }
}

void TWFS::ProcessRecord(std::int32_t Action, const std::string& Name)
{
    // A program that saves through a temporary file renames it onto the
    // real name at the end. The user never saw the temporary name, so the
    // file is new to them rather than renamed.
    if (Action == 5 && !FOldName.empty() && Excluded(FOldName)) Action = 1;
    const TInfoCallBack info = Info(Name, Action);
    TFileList::const_iterator listed = FFiles.Find(Name);
    const bool matches = MatchMask(Name);
    if ((Action == FILE_ACTION_ADDED || Action == FILE_ACTION_RENAMED_NEW_NAME) && listed != FFiles.end()) {
        ReportReplaced(listed, info);
        listed = FFiles.end();
    }
    if (matches) Tell(info);
    const int showCmd = FHideRunFile == 1 ? SW_HIDE : SW_SHOWNORMAL;

    switch (Action) {
    case FILE_ACTION_ADDED:
        if (matches) FFiles.Append(Name, 1);
        FOldName = Name;
        if (matches) RunCommand(FRunFile, Name, showCmd);
        break;
    case FILE_ACTION_REMOVED:
        if (listed != FFiles.end()) FFiles.Delete(listed);
        break;
    case FILE_ACTION_RENAMED_OLD_NAME:
        if (listed != FFiles.end()) FFiles.Delete(listed);
        FOldName = Name;
        break;
    case FILE_ACTION_RENAMED_NEW_NAME: {
        if (listed != FFiles.end()) FFiles.Delete(listed);
        // Only a name listed more than once is still here after its old
        // half deleted one entry; it becomes the new name where it stands.
        const TFileList::const_iterator old = FFiles.Find(FOldName);
        if (old != FFiles.end()) FFiles.Rename(old, Name, 5);
        else if (matches) FFiles.Append(Name, 5);
        FOldName.clear();
        if (matches) RunCommand(FRunFile, Name, showCmd);
        break;
    }
    default:
        break;
    }
}

namespace {

// The one list of the suffixes of downloads in progress.
constexpr std::string_view kDownloadSuffixes[] = {".part", ".crdownload", ".partial", ".download", ".opdownload"};

bool Exists(const std::string& Path)
{
    struct stat st;
    return lstat(Path.c_str(), &st) == 0;
}

// A browser downloads X into X with a download suffix, often beside an empty
// X, and renames it onto X when done: whether such a download of Path is
// there.
bool DownloadBeside(const std::string& Path)
{
    return std::any_of(std::begin(kDownloadSuffixes), std::end(kDownloadSuffixes),
                       [&](std::string_view Suffix) { return Exists(Path + std::string(Suffix)); });
}

// A link (symbolic, or a second name of a file that is there already) is
// never written through this name, so no close would ever come for it: it is
// as finished as it will be.
bool IsLink(const struct stat& St)
{
    return S_ISLNK(St.st_mode) || (S_ISREG(St.st_mode) && St.st_nlink > 1);
}

bool Appears(std::int32_t Action)
{
    return Action == FILE_ACTION_ADDED || Action == FILE_ACTION_RENAMED_NEW_NAME || Action == FILE_ACTION_MOVED_IN ||
           Action == FILE_ACTION_FOUND;
}

} // namespace

bool IsDownloadName(const std::string& Name, std::string* Base)
{
    const std::string_view file = std::string_view(Name).substr(Name.rfind('/') + 1);
    for (const std::string_view suffix : kDownloadSuffixes) {
        if (file.size() > suffix.size() && file.substr(file.size() - suffix.size()) == suffix) {
            if (Base) *Base = Name.substr(0, Name.size() - suffix.size());
            return true;
        }
    }
    return false;
}

std::unordered_map<std::string, TWFS::TUnfinished>::iterator TWFS::UnfinishedByInode(const std::string& ClosedName)
{
    const std::size_t slash = ClosedName.rfind('/') + 1;
    const std::string_view file = std::string_view(ClosedName).substr(slash);
    if (file.size() < 2 || file[0] != '#' || file.find_first_not_of("0123456789", 1) != std::string_view::npos)
        return FUnfinished.end();
    const ino_t ino = std::strtoull(std::string(file.substr(1)).c_str(), nullptr, 10);
    for (auto it = FUnfinished.begin(); it != FUnfinished.end(); ++it) {
        const std::string& name = it->first;
        if (it->second.Ino == ino && name.rfind('/') + 1 == slash &&
            name.compare(0, slash, ClosedName, 0, slash) == 0)
            return it;
    }
    return FUnfinished.end();
}

void TWFS::Remind(std::unordered_map<std::string, TUnfinished>::iterator It, std::chrono::milliseconds After)
{
    ++It->second.Looks;
    if (FRemind) FRemind(It->first, After);
}

bool TWFS::WaitWrittenStep(std::int32_t& Action, const std::string& Name)
{
    std::string base;
    const bool download = IsDownloadName(Name, &base);
    if (download) {
        const auto it = FUnfinished.find(base);
        if (it != FUnfinished.end()) {
            if (Appears(Action) && it->second.State == usEmptyClosed) it->second.State = usPlaceholder;
            else if (Action == FILE_ACTION_REMOVED) GaveUp(it);
        }
        // Never complete under this name, whatever the mask: the rename to
        // the finished name reports it.
        if (Appears(Action) && MatchMask(Name)) {
            if (const auto listed = FFiles.Find(Name); listed != FFiles.end()) ReportReplaced(listed, Info(Name, 1));
            if (Action == FILE_ACTION_RENAMED_NEW_NAME && IsDownloadName(FOldName, &base))
                if (const auto old = FUnfinished.find(base); old != FUnfinished.end()) GaveUp(old);
            struct stat st;
            FUnfinished[Name] = {usDownload, lstat((FDir + Name).c_str(), &st) == 0 ? st.st_ino : 0};
            if (Action == FILE_ACTION_RENAMED_NEW_NAME) FOldName.clear();
            else FOldName = Name;
            return true;
        }
    }
    switch (Action) {
    case FILE_ACTION_ADDED: {
        // Created here: reported once it is complete.
        if (!MatchMask(Name)) return false;
        struct stat st;
        const bool seen = lstat((FDir + Name).c_str(), &st) == 0;
        if (seen && IsLink(st)) return false;
        if (const auto listed = FFiles.Find(Name); listed != FFiles.end()) ReportReplaced(listed, Info(Name, 1));
        FUnfinished[Name] = {usWriting, seen ? st.st_ino : 0};
        FOldName = Name;
        return true;
    }
    case FILE_ACTION_FOUND: {
        // Found by reading its folder: finished, unless it is still being
        // written, which a close or a new time of last change within a
        // moment shows.
        struct stat st;
        const bool seen = lstat((FDir + Name).c_str(), &st) == 0;
        if (!MatchMask(Name) || (seen && IsLink(st))) {
            Action = FILE_ACTION_ADDED;
            return false;
        }
        const auto it = FUnfinished
                            .insert_or_assign(Name, TUnfinished{usFound, seen ? st.st_ino : 0,
                                                                seen ? st.st_mtim : timespec{}})
                            .first;
        Remind(it, SettleTime);
        return true;
    }
    case FILE_ACTION_MOVED_IN:
        // A file moved in is finished; one not yet complete under its name
        // was replaced before it was ever reported.
        FUnfinished.erase(Name);
        Action = FILE_ACTION_ADDED;
        return false;
    case FILE_ACTION_WRITE_CLOSED:
    case FILE_ACTION_LOOK_AGAIN:
        return CloseOrLook(Action, Name);
    case FILE_ACTION_REMOVED:
        // Never reported, so nothing to say.
        return FUnfinished.erase(Name) > 0;
    case FILE_ACTION_RENAMED_OLD_NAME:
        if (FUnfinished.erase(Name) == 0) return false;
        FOldName = Name;
        return true;
    case FILE_ACTION_RENAMED_NEW_NAME: {
        // The old half of a download's rename waits for this one: renamed
        // onto its placeholder, or elsewhere.
        if (IsDownloadName(FOldName, &base) && base != Name)
            if (const auto it = FUnfinished.find(base); it != FUnfinished.end()) GaveUp(it);
        // Renamed in: finished. A file not yet complete under the new name
        // (a browser's placeholder) was never reported, so it is not removed.
        FUnfinished.erase(Name);
        return false;
    }
    default:
        return false;
    }
}

bool TWFS::CloseOrLook(std::int32_t Action, const std::string& Name)
{
    auto it = FUnfinished.find(Name);
    if (it == FUnfinished.end() && Action == FILE_ACTION_WRITE_CLOSED) it = UnfinishedByInode(Name);
    if (it == FUnfinished.end()) return true; // reported already, or not ours: a write reports nothing
    const std::string name = it->first;
    const TUnfinishedState state = it->second.State;
    if (Action == FILE_ACTION_LOOK_AGAIN && it->second.Looks > 0) --it->second.Looks;
    if (state == usDownload) return true;
    if (Action == FILE_ACTION_LOOK_AGAIN && state != usEmptyClosed && state != usFound && state != usSettling)
        return true;
    struct stat st;
    // Gone, or another file under the name by now: the event that says so
    // is still to come and decides.
    if (stat((FDir + name).c_str(), &st) != 0) return true;
    if (it->second.Ino != 0 && st.st_ino != it->second.Ino) return true;
    if (Action == FILE_ACTION_LOOK_AGAIN && state == usSettling) {
        // Closed again meanwhile, or an earlier look: the last one decides.
        if (it->second.Looks > 0) return true;
        FUnfinished.erase(it);
        ReportComplete(name);
        return true;
    }
    if (Action == FILE_ACTION_LOOK_AGAIN && state == usFound) {
        if (st.st_mtim.tv_sec != it->second.Changed.tv_sec || st.st_mtim.tv_nsec != it->second.Changed.tv_nsec) {
            // Still being written: another look, unless its close comes first.
            it->second.Changed = st.st_mtim;
            Remind(it, SettleTime);
            return true;
        }
        FUnfinished.erase(it);
        ReportComplete(name);
        return true;
    }
    if (Action == FILE_ACTION_LOOK_AGAIN && st.st_size > 0) {
        // Written since it was closed empty, and not closed again yet.
        it->second.State = usWriting;
        return true;
    }
    if (st.st_size == 0) {
        if (DownloadBeside(FDir + name)) {
            it->second.State = usPlaceholder;
            return true;
        }
        if (Action == FILE_ACTION_WRITE_CLOSED) {
            // Empty: a placeholder whose download may appear in a moment,
            // or an empty file that is meant to be.
            it->second.State = usEmptyClosed;
            Remind(it, SettleTime);
            return true;
        }
        // Empty for a second already: complete.
        FUnfinished.erase(it);
        ReportComplete(name);
        return true;
    }
    // Closed with what it holds: complete, unless it is renamed or removed
    // at once, as temporary files are.
    it->second.State = usSettling;
    it->second.Ino = st.st_ino;
    Remind(it, CompleteSettle);
    return true;
}

void TWFS::LookAgainAtUnfinished()
{
    // The close of a file not yet complete may be among the lost changes:
    // each is looked at again in a moment, as a file found by reading its
    // folder is, and reported once its time of last change stands still.
    for (auto& [name, unfinished] : FUnfinished) {
        // A placeholder and a download wait for a rename, and a settling
        // file for the look it has asked for.
        if (unfinished.State == usPlaceholder || unfinished.State == usDownload || unfinished.State == usSettling)
            continue;
        struct stat st;
        unfinished.Changed = stat((FDir + name).c_str(), &st) == 0 ? st.st_mtim : timespec{};
        unfinished.State = usFound;
        ++unfinished.Looks;
        if (FRemind) FRemind(name, SettleTime);
    }
}

void TWFS::GaveUp(std::unordered_map<std::string, TUnfinished>::iterator It)
{
    if (It->second.State != usPlaceholder) return;
    // The download went elsewhere or was given up: the empty file is a file
    // of its own again.
    It->second.State = usEmptyClosed;
    Remind(It, SettleTime);
}

void TWFS::ReportComplete(const std::string& Name)
{
    Tell(Info(Name, 1));
    FFiles.Append(Name, 1);
    RunCommand(FRunFile, Name, FHideRunFile == 1 ? SW_HIDE : SW_SHOWNORMAL);
}
