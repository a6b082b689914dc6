// The options page: what each option switches, saving and loading them with the
// entries, the autostart entry, and the two warnings of a failed save.
#include "FormFixture.h"

#include "Autostart.h"
#include "SysError.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Answers every message box that opens while it lives, keeping what it showed.
class TMessageCatcher {
public:
    // Copies of what the box showed, so a test can look at them after the box itself is gone.
    struct TBox {
        QString Title;
        QString Text;
        int Buttons = 0;
        bool OnTop = false;
        QMessageBox::Icon Icon = QMessageBox::NoIcon;
    };
    std::vector<TBox> Boxes;

    TMessageCatcher()
    {
        FTimer.setInterval(5);
        // A modal box holds up the test body but runs an event loop of its own, and that loop
        // delivers this timer. Without a live catcher a warning would leave the test waiting for a
        // user.
        QObject::connect(&FTimer, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // Ticks also come when no box is open, or when the active modal widget is something
            // else. The visibility check keeps a box that is already closing from being recorded
            // twice.
            if (!box || !box->isVisible()) return;
            Boxes.push_back({box->windowTitle(), box->text(), int(box->buttons().size()),
                             box->windowFlags().testFlag(Qt::WindowStaysOnTopHint), box->icon()});
            box->done(QMessageBox::Ok);
        });
        FTimer.start();
    }

private:
    // A member, so the polling and its connection, which captures this, end together with the
    // catcher.
    QTimer FTimer;
};

// The fixed first part of each warning; Expected appends the system's error text. The settings
// warning names the bare file name, not its path, and the lines are parted by a plain line feed.
const char* const kSaveWarning = "Невозможно сохранить файл настроек Lookouts.ini\nОшибка: ";
const char* const kAutostartWarning = "Невозможно добавить в автозагрузку \nОшибка: ";

class TOptionsTest : public TFormFixture {
protected:
    // The program as the autostart entry names it: a folder with a blank and
    // a '$' in its name.
    std::string Exe() const { return Dir.File("my apps $1/sentinax"); }
    // ConfigHome is the folder the fixture puts in XDG_CONFIG_HOME, so this is where the window's
    // own saves place the entry.
    std::string Entry() const { return ConfigHome() + "/autostart/sentinax.desktop"; }

    // Tests that click an option need the window on screen, because a box that changes while the
    // window is hidden saves nothing. The executable path has to be set on the host before Create
    // hands it over.
    TfrmSentinax& CreateShown()
    {
        TFormHost host = Host();
        host.ExecutableFile = Exe();
        TfrmSentinax& f = Create(std::move(host));
        f.FWTrayIcon->ShowMainWindow();
        PumpEvents();
        EXPECT_TRUE(f.FWTrayIcon->MainWindowVisible());
        return f;
    }

    static QString Expected(const char* Lead, int Error)
    {
        return QString::fromUtf8(Lead) + QString::fromStdString(SysErrorMessage(Error));
    }

    static bool Exists(const std::string& Path)
    {
        struct stat st;
        // lstat does not follow links, so a dangling link at the path still counts as existing.
        // Folders count too, which matters where a test puts one in place of the settings file.
        return lstat(Path.c_str(), &st) == 0;
    }

    // The settings file as a click writes it, with no entries.
    static std::string OptionsFile(const std::string& Values) { return "[Options]\r\nCount=0\r\n" + Values; }
};

