// Entries that catch up, on real folders: the picture's file, the read after
// the watch is set up, and the group's changes of an entry.
#include "Entries.h"
#include "Picture.h"
#include "TempDir.h"
#include "wfsGroup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using TSeen = std::vector<std::pair<int, std::string>>;

TEST(Picture, NamesOfAnyBytesComeBackAndAFileOfAnotherEntryIsSetAside)
{
    TTempDir tmp;
    const std::string path = PictureFileName(tmp.Path(), "me");
    TPicture saved;
    saved.Files["line\nbreak.pdf"] = {1, 2, 3, 4};
    saved.Files["sp ace 12 34.pdf"] = {5, 6, 7, 8};
    saved.Files["bad\xff byte.pdf"] = {9, 10, 11, 12};
    int error = 0;
    ASSERT_TRUE(saved.Save(path, "me", error)) << error;

    TPicture read;
    std::string aside;
    ASSERT_EQ(read.Load(path, "me", aside, error), TPicture::plRead);
    EXPECT_EQ(read.Files, saved.Files);
    EXPECT_EQ(read.Load(tmp.File("none"), "me", aside, error), TPicture::plMissing);

    const std::string text = ReadFile(path);
    ASSERT_EQ(read.Load(path, "someone else", aside, error), TPicture::plSetAside);
    EXPECT_TRUE(read.Files.empty());
    EXPECT_EQ(aside, path + ".damaged");
    EXPECT_EQ(ReadFile(aside), text);
    EXPECT_FALSE(fs::exists(path));
}

// An entry over Dir that catches up, with its picture in Dir's parent.
struct TCatchingUp {
    TSeen Seen;
    std::unique_ptr<TWFS> W;
    TCatchingUp(const std::string& Dir, const std::string& StateFolder)
    {
        W = std::make_unique<TWFS>("Scans", ".pdf", Dir, "", 0, 65, false,
                                   [this](TInfoCallBack I) { Seen.emplace_back(I.Action, I.FileName); });
        W->FLauncher = nullptr;
        W->FCatchUp = true;
        W->FPictureIdentity = "scans";
        W->FPicturePath = PictureFileName(StateFolder, W->FPictureIdentity);
    }
    bool Open() { return W->OpenWatch() && (W->Resume(), true); }
    bool WaitSeen(std::size_t Count)
    {
        return WaitFor([&] { return Seen.size() >= Count; }, 10s, [] { CheckSynchronize(); });
    }
};

struct TBetween {
    const char* Label;
    std::vector<std::string> Before; // in the folder at the first start
    std::function<void(const TTempDir&)> Change;
    TSeen Expected;
};

void PrintTo(const TBetween& B, std::ostream* Os)
{
    *Os << B.Label;
}

class CatchUpBetween : public ::testing::TestWithParam<TBetween> {};

// A change after the watch is set up and before the folder is read is seen
// by both: it is told once.
TEST_P(CatchUpBetween, AChangeBothReadAndWatchedIsToldOnce)
{
    TTempDir state, in;
    for (const std::string& name : GetParam().Before) ASSERT_TRUE(WriteFile(in.File(name), name));
    {
        TCatchingUp first(in.Path(), state.Path());
        ASSERT_TRUE(first.Open());
        ASSERT_TRUE(WaitFor([&] { return fs::exists(first.W->FPicturePath); }, 10s, [] { CheckSynchronize(); }));
    }
    TCatchingUp w(in.Path(), state.Path());
    ASSERT_TRUE(w.Open());
    // The read is queued to the main thread and runs at the next pump.
    GetParam().Change(in);
    // A last file: once it is told, every event before it has been.
    ASSERT_TRUE(
        WaitFor([&] { return w.Seen.size() >= GetParam().Expected.size(); }, 10s, [] { CheckSynchronize(); }));
    ASSERT_TRUE(WriteFile(in.File("zz.pdf"), "last"));
    TSeen expected = GetParam().Expected;
    expected.emplace_back(1, "zz.pdf");
    ASSERT_TRUE(w.WaitSeen(expected.size()));
    EXPECT_EQ(w.Seen, expected);
}

INSTANTIATE_TEST_SUITE_P(
    CatchUp, CatchUpBetween,
    ::testing::Values(TBetween{"Created",
                               {},
                               [](const TTempDir& D) { ASSERT_TRUE(WriteFile(D.File("a.pdf"), "a")); },
                               TSeen{{1, "a.pdf"}}},
                      TBetween{"Removed",
                               {"a.pdf"},
                               [](const TTempDir& D) { ASSERT_EQ(unlink(D.File("a.pdf").c_str()), 0); },
                               TSeen{{2, "a.pdf"}}},
                      TBetween{"Renamed",
                               {"a.pdf"},
                               [](const TTempDir& D) { fs::rename(D.File("a.pdf"), D.File("b.pdf")); },
                               TSeen{{1, "b.pdf"}, {2, "a.pdf"}}}),
    [](const ::testing::TestParamInfo<TBetween>& I) { return std::string(I.param.Label); });

std::vector<std::string> StateFiles(const TTempDir& State)
{
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(State.Path())) found.push_back(e.path().filename().string());
    return found;
}

TEST(CatchUpGroup, AChangeOfWhatTheEntryWatchesStartsThePictureAnewAndOfItsCommandDoesNot)
{
    TTempDir state, in;
    ASSERT_TRUE(WriteFile(in.File("old.pdf"), "old"));
    TLoopTicker ticker;
    TWFSGroup g(ticker);
    TSeen seen;
    g.FOnInfo = [&](TInfoCallBack I) { seen.emplace_back(I.Action, I.FileName); };
    g.SetPictureFolder(state.Path(), in.File("w.ini"));
    auto settle = [&](std::size_t Files) {
        return WaitFor([&] { return StateFiles(state).size() == Files; }, 10s, [] { CheckSynchronize(); });
    };
    ASSERT_TRUE(g.AddWatch("Scans", ".pdf", in.Path(), "", 0, false, false, "", kPollAuto, true));
    ASSERT_TRUE(settle(1));
    const std::vector<std::string> first = StateFiles(state);

    // Only the command: the same picture, nothing to tell.
    g.ChangeWatch(0, "Scans", ".pdf", in.Path(), "true", 0, false, false, "", kPollAuto, true);
    CheckSynchronize();
    EXPECT_EQ(StateFiles(state), first);

    // Another name: a picture of its own, made as at a first start; the old
    // one is gone.
    ASSERT_TRUE(WriteFile(in.File("new.pdf"), "new"));
    ASSERT_TRUE(WaitFor([&] { return seen.size() == 1; }, 10s, [] { CheckSynchronize(); }));
    g.ChangeWatch(0, "Scanned", ".pdf", in.Path(), "true", 0, false, false, "", kPollAuto, true);
    ASSERT_TRUE(WaitFor([&] { return StateFiles(state) != first && StateFiles(state).size() == 1; }, 10s,
                        [] { CheckSynchronize(); }));
    EXPECT_EQ(seen, (TSeen{{1, "new.pdf"}}));
    EXPECT_NE(ReadFile(state.File(StateFiles(state)[0])).find(" old.pdf\n"), std::string::npos);
}

} // namespace
