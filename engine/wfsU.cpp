#include "wfsU.h"

#include "Expand.h"
#include "Launch.h"
#include "Mask.h"
#include "NameDecode.h"

#include <algorithm>
#include <cstring>

TWFS::TWFS(const std::string& Name, const std::string& Ext, const std::string& Dir,
           const std::string& RunFile, std::uint8_t HideRunFile, std::uint32_t Filter,
           bool WatchSubtree, TInfoEvent OnInfo)
    : FName(Name),
      FDir(!Dir.empty() && Dir.back() == '/' ? Dir : Dir + '/'),
      FExt(Ext),
      FFilter(Filter),
      FWatchSubtree(WatchSubtree),
      FOnInfo(std::move(OnInfo)),
      FHideRunFile(HideRunFile),
      FRunFile(RunFile),
      FLauncher([](const std::vector<std::string>& Args, int ShowCmd) { return WinExecArgv(Args, ShowCmd); })
{
    std::memset(FBuffer, 0, sizeof FBuffer);
}

void TWFS::RemoveKnownUnder(const std::string& Prefix)
{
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
        if (FOnInfo && MatchMask(info.FileName)) FOnInfo(info);
    }
}

bool TWFS::MatchMask(const std::string& FileName) const
{
    // A tree's names are paths: the extension is the last component's.
    if (FWatchSubtree) return MatchExtMask(FExt, FileName.substr(FileName.rfind('/') + 1));
    return MatchExtMask(FExt, FileName);
}

bool TWFS::RunCommand(const std::string& Template, const std::string& FileName, int ShowCmd)
{
    const std::vector<std::string> args = ExpandCommand(Template, FName, FileName, FDir, Now());
    return !args.empty() && FLauncher && FLauncher(args, ShowCmd);
}

namespace {

std::uint32_t ReadU32(const unsigned char* P)
{
    return std::uint32_t(P[0]) | std::uint32_t(P[1]) << 8 | std::uint32_t(P[2]) << 16 |
           std::uint32_t(P[3]) << 24;
}

} // namespace

void TWFS::ProcessChanges()
{
    std::size_t pos = 0;
    // A delivery without records leaves the buffer all zeros: one record with
    // no name and action 0, which no mask but "*" lets through.
    if (FOnOverflow && ReadU32(FBuffer + NotifyRecord::NextEntryOffset) == 0 &&
        ReadU32(FBuffer + NotifyRecord::Action) == 0 && ReadU32(FBuffer + NotifyRecord::FileNameLength) == 0)
        FOnOverflow();
    // A record's header must lie inside the buffer; the system's offsets always
    // lead there, but a bad buffer must not make the walk read past the end.
    while (pos + NotifyRecord::FileName <= BufferSize) {
        const unsigned char* record = FBuffer + pos;
        const std::uint32_t next = ReadU32(record + NotifyRecord::NextEntryOffset);
        const auto action = std::int32_t(ReadU32(record + NotifyRecord::Action));
        const std::uint32_t nameBytes = ReadU32(record + NotifyRecord::FileNameLength);
        const std::size_t available = (BufferSize - pos - NotifyRecord::FileName) / 2;
        const std::size_t units = std::min<std::size_t>(nameBytes / 2, available);
        // Not cleaned: every character Linux allows is part of some file's
        // name, and dropping one would name another file.
        const std::string name = DecodeName(record + NotifyRecord::FileName, units, TCodePage::Utf8);
        // A tree's folder that was deleted or moved away: its path with the
        // '/', which no file's name ends in.
        if (FWatchSubtree && action == FILE_ACTION_REMOVED && !name.empty() && name.back() == '/') {
            RemoveKnownUnder(name);
            if (next == 0) break;
            pos += next;
            if (Terminated()) break;
            continue;
        }

        TInfoCallBack info;
        info.FileName = name;
        info.RunFile = FRunFile;
        info.HideRunFile = FHideRunFile;
        TFileList::const_iterator listed = FFiles.Find(name);
        info.Dir = FDir;
        info.Name = FName;
        info.Time = Now();
        info.Action = action;

        const bool matches = MatchMask(name);
        if ((action == 1 || action == 5) && listed != FFiles.end()) {
            // A rename or move onto a name we know replaced that file, and
            // inotify reports only the move: the replaced file is reported
            // removed first, so that adds and removals of a name alternate
            // and no row outlives its file.
            TInfoCallBack gone = info;
            gone.Action = 2;
            gone.FileName = listed->Name;
            const bool goneMatches = MatchMask(gone.FileName);
            FFiles.Delete(listed);
            listed = FFiles.end();
            if (goneMatches && FOnInfo) FOnInfo(gone);
        }
        if (matches && FOnInfo) FOnInfo(info);
        const int showCmd = FHideRunFile == 1 ? SW_HIDE : SW_SHOWNORMAL;

        switch (action) {
        case 1:
            if (matches) FFiles.Append(name, 1);
            FOldName = name;
            if (matches) RunCommand(FRunFile, name, showCmd);
            break;
        case 2:
            if (listed != FFiles.end()) FFiles.Delete(listed);
            break;
        case 4:
            if (listed != FFiles.end()) FFiles.Delete(listed);
            FOldName = name;
            break;
        case 5: {
            if (listed != FFiles.end()) FFiles.Delete(listed);
            // Only a name listed more than once is still here after its old
            // half deleted one entry; it becomes the new name where it stands.
            const TFileList::const_iterator old = FFiles.Find(FOldName);
            if (old != FFiles.end()) FFiles.Rename(old, name, 5);
            else if (matches) FFiles.Append(name, 5);
            FOldName.clear();
            if (matches) RunCommand(FRunFile, name, showCmd);
            break;
        }
        default:
            break;
        }

        if (next == 0) break;
        pos += next;
        if (Terminated()) break;
    }
}