TEST_F(TOptionsTest, FirstStartLoadsEverythingOffRemovesTheEntryAndClosingEnds)
{
    // The entry is planted beforehand, so that its absence after the start shows the window
    // removed it and not merely that none was written.
    ASSERT_TRUE(SetAutostartEntry(true, Exe(), ConfigHome() + "/autostart"));
    ASSERT_TRUE(Exists(Entry()));

    TFormHost host = Host();
    host.ExecutableFile = Exe();
    TfrmSentinax& f = Create(std::move(host));
    for (QCheckBox* box : {f.cbDontClose, f.cbShowBallon, f.cbRun, f.cbShowError, f.cbAnimation, f.cbAutoLoad,
                           f.cbShowLog, f.cbTryConnect})
        EXPECT_FALSE(box->isChecked()) << box->objectName().toStdString();
    // isHidden reads the strip's own state. isVisible would be false here whatever the option
    // says, because the whole window is still hidden.
    EXPECT_TRUE(f.lbLog->isHidden());
    EXPECT_FALSE(f.FWTrayIcon->CloseToTray());
    EXPECT_FALSE(Exists(Entry()));
    // The boxes changed while the window was hidden: nothing was saved.
    EXPECT_FALSE(Exists(IniFile()));

    f.FWTrayIcon->ShowMainWindow();
    PumpEvents();
    // With closing to the tray off, closing the window ends the program with code 0, which the
    // fixture's exit function records.
    f.close();
    PumpEvents();
    EXPECT_EQ(ExitCodes, std::vector<int>{0});
}

TEST_F(TOptionsTest, LoadingSetsTheSwitchesAndClearsTheSilentFlag)
{
    ASSERT_TRUE(WriteFile(IniFile(), OptionsFile("cbDontClose=1\r\ncbShowLog=1\r\n")));
    TfrmSentinax& f = Create();
    EXPECT_TRUE(f.FWTrayIcon->CloseToTray());
    EXPECT_FALSE(f.lbLog->isHidden());

    // The red text and the silent flag are set by hand as leftovers that LoadOptions has to clear.
    // The file is then rewritten without any option, which shows that a missing value loads as off
    // and undoes the earlier 1.
    QPalette red = f.edDir->palette();
    red.setColor(QPalette::Text, QColor(255, 0, 0));
    f.edDir->setPalette(red);
    f.FSilent = true;
    ASSERT_TRUE(WriteFile(IniFile(), OptionsFile("")));
    f.LoadOptions();
    EXPECT_FALSE(f.FSilent);
    EXPECT_FALSE(f.FWTrayIcon->CloseToTray());
    EXPECT_TRUE(f.lbLog->isHidden());
    EXPECT_EQ(f.edDir->palette().color(QPalette::Text), QColor(0, 0, 0));
}

TEST_F(TOptionsTest, EachClickSavesAllOptionsUnderTheBoxNamesAndTakesEffectAtOnce)
{
    TfrmSentinax& f = CreateShown();
    // Its list has to stay empty here. Should a save fail after all, the catcher closes the box
    // and the test reports a failure instead of hanging.
    TMessageCatcher messages;

    f.cbShowLog->setChecked(true);
    EXPECT_TRUE(f.lbLog->isVisible());
    f.cbDontClose->setChecked(true);
    EXPECT_TRUE(f.FWTrayIcon->CloseToTray());
    f.cbShowBallon->setChecked(true);
    f.cbTryConnect->setChecked(true);
    // Four boxes were clicked, yet all eight values are in the file: a save writes the whole set,
    // with 0 for boxes nobody touched. Comparing the full text also pins the order of the keys and
    // the CR LF ends.
    EXPECT_EQ(ReadFile(IniFile()), OptionsFile("cbDontClose=1\r\ncbShowBallon=1\r\ncbRun=0\r\ncbShowError=0\r\n"
                                               "cbAnimation=0\r\ncbAutoLoad=0\r\ncbShowLog=1\r\ncbTryConnect=1\r\n"));

    f.cbShowLog->setChecked(false);
    EXPECT_TRUE(f.lbLog->isHidden());
    f.cbDontClose->setChecked(false);
    EXPECT_FALSE(f.FWTrayIcon->CloseToTray());
    EXPECT_NE(ReadFile(IniFile()).find("cbDontClose=0\r\n"), std::string::npos);
    EXPECT_NE(ReadFile(IniFile()).find("cbShowLog=0\r\n"), std::string::npos);
    EXPECT_TRUE(messages.Boxes.empty());
}

