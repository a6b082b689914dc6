// The real sentinax-watch, run on temporary folders.
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <set>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using namespace std::chrono_literals;

const std::string kWatch = SENTINAX_WATCH;
const std::string kProbe = SENTINAX_LOG_PROBE;

struct TEntry {
    std::string Name, Dir, Ext, RunFile;
    bool Hide = false;
};

std::string IniText(const std::vector<TEntry>& Entries)
{
    std::string s = "[Options]\r\nCount=" + std::to_string(Entries.size()) + "\r\n";
    for (std::size_t i = 0; i < Entries.size(); ++i) {
        const TEntry& e = Entries[i];
        s += "[Lookouts" + std::to_string(i) + "]\r\nName=" + e.Name + "\r\nDir=" + e.Dir +
             "/\r\nExt=" + e.Ext + "\r\nRunFile=" + e.RunFile + "\r\nHideRunFile=" +
             (e.Hide ? "1" : "0") + "\r\n";
    }
    return s;
}

// One run of the program with its standard output and error read through pipes.
class TWatchRun {
public:
    explicit TWatchRun(const std::vector<std::string>& Args)
    {
        int out[2], err[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        std::vector<std::string> args = Args;
        args.insert(args.begin(), kWatch);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&FPid, kWatch.c_str(), &actions, nullptr, argv.data(), environ) != 0)
            FPid = -1;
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
        pollfd fds[2] = {{FOut, POLLIN, 0}, {FErr, POLLIN, 0}};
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
    bool WaitReady() { return WaitFor([&] { return FErrText.find("ready\n") != std::string::npos; }, 10s, [&] { Pump(); }); }
    // The exit code, or -1 when it has not ended in time (or ended by a signal).
    int Wait(std::chrono::milliseconds Timeout = 10s)
    {
        int status = 0;
        const bool ended = WaitFor([&] {
            if (FExited) return true;
            if (waitpid(FPid, &status, WNOHANG) == FPid) {
                FExited = true;
                FStatus = status;
            }
            return FExited;
        }, Timeout, [&] { Pump(); });
        for (int i = 0; i < 20; ++i) Pump(0); // what was left in the pipes
        return ended && WIFEXITED(FStatus) ? WEXITSTATUS(FStatus) : -1;
    }
    void Signal(int Sig) { kill(FPid, Sig); }
    const std::string& Out() const { return FOutText; }
    const std::string& Err() const { return FErrText; }

private:
    pid_t FPid = -1;
    int FOut = -1, FErr = -1;
    bool FExited = false;
    int FStatus = 0;
    std::string FOutText, FErrText;
};

// TIME as 2026-12-22T18:31:39.123+01:00: 'd' a digit, 's' the offset's sign.
bool IsIsoTime(const std::string& Time)
{
    const std::string shape = "dddd-dd-ddTdd:dd:dd.dddsdd:dd";
    if (Time.size() != shape.size()) return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const char c = Time[i];
        if (shape[i] == 'd' ? !std::isdigit((unsigned char)c) : shape[i] == 's' ? c != '+' && c != '-' : c != shape[i])
            return false;
    }
    return true;
}

struct TLine {
    std::string Time, Action, Entry, Folder, File;
};

TLine SplitLine(const std::string& Line)
{
    std::vector<std::string> f;
    std::size_t start = 0, tab;
    while ((tab = Line.find('\t', start)) != std::string::npos) {
        f.push_back(Line.substr(start, tab - start));
        start = tab + 1;
    }
    f.push_back(Line.substr(start));
    EXPECT_EQ(f.size(), 5u) << Line;
    f.resize(5);
    return {f[0], f[1], f[2], f[3], f[4]};
}

// Action and file of every line of Entry, in order.
std::vector<std::string> EventsOf(const std::vector<std::string>& Lines, const std::string& Entry)
{
    std::vector<std::string> events;
    for (const std::string& l : Lines) {
        const TLine line = SplitLine(l);
        if (line.Entry == Entry) events.push_back(line.Action + " " + line.File);
    }
    return events;
}

void Touch(const std::string& Path) { ASSERT_TRUE(WriteFile(Path, "")) << Path; }

void Move(const std::string& From, const std::string& To)
{
    ASSERT_EQ(std::rename(From.c_str(), To.c_str()), 0) << From << " -> " << To;
}

// The NUL-ended records of the probe's log.
std::multiset<std::string> ProbeRecords(const std::string& Log)
{
    std::multiset<std::string> records;
    const std::string text = ReadFile(Log);
    std::size_t start = 0, end;
    while ((end = text.find('\0', start)) != std::string::npos) {
        records.insert(text.substr(start, end - start));
        start = end + 1;
    }
    return records;
}

