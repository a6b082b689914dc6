// The window's creation, showing and hiding through the tray, its menu, keys,
// the animation, balloons and closing.
#include "FormFixture.h"

#include "Balloon.h"
#include "IniAPI.h"

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTextEdit>

#include <QDir>
#include <QEnterEvent>
#include <QImage>

#include <algorithm>
#include <cstdlib>
#include <sys/stat.h>

namespace {

using namespace std::chrono_literals;

using TWindowTest = TFormFixture;

// Drives the real window the way a user or the desktop would: each test has Create() build it,
// then triggers menu actions, emits tray icon signals or sends events, and reads back the visible
// state, active page, tray state or settings file. What the window reads while it is built, such
// as the settings file or the help file, has to be on disk before Create(). Effects that arrive
// through the event loop need PumpEvents() or WaitFor() before the check. The end of the program
// is seen as a code in ExitCodes, and FGroup is null from then on.
TEST_F(TWindowTest, StartsHiddenOnPageZeroWithVersionCaptionAndHint)
{
    TfrmSentinax& f = Create();
    EXPECT_FALSE(f.isVisible());
    EXPECT_EQ(f.PageControl1->ActivePageIndex(), 0);
    EXPECT_EQ(f.FIniFile, IniFile());
    ASSERT_NE(f.FGroup, nullptr);
    EXPECT_EQ(f.lVersion->text(), QStringLiteral("Sentinax v" SENTINAX_VERSION));
    EXPECT_EQ(f.FWTrayIcon->Hint(), f.lVersion->text());
    EXPECT_EQ(f.FWTrayIcon->Icon()->toolTip(), f.lVersion->text());
    EXPECT_FALSE(f.FWTrayIcon->AnimateActive());
    EXPECT_FALSE(f.FSilent);
    // No help file beside the program: the item stays hidden.
    EXPECT_FALSE(f.nHelp->isVisible());
    EXPECT_EQ(f.HelpFile(), QString::fromStdString(ProgramFolder() + "SENTINAX.HLP"));
    // The folder editor starts at the home folder, with its trailing slash.
    EXPECT_EQ(f.edDir->text(), QDir::homePath() + (QDir::homePath().endsWith('/') ? "" : "/"));
}

TEST_F(TWindowTest, HelpItemShownWhenTheHelpFileExists)
{
    // Written before Create(), because the item's visibility is checked right after creation with
    // nothing run in between.
    ASSERT_TRUE(WriteFile(Dir.File("SENTINAX.HLP"), "help"));
    EXPECT_TRUE(Create().nHelp->isVisible());
}

// A stub xdg-open first on PATH that writes its arguments, one a line, to a file.
class TOpenStub {
public:
    // Changes PATH for the whole process, so the stub has to be built before the action that
    // starts xdg-open, and it must live until its arguments have been read.
    explicit TOpenStub(const TTempDir& Dir) : FArgs(Dir.File("xdg-open.args"))
    {
        mkdir(Dir.File("bin").c_str(), 0755);
        const std::string stub = Dir.File("bin/xdg-open");
        // The script writes to a .tmp name and then renames it. A rename within one folder is
        // atomic, so a polling reader finds either no file or the complete list, never half an
        // argument.
        WriteFile(stub, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + FArgs + ".tmp\" && mv \"" + FArgs + ".tmp\" \"" +
                            FArgs + "\"\n");
        // The search along PATH passes over files without the execute bit, so without this the
        // stub would not be run.
        chmod(stub.c_str(), 0755);
        const char* path = std::getenv("PATH");
        // Copied into a string before setenv() below, which may invalidate the pointer from
        // getenv(). An unset PATH counts as empty.
        FOldPath = path ? path : "";
        // The old folders stay behind the stub's, since the script itself still has to find mv.
        // For example "/usr/bin" becomes Dir's "bin" folder, a colon, then "/usr/bin".
        setenv("PATH", (Dir.File("bin") + ":" + FOldPath).c_str(), 1);
    }
    // Tests in one process share the environment, so a PATH left changed would lead later tests to
    // a stub in a folder that is no longer theirs.
    ~TOpenStub() { setenv("PATH", FOldPath.c_str(), 1); }
    // The arguments of the first call, waiting for it.
    std::string Args() const
    {
        // Empty text means not called yet. Pumping lets the window go on working during the wait;
        // after 20 seconds without a call the result is empty and the caller's comparison fails.
        WaitFor([&] { return !ReadFile(FArgs).empty(); }, std::chrono::seconds(20), PumpEvents);
        return ReadFile(FArgs);
    }

private:
    std::string FArgs;
    std::string FOldPath;
};

TEST_F(TWindowTest, HelpItemOpensTheHelpFileWithTheDefaultApplication)
{
    ASSERT_TRUE(WriteFile(Dir.File("SENTINAX.HLP"), "help"));
    TOpenStub stub(Dir);
    TfrmSentinax& f = Create();
    f.nHelp->trigger();
    // Exactly one argument is expected: the plain path, not a file: URL. The newline is the one
    // printf adds after each argument.
    EXPECT_EQ(stub.Args(), Dir.File("SENTINAX.HLP") + "\n");
}

TEST_F(TWindowTest, BannerClickOpensTheMakersPageAndHoverChangesItsColour)
{
    TOpenStub stub(Dir);
    TfrmSentinax& f = Create();
    // The tooltip is the address expected at the end, so an empty one would leave the last check
    // with nothing but a newline to compare.
    ASSERT_FALSE(f.lbBottom->toolTip().isEmpty());
    f.N5->trigger();
    PumpEvents();
    // Draws the label afresh on each call and counts exact matches. The mask drops the top byte,
    // which Format_RGB32 holds at 0xFF: 0xFFFFFFFF becomes 0xFFFFFF and equals white. Blended edge
    // pixels match neither colour, so the checks ask only for more than 20.
    auto pixels = [&](QRgb Colour) {
        const QImage image = f.lbBottom->grab().toImage().convertToFormat(QImage::Format_RGB32);
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) n += (image.pixel(x, y) & 0xFFFFFF) == Colour;
        return n;
    };
    const QRgb white = 0xFFFFFF, hover = 0xF0F0FF;
    EXPECT_GT(pixels(white), 20);
    EXPECT_EQ(pixels(hover), 0);
    // Enter and leave are sent straight to the label, so the result does not depend on where the
    // real pointer is. sendEvent() delivers at once, and the next grab already has the new colour.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(f.lbBottom, &enter);
    EXPECT_GT(pixels(hover), 20);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(f.lbBottom, &leave);
    EXPECT_EQ(pixels(hover), 0);
    EXPECT_GT(pixels(white), 20);
    // The white copy lies over the grey one, 2 right and 1 down.
    EXPECT_EQ(f.lbBottom->pos() - f.lbTop->pos(), QPoint(2, 1));

