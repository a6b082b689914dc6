// A process killed in the middle of saving must leave a whole settings file: the old
// one or the new one, never a mix or an empty file.
#include "SettingsFixture.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <csignal>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

TEST_F(TIniTest, KilledWritersLeaveAWholeFile)
{
    // A file the size of a thousand entries, so that a write takes long enough to be
    // hit in the middle, and a counter in the last section that the writers advance.
    IniBeginUpdate();
    for (int i = 0; i < 1000; ++i) {
        IniSection = "Lookouts" + std::to_string(i);
        IniWriteString("Name", "Документ номер " + std::to_string(i));
        IniWriteString("Dir", "/home/user/Документы/" + std::to_string(i) + "/");
        IniWriteString("Ext", ".txt");
        IniWriteString("RunFile", "notepad \"[Dir][FileName]\"");
        IniWriteString("HideRunFile", "0");
    }
    ASSERT_TRUE(IniEndUpdate());
    const std::string base = ReadFile(FPath);
    ASSERT_GT(base.size(), 100000u);
    auto expected = [&](long n) { return base + "[State]\r\nMarker=" + std::to_string(n) + "\r\n"; };
    IniSection = "State";
    ASSERT_TRUE(IniWriteString("Marker", "0"));

    // Kill within a span of a few writes, measured here so that a slow build (a
    // sanitizer) or a slow disk is hit mid-write as often as a fast one.
    const auto start = std::chrono::steady_clock::now();
    for (int i = 1; i <= 5; ++i) ASSERT_TRUE(IniWriteString("Marker", std::to_string(-i)));
    const auto writeTime =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start) / 5;
    ASSERT_TRUE(IniWriteString("Marker", "0"));

    std::mt19937 random(std::random_device{}());
    long last = 0;
    for (int round = 0; round < 200; ++round) {
        int ready[2];
        ASSERT_EQ(0, pipe(ready));
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(ready[0]);
            IniSection = "State";
            long n = IniReadInt("Marker");
            // One whole write first, so that every round moves the counter on.
            IniWriteString("Marker", std::to_string(++n));
            const char go = 1;
            if (write(ready[1], &go, 1) != 1) _exit(1);
            for (;;) IniWriteString("Marker", std::to_string(++n));
        }
        close(ready[1]);
        char go = 0;
        while (read(ready[0], &go, 1) < 0 && errno == EINTR) {}
        close(ready[0]);
        std::this_thread::sleep_for(std::chrono::microseconds(random() % (3 * writeTime.count() + 1)));
        ASSERT_EQ(0, kill(pid, SIGKILL));
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself in round " << round;

        const long now = IniReadInt("Marker");
        ASSERT_GT(now, last) << "round " << round << ": the counter did not move on";
        const std::string file = ReadFile(FPath);
        ASSERT_TRUE(file == expected(now)) << "round " << round << ": the file is not whole: " << file.size()
                                           << " bytes, expected " << expected(now).size();
        last = now;
    }
    // A kill between creating and renaming a temporary file leaves that file behind,
    // hidden; nothing else may appear. Their number shows that kills did land in the
    // middle of writes.
    int leftovers = 0;
    for (const std::string& name : ListFolder(FDir.Path()))
        if (name != "Lookouts.ini") {
            EXPECT_EQ(0u, name.rfind(".Lookouts.ini.tmp-", 0)) << name;
            ++leftovers;
        }
    EXPECT_GT(leftovers, 0) << "no kill landed in the middle of a write: the test proved nothing";
    std::printf("one write %lld us; counter at %ld after 200 kills, %d of them mid-write\n",
                static_cast<long long>(writeTime.count()), last, leftovers);
}
