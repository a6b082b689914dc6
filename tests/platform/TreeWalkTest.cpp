// The reading of a folder moved into a watched tree, as the main thread sees
// it: what it does meanwhile must not wait for a read that grows with the
// files.
#include "DirWatch.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <set>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The names of the records in one delivery.
std::vector<std::u16string> Names(const unsigned char* Buffer)
{
    std::vector<std::u16string> out;
    std::size_t pos = 0;
    for (;;) {
        std::uint32_t next, len;
        std::memcpy(&next, Buffer + pos, 4);
        std::memcpy(&len, Buffer + pos + 8, 4);
        std::u16string name;
        for (std::uint32_t i = 0; i < len / 2; ++i)
            name += char16_t(Buffer[pos + 12 + 2 * i] | Buffer[pos + 13 + 2 * i] << 8);
        out.push_back(name);
        if (next == 0) return out;
        pos += next;
    }
}

// The names Port gets up to the file Mark, made now in Top: what was done
// before it has all come by then.
std::set<std::u16string> NamesUntil(TChangePort& Port, const std::string& Top, const std::u16string& Mark)
{
    std::set<std::u16string> seen;
    const int fd = open((Top + "/" + std::string(Mark.begin(), Mark.end())).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC,
                        0644);
    EXPECT_GE(fd, 0);
    close(fd);
    alignas(4) static unsigned char buffer[65536];
    while (!seen.count(Mark)) {
        if (!WaitFor([&] { return Port.Ready(); }, 10s)) {
            ADD_FAILURE() << "no mark after " << seen.size() << " names";
            break;
        }
        std::memset(buffer, 0, sizeof buffer);
        std::uint32_t bytes;
        if (Port.Wait(buffer, sizeof buffer, bytes) != TChangePort::psRecords) continue;
        for (const std::u16string& n : Names(buffer)) seen.insert(n);
    }
    seen.erase(Mark);
    return seen;
}

// A folder of a tree that is a link by the time it is read, as when it was
// replaced between its event and its walk: the walk stays inside the tree.
TEST(InotifySource, AFolderReplacedByALinkBeforeItsWalkIsNotFollowed)
{
    TTempDir dir;
    const std::string top = dir.File("top"), outside = dir.File("outside");
    ASSERT_EQ(mkdir(top.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((outside + "/deep").c_str(), 0755), 0);
    for (const char* f : {"/secret.txt", "/deep/secret.txt"})
        ASSERT_EQ(close(open((outside + f).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644)), 0);
    TInotifySource src;
    int error;
    const auto port = src.Open(top, {true, false}, error);
    ASSERT_TRUE(port) << error;
    ASSERT_EQ(src.KernelWatchCount(), 1u);
    ASSERT_EQ(symlink(outside.c_str(), (top + "/x").c_str()), 0);
    ASSERT_EQ(NamesUntil(*port, top, u"m1"), (std::set<std::u16string>{u"x"}));

    // What the kernel reports when x was a folder a moment before.
    src.Inject({{port->FWd, IN_CREATE | IN_ISDIR, 0, "x"}});
    EXPECT_EQ(NamesUntil(*port, top, u"m2"), std::set<std::u16string>{});
    EXPECT_EQ(src.KernelWatchCount(), 1u) << "the link's target is watched";
    EXPECT_EQ(port->FTreeError.load(), 0);
    src.Close(port);
}

// A tree deeper than the folders a walk holds open: those it let go are
// opened again from below for their other folders, and every file is found.
TEST(InotifySource, ADeepTreeIsReadWhole)
{
    constexpr int kDepth = 100;
    TTempDir dir;
    std::string path = dir.Path();
    std::u16string below;
    std::set<std::u16string> want;
    for (int i = 0; i < kDepth; ++i) {
        ASSERT_EQ(mkdir((path + "/b").c_str(), 0755), 0);
        ASSERT_EQ(close(open((path + "/b/f").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644)), 0);
        want.insert(below + u"b/f");
        path += "/a";
        below += u"a/";
        ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    }
    TInotifySource src;
    int error;
    const auto port = src.OpenPresent(dir.Path(), {true, false}, error);
    ASSERT_TRUE(port) << error;
    EXPECT_EQ(NamesUntil(*port, dir.Path(), u"mark"), want);
    EXPECT_EQ(src.KernelWatchCount(), std::size_t(1 + 2 * kDepth));
    EXPECT_EQ(port->FTreeError.load(), 0);
    src.Close(port);
}

// Deleting an entry, or changing its file type, closes its port from the main
// thread; the reader meanwhile reads a big folder just moved into another
// entry's tree. The close comes back while the read goes on, and the tree
// still gets every file once.
TEST(InotifySource, ClosingAPortDoesNotWaitForTheReadOfAFolderMovedIntoATree)
{
    constexpr int kFolders = 100, kPerFolder = 1000;
    constexpr std::size_t kFiles = std::size_t(kFolders) * kPerFolder;
    TTempDir dir;
    const std::string top = dir.File("top"), big = dir.File("big");
    ASSERT_EQ(mkdir(top.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.File("other").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(big.c_str(), 0755), 0);
    char name[32];
    for (int d = 0; d < kFolders; ++d) {
        std::snprintf(name, sizeof name, "/d%03d", d);
        const std::string folder = big + name;
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        for (int f = 0; f < kPerFolder; ++f) {
            std::snprintf(name, sizeof name, "/f%04d", f);
            const int fd = open((folder + name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0) << folder << name;
            close(fd);
        }
    }
    TInotifySource src;
    int error;
    const auto tree = src.Open(top, {true, false}, error);
    ASSERT_TRUE(tree) << error;
    const auto other = src.Open(dir.File("other"), {}, error);
    ASSERT_TRUE(other) << error;

    ASSERT_EQ(rename(big.c_str(), (top + "/big").c_str()), 0);
    // The read has begun once its first files are queued.
    ASSERT_TRUE(WaitFor([&] { return tree->Queued() > 0; }, 60s)) << "the folder moved in was never read";
    const std::size_t before = tree->Queued();
    const auto start = Clock::now();
    src.Close(other);
    const auto took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    const std::size_t after = tree->Queued();
    RecordProperty("CloseMicroseconds", int(took * 1000));
    ASSERT_LT(before, kFiles) << "the read was over before the close: too small a tree to show anything";
    // Not a timing: a close that waited for the read would come back only
    // once every file was queued.
    EXPECT_LT(after, kFiles) << "the close waited " << took << " ms, for the whole read";

    // Every file once, and nothing else, before the mark made after them.
    ASSERT_EQ(close(open((top + "/mark").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644)), 0);
    std::map<std::u16string, int> seen;
    alignas(4) static unsigned char buffer[65536];
    const auto deadline = Clock::now() + 120s;
    while (!seen.count(u"mark") && Clock::now() < deadline) {
        if (!WaitFor([&] { return tree->Ready(); }, 30s)) break;
        std::memset(buffer, 0, sizeof buffer);
        std::uint32_t bytes;
        ASSERT_EQ(tree->Wait(buffer, sizeof buffer, bytes), TChangePort::psRecords) << seen.size() << " names so far";
        for (const std::u16string& n : Names(buffer)) ++seen[n];
    }
    ASSERT_TRUE(seen.count(u"mark")) << "no mark after " << seen.size() << " names";
    EXPECT_EQ(seen.size(), kFiles + 1);
    int twice = 0;
    for (const auto& [n, count] : seen) twice += count != 1;
    EXPECT_EQ(twice, 0) << "names reported more than once";
    EXPECT_EQ(seen.count(u"big/d042/f0999"), 1u);
    src.Close(tree);
}

} // namespace
