// The autostart entry: where it lives, how its Exec= quotes the path, and
// writing and removing it.
#include "SettingsFixture.h"

#include "Autostart.h"
#include "SysError.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool Exists(const std::string& Path)
{
    struct stat st;
    return lstat(Path.c_str(), &st) == 0;
}

TEST(AutostartText, ExecQuotesThePathSoThatItStillStarts)
{
    // The expected texts follow the Desktop Entry rules: the string escapes
    // apply first when read, then the quoting, then the field codes.
    const struct {
        const char* Path;
        const char* Exec;
    } cases[] = {
        {"/usr/bin/sentinax", "\"/usr/bin/sentinax\""},
        {"/home/u/my apps/sentinax", "\"/home/u/my apps/sentinax\""},
        {"/opt/100%/sentinax", "\"/opt/100%%/sentinax\""},
        {"/opt/%f %u/s", "\"/opt/%%f %%u/s\""},
        {"/opt/say \"hi\"/s", "\"/opt/say \\\\\"hi\\\\\"/s\""},
        {"/opt/back\\slash/s", "\"/opt/back\\\\\\\\slash/s\""},
        {"/opt/$HOME/s", "\"/opt/\\\\$HOME/s\""},
        {"/opt/`id`/s", "\"/opt/\\\\`id\\\\`/s\""},
        {"/opt/it's;&|<>~*?#()/s", "\"/opt/it's;&|<>~*?#()/s\""},
        {"/opt/a\tb\nc/s", "\"/opt/a\\tb\\nc/s\""},
        {"/opt/Программы/s", "\"/opt/Программы/s\""},
    };
    for (const auto& c : cases) EXPECT_EQ(DesktopExecArgument(c.Path), c.Exec) << c.Path;

    EXPECT_EQ(AutostartEntryText("/a b/100%/sentinax"),
              "[Desktop Entry]\nType=Application\nName=Sentinax\nExec=\"/a b/100%%/sentinax\"\n");
}

TEST(AutostartText, FolderFollowsXdgConfigHomeAndEntryIsNamedAfterTheExecutable)
{
    EXPECT_EQ(AutostartFolderFor("/x/cfg", "/h"), "/x/cfg/autostart");
    // Only an absolute XDG_CONFIG_HOME counts.
    EXPECT_EQ(AutostartFolderFor("relative", "/h"), "/h/.config/autostart");
    EXPECT_EQ(AutostartFolderFor("", "/h"), "/h/.config/autostart");
    EXPECT_EQ(AutostartFolderFor(nullptr, "/h"), "/h/.config/autostart");

    EXPECT_EQ(AutostartEntryPath("/f", "/opt/my app/sentinax"), "/f/sentinax.desktop");
    EXPECT_EQ(AutostartEntryPath("/f", "/opt/100%.bin"), "/f/100%.bin.desktop");
    EXPECT_EQ(AutostartEntryPath("/f", "/opt/"), "");
    EXPECT_EQ(AutostartEntryPath("/f", ""), "");
}

class TAutostartTest : public ::testing::Test {
protected:
    TTempDir Dir;
    const std::string Exe = "/opt/my apps $1/sentinax";
    std::string Folder() const { return Dir.File("config/autostart"); }
    std::string Entry() const { return Folder() + "/sentinax.desktop"; }
};

