/*
 * Checks how a command line is split into arguments and how the programs started from it run and
 * are reaped. The launch tests start a probe program that writes what it received to a report
 * file, which ReadReport waits for and parses for comparison. One test goes the longer way,
 * filling a watcher's buffer with change records and letting it start the commands. The reaping
 * tests compare the launcher's own count of children with what the kernel says through /proc and
 * waitpid. Launches are asynchronous, so results are waited for before they are checked.
 */
#include "Launch.h"
#include "NotifyBuffer.h"
#include "TempDir.h"
#include "wfsU.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// Tests put this path in double quotes inside their command lines, so a space in it would not
// split it.
const std::string kProbe = SENTINAX_ARGV_PROBE;

struct TReport {
    std::vector<std::string> Args;
    std::vector<int> Fds;
    // Lines with any key other than arg or fd land here. Looking up a missing key yields an empty
    // string, so an absent fact fails its comparison.
    std::map<std::string, std::string> Facts;
};

// Waits for the probe's report at Path.
bool ReadReport(const std::string& Path, TReport& Report)
{
    if (!WaitFor([&] { return access(Path.c_str(), F_OK) == 0; })) return false;
    std::ifstream in(Path);
    std::string line;
    while (std::getline(in, line)) {
        const auto colon = line.find(':');
        // Only the first colon separates, so a value may hold more of them. Without a colon, find
        // gives npos and npos + 1 wraps to 0, which makes both key and value the whole line.
        const std::string key = line.substr(0, colon), value = line.substr(colon + 1);
        if (key == "arg") Report.Args.push_back(value);
        else if (key == "fd") Report.Fds.push_back(std::stoi(value));
        else Report.Facts[key] = value;
    }
    return true;
}

// Gives an empty string when the link cannot be read. readlink writes no terminating zero, so the
// length has to come from its result.
std::string LinkTarget(const std::string& Path)
{
    char buf[4096];
    const ssize_t n = readlink(Path.c_str(), buf, sizeof buf - 1);
    return n < 0 ? std::string() : std::string(buf, std::size_t(n));
}

// Processes whose parent is this process, as (pid, state letter).
std::vector<std::pair<int, char>> OwnChildren()
{
    std::vector<std::pair<int, char>> out;
    DIR* d = opendir("/proc");
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        std::ifstream in(std::string("/proc/") + e->d_name + "/stat");
        std::string stat;
        std::getline(in, stat);
        // The line reads "pid (name) state ppid ...", and the name may itself hold spaces and
        // parentheses, so the last one is the anchor. In "42 (a) b) S 7" the state is two
        // characters after it and the parent pid four. A process that ended since readdir leaves
        // the line empty and is skipped.
        const auto close = stat.rfind(')');
        if (close == std::string::npos || close + 4 > stat.size()) continue;
        char state = stat[close + 2];
        const int ppid = std::atoi(stat.c_str() + close + 4);
        if (ppid == getpid()) out.emplace_back(std::atoi(e->d_name), state);
    }
    closedir(d);
    return out;
}

TEST(SplitCommandLine, Table)
{
    using TArgs = std::vector<std::string>;
    // Quotes group text without ending an argument, so a"b c"d becomes "ab cd". An empty pair
    // still yields an empty argument, while blanks alone yield none.
    const std::pair<const char*, TArgs> cases[] = {
        {"edit a b", {"edit", "a", "b"}},
        {"  edit\t a \n", {"edit", "a"}},
        {"edit \"/in/a b.txt\"", {"edit", "/in/a b.txt"}},
        {"edit a\"b c\"d", {"edit", "ab cd"}},
        {"edit \"\" x", {"edit", "", "x"}},
        {"c:\\in\\a.txt", {"c:\\in\\a.txt"}},
        {"a\\\"b c\"", {"a\\b c"}},          // a backslash escapes nothing
        {"edit \"open to the end", {"edit", "open to the end"}},
        {"$(id) `id` a;b x|y&&z", {"$(id)", "`id`", "a;b", "x|y&&z"}},
        {"", {}},
        {"   ", {}},
    };
    for (const auto& [line, args] : cases) EXPECT_EQ(SplitCommandLine(line), args) << line;
}

TEST(WinExec, FalseWhenNothingCanBeStarted)
{
    TTempDir dir;
    for (const std::string& line : {std::string(""), std::string("   "), std::string("\"\" x"),
                                   std::string("sentinax-no-such-program-7c1f"),
                                   dir.File("missing"), dir.Path()})
        EXPECT_FALSE(WinExec(line, SW_SHOWNORMAL)) << "'" << line << "'";
    // Failed starts must not stay in the count of children either.
    EXPECT_TRUE(WaitFor([] { return UnreapedChildren() == 0; }));
}

