// The tray icon without a tray and with one that comes and goes, and its
// balloons: held back to one a second, the newest replacing the older and
// saying how many files it stands for. Headless: the tray is a stand-in
// answer, and without a notification service balloons go to the tray.
#include "FormFixture.h"

#include "Balloon.h"
#include "TrayPlace.h"

#include <QSystemTrayIcon>
#include <QTest>

#include <unistd.h>
#include <utility>

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

// An added file f<I> of the entry Entry.
TInfoCallBack Event(int I, const std::string& Entry = "T")
{
    TInfoCallBack info;
    info.Action = 1;
    info.Name = Entry;
    info.FileName = "f" + std::to_string(I);
    info.Dir = "/in/";
    return info;
}

class TTrayIconTest : public TFormFixture {
protected:
    bool TrayThere = false;

    void SetUp() override { ASSERT_TRUE(WriteFile(IniFile(), IniText({}, "cbShowBallon=1\r\n"))); }

    // The window with a tray that is there while TrayThere is, looked for
    // once a second, and the no-tray delay given.
    TfrmSentinax& CreateWithTray(std::chrono::milliseconds Delay)
    {
        TFormHost host = Host();
        host.TrayAvailable = [this] { return TrayThere; };
        host.NoTrayDelay = Delay;
        return Create(std::move(host));
    }

    static void Escape(TfrmSentinax& F)
    {
        QTest::keyRelease(F.lbFiles, Qt::Key_Escape);
        PumpEvents();
    }
};

TEST_F(TTrayIconTest, UntilATrayComesNothingHidesTheWindowAndTheIconIsMadeWhenOneDoes)
{
    TfrmSentinax& f = CreateWithTray(0ms);
    EXPECT_EQ(f.FWTrayIcon->Icon(), nullptr) << "no icon before a tray exists";
    ASSERT_TRUE(WaitFor([&] { return f.isVisible(); }, 10s, PumpEvents)) << "the window shows without a tray";

    f.FWTrayIcon->SetCloseToTray(true);
    Escape(f);
    EXPECT_TRUE(f.isVisible()) << "Esc";
    f.FWTrayIcon->HideMainWindow();
    EXPECT_TRUE(f.isVisible()) << "hide to the tray";
    f.showMinimized();
    PumpEvents();
    EXPECT_TRUE(f.isVisible()) << "a minimise without a tray is the window system's own";
    EXPECT_TRUE(f.isMinimized());
    EXPECT_TRUE(ExitCodes.empty());

    TrayThere = true;
    ASSERT_TRUE(WaitFor([&] { return f.FWTrayIcon->Icon() != nullptr; }, 10s, PumpEvents));
    EXPECT_TRUE(f.FWTrayIcon->Icon()->isVisible());
    EXPECT_EQ(f.FWTrayIcon->Icon()->toolTip(), f.lVersion->text());
    f.FWTrayIcon->ShowMainWindow();
    PumpEvents();
    Escape(f);
    EXPECT_FALSE(f.isVisible()) << "Esc hides once a tray holds the icon";
}