TEST_F(TAutostartTest, EnableCreatesTheFoldersAndWritesTheEntryDisableRemovesIt)
{
    ASSERT_TRUE(SetAutostartEntry(true, Exe, Folder()));
    EXPECT_EQ(ReadFile(Entry()), AutostartEntryText(Exe));
    struct stat st;
    ASSERT_EQ(stat(Dir.File("config").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // An entry of an older place of the program is replaced.
    ASSERT_TRUE(WriteFile(Entry(), "[Desktop Entry]\nExec=/old/sentinax\n"));
    ASSERT_TRUE(SetAutostartEntry(true, Exe, Folder()));
    EXPECT_EQ(ReadFile(Entry()), AutostartEntryText(Exe));
    EXPECT_EQ(ListFolder(Folder()), std::vector<std::string>{"sentinax.desktop"});

    ASSERT_TRUE(SetAutostartEntry(false, Exe, Folder()));
    EXPECT_FALSE(Exists(Entry()));
    // Nothing left to remove is success too.
    EXPECT_TRUE(SetAutostartEntry(false, Exe, Folder()));
}

TEST_F(TAutostartTest, APathThatAnEntryCannotStartIsRefusedAndNamed)
{
    // GLib will not load an entry whose path holds a '%', and the systemd
    // generator reads a backslash as an escape: neither would start.
    const struct {
        const char* Path;
        bool Starts;
    } cases[] = {
        {"/opt/100%/sentinax", false},
        {"/opt/back\\slash/sentinax", false},
        {"/opt/my apps/sentinax", true},
        {"/opt/say \"hi\" $HOME `id`/sentinax", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Path);
        EXPECT_EQ(AutostartPathStarts(c.Path), c.Starts);
        errno = 0;
        EXPECT_EQ(SetAutostartEntry(true, c.Path, Folder()), c.Starts);
        if (c.Starts) {
            EXPECT_EQ(ReadFile(Entry()), AutostartEntryText(c.Path));
        } else {
            EXPECT_EQ(errno, EINVAL);
            EXPECT_FALSE(Exists(Entry()));
            const std::string text = AutostartErrorText(EINVAL, c.Path);
            EXPECT_NE(text.find(c.Path), std::string::npos) << text;
            EXPECT_NE(text, SysErrorMessage(EINVAL));
        }
        // Removing such an entry still works.
        EXPECT_TRUE(SetAutostartEntry(false, c.Path, Folder()));
        EXPECT_FALSE(Exists(Entry()));
    }
    EXPECT_EQ(AutostartErrorText(ENOTDIR, "/opt/100%/sentinax"), SysErrorMessage(ENOTDIR));
}

TEST_F(TAutostartTest, DisableWithoutAFolderSucceedsAndCreatesNothing)
{
    EXPECT_TRUE(SetAutostartEntry(false, Exe, Folder()));
    EXPECT_FALSE(Exists(Dir.File("config")));
    // A file where the folder would be holds no entry either.
    ASSERT_TRUE(WriteFile(Dir.File("config"), "x"));
    EXPECT_TRUE(SetAutostartEntry(false, Exe, Folder()));
    EXPECT_EQ(ReadFile(Dir.File("config")), "x");
}

TEST_F(TAutostartTest, FailuresAnswerFalseWithErrno)
{
    // The autostart folder's path is a regular file.
    ASSERT_TRUE(WriteFile(Dir.File("config"), "x"));
    errno = 0;
    EXPECT_FALSE(SetAutostartEntry(true, Exe, Folder()));
    EXPECT_EQ(errno, ENOTDIR);
    ASSERT_EQ(unlink(Dir.File("config").c_str()), 0);
    ASSERT_EQ(mkdir(Dir.File("config").c_str(), 0700), 0);
    ASSERT_TRUE(WriteFile(Folder(), "x"));
    errno = 0;
    EXPECT_FALSE(SetAutostartEntry(true, Exe, Folder()));
    EXPECT_EQ(errno, ENOTDIR);
    EXPECT_EQ(ReadFile(Folder()), "x");
    ASSERT_EQ(unlink(Folder().c_str()), 0);

    // A folder where the entry would be can be neither written nor removed.
    ASSERT_EQ(mkdir(Folder().c_str(), 0700), 0);
    ASSERT_EQ(mkdir(Entry().c_str(), 0700), 0);
    errno = 0;
    EXPECT_FALSE(SetAutostartEntry(true, Exe, Folder()));
    EXPECT_EQ(errno, EISDIR);
    errno = 0;
    EXPECT_FALSE(SetAutostartEntry(false, Exe, Folder()));
    EXPECT_EQ(errno, EISDIR);

    errno = 0;
    EXPECT_FALSE(SetAutostartEntry(true, "/opt/", Folder()));
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(TAutostartTest, AFolderTheUserMayNotWriteFails)
{
    const std::string folder = Folder();
    const std::string exe = Exe;
    ASSERT_EQ(mkdir(Dir.File("config").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    GiveToNobody(Dir.Path(), 0755);
    GiveToNobody(Dir.File("config"), 0755);
    GiveToNobody(folder, 0555);
    const std::string report = RunAsNobody([&]() -> std::string {
        errno = 0;
        if (SetAutostartEntry(true, exe, folder)) return "the entry was written into a read-only folder\n";
        if (errno != EACCES) return "errno " + std::to_string(errno) + " instead of EACCES\n";
        return {};
    });
    EXPECT_EQ(report, "");
    EXPECT_EQ(ListFolder(folder), std::vector<std::string>{});
}

} // namespace
