#include "ProfileDisk.h"

#include "SysError.h"
#include "UserFolders.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

TFileIdentity IdentityOf(const struct stat& St)
{
    TFileIdentity id;
    id.Exists = true;
    id.Device = St.st_dev;
    id.Inode = St.st_ino;
    id.Size = St.st_size;
    id.MTimeNs = std::int64_t(St.st_mtim.tv_sec) * 1000000000 + St.st_mtim.tv_nsec;
    return id;
}

bool WriteAll(int Fd, std::string_view Bytes, off_t Offset)
{
    while (!Bytes.empty()) {
        const ssize_t n = pwrite(Fd, Bytes.data(), Bytes.size(), Offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        Bytes.remove_prefix(std::size_t(n));
        Offset += n;
    }
    return true;
}

// A name beside Path for a file of ours, hidden so that one left behind by a
// killed process does not clutter the folder listing: Kind is "tmp" for the
// new text, "bak" for the copy of the old.
std::string SiblingName(const std::string& Path, const char* Kind)
{
    static std::mt19937_64 gen{std::random_device{}()};
    const std::size_t slash = Path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : Path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? Path : Path.substr(slash + 1);
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string suffix(8, '0');
    for (char& c : suffix) c = digits[gen() % 36];
    return folder + "." + base + "." + Kind + "-" + suffix;
}

// A new file of ours beside Path, open for writing, or -1 with errno set.
int CreateSibling(const std::string& Path, const char* Kind, mode_t Mode, std::string& Made)
{
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        Made = SiblingName(Path, Kind);
        fd = open(Made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, Mode);
        if (fd < 0 && errno != EEXIST) break;
    }
    return fd;
}

// Write through a symbolic link to the file it names instead of replacing the link,
// but only through a link of our own to a file of our own: root saving a user's
// settings must not rewrite whatever file that user pointed a link at.
bool ResolveOwnLink(std::string& Path)
{
    struct stat lst;
    if (lstat(Path.c_str(), &lst) != 0 || !S_ISLNK(lst.st_mode)) return true;
    if (lst.st_uid != geteuid()) {
        errno = EPERM;
        return false;
    }
    if (char* real = realpath(Path.c_str(), nullptr)) {
        Path = real;
        std::free(real);
        struct stat target;
        if (stat(Path.c_str(), &target) == 0 && target.st_uid != geteuid()) {
            errno = EPERM;
            return false;
        }
    }
    return true;
}

// Rewrites the file open as Fd where it stands, and closes Fd. Not atomic: a
// crash in the middle leaves a mixed file.
bool RewriteInPlace(int Fd, std::string_view Bytes, TFileIdentity& Identity)
{
    bool ok = WriteAll(Fd, Bytes, 0) && ftruncate(Fd, off_t(Bytes.size())) == 0 && fdatasync(Fd) == 0;
    struct stat st;
    if (ok && fstat(Fd, &st) == 0) Identity = IdentityOf(st);
    TErrnoKeeper keep;
    if (close(Fd) != 0 && ok) {
        keep.Saved = errno;
        ok = false;
    }
    return ok;
}

