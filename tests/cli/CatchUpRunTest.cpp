// The real sentinax-watch, stopped and started again over folders that change
// meanwhile: an entry with CatchUp=1 reports what came and went.
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using namespace std::chrono_literals;

const std::string kWatch = SENTINAX_WATCH;
const std::string kProbe = SENTINAX_LOG_PROBE;

// One run, its output and errors going to files of the test's folder. The
// entry "Probe" (no key, folder probe/) is in every settings file: a file
// made there after "ready" is reported after everything the start reported,
// so its line shows that nothing else is still to come.
class TRun {
public:
    TRun(const TTempDir& Tmp, int Number) : FTmp(Tmp), FOut(Tmp.File("out" + std::to_string(Number)))
    {
        FErr = FOut + ".err";
        std::vector<std::string> args = {kWatch, "--ini", Tmp.File("w.ini"), "--ready"};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, FOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, FErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (posix_spawn(&FPid, kWatch.c_str(), &actions, nullptr, argv.data(), environ) != 0) FPid = -1;
        posix_spawn_file_actions_destroy(&actions);
        FReady = WaitFor([&] { return Err().find("ready\n") != std::string::npos; }, 20s);
        // The probe's line comes after every line of the start.
        const std::string probe = Tmp.File("probe/p" + std::to_string(Number) + ".txt");
        WriteFile(probe, "");
        FProbed = WaitFor([&] { return Out().find(probe.substr(probe.rfind('/') + 1)) != std::string::npos; }, 20s);
    }
    ~TRun()
    {
        if (FPid > 0) Stop(SIGKILL);
    }
    bool Started() const { return FReady && FProbed; }
    std::string Out() const { return ReadFile(FOut); }
    std::string Err() const { return ReadFile(FErr); }
    // "ACTION FILE" of every line of Entry.
    std::vector<std::string> Events(const std::string& Entry) const
    {
        std::vector<std::string> events;
        const std::string out = Out();
        std::size_t start = 0, end;
        while ((end = out.find('\n', start)) != std::string::npos) {
            std::vector<std::string> f;
            std::size_t from = start, tab;
            while ((tab = out.find('\t', from)) != std::string::npos && tab < end) {
                f.push_back(out.substr(from, tab - from));
                from = tab + 1;
            }
            f.push_back(out.substr(from, end - from));
            if (f.size() == 5 && f[2] == Entry) events.push_back(f[1] + " " + f[4]);
            start = end + 1;
        }
        return events;
    }
    // Ends it with Sig; the exit code, or -1 for a death by signal.
    int Stop(int Sig = SIGTERM)
    {
        kill(FPid, Sig);
        int status = 0;
        waitpid(FPid, &status, 0);
        FPid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    const TTempDir& FTmp;
    std::string FOut, FErr;
    pid_t FPid = -1;
    bool FReady = false, FProbed = false;
};

struct TCatchUpEntry {
    std::string Name, Folder, Extra; // Extra: more keys, each line ended by CR LF
};

// The settings file: the probe, then Entries over folders of Tmp, each
// with the probe program as its command.
void WriteSettings(const TTempDir& Tmp, const std::vector<TCatchUpEntry>& Entries)
{
    std::vector<TCatchUpEntry> all = {{"Probe", "probe", ""}};
    all.insert(all.end(), Entries.begin(), Entries.end());
    std::string s = "[Options]\r\nCount=" + std::to_string(all.size()) + "\r\n";
    for (std::size_t i = 0; i < all.size(); ++i) {
        std::filesystem::create_directories(Tmp.File(all[i].Folder));
        s += "[Lookouts" + std::to_string(i) + "]\r\nName=" + all[i].Name + "\r\nDir=" + Tmp.File(all[i].Folder) +
             "/\r\nExt=" + (i == 0 ? ".txt" : ".pdf") + "\r\nRunFile=" + kProbe + " " + Tmp.File("ran") +
             " [FileName]\r\nHideRunFile=0\r\n" + all[i].Extra;
    }
    ASSERT_TRUE(WriteFile(Tmp.File("w.ini"), s));
}

// The state files in Tmp, by name.
std::vector<std::string> StateFiles(const TTempDir& Tmp)
{
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::directory_iterator(Tmp.Path()))
        if (e.path().filename().string().rfind("sentinax-catchup-", 0) == 0) found.push_back(e.path().string());
    std::sort(found.begin(), found.end());
    return found;
}

