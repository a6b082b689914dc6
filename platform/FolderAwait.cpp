// Waits for missing folders, through a kernel watch on the nearest existing
// ancestor.
#include "InotifySource.h"

#include <algorithm>
#include <sys/stat.h>

bool TInotifySource::Resolve(const std::shared_ptr<TFolderAwait>& Await)
{
    TFolderAwait& a = *Await;
    const auto unlinkAwait = [&]() REQUIRES(FLock) {
        if (a.Wd < 0) return;
        const auto it = FWatches.find(a.Wd);
        const int wd = a.Wd;
        a.Wd = -1;
        if (it == FWatches.end()) return;
        auto& awaits = it->second.Awaits;
        awaits.erase(std::remove(awaits.begin(), awaits.end(), Await), awaits.end());
        DropIfUnused(wd);
    };
    unlinkAwait();
    if (a.Over) return false;
    // Each round that finds the next name made between the look and the
    // watch goes one folder deeper; a path has only so many.
    for (std::size_t round = 0; round <= a.Path.size(); ++round) {
        std::string have = !a.Path.empty() && a.Path[0] == '/' ? "/" : "";
        std::string next;
        for (std::size_t pos = have.size(); pos < a.Path.size();) {
            std::size_t end = a.Path.find('/', pos);
            if (end == std::string::npos) end = a.Path.size();
            if (end > pos) {
                const std::string name = a.Path.substr(pos, end - pos);
                struct stat st;
                // Missing, or a file in the way (a folder replaced by a file
                // for a moment): its parent tells when the folder is there.
                if (stat((have + name).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
                    next = name;
                    break;
                }
                have += name + '/';
            }
            pos = end + 1;
        }
        if (next.empty()) {
            a.Over = true;
            return true;
        }
        const int wd = AddWatch(have.empty() ? "." : have, {});
        // No ancestor can be watched (no right, the limit of watches): the
        // caller's retry is left.
        if (wd < 0) return false;
        FWatches[wd].Awaits.push_back(Await);
        a.Wd = wd;
        a.Next = NameToUtf16(next);
        struct stat st;
        if (stat((have + next).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
        // Made between the look and the watch: its event came before.
        unlinkAwait();
    }
    return false;
}

void TInotifySource::Reresolve(int Wd, const std::u16string* Name, std::vector<std::shared_ptr<TFolderAwait>>& Fired)
{
    TLockGuard l(FLock);
    const auto it = FWatches.find(Wd);
    if (it == FWatches.end() || it->second.Awaits.empty()) return;
    std::vector<std::shared_ptr<TFolderAwait>> due;
    for (const auto& a : it->second.Awaits)
        if (!Name || a->Next == *Name) due.push_back(a);
    for (const auto& a : due)
        if (Resolve(a)) Fired.push_back(a);
}

std::shared_ptr<TFolderAwait> TInotifySource::Await(const std::string& Dir, std::function<void()> OnBack)
{
    auto await = std::make_shared<TFolderAwait>();
    await->Path = Dir;
    await->OnBack = std::move(OnBack);
    {
        TLockGuard l(FLock);
        int error = 0;
        if (!FReaderStarted && !StartReader(error)) return nullptr;
        if (!Resolve(await)) return await->Wd < 0 ? nullptr : await;
    }
    await->OnBack();
    return await;
}

void TInotifySource::CancelAwait(const std::shared_ptr<TFolderAwait>& Await)
{
    if (!Await) return;
    TLockGuard l(FLock);
    Await->Over = true;
    if (Await->Wd < 0) return;
    const int wd = Await->Wd;
    Await->Wd = -1;
    const auto it = FWatches.find(wd);
    if (it == FWatches.end()) return;
    auto& awaits = it->second.Awaits;
    awaits.erase(std::remove(awaits.begin(), awaits.end(), Await), awaits.end());
    DropIfUnused(wd);
}