    QTest::mouseClick(f.lbBottom, Qt::LeftButton);
    EXPECT_EQ(stub.Args(), f.lbBottom->toolTip().toStdString() + "\n");
}

TEST_F(TWindowTest, TheFilesPageGivesTheFocusToItsListWhenShown)
{
    TfrmSentinax& f = Create();
    f.nOptions->trigger();
    PumpEvents();
    f.activateWindow();
    // Focus is first put on another page's editor, so that finding it on the list afterwards can
    // only come from the tab click.
    f.edName->setFocus();
    ASSERT_TRUE(WaitFor([&] { return f.edName->hasFocus(); }, 5s, PumpEvents));
    f.PageControl1->TabButton(0)->click();
    // The window's focus widget: offscreen, a window shown again need not
    // become the active one.
    EXPECT_TRUE(WaitFor([&] { return f.focusWidget() == f.lbFiles; }, 5s, PumpEvents)) << "after a tab click";
    f.FWTrayIcon->HideMainWindow();
    // The same precaution for the second road: a hidden window still remembers its focus widget,
    // so opening it has to move the focus from mInfo to the list.
    f.mInfo->setFocus();
    f.nFiles->trigger();
    EXPECT_TRUE(WaitFor([&] { return f.focusWidget() == f.lbFiles; }, 5s, PumpEvents))
        << "when the window opens on it";
}

