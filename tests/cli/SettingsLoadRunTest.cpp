// The real sentinax-watch on settings files that once held its start back: a
// huge Count with one far section, and a load long enough to be stopped.
#include "WatchRun.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

namespace {

// The bytes that Pid has read so far, or -1.
long long BytesRead(pid_t Pid)
{
    std::ifstream io("/proc/" + std::to_string(Pid) + "/io");
    std::string key;
    long long value = -1;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return -1;
}

TEST(WatchRun, AHugeCountWithOneFarSectionStartsAtOnceAndWarnsOnceAboutTheGap)
{
    // Walked index by index this took an hour and a half and wrote two
    // billion warnings; the test's timeout ends such a run.
    TTempDir tmp;
    const std::string d = tmp.Path();
    ASSERT_TRUE(WriteFile(tmp.File("w.ini"), "[Options]\r\nCount=2000000000\r\n"
                                             "[Lookouts0]\r\nName=Near\r\nDir=" +
                                                 d +
                                                 "/\r\nExt=.txt\r\n"
                                                 "[Lookouts3]\r\nName=Next\r\nDir=" +
                                                 d +
                                                 "/\r\nExt=.log\r\n"
                                                 "[Lookouts1999999999]\r\nName=Far\r\nDir=" +
                                                 d + "/\r\nExt=.doc\r\n"));
    TWatchRun run({"--ini", tmp.File("w.ini"), "--ready", "--no-run"});
    ASSERT_TRUE(run.WaitReady()) << run.Err();
    EXPECT_EQ(run.Err(), "sentinax-watch: Lookouts1 to Lookouts2: skipped: there are no such sections\n"
                         "sentinax-watch: Lookouts4 to Lookouts1999999998: skipped: there are no such sections\n"
                         "ready\n");
    for (const char* name : {"a.txt", "a.log", "a.doc"}) ASSERT_TRUE(WriteFile(tmp.File(name), ""));
    ASSERT_TRUE(run.WaitLines(3)) << run.Out();
    run.Signal(SIGTERM);
    EXPECT_EQ(run.Wait(), 0);
    // The entry is the third field of a line.
    std::set<std::string> entries;
    for (const std::string& line : run.Lines()) {
        const std::size_t first = line.find('\t'), second = line.find('\t', first + 1);
        entries.insert(line.substr(second + 1, line.find('\t', second + 1) - second - 1));
    }
    EXPECT_EQ(entries, (std::set<std::string>{"Near", "Next", "Far"})) << run.Out();
}

TEST(WatchRun, AStopSignalDuringALongLoadEndsItThere)
{
    // Two hundred thousand entries on a folder that is not there: seconds
    // of loading after the file is read.
    TTempDir tmp;
    const int entries = 200000;
    std::string ini = "[Options]\r\nCount=" + std::to_string(entries) + "\r\n";
    for (int i = 0; i < entries; ++i)
        ini += "[Lookouts" + std::to_string(i) + "]\r\nName=e" + std::to_string(i) + "\r\nDir=" + tmp.Path() +
               "/nosuch/\r\nExt=.txt\r\n";
    ASSERT_TRUE(WriteFile(tmp.File("w.ini"), ini));
    TWatchRun run({"--ini", tmp.File("w.ini"), "--ready", "--no-run"});
    // Stopped once it has read the file, the signal is there when it goes on.
    ASSERT_TRUE(WaitFor([&] { return BytesRead(run.Pid()) >= (long long)ini.size(); }, 30s, [] {}))
        << "the file was never read";
    run.Stop();
    run.Signal(SIGTERM);
    run.Continue();
    EXPECT_EQ(run.Wait(30s), 0);
    // Neither the rest of the load nor what follows it: the entries' states
    // and the ready line.
    EXPECT_EQ(run.Err().find("ready"), std::string::npos) << run.Err().substr(0, 300);
    EXPECT_EQ(run.ErrLines("waiting for folder").size(), 0u);
}

} // namespace
