// Writes where the user may not write, and the choice of the settings file's place.
// Run as an ordinary user in a child process: under root permission bits do not
// apply, and these cases would prove nothing.
#include "SettingsFixture.h"

#include "SettingsPath.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The CRLF ends are part of what is compared, since ReadFile returns the raw bytes. There is no
// Lookouts1 section here, so CheckCase can add one and erase it again.
const char* const kOld = "[Options]\r\nCount=1\r\n[Lookouts0]\r\nName=a\r\n";

struct TCase {
    const char* Name;
    unsigned FolderMode;
    int FileMode; // -1: no settings file
    bool Saves;   // the write succeeds
};

// The last two rows differ only in the file's own bits. An unwritable folder rules out creating or
// renaming a file there, but a file with mode 0644 can still be rewritten in place by its owner,
// so that row is the one that must save.
const TCase kCases[] = {
    {"read-only file", 0755, 0444, false},
    {"file we may not even read", 0755, 0000, false},
    {"unwritable folder, no file", 0555, -1, false},
    {"unwritable folder, read-only file", 0555, 0444, false},
    {"unwritable folder, writable file", 0555, 0644, true},
};

// Checks, as the unprivileged user, one single write, one bracketed save and one
// erase against the case's folder.
std::string CheckCase(const TCase& c, const std::string& Folder, const std::string& Path)
{
    std::string report;
    auto check = [&](bool ok, const std::string& what) {
        if (!ok) report += std::string(c.Name) + ": " + what + "\n";
    };
    struct stat before {};
    const bool existed = stat(Path.c_str(), &before) == 0;
    auto unchanged = [&](const std::string& when) {
        if (!existed) {
            check(access(Path.c_str(), F_OK) != 0, when + ": a file was created");
            return;
        }
        struct stat now {};
        check(stat(Path.c_str(), &now) == 0 && now.st_ino == before.st_ino &&
                  (now.st_mode & 07777) == (before.st_mode & 07777),
              when + ": the file was replaced or its bits changed");
        if ((before.st_mode & 0400) != 0) check(ReadFile(Path) == kOld, when + ": the file changed");
    };
    const std::vector<std::string> filesBefore = ListFolder(Folder);

    IniFileName = Path;
    IniSection = "Options";
    errno = 0;
    const bool wrote = IniWriteString("Count", "2");
    const int writeError = errno;
    IniBeginUpdate();
    IniSection = "Lookouts0";
    IniWriteString("Name", "b");
    IniSection = "Lookouts1";
    IniWriteString("Name", "c");
    errno = 0;
    const bool saved = IniEndUpdate();
    const int saveError = errno;
    errno = 0;
    const bool erased = IniEraseSection("Lookouts1");
    const int eraseError = errno;

    if (c.Saves) {
        check(wrote && saved && erased, "a write failed: " + std::string(std::strerror(writeError)) + " / " +
                                            std::strerror(saveError) + " / " + std::strerror(eraseError));
        check(ReadFile(Path) == "[Options]\r\nCount=2\r\n[Lookouts0]\r\nName=b\r\n",
              "wrong contents: " + ReadFile(Path));
        struct stat now {};
        check(stat(Path.c_str(), &now) == 0 && now.st_ino == before.st_ino, "not rewritten in place");
        check((now.st_mode & 07777) == (before.st_mode & 07777), "permission bits changed");
    } else {
        check(!wrote, "the write succeeded");
        check(!saved, "the bracketed save succeeded");
        check(writeError == EACCES, "write: expected EACCES, got " + std::string(std::strerror(writeError)));
        check(saveError == EACCES, "save: expected EACCES, got " + std::string(std::strerror(saveError)));
        unchanged("after the failed writes");
    }
    check(ListFolder(Folder) == filesBefore || (!existed && c.Saves), "files were left in the folder");
    return report;
}

} // namespace

TEST(SettingsPermissions, UnwritablePlacesFailAndKeepTheOldFile)
{
    for (const TCase& c : kCases) {
        SCOPED_TRACE(c.Name);
        TTempDir dir;
        const std::string folder = dir.File("app");
        const std::string path = folder + "/Lookouts.ini";
        ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
        // The file is made while the folder is still 0755. With the folder's final mode set first,
        // an ordinary user could not create the file in a 0555 folder.
        if (c.FileMode >= 0) {
            ASSERT_TRUE(WriteFile(path, kOld));
            GiveToNobody(path, unsigned(c.FileMode));
        }
        // mkdtemp makes its folder 0700 for its creator, so under root the child could not reach
        // anything below it without this.
        GiveToNobody(dir.Path(), 0755);
        GiveToNobody(folder, c.FolderMode);
        // CheckCase runs in a forked child, so the IniFileName and IniSection it sets do not carry
        // over into the next case.
        EXPECT_EQ("", RunAsNobody([&] { return CheckCase(c, folder, path); }));
        // A second look from the parent process. Root can read the file whatever its bits; an
        // ordinary user only with the owner's read bit, so mode 0000 is skipped then.
        if (!c.Saves && c.FileMode >= 0 && (geteuid() == 0 || (c.FileMode & 0400))) {
            EXPECT_EQ(kOld, ReadFile(path));
        }
    }
}

