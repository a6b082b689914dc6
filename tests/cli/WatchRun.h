#pragma once
// The real sentinax-watch run with its standard output and error read
// through pipes, and the settings files the runs are given.
#include "TempDir.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

using namespace std::chrono_literals;

inline const std::string kWatch = SENTINAX_WATCH;
inline const std::string kProbe = SENTINAX_LOG_PROBE;
inline const std::string kArgvProbe = SENTINAX_ARGV_PROBE;

struct TEntry {
    std::string Name, Dir, Ext, RunFile;
    bool Hide = false;
    bool Subtree = false;
    bool WaitWritten = false;
    std::string Exclude = {};
};

inline std::string IniText(const std::vector<TEntry>& Entries)
{
    std::string s = "[Options]\r\nCount=" + std::to_string(Entries.size()) + "\r\n";
    for (std::size_t i = 0; i < Entries.size(); ++i) {
        const TEntry& e = Entries[i];
        s += "[Lookouts" + std::to_string(i) + "]\r\nName=" + e.Name + "\r\nDir=" + e.Dir + "/\r\nExt=" + e.Ext +
             "\r\nRunFile=" + e.RunFile + "\r\nHideRunFile=" + (e.Hide ? "1" : "0") + "\r\n" +
             (e.Subtree ? "Subtree=1\r\n" : "") + (e.WaitWritten ? "WaitWritten=1\r\n" : "") +
             (e.Exclude.empty() ? "" : "Exclude=" + e.Exclude + "\r\n");
    }
    return s;
}

// One run of the program with its standard output and error read through pipes.
class TWatchRun {
public:
    // Runs Program (the built sentinax-watch unless given) with Args, after
    // Prefix when given (a program that ends by starting the rest, like unshare).
    // With AsSomeDaemonsStartIt, the program starts with its standard error
    // closed and SIGCHLD ignored (Err() stays empty).
    explicit TWatchRun(const std::vector<std::string>& Args, const std::string& Program = kWatch,
                       const std::vector<std::string>& Prefix = {}, bool AsSomeDaemonsStartIt = false)
    {
        int out[2], err[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        if (AsSomeDaemonsStartIt) posix_spawn_file_actions_addclose(&actions, 2);
        else posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        // An ignored signal stays ignored in the program; ours is set back at
        // once, before the program can end, so that we can still wait for it.
        struct sigaction oldChld {
        }, ignore{};
        ignore.sa_handler = SIG_IGN;
        if (AsSomeDaemonsStartIt) sigaction(SIGCHLD, &ignore, &oldChld);
        std::vector<std::string> args = Prefix;
        args.push_back(Program);
        args.insert(args.end(), Args.begin(), Args.end());
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&FPid, args[0].c_str(), &actions, nullptr, argv.data(), environ) != 0) FPid = -1;
        if (AsSomeDaemonsStartIt) sigaction(SIGCHLD, &oldChld, nullptr);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        close(err[1]);
        FOut = out[0];
        FErr = err[0];
    }
    ~TWatchRun()
    {
        if (FPid > 0 && !FExited) {
            kill(FPid, SIGKILL);
            waitpid(FPid, nullptr, 0);
        }
        close(FOut);
        close(FErr);
    }

    // Reads what is there, waiting at most Ms milliseconds for anything.
    void Pump(int Ms = 1)
    {
        pollfd fds[2] = {{FOut, POLLIN, 0}, {FReadErr ? FErr : -1, POLLIN, 0}};
        if (poll(fds, 2, Ms) <= 0) return;
        char buf[65536];
        for (int i = 0; i < 2; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) (i == 0 ? FOutText : FErrText).append(buf, std::size_t(n));
        }
    }
    std::vector<std::string> Lines() const
    {
        std::vector<std::string> lines;
        std::size_t start = 0, end;
        while ((end = FOutText.find('\n', start)) != std::string::npos) {
            lines.push_back(FOutText.substr(start, end - start));
            start = end + 1;
        }
        return lines;
    }
    bool WaitLines(std::size_t N, std::chrono::milliseconds Timeout = 10s)
    {
        return WaitFor([&] { return Lines().size() >= N; }, Timeout, [&] { Pump(); });
    }
    bool WaitReady()
    {
        return WaitFor([&] { return FErrText.find("ready\n") != std::string::npos; }, 10s, [&] { Pump(); });
    }
    // Waits until standard error holds Text, at most Timeout.
    bool WaitErr(const std::string& Text, std::chrono::milliseconds Timeout = 10s)
    {
        return WaitFor([&] { return FErrText.find(Text) != std::string::npos; }, Timeout, [&] { Pump(); });
    }
    // The lines of standard error that hold Text.
    std::vector<std::string> ErrLines(const std::string& Text) const
    {
        std::vector<std::string> lines;
        std::size_t start = 0, end;
        while ((end = FErrText.find('\n', start)) != std::string::npos) {
            const std::string line = FErrText.substr(start, end - start);
            if (line.find(Text) != std::string::npos) lines.push_back(line);
            start = end + 1;
        }
        return lines;
    }
    // Stops the whole program and returns once every thread of it stands.
    void Stop()
    {
        Signal(SIGSTOP);
        int status = 0;
        while (waitpid(FPid, &status, WUNTRACED) == FPid && !WIFSTOPPED(status)) {}
    }
    void Continue() { Signal(SIGCONT); }
    // The exit code, or -1 when it has not ended in time (or ended by a signal).
    int Wait(std::chrono::milliseconds Timeout = 10s)
    {
        int status = 0;
        const bool ended = WaitFor(
            [&] {
                if (FExited) return true;
                if (waitpid(FPid, &status, WNOHANG) == FPid) {
                    FExited = true;
                    FStatus = status;
                }
                return FExited;
            },
            Timeout, [&] { Pump(); });
        for (int i = 0; i < 20; ++i) Pump(0); // what was left in the pipes
        return ended && WIFEXITED(FStatus) ? WEXITSTATUS(FStatus) : -1;
    }
    void Signal(int Sig) { kill(FPid, Sig); }
    pid_t Pid() const { return FPid; }
    // Bytes of standard output written and not read yet.
    int Unread() const
    {
        int n = 0;
        return ioctl(FOut, FIONREAD, &n) == 0 ? n : -1;
    }
    // Standard error is left unread from now on, or read again; Bytes: the
    // most its pipe holds (at least a page).
    void ReadErr(bool Read) { FReadErr = Read; }
    void LimitErrPipe(int Bytes) { fcntl(FErr, F_SETPIPE_SZ, Bytes); }
    // The kernel watches the program holds now.
    int KernelWatches() const
    {
        int count = 0;
        const std::string fdinfo = "/proc/" + std::to_string(FPid) + "/fdinfo";
        for (const auto& entry : std::filesystem::directory_iterator(fdinfo)) {
            std::ifstream in(entry.path());
            for (std::string line; std::getline(in, line);) count += line.rfind("inotify wd:", 0) == 0;
        }
        return count;
    }
    const std::string& Out() const { return FOutText; }
    const std::string& Err() const { return FErrText; }

private:
    pid_t FPid = -1;
    int FOut = -1, FErr = -1;
    bool FExited = false;
    bool FReadErr = true;
    int FStatus = 0;
    std::string FOutText, FErrText;
};
