#include "ProfileFile.h"

#include "Text.h"
#include "UserFolders.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool IsBlank(char C)
{
    return C == ' ' || C == '\t';
}

std::string_view Trim(std::string_view S)
{
    while (!S.empty() && IsBlank(S.front())) S.remove_prefix(1);
    while (!S.empty() && IsBlank(S.back())) S.remove_suffix(1);
    return S;
}

std::string NameKey(std::string_view Name)
{
    return UpperUtf8(Trim(Name));
}

// The name of a section line ("[name]" with blanks allowed around it), or false when
// the line is not one. A missing closing bracket takes the rest of the line.
bool SectionName(std::string_view Line, std::string_view& Name)
{
    std::string_view s = Trim(Line);
    if (s.empty() || s.front() != '[') return false;
    s.remove_prefix(1);
    const std::size_t close = s.find(']');
    Name = Trim(s.substr(0, close));
    return true;
}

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

// A temporary name beside Path, hidden so that a file left behind by a killed
// process does not clutter the folder listing.
std::string TempNameFor(const std::string& Path)
{
    static std::mt19937_64 gen{std::random_device{}()};
    const std::size_t slash = Path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : Path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? Path : Path.substr(slash + 1);
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string suffix(8, '0');
    for (char& c : suffix) c = digits[gen() % 36];
    return folder + "." + base + ".tmp-" + suffix;
}

} // namespace

TProfileFile::TLine TProfileFile::MakeLine(std::string Text)
{
    TLine line;
    line.Text = std::move(Text);
    const std::string_view s = Trim(line.Text);
    if (s.empty() || s.front() == ';') return line;
    const std::size_t eq = line.Text.find('=');
    if (eq == std::string::npos) return line;
    line.IsKey = true;
    line.KeyUpper = NameKey(std::string_view(line.Text).substr(0, eq));
    line.ValuePos = eq + 1;
    return line;
}

void TProfileFile::Clear()
{
    FPreamble.clear();
    FSections.clear();
    FIndex.clear();
}

void TProfileFile::Parse(std::string_view Bytes)
{
    Clear();
    if (Bytes.substr(0, 3) == "\xEF\xBB\xBF") Bytes.remove_prefix(3);
    std::vector<TLine>* target = &FPreamble;
    std::size_t pos = 0;
    while (pos < Bytes.size()) {
        std::size_t end = pos;
        while (end < Bytes.size() && Bytes[end] != '\r' && Bytes[end] != '\n') ++end;
        const std::string_view raw = Bytes.substr(pos, end - pos);
        if (end < Bytes.size() && Bytes[end] == '\r') ++end;
        if (end < Bytes.size() && Bytes[end] == '\n') ++end;
        pos = end;

        std::string text = IsValidUtf8(raw) ? std::string(raw) : Cp1251ToUtf8(raw);
        std::string_view name;
        if (SectionName(text, name)) {
            TSection section;
            section.NameUpper = UpperUtf8(name);
            section.Header = std::move(text);
            FSections.push_back(std::move(section));
            target = &FSections.back().Lines;
        } else {
            target->push_back(MakeLine(std::move(text)));
        }
    }
    Reindex();
}

void TProfileFile::Reindex()
{
    FIndex.clear();
    for (std::size_t i = 0; i < FSections.size(); ++i) FIndex.try_emplace(FSections[i].NameUpper, i);
}

std::string TProfileFile::Serialize() const
{
    std::size_t size = 0;
    for (const TLine& l : FPreamble) size += l.Text.size() + 2;
    for (const TSection& s : FSections) {
        size += s.Header.size() + 2;
        for (const TLine& l : s.Lines) size += l.Text.size() + 2;
    }
    std::string out;
    out.reserve(size);
    for (const TLine& l : FPreamble) out.append(l.Text).append("\r\n");
    for (const TSection& s : FSections) {
        out.append(s.Header).append("\r\n");
        for (const TLine& l : s.Lines) out.append(l.Text).append("\r\n");
    }
    return out;
}

std::vector<std::string> TProfileFile::SectionNames() const
{
    std::vector<std::string> names;
    names.reserve(FSections.size());
    for (const TSection& s : FSections) {
        std::string_view name;
        if (SectionName(s.Header, name)) names.emplace_back(name);
    }
    return names;
}

std::vector<std::string> TProfileFile::KeyNames(std::string_view Section) const
{
    std::vector<std::string> names;
    if (const TSection* section = FindSection(NameKey(Section)))
        for (const TLine& l : section->Lines)
            if (l.IsKey) names.emplace_back(Trim(std::string_view(l.Text).substr(0, l.ValuePos - 1)));
    return names;
}

const TProfileFile::TSection* TProfileFile::FindSection(const std::string& NameUpper) const
{
    const auto it = FIndex.find(NameUpper);
    return it == FIndex.end() ? nullptr : &FSections[it->second];
}

std::optional<std::string_view> TProfileFile::Find(std::string_view Section, std::string_view Key) const
{
    const TSection* section = FindSection(NameKey(Section));
    if (!section) return std::nullopt;
    const std::string keyUpper = NameKey(Key);
    for (const TLine& l : section->Lines)
        if (l.IsKey && l.KeyUpper == keyUpper) return std::string_view(l.Text).substr(l.ValuePos);
    return std::nullopt;
}