// The files the probe command was started for, the probe's own left out,
// sorted: the commands run side by side and append in any order.
std::vector<std::string> Ran(const TTempDir& Tmp)
{
    std::vector<std::string> ran;
    const std::string text = ReadFile(Tmp.File("ran"));
    std::size_t start = 0, end;
    while ((end = text.find('\0', start)) != std::string::npos) {
        const std::string name = text.substr(start, end - start);
        if (name.size() < 4 || name.compare(name.size() - 4, 4, ".txt") != 0) ran.push_back(name);
        start = end + 1;
    }
    std::sort(ran.begin(), ran.end());
    return ran;
}

using TEvents = std::vector<std::string>;

TEST(CatchUpRun, WhatCameAndWentWhileStoppedIsReportedOnceAtTheNextStartAndNeverAgain)
{
    TTempDir tmp;
    WriteSettings(tmp, {{"Scans", "scans", "CatchUp=1\r\n"}, {"Plain", "plain", ""}});
    ASSERT_TRUE(WriteFile(tmp.File("scans/old.pdf"), "old"));
    ASSERT_TRUE(WriteFile(tmp.File("scans/kept.pdf"), "kept"));
    {
        // The first start records what is there without a word about it.
        TRun first(tmp, 1);
        ASSERT_TRUE(first.Started()) << first.Err();
        EXPECT_EQ(first.Events("Scans"), TEvents{});
        EXPECT_EQ(first.Stop(), 0) << first.Err();
    }
    // Only the entry with the key keeps a picture.
    ASSERT_EQ(StateFiles(tmp).size(), 1u);

    ASSERT_TRUE(WriteFile(tmp.File("scans/a.pdf"), "scan a"));
    ASSERT_TRUE(WriteFile(tmp.File("scans/b.pdf"), "scan b"));
    ASSERT_TRUE(WriteFile(tmp.File("scans/note.doc"), "not a scan"));
    ASSERT_EQ(unlink(tmp.File("scans/old.pdf").c_str()), 0);
    ASSERT_TRUE(WriteFile(tmp.File("plain/missed.pdf"), "not caught up"));
    {
        TRun second(tmp, 2);
        ASSERT_TRUE(second.Started()) << second.Err();
        EXPECT_EQ(second.Events("Scans"), (TEvents{"1 a.pdf", "1 b.pdf", "2 old.pdf"}));
        EXPECT_EQ(second.Events("Plain"), TEvents{});
        // One command per file that came, none for the rest. The commands
        // run on their own, and may write after the lines were printed.
        WaitFor([&] { return Ran(tmp).size() >= 2; }, 20s);
        EXPECT_EQ(Ran(tmp), (TEvents{"a.pdf", "b.pdf"}));
        // What comes while it runs is reported as ever, and kept too.
        ASSERT_TRUE(WriteFile(tmp.File("scans/c.pdf"), "scan c"));
        ASSERT_TRUE(WaitFor([&] { return second.Events("Scans").size() == 4; }, 10s)) << second.Out();
        EXPECT_EQ(second.Stop(), 0) << second.Err();
    }
    {
        TRun third(tmp, 3);
        ASSERT_TRUE(third.Started()) << third.Err();
        EXPECT_EQ(third.Events("Scans"), TEvents{});
        EXPECT_EQ(third.Stop(), 0) << third.Err();
    }
    WaitFor([&] { return Ran(tmp).size() >= 3; }, 20s);
    EXPECT_EQ(Ran(tmp), (TEvents{"a.pdf", "b.pdf", "c.pdf"}));
}

TEST(CatchUpRun, AfterAKillWhatCameWhileDownIsReportedAndWhatWasSavedIsNot)
{
    TTempDir tmp;
    WriteSettings(tmp, {{"Scans", "scans", "CatchUp=1\r\n"}});
    {
        TRun first(tmp, 1);
        ASSERT_TRUE(first.Started()) << first.Err();
        ASSERT_TRUE(WriteFile(tmp.File("scans/a.pdf"), "a"));
        ASSERT_TRUE(WaitFor([&] { return first.Events("Scans") == TEvents{"1 a.pdf"}; }, 10s)) << first.Out();
        // Within a second or so the picture on disk holds it.
        ASSERT_EQ(StateFiles(tmp).size(), 1u);
        const std::string state = StateFiles(tmp)[0];
        ASSERT_TRUE(WaitFor([&] { return ReadFile(state).find(" a.pdf\n") != std::string::npos; }, 10s));
        EXPECT_EQ(first.Stop(SIGKILL), -1);
    }
    ASSERT_TRUE(WriteFile(tmp.File("scans/b.pdf"), "b"));
    TRun second(tmp, 2);
    ASSERT_TRUE(second.Started()) << second.Err();
    EXPECT_EQ(second.Events("Scans"), TEvents{"1 b.pdf"});
}