TEST_F(TOptionsTest, TickingAutostartWritesTheEntryAndUntickingRemovesIt)
{
    TfrmSentinax& f = CreateShown();
    TMessageCatcher messages;
    f.cbAutoLoad->setChecked(true);
    // The blank is covered by the quotes around the path. The '$' takes two backslashes in the
    // file: one escapes it inside the quotes, and that one is doubled because the value is itself
    // an escaped string. So "my apps $1" is stored as "my apps \\$1".
    EXPECT_EQ(ReadFile(Entry()), "[Desktop Entry]\nType=Application\nName=Sentinax\nExec=\"" + Dir.Path() +
                                     "/my apps \\\\$1/sentinax\"\n");
    EXPECT_NE(ReadFile(IniFile()).find("cbAutoLoad=1\r\n"), std::string::npos);
    EXPECT_TRUE(f.cbAutoLoad->isChecked());

    f.cbAutoLoad->setChecked(false);
    EXPECT_FALSE(Exists(Entry()));
    EXPECT_NE(ReadFile(IniFile()).find("cbAutoLoad=0\r\n"), std::string::npos);
    EXPECT_TRUE(messages.Boxes.empty());
}

TEST_F(TOptionsTest, AFailedSaveWarnsOnceRevertsOnlyTheClickedBoxAndKeepsWhatIsInMemory)
{
    TTempDir watched;
    ASSERT_TRUE(WriteFile(IniFile(), IniText({{"Text", watched.Path() + "/", ".txt"}}, "cbShowLog=1\r\n")));
    TfrmSentinax& f = CreateShown();
    ASSERT_EQ(f.FGroup->Count(), 1);
    TWFS* watcher = f.FGroup->Items(0);
    ASSERT_TRUE(WaitFor([&] { return watcher->FActive.load(); }, 20s, PumpEvents));
    ASSERT_TRUE(WriteFile(watched.File("a.txt"), "a"));
    ASSERT_TRUE(WaitFor([&] { return f.lbFiles->count() == 1; }, 20s, PumpEvents));

    // The file becomes a folder: it can be neither read nor written, by root
    // too.
    const std::string saved = ReadFile(IniFile());
    ASSERT_EQ(unlink(IniFile().c_str()), 0);
    ASSERT_EQ(mkdir(IniFile().c_str(), 0700), 0);
    {
        TMessageCatcher messages;
        f.cbRun->setChecked(true);
        PumpEvents();
        ASSERT_EQ(messages.Boxes.size(), 1u);
        const TMessageCatcher::TBox& box = messages.Boxes[0];
        EXPECT_EQ(box.Title, QString::fromUtf8("Внимание!"));
        EXPECT_EQ(box.Text, Expected(kSaveWarning, EISDIR));
        EXPECT_FALSE(box.Text.contains(QLatin1Char('\r')));
        EXPECT_EQ(box.Buttons, 1);
        EXPECT_TRUE(box.OnTop);
        EXPECT_EQ(box.Icon, QMessageBox::Warning);
    }
    EXPECT_FALSE(f.cbRun->isChecked());
    EXPECT_TRUE(f.cbShowLog->isChecked());
    EXPECT_FALSE(f.lbLog->isHidden());
    ASSERT_EQ(f.FGroup->Count(), 1);
    EXPECT_EQ(f.FGroup->Items(0), watcher);
    EXPECT_EQ(f.lbItems->count(), 1);
    EXPECT_NE(watcher->FFiles.Find("a.txt"), watcher->FFiles.end());
    // Still watching: a new file gets a row, a deleted one loses its own.
    ASSERT_TRUE(WriteFile(watched.File("b.txt"), "b"));
    ASSERT_EQ(unlink(watched.File("a.txt").c_str()), 0);
    ASSERT_TRUE(
        WaitFor([&] { return f.FindFileItem("Text", "b.txt") == 0 && f.lbFiles->count() == 1; }, 20s, PumpEvents));

    // The editor's saves keep what they did in memory too.
    {
        TMessageCatcher messages;
        f.edName->setText(QStringLiteral("Docs"));
        f.edExt->setText(QStringLiteral(".doc"));
        f.edDir->setText(QString::fromStdString(watched.Path() + "/"));
        f.bNew->click();
        PumpEvents();
        EXPECT_EQ(messages.Boxes.size(), 1u);
    }
    EXPECT_EQ(f.FGroup->Count(), 2);
    EXPECT_EQ(f.lbItems->count(), 2);

    // Once the file can be written again, the next save writes every entry.
    ASSERT_EQ(rmdir(IniFile().c_str()), 0);
    ASSERT_TRUE(WriteFile(IniFile(), saved));
    TMessageCatcher messages;
    f.cbRun->setChecked(true);
    EXPECT_TRUE(messages.Boxes.empty());
    const std::string written = ReadFile(IniFile());
    EXPECT_NE(written.find("Count=2\r\n"), std::string::npos) << written;
    EXPECT_NE(written.find("Name=Text\r\n"), std::string::npos) << written;
    EXPECT_NE(written.find("Name=Docs\r\n"), std::string::npos) << written;
    EXPECT_NE(written.find("cbRun=1\r\n"), std::string::npos) << written;
    EXPECT_NE(written.find("cbShowLog=1\r\n"), std::string::npos) << written;
    EXPECT_EQ(f.FGroup->Items(0), watcher);
}