TEST_F(TTrayIconTest, CloseToTrayHidesOnlyIntoATrayThereAtTheCloseAndEndsTheProgramOtherwise)
{
    struct TCase {
        const char* Name;
        bool TrayAtStart;
        bool TrayAtClose;
    };
    const std::string written = IniText({}, "cbDontClose=1\r\n");
    for (const TCase& c : {TCase{"no tray", false, false}, TCase{"a tray that came late", false, true},
                           TCase{"a tray that went", true, false}, TCase{"a tray all along", true, true}}) {
        SCOPED_TRACE(c.Name);
        ExitCodes.clear();
        ASSERT_TRUE(WriteFile(IniFile(), written));
        TrayThere = c.TrayAtStart;
        TfrmSentinax& f = CreateWithTray(0ms);
        ASSERT_TRUE(f.FWTrayIcon->CloseToTray());
        TrayThere = c.TrayAtClose;
        ASSERT_TRUE(WaitFor([&] { return f.FWTrayIcon->TrayPresent() == c.TrayAtClose; }, 10s, PumpEvents));
        f.FWTrayIcon->ShowMainWindow();
        PumpEvents();
        ASSERT_EQ(ReadFile(IniFile()), written);

        EXPECT_EQ(f.close(), !c.TrayAtClose);
        PumpEvents();
        if (c.TrayAtClose) {
            EXPECT_FALSE(f.isVisible());
            EXPECT_TRUE(ExitCodes.empty());
            EXPECT_FALSE(f.Closed());
            f.FWTrayIcon->ShowMainWindow();
            PumpEvents();
            EXPECT_TRUE(f.FWTrayIcon->MainWindowVisible()) << "the icon brings it back";
        } else {
            // Ended as "Выход" ends it: saved without a message, code 0.
            EXPECT_EQ(ExitCodes, std::vector<int>{0});
            EXPECT_TRUE(f.Closed());
            EXPECT_EQ(f.FGroup, nullptr);
            EXPECT_EQ(ReadFile(IniFile()), "[Options]\r\nCount=0\r\ncbDontClose=1\r\ncbShowBallon=0\r\ncbRun=0\r\n"
                                           "cbShowError=0\r\ncbAnimation=0\r\ncbAutoLoad=0\r\ncbShowLog=0\r\n"
                                           "cbTryConnect=0\r\n");
        }
    }
}

TEST_F(TTrayIconTest, ATrayThatGoesWhileTheWindowIsHiddenShowsItAfterTheDelay)
{
    TrayThere = true;
    // Longer than the once-a-second look for the tray, with room for a
    // loaded machine.
    TfrmSentinax& f = CreateWithTray(3000ms);
    ASSERT_NE(f.FWTrayIcon->Icon(), nullptr);
    ASSERT_FALSE(f.isVisible());

    TrayThere = false;
    const auto gone = TClock::now();
    ASSERT_TRUE(WaitFor([&] { return f.isVisible(); }, 20s, PumpEvents));
    // Seen within a second of going, shown the delay after that.
    EXPECT_GE(TClock::now() - gone, 2900ms);

    // Back again: the window stays where it is and hides as before.
    TrayThere = true;
    ASSERT_TRUE(WaitFor([&] { return f.FWTrayIcon->TrayPresent(); }, 10s, PumpEvents));
    Escape(f);
    EXPECT_FALSE(f.isVisible());

    // A tray that comes back within the delay leaves the window hidden.
    TrayThere = false;
    ASSERT_TRUE(WaitFor([&] { return !f.FWTrayIcon->TrayPresent(); }, 10s, PumpEvents));
    TrayThere = true;
    ASSERT_TRUE(WaitFor([&] { return f.FWTrayIcon->TrayPresent(); }, 10s, PumpEvents));
    QTest::qWait(4000);
    EXPECT_FALSE(f.isVisible());
}

