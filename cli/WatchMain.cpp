#include "WatchMain.h"

#include "IniAPI.h"
#include "SysError.h"
#include "Thread.h"
#include "Ticker.h"
#include "wfsGroup.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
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

// The error of opening and reading Path, or 0 when it can be read. Reading one
// byte also catches a folder, which opens but cannot be read.
int ReadError(const std::string& Path)
{
    const int fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    char c;
    const int error = read(fd, &c, 1) < 0 ? errno : 0;
    close(fd);
    return error;
}

void WriteError(const std::string& Line)
{
    const std::string text = std::string(kProgram) + ": " + Line + "\n";
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(STDERR_FILENO, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += std::size_t(n);
    }
}

// A folder the watch could be opened on now.
bool FolderAvailable(const std::string& Dir)
{
    struct stat st;
    return stat(Dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && access(Dir.c_str(), R_OK | X_OK) == 0;
}

bool AllWatching(const TWFSGroup& Group)
{
    for (std::int32_t i = 0; i < Group.Count(); ++i) {
        const TWFS* w = Group.Items(i);
        if (!w->FActive.load() && FolderAvailable(w->FDir)) return false;
    }
    return true;
}

enum TWriteResult { wrDone, wrSignal, wrClosed, wrFailed };

// Writes all of Data to standard output. A full pipe blocks us, never drops a
// line; the wait is a poll together with the signal descriptor, so a SIGTERM
// still ends a program whose reader stalled. Each write is at most PIPE_BUF
// bytes, which a pipe that polls writable takes without blocking. Only this
// thread waits here: the engine's reader thread keeps draining the kernel's
// queue meanwhile, and the workers wait in their own hand-over.
TWriteResult WriteOutput(const std::string& Data, int SignalFd, int& Error)
{
    std::size_t done = 0;
    while (done < Data.size()) {
        pollfd fds[2] = {{STDOUT_FILENO, POLLOUT, 0}, {SignalFd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            Error = errno;
            return wrFailed;
        }
        if (fds[1].revents & POLLIN) return wrSignal;
        if (fds[0].revents & (POLLERR | POLLNVAL) && !(fds[0].revents & POLLOUT)) {
            Error = EPIPE;
            return wrClosed;
        }
        const std::size_t chunk = std::min<std::size_t>(Data.size() - done, PIPE_BUF);
        const ssize_t n = write(STDOUT_FILENO, Data.data() + done, chunk);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            Error = errno;
            return errno == EPIPE ? wrClosed : wrFailed;
        }
        done += std::size_t(n);
    }
    return wrDone;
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
           "  --ready      print 'ready' on standard error once every entry whose folder\n"
           "               exists is being watched\n"
           "  --count N    exit after N events\n"
           "  -h, --help   show this help and exit\n"
           "  --version    show the version and exit\n"
           "\n"
           "Each event is one line on standard output, fields separated by tabs:\n"
           "  TIME  ACTION  ENTRY  FOLDER  FILE\n"
           "TIME is the local time in ISO 8601 with milliseconds and the offset from UTC,\n"
           "for example 2026-12-22T18:31:39.123+01:00. ACTION is 1 added, 2 removed,\n"
           "3 creation time changed, 4 old name and 5 new name of a rename. ENTRY is the\n"
           "entry's name, FOLDER its folder ending in '/', FILE the file's name. A tab,\n"
           "line feed, carriage return or backslash in a field is written as \\t, \\n, \\r\n"
           "or \\\\. A folder that is missing or goes away is tried again every 10 seconds.\n"
           "\n"
           "SIGINT and SIGTERM stop every watch and exit with 0. Exit status: 0 when\n"
           "stopped, by --count or because standard output was closed; 1 when the output\n"
           "could not be written; 2 for a wrong option or a settings file that cannot be\n"
           "read or holds no watch entry.\n";
}

std::string VersionText() { return std::string(kProgram) + " " + SENTINAX_VERSION + "\n"; }

std::string EscapeField(std::string_view Field)
{
    std::string out;
    out.reserve(Field.size());
    for (char c : Field) {
        switch (c) {
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\\': out += "\\\\"; break;
        default: out += c;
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

int RunWatch(const TWatchOptions& Options)
{
    const std::string iniPath = Options.HasIni ? Options.IniPath : DefaultIniFileName();
    if (Options.HasIni) {
        if (const int error = ReadError(iniPath)) {
            WriteError("cannot read the settings file " + EscapeField(iniPath) + ": " +
                       SysErrorMessage(error));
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
    // Called by a worker after it queued its buffer; the main loop polls it.
    SetSynchronizeWakeHook([wakeFd] {
        const std::uint64_t one = 1;
        while (write(wakeFd, &one, sizeof one) < 0 && errno == EINTR) {
        }
    });

    int exitCode = 0;
    TWatchState state;
    state.Limit = Options.Count;
    {
        TLoopTicker ticker;
        TWFSGroup group(ticker);
        group.FOnInfo = [&state](TInfoCallBack Info) {
            if (state.Discard || state.Done) return;
            state.Out += FormatEventLine(Info);
            if (state.Limit > 0 && ++state.Seen >= state.Limit) state.Done = true;
        };
        if (Options.NoRun)
            group.FOnAdd = [&group](std::int32_t Index) { group.Items(Index)->FLauncher = nullptr; };
        group.LoadFromIni(iniPath);

        if (group.Count() == 0) {
            WriteError("no watch entry in " + EscapeField(iniPath));
            exitCode = 2;
        } else {
            bool readyPending = Options.Ready;
            // Checked after the load and after each retry tick, the only
            // moments at which a watch opens. Written bare, for scripts.
            auto sayReady = [&] {
                if (readyPending && AllWatching(group)) {
                    readyPending = false;
                    static const char kReady[] = "ready\n";
                    while (write(STDERR_FILENO, kReady, sizeof kReady - 1) < 0 && errno == EINTR) {
                    }
                }
            };
            sayReady();

            for (;;) {
                using namespace std::chrono;
                const auto now = steady_clock::now();
                const auto due = ticker.NextDue();
                int timeout = 0;
                if (due > now) {
                    const auto wait = ceil<milliseconds>(due - now).count();
                    timeout = wait > INT_MAX ? INT_MAX : int(wait);
                }
                pollfd fds[2] = {{wakeFd, POLLIN, 0}, {signalFd, POLLIN, 0}};
                if (poll(fds, 2, timeout) < 0 && errno != EINTR) {
                    WriteError("cannot wait for events: " + SysErrorMessage(errno));
                    exitCode = 1;
                    break;
                }
                if (fds[1].revents & POLLIN) break;
                if (fds[0].revents & POLLIN) {
                    std::uint64_t count;
                    while (read(wakeFd, &count, sizeof count) < 0 && errno == EINTR) {
                    }
                    CheckSynchronize();
                    if (!state.Out.empty()) {
                        int error = 0;
                        const TWriteResult result = WriteOutput(state.Out, signalFd, error);
                        state.Out.clear();
                        if (result == wrSignal || result == wrClosed) break;
                        if (result == wrFailed) {
                            WriteError("cannot write the output: " + SysErrorMessage(error));
                            exitCode = 1;
                            break;
                        }
                    }
                    if (state.Done) break;
                }
                const auto before = ticker.NextDue();
                ticker.RunDue();
                if (ticker.NextDue() != before) sayReady();
            }
        }
        state.Discard = true;
    } // the group's end stops every watcher, draining what they hand over
    SetSynchronizeWakeHook({});
    close(wakeFd);
    close(signalFd);
    return exitCode;
}
