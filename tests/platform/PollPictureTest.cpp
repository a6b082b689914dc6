// What a polled folder's looks make of the names they find, and which file
// systems are polled at all.
#include "PollPicture.h"
#include "RemoteFs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <linux/magic.h>
#include <string>
#include <vector>

namespace {

using C = TPollChange;

} // namespace

void PrintTo(const TPollChange& Change, std::ostream* Os)
{
    *Os << int(Change.Kind) << ':' << Change.Name;
}

namespace {

TPollEntry File(ino_t Ino, off_t Size = 0, time_t Changed = 1)
{
    TPollEntry e;
    e.Ino = Ino;
    e.Size = Size;
    e.Changed.tv_sec = Changed;
    return e;
}

TPollEntry Dir(ino_t Ino)
{
    TPollEntry e = File(Ino);
    e.Dir = true;
    return e;
}

struct TCompareCase {
    const char* Label;
    TPollPicture Was;
    TPollPicture Now;
    std::vector<TPollChange> Expected;
};

TEST(PollPicture, ComparisonsReportWhatAWatchWould)
{
    const TCompareCase cases[] = {
        {"nothing changed", {{"a", File(1)}}, {{"a", File(1)}}, {}},
        {"added and removed",
         {{"a", File(1)}, {"b", File(2)}},
         {{"b", File(2)}, {"c", File(3)}},
         {{C::pcRemoved, "a"}, {C::pcAdded, "c"}}},
        {"a rename keeps the inode", {{"a", File(1)}}, {{"z", File(1)}}, {{C::pcOldName, "a"}, {C::pcNewName, "z"}}},
        // Moved onto a known name: the file it replaced goes first.
        {"renamed onto another file",
         {{"a", File(1)}, {"b", File(2)}},
         {{"b", File(1)}},
         {{C::pcRemoved, "b"}, {C::pcOldName, "a"}, {C::pcNewName, "b"}}},
        {"an unknown inode never pairs",
         {{"a", File(0)}},
         {{"z", File(0)}},
         {{C::pcRemoved, "a"}, {C::pcAdded, "z"}}},
        {"another file under the same name",
         {{"a", File(1)}},
         {{"a", File(7)}},
         {{C::pcRemoved, "a"}, {C::pcAdded, "a"}}},
        {"a written file is no change", {{"a", File(1, 0, 1)}}, {{"a", File(1, 900, 5)}}, {}},
        {"folders come and go",
         {{"old", Dir(5)}, {"f", File(1)}},
         {{"new", Dir(6)}, {"f", File(1)}},
         {{C::pcDirRemoved, "old"}, {C::pcDirAdded, "new"}}},
        {"a folder replaced by a file",
         {{"x", Dir(5)}},
         {{"x", File(6)}},
         {{C::pcAdded, "x"}, {C::pcDirRemoved, "x"}}},
    };
    for (const TCompareCase& c : cases) {
        TPollPicture now = c.Now;
        std::vector<TPollChange> out;
        ComparePictures(c.Was, now, false, out);
        // The folders' lines come last, after the files'.
        std::vector<TPollChange> expected = c.Expected;
        std::stable_partition(expected.begin(), expected.end(), [](const TPollChange& X) {
            return X.Kind != C::pcDirRemoved && X.Kind != C::pcDirAdded;
        });
        EXPECT_EQ(out, expected) << c.Label;
    }
}

// With WaitWritten a new file is reported once it stood still over two looks;
// one that goes or moves before that was never reported and says nothing.
TEST(PollPicture, ANewFileSettlesUntilItStandsStill)
{
    std::vector<TPollChange> out;
    TPollPicture first{{"old", File(1)}, {"a", File(2, 10, 1)}};
    const TPollPicture before{{"old", File(1)}};
    ComparePictures(before, first, true, out);
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(first.at("a").Settling);

    TPollPicture grew{{"old", File(1)}, {"a", File(2, 20, 2)}};
    ComparePictures(first, grew, true, out);
    EXPECT_TRUE(out.empty()) << "still written";
    EXPECT_TRUE(grew.at("a").Settling);

    TPollPicture still{{"old", File(1)}, {"a", File(2, 20, 2)}};
    ComparePictures(grew, still, true, out);
    EXPECT_EQ(out, (std::vector<TPollChange>{{C::pcComplete, "a"}}));
    EXPECT_FALSE(still.at("a").Settling);

    out.clear();
    TPollPicture again = still;
    ComparePictures(still, again, true, out);
    EXPECT_TRUE(out.empty()) << "reported once";

    // Renamed while settling: it settles on under the new name, and being
    // as it was, it is complete now; removed while settling: nothing.
    TPollPicture moved{{"old", File(1)}, {"b", File(3, 5, 1)}, {"c", File(4, 5, 1)}};
    moved.at("b").Settling = true;
    moved.at("c").Settling = true;
    TPollPicture after{{"old", File(1)}, {"z", File(3, 5, 1)}};
    ComparePictures(moved, after, true, out);
    EXPECT_EQ(out, (std::vector<TPollChange>{{C::pcComplete, "z"}}));
}

TEST(RemoteFs, NetworkAndFuseFamiliesArePolledLocalOnesAreNot)
{
    const std::pair<long, const char*> cases[] = {
        {NFS_SUPER_MAGIC, "nfs"},
        {SMB_SUPER_MAGIC, "smb"},
        {long(0xFF534D42), "smb"},
        {long(std::int32_t(0xFE534D42)), "smb"}, // the sign of a 32-bit f_type
        {V9FS_MAGIC, "9p"},
        {AFS_SUPER_MAGIC, "afs"},
        {CEPH_SUPER_MAGIC, "ceph"},
        {FUSE_SUPER_MAGIC, "fuse"},
        {CODA_SUPER_MAGIC, "coda"},
        {EXT4_SUPER_MAGIC, nullptr},
        {BTRFS_SUPER_MAGIC, nullptr},
        {XFS_SUPER_MAGIC, nullptr},
        {TMPFS_MAGIC, nullptr},
        {OVERLAYFS_SUPER_MAGIC, nullptr},
        {0, nullptr},
    };
    for (const auto& [type, family] : cases) {
        const char* got = RemoteFsFamily(type);
        if (!family) EXPECT_EQ(got, nullptr) << std::hex << type;
        else EXPECT_STREQ(got, family) << std::hex << type;
    }
    EXPECT_EQ(RemoteFsFamilyOf("/nonexistent/folder"), nullptr);
}

} // namespace
