// The state file of a picture. Text with a length before every name, since a
// Linux name may hold any byte but '/' and NUL, a line break included:
//
//   sentinax-catchup 1
//   entry LENGTH IDENTITY
//   f INODE SIZE SECONDS NANOSECONDS LENGTH NAME      (one line per file)
//   end COUNT CHECKSUM
//
// The checksum (64-bit FNV-1a, hexadecimal) covers every byte before the
// "end" line, so a file cut short or changed by hand is never trusted.
#include "Picture.h"

#include "UserFolders.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>

namespace {

constexpr std::string_view kMagic = "sentinax-catchup 1\n";

std::uint64_t Fnv1a(std::string_view Bytes)
{
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (const unsigned char c : Bytes) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    return h;
}

std::string Hex(std::uint64_t V)
{
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(V));
    return buf;
}

// A reader of the format above that stops at the first thing out of place.
class TCursor {
public:
    explicit TCursor(std::string_view Text) : FText(Text) {}
    bool Literal(std::string_view L)
    {
        if (FText.substr(FPos, L.size()) != L) return false;
        FPos += L.size();
        return true;
    }
    // A decimal number and the one blank or line end after it.
    template <class T> bool Number(T& V, char After = ' ')
    {
        const char* begin = FText.data() + FPos;
        const char* end = FText.data() + FText.size();
        const auto [ptr, ec] = std::from_chars(begin, end, V);
        if (ec != std::errc() || ptr == begin || ptr == end || *ptr != After) return false;
        FPos += std::size_t(ptr - begin) + 1;
        return true;
    }
    // LENGTH, a blank, that many bytes and a line end.
    bool Counted(std::string& V)
    {
        std::size_t n = 0;
        if (!Number(n) || n > FText.size() - FPos || FText.size() - FPos - n < 1) return false;
        V.assign(FText.substr(FPos, n));
        FPos += n;
        return Literal("\n");
    }
    std::size_t Pos() const { return FPos; }
    bool AtEnd() const { return FPos == FText.size(); }

private:
    std::string_view FText;
    std::size_t FPos = 0;
};

bool ReadAll(const std::string& Path, std::string& Text, int& Error)
{
    const int fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        Error = errno;
        return false;
    }
    char buf[65536];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            Error = errno;
            close(fd);
            return false;
        }
        if (n == 0) break;
        Text.append(buf, std::size_t(n));
    }
    close(fd);
    return true;
}

bool Parse(std::string_view Text, const std::string& Identity, std::unordered_map<std::string, TPictured>& Files)
{
    TCursor c(Text);
    std::string identity;
    if (!c.Literal(kMagic) || !c.Literal("entry ") || !c.Counted(identity) || identity != Identity) return false;
    while (c.Literal("f ")) {
        TPictured p;
        std::string name;
        if (!c.Number(p.Ino) || !c.Number(p.Size) || !c.Number(p.ChangedSec) || !c.Number(p.ChangedNsec) ||
            !c.Counted(name) || name.empty())
            return false;
        Files[name] = p;
    }
    const std::size_t covered = c.Pos();
    std::size_t count = 0;
    std::string sum;
    if (!c.Literal("end ") || !c.Number(count)) return false;
    sum = std::string(Text.substr(c.Pos()));
    return count == Files.size() && sum == Hex(Fnv1a(Text.substr(0, covered))) + "\n";
}

// Renames Path to a free name beside it; the new name, or "" with Error.
std::string SetAside(const std::string& Path, int& Error)
{
    for (int i = 0; i < 100; ++i) {
        std::string to = Path + ".damaged";
        if (i > 0) to.append(".").append(std::to_string(i));
        if (access(to.c_str(), F_OK) == 0) continue;
        if (rename(Path.c_str(), to.c_str()) == 0) return to;
        Error = errno;
        return {};
    }
    Error = EEXIST;
    return {};
}

bool WriteAll(int Fd, std::string_view Bytes)
{
    while (!Bytes.empty()) {
        const ssize_t n = write(Fd, Bytes.data(), Bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        Bytes.remove_prefix(std::size_t(n));
    }
    return true;
}

} // namespace

TPictured PicturedOf(const struct stat& St)
{
    return {std::uint64_t(St.st_ino), std::int64_t(St.st_size), std::int64_t(St.st_mtim.tv_sec),
            std::int64_t(St.st_mtim.tv_nsec)};
}

TPicture::TLoad TPicture::Load(const std::string& Path, const std::string& Identity, std::string& SetAsidePath,
                               int& Error)
{
    Files.clear();
    SetAsidePath.clear();
    std::string text;
    if (!ReadAll(Path, text, Error)) return Error == ENOENT ? plMissing : plFailed;
    if (Parse(text, Identity, Files)) return plRead;
    Files.clear();
    SetAsidePath = SetAside(Path, Error);
    return plSetAside;
}

bool TPicture::Save(const std::string& Path, const std::string& Identity, int& Error) const
{
    // Appended piece by piece: one allocation grows, and no temporary is
    // made per file.
    std::string text(kMagic);
    text.append("entry ").append(std::to_string(Identity.size())).append(" ").append(Identity).append("\n");
    for (const auto& [name, p] : Files) {
        text.append("f ").append(std::to_string(p.Ino));
        for (const std::int64_t v : {p.Size, p.ChangedSec, p.ChangedNsec}) text.append(" ").append(std::to_string(v));
        text.append(" ").append(std::to_string(name.size())).append(" ").append(name).append("\n");
    }
    const std::string sum = Hex(Fnv1a(text));
    text.append("end ").append(std::to_string(Files.size())).append(" ").append(sum).append("\n");

    const std::size_t slash = Path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : Path.substr(0, slash);
    if (!MakeFolders(folder)) {
        Error = errno;
        return false;
    }
    const std::string temp = Path + ".new" + std::to_string(getpid());
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        Error = errno;
        return false;
    }
    bool ok = WriteAll(fd, text) && fsync(fd) == 0;
    if (!ok) Error = errno;
    if (close(fd) != 0 && ok) {
        Error = errno;
        ok = false;
    }
    if (ok && rename(temp.c_str(), Path.c_str()) != 0) {
        Error = errno;
        ok = false;
    }
    if (!ok) {
        unlink(temp.c_str());
        return false;
    }
    // The rename itself is on disk only once its folder is.
    if (const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return true;
}

std::string PictureIdentity(const std::string& SettingsFile, const std::string& Name, const std::string& Ext,
                            const std::string& Dir, bool Subtree)
{
    // Each part with its length, so that no two entries give one text.
    std::string id;
    for (const std::string* part : {&SettingsFile, &Name, &Ext, &Dir})
        id += std::to_string(part->size()) + ":" + *part;
    return id + (Subtree ? "T" : "F");
}

std::string PictureFileName(const std::string& Folder, const std::string& Identity)
{
    return (Folder == "/" ? std::string() : Folder) + "/sentinax-catchup-" + Hex(Fnv1a(Identity)) + ".state";
}