TEST_F(TTrayIconTest, ABurstLeavesAsOneBalloonASecondThatCountsItsFiles)
{
    TfrmSentinax& f = Create();
    TTrayIcon& tray = *f.FWTrayIcon;
    for (int i = 0; i < 1000; ++i) f.WFSInfo(Event(i));
    EXPECT_EQ(tray.BalloonCount(), 0) << "balloons leave from the event loop";
    PumpEvents();
    ASSERT_EQ(tray.BalloonCount(), 1);
    const auto first = TClock::now();
    EXPECT_EQ(tray.LastBalloonTitle(), QStringLiteral("T"));
    EXPECT_EQ(tray.LastBalloonText(), QString::fromUtf8("\nновый f999\nи ещё 999 файлов\n"));

    // Within the second they wait, the newest replacing the older, and the
    // balloon that follows stands for the whole burst.
    f.WFSInfo(Event(1000));
    f.WFSInfo(Event(1001));
    PumpEvents();
    EXPECT_EQ(tray.BalloonCount(), 1);
    ASSERT_TRUE(WaitFor([&] { return tray.BalloonCount() == 2; }, 10s, PumpEvents));
    EXPECT_GE(TClock::now() - first, 990ms);
    EXPECT_EQ(tray.LastBalloonText(), QString::fromUtf8("\nновый f1001\nи ещё 1001 файл\n"));
    QTest::qWait(1500);
    EXPECT_EQ(tray.BalloonCount(), 2) << "nothing more leaves when nothing more came";

    // Qt's own balloon click is none of ours: its StatusNotifier icon raises
    // it for every notification clicked on the desktop. The burst goes on.
    emit tray.Icon()->messageClicked();
    PumpEvents();
    EXPECT_FALSE(f.isVisible());
    f.WFSInfo(Event(1002));
    ASSERT_TRUE(WaitFor([&] { return tray.BalloonCount() == 3; }, 10s, PumpEvents));
    EXPECT_EQ(tray.LastBalloonText(), QString::fromUtf8("\nновый f1002\nи ещё 1002 файла\n"));

    // A click on our balloon ends the burst: the next one stands for itself.
    ASSERT_TRUE(tray.BalloonTip() && tray.BalloonTip()->isVisible());
    QTest::mouseClick(tray.BalloonTip(), Qt::LeftButton);
    PumpEvents();
    EXPECT_TRUE(f.isVisible());
    f.WFSInfo(Event(1003));
    ASSERT_TRUE(WaitFor([&] { return tray.BalloonCount() == 4; }, 10s, PumpEvents));
    EXPECT_EQ(tray.LastBalloonText(), QString::fromUtf8("\nновый f1003\n"));
}

TEST_F(TTrayIconTest, TheTraysBalloonIsOneWindowShownAgainWithPlainTextAndAClickShowsPageZero)
{
    TfrmSentinax& f = Create();
    TTrayIcon& tray = *f.FWTrayIcon;
    f.PageControl1->SetActivePageIndex(2);
    TInfoCallBack info = Event(0);
    info.FileName = "a & <b>.txt";
    f.WFSInfo(info);
    PumpEvents();
    TBalloonTip* tip = tray.BalloonTip();
    ASSERT_NE(tip, nullptr);
    EXPECT_TRUE(tip->isVisible());
    EXPECT_EQ(tip->Title(), QStringLiteral("T"));
    EXPECT_EQ(tip->Text(), QString::fromUtf8("\nновый a & <b>.txt\n"));
    EXPECT_TRUE(tip->windowFlags().testFlag(Qt::ToolTip));

    f.WFSInfo(Event(1));
    ASSERT_TRUE(WaitFor([&] { return tray.BalloonCount() == 2; }, 10s, PumpEvents));
    EXPECT_EQ(tray.BalloonTip(), tip) << "the same window again";
    EXPECT_EQ(tip->Text(), QString::fromUtf8("\nновый f1\nи ещё 1 файл\n"));

    QTest::mouseClick(tip, Qt::LeftButton);
    PumpEvents();
    EXPECT_FALSE(tip->isVisible());
    EXPECT_TRUE(f.isVisible());
    EXPECT_EQ(f.PageControl1->ActivePageIndex(), 0);

    // A click on the icon while the balloon shows toggles the window and
    // puts the balloon away.
    f.WFSInfo(Event(2));
    ASSERT_TRUE(WaitFor([&] { return tip->isVisible(); }, 10s, PumpEvents));
    emit tray.Icon()->activated(QSystemTrayIcon::Trigger);
    PumpEvents();
    EXPECT_FALSE(f.isVisible());
    EXPECT_FALSE(tip->isVisible());
}