// A copy of the old text beside Path, on the disk, for a rewrite in place to
// fall back on; its name, or "" when none could be made (a folder closed to
// us, an old file we may only write).
std::string BackUp(const std::string& Path, int OldFd)
{
    std::string backup;
    const int fd = CreateSibling(Path, "bak", 0600, backup);
    if (fd < 0) return {};
    char buffer[65536];
    off_t at = 0;
    bool ok = true;
    for (;;) {
        const ssize_t n = pread(OldFd, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        if (!WriteAll(fd, std::string_view(buffer, std::size_t(n)), at)) {
            ok = false;
            break;
        }
        at += n;
    }
    ok = ok && fdatasync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (!ok) {
        unlink(backup.c_str());
        return {};
    }
    return backup;
}

// The rewrite in place of a file that a rename would spoil. The copy stays
// when the rewrite fails: it then holds the only whole text.
bool RewriteAfterBackUp(const std::string& Path, int OldFd, std::string_view Bytes, TFileIdentity& Identity)
{
    const std::string backup = BackUp(Path, OldFd);
    const bool ok = RewriteInPlace(OldFd, Bytes, Identity);
    if (ok && !backup.empty()) {
        TErrnoKeeper keep;
        unlink(backup.c_str());
    }
    return ok;
}

// Sets every extended attribute of From on To; the ACL is one of them
// (system.posix_acl_access). False when one could not be read or set (a
// security label we may not give, say).
bool CopyAttributes(int From, int To)
{
    std::string names;
    for (;;) {
        const ssize_t size = flistxattr(From, nullptr, 0);
        if (size < 0) return errno == ENOTSUP;
        names.resize(std::size_t(size));
        const ssize_t got = flistxattr(From, names.data(), names.size());
        if (got >= 0) {
            names.resize(std::size_t(got));
            break;
        }
        if (errno != ERANGE) return false;
    }
    std::string value;
    for (std::size_t at = 0; at < names.size();) {
        const char* name = names.c_str() + at;
        at += std::char_traits<char>::length(name) + 1;
        ssize_t got = -1;
        for (;;) {
            const ssize_t size = fgetxattr(From, name, nullptr, 0);
            if (size < 0) return false;
            value.resize(std::size_t(size));
            got = fgetxattr(From, name, value.data(), value.size());
            if (got >= 0 || errno != ERANGE) break;
        }
        if (got < 0 || fsetxattr(To, name, value.data(), std::size_t(got), 0) != 0) return false;
    }
    return true;
}

// Opens the file at Path to rewrite it, without waiting on a FIFO: for
// reading too when we may, for the copy of the old text. -1 with errno set
// when it cannot be opened; Missing tells a path with no file.
int OpenOld(const std::string& Path, struct stat& Old, bool& Missing)
{
    Missing = false;
    const int flags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    int fd = open(Path.c_str(), O_RDWR | flags);
    if (fd < 0 && errno == EACCES) fd = open(Path.c_str(), O_WRONLY | flags);
    if (fd < 0) {
        Missing = errno == ENOENT;
        return -1;
    }
    int error = fstat(fd, &Old) != 0 ? errno : 0;
    if (!error && !S_ISREG(Old.st_mode)) error = ProfileKindError(Old);
    if (error) {
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

} // namespace

TFileIdentity StatIdentity(const std::string& Path)
{
    struct stat st;
    if (stat(Path.c_str(), &st) != 0) return {};
    return IdentityOf(st);
}

int ProfileKindError(const struct stat& St)
{
    if (S_ISDIR(St.st_mode)) return EISDIR;
    if (!S_ISREG(St.st_mode)) return ENODEV;
    if (St.st_size > kProfileMaxBytes) return EFBIG;
    return 0;
}

bool ReadProfileBytes(const std::string& Path, std::string& Bytes, TFileIdentity& Identity)
{
    Bytes.clear();
    Identity = {};
    const int fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return errno == ENOENT || errno == ENOTDIR;
    auto fail = [&](int Error) {
        close(fd);
        Bytes.clear();
        errno = Error;
        return false;
    };
    struct stat st;
    if (fstat(fd, &st) != 0) return fail(errno);
    if (const int refused = ProfileKindError(st)) return fail(refused);
    // One byte more than the bound: a file that grew past it since the fstat
    // is refused too.
    const std::size_t most = std::size_t(kProfileMaxBytes) + 1;
    Bytes.resize(std::size_t(st.st_size) + 1);
    std::size_t got = 0;
    for (;;) {
        if (got == Bytes.size()) {
            if (got >= most) return fail(EFBIG);
            Bytes.resize(std::min(most, got * 2)); // the file has grown
        }
        const ssize_t n = read(fd, Bytes.data() + got, Bytes.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        if (n == 0) break;
        got += std::size_t(n);
    }
    if (got > std::size_t(kProfileMaxBytes)) return fail(EFBIG);
    Bytes.resize(got);
    // The identity of what we read, taken after reading, so that a writer racing us
    // makes the next call read again rather than trust a mixed picture.
    if (fstat(fd, &st) == 0) Identity = IdentityOf(st);
    close(fd);
    return true;
}

bool WriteProfileBytes(const std::string& PathIn, std::string_view Bytes, TFileIdentity& Identity)
{
    if (Bytes.size() > std::size_t(kProfileMaxBytes)) {
        errno = EFBIG;
        return false;
    }
    std::string path = PathIn;
    if (!ResolveOwnLink(path)) return false;

    // The rename below would replace a file that we may not write (the folder's bits
    // decide a rename, not the file's), so ask the file itself first. The descriptor
    // also serves the in-place rewrite.
    struct stat old = {};
    bool missing = false;
    const int oldFd = OpenOld(path, old, missing);
    if (oldFd < 0 && !missing) return false;
    const bool exists = oldFd >= 0;
    if (exists && old.st_nlink > 1) return RewriteAfterBackUp(path, oldFd, Bytes, Identity);

    // 0666 lets the umask decide the bits of a new file, as for any file we create.
    // A file that replaces another starts closed to everyone else and gets the old
    // file's bits afterwards: whoever opens it while it is still open to them could
    // read the lines written later, whatever bits it ends with.
    std::string tempPath;
    const int fd = CreateSibling(path, "tmp", exists ? 0600 : 0666, tempPath);
    if (fd < 0) {
        const int createError = errno;
        // The folder is closed to us but the file is not (a shared install with a
        // settings file the administrator made writable): rewrite it where it
        // stands, since refusing would leave such installs unable to save at all.
        if (exists && (createError == EACCES || createError == EPERM)) return RewriteInPlace(oldFd, Bytes, Identity);
        if (exists) close(oldFd);
        errno = createError;
        return false;
    }

    auto fail = [&] {
        TErrnoKeeper keep;
        close(fd);
        unlink(tempPath.c_str());
        if (exists) close(oldFd);
        return false;
    };
    // The data must be on the disk before the rename makes it the settings file;
    // otherwise a power loss could leave the new name on an empty file.
    if (!WriteAll(fd, Bytes, 0) || fdatasync(fd) != 0) return fail();
    if (exists) {
        // Root saving a user's file must not hand it over to root; where we may not
        // change the owner, the file is ours anyway. The owner first: a change of
        // owner clears the set-id bits that the mode then puts back.
        if ((old.st_uid != geteuid() || old.st_gid != getegid()) && fchown(fd, old.st_uid, old.st_gid) != 0 &&
            errno != EPERM)
            return fail();
        if (fchmod(fd, old.st_mode & 07777) != 0) return fail();
        // After the mode: the ACL sets the group bits from its mask, as the
        // old file had them.
        if (!CopyAttributes(oldFd, fd)) {
            close(fd);
            unlink(tempPath.c_str());
            return RewriteAfterBackUp(path, oldFd, Bytes, Identity);
        }
        close(oldFd);
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        TErrnoKeeper keep;
        close(fd);
        unlink(tempPath.c_str());
        return false;
    }
    if (close(fd) != 0 || rename(tempPath.c_str(), path.c_str()) != 0) {
        TErrnoKeeper keep;
        unlink(tempPath.c_str());
        return false;
    }
    Identity = IdentityOf(st);
    return true;
}

std::string SettingsFileProblem(const std::string& Path, bool& Missing)
{
    Missing = false;
    struct stat st;
    if (stat(Path.c_str(), &st) != 0) {
        Missing = errno == ENOENT;
        return SysErrorMessage(errno);
    }
    if (S_ISFIFO(st.st_mode)) return "it is a FIFO, not a regular file";
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "it is a device, not a regular file";
    switch (ProfileKindError(st)) {
    case EISDIR:
        return SysErrorMessage(EISDIR);
    case ENODEV:
        return "it is not a regular file";
    case EFBIG:
        return "it is larger than " + std::to_string(kProfileMaxBytes >> 20) + " MiB";
    }
    // Read, not only looked at: a file that opens but cannot be read. Without
    // waiting, since the path may have been swapped for a FIFO since the stat.
    const int fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return SysErrorMessage(errno);
    char c;
    const int error = read(fd, &c, 1) < 0 ? errno : 0;
    close(fd);
    return error ? SysErrorMessage(error) : std::string();
}