TEST_F(TOptionsTest, ASettingsFileUnreadableAtStartIsNotOverwrittenUntilTheUserSaves)
{
    // Entry and folder are both in place before the window starts, so it meets an existing
    // autostart entry together with settings it cannot read.
    ASSERT_TRUE(SetAutostartEntry(true, Exe(), ConfigHome() + "/autostart"));
    ASSERT_EQ(mkdir(IniFile().c_str(), 0700), 0);
    TfrmSentinax& f = CreateShown();
    EXPECT_EQ(f.FGroup->Count(), 0);
    // Unticked only because nothing could be read: the user's autostart
    // entry stays.
    EXPECT_FALSE(f.cbAutoLoad->isChecked());
    EXPECT_TRUE(Exists(Entry()));

    // The file was unreadable for a moment only; the closing save must not
    // replace it with the nothing the window holds.
    ASSERT_EQ(rmdir(IniFile().c_str()), 0);
    TTempDir watched;
    // The entry and the ticked autostart differ from what the window holds, so a closing save that
    // did run would show up in the exact comparison below.
    const std::string text = IniText({{"Text", watched.Path() + "/", ".txt"}}, "cbAutoLoad=1\r\n");
    ASSERT_TRUE(WriteFile(IniFile(), text));
    TMessageCatcher messages;
    // Leaving through the menu, with no option touched since the start, must keep both the file
    // and the autostart entry as they are.
    f.nExit->trigger();
    PumpEvents();
    EXPECT_EQ(ExitCodes, std::vector<int>{0});
    EXPECT_EQ(ReadFile(IniFile()), text);
    EXPECT_TRUE(Exists(Entry()));
    EXPECT_TRUE(messages.Boxes.empty());
}

TEST_F(TOptionsTest, AfterAStartThatCouldNotReadTheFileTheUsersOwnSaveIsWrittenAndSoIsTheClosingOne)
{
    ASSERT_EQ(mkdir(IniFile().c_str(), 0700), 0);
    TfrmSentinax& f = CreateShown();
    ASSERT_EQ(rmdir(IniFile().c_str()), 0);
    TMessageCatcher messages;
    // A click is the user's own save. It writes the file and also ends the hold on the closing
    // save that the failed start had caused.
    f.cbRun->setChecked(true);
    EXPECT_TRUE(messages.Boxes.empty());
    EXPECT_NE(ReadFile(IniFile()).find("cbRun=1\r\n"), std::string::npos);

    // With its signals blocked the box changes without saving. The file holds cbRun=1 from the
    // click, so the 0 found after the exit can have come from the closing save alone.
    f.cbRun->blockSignals(true);
    f.cbRun->setChecked(false);
    f.cbRun->blockSignals(false);
    f.nExit->trigger();
    PumpEvents();
    EXPECT_NE(ReadFile(IniFile()).find("cbRun=0\r\n"), std::string::npos);
}