TEST_F(TWindowTest, EditorTabOrderIsTheLayouts)
{
    TfrmSentinax& f = Create();
    const std::vector<QWidget*> expected = {f.edDir,     f.Button1,   f.cbSubtree, f.edName,  f.edExt,
                                            f.edExclude, f.cbHideRun, f.edRun,     f.Button2, f.cbWaitWritten,
                                            f.cbCatchUp, f.bNew,      f.bSave,     f.bDelete};
    std::vector<QWidget*> order;
    QWidget* w = f.edDir;
    // The focus chain is a ring through the window's other widgets too, so only the expected ones
    // are kept. The body runs before the test because w starts at edDir, which is also the end
    // mark. If a widget is missing from the chain, the walk stops after one round with a shorter
    // list.
    do {
        if (std::find(expected.begin(), expected.end(), w) != expected.end()) order.push_back(w);
        w = w->nextInFocusChain();
    } while (w != f.edDir && order.size() < expected.size());
    EXPECT_EQ(order, expected);
    EXPECT_EQ(f.Memo1->focusPolicy(), Qt::NoFocus);
}

TEST_F(TWindowTest, VersionValueIsTheCompiledVersionForFileVersionOnly)
{
    EXPECT_EQ(GetVersionValue("FileVersion"), SENTINAX_VERSION);
    EXPECT_EQ(GetVersionValue("ProductName"), "");
    EXPECT_EQ(GetVersionValue(""), "");
}

TEST_F(TWindowTest, EntriesOfTheSettingsFileAreListedInOrder)
{
    TTempDir a, b;
    // The third entry's folder is never created; it must still be listed, in its place.
    ASSERT_TRUE(WriteFile(IniFile(), IniText({{"Текстовый документ", a.Path() + "/", ".txt"},
                                              {"Pictures", b.Path() + "/", ".jp?g"},
                                              {"Missing", Dir.File("gone") + "/", ".av*"}})));
    TfrmSentinax& f = Create();
    ASSERT_EQ(f.FGroup->Count(), 3);
    ASSERT_EQ(f.lbItems->count(), 3);
    // A row's text is the name, then line feed and carriage return in that order, then the
    // extension label.
    const char* texts[] = {"Текстовый документ\n\rРасширение: .txt", "Pictures\n\rРасширение: .jp?g",
                           "Missing\n\rРасширение: .av*"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(f.lbItems->item(i)->text(), QString::fromUtf8(texts[i])) << "row " << i;
        // Each row carries the pointer of its object, so row i and group item i have to be the
        // same object, not just have equal text.
        EXPECT_EQ(f.lbItems->item(i)->data(kRowObjectRole).value<void*>(), f.FGroup->Items(i)) << "row " << i;
    }
}

TEST_F(TWindowTest, OptionsAreLoadedFromTheSettingsFile)
{
    ASSERT_TRUE(WriteFile(IniFile(), IniText({}, "cbRun=1\r\ncbShowLog=1\r\ncbTryConnect=0\r\n")));
    TfrmSentinax& f = Create();
    EXPECT_TRUE(f.cbRun->isChecked());
    EXPECT_TRUE(f.cbShowLog->isChecked());
    // cbTryConnect is given as 0 in the text above; the other boxes here are not named in it and
    // must come up unticked.
    for (QCheckBox* box : {f.cbDontClose, f.cbShowBallon, f.cbShowError, f.cbAnimation, f.cbAutoLoad, f.cbTryConnect})
        EXPECT_FALSE(box->isChecked()) << box->objectName().toStdString();
}