void TProfileFile::Set(std::string_view Section, std::string_view Key, std::string_view Value)
{
    const std::string sectionUpper = NameKey(Section);
    const std::string keyUpper = NameKey(Key);
    auto it = FIndex.find(sectionUpper);
    if (it == FIndex.end()) {
        TSection section;
        section.NameUpper = sectionUpper;
        // Built by appends into one reserved string: GCC 12 at -O3 warns
        // (-Wrestrict) on "[" + std::string + "]" about an overlap that
        // cannot happen.
        const std::string_view name = Trim(Section);
        section.Header.reserve(name.size() + 2);
        section.Header += '[';
        section.Header += name;
        section.Header += ']';
        FSections.push_back(std::move(section));
        it = FIndex.emplace(sectionUpper, FSections.size() - 1).first;
    }
    std::vector<TLine>& lines = FSections[it->second].Lines;
    std::size_t insertAt = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        TLine& l = lines[i];
        if (!l.IsKey) continue;
        if (l.KeyUpper == keyUpper) {
            l.Text.replace(l.ValuePos, std::string::npos, Value);
            return;
        }
        insertAt = i + 1;
    }
    std::string text(Trim(Key));
    text += '=';
    text += Value;
    lines.insert(lines.begin() + std::ptrdiff_t(insertAt), MakeLine(std::move(text)));
}

bool TProfileFile::EraseSection(std::string_view Section)
{
    const std::string nameUpper = NameKey(Section);
    if (!FIndex.count(nameUpper)) return false;
    std::erase_if(FSections, [&](const TSection& s) { return s.NameUpper == nameUpper; });
    Reindex();
    return true;
}

TFileIdentity StatIdentity(const std::string& Path)
{
    struct stat st;
    if (stat(Path.c_str(), &st) != 0) return {};
    return IdentityOf(st);
}

bool ReadProfileBytes(const std::string& Path, std::string& Bytes, TFileIdentity& Identity)
{
    Bytes.clear();
    Identity = {};
    const int fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT || errno == ENOTDIR;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        TErrnoKeeper keep;
        close(fd);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        errno = EISDIR;
        return false;
    }
    Bytes.resize(std::size_t(st.st_size));
    std::size_t got = 0;
    for (;;) {
        if (got == Bytes.size()) Bytes.resize(got + 4096); // the file may have grown
        const ssize_t n = read(fd, Bytes.data() + got, Bytes.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            TErrnoKeeper keep;
            close(fd);
            Bytes.clear();
            return false;
        }
        if (n == 0) break;
        got += std::size_t(n);
    }
    Bytes.resize(got);
    // The identity of what we read, taken after reading, so that a writer racing us
    // makes the next call read again rather than trust a mixed picture.
    if (fstat(fd, &st) == 0) Identity = IdentityOf(st);
    close(fd);
    return true;
}

bool WriteProfileBytes(const std::string& PathIn, std::string_view Bytes, TFileIdentity& Identity)
{
    // Write through a symbolic link to the file it names instead of replacing the link,
    // but only through a link of our own to a file of our own: root saving a user's
    // settings must not rewrite whatever file that user pointed a link at.
    std::string path = PathIn;
    struct stat lst;
    if (lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
        if (lst.st_uid != geteuid()) {
            errno = EPERM;
            return false;
        }
        if (char* real = realpath(path.c_str(), nullptr)) {
            path = real;
            std::free(real);
            struct stat target;
            if (stat(path.c_str(), &target) == 0 && target.st_uid != geteuid()) {
                errno = EPERM;
                return false;
            }
        }
    }

    struct stat old;
    const bool exists = stat(path.c_str(), &old) == 0;
    if (!exists && errno != ENOENT) return false;
    if (exists && !S_ISREG(old.st_mode)) {
        errno = EISDIR;
        return false;
    }

    // The rename below would replace a file that we may not write (the folder's bits
    // decide a rename, not the file's), so ask the file itself first. The descriptor
    // also serves the in-place rewrite.
    int oldFd = -1;
    if (exists) {
        oldFd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (oldFd < 0) return false;
    }

    std::string tempPath;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        tempPath = TempNameFor(path);
        // 0666 lets the umask decide the bits of a new file, as for any file we create.
        // A file that replaces another starts closed to everyone else and gets the old
        // file's bits afterwards: whoever opens it while it is still open to them could
        // read the lines written later, whatever bits it ends with.
        fd = open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, exists ? 0600 : 0666);
        if (fd < 0 && errno != EEXIST) break;
    }

    if (fd < 0) {
        const int createError = errno;
        if (oldFd >= 0 && (createError == EACCES || createError == EPERM)) {
            // The folder is closed to us but the file is not (a shared install with a
            // settings file the administrator made writable). Rewrite the file where
            // it stands. This cannot be atomic: a crash in the middle leaves a mixed
            // file, but refusing would leave such installs unable to save at all.
            bool ok = WriteAll(oldFd, Bytes, 0) && ftruncate(oldFd, off_t(Bytes.size())) == 0 &&
                      fdatasync(oldFd) == 0;
            struct stat st;
            if (ok && fstat(oldFd, &st) == 0) Identity = IdentityOf(st);
            TErrnoKeeper keep;
            if (close(oldFd) != 0 && ok) {
                keep.Saved = errno;
                ok = false;
            }
            return ok;
        }
        if (oldFd >= 0) close(oldFd);
        errno = createError;
        return false;
    }
    if (oldFd >= 0) close(oldFd);

    auto fail = [&] {
        TErrnoKeeper keep;
        close(fd);
        unlink(tempPath.c_str());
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
    }
    struct stat st;
    if (fstat(fd, &st) != 0) return fail();
    if (close(fd) != 0) {
        TErrnoKeeper keep;
        unlink(tempPath.c_str());
        return false;
    }
    if (rename(tempPath.c_str(), path.c_str()) != 0) {
        TErrnoKeeper keep;
        unlink(tempPath.c_str());
        return false;
    }
    Identity = IdentityOf(st);
    return true;
}
