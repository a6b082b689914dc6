#pragma once
// The settings file on disk: reading it whole, replacing it whole, and why a
// path cannot serve as one. Main thread only, like the INI functions above.
#include <cstdint>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>

// The largest settings file that is read or written: ten thousand entries
// take about one MiB, and the parse needs a few times the file's size.
inline constexpr off_t kProfileMaxBytes = off_t(16) << 20;

// What identifies the file on disk that a parse came from. A write by anyone else
// changes at least one of these (a replacing rename changes the inode).
struct TFileIdentity {
    bool Exists = false;
    dev_t Device = 0;
    ino_t Inode = 0;
    off_t Size = 0;
    std::int64_t MTimeNs = 0;
    bool operator==(const TFileIdentity&) const = default;
};

// The identity of Path as it is now; a file that cannot be looked at counts as
// missing.
TFileIdentity StatIdentity(const std::string& Path);

// Why a file of this kind and size is no settings file: EISDIR for a folder,
// ENODEV for anything else that is not a regular file (a FIFO, a socket, a
// device), EFBIG for one larger than kProfileMaxBytes; 0 when it is one.
int ProfileKindError(const struct stat& St);

// Reads the whole of Path into Bytes with the identity of what was read. A missing
// file gives true, empty Bytes and Identity.Exists false. False with errno set when
// the file exists but cannot be read, or is refused by ProfileKindError. The
// open does not wait: a FIFO put at Path is refused, not waited on.
bool ReadProfileBytes(const std::string& Path, std::string& Bytes, TFileIdentity& Identity);

// Replaces Path with Bytes so that at every moment the path holds either the old file
// or the new one whole: a temporary file in the same folder, written and flushed to
// the disk, then renamed over the old one. The old file's permission bits, its
// extended attributes and ACL (and, when we may, its owner) are kept; the temporary
// file is open to no one else meanwhile.
// A file with more than one hard link, or with an attribute we may not set on
// another file, is rewritten in place instead, after a copy of the old text
// beside it that is removed once the new text is on the disk: a rename would
// leave the other names on the old text, or drop the attribute.
// A symbolic link at Path is followed only when the link and the file it names
// belong to the effective user; otherwise the write fails with EPERM. A file we may
// not write fails with its errno even where the folder would allow the rename, so a
// read-only file stays read-only and unchanged. When the folder cannot be written
// but the file can, the file is rewritten in place. Bytes longer than
// kProfileMaxBytes, which no read would take back, fail with EFBIG; a path that
// is not a regular file fails as ProfileKindError says. On success Identity is
// that of the new file; on failure false with errno set and the old file untouched
// (except for a failure in the middle of an in-place rewrite).
bool WriteProfileBytes(const std::string& Path, std::string_view Bytes, TFileIdentity& Identity);

// Why Path cannot be read as a settings file, in words for the user, or an
// empty text when it can. Missing tells a path that does not exist.
std::string SettingsFileProblem(const std::string& Path, bool& Missing);
