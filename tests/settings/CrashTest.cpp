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

    std::mt19937 random(std::random_device{}());
    long last = 0;
    int advanced = 0;
    for (int round = 0; round < 200; ++round) {
        int ready[2];
        ASSERT_EQ(0, pipe(ready));
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(ready[0]);
            IniSection = "State";
            long n = IniReadInt("Marker");
            const char go = 1;
            if (write(ready[1], &go, 1) != 1) _exit(1);
            for (;;) IniWriteString("Marker", std::to_string(++n));
        }
        close(ready[1]);
        char go = 0;
        while (read(ready[0], &go, 1) < 0 && errno == EINTR) {}
        close(ready[0]);
        // A random moment within the first few writes.
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 4000));
        ASSERT_EQ(0, kill(pid, SIGKILL));
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself in round " << round;

        const long now = IniReadInt("Marker");
        ASSERT_GE(now, last) << "round " << round << ": the counter went back";
        const std::string file = ReadFile(FPath);
        ASSERT_TRUE(file == expected(now)) << "round " << round << ": the file is not whole: " << file.size()
                                           << " bytes, expected " << expected(now).size();
        if (now > last) ++advanced;
        last = now;
    }
    EXPECT_GT(advanced, 0) << "no writer ever completed a write: the kills proved nothing";
    // A kill between creating and renaming a temporary file leaves that file behind,
    // hidden; nothing else may appear.
    for (const std::string& name : ListFolder(FDir.Path()))
        if (name != "Lookouts.ini") {
            EXPECT_EQ(0u, name.rfind(".Lookouts.ini.tmp-", 0)) << name;
        }
    std::printf("writes completed in %d of 200 rounds; counter at %ld\n", advanced, last);
}