TEST(SettingsPermissions, ReadOnlyFileStaysReadOnlyForRoot)
{
    // Root may write anything; the replacing rename must still keep the file's bits.
    TTempDir dir;
    IniFileName = dir.File("Lookouts.ini");
    IniSection = "Options";
    ASSERT_TRUE(IniWriteString("Count", "1"));
    ASSERT_EQ(0, chmod(IniFileName.c_str(), 0444));
    const bool root = geteuid() == 0;
    // The same line states both outcomes: root's write must succeed on a 0444 file, and an
    // ordinary user's must be refused, leaving Count at 1.
    EXPECT_EQ(root, IniWriteString("Count", "2"));
    struct stat st {};
    ASSERT_EQ(0, stat(IniFileName.c_str(), &st));
    EXPECT_EQ(0444u, st.st_mode & 07777);
    EXPECT_EQ(root ? 2 : 1, IniReadInt("Count"));
}

TEST(SettingsPermissions, NoOneElseCanOpenTheFileWhileItIsWritten)
{
    // A 0600 settings file holds command lines; its replacement must not be
    // open to another user at any moment. That user watches the folder and
    // tries to open every file the moment it appears.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
    TTempDir dir;
    IniFileName = dir.File("Lookouts.ini");
    IniSection = "Options";
    ASSERT_TRUE(IniWriteString("RunFile", "secret"));
    ASSERT_EQ(0, chmod(IniFileName.c_str(), 0600));
    // Lets the second user list and enter the folder, so that only the bits of the files
    // themselves can keep it out.
    ASSERT_EQ(0, chmod(dir.Path().c_str(), 0755));
    // With 022 a file created with the usual 0666 comes out as 0644 and the spy could open it. A
    // stricter inherited mask such as 077 would hide that mistake.
    const mode_t oldMask = umask(022);

    // The child sends one byte through this pipe once its watch is set. Writes made before that
    // would go unseen and the test would pass without testing anything.
    int ready[2];
    ASSERT_EQ(0, pipe(ready));
    const pid_t spy = fork();
    ASSERT_GE(spy, 0);
    if (spy == 0) {
        // Only system calls from here: the child of a forked test process.
        close(ready[0]);
        // Groups go first and the user id last, because after setresuid the process no longer has
        // the right to change its groups.
        if (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
            setresuid(kNobody, kNobody, kNobody) != 0)
            _exit(100);
        const int in = inotify_init1(IN_CLOEXEC);
        if (in < 0 || inotify_add_watch(in, dir.Path().c_str(), IN_CREATE) < 0) _exit(101);
        const int dirFd = open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY);
        if (write(ready[1], "r", 1) != 1) _exit(102);
        // The bytes are read as inotify_event structures below, so the buffer needs their
        // alignment.
        alignas(inotify_event) char buf[4096];
        for (;;) {
            const ssize_t n = read(in, buf, sizeof buf);
            if (n <= 0) continue;
            for (ssize_t off = 0; off < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buf + off);
                // An event without a name has len 0 and there is nothing to open.
                if (e->len) {
                    const int fd = openat(dirFd, e->name, O_RDONLY);
                    if (fd >= 0) _exit(1);
                }
                // Records vary in size: len counts the name with its padding, so the next one
                // starts at header size plus len.
                off += ssize_t(sizeof(inotify_event) + e->len);
            }
        }
    }
    // With the parent's copy of the write end closed, a child that exits early makes the read
    // below return 0 and fail the assertion instead of waiting forever.
    close(ready[1]);
    char c;
    ASSERT_EQ(1, read(ready[0], &c, 1)) << "the second user could not start watching";
    close(ready[0]);
    // The moment between creating and restricting a file would be short, so a hundred saves give
    // the spy a hundred chances to hit it.
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(IniWriteString("RunFile", "secret" + std::to_string(i)));
    int status = 0;
    // The spy never ends on its own unless it opened a file.
    EXPECT_EQ(0, waitpid(spy, &status, WNOHANG)) << "another user opened the file being written";
    kill(spy, SIGKILL);
    waitpid(spy, &status, 0);
    umask(oldMask);
    struct stat st {};
    ASSERT_EQ(0, stat(IniFileName.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 07777);
    EXPECT_EQ("secret99", IniReadString("RunFile"));
}

