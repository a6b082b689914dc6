#include "WatchMain.h"

#include "Entries.h"
#include "IniAPI.h"
#include "Launch.h"
#include "ProfileFile.h"
#include "SettingsPath.h"
#include "SysError.h"
#include "Text.h"
#include "Thread.h"
#include "Ticker.h"
#include "wfsGroup.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <malloc.h>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <poll.h>
#include <set>
#include <utility>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kProgram[] = "sentinax-watch";

bool ParseCount(const std::string& Text, std::int64_t& Count)
{
    if (Text.empty() || Text.size() > 18 || Text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    Count = std::stoll(Text);
    return Count > 0;
}

// Why Path cannot be read as a settings file, or an empty text when it can.
// Missing tells a path that does not exist. Only a regular file is opened: a
// FIFO would block the open, and a device is no settings file. Reading one
// byte also catches a file that opens but cannot be read.
std::string SettingsFileProblem(const std::string& Path, bool& Missing)
{
    Missing = false;
    struct stat st;
    if (stat(Path.c_str(), &st) != 0) {
        Missing = errno == ENOENT;
        return SysErrorMessage(errno);
    }
    if (S_ISDIR(st.st_mode)) return SysErrorMessage(EISDIR);
    if (S_ISFIFO(st.st_mode)) return "it is a FIFO, not a regular file";
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "it is a device, not a regular file";
    if (!S_ISREG(st.st_mode)) return "it is not a regular file";
    // Non-blocking all the same: the path may have been swapped since the stat.
    const int fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return SysErrorMessage(errno);
    char c;
    const int error = read(fd, &c, 1) < 0 ? errno : 0;
    close(fd);
    return error ? SysErrorMessage(error) : std::string();
}

// Characters that are valid text but act on a terminal or on the order in
// which it shows a line: the C1 controls (CSI and NEL among them), the line
// and paragraph separators, and the marks, embeddings, overrides and isolates
// of bidirectional text.
bool MovesOrReorders(char32_t Cp)
{
    return (Cp >= 0x80 && Cp <= 0x9F) || Cp == 0x061C || Cp == 0x200E || Cp == 0x200F ||
           (Cp >= 0x2028 && Cp <= 0x202E) || (Cp >= 0x2066 && Cp <= 0x2069);
}

enum TWriteResult { wrDone, wrPending, wrSignal, wrClosed, wrFailed };

// Writes Data to Fd and takes what was written off its front. A full pipe
// blocks us, never drops a line; the wait is a poll together with the signal
// descriptor (none when negative), so a SIGTERM still ends a program whose
// reader stalled. Each write is at most PIPE_BUF bytes, which a pipe that
// polls writable takes without blocking. With Wait false nothing waits: a
// pipe that takes no more leaves the rest (wrPending) for the main thread,
// since a worker that waited here would keep the kernel's queue unread. Only
// the main thread waits: the engine keeps draining the kernel's queue
// meanwhile, and the workers wait in their own hand-over.
TWriteResult WriteTo(int Fd, std::string& Data, int SignalFd, bool Wait, int& Error)
{
    std::size_t done = 0;
    TWriteResult result = wrDone;
    while (done < Data.size()) {
        pollfd fds[2] = {{Fd, POLLOUT, 0}, {SignalFd, POLLIN, 0}};
        const int n = poll(fds, 2, Wait ? -1 : 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            Error = errno;
            result = wrFailed;
            break;
        }
        if (n == 0) {
            result = wrPending;
            break;
        }
        if (fds[1].revents & POLLIN) {
            result = wrSignal;
            break;
        }
        if (fds[0].revents & (POLLERR | POLLNVAL) && !(fds[0].revents & POLLOUT)) {
            Error = EPIPE;
            result = wrClosed;
            break;
        }
        const std::size_t chunk = std::min<std::size_t>(Data.size() - done, PIPE_BUF);
        const ssize_t written = write(Fd, Data.data() + done, chunk);
        if (written < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            Error = errno;
            result = errno == EPIPE ? wrClosed : wrFailed;
            break;
        }
        done += std::size_t(written);
    }
    Data.erase(0, done);
    return result;
}

// True in a worker while it runs the main loop's turn: it must not wait for
// a reader of ours, the kernel's queue would go unread meanwhile.
thread_local bool tWorkerTurn = false;
// Lines for standard error that a worker's turn could not write at once;
// whoever runs the loop next writes them first. Touched only by the thread
// that runs the loop or its turn.
std::string gErrorsLeft;

// The main loop's signal descriptor once it exists: a wait for standard
// error ends with a SIGTERM too.
int gSignalFd = -1;

// Standard error is for people: a failure to write there, or a signal that
// ends a wait for a reader that stalled, drops the rest.
void WriteErrors(std::string& Text, bool Wait)
{
    int error = 0;
    TWriteResult result = WriteTo(STDERR_FILENO, Text, -1, false, error);
    if (result == wrPending && Wait) result = WriteTo(STDERR_FILENO, Text, gSignalFd, true, error);
    if (result != wrPending) Text.clear();
}

void WriteError(const std::string& Line)
{
    std::string text = std::string(kProgram) + ": " + Line + "\n";
    // Another thread of ours (the launcher's, for a command that waited for
    // its turn) writes its line at once, and may wait.
    if (!tWorkerTurn && !IsMainThread()) {
        WriteErrors(text, true);
        return;
    }
    // Behind any line left earlier; a worker's turn leaves what does not go
    // at once.
    gErrorsLeft += text;
    WriteErrors(gErrorsLeft, !tWorkerTurn);
}

// A number from a file of /proc/sys, or -1.
long ReadSysctl(const char* Path)
{
    std::ifstream in(Path);
    long value = -1;
    if (!(in >> value)) return -1;
    return value;
}

// ENOSPC from inotify_add_watch: the per-user limit of kernel watches. Names
// the setting to raise; inside a user namespace its own limit may be the
// lower one.
std::string WatchLimitText()
{
    const long fsMax = ReadSysctl("/proc/sys/fs/inotify/max_user_watches");
    const long nsMax = ReadSysctl("/proc/sys/user/max_inotify_watches");
    std::string text = "inotify watch limit reached";
    if (nsMax >= 0 && (fsMax < 0 || nsMax < fsMax))
        text += " (user.max_inotify_watches = " + std::to_string(nsMax) + ")";
    else if (fsMax >= 0)
        text += " (fs.inotify.max_user_watches = " + std::to_string(fsMax) + ")";
    return text;
}

std::string OpenErrorText(int Error)
{
    switch (Error) {
    case ENOTDIR: return "it is not a folder";
    case ENOSPC: return WatchLimitText();
    default: return SysErrorMessage(Error);
    }
}

std::string LostText(const TWFS& Watcher)
{
    return "folder " + EscapeField(Watcher.FDir) + " went away; waiting for it";
}

// What an entry's line says about it: empty while it is watching (or about
// to: opened, its worker not started yet), else the text after "ENTRY: ".
std::string StateText(const TWFS& Watcher, const TWatchStatus& Status)
{
    const std::string dir = EscapeField(Watcher.FDir);
    if (Status.Watching && Status.TreeError != 0)
        return "watching " + dir + ", but part of the tree is not watched (" + OpenErrorText(Status.TreeError) + ")";
    if (Status.Watching) return {};
    if (!Status.Fatal.empty()) {
        // A worker that could not even be created never ran.
        if (!Watcher.Started()) return "not watching " + dir + ": cannot start a thread (" + Status.Fatal + ")";
        return "not watching " + dir + ": " + Status.Fatal;
    }
    if (Status.OpenError != 0) return "waiting for folder " + dir + " (" + OpenErrorText(Status.OpenError) + ")";
    // Its last open succeeded and the watch is closed: the worker closed it
    // when the folder went away, and the next retry tick tells why it stays.
    if (!Watcher.FActive.load() && Watcher.Started()) return LostText(Watcher);
    return {};
}

// A mask whose first character is taken as itself and is not the dot: the
// candidate built from it never equals an extension, which starts with one.
bool MaskNeverMatches(std::string_view Ext)
{
    return !Ext.empty() && Ext.front() != '.' && Ext.front() != '*' && Ext.front() != '?';
}

// What a hand-written settings file does that its writer may not expect: a
// warning for each entry section below Count that the load skips (a missing
// section, a missing or empty Name, Dir or Ext, the same entry as an earlier
// section), for each entry section at or above Count, which the load never
// reads, for a mask that never matches, for a folder taken literally that
// was meant otherwise, for keys the load does not know (each named once per
// section), and for a value longer than the reads keep. Group has just
// loaded IniFileName.
void WarnAboutEntries(const TWFSGroup& Group, const std::function<void(const std::string&)>& Warn)
{
    // The load's own copy of the file (RunWatch keeps it open): read once.
    const TProfileFile* profile = IniProfile();
    if (!profile) return;
    const TProfileFile& file = *profile;
    IniSection = kOptionsSection;
    const std::int32_t count = IniReadInt(kCountKey);
    const std::optional<std::string_view> countText = file.Find(kOptionsSection, kCountKey);
    const std::string kept = std::to_string(kIniValueChars);
    // The entry sections the load may read, the first of each index.
    const std::map<std::int64_t, std::string> sections = EntrySections(file.SectionNames());
    const std::int64_t read = EntriesToRead(count, sections.empty() ? -1 : sections.rbegin()->first);
    std::set<std::int32_t> loaded;
    // The warnings of one entry section that the load reads.
    auto check = [&](const std::string& Section, const TEntryRecord& Entry, const TEntryCheck& Found) {
        const std::vector<const char*>& missing = Found.Missing;
        if (!missing.empty()) {
            std::string keys = missing[0];
            if (missing.size() == 3) keys += std::string(", ") + missing[1];
            if (missing.size() > 1) keys += std::string(" and ") + missing.back();
            Warn(EscapeField(Section) + ": skipped: " + keys + (missing.size() > 1 ? " are" : " is") +
                 " missing or empty");
            return;
        }
        const std::string& dir = Entry.Dir;
        const std::string label = EscapeField(Section) + " (" + EscapeField(Entry.Name) + ")";
        const std::int32_t index = Group.FindWatch(Entry.Name, Entry.Ext, dir);
        if (index >= 0 && !loaded.insert(index).second) {
            Warn(label + ": skipped: the same entry (Name, Dir and Ext) as a section before it");
            return;
        }
        for (const char* key : Found.Cut)
            Warn(label + ": the value of " + key + " is longer than " + kept + " characters; only its first " + kept +
                 " are used");
        if (MaskNeverMatches(Entry.Ext))
            Warn(label + ": the mask " + EscapeField(Entry.Ext) + " never matches: it does not start with a dot");
        if (dir.front() == '~')
            Warn(label + ": the folder " + EscapeField(dir) + " is taken as written: '~' is not the home folder here");
        else if (dir.front() == ' ' || dir.front() == '\t')
            Warn(label + ": the folder " + EscapeField(dir) + " is taken as written, with its leading blank");
    };
    for (std::int64_t i = 0; i < read; ++i) {
        const auto found = sections.find(i);
        if (found == sections.end()) {
            Warn(EntrySection(i) + ": skipped: there is no such section");
            continue;
        }
        const std::string& section = found->second;
        IniSection = section;
        TEntryRecord entry;
        ReadEntry(entry);
        const TEntryCheck checked = CheckEntrySection(file, section, entry);
        check(section, entry, checked);
        // Keys the load does not know: a misspelt Name explains a skip.
        std::string unknown;
        for (const std::string& key : checked.Unknown) unknown += (unknown.empty() ? "" : ", ") + EscapeField(key);
        if (!unknown.empty()) Warn(EscapeField(section) + ": unknown keys, not read: " + unknown);
    }
    // Quoted by appends: GCC 12 at -O3 takes "'" + std::string for an
    // overlapping copy (-Wrestrict) and the Release build stops.
    std::string countShown = "missing";
    if (countText) {
        countShown = "'";
        countShown += EscapeField(*countText);
        countShown += '\'';
    }
    for (const auto& [index, section] : sections) {
        if (index < read) continue;
        Warn(EscapeField(section) + ": not read: Count in Options is " + countShown);
    }
}

// The process's inotify source, telling the main loop of every watch that is
// closed: a worker closes its watch when its folder goes away, and nothing
// else would tell the main thread until the next retry tick.
class TNotifyingSource : public TChangeSource {
public:
    explicit TNotifyingSource(std::function<void()> Wake) : FWake(std::move(Wake)) {}
    std::shared_ptr<TChangePort> Open(const std::string& Dir, const TWatchFlags& Flags,
                                      int& Error) override
    {
        return InotifySource().Open(Dir, Flags, Error);
    }
    void Close(const std::shared_ptr<TChangePort>& Port) override
    {
        InotifySource().Close(Port);
        {
            std::lock_guard l(FLock);
            FClosed.push_back(Port.get());
        }
        FWake();
    }
    int ReaderError() const override { return InotifySource().ReaderError(); }
    // Only for a folder that came back (or at a retry tick): the main loop
    // tells the entry's state again after the calls it ran.
    std::shared_ptr<TChangePort> OpenPresent(const std::string& Dir, const TWatchFlags& Flags,
                                             int& Error) override
    {
        FReopened = true;
        return InotifySource().OpenPresent(Dir, Flags, Error);
    }
    std::shared_ptr<TFolderAwait> Await(const std::string& Dir, std::function<void()> OnBack) override
    {
        return InotifySource().Await(Dir, std::move(OnBack));
    }
    void CancelAwait(const std::shared_ptr<TFolderAwait>& Await) override { InotifySource().CancelAwait(Await); }
    // Main thread: whether OpenPresent was called since the last call.
    bool TakeReopened() { return std::exchange(FReopened, false); }
    // The ports closed since the last call. Main thread, before any watch is
    // reopened: a watcher keeps its closed port until then, so the address
    // still names it.
    std::vector<const TChangePort*> TakeClosed()
    {
        std::lock_guard l(FLock);
        return std::exchange(FClosed, {});
    }

private:
    std::function<void()> FWake;
    bool FReopened = false; // main thread
    std::mutex FLock;
    std::vector<const TChangePort*> FClosed;
};

void LaunchFailed(const std::string& Program, int Error)
{
    WriteError("cannot start " + EscapeField(Program) + ": " + SysErrorMessage(Error));
}

// What the change handler and the loop share; main thread only.
struct TWatchState {
    std::string Out;
    std::int64_t Seen = 0;
    std::int64_t Limit = 0;
    bool Done = false;    // the count is reached
    bool Discard = false; // shutting down: events drained by the workers' ends are not written
};

} // namespace

