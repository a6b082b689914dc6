#pragma once
// sentinax-watch's writes to its two outputs: the event lines on standard
// output and the messages on standard error. A reader of standard output
// that stalls may hold up the main thread, never a watcher's worker, and a
// stop signal still ends the wait; one of standard error holds up nothing
// until the run ends.
#include <cstddef>
#include <string>

enum TWriteResult { wrDone, wrPending, wrSignal, wrClosed, wrFailed };

// Writes Data to Fd and takes what was written off its front. A full pipe
// blocks us, never drops a line; the wait is a poll together with the signal
// descriptor (none when negative), so a SIGTERM still ends a program whose
// reader stalled. Each write is at most PIPE_BUF bytes, which a pipe that
// polls writable takes without blocking. With Wait false nothing waits: a
// pipe that takes no more leaves the rest (wrPending) for the main thread,
// since a worker that waited here would keep the kernel's queue unread; a
// pipe is then written without a poll first, and a signal is left to the
// loop, which polls for it. Only the main thread waits: the engine keeps
// draining the kernel's queue meanwhile, and the workers wait in their own
// hand-over.
TWriteResult WriteTo(int Fd, std::string& Data, int SignalFd, bool Wait, int& Error);

// True in a worker while it runs the main loop's turn: it must not wait for
// a reader of ours, the kernel's queue would go unread meanwhile.
extern thread_local bool tWorkerTurn;
// Lines for standard error not written yet: standard error took no more.
// Whoever runs the loop writes them when it does, first. Touched only by the
// thread that runs the loop or its turn.
extern std::string gErrorsLeft;

// The main loop's signal descriptor once it exists: a wait for standard
// error ends with a SIGTERM too.
extern int gSignalFd;

// Standard error is for people: a failure to write there, or a signal that
// ends a wait for a reader that stalled, drops the rest.
void WriteErrors(std::string& Text, bool Wait);

// The loop's, or its turn's: writes what standard error takes of
// gErrorsLeft, all of it with Wait, and once it is all out says how many
// messages were dropped meanwhile (see WriteError).
void FlushErrors(bool Wait);

// Text for standard error as it is, behind gErrorsLeft; never dropped.
// The loop's, or its turn's.
void QueueErrors(const std::string& Text);

// Line on standard error after the program's name, as one line. The main
// thread and a worker's turn queue it behind gErrorsLeft and never wait: an
// event line must not wait for a standard error nobody reads. Past
// ErrorsHeld bytes left, lines are dropped and counted until what is left
// has gone out. Any other thread writes it at once, and may wait.
void WriteError(const std::string& Line);

// The most that gErrorsLeft holds for WriteError.
constexpr std::size_t ErrorsHeld = std::size_t(1) << 20;