TEST(WinExec, ChildInheritsNoDescriptorAndReadsDevNull)
{
    TTempDir dir;
    // Not close-on-exec: the launch itself must keep it from the child.
    const int leaked = open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY);
    // A descriptor below 3 would be hidden among the standard ones that the child is expected to
    // have.
    ASSERT_GE(leaked, 3);
    const std::string ourStderr = LinkTarget("/proc/self/fd/2");
    for (int show : {SW_SHOWNORMAL, SW_HIDE}) {
        SCOPED_TRACE(show);
        // Each mode needs its own file, or the second wait would be met by the first report.
        const std::string report = dir.File("report" + std::to_string(show));
        ASSERT_TRUE(WinExec("\"" + kProbe + "\" \"" + report + "\" one \"two three\"", show));
        TReport r;
        ASSERT_TRUE(ReadReport(report, r));
        EXPECT_EQ(r.Args, (std::vector<std::string>{"one", "two three"}));
        EXPECT_EQ(r.Fds, (std::vector<int>{0, 1, 2}));
        EXPECT_EQ(r.Facts["stdin"], "/dev/null");
        if (show == SW_HIDE) {
            EXPECT_EQ(r.Facts["stdout"], "/dev/null");
            EXPECT_EQ(r.Facts["stderr"], "/dev/null");
            EXPECT_EQ(r.Facts["ownsession"], "1");
        } else {
            // A shown program's standard output is expected on our standard error, not on our
            // standard output.
            EXPECT_EQ(r.Facts["stdout"], ourStderr);
            EXPECT_EQ(r.Facts["stderr"], ourStderr);
            EXPECT_EQ(r.Facts["ownsession"], "0");
        }
    }
    close(leaked);
}

// Names that a shell would act on reach the program as plain text, through
// the whole road from the change record to the launch.
TEST(WinExec, NoShellBetweenTheNameAndTheProgram)
{
    TTempDir dir;
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir.Path().c_str()), 0); // where a shell's "touch pwned" would land
    {
        TWFS w("Text", "*", dir.Path(), "\"" + kProbe + "\" \"[Dir]out-[FileName]\" \"[FileName]\" [FileName]",
               true, 65, false, [](TInfoCallBack) {});
        const std::pair<std::string, std::vector<std::string>> names[] = {
            {"$(touch pwned).txt", {"$(touch", "pwned).txt"}},
            {"a;b.txt", {"a;b.txt"}},
            {"`id`.txt", {"`id`.txt"}},
            {"x|y&&z.txt", {"x|y&&z.txt"}},
        };
        std::vector<TRecord> records;
        for (const auto& n : names) records.push_back({1, U16(n.first)});
        // The records go straight into the watcher's buffer, so ProcessChanges runs here without
        // the kernel reporting any change.
        FillBuffer(w, records);
        w.ProcessChanges();
        for (const auto& [name, unquoted] : names) {
            TReport r;
            ASSERT_TRUE(ReadReport(dir.File("out-" + name), r)) << name;
            std::vector<std::string> expected{name};
            expected.insert(expected.end(), unquoted.begin(), unquoted.end());
            EXPECT_EQ(r.Args, expected);
        }
    }
    // Checked after the reports have arrived, when the commands have demonstrably run.
    EXPECT_NE(access(dir.File("pwned").c_str(), F_OK), 0);
    ASSERT_EQ(chdir(cwd), 0);
}

TEST(WinExec, ThousandLaunchesLeaveNoZombie)
{
    // Odd rounds start hidden and even ones shown, so both ways of starting are covered.
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(WinExec("true", i % 2 ? SW_HIDE : SW_SHOWNORMAL)) << i;
    EXPECT_TRUE(WaitFor([] { return UnreapedChildren() == 0; }, std::chrono::seconds(60)))
        << UnreapedChildren() << " children not reaped";
    // A second look through /proc, which does not depend on the launcher's own count.
    std::vector<std::pair<int, char>> zombies;
    for (const auto& c : OwnChildren())
        if (c.second == 'Z') zombies.push_back(c);
    // The message is built only when the check fails, so zombies[0] exists whenever it is read.
    EXPECT_TRUE(zombies.empty()) << zombies.size() << " zombies, first pid " << zombies[0].first;
}

TEST(WinExec, ReapsOnlyItsOwnChildren)
{
    // A child started by someone else, already ended but not yet waited for.
    pid_t other = -1;
    char arg0[] = "true";
    char* argv[] = {arg0, nullptr};
    ASSERT_EQ(posix_spawnp(&other, "true", nullptr, nullptr, argv, environ), 0);
    siginfo_t info{};
    // WNOWAIT waits for the end but leaves the child unreaped, so reaping code that waited for any
    // child would take this one.
    ASSERT_EQ(waitid(P_PID, id_t(other), &info, WEXITED | WNOWAIT), 0);

    for (int i = 0; i < 20; ++i) ASSERT_TRUE(WinExec("true", SW_HIDE));
    ASSERT_TRUE(WaitFor([] { return UnreapedChildren() == 0; }));
    int status = -1;
    // Had the launcher reaped it, waitpid would return -1 instead of the pid.
    EXPECT_EQ(waitpid(other, &status, 0), other) << "the other child was reaped behind our back";
}

} // namespace