TEST_F(TWindowTest, EscapeHidesOnlyOnTheFilesPage)
{
    TfrmSentinax& f = Create();
    struct TCase {
        int Page;
        QWidget* Target;
        bool Hidden;
    } cases[] = {
        {0, f.lbFiles, true}, {0, f.mInfo, true}, {1, f.edName, false}, {1, f.lbItems, false}, {2, f.cbRun, false}};
    for (const TCase& c : cases) {
        // Shown anew for each case, since the one before may have hidden it.
        f.FWTrayIcon->ShowMainWindow();
        f.PageControl1->SetActivePageIndex(c.Page);
        PumpEvents();
        ASSERT_TRUE(f.isVisible());
        // The window acts on the release of the key, so a release alone, without a press, is
        // enough.
        QTest::keyRelease(c.Target, Qt::Key_Escape);
        PumpEvents();
        EXPECT_EQ(f.isVisible(), !c.Hidden) << "page " << c.Page << " " << c.Target->objectName().toStdString();
        // Another key on page 0 does nothing.
        if (c.Page == 0) {
            // Escape has just hidden the window, so it is brought back before the other key is
            // tried.
            f.FWTrayIcon->ShowMainWindow();
            QTest::keyRelease(c.Target, Qt::Key_A);
            PumpEvents();
            EXPECT_TRUE(f.isVisible());
        }
    }
}

TEST_F(TWindowTest, EscapeAutoRepeatIsIgnored)
{
    TfrmSentinax& f = Create();
    f.FWTrayIcon->ShowMainWindow();
    PumpEvents();
    // The last argument marks the event as auto-repeat, such as a held key produces. Only a true
    // release may hide the window.
    QKeyEvent repeat(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier, QString(), true);
    QCoreApplication::sendEvent(f.lbFiles, &repeat);
    EXPECT_TRUE(f.isVisible());
}

TEST_F(TWindowTest, TrayMenuItemsShowTheWindowOnTheirPage)
{
    TfrmSentinax& f = Create();
    struct TCase {
        QAction* Item;
        int Page;
    } cases[] = {{f.N5, 2}, {f.nOptions, 1}, {f.nFiles, 0}, {f.N5, 2}};
    // In the second round nothing hides the window, so it stays shown from the first. That round
    // also begins with N5 while page 2 is already active, which must change nothing.
    for (bool visibleBefore : {false, true}) {
        for (const TCase& c : cases) {
            if (!visibleBefore) f.FWTrayIcon->HideMainWindow();
            PumpEvents();
            c.Item->trigger();
            PumpEvents();
            EXPECT_TRUE(f.isVisible()) << c.Item->text().toStdString();
            EXPECT_EQ(f.PageControl1->ActivePageIndex(), c.Page) << c.Item->text().toStdString();
            EXPECT_EQ(f.PageControl1->ActivePage(), f.PageControl1->Pages(c.Page));
        }
    }
}

TEST_F(TWindowTest, SingleLeftClickTogglesOtherClicksDoNothing)
{
    TfrmSentinax& f = Create();
    QSystemTrayIcon* icon = f.FWTrayIcon->Icon();
    // The signal is emitted by hand, so no desktop tray has to deliver the click.
    emit icon->activated(QSystemTrayIcon::Trigger);
    PumpEvents();
    EXPECT_TRUE(f.isVisible());
    for (auto reason : {QSystemTrayIcon::DoubleClick, QSystemTrayIcon::MiddleClick, QSystemTrayIcon::Context}) {
        emit icon->activated(reason);
        PumpEvents();
        EXPECT_TRUE(f.isVisible()) << int(reason);
    }
    emit icon->activated(QSystemTrayIcon::Trigger);
    PumpEvents();
    EXPECT_FALSE(f.isVisible());
    emit icon->activated(QSystemTrayIcon::DoubleClick);
    PumpEvents();
    EXPECT_FALSE(f.isVisible());
}

