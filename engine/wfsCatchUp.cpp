// An entry that catches up: the picture of what it told, kept between runs,
// and the read of its folder that reports what came and went meanwhile.
#include "wfsU.h"

#include "DelayedPost.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <string_view>
#include <unistd.h>

namespace {

// Time enough for a burst of new files to be written once, not once each.
constexpr std::chrono::milliseconds kSaveDelay{1000};

bool Look(const std::string& Path, TPictured& P)
{
    struct stat st;
    if (lstat(Path.c_str(), &st) != 0) return false;
    P = PicturedOf(st);
    return true;
}

} // namespace

void TWFS::Tell(const TInfoCallBack& Info)
{
    // A watcher being freed tells nobody, so it records nothing either:
    // the next start tells what it could not.
    if (!FOnInfo) return;
    if (FPictureActive) {
        if (Info.Action == 2 || Info.Action == 4) {
            // Never told of: the catch-up has said it went, or never saw it.
            const auto pictured = FPicture.Files.find(Info.FileName);
            if (pictured == FPicture.Files.end()) return;
            if (!FPictureHeld) {
                FPicture.Files.erase(pictured);
                FUnsettled.erase(Info.FileName);
                ScheduleSave();
            }
        } else if ((Info.Action == 1 || Info.Action == 5) && !FPictureHeld) {
            // Kept even when it is gone already, so that its removal is told.
            TPictured now;
            Look(FDir + Info.FileName, now);
            FPicture.Files[Info.FileName] = now;
            FUnsettled.insert(Info.FileName);
            ScheduleSave();
        }
    }
    FOnInfo(Info);
}

bool TWFS::AlreadyTold(std::int32_t Action, const std::string& Name) const
{
    if (Action != FILE_ACTION_ADDED && Action != FILE_ACTION_RENAMED_NEW_NAME && Action != FILE_ACTION_FOUND &&
        Action != FILE_ACTION_MOVED_IN)
        return false;
    const auto it = FPicture.Files.find(Name);
    if (it == FPicture.Files.end()) return false;
    // The same file, not one made since under the name.
    TPictured now;
    return Look(FDir + Name, now) && now.Ino == it->second.Ino;
}

void TWFS::CatchUp()
{
    SENTINAX_MAIN_TURN_ONLY();
    if (!FCatchUp || !FActive) return;
    if (FPicturePath.empty()) {
        if (!std::exchange(FNoFolderTold, true)) PictureProblem(ppNoFolder, FPicturePath, ENOENT);
        return;
    }
    const bool compare = FPictureActive || LoadPicture();
    FPictureActive = true;
    std::vector<std::pair<std::string, TPictured>> present = ReadPresent();
    if (!compare) {
        // The first start: what is here is old news.
        for (auto& [name, p] : present) FPicture.Files[std::move(name)] = p;
        SavePicture(false);
        return;
    }
    // Told of by the picture and still there; the rest of the picture went.
    std::unordered_set<std::string_view> there;
    there.reserve(present.size());
    std::vector<std::string> found;
    for (const auto& [name, now] : present) {
        const auto it = FPicture.Files.find(name);
        if (it != FPicture.Files.end()) there.insert(it->first);
        if (it != FPicture.Files.end() && it->second == now) continue;
        found.push_back(name);
    }
    std::vector<std::string> gone;
    for (const auto& [name, p] : FPicture.Files)
        if (!there.count(name)) gone.push_back(name);
    std::sort(gone.begin(), gone.end());
    for (const std::string& name : found) {
        // Written again or replaced: the file told of is gone, this one is new.
        if (FPicture.Files.count(name)) Tell(Info(name, 2));
        ReportFound(name);
    }
    for (const std::string& name : gone) {
        if (const auto listed = FFiles.Find(name); listed != FFiles.end()) FFiles.Delete(listed);
        Tell(Info(name, 2));
    }
}

void TWFS::ReportFound(const std::string& Name)
{
    if (FWaitWritten) {
        // A file still being written is told of once it stands still.
        std::int32_t action = FILE_ACTION_FOUND;
        if (WaitWrittenStep(action, Name)) return;
    }
    ProcessRecord(FILE_ACTION_ADDED, Name);
}

void TWFS::ForgetPicturedUnder(const std::string& Prefix)
{
    std::vector<std::string> under;
    for (const auto& [name, p] : FPicture.Files)
        if (name.compare(0, Prefix.size(), Prefix) == 0) under.push_back(name);
    std::sort(under.begin(), under.end());
    for (const std::string& name : under) Tell(Info(name, 2));
}