TParseResult ParseWatchOptions(const std::vector<std::string>& Args, TWatchOptions& Options,
                               std::string& Error)
{
    for (std::size_t i = 0; i < Args.size(); ++i) {
        const std::string& a = Args[i];
        std::string name = a, value;
        bool hasValue = false;
        const std::size_t eq = a.find('=');
        if (a.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = a.substr(0, eq);
            value = a.substr(eq + 1);
            hasValue = true;
        }
        const bool takesValue = name == "--ini" || name == "--count";
        if (takesValue && !hasValue) {
            if (i + 1 >= Args.size()) {
                Error = "option " + name + " needs a value";
                return prError;
            }
            value = Args[++i];
        } else if (!takesValue && hasValue) {
            Error = "option " + name + " takes no value";
            return prError;
        }

        if (name == "-h" || name == "--help") return prHelp;
        if (name == "--version") return prVersion;
        if (name == "--no-run") Options.NoRun = true;
        else if (name == "--ready") Options.Ready = true;
        else if (name == "--ini") {
            if (value.empty()) {
                Error = "option --ini needs a path";
                return prError;
            }
            Options.IniPath = value;
            Options.HasIni = true;
        } else if (name == "--count") {
            if (!ParseCount(value, Options.Count)) {
                Error = "option --count needs a whole number above 0, not '" + EscapeField(value) + "'";
                return prError;
            }
        } else if (!a.empty() && a[0] == '-') {
            Error = "unknown option '" + EscapeField(a) + "'";
            return prError;
        } else {
            Error = "unexpected argument '" + EscapeField(a) + "'";
            return prError;
        }
    }
    return prRun;
}