TEST_F(TWindowTest, MinimisingHidesAndTheNextClickShowsItNormal)
{
    TfrmSentinax& f = Create();
    f.FWTrayIcon->ShowMainWindow();
    PumpEvents();
    f.showMinimized();
    ASSERT_TRUE(WaitFor([&] { return !f.isVisible(); }, 5s, PumpEvents));
    emit f.FWTrayIcon->Icon()->activated(QSystemTrayIcon::Trigger);
    PumpEvents();
    EXPECT_TRUE(f.isVisible());
    // Showing must also clear the minimised state, or the click would bring back a window that is
    // still minimised.
    EXPECT_FALSE(f.isMinimized());
    EXPECT_TRUE(f.FWTrayIcon->MainWindowVisible());
}

TEST_F(TWindowTest, ShowingStopsTheAnimation)
{
    TfrmSentinax& f = Create();
    f.FWTrayIcon->SetAnimateActive(true);
    EXPECT_TRUE(f.FWTrayIcon->AnimateActive());
    EXPECT_EQ(f.FWTrayIcon->AnimFrame(), 0);
    f.nOptions->trigger();
    PumpEvents();
    EXPECT_FALSE(f.FWTrayIcon->AnimateActive());
    // The frame number is -1 while the animation is stopped and starts from 0.
    EXPECT_EQ(f.FWTrayIcon->AnimFrame(), -1);
}

TEST_F(TWindowTest, AnimationAlternatesAndStartingItAgainDoesNotRestartIt)
{
    TfrmSentinax& f = Create();
    ASSERT_EQ(f.ImageList1.size(), 2u);
    // On transparency, at every size the normal icon has, so that a dark
    // panel shows through their corners and a scale of 2 gets sharp frames.
    for (const QIcon& frame : f.ImageList1) {
        EXPECT_EQ(frame.availableSizes(), f.windowIcon().availableSizes());
        for (int size : {16, 32, 64}) {
            const QImage image = frame.pixmap(size, size).toImage();
            EXPECT_EQ(image.size(), QSize(size, size));
            EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << size;
            EXPECT_GT(qAlpha(image.pixel(size / 2, size / 2)), 0) << size;
        }
    }
    EXPECT_NE(f.ImageList1[0].pixmap(32, 32).toImage(), f.ImageList1[1].pixmap(32, 32).toImage());
    f.FWTrayIcon->SetAnimateActive(true);
    ASSERT_TRUE(WaitFor([&] { return f.FWTrayIcon->AnimFrame() == 1; }, 10s, PumpEvents));
    // Started again on frame 1 on purpose: a restart would put it back to 0, which the next check
    // would catch.
    f.FWTrayIcon->SetAnimateActive(true);
    EXPECT_EQ(f.FWTrayIcon->AnimFrame(), 1);
    ASSERT_TRUE(WaitFor([&] { return f.FWTrayIcon->AnimFrame() == 0; }, 10s, PumpEvents));
    f.FWTrayIcon->SetAnimateActive(false);
    EXPECT_EQ(f.FWTrayIcon->AnimFrame(), -1);
}

TEST_F(TWindowTest, BalloonClickShowsPageZeroAndStopsTheAnimation)
{
    TfrmSentinax& f = Create();
    QSystemTrayIcon* icon = f.FWTrayIcon->Icon();
    ASSERT_NE(icon, nullptr);
    for (bool visibleBefore : {false, true}) {
        if (visibleBefore) f.FWTrayIcon->ShowMainWindow();
        // Page 2 is chosen so that page 0 afterwards is the work of the click.
        f.PageControl1->SetActivePageIndex(2);
        f.FWTrayIcon->SetAnimateActive(true);
        f.FWTrayIcon->ShowBalloon(QStringLiteral("\r\nx\r\n"), QStringLiteral("T"), 1, 10);
        TBalloonTip* tip = nullptr;
        // The condition also stores the pointer for the click below. It is null until there is a
        // balloon, hence the test before isVisible().
        ASSERT_TRUE(WaitFor([&] { return (tip = f.FWTrayIcon->BalloonTip()) && tip->isVisible(); }, 10s, PumpEvents));
        QTest::mouseClick(tip, Qt::LeftButton);
        PumpEvents();
        EXPECT_TRUE(f.isVisible()) << visibleBefore;
        EXPECT_EQ(f.PageControl1->ActivePageIndex(), 0) << visibleBefore;
        EXPECT_FALSE(f.FWTrayIcon->AnimateActive()) << visibleBefore;
    }
}

