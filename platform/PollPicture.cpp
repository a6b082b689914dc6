/*
 * Compares two looks at a folder in passes over both pictures: names that went and came are
 * collected first, then paired by inode into renames, and what stays unpaired is reported as
 * removed or added. Settling is the state kept between comparisons: it is written into Now, so a
 * caller has to pass that same picture as Was the next time for a waiting file to be completed.
 */
#include "PollPicture.h"

#include <unordered_map>

namespace {

bool SameTime(const timespec& A, const timespec& B)
{
    return A.tv_sec == B.tv_sec && A.tv_nsec == B.tv_nsec;
}

// The same file as before: a name kept by another inode is a replacement.
bool SameFile(const TPollEntry& A, const TPollEntry& B)
{
    // An inode of 0 on either side counts as a match, so a file whose inode is not known is not
    // taken for a replacement.
    return !A.Dir && !B.Dir && (A.Ino == B.Ino || A.Ino == 0 || B.Ino == 0);
}

} // namespace

void ComparePictures(const TPollPicture& Was, TPollPicture& Now, bool WaitWritten, std::vector<TPollChange>& Out)
{
    std::vector<TPollPicture::const_iterator> gone;
    std::vector<TPollPicture::iterator> came, complete;
    std::vector<std::string> dirsGone;
    for (auto it = Was.begin(); it != Was.end(); ++it) {
        const auto now = Now.find(it->first);
        if (it->second.Dir) {
            // A folder whose name now belongs to a file counts as gone here, and the file is
            // picked up as new by the loop over Now.
            if (now == Now.end() || !now->second.Dir) dirsGone.push_back(it->first);
            continue;
        }
        if (now == Now.end() || !SameFile(it->second, now->second)) {
            gone.push_back(it);
            continue;
        }
        if (!it->second.Settling) continue;
        // A file settling at 10 bytes and found at 20 waits on; found at 20 again with an
        // unchanged time, it is complete.
        if (now->second.Size == it->second.Size && SameTime(now->second.Changed, it->second.Changed))
            complete.push_back(now);
        else now->second.Settling = true;
    }
    for (auto it = Now.begin(); it != Now.end(); ++it) {
        if (it->second.Dir) continue;
        const auto was = Was.find(it->first);
        if (was == Was.end() || !SameFile(was->second, it->second)) came.push_back(it);
    }
    // A rename keeps the inode: the first name gone with it pairs with the
    // first name that came with it.
    std::unordered_map<ino_t, std::size_t> cameByIno;
    // emplace keeps the first index for an inode, so of two new hard links to one file the first
    // by name takes the rename and the other stays an addition.
    for (std::size_t i = 0; i < came.size(); ++i)
        if (came[i]->second.Ino != 0) cameByIno.emplace(came[i]->second.Ino, i);
    std::vector<bool> paired(came.size(), false);
    std::vector<std::pair<TPollPicture::const_iterator, std::size_t>> renames;
    for (const auto& g : gone) {
        const auto hit = g->second.Ino != 0 ? cameByIno.find(g->second.Ino) : cameByIno.end();
        if (hit != cameByIno.end() && !paired[hit->second]) {
            paired[hit->second] = true;
            renames.emplace_back(g, hit->second);
            continue;
        }
        if (!g->second.Settling) Out.push_back({TPollChange::pcRemoved, g->first});
    }
    for (const auto& [from, to] : renames) {
        if (from->second.Settling) {
            // Never reported: it settles on under the new name, from where
            // it stood.
            came[to]->second.Settling = true;
            if (came[to]->second.Size == from->second.Size &&
                SameTime(came[to]->second.Changed, from->second.Changed))
                complete.push_back(came[to]);
            continue;
        }
        Out.push_back({TPollChange::pcOldName, from->first});
        Out.push_back({TPollChange::pcNewName, came[to]->first});
    }
    for (std::size_t i = 0; i < came.size(); ++i) {
        if (paired[i]) continue;
        if (WaitWritten) came[i]->second.Settling = true;
        else Out.push_back({TPollChange::pcAdded, came[i]->first});
    }
    for (const auto& it : complete) {
        // Cleared last, because a settling file that was renamed had the flag set again above even
        // when it had stood still.
        it->second.Settling = false;
        Out.push_back({TPollChange::pcComplete, it->first});
    }
    for (std::string& name : dirsGone) Out.push_back({TPollChange::pcDirRemoved, std::move(name)});
    for (const auto& [name, entry] : Now) {
        if (!entry.Dir) continue;
        const auto was = Was.find(name);
        if (was == Was.end() || !was->second.Dir) Out.push_back({TPollChange::pcDirAdded, name});
    }
}