std::string UsageText()
{
    return "Usage: sentinax-watch [--ini PATH] [--no-run] [--ready] [--count N]\n"
           "Try 'sentinax-watch --help' for more information.\n";
}

std::string HelpText()
{
    return "Usage: sentinax-watch [OPTION]...\n"
           "Watch the folders of the watch entries of a Sentinax settings file and print\n"
           "one line per change event, as the window would report it.\n"
           "\n"
           "  --ini PATH   read the watch entries from PATH instead of the settings file\n"
           "               the window uses\n"
           "  --no-run     do not start the entries' command lines for new files\n"
           "  --ready      print 'ready' on standard error once every entry is settled:\n"
           "               either watching, or named on standard error as not watching\n"
           "  --count N    exit after N events\n"
           "  -h, --help   show this help and exit\n"
           "  --version    show the version and exit\n"
           "\n"
           "Each event is one line on standard output, fields separated by tabs:\n"
           "  TIME  ACTION  ENTRY  FOLDER  FILE\n"
           "TIME is the local time in ISO 8601 with milliseconds and the offset from UTC,\n"
           "for example 2026-12-22T18:31:39.123+01:00. ACTION is 1 added, 2 removed,\n"
           "3 creation time changed, 4 old name and 5 new name of a rename; an entry whose\n"
           "mask takes every name ('*') also gets 0 with an empty FILE when changes were\n"
           "lost. ENTRY is the entry's name, FOLDER its folder ending in '/', FILE the\n"
           "file's name; for an entry with Subtree=1, which watches every folder below\n"
           "its folder too, the file's path below FOLDER, with '/' between the names.\n"
           "An entry with WaitWritten=1 reports a file created in its folder (and starts\n"
           "its command) once the file is complete: closed after writing, or renamed or\n"
           "moved in; see sentinax-watch(1).\n"
           "\n"
           "Every field is escaped, so that a line cannot be split or forged and cannot\n"
           "move or rewrite the terminal, and reads back to the exact bytes: a tab, line\n"
           "feed, carriage return and backslash are written as \\t, \\n, \\r and \\\\; every\n"
           "other control byte (0x00 to 0x1F), DEL (0x7F) and every byte that is not part\n"
           "of valid UTF-8 as \\xHH, with two lower-case hexadecimal digits; the C1\n"
           "controls U+0080 to U+009F, the line and paragraph separators U+2028 and\n"
           "U+2029 and the direction marks U+061C, U+200E, U+200F, U+202A to U+202E and\n"
           "U+2066 to U+2069 as \\uHHHH, the character's number in four lower-case\n"
           "hexadecimal digits (its UTF-8 bytes are what the name holds). Entry names,\n"
           "folders and program names in messages are escaped the same way.\n"
           "\n"
           "Messages go to standard error, one line each, starting with 'sentinax-watch: ':\n"
           "  ENTRY: waiting for folder FOLDER (REASON)\n"
           "      at the start and whenever the reason changes, for a folder that is\n"
           "      missing, is not a folder, may not be read, or cannot be watched now\n"
           "      (the inotify watch limit, for one); a missing folder is watched as\n"
           "      soon as it is made, and every other is tried again every 10 seconds\n"
           "  ENTRY: folder FOLDER went away; waiting for it\n"
           "  ENTRY: not watching FOLDER: REASON\n"
           "      for good, for instance when no thread could be started for the entry\n"
           "  ENTRY: watching FOLDER\n"
           "      once an entry named above is watched again\n"
           "  ENTRY: watching FOLDER, but part of the tree is not watched (REASON)\n"
           "      for an entry over a whole tree (Subtree=1), when a folder below its\n"
           "      folder cannot be watched; changes in what is watched still come\n"
           "  ENTRY: changes in FOLDER were lost\n"
           "      for every overflow, whatever the mask\n"
           "  cannot start PROGRAM: REASON\n"
           "      for an entry's command line that could not be started\n"
           "  reading the changes failed (REASON); changes may have been lost\n"
           "      when the kernel's queue of changes could not be read; it is read again\n"
           "  SECTION (ENTRY): the value of KEY is longer than 2047 characters; ...\n"
           "      a value of the settings file that is cut where the window cuts it\n"
           "For a settings file written by hand, once at the start, about each entry\n"
           "section (Lookouts0, Lookouts1, ...) that the window would read:\n"
           "  SECTION: skipped: KEY is missing or empty\n"
           "      for Name, Dir or Ext; SECTION: skipped: there is no such section, for an\n"
           "      index below Count without a section\n"
           "  SECTION (ENTRY): skipped: the same entry (Name, Dir and Ext) as a section before it\n"
           "  SECTION (ENTRY): the mask EXT never matches: it does not start with a dot\n"
           "  SECTION (ENTRY): the folder FOLDER is taken as written: ...\n"
           "      for a folder starting with '~' or with a blank\n"
           "  SECTION: unknown keys, not read: KEY, ...\n"
           "      keys other than Name, Dir, Ext, RunFile, HideRunFile, Subtree and\n"
           "      WaitWritten, each named once\n"
           "  SECTION: not read: Count in Options is COUNT\n"
           "      for an entry section at or above Count, which the window never reads\n"
           "The other entries are watched as usual.\n"
           "\n"
           "SIGINT and SIGTERM stop every watch and exit with 0. Exit status: 0 when\n"
           "stopped, by --count or because standard output was closed; 1 when the output\n"
           "could not be written; 2 for a wrong option or a settings file that cannot be\n"
           "read or holds no watch entry.\n";
}