TEST_F(TTrayIconTest, AWarningIsNotCountedAmongTheFilesNorReplacedByThem)
{
    TfrmSentinax& f = Create();
    TTrayIcon& tray = *f.FWTrayIcon;
    f.WFSInfo(Event(0));
    PumpEvents();
    ASSERT_EQ(tray.BalloonCount(), 1);
    tray.ShowBalloon(QString::fromUtf8("\r\nизменения потеряны\r\n"), QStringLiteral("T"), 2, 10);
    f.WFSInfo(Event(1));
    // The warning goes first, a second later; the files a second after it.
    ASSERT_TRUE(WaitFor([&] { return tray.BalloonCount() == 2; }, 10s, PumpEvents));
    EXPECT_EQ(tray.LastBalloonText(), QString::fromUtf8("\nизменения потеряны\n"));
    ASSERT_TRUE(WaitFor([&] { return tray.BalloonCount() == 3; }, 10s, PumpEvents));
    EXPECT_EQ(tray.LastBalloonText(), QString::fromUtf8("\nновый f1\nи ещё 1 файл\n"));
}

TEST_F(TTrayIconTest, ABurstOfSeveralEntriesIsTheProgramsAndCountsEachEntrysFiles)
{
    TfrmSentinax& f = Create();
    TTrayIcon& tray = *f.FWTrayIcon;
    for (int i = 0; i < 3; ++i) f.WFSInfo(Event(i, "Texts"));
    for (int i = 3; i < 5; ++i) f.WFSInfo(Event(i, "Images"));
    f.WFSInfo(Event(5, "Texts"));
    PumpEvents();
    ASSERT_EQ(tray.BalloonCount(), 1);
    EXPECT_EQ(tray.LastBalloonTitle(), QStringLiteral("Sentinax"));
    EXPECT_EQ(tray.LastBalloonText(), QString::fromUtf8("\nновый f5\nTexts: 4 файла\nImages: 2 файла\n"));

    // Within the second the burst goes on, the newest entry first.
    f.WFSInfo(Event(6, "Images"));
    ASSERT_TRUE(WaitFor([&] { return tray.BalloonCount() == 2; }, 10s, PumpEvents));
    EXPECT_EQ(tray.LastBalloonText(), QString::fromUtf8("\nновый f6\nImages: 3 файла\nTexts: 4 файла\n"));

    // Once it was clicked, one entry's files are that entry's burst again.
    ASSERT_TRUE(tray.BalloonTip() && tray.BalloonTip()->isVisible());
    QTest::mouseClick(tray.BalloonTip(), Qt::LeftButton);
    PumpEvents();
    f.WFSInfo(Event(7, "Images"));
    f.WFSInfo(Event(8, "Images"));
    ASSERT_TRUE(WaitFor([&] { return tray.BalloonCount() == 3; }, 10s, PumpEvents));
    EXPECT_EQ(tray.LastBalloonTitle(), QStringLiteral("Images"));
    EXPECT_EQ(tray.LastBalloonText(), QString::fromUtf8("\nновый f8\nи ещё 1 файл\n"));
}

