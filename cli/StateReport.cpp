#include "StateReport.h"

#include "ErrorWriter.h"
#include "EventFormat.h"
#include "SysError.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <utility>

namespace {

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
    else if (fsMax >= 0) text += " (fs.inotify.max_user_watches = " + std::to_string(fsMax) + ")";
    return text;
}

std::string OpenErrorText(int Error)
{
    switch (Error) {
    case ENOTDIR:
        return "it is not a folder";
    case ENOSPC:
        return WatchLimitText();
    default:
        return SysErrorMessage(Error);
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
    if (Status.Watching && Status.Unreachable) return "folder " + dir + " does not answer; trying again";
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

} // namespace

void TStateReport::Check(const TWFSGroup& Group, const std::vector<const TChangePort*>& Closed)
{
    FLast.resize(std::size_t(Group.Count()));
    FPorts.resize(std::size_t(Group.Count()));
    auto closed = [&](const TChangePort* Port) {
        return Port && std::find(Closed.begin(), Closed.end(), Port) != Closed.end();
    };
    FPolled.resize(std::size_t(Group.Count()));
    for (std::int32_t i = 0; i < Group.Count(); ++i) {
        const TWFS& w = *Group.Items(i);
        const TWatchStatus status = Group.Status(i);
        // Told once: a folder that comes back is polled as before, and says
        // nothing new.
        if (status.Watching && status.PollPeriod > 0) {
            std::string polling = "polling " + EscapeField(w.FDir) + " every " + std::to_string(status.PollPeriod) +
                                  " s (" + status.PollReason + ")";
            if (polling != FPolled[std::size_t(i)]) {
                WriteError(EscapeField(w.FName) + ": " + polling);
                FPolled[std::size_t(i)] = std::move(polling);
            }
        }
        std::string text = StateText(w, status);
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