TEST_F(TWindowTest, QtsOwnBalloonClickIsNoneOfOursAndTheIconsClickTogglesTheWindow)
{
    TfrmSentinax& f = Create();
    QSystemTrayIcon* icon = f.FWTrayIcon->Icon();
    ASSERT_NE(icon, nullptr);
    f.PageControl1->SetActivePageIndex(2);
    // Qt raises it for its own balloon, which is never shown, and on the
    // StatusNotifier road for a notification clicked anywhere on the desktop.
    emit icon->messageClicked();
    PumpEvents();
    EXPECT_FALSE(f.isVisible());
    // The XEmbed tray raises it before the icon's click for a press on the
    // icon while its balloon shows.
    for (bool visibleAfter : {true, false, true}) {
        // Were messageClicked to show the window as well, the first pair would show it and then
        // hide it again, and the check for true would fail.
        emit icon->messageClicked();
        emit icon->activated(QSystemTrayIcon::Trigger);
        PumpEvents();
        EXPECT_EQ(f.isVisible(), visibleAfter);
    }
    EXPECT_EQ(f.PageControl1->ActivePageIndex(), 2) << "an icon click keeps the page";
    // The menu's press over a balloon is no balloon click either.
    f.FWTrayIcon->HideMainWindow();
    emit icon->messageClicked();
    emit icon->activated(QSystemTrayIcon::Context);
    PumpEvents();
    EXPECT_FALSE(f.isVisible());
}

TEST_F(TWindowTest, CloseRequestHidesWhileCloseToTrayIsOnAndEndsOtherwise)
{
    TfrmSentinax& f = Create();
    f.FWTrayIcon->SetCloseToTray(true);
    f.FWTrayIcon->ShowMainWindow();
    PumpEvents();
    // close() returns false when the close event is refused, which is how the window turns closing
    // into hiding.
    EXPECT_FALSE(f.close());
    PumpEvents();
    EXPECT_FALSE(f.isVisible());
    EXPECT_TRUE(ExitCodes.empty());
    EXPECT_FALSE(f.Closed());

    f.FWTrayIcon->SetCloseToTray(false);
    f.FWTrayIcon->ShowMainWindow();
    PumpEvents();
    f.close();
    PumpEvents();
    // One single code: closing must end the program once, not once for each step on the way.
    EXPECT_EQ(ExitCodes, std::vector<int>{0});
    EXPECT_TRUE(f.Closed());
    EXPECT_EQ(f.FGroup, nullptr);
}

TEST_F(TWindowTest, ExitSavesSilentlyAndEndsWithCodeZeroEvenWithCloseToTray)
{
    TTempDir watched;
    ASSERT_TRUE(WriteFile(IniFile(), IniText({{"Text", watched.Path() + "/", ".txt"}})));
    TfrmSentinax& f = Create();
    f.FWTrayIcon->SetCloseToTray(true);
    // Ticked only in the window, so the ones in the file below can come only from the saving on
    // exit.
    f.cbRun->setChecked(true);
    f.cbShowLog->setChecked(true);
    f.nExit->trigger();
    // Checked without pumping events: the exit has run to its end by the time trigger() returns.
    EXPECT_EQ(ExitCodes, std::vector<int>{0});
    EXPECT_EQ(f.FGroup, nullptr);
    EXPECT_FALSE(f.FWTrayIcon->Icon()->isVisible());
    // The whole file is compared, so key order, CRLF line ends and empty values such as RunFile=
    // are all fixed. cbDontClose stays 0 although closing to the tray is on, because that was set
    // on the tray icon and not through the check box.
    EXPECT_EQ(ReadFile(IniFile()),
              "[Options]\r\nCount=1\r\ncbDontClose=0\r\ncbShowBallon=0\r\ncbRun=1\r\ncbShowError=0\r\n"
              "cbAnimation=0\r\ncbAutoLoad=0\r\ncbShowLog=1\r\ncbTryConnect=0\r\n"
              "[Lookouts0]\r\nName=Text\r\nDir=" +
                  watched.Path() + "/\r\nExt=.txt\r\nRunFile=\r\nHideRunFile=0\r\n");
}