TEST_F(TOptionsTest, AFailedEntrySaveLeavesTheOptionsUnwrittenUnlessSilent)
{
    ASSERT_TRUE(WriteFile(IniFile(), OptionsFile("cbRun=0\r\n")));
    TfrmSentinax& f = CreateShown();
    // A name that is not UTF-8 is refused by the writer: the entries' save
    // fails while the file itself can be written.
    ASSERT_TRUE(f.FGroup->AddWatch("bad\xff", ".txt", Dir.Path() + "/", "", 0, false));
    TMessageCatcher messages;
    // Changed without a signal, so that the direct SaveOptions calls below are the first to try to
    // write it.
    f.cbShowError->blockSignals(true);
    f.cbShowError->setChecked(true);
    f.cbShowError->blockSignals(false);

    // With messages allowed, the save stops at the failed entries: one warning, a false result,
    // and no cbShowError in the file.
    EXPECT_FALSE(f.SaveOptions(true));
    ASSERT_EQ(messages.Boxes.size(), 1u);
    EXPECT_EQ(messages.Boxes[0].Text, Expected(kSaveWarning, EINVAL));
    EXPECT_EQ(ReadFile(IniFile()).find("cbShowError"), std::string::npos);

    // The save at closing writes what it can and shows nothing.
    EXPECT_FALSE(f.SaveOptions(false));
    EXPECT_EQ(messages.Boxes.size(), 1u);
    EXPECT_NE(ReadFile(IniFile()).find("cbShowError=1\r\n"), std::string::npos);
}

TEST_F(TOptionsTest, AnAutostartFolderThatIsAFileWarnsOnceAndTheSaveGoesOn)
{
    // A plain file stands where the autostart folder is expected, which gives ENOTDIR whatever the
    // user's rights, root included.
    ASSERT_EQ(mkdir(ConfigHome().c_str(), 0700), 0);
    ASSERT_TRUE(WriteFile(ConfigHome() + "/autostart", "not a folder"));
    TfrmSentinax& f = CreateShown();
    TMessageCatcher messages;
    f.cbAutoLoad->setChecked(true);
    PumpEvents();

    ASSERT_EQ(messages.Boxes.size(), 1u);
    EXPECT_EQ(messages.Boxes[0].Title, QString::fromUtf8("Внимание!"));
    EXPECT_EQ(messages.Boxes[0].Text, Expected(kAutostartWarning, ENOTDIR));
    EXPECT_TRUE(messages.Boxes[0].OnTop);
    // Unlike a failed save of the settings file, a failed autostart entry does not set the box
    // back: the option is written as 1, stays ticked, and the file in the way keeps its content.
    EXPECT_NE(ReadFile(IniFile()).find("cbAutoLoad=1\r\n"), std::string::npos);
    EXPECT_TRUE(f.cbAutoLoad->isChecked());
    EXPECT_EQ(ReadFile(ConfigHome() + "/autostart"), "not a folder");
}

TEST_F(TOptionsTest, AProgramPathAnEntryCannotStartIsNamedInTheWarning)
{
    // A '%' or a backslash in the program's path: an entry would not start,
    // so none is written and the warning says why.
    TFormHost host = Host();
    host.ExecutableFile = Dir.File("100%/sentinax");
    TfrmSentinax& f = Create(std::move(host));
    f.FWTrayIcon->ShowMainWindow();
    PumpEvents();
    TMessageCatcher messages;
    f.cbAutoLoad->setChecked(true);
    PumpEvents();

    ASSERT_EQ(messages.Boxes.size(), 1u);
    EXPECT_EQ(messages.Boxes[0].Text,
              QString::fromUtf8(kAutostartWarning) +
                  QString::fromStdString(AutostartErrorText(EINVAL, Dir.File("100%/sentinax"))));
    EXPECT_TRUE(messages.Boxes[0].Text.contains(QString::fromStdString(Dir.File("100%/sentinax"))));
    EXPECT_FALSE(Exists(Entry()));
    EXPECT_NE(ReadFile(IniFile()).find("cbAutoLoad=1\r\n"), std::string::npos);
}