TEST(BalloonText, BurstLinesLineBreaksAndMarkup)
{
    struct TCase {
        const char* Text;
        int Count;
        const char* Tray;
        const char* Body; // a notification's body, plain
        const char* MarkupBody;
    } cases[] = {
        {"\r\nновый a.txt\r\n", 1, "\nновый a.txt\n", "новый a.txt", "новый a.txt"},
        {"\r\nновый a & <b>.txt\r\n", 1, "\nновый a & <b>.txt\n", "новый a & <b>.txt", "новый a &amp; &lt;b&gt;.txt"},
        {"\r\nновый a.txt\r\n", 2, "\nновый a.txt\nи ещё 1 файл\n", "новый a.txt\nи ещё 1 файл",
         "новый a.txt\nи ещё 1 файл"},
        {"a.txt", 3, "a.txt\nи ещё 2 файла", "a.txt\nи ещё 2 файла", "a.txt\nи ещё 2 файла"},
        {"\r\n\r\nx\r\ny\r\n\r\n", 1, "\n\nx\ny\n\n", "x\ny", "x\ny"},
        {"x\ry", 1, "x\ry", "x\ry", "x\ry"}, // only the pair is a line end
    };
    for (const TCase& c : cases) {
        const QString text = QString::fromUtf8(c.Text);
        EXPECT_EQ(BalloonText(text, c.Count), QString::fromUtf8(c.Tray)) << c.Text << " " << c.Count;
        EXPECT_EQ(NotificationBody(text, c.Count, false), QString::fromUtf8(c.Body)) << c.Text << " " << c.Count;
        EXPECT_EQ(NotificationBody(text, c.Count, true), QString::fromUtf8(c.MarkupBody)) << c.Text << " " << c.Count;
    }
    const std::pair<int, const char*> counts[] = {
        {0, ""},
        {1, "и ещё 1 файл"},
        {2, "и ещё 2 файла"},
        {4, "и ещё 4 файла"},
        {5, "и ещё 5 файлов"},
        {11, "и ещё 11 файлов"},
        {12, "и ещё 12 файлов"},
        {14, "и ещё 14 файлов"},
        {21, "и ещё 21 файл"},
        {22, "и ещё 22 файла"},
        {111, "и ещё 111 файлов"},
        {999, "и ещё 999 файлов"},
        {1001, "и ещё 1001 файл"},
    };
    for (const auto& [others, line] : counts) EXPECT_EQ(BalloonBurstLine(others), QString::fromUtf8(line)) << others;
    const std::pair<int, const char*> entryCounts[] = {
        {1, "E: 1 файл"}, {3, "E: 3 файла"}, {11, "E: 11 файлов"}, {21, "E: 21 файл"}, {25, "E: 25 файлов"}};
    for (const auto& [files, line] : entryCounts)
        EXPECT_EQ(BalloonEntryLine(QStringLiteral("E"), files), QString::fromUtf8(line)) << files;
}

TEST(TrayCorner, TheEndOfThePanelWhereTraysSitElseTheScreensCorner)
{
    const QRect screen(0, 0, 1024, 768);
    struct TCase {
        const char* What;
        QRect Panel;
        QRect Available;
        QRect Corner;
    } cases[] = {
        {"a panel along the top", {0, 0, 1024, 28}, screen, {996, 0, 28, 28}},
        {"a short panel at the bottom", {600, 720, 300, 48}, screen, {852, 720, 48, 48}},
        {"a standing panel at the left", {0, 0, 40, 768}, screen, {0, 728, 40, 40}},
        {"no panel, room left at the top", {}, {0, 30, 1024, 738}, {994, 0, 30, 30}},
        {"no panel, room left at the right", {}, {0, 0, 990, 768}, {990, 734, 34, 34}},
        {"no panel, room at the top and a wider one at the bottom", {}, {0, 20, 1024, 708}, {984, 728, 40, 40}},
        {"no panel and no room", {}, screen, {1023, 767, 1, 1}},
    };
    for (const TCase& c : cases) EXPECT_EQ(TrayCorner(c.Panel, screen, c.Available), c.Corner) << c.What;
    // A second screen to the right of the first.
    EXPECT_EQ(TrayCorner({}, {1024, 0, 800, 600}, {1024, 0, 800, 600}), QRect(1823, 599, 1, 1));
}

} // namespace

namespace {

// Whether every opaque pixel of Icon at 22 x 22 is a shade of grey, and
// whether it has any opaque pixel at all.
std::pair<bool, bool> GreyAndInked(const QIcon& Icon)
{
    const QImage image = Icon.pixmap(22, 22).toImage().convertToFormat(QImage::Format_ARGB32);
    bool grey = true, inked = false;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (qAlpha(p) < 255) continue;
            inked = true;
            grey = grey && qRed(p) == qGreen(p) && qGreen(p) == qBlue(p);
        }
    return {grey, inked};
}

} // namespace