std::string VersionText() { return std::string(kProgram) + " " + SENTINAX_VERSION + "\n"; }

std::string EscapeField(std::string_view Field)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(Field.size());
    std::size_t pos = 0;
    while (pos < Field.size()) {
        const std::size_t start = pos;
        char32_t cp;
        // A byte outside valid UTF-8 comes back alone, with Cp that byte.
        const bool valid = Utf8Next(Field, pos, cp);
        if (valid && cp >= 0x20 && cp != 0x7F && cp != '\\' && !MovesOrReorders(cp)) {
            out.append(Field.substr(start, pos - start));
            continue;
        }
        if (valid && MovesOrReorders(cp)) {
            out += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 15];
            continue;
        }
        switch (valid ? cp : 0x100) {
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\\': out += "\\\\"; break;
        default: {
            const auto b = static_cast<unsigned char>(Field[start]);
            out += "\\x";
            out += kHex[b >> 4];
            out += kHex[b & 15];
        }
        }
    }
    return out;
}

long UtcOffsetAt(TDateTime Local)
{
    constexpr double kUnixEpochDays = 25569.0; // 1970-01-01 counted from 1899-12-30
    const long long localMs = std::llround((Local - kUnixEpochDays) * 86400000.0);
    const long long localSecs = localMs >= 0 ? localMs / 1000 : (localMs - 999) / 1000;
    // The offset of the last event is almost always this one's too, which
    // makes one localtime_r the usual cost; a second settles a change.
    static thread_local long lastOffset = 0;
    std::tm t{};
    std::time_t guess = std::time_t(localSecs - lastOffset);
    localtime_r(&guess, &t);
    if (t.tm_gmtoff != lastOffset) {
        guess = std::time_t(localSecs - t.tm_gmtoff);
        localtime_r(&guess, &t);
    }
    lastOffset = t.tm_gmtoff;
    return t.tm_gmtoff;
}

