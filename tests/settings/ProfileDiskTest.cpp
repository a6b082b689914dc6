// The settings file on disk when it is not what a settings file should be: a
// FIFO, a device, a folder, a huge file; and what a save keeps of the old
// file besides its text: its hard links, extended attributes and ACL.
#include "SettingsFixture.h"

#include "ProfileDisk.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

struct stat StatOf(const std::string& Path)
{
    struct stat st {};
    stat(Path.c_str(), &st);
    return st;
}

std::string Attribute(const std::string& Path, const char* Name)
{
    char value[256];
    const ssize_t n = getxattr(Path.c_str(), Name, value, sizeof value);
    return n < 0 ? "<" + std::string(std::strerror(errno)) + ">" : std::string(value, std::size_t(n));
}

// An access ACL as the kernel stores it: the owner rw, user Uid r, the group
// r, the mask r, others nothing.
std::string AclGivingRead(std::uint32_t Uid)
{
    std::string acl;
    auto put32 = [&](std::uint32_t V) { acl.append(reinterpret_cast<const char*>(&V), 4); };
    auto entry = [&](std::uint16_t Tag, std::uint16_t Perm, std::uint32_t Id) {
        acl.append(reinterpret_cast<const char*>(&Tag), 2);
        acl.append(reinterpret_cast<const char*>(&Perm), 2);
        put32(Id);
    };
    put32(2); // the format's version
    entry(0x01, 6, UINT32_MAX);
    entry(0x02, 4, Uid);
    entry(0x04, 4, UINT32_MAX);
    entry(0x10, 4, UINT32_MAX);
    entry(0x20, 0, UINT32_MAX);
    return acl;
}

} // namespace

TEST_F(TIniTest, WhatIsNoRegularFileIsRefusedAtOnceAndLeftAsItIs)
{
    const std::string fifo = FDir.File("fifo.ini"), folder = FDir.File("folder.ini");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
    struct TCase {
        std::string Path;
        int Error;
        const char* Problem;
    };
    // A read that waited for a writer, or read a device for ever, would hang
    // here until the test's timeout.
    const TCase cases[] = {
        {fifo, ENODEV, "it is a FIFO, not a regular file"},
        {"/dev/zero", ENODEV, "it is a device, not a regular file"},
        {folder, EISDIR, "Is a directory"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Path);
        IniFileName = c.Path;
        IniSection = "Options";
        EXPECT_EQ("", IniReadString("Count"));
        EXPECT_EQ(c.Error, IniReadError());
        errno = 0;
        EXPECT_FALSE(IniWriteString("Count", "1"));
        EXPECT_EQ(c.Error, errno);
        bool missing = true;
        EXPECT_EQ(c.Problem, SettingsFileProblem(c.Path, missing));
        EXPECT_FALSE(missing);
    }
    EXPECT_TRUE(S_ISFIFO(StatOf(fifo).st_mode));
    EXPECT_EQ((std::vector<std::string>{"fifo.ini", "folder.ini"}), ListFolder(FDir.Path()));
}

TEST_F(TIniTest, AFileLargerThanTheBoundIsRefusedWithItsReason)
{
    // Sparse: a gigabyte costs nothing on the disk, and once took gigabytes
    // of memory to parse.
    for (const off_t size : {kProfileMaxBytes + 1, off_t(1) << 30}) {
        SCOPED_TRACE(size);
        const int fd = open(FPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(0, ftruncate(fd, size));
        close(fd);
        EXPECT_EQ("", IniReadString("Count"));
        EXPECT_EQ(EFBIG, IniReadError());
        bool missing = true;
        EXPECT_EQ("it is larger than 16 MiB", SettingsFileProblem(FPath, missing));
        EXPECT_FALSE(IniWriteString("Count", "1"));
        EXPECT_EQ(size, StatOf(FPath).st_size);
    }
    // At the bound it is read.
    ASSERT_TRUE(WriteFile(FPath, "[Options]\r\nCount=7\r\n;" + std::string(std::size_t(kProfileMaxBytes) - 21, 'x')));
    ASSERT_EQ(kProfileMaxBytes, StatOf(FPath).st_size);
    EXPECT_EQ(7, IniReadInt("Count"));
    EXPECT_EQ(0, IniReadError());
    // A text that no read would take back is not written.
    TFileIdentity identity;
    errno = 0;
    EXPECT_FALSE(WriteProfileBytes(FPath, std::string(std::size_t(kProfileMaxBytes) + 1, 'x'), identity));
    EXPECT_EQ(EFBIG, errno);
    EXPECT_EQ(kProfileMaxBytes, StatOf(FPath).st_size);
}

TEST_F(TIniTest, ASaveKeepsTheHardLinksOfTheFile)
{
    ASSERT_TRUE(IniWriteString("Count", "1"));
    const std::string other = FDir.File("linked.ini");
    ASSERT_EQ(0, link(FPath.c_str(), other.c_str()));
    const ino_t inode = StatOf(FPath).st_ino;
    ASSERT_TRUE(IniWriteString("Count", "2"));
    EXPECT_EQ(inode, StatOf(FPath).st_ino);
    EXPECT_EQ(2u, StatOf(FPath).st_nlink);
    EXPECT_EQ("[Options]\r\nCount=2\r\n", ReadFile(other));
    // The copy of the old text made before the rewrite is gone once it is done.
    EXPECT_EQ((std::vector<std::string>{"Lookouts.ini", "linked.ini"}), ListFolder(FDir.Path()));
    // A read sees the rewrite, though the inode stayed the same.
    ASSERT_TRUE(WriteFile(other, "[Options]\r\nCount=33\r\n"));
    EXPECT_EQ(33, IniReadInt("Count"));
}

TEST_F(TIniTest, ASaveKeepsExtendedAttributesAndTheAcl)
{
    ASSERT_TRUE(IniWriteString("Count", "1"));
    const std::string acl = AclGivingRead(kNobody);
    ASSERT_EQ(0, setxattr(FPath.c_str(), "user.origin", "hand", 4, 0)) << std::strerror(errno);
    ASSERT_EQ(0, setxattr(FPath.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0))
        << std::strerror(errno);
    const mode_t mode = StatOf(FPath).st_mode & 07777;
    const ino_t inode = StatOf(FPath).st_ino;
    ASSERT_TRUE(IniWriteString("Count", "2"));
    // Replaced through a temporary file, as any save of a file with one name.
    EXPECT_NE(inode, StatOf(FPath).st_ino);
    EXPECT_EQ("[Options]\r\nCount=2\r\n", ReadFile(FPath));
    EXPECT_EQ("hand", Attribute(FPath, "user.origin"));
    EXPECT_EQ(acl, Attribute(FPath, "system.posix_acl_access"));
    EXPECT_EQ(mode, StatOf(FPath).st_mode & 07777);
    // What the ACL grants, it still grants.
    ASSERT_EQ(0, chmod(FDir.Path().c_str(), 0711));
    const std::string path = FPath;
    EXPECT_EQ("", RunAsNobody([&]() -> std::string {
                  return ReadFile(path) == "[Options]\r\nCount=2\r\n" ? ""
                                                                      : "the ACL's reader cannot read the file\n";
              }));
}