std::vector<std::pair<std::string, TPictured>> TWFS::ReadPresent() const
{
    std::vector<std::pair<std::string, TPictured>> found;
    std::vector<std::string> todo{std::string()};
    // A folder mounted below itself would be read for ever.
    std::set<std::pair<dev_t, ino_t>> visited;
    while (!todo.empty()) {
        const std::string below = std::move(todo.back());
        todo.pop_back();
        // The top folder may be a link the user chose; nothing below it is
        // followed, as the watch follows nothing there.
        const int fd = open((FDir + below).c_str(),
                            O_RDONLY | O_DIRECTORY | O_CLOEXEC | (below.empty() ? 0 : O_NOFOLLOW));
        DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
        if (!dir) {
            if (fd >= 0) close(fd);
            continue;
        }
        struct stat self;
        if (fstat(fd, &self) != 0 || !visited.insert({self.st_dev, self.st_ino}).second) {
            closedir(dir);
            continue;
        }
        while (const dirent* entry = readdir(dir)) {
            const std::string_view leaf = entry->d_name;
            if (leaf == "." || leaf == "..") continue;
            struct stat st;
            if (fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            std::string name = below + std::string(leaf);
            if (S_ISDIR(st.st_mode)) {
                if (FWatchSubtree) todo.push_back(name + '/');
                continue;
            }
            if (MatchMask(name)) found.emplace_back(std::move(name), PicturedOf(st));
        }
        closedir(dir);
    }
    std::sort(found.begin(), found.end(), [](const auto& A, const auto& B) { return A.first < B.first; });
    return found;
}

bool TWFS::LoadPicture()
{
    std::string setAside;
    int error = 0;
    switch (FPicture.Load(FPicturePath, FPictureIdentity, setAside, error)) {
    case TPicture::plRead:
        return true;
    case TPicture::plMissing:
        return false;
    case TPicture::plSetAside:
        PictureProblem(ppSetAside, setAside.empty() ? FPicturePath : setAside, setAside.empty() ? error : 0);
        return false;
    case TPicture::plFailed:
        PictureProblem(ppUnreadable, FPicturePath, error);
        return false;
    }
    return false;
}

void TWFS::ScheduleSave()
{
    FPictureDirty = true;
    if (FSavePending || !FPort) return;
    FSavePending = DelayedPost().Post(FPort, {TChange::ckRecord, FILE_ACTION_REMIND, {}}, kSaveDelay);
}

void TWFS::SavePicture(bool All)
{
    if (!FPictureActive || FPictureDiscarded) return;
    if (All && !FPictureHeld) {
        // A file written again while watched (which is not reported) is
        // recorded as it is now, not told of at the next start.
        for (auto& [name, p] : FPicture.Files) {
            TPictured now;
            if (Look(FDir + name, now) && !(now == p)) {
                p = now;
                FPictureDirty = true;
            }
        }
        FUnsettled.clear();
        if (!FPictureDirty) return;
    } else if (All) {
        // Held: kept as it was before the pause, for the next start to compare.
        if (!FPictureDirty) return;
    } else {
        for (auto it = FUnsettled.begin(); it != FUnsettled.end();) {
            const auto pictured = FPicture.Files.find(*it);
            TPictured now;
            if (pictured == FPicture.Files.end() || !Look(FDir + *it, now) || now == pictured->second) {
                it = FUnsettled.erase(it);
                continue;
            }
            pictured->second = now;
            ++it;
        }
    }
    FPictureDirty = false;
    int error = 0;
    if (FPicture.Save(FPicturePath, FPictureIdentity, error)) {
        FLastSaveError = 0;
    } else if (error != std::exchange(FLastSaveError, error)) {
        PictureProblem(ppUnwritable, FPicturePath, error);
    }
    // Still being written: looked at again in a moment.
    if (!FUnsettled.empty() && !All) ScheduleSave();
}

void TWFS::PictureProblem(TPictureProblem Problem, const std::string& Path, int Error)
{
    if (FOnPictureProblem) FOnPictureProblem(Problem, Path, Error);
}

void TWFS::FinishPicture()
{
    if (!FCatchUp || FPicturePath.empty()) return;
    if (FPictureDiscarded) {
        unlink(FPicturePath.c_str());
        return;
    }
    SavePicture(true);
}
