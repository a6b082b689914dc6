#pragma once
// Our WinExec: starts a program from an argument vector, without a shell and
// without waiting, at most MaxRunningCommands at once. The queue, the limit,
// the reaper and the failure reports are here (Launch.cpp); the start of one
// child is the spawn backend's (Spawn.h); the splitting of a command line is
// CommandLine.h's, which WinExec applies.
#include "CommandLine.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;

// At most this many programs started here run at once. A burst of files with
// a slow command would otherwise use up the machine's pids; the commands past
// the limit wait, in order, and start as others end.
constexpr std::size_t MaxRunningCommands = 256;

// Told once, with the errno value (ENOENT, EACCES, EAGAIN for no pid left,
// ENOBUFS for a full queue, ...), when the command it was handed with is not
// started. Called in the thread that tried the start, with no lock of the
// launcher held: the caller of WinExecArgv, before it returns false, or the
// launcher's own thread (or another caller's) for a command that had waited
// for its turn; so it must be quick. It may launch. A callback that reaches
// an object which may end before the command starts is tied to a
// TLaunchReceiver (below).
using TLaunchFailed = std::function<void(int Error)>;

// The end of the callbacks tied to it: once its destructor returns, none of
// them runs any more, nor will. The destructor waits for calls that are
// running, so it must not run inside one of them.
class TLaunchReceiver {
public:
    TLaunchReceiver();
    ~TLaunchReceiver();
    TLaunchReceiver(const TLaunchReceiver&) = delete;
    TLaunchReceiver& operator=(const TLaunchReceiver&) = delete;
    // OnFailed, called only while this receiver lives. Any thread.
    TLaunchFailed Tie(std::function<void(int Error)> OnFailed) const;

private:
    struct TState;
    std::shared_ptr<TState> FState;
};

// Starts the program named by Args[0] (searched along PATH when it holds no
// '/', with execvp's rules and errors) with the others as its arguments, never
// through a shell: a file that is no program fails with ENOEXEC.
// With a WorkDir the child starts in that folder (a relative one is taken from
// our own working folder) and the program is looked for from there, so a
// relative Args[0] or PATH entry is relative to WorkDir; a folder that cannot
// be entered fails the start like a missing program. Without one the child
// inherits our working folder. The child inherits no descriptor of ours: its
// standard input is /dev/null; with SW_HIDE its output and errors go to
// /dev/null and it runs in a session of its own, otherwise both go to our
// standard error.
//
// When MaxRunningCommands of ours run, the command waits behind the others and
// is started, in the order given, as soon as one of them ends. At the limit of
// processes (EAGAIN) it waits, first in the queue, for one of ours to end; it
// fails only when none of ours runs. The queue holds commands up to a bound in
// memory (256 MiB); a command past it fails with ENOBUFS. True when
// the program started or waits for its turn; false for no arguments or a
// program that cannot be started now (OnFailed is told too, unless Args is
// empty). Never throws for want of a thread, a descriptor
// or a pid: every child is reaped by its pid, at once through a pidfd, or
// later when none could be had, so none is left a zombie and no child started
// by anyone else is touched. Does not wait for the program. Any thread.
bool WinExecArgv(std::vector<std::string> Args, int ShowCmd, const std::string& WorkDir = {},
                 TLaunchFailed OnFailed = {});
// WinExecArgv(SplitCommandLine(CommandLine), ShowCmd), in our working folder.
bool WinExec(const std::string& CommandLine, int ShowCmd);

// For the start of main, before anything opens a descriptor: opens /dev/null
// onto each of the standard descriptors 0, 1 and 2 that is closed, and sets
// SIGCHLD back to its default action when it was inherited ignored (the
// launcher waits for its children). A process forked without exec gets a
// launcher of its own, with no child and nothing waiting.
void PrepareProcess();

// Children started here that have not been reaped yet (running, or ended and
// waiting for the reaper).
std::size_t UnreapedChildren();
// Commands waiting for one of the running ones to end.
std::size_t WaitingCommands();
