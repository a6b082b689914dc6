#include "IniAPI.h"

#include "ProfileDisk.h"
#include "ProfileFile.h"
#include "Text.h"
#include "UserFolders.h"

#include <cerrno>
#include <limits>
#include <utility>

std::string IniFileName;
std::string IniSection;

namespace {

struct TCachedProfile {
    std::string FileName;
    bool Valid = false; // Profile and Identity describe FileName
    int ReadError = 0;  // why the last read failed, when it did
    TFileIdentity Identity;
    TProfileFile Profile;
};

// The parse of the last file used. While a bracket is open it holds the pending
// state of the bracket's file; calls for any other file then go through Scratch.
TCachedProfile Cache;
TCachedProfile Scratch;

// What IniReadError answers: set by every read.
int LastReadError = 0;

int UpdateDepth = 0;
std::string UpdateFile;
bool UpdateDirty = false;

bool HasLineBreak(const std::string& S)
{
    return S.find_first_of("\r\n") != std::string::npos;
}

// A line break would forge other keys; bytes that are not UTF-8 would make the
// whole file read back as Windows-1251 and so change every such text (a
// folder "d\xff/" would come back as "d\u044f/", a folder that does not exist).
bool Writable(const std::string& S)
{
    return !HasLineBreak(S) && IsValidUtf8(S);
}

bool InBracket()
{
    return UpdateDepth > 0 && IniFileName == UpdateFile;
}

TCachedProfile& CacheForCall()
{
    return UpdateDepth > 0 ? Scratch : Cache;
}

// Makes C describe the file as it is on disk now, reading it only when its identity
// changed since the last parse. False with errno set when it exists but cannot be read.
bool Refresh(TCachedProfile& C, const std::string& Name)
{
    if (C.Valid && C.FileName == Name && StatIdentity(Name) == C.Identity) return true;
    C.FileName = Name;
    C.Valid = false;
    C.Profile.Clear();
    std::string bytes;
    TFileIdentity identity;
    if (!ReadProfileBytes(Name, bytes, identity)) {
        C.ReadError = errno != 0 ? errno : EIO;
        return false;
    }
    C.Profile.Parse(bytes);
    C.Identity = identity;
    C.Valid = true;
    C.ReadError = 0;
    return true;
}

const TProfileFile* ProfileForReading()
{
    if (InBracket()) {
        LastReadError = Cache.Valid ? 0 : Cache.ReadError;
        return Cache.Valid ? &Cache.Profile : nullptr;
    }
    TCachedProfile& c = CacheForCall();
    const bool read = Refresh(c, IniFileName);
    LastReadError = read ? 0 : c.ReadError;
    return read ? &c.Profile : nullptr;
}

// Writes C's profile to its file; on failure the parse is dropped, since it no
// longer matches the disk, and errno tells why.
bool Store(TCachedProfile& C)
{
    TFileIdentity identity;
    if (!WriteProfileBytes(C.FileName, C.Profile.Serialize(), identity)) {
        C.Valid = false;
        return false;
    }
    C.Identity = identity;
    return true;
}

bool ParseInt32(std::string_view S, std::int32_t& Result)
{
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!S.empty() && blank(S.front())) S.remove_prefix(1);
    while (!S.empty() && blank(S.back())) S.remove_suffix(1);
    bool negative = false;
    if (!S.empty() && (S.front() == '-' || S.front() == '+')) {
        negative = S.front() == '-';
        S.remove_prefix(1);
    }
    if (S.empty()) return false;
    std::int64_t value = 0;
    for (char c : S) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
        if (value > std::int64_t(std::numeric_limits<std::int32_t>::max()) + 1) return false;
    }
    if (negative) value = -value;
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        return false;
    Result = std::int32_t(value);
    return true;
}

} // namespace

std::string IniReadString(const std::string& Key)
{
    TErrnoKeeper keep;
    const TProfileFile* profile = ProfileForReading();
    if (!profile) return {};
    const auto value = profile->Find(IniSection, Key);
    return value ? Utf8Prefix(*value, kIniValueChars) : std::string();
}

void IniForget()
{
    if (UpdateDepth > 0) return;
    // Swapped out rather than assigned an empty one: a string assigned an
    // empty string keeps its buffer, and the file's text would stay.
    TCachedProfile gone;
    std::swap(Cache, gone);
    TCachedProfile goneToo;
    std::swap(Scratch, goneToo);
}

const TProfileFile* IniProfile()
{
    TErrnoKeeper keep;
    return ProfileForReading();
}

std::vector<std::string> IniReadSectionNames()
{
    TErrnoKeeper keep;
    const TProfileFile* profile = ProfileForReading();
    return profile ? profile->SectionNames() : std::vector<std::string>();
}

std::int32_t IniReadInt(const std::string& Key)
{
    std::int32_t result = 0;
    return ParseInt32(IniReadString(Key), result) ? result : 0;
}

bool IniReadBool(const std::string& Key)
{
    return static_cast<std::uint8_t>(IniReadInt(Key)) != 0;
}

int IniReadError()
{
    return LastReadError;
}

bool IniWriteString(const std::string& Key, const std::string& Value)
{
    if (!Writable(Key) || !Writable(Value) || !Writable(IniSection)) {
        errno = EINVAL;
        return false;
    }
    if (InBracket()) {
        // An unreadable file was noted at the bracket's start; its end reports it.
        if (Cache.Valid) Cache.Profile.Set(IniSection, Key, Value);
        UpdateDirty = true;
        return true;
    }
    TCachedProfile& c = CacheForCall();
    if (!Refresh(c, IniFileName)) return false;
    c.Profile.Set(IniSection, Key, Value);
    return Store(c);
}

bool IniEraseSection(const std::string& Section)
{
    if (!Writable(Section)) {
        errno = EINVAL;
        return false;
    }
    if (InBracket()) {
        if (Cache.Valid ? Cache.Profile.EraseSection(Section) : true) UpdateDirty = true;
        return true;
    }
    TCachedProfile& c = CacheForCall();
    if (!Refresh(c, IniFileName)) return false;
    if (!c.Profile.EraseSection(Section)) return true;
    return Store(c);
}

void IniBeginUpdate()
{
    if (UpdateDepth++ > 0) return;
    TErrnoKeeper keep;
    UpdateFile = IniFileName;
    UpdateDirty = false;
    Refresh(Cache, UpdateFile);
}

bool IniEndUpdate()
{
    if (UpdateDepth == 0) return true;
    if (--UpdateDepth > 0) return true;
    const bool dirty = UpdateDirty;
    UpdateDirty = false;
    if (!dirty) return true;
    if (!Cache.Valid) {
        errno = Cache.ReadError;
        return false;
    }
    return Store(Cache);
}