std::string FormatIsoTime(TDateTime Local)
{
    int ms = 0;
    const std::tm t = DecodeDateTime(Local, &ms);
    const long offset = UtcOffsetAt(Local);
    const long minutes = std::labs(offset) / 60;
    char text[128];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02ld:%02ld",
                  t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, ms,
                  offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
    return text;
}

std::string FormatEventLine(const TInfoCallBack& Info)
{
    std::string line = FormatIsoTime(Info.Time);
    line += '\t';
    line += std::to_string(Info.Action);
    line += '\t';
    line += EscapeField(Info.Name);
    line += '\t';
    line += EscapeField(Info.Dir);
    line += '\t';
    line += EscapeField(Info.FileName);
    line += '\n';
    return line;
}

namespace {

// What each entry's last line said, to tell it again only when it changed,
// and the inotify reader's failures already told.
class TStateReport {
public:
    // Writes a line for every entry whose state differs from the one last
    // told (at first: from watching, so watching entries stay unnamed).
    // Closed are ports just closed by the source: the worker that closes its
    // watch clears FActive only after the close, so its entry may still read
    // as watching here.
    void Check(const TWFSGroup& Group, const std::vector<const TChangePort*>& Closed = {})
    {
        FLast.resize(std::size_t(Group.Count()));
        FPorts.resize(std::size_t(Group.Count()));
        auto closed = [&](const TChangePort* Port) {
            return Port && std::find(Closed.begin(), Closed.end(), Port) != Closed.end();
        };
        for (std::int32_t i = 0; i < Group.Count(); ++i) {
            const TWFS& w = *Group.Items(i);
            std::string text = StateText(w, Group.Status(i));
            if (text.empty() && closed(w.FPort.get())) text = LostText(w);
            std::string& last = FLast[std::size_t(i)];
            // A folder that went away and came back before this look: its
            // watch was closed and opened again, and both are told.
            const TChangePort*& port = FPorts[std::size_t(i)];
            if (port != w.FPort.get() && closed(port) && last != LostText(w)) {
                last = LostText(w);
                WriteError(EscapeField(w.FName) + ": " + last);
            }
            port = w.FPort.get();
            if (text == last) continue;
            WriteError(EscapeField(w.FName) + ": " + (text.empty() ? "watching " + EscapeField(w.FDir) : text));
            last = std::move(text);
        }
        const unsigned failures = InotifySource().ReaderFailures();
        if (failures != FReaderFailures) {
            FReaderFailures = failures;
            WriteError("reading the changes failed (" + SysErrorMessage(InotifySource().ReaderError()) +
                       "); changes may have been lost");
        }
    }

private:
    std::vector<std::string> FLast;
    std::vector<const TChangePort*> FPorts; // each entry's port at the last look
    unsigned FReaderFailures = InotifySource().ReaderFailures();
};

} // namespace

