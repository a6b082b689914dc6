#pragma once
// TPicture: the matching files an entry has told the user of, as they were
// when last looked at, kept in a state file of its own between runs so that
// the next start can tell what came and went meanwhile. Main thread only,
// like the watcher that owns it.
#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <unordered_map>

// What tells one file from another under the same name: a file replaced, or
// written again, differs in one of these.
struct TPictured {
    std::uint64_t Ino = 0;
    std::int64_t Size = 0;
    std::int64_t ChangedSec = 0; // the time of last change
    std::int64_t ChangedNsec = 0;
    bool operator==(const TPictured&) const = default;
};

TPictured PicturedOf(const struct stat& St);

class TPicture {
public:
    enum TLoad {
        plRead,     // Files holds the file's picture
        plMissing,  // no state file: nothing was recorded yet
        plSetAside, // damaged or another entry's: renamed to SetAside, never read
        plFailed,   // could not be read (Error); left where it is
    };
    // Reads the state file Path, which must have been written for Identity.
    // Files is cleared first and holds nothing unless plRead. A file that is
    // not whole or not ours is renamed beside itself (SetAside gets the new
    // path, or stays empty when even the rename failed, Error then set).
    TLoad Load(const std::string& Path, const std::string& Identity, std::string& SetAside, int& Error);
    // Writes Files for Identity to Path: a temporary file in the same folder
    // (made with mode 0700 when missing), synced, then renamed over Path, so
    // that a crash leaves the old file or the new one, never half of either.
    // False with Error (an errno value) when it could not be.
    bool Save(const std::string& Path, const std::string& Identity, int& Error) const;

    std::unordered_map<std::string, TPictured> Files; // by name below the entry's folder
};

// The state file of the entry Identity in Folder: one file per entry, named
// after a hash of the identity, so that an entry changed in what it watches
// starts with a picture of its own.
std::string PictureFileName(const std::string& Folder, const std::string& Identity);
// What an entry's picture belongs to: the settings file it comes from and
// what makes its files its own (name, mask, folder, whether the whole tree).
std::string PictureIdentity(const std::string& SettingsFile, const std::string& Name, const std::string& Ext,
                            const std::string& Dir, bool Subtree);