TEST(WatchRun, TwoEntriesOnOneFolderSeeCreateRenameMoveOutAndIn)
{
    TTempDir tmp;
    const std::string dir = tmp.File("in"), outside = tmp.File("out");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
    ASSERT_TRUE(WriteFile(tmp.File("w.ini"), IniText({{"Texts", dir, ".txt", ""}, {"T-any", dir, ".t?t", ""}})));
    TWatchRun run({"--ini", tmp.File("w.ini"), "--ready", "--no-run"});
    ASSERT_TRUE(run.WaitReady()) << run.Err();

    Touch(dir + "/a.txt");
    Move(dir + "/a.txt", dir + "/b.txt");
    Move(dir + "/b.txt", outside + "/b.txt");
    Touch(outside + "/c.txt");
    Move(outside + "/c.txt", dir + "/c.txt");
    ASSERT_EQ(unlink((dir + "/c.txt").c_str()), 0);
    Touch(dir + "/skip.doc"); // fits neither mask
    Touch(dir + "/end.tet");  // fits only the second: the last line of the run

    ASSERT_TRUE(run.WaitLines(13)) << run.Out();
    const std::vector<std::string> lines = run.Lines();
    const std::vector<std::string> expected = {"1 a.txt", "4 a.txt", "5 b.txt", "2 b.txt", "1 c.txt", "2 c.txt"};
    EXPECT_EQ(EventsOf(lines, "Texts"), expected);
    std::vector<std::string> second = expected;
    second.push_back("1 end.tet");
    EXPECT_EQ(EventsOf(lines, "T-any"), second);
    EXPECT_EQ(lines.size(), 13u) << run.Out();

    for (const std::string& l : lines) {
        const TLine line = SplitLine(l);
        EXPECT_TRUE(IsIsoTime(line.Time)) << l;
        EXPECT_EQ(line.Folder, dir + "/") << l;
    }
    run.Signal(SIGTERM);
    EXPECT_EQ(run.Wait(), 0) << run.Err();
}

TEST(WatchRun, FolderDeletedAndMadeAgainIsWatchedAgainWithinOneRetryPeriod)
{
    TTempDir tmp;
    const std::string dir = tmp.File("in");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    ASSERT_TRUE(WriteFile(tmp.File("w.ini"), IniText({{"Texts", dir, ".txt", ""}})));
    TWatchRun run({"--ini", tmp.File("w.ini"), "--ready", "--no-run"});
    ASSERT_TRUE(run.WaitReady()) << run.Err();
    Touch(dir + "/first.txt");
    ASSERT_TRUE(run.WaitLines(1)) << run.Out();
    ASSERT_EQ(unlink((dir + "/first.txt").c_str()), 0);
    ASSERT_TRUE(run.WaitLines(2)) << run.Out();
    ASSERT_EQ(rmdir(dir.c_str()), 0);
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    const auto made = std::chrono::steady_clock::now();

    // Files made before the watch reopens are not reported; keep making new
    // ones until one is.
    int n = 0;
    auto lastTouch = made - 1s;
    const bool seen = WaitFor([&] {
        if (std::chrono::steady_clock::now() - lastTouch >= 100ms) {
            lastTouch = std::chrono::steady_clock::now();
            Touch(dir + "/again" + std::to_string(n++) + ".txt");
        }
        return run.Lines().size() >= 3;
    }, 12s, [&] { run.Pump(); });
    ASSERT_TRUE(seen) << run.Out();
    const auto took = std::chrono::steady_clock::now() - made;
    EXPECT_LT(took, 11s);
    const TLine line = SplitLine(run.Lines()[2]);
    EXPECT_EQ(line.Action, "1");
    EXPECT_EQ(line.File.rfind("again", 0), 0u) << line.File;
}

TEST(WatchRun, AwkwardNamesAreEscapedAndReachTheCommandVerbatim)
{
    TTempDir tmp;
    const std::string dir = tmp.File("in"), log = tmp.File("probe.log");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    // Quoted, so that a name with blanks stays one argument.
    const std::string command = "\"" + kProbe + "\" \"" + log + "\" \"[FileName]\"";
    ASSERT_TRUE(WriteFile(tmp.File("w.ini"), IniText({{"Texts", dir, ".txt", command}})));
    TWatchRun run({"--ini", tmp.File("w.ini"), "--ready"});
    ASSERT_TRUE(run.WaitReady()) << run.Err();

    struct TName {
        std::string Raw, Escaped;
    } names[] = {
        {"tab\there.txt", "tab\\there.txt"},
        {"new\nline.txt", "new\\nline.txt"},
        {"carriage\rreturn.txt", "carriage\\rreturn.txt"},
        {"back\\slash.txt", "back\\\\slash.txt"},
        {"$(touch pwned) `id`; a|b & c > d < e *?'x'.txt", "$(touch pwned) `id`; a|b & c > d < e *?'x'.txt"},
        {"Отчёт 10:30.txt", "Отчёт 10:30.txt"},
    };
    std::set<std::string> escaped;
    std::multiset<std::string> raw;
    for (const TName& n : names) {
        Touch(dir + "/" + n.Raw);
        escaped.insert(n.Escaped);
        raw.insert(n.Raw);
    }
    ASSERT_TRUE(run.WaitLines(std::size(names))) << run.Out();
    std::set<std::string> seen;
    for (const std::string& l : run.Lines()) {
        const TLine line = SplitLine(l);
        EXPECT_EQ(line.Action, "1") << l;
        seen.insert(line.File);
    }
    EXPECT_EQ(seen, escaped);
    // One command per new file, each given the name as it is, with no shell between.
    EXPECT_TRUE(WaitFor([&] { return ProbeRecords(log).size() >= raw.size(); })) << ReadFile(log);
    EXPECT_EQ(ProbeRecords(log), raw);
    EXPECT_NE(access((dir + "/pwned").c_str(), F_OK), 0);
}