TEST_F(TOptionsTest, ClosingShowsNoMessageWhateverFails)
{
    // Both targets are blocked before the start: autostart is a file where a folder is needed, and
    // the settings file is a folder.
    ASSERT_EQ(mkdir(ConfigHome().c_str(), 0700), 0);
    ASSERT_TRUE(WriteFile(ConfigHome() + "/autostart", "not a folder"));
    ASSERT_EQ(mkdir(IniFile().c_str(), 0700), 0);
    TfrmSentinax& f = CreateShown();
    TMessageCatcher messages;
    // Ticked without a signal, so no save and no warning come before the exit. A box recorded
    // below could then come only from closing.
    f.cbAutoLoad->blockSignals(true);
    f.cbAutoLoad->setChecked(true);
    f.cbAutoLoad->blockSignals(false);
    f.nExit->trigger();
    PumpEvents();
    EXPECT_TRUE(messages.Boxes.empty());
    EXPECT_EQ(ExitCodes, std::vector<int>{0});
}

TEST_F(TOptionsTest, ExitFromTheTrayDuringAWarningEndsTheSave)
{
    ASSERT_EQ(mkdir(ConfigHome().c_str(), 0700), 0);
    ASSERT_TRUE(WriteFile(ConfigHome() + "/autostart", "not a folder"));
    TfrmSentinax& f = CreateShown();
    // The tray menu stays usable while the box waits: "Выход" frees the group
    // under the running save.
    bool exited = false;
    // TMessageCatcher would close the warning at once. This test has to exit while the box is
    // still open, so it polls with a timer of its own.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!exited && qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            // Set before the exit is triggered, so that a tick arriving while the exit is handled
            // cannot trigger it again.
            exited = true;
            f.nExit->trigger();
            // The save is still waiting inside the box. Closing it lets the save return and carry
            // on with the group already gone.
            QApplication::activeModalWidget()->close();
        }
    });
    poll.start(5);
    f.cbAutoLoad->setChecked(true);
    PumpEvents();
    EXPECT_TRUE(exited);
    EXPECT_EQ(ExitCodes, std::vector<int>{0});
    // A null group shows that the exit released it during the save, so code that runs after a
    // warning must not take the group for granted.
    EXPECT_EQ(f.FGroup, nullptr);
}

TEST_F(TOptionsTest, AnOptionClickKeepsTheWatchersAndTheirKnownFiles)
{
    TTempDir watched;
    ASSERT_TRUE(WriteFile(IniFile(), IniText({{"Text", watched.Path() + "/", ".txt"}})));
    TfrmSentinax& f = CreateShown();
    ASSERT_EQ(f.FGroup->Count(), 1);
    // Kept to compare after the save: the same pointer means the same watcher, with the files it
    // already knew.
    TWFS* watcher = f.FGroup->Items(0);
    ASSERT_TRUE(WaitFor([&] { return watcher->FActive.load(); }, 20s, PumpEvents));
    ASSERT_TRUE(WriteFile(watched.File("a.txt"), "a"));
    // The wait is on the watcher's own file list, not on the rows, because that list is what a
    // rebuilt watcher would have lost.
    ASSERT_TRUE(WaitFor([&] { return watcher->FFiles.Find("a.txt") != watcher->FFiles.end(); }, 20s, PumpEvents));

    f.cbRun->setChecked(true);
    ASSERT_EQ(f.FGroup->Count(), 1);
    ASSERT_EQ(f.FGroup->Items(0), watcher);
    EXPECT_EQ(f.lbItems->count(), 1);
    EXPECT_NE(watcher->FFiles.Find("a.txt"), watcher->FFiles.end());
    // It went on watching through the save.
    ASSERT_TRUE(WriteFile(watched.File("b.txt"), "b"));
    ASSERT_TRUE(WaitFor([&] { return watcher->FFiles.Find("b.txt") != watcher->FFiles.end(); }, 20s, PumpEvents));
    EXPECT_TRUE(f.cbRun->isChecked());
    EXPECT_EQ(f.lbFiles->count(), 2);

    // Deleting the file type takes its rows with it: the watcher still knows
    // the files they stand for.
    f.FGroup->DeleteWatch(0);
    EXPECT_EQ(f.lbItems->count(), 0);
    EXPECT_EQ(f.lbFiles->count(), 0);
}

