#pragma once
// How many more threads this process could start before a limit of
// processes refuses one. Every watch entry has a worker thread of its own,
// and on Linux a thread counts as a process against each of these limits:
// the kernel's process ids (kernel.pid_max) and threads (kernel.threads-max),
// both shared by the whole system; the user's RLIMIT_NPROC (not applied to
// root); and the pids limit of each control group the process is in, which is
// where a desktop session's own limit usually lies (a user slice's TasksMax).
#include <optional>
#include <vector>

// One limit and what already counts against it.
struct TProcessLimit {
    long Max = 0;
    long Used = 0;
};

// The room the tightest limit leaves; nothing when no limit is known. Never
// below 0.
std::optional<long> ThreadRoom(const std::vector<TProcessLimit>& Limits);
// The limits as the system has them now, read from /proc and the control
// group files; those that cannot be read are left out.
std::vector<TProcessLimit> ProcessLimits();
