#pragma once
// What a look at a polled folder found, and what changed since the look
// before: the files added, removed and renamed, and for an entry that waits
// for written files, those that stood still long enough to be complete.
// Pure: a test builds two pictures and compares them, no folder needed.
#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

// One name in a folder as a look saw it.
struct TPollEntry {
    ino_t Ino = 0; // 0: not known, never paired as a rename
    off_t Size = 0;
    timespec Changed{}; // time of last change of the contents
    bool Dir = false;
    // A file new since the folder was first looked at, not yet reported:
    // it waits until its size and time stand still over two looks.
    bool Settling = false;
};

// A folder's names, sorted so that what a comparison reports comes in a
// stable order.
using TPollPicture = std::map<std::string, TPollEntry>;

// One change a comparison found; Name is the file's name in the folder, or a
// folder's name for the folders made and gone.
struct TPollChange {
    enum TKind { pcAdded, pcRemoved, pcOldName, pcNewName, pcComplete, pcDirAdded, pcDirRemoved };
    TKind Kind;
    std::string Name;
    bool operator==(const TPollChange&) const = default;
};

// Compares the new look Now with the last one, Was, and appends to Out:
// removals first (a file gone, or replaced by another file under its name),
// then renames (the same inode under a new name: old, new), then additions,
// then the files that became complete, then the folders gone and made.
// WaitWritten: a new file is not added but settles in Now (Settling) until
// a later comparison finds it as it was (pcComplete); a settling file that
// goes or moves was never reported, so nothing is said, or it settles on
// under its new name.
void ComparePictures(const TPollPicture& Was, TPollPicture& Now, bool WaitWritten, std::vector<TPollChange>& Out);