TEST(SettingsPermissions, RootFollowsOnlyItsOwnLinkToItsOwnFile)
{
    // A user's settings file that is a link, saved by root: the write must not
    // go through to a file the link's owner planted it at, nor to a file of
    // someone else's.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make files of another user";
    // The write is followed only when both the link and its target belong to root; one foreign
    // owner on either side is enough to refuse it.
    const struct {
        const char* Name;
        unsigned LinkOwner, TargetOwner;
        bool Follows;
    } cases[] = {
        {"our link to our file", 0, 0, true},
        {"another user's link to our file", kNobody, 0, false},
        {"our link to another user's file", 0, kNobody, false},
        {"another user's link to their own file", kNobody, kNobody, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TTempDir dir;
        const std::string target = dir.File("target.ini"), link = dir.File("Lookouts.ini");
        ASSERT_TRUE(WriteFile(target, "[Options]\r\nCount=1\r\n"));
        ASSERT_EQ(0, chown(target.c_str(), c.TargetOwner, c.TargetOwner));
        ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
        // lchown changes the link itself. Plain chown would follow it and change the target's
        // owner, which the line above has set.
        ASSERT_EQ(0, lchown(link.c_str(), c.LinkOwner, c.LinkOwner));
        IniFileName = link;
        IniSection = "Options";
        errno = 0;
        EXPECT_EQ(c.Follows, IniWriteString("Count", "2"));
        if (!c.Follows) {
            // The refusal is a decision about ownership and reported as EPERM, unlike the EACCES
            // expected where permission bits stop a write.
            EXPECT_EQ(EPERM, errno);
        }
        EXPECT_EQ(c.Follows ? "[Options]\r\nCount=2\r\n" : "[Options]\r\nCount=1\r\n", ReadFile(target));
        struct stat lst {};
        ASSERT_EQ(0, lstat(link.c_str(), &lst));
        EXPECT_TRUE(S_ISLNK(lst.st_mode)) << "the link was replaced";
        EXPECT_EQ((std::vector<std::string>{"Lookouts.ini", "target.ini"}), ListFolder(dir.Path()));
    }
}

TEST(SettingsPath, BesideTheExecutableUnlessThatFolderIsClosed)
{
    TTempDir dir;
    const std::string open = dir.File("open");
    const std::string closed = dir.File("closed");
    const std::string closedWithFile = dir.File("closed-with-file");
    for (const std::string& f : {open, closed, closedWithFile}) ASSERT_EQ(0, mkdir(f.c_str(), 0755));
    ASSERT_TRUE(WriteFile(closedWithFile + "/Lookouts.ini", ""));
    GiveToNobody(dir.Path(), 0755);
    GiveToNobody(open, 0755);
    GiveToNobody(closed, 0555);
    GiveToNobody(closedWithFile, 0555);
    const std::string home = dir.File("home");
    ASSERT_EQ(0, mkdir(home.c_str(), 0755));
    GiveToNobody(home, 0755);
    const std::string xdg = dir.File("xdg");

    EXPECT_EQ("", RunAsNobody([&] {
                  std::string report;
                  auto expect = [&](const std::string& got, const std::string& want) {
                      if (got != want) report += "got " + got + ", want " + want + "\n";
                  };
                  expect(SettingsFileFor(open, xdg.c_str(), home.c_str()), open + "/Lookouts.ini");
                  expect(SettingsFileFor(closedWithFile, xdg.c_str(), home.c_str()),
                         closedWithFile + "/Lookouts.ini");
                  if (access(xdg.c_str(), F_OK) == 0)
                      report += "a folder was created although the file stays beside\n";
                  expect(SettingsFileFor(closed, xdg.c_str(), home.c_str()), xdg + "/sentinax/Lookouts.ini");
                  struct stat st {};
                  if (stat((xdg + "/sentinax").c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
                      report += "xdg folder not created\n";
                  // A relative or empty XDG_CONFIG_HOME is ignored, as the XDG rules say.
                  expect(SettingsFileFor(closed, "relative", home.c_str()), home + "/.config/sentinax/Lookouts.ini");
                  expect(SettingsFileFor(closed, nullptr, home.c_str()), home + "/.config/sentinax/Lookouts.ini");
                  // The chosen place must be one we can actually save to.
                  IniFileName = SettingsFileFor(closed, xdg.c_str(), home.c_str());
                  IniSection = "Options";
                  if (!IniWriteString("Count", "0")) report += "cannot save at the chosen place\n";
                  return report;
              }));
}

TEST(SettingsPath, DefaultIsBesideThisTestProgram)
{
    // The test's build folder is writable, so the file goes beside the executable.
    char exe[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    std::string folder = exe;
    folder.resize(folder.rfind('/'));
    EXPECT_EQ(folder + "/Lookouts.ini", DefaultIniFileName());
}

namespace {

// What the password database says in the cases below, instead of the machine's.
std::string gPasswdHome;
std::string StandInPasswd()
{
    return gPasswdHome;
}

} // namespace

TEST(SettingsPath, WithoutAHomeFolderThereIsNoPlaceAndNothingIsMade)
{
    // With no HOME and no entry in the password database the file once went to
    // /tmp/.config/sentinax, a folder any other user can make first and fill.
    TTempDir dir;
    const std::string closed = dir.File("closed"), home = dir.File("home"), xdg = dir.File("xdg");
    for (const std::string& f : {closed, home}) ASSERT_EQ(0, mkdir(f.c_str(), 0755));
    GiveToNobody(dir.Path(), 0755);
    GiveToNobody(closed, 0555);
    GiveToNobody(home, 0755);
    const bool tmpConfigBefore = access("/tmp/.config", F_OK) == 0;

    EXPECT_EQ("", RunAsNobody([&] {
                  std::string report;
                  auto expect = [&](const std::string& got, const std::string& want, const std::string& what) {
                      if (got != want) report += what + ": got '" + got + "', want '" + want + "'\n";
                  };
                  gPasswdHome.clear();
                  for (const char* homeVar : {static_cast<const char*>(nullptr), ""}) {
                      // A relative or empty XDG_CONFIG_HOME is ignored, so it is no way out.
                      for (const char* xdgVar : {static_cast<const char*>(nullptr), "", "relative"}) {
                          const std::string what = std::string("HOME ") + (homeVar ? "empty" : "unset") +
                                                   ", XDG_CONFIG_HOME " +
                                                   (xdgVar ? "'" + std::string(xdgVar) + "'" : "unset");
                          errno = 0;
                          expect(SettingsFileFor(closed, xdgVar, homeVar, StandInPasswd), "", what);
                          if (errno != ENOENT)
                              report += what + ": errno " + std::to_string(errno) + ", want ENOENT\n";
                          expect(ConfigHomeSettingsFile(xdgVar, homeVar, StandInPasswd), "", what + ", config home");
                          expect(ConfigHomeFor(xdgVar, homeVar, StandInPasswd), "", what + ", config folder");
                      }
                  }
                  // A program folder we may write needs no home folder.
                  expect(SettingsFileFor(home, nullptr, nullptr, StandInPasswd), home + "/Lookouts.ini", "beside");
                  // An absolute XDG_CONFIG_HOME or the database's home folder is the place.
                  expect(SettingsFileFor(closed, xdg.c_str(), nullptr, StandInPasswd), xdg + "/sentinax/Lookouts.ini",
                         "xdg");
                  gPasswdHome = home;
                  expect(SettingsFileFor(closed, nullptr, nullptr, StandInPasswd),
                         home + "/.config/sentinax/Lookouts.ini", "password database");
                  return report;
              }));
    if (!tmpConfigBefore) {
        EXPECT_NE(0, access("/tmp/.config", F_OK)) << "/tmp/.config was made";
    }
}

TEST(SettingsPath, StateLivesBesideTheSettingsFileOrForAnInstalledProgramInTheStateHome)
{
    struct TCase {
        bool Installed;
        const char *Xdg, *Home, *Passwd, *Ini, *Want;
    };
    const TCase cases[] = {
        {false, "/st", "/h", "/p", "/cfg/Lookouts.ini", "/cfg"},
        {false, nullptr, nullptr, "", "Lookouts.ini", "."},
        {false, nullptr, nullptr, "", "/Lookouts.ini", "/"},
        {true, "/st", "/h", "/p", "/cfg/Lookouts.ini", "/st/sentinax"},
        // A relative or empty XDG_STATE_HOME is ignored, as the XDG rules say.
        {true, "relative", "/h", "/p", "/cfg/Lookouts.ini", "/h/.local/state/sentinax"},
        {true, "", "", "/p", "/cfg/Lookouts.ini", "/p/.local/state/sentinax"},
        {true, nullptr, nullptr, "", "/cfg/Lookouts.ini", ""},
    };
    for (const TCase& c : cases) {
        gPasswdHome = c.Passwd;
        errno = 0;
        EXPECT_EQ(StateFolderFor(c.Ini, c.Installed, c.Xdg, c.Home, StandInPasswd), c.Want)
            << c.Ini << " installed " << c.Installed << " xdg " << (c.Xdg ? c.Xdg : "unset");
        if (*c.Want == 0) {
            EXPECT_EQ(errno, ENOENT);
        }
    }
    gPasswdHome.clear();
}