TEST_F(TWindowTest, AnApplicationQuitEndsAsExitDoes)
{
    TfrmSentinax& f = Create();
    f.FWTrayIcon->SetCloseToTray(true);
    f.FWTrayIcon->ShowMainWindow();
    PumpEvents();
    // What a session manager's "die" and QCoreApplication::quit() send.
    QEvent quit(QEvent::Quit);
    QCoreApplication::sendEvent(qApp, &quit);
    EXPECT_EQ(ExitCodes, std::vector<int>{0});
    EXPECT_TRUE(f.Closed());
    // The test writes no settings itself, so the line shows that this road saves them too.
    EXPECT_NE(ReadFile(IniFile()).find("cbDontClose=0"), std::string::npos);
}

TEST_F(TWindowTest, WithoutATrayTheWindowShowsAfterTheDelay)
{
    TFormHost host = Host();
    bool trayThere = false;
    // The lambda refers to the local trayThere, which stays false, so each question about a tray
    // is answered with no.
    host.TrayAvailable = [&] { return trayThere; };
    host.NoTrayDelay = 0ms;
    TfrmSentinax& f = Create(std::move(host));
    ASSERT_TRUE(WaitFor([&] { return f.isVisible(); }, 5s, PumpEvents));
}

TEST_F(TWindowTest, HintIsCutTo63Characters)
{
    TfrmSentinax& f = Create();
    // This letter takes one UTF-16 unit, so 63 characters are also 63 units here and left(63)
    // gives the expected text.
    const QString cyrillic = QString(70, QChar(0x0416));
    f.FWTrayIcon->SetHint(cyrillic);
    EXPECT_EQ(f.FWTrayIcon->Hint(), cyrillic.left(63));
    QString pairs;
    // Each of these characters is a surrogate pair, so 70 of them make 140 units. A cut by units
    // would keep 63 and split the last pair; a cut by characters keeps 63 pairs, or 126 units.
    for (int i = 0; i < 70; ++i) pairs += QString::fromUcs4(U"\U0001F600", 1);
    f.FWTrayIcon->SetHint(pairs);
    EXPECT_EQ(f.FWTrayIcon->Hint().size(), 126) << "63 characters of two UTF-16 units each";
}

TEST_F(TWindowTest, HandOverFromWorkersRunsInTheQtLoop)
{
    TTempDir watched;
    ASSERT_TRUE(WriteFile(IniFile(), IniText({{"Text", watched.Path() + "/", ".txt"}})));
    TfrmSentinax& f = Create();
    TWFS* w = f.FGroup->Items(0);
    // The file may be created only once the watch is active, or its creation could go unnoticed.
    // The flag is atomic, as another thread may set it during the wait.
    ASSERT_TRUE(WaitFor([&] { return w->FActive.load(); }, 10s, PumpEvents));
    ASSERT_TRUE(WriteFile(watched.File("a.txt"), "x"));
    // The watcher learns the name only through its hand-over to this thread.
    EXPECT_TRUE(WaitFor([&] { return w->FFiles.Count() == 1; }, 10s, PumpEvents));
}

} // namespace