TEST(WatchRun, NoRunStartsNoCommandAndSignalsEndItWithZero)
{
    for (const int sig : {SIGTERM, SIGINT}) {
        TTempDir tmp;
        const std::string log = tmp.File("probe.log");
        const std::string command = "\"" + kProbe + "\" \"" + log + "\" [FileName]";
        ASSERT_TRUE(WriteFile(tmp.File("w.ini"), IniText({{"Texts", tmp.Path(), ".txt", command}})));
        TWatchRun run({"--ini", tmp.File("w.ini"), "--ready", "--no-run"});
        ASSERT_TRUE(run.WaitReady()) << run.Err();
        Touch(tmp.File("a.txt"));
        ASSERT_TRUE(run.WaitLines(1)) << run.Out();
        run.Signal(sig);
        EXPECT_EQ(run.Wait(), 0) << "signal " << sig << ": " << run.Err();
        // The command would have been started before its line was written;
        // a probe started then has had ample time to log.
        EXPECT_FALSE(WaitFor([&] { return access(log.c_str(), F_OK) == 0; }, 1s)) << ReadFile(log);
    }
}

TEST(WatchRun, CountEndsTheRunAfterThatManyEvents)
{
    TTempDir tmp;
    ASSERT_TRUE(WriteFile(tmp.File("w.ini"), IniText({{"Texts", tmp.Path(), ".txt", ""}})));
    TWatchRun run({"--ini", tmp.File("w.ini"), "--ready", "--count", "2", "--no-run"});
    ASSERT_TRUE(run.WaitReady()) << run.Err();
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) Touch(tmp.File(name));
    EXPECT_EQ(run.Wait(), 0) << run.Err();
    ASSERT_EQ(run.Lines().size(), 2u) << run.Out();
    EXPECT_EQ(SplitLine(run.Lines()[0]).File, "a.txt");
    EXPECT_EQ(SplitLine(run.Lines()[1]).File, "b.txt");
}

TEST(WatchRun, UnreadableSettingsFileOrNoEntryExitsWithTwoAndOneLine)
{
    TTempDir tmp;
    ASSERT_TRUE(WriteFile(tmp.File("empty.ini"), "[Options]\r\nCount=0\r\n"));
    // An entry without a mask is skipped by the load.
    ASSERT_TRUE(WriteFile(tmp.File("nomask.ini"), IniText({{"Texts", tmp.Path(), "", ""}})));
    ASSERT_EQ(mkdir(tmp.File("folder.ini").c_str(), 0755), 0);
    ASSERT_TRUE(WriteFile(tmp.File("locked.ini"), IniText({{"Texts", tmp.Path(), ".txt", ""}})));
    ASSERT_EQ(chmod(tmp.File("locked.ini").c_str(), 0), 0);
    struct TRow {
        std::string Path, Reason;
        bool SkipAsRoot;
    } rows[] = {
        {tmp.File("missing.ini"), "No such file or directory", false},
        {tmp.File("folder.ini"), "Is a directory", false},
        {tmp.File("locked.ini"), "Permission denied", true},
        {tmp.File("empty.ini"), "no watch entry", false},
        {tmp.File("nomask.ini"), "no watch entry", false},
    };
    for (const TRow& r : rows) {
        if (r.SkipAsRoot && geteuid() == 0) continue; // root reads any file
        TWatchRun run({"--ini", r.Path});
        EXPECT_EQ(run.Wait(), 2) << r.Path;
        EXPECT_EQ(std::count(run.Err().begin(), run.Err().end(), '\n'), 1) << run.Err();
        EXPECT_NE(run.Err().find(r.Path), std::string::npos) << run.Err();
        EXPECT_NE(run.Err().find(r.Reason), std::string::npos) << run.Err();
        EXPECT_EQ(run.Out(), "");
    }
}

TEST(WatchRun, HelpVersionAndWrongOptions)
{
    {
        TWatchRun run({"--help"});
        EXPECT_EQ(run.Wait(), 0);
        EXPECT_NE(run.Out().find("--no-run"), std::string::npos) << run.Out();
        EXPECT_NE(run.Out().find("offset from UTC"), std::string::npos) << run.Out();
        EXPECT_EQ(run.Err(), "");
    }
    {
        TWatchRun run({"--version"});
        EXPECT_EQ(run.Wait(), 0);
        EXPECT_EQ(run.Out(), std::string("sentinax-watch ") + SENTINAX_VERSION + "\n");
    }
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--bogus"}, {"--count", "0"}, {"--ini"}, {"stray"}}) {
        TWatchRun run(args);
        EXPECT_EQ(run.Wait(), 2) << args[0];
        EXPECT_NE(run.Err().find("Usage: sentinax-watch"), std::string::npos) << run.Err();
        EXPECT_EQ(run.Out(), "");
    }
}

} // namespace