TEST_F(TOptionsTest, TickingShowLogShowsTheStripAtOnceWithoutEarlierEvents)
{
    TfrmSentinax& f = CreateShown();
    TInfoCallBack info;
    info.Name = "Text";
    info.FileName = "a.txt";
    info.Action = 1;
    // This event arrives while the log is off. It is not kept for later, which the empty strip
    // shows once the option is ticked.
    f.WFSInfo(info);
    ASSERT_TRUE(f.lbLog->isHidden());

    f.cbShowLog->setChecked(true);
    EXPECT_TRUE(f.lbLog->isVisible());
    EXPECT_EQ(f.lbLog->count(), 0);
    info.FileName = "b.txt";
    f.WFSInfo(info);
    // A count of one means that b.txt alone was logged. The row is compared by its end, so
    // whatever stands in front of the text does not matter, and Action 1 reads as "новый" because
    // no translator is installed.
    ASSERT_EQ(f.lbLog->count(), 1);
    EXPECT_TRUE(f.lbLog->item(0)->text().endsWith(QString::fromUtf8("новый Text: b.txt")));
}

} // namespace

TEST_F(TOptionsTest, NeitherAFifoNorAHugeCountHoldsTheStartBack)
{
    // A FIFO: the open once waited for a writer for ever. The window starts
    // empty, says why, and its closing save leaves the FIFO alone.
    ASSERT_EQ(mkfifo(IniFile().c_str(), 0600), 0);
    testing::internal::CaptureStderr();
    TfrmSentinax& f = CreateShown();
    // Qt may say things of its own there too.
    EXPECT_NE(testing::internal::GetCapturedStderr().find("sentinax: cannot read the settings file " + IniFile() +
                                                          ": it is a FIFO, not a regular file\n"),
              std::string::npos);
    EXPECT_EQ(f.FGroup->Count(), 0);
    TMessageCatcher messages;
    f.nExit->trigger();
    PumpEvents();
    EXPECT_EQ(ExitCodes, std::vector<int>{0});
    struct stat st;
    ASSERT_EQ(stat(IniFile().c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_TRUE(messages.Boxes.empty());
    Form.reset();
    ASSERT_EQ(unlink(IniFile().c_str()), 0);

    // Two billion entries counted, two far apart: a load of each index took
    // tens of minutes.
    TTempDir watched;
    const std::string d = watched.Path() + "/";
    const std::string text = "[Options]\r\nCount=2000000000\r\n[Lookouts0]\r\nName=A\r\nDir=" + d +
                             "\r\nExt=.txt\r\n[Lookouts1999999999]\r\nName=B\r\nDir=" + d + "\r\nExt=.doc\r\n";
    ASSERT_TRUE(WriteFile(IniFile(), text));
    EXPECT_EQ(Create().FGroup->Count(), 2);
    EXPECT_EQ(Form->lbItems->count(), 2);

    // A stop signal during the load ends it, and what was read is not saved
    // over the file at the exit that follows.
    TFormHost host = Host();
    host.StopAsked = [] { return true; };
    TfrmSentinax& stopped = Create(std::move(host));
    EXPECT_EQ(stopped.FGroup->Count(), 0);
    stopped.nExit->trigger();
    PumpEvents();
    EXPECT_EQ(ReadFile(IniFile()), text);
}