TEST_F(TTrayIconTest, APauseFromTheMenuGreysTheIconReportsNothingAndEndsWithTheMenuAgain)
{
    TTempDir watched;
    const std::string dir = watched.Path() + "/";
    ASSERT_TRUE(WriteFile(IniFile(), "[Options]\r\nCount=1\r\ncbShowBallon=1\r\ncbAnimation=1\r\ncbShowLog=1\r\n"
                                     "[Lookouts0]\r\nName=T\r\nDir=" +
                                         dir + "\r\nExt=.txt\r\nRunFile=touch \"[Dir][FileName].seen\"\r\n"));
    TrayThere = true;
    TfrmSentinax& f = CreateWithTray(3000ms);
    ASSERT_NE(f.FWTrayIcon->Icon(), nullptr);
    ASSERT_TRUE(WaitFor([&] { return f.FGroup->Items(0)->FActive.load(); }, 20s, PumpEvents));
    const QString hint = f.FWTrayIcon->Icon()->toolTip();
    EXPECT_EQ(GreyAndInked(f.FWTrayIcon->Icon()->icon()), std::make_pair(false, true)) << "in colour at first";
    EXPECT_EQ(f.nPause->text(), QString::fromUtf8("Приостановить слежение"));
    f.WFSInfo(Event(0)); // a row from before the pause
    f.FWTrayIcon->SetAnimateActive(false);
    PumpEvents();
    const int balloons = f.FWTrayIcon->BalloonCount();
    const int logLines = f.lbLog->count();

    f.nPause->trigger();
    EXPECT_TRUE(f.Paused());
    EXPECT_EQ(f.nPause->text(), QString::fromUtf8("Продолжить слежение"));
    EXPECT_EQ(GreyAndInked(f.FWTrayIcon->Icon()->icon()), std::make_pair(true, true)) << "greyed";
    EXPECT_TRUE(f.FWTrayIcon->Icon()->toolTip().contains(QString::fromUtf8("слежение приостановлено")));

    // Nothing is told meanwhile, and no command starts; a file that goes
    // takes its row along.
    f.WFSInfo(Event(1));
    TInfoCallBack gone = Event(0);
    gone.Action = 2;
    f.WFSInfo(gone);
    ASSERT_TRUE(WriteFile(dir + "during.txt", ""));
    ASSERT_TRUE(WaitFor([&] { return f.FGroup->Items(0)->FOldName == "during.txt"; }, 20s, PumpEvents));
    PumpEvents();
    EXPECT_EQ(f.lbFiles->count(), 0);
    EXPECT_EQ(f.lbLog->count(), logLines);
    EXPECT_EQ(f.FWTrayIcon->BalloonCount(), balloons);
    f.FWTrayIcon->SetAnimateActive(true);
    EXPECT_FALSE(f.FWTrayIcon->AnimateActive()) << "no animation while paused";

    f.nPause->trigger();
    EXPECT_FALSE(f.Paused());
    EXPECT_EQ(f.nPause->text(), QString::fromUtf8("Приостановить слежение"));
    EXPECT_EQ(f.FWTrayIcon->Icon()->toolTip(), hint);
    EXPECT_EQ(GreyAndInked(f.FWTrayIcon->Icon()->icon()), std::make_pair(false, true)) << "in colour again";
    // What came during the pause stays untold; what comes now is reported.
    ASSERT_TRUE(WriteFile(dir + "after.txt", ""));
    ASSERT_TRUE(WaitFor([&] { return access((dir + "after.txt.seen").c_str(), F_OK) == 0; }, 20s, PumpEvents));
    EXPECT_NE(access((dir + "during.txt.seen").c_str(), F_OK), 0) << "a command for the pause's file";
    ASSERT_EQ(f.lbFiles->count(), 1);
    EXPECT_EQ(f.FileItemOf(0)->FileName, "after.txt");

    // A new start is not paused.
    Form.reset();
    TfrmSentinax& again = CreateWithTray(3000ms);
    EXPECT_FALSE(again.Paused());
    EXPECT_EQ(again.nPause->text(), QString::fromUtf8("Приостановить слежение"));
}