struct TDamage {
    const char* Label;
    std::function<void(const std::string& State, const std::string& Foreign)> Spoil;
};

void PrintTo(const TDamage& D, std::ostream* Os)
{
    *Os << D.Label;
}

class CatchUpDamaged : public ::testing::TestWithParam<TDamage> {};

TEST_P(CatchUpDamaged, IsSetAsideWithAWarningAndNeverTrusted)
{
    TTempDir tmp;
    WriteSettings(tmp, {{"Scans", "scans", "CatchUp=1\r\n"}, {"Other", "other", "CatchUp=1\r\n"}});
    ASSERT_TRUE(WriteFile(tmp.File("scans/old.pdf"), "old"));
    ASSERT_TRUE(WriteFile(tmp.File("other/x.pdf"), "x"));
    {
        TRun first(tmp, 1);
        ASSERT_TRUE(first.Started()) << first.Err();
        EXPECT_EQ(first.Stop(), 0);
    }
    // Which file is whose: the one that names the scans folder.
    std::vector<std::string> states = StateFiles(tmp);
    ASSERT_EQ(states.size(), 2u);
    if (ReadFile(states[0]).find(tmp.File("scans/")) == std::string::npos) std::swap(states[0], states[1]);
    GetParam().Spoil(states[0], states[1]);
    const std::string spoilt = ReadFile(states[0]);
    ASSERT_EQ(unlink(tmp.File("scans/old.pdf").c_str()), 0);
    ASSERT_TRUE(WriteFile(tmp.File("scans/new.pdf"), "new"));

    TRun second(tmp, 2);
    ASSERT_TRUE(second.Started()) << second.Err();
    // Nothing is told from a picture that cannot be trusted: what is there
    // is recorded as at a first start.
    EXPECT_EQ(second.Events("Scans"), TEvents{});
    EXPECT_NE(second.Err().find("Scans: the state file was damaged or another entry's; set aside as " + states[0] +
                                ".damaged"),
              std::string::npos)
        << second.Err();
    EXPECT_EQ(ReadFile(states[0] + ".damaged"), spoilt);
    EXPECT_EQ(second.Stop(), 0);
    EXPECT_NE(ReadFile(states[0]).find(" new.pdf\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    CatchUpRun, CatchUpDamaged,
    ::testing::Values(
        TDamage{"CutShort",
                [](const std::string& S, const std::string&) {
                    ASSERT_EQ(truncate(S.c_str(), off_t(ReadFile(S).size() - 10)), 0);
                }},
        TDamage{"ChangedByHand",
                [](const std::string& S, const std::string&) {
                    std::string text = ReadFile(S);
                    const std::size_t at = text.find(" old.pdf\n");
                    ASSERT_NE(at, std::string::npos);
                    text[at + 1] = 'b';
                    ASSERT_TRUE(WriteFile(S, text));
                }},
        TDamage{"AnotherEntrys", [](const std::string& S,
                                    const std::string& Foreign) { ASSERT_TRUE(WriteFile(S, ReadFile(Foreign))); }},
        TDamage{"Empty", [](const std::string& S, const std::string&) { ASSERT_TRUE(WriteFile(S, "")); }}),
    [](const ::testing::TestParamInfo<TDamage>& I) { return std::string(I.param.Label); });

TEST(CatchUpRun, ATreeThatWaitsForWrittenFilesReportsWhatCameBelowOnceItStandsStill)
{
    TTempDir tmp;
    WriteSettings(tmp, {{"Tree", "tree", "Subtree=1\r\nWaitWritten=1\r\nCatchUp=1\r\n"}});
    ASSERT_TRUE(WriteFile(tmp.File("tree/top.pdf"), "top"));
    {
        TRun first(tmp, 1);
        ASSERT_TRUE(first.Started()) << first.Err();
        EXPECT_EQ(first.Stop(), 0);
    }
    std::filesystem::create_directories(tmp.File("tree/sub/deeper"));
    ASSERT_TRUE(WriteFile(tmp.File("tree/sub/deeper/a.pdf"), "a"));
    ASSERT_EQ(unlink(tmp.File("tree/top.pdf").c_str()), 0);
    TRun second(tmp, 2);
    ASSERT_TRUE(second.Started()) << second.Err();
    // The removal at once; the new file after its second look.
    ASSERT_TRUE(WaitFor([&] { return second.Events("Tree").size() >= 2; }, 10s)) << second.Out();
    EXPECT_EQ(second.Events("Tree"), (TEvents{"2 top.pdf", "1 sub/deeper/a.pdf"}));
}

} // namespace