int RunWatch(const TWatchOptions& Options)
{
    const std::string iniPath = Options.HasIni ? Options.IniPath : DefaultIniFileName();
    if (!Options.HasIni && iniPath.empty()) {
        WriteError(NoSettingsFileText());
        return 2;
    }
    {
        bool missing = false;
        const std::string problem = SettingsFileProblem(iniPath, missing);
        // A missing default file is the usual first start: there are no
        // entries yet, which is what the message says.
        if (!problem.empty()) {
            WriteError(missing && !Options.HasIni
                           ? "no watch entry in " + EscapeField(iniPath) + " (" + problem + ")"
                           : "cannot read the settings file " + EscapeField(iniPath) + ": " + problem);
            return 2;
        }
    }

    // Before any thread exists, so that every thread inherits the mask and the
    // two signals arrive only through the descriptor. Children get an empty
    // mask from the launch.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // A closed output shows as EPIPE from write instead of killing us.
    std::signal(SIGPIPE, SIG_IGN);
    const int signalFd = signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK);
    const int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (signalFd < 0 || wakeFd < 0) {
        WriteError("cannot set up the main loop: " + SysErrorMessage(errno));
        return 1;
    }
    gSignalFd = signalFd;
    auto wake = [wakeFd] {
        const std::uint64_t one = 1;
        while (write(wakeFd, &one, sizeof one) < 0 && errno == EINTR) {
        }
    };
    // Called by a worker after it queued its buffer; the main loop polls it.
    SetSynchronizeWakeHook(wake);
    SetLaunchFailedHook(LaunchFailed);

    int exitCode = 0;
    TWatchState state;
    state.Limit = Options.Count;
    {
        TNotifyingSource source(wake);
        TLoopTicker ticker;
        TWFSGroup group(ticker);
        group.FOnInfo = [&state](TInfoCallBack Info) {
            if (state.Discard || state.Done) return;
            state.Out += FormatEventLine(Info);
            if (state.Limit > 0 && ++state.Seen >= state.Limit) state.Done = true;
        };
        // Before the watcher is opened.
        group.FOnAdd = [&](std::int32_t Index) {
            TWFS& w = *group.Items(Index);
            w.FSource = &source;
            if (Options.NoRun) w.FLauncher = nullptr;
            // The line is made when it is told: ten thousand entries would
            // each keep theirs for a loss that may never come.
            w.FOnOverflow = [&state, &w] {
                if (!state.Discard) WriteError(EscapeField(w.FName) + ": changes in " + EscapeField(w.FDir) + " were lost");
            };
        };
        {
            // The workers' threads are made while the warnings are worked
            // out; every start has been tried at the end of this block.
            const TThreadStarts starts;
            // One read of the settings file for the load and its warnings.
            IniFileName = iniPath;
            IniBeginUpdate();
            group.LoadFromIni(iniPath);
            WarnAboutEntries(group, WriteError);
            IniEndUpdate();
            // Nothing reads the file again; its parse and the heap it leaves
            // behind would stay resident for the whole run.
            IniForget();
            malloc_trim(0);
        }

        if (group.Count() == 0) {
            WriteError("no watch entry in " + EscapeField(iniPath));
            exitCode = 2;
        } else {
            // Every open and every thread start has been tried by now, so each
            // entry is settled: watching, or named here with its reason.
            TStateReport report;
            report.Check(group);
            if (Options.Ready) {
                // Written bare, for scripts.
                static const char kReady[] = "ready\n";
                while (write(STDERR_FILENO, kReady, sizeof kReady - 1) < 0 && errno == EINTR) {
                }
            }

            // What the loop does when woken. Run by the main thread, or by a
            // worker with a change while the main thread sleeps in its poll:
            // the line then goes out without a second thread woken for it.
            // A worker leaves waiting to the main thread (Wait false) and the
            // end of the loop too (Stop, then a wake-up).
            bool stop = false;
            auto turn = [&](bool Wait) {
                if (stop) return;
                if (Wait && !gErrorsLeft.empty()) WriteErrors(gErrorsLeft, true);
                // Before the calls, one of which may open the watch again at
                // once when the folder is back: the loss is told first.
                if (const std::vector<const TChangePort*> closed = source.TakeClosed(); !closed.empty())
                    report.Check(group, closed);
                CheckSynchronize();
                // A folder that came back is opened by a call run here.
                if (source.TakeReopened()) report.Check(group);
                if (!state.Out.empty()) {
                    int error = 0;
                    const TWriteResult result = WriteTo(STDOUT_FILENO, state.Out, signalFd, Wait, error);
                    if (result == wrSignal || result == wrClosed) stop = true;
                    if (result == wrFailed) {
                        WriteError("cannot write the output: " + SysErrorMessage(error));
                        exitCode = 1;
                        stop = true;
                    }
                }
                if (state.Done && state.Out.empty()) stop = true;
                if (!Wait && (stop || !gErrorsLeft.empty() || !state.Out.empty())) wake();
            };
            SetWorkerTurn([&turn]() noexcept {
                tWorkerTurn = true;
                turn(false);
                tWorkerTurn = false;
            });

            while (!stop) {
                using namespace std::chrono;
                const auto now = steady_clock::now();
                const auto due = ticker.NextDue();
                int timeout = 0;
                if (due > now) {
                    const auto wait = ceil<milliseconds>(due - now).count();
                    timeout = wait > INT_MAX ? INT_MAX : int(wait);
                }
                pollfd fds[2] = {{wakeFd, POLLIN, 0}, {signalFd, POLLIN, 0}};
                ReleaseMainThread();
                const int polled = poll(fds, 2, timeout);
                const int pollError = errno;
                ReclaimMainThread();
                if (stop) break;
                if (polled < 0 && pollError != EINTR) {
                    WriteError("cannot wait for events: " + SysErrorMessage(pollError));
                    exitCode = 1;
                    break;
                }
                if (fds[1].revents & POLLIN) break;
                if (fds[0].revents & POLLIN) {
                    std::uint64_t count;
                    while (read(wakeFd, &count, sizeof count) < 0 && errno == EINTR) {
                    }
                    turn(true);
                    if (stop) break;
                }
                // Before the tick, which may reopen a closed watch.
                const std::vector<const TChangePort*> closed = source.TakeClosed();
                if (!closed.empty()) report.Check(group, closed);
                const auto before = ticker.NextDue();
                ticker.RunDue();
                // A watch opens only at a retry tick; a worker's own end is
                // seen at the next one.
                if (ticker.NextDue() != before) report.Check(group);
            }
            SetWorkerTurn({});
        }
        state.Discard = true;
    } // the group's end stops every watcher, draining what they hand over
    SetLaunchFailedHook({});
    SetSynchronizeWakeHook({});
    if (!gErrorsLeft.empty()) WriteErrors(gErrorsLeft, true);
    gSignalFd = -1;
    close(wakeFd);
    close(signalFd);
    return exitCode;
}
