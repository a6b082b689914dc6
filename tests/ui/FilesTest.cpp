// The page " Файлы ": rows of detected files with their records, the log of
// the five newest events, balloons and the animation, the silent rows of a
// deleted or changed file type, the details of the selected row, and opening
// and printing a file.
#include "FormFixture.h"
#include "ReplaceCases.h"

#include "Balloon.h"
#include "VisibleText.h"
#include "Expand.h"
#include "MainThread.h"

#include <QAction>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTest>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// The break between the two lines of a row in lbFiles and lbItems. Row texts are compared exactly,
// so the order, LF before CR, matters.
const QString kLF_CR = QStringLiteral("\n\r");

// Builds the record that the tests pass to WFSInfo in place of a watcher. As the tests below show,
// action 1 adds a row, 2 removes one, 4 and 5 are the old and the new name of a rename, and 3
// changes no row. The default time has an exact binary form, so a row's time can be compared with
// ==.
TInfoCallBack Event(std::int32_t Action, const std::string& Name, const std::string& FileName,
                    const std::string& Dir = "/in/", TDateTime Time = 45000.5)
{
    TInfoCallBack info;
    info.Action = Action;
    info.Name = Name;
    info.FileName = FileName;
    info.Dir = Dir;
    info.RunFile = "echo [FileName]";
    info.HideRunFile = 0;
    info.Time = Time;
    return info;
}

// The options that announce events are on, as a user has them by default.
const char* const kAnnounce = "cbShowBallon=1\r\ncbRun=1\r\ncbAnimation=1\r\ncbShowLog=1\r\n";

// SetUp writes settings without file types. The form takes them up in Create(), so a test that
// needs entries must write the file again before it calls Create().
class TFilesTest : public TFormFixture {
protected:
    void SetUp() override { ASSERT_TRUE(WriteFile(IniFile(), IniText({}, kAnnounce))); }

    std::vector<std::string> FileNames()
    {
        std::vector<std::string> out;
        // Names come from the rows' records, not from the displayed text, so they are compared
        // byte for byte.
        for (int i = 0; i < Form->lbFiles->count(); ++i) out.push_back(Form->FileItemOf(i)->FileName);
        return out;
    }
    std::vector<QString> Log()
    {
        std::vector<QString> out;
        for (int i = 0; i < Form->lbLog->count(); ++i) out.push_back(Form->lbLog->item(i)->text());
        return out;
    }
    // The newest log line, or "" for an empty log.
    QString Newest() { return Form->lbLog->count() ? Form->lbLog->item(0)->text() : QString(); }
    // The log line's text after its time, which must be the time of now.
    static QString AfterTime(const QString& Line)
    {
        // Just the length of the time is compared, as the clock may move on between the event and
        // this check. A line without a blank gives -1 here: left() then returns the whole line,
        // the length check fails, and the whole line is returned.
        const QString now = QString::fromStdString(UserTimeText(Now()));
        const int blank = int(Line.indexOf(' '));
        EXPECT_EQ(Line.left(blank).size(), now.size()) << Line.toStdString();
        return Line.mid(blank + 1);
    }
};

TEST_F(TFilesTest, AnAddedFileShowsItsRowLogLineBalloonAndAnimation)
{
    TfrmSentinax& f = Create();
    const int balloons = f.FWTrayIcon->BalloonCount();
    TInfoCallBack info = Event(1, "Текстовый документ", "a.txt");
    info.HideRunFile = 1;
    f.WFSInfo(info);

    ASSERT_EQ(f.lbFiles->count(), 1);
    EXPECT_EQ(f.lbFiles->item(0)->text(), QString::fromUtf8("Текстовый документ: ") + kLF_CR + "a.txt");
    const std::optional<TFileItem> item = f.FileItemOf(0);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->Name, "Текстовый документ");
    EXPECT_EQ(item->FileName, "a.txt");
    EXPECT_EQ(item->Dir, "/in/");
    EXPECT_EQ(item->RunFile, "echo [FileName]");
    EXPECT_EQ(item->HideText, "скрывать");
    EXPECT_EQ(item->StateText, "новый ");
    EXPECT_EQ(item->Time, 45000.5);

    ASSERT_EQ(f.lbLog->count(), 1);
    EXPECT_EQ(AfterTime(f.lbLog->item(0)->text()), QString::fromUtf8("новый Текстовый документ: a.txt"));
    EXPECT_EQ(f.lbLog->ItemIndex(), 0);
    EXPECT_TRUE(f.FWTrayIcon->AnimateActive());

    // The balloon follows in the next turn of the event loop, its CR LF as line breaks.
    PumpEvents();
    EXPECT_EQ(f.FWTrayIcon->BalloonCount(), balloons + 1);
    EXPECT_EQ(f.FWTrayIcon->LastBalloonTitle(), QString::fromUtf8("Текстовый документ"));
    EXPECT_EQ(f.FWTrayIcon->LastBalloonText(), QString::fromUtf8("\nновый a.txt\n"));
}

// At the window's default size a photo's name deep in a tree is wider than
// the row: the row and the log line keep their start and the file's own name,
// and the tooltips and the details have the whole path.
TEST_F(TFilesTest, ADeepTreesRowsAndLogLinesKeepTheNameAndTheWholePathIsInTheTooltipAndDetails)
{
    TfrmSentinax& f = Create();
    f.show();
    PumpEvents();
    const std::string path = "2026/Отпуск в Крыму, июль/день первый/IMG_0001.jpg";
    f.WFSInfo(Event(1, "Фото", path, "/home/u/Фото/"));
    ASSERT_EQ(f.lbFiles->count(), 1);
    EXPECT_TRUE(f.lbFiles->CutPathsInMiddle());
    EXPECT_TRUE(f.lbLog->CutPathsInMiddle());

    const QFontMetrics fm(f.lbFiles->font());
    const int room = f.lbFiles->viewport()->width() - 5;
    const QString second = QString::fromStdString(path);
    ASSERT_GT(fm.horizontalAdvance(second), room) << "the whole path fits the row: nothing to cut";
    EXPECT_TRUE(CutPathInMiddle(second, fm, room).endsWith(QStringLiteral("/IMG_0001.jpg")));

    EXPECT_EQ(f.lbFiles->item(0)->toolTip(),
              QString::fromStdString("/home/u/Фото/" + path) + QLatin1Char('\n') + f.lbFiles->toolTip());
    EXPECT_EQ(f.lbLog->item(0)->toolTip(), Newest());
    EXPECT_TRUE(Newest().endsWith(QString::fromStdString("Фото: " + path)));
    f.lbFiles->SetItemIndex(0);
    int key = Qt::Key_Down;
    f.lbFilesKeyUp(f.lbFiles, key, {});
    EXPECT_NE(f.mInfo->toPlainText().indexOf(QString::fromStdString("Файл: " + path)), -1);
}

TEST_F(TFilesTest, HideWordByFlagValue)
{
    TfrmSentinax& f = Create();
    // 0 and 1 have a word each; a value outside them, up to the largest the byte can hold, gives
    // an empty word and not one of the two.
    const std::pair<std::uint8_t, const char*> cases[] = {{0, "не скрывать"}, {1, "скрывать"}, {2, ""}, {255, ""}};
    for (const auto& [flag, word] : cases) {
        TInfoCallBack info = Event(1, "T", "f" + std::to_string(flag));
        info.HideRunFile = flag;
        f.WFSInfo(info);
        // A new row is added at the end, so the last index belongs to the event just sent.
        EXPECT_EQ(f.FileItemOf(f.lbFiles->count() - 1)->HideText, word) << int(flag);
    }
}

TEST_F(TFilesTest, RenameIsTwoLogLinesAndMovesTheRowToTheEnd)
{
    TfrmSentinax& f = Create();
    f.WFSInfo(Event(1, "T", "a.txt"));
    // This second row makes the move visible: a row renamed in place would give b.txt, c.txt
    // instead of c.txt, b.txt.
    f.WFSInfo(Event(1, "T", "c.txt"));
    // The two halves of a rename are handled one by one. The first takes a.txt's row away and logs
    // it as removed, the second appends a row for b.txt, so the newest line, log[0], is the one
    // for b.txt.
    f.WFSInfo(Event(4, "T", "a.txt"));
    f.WFSInfo(Event(5, "T", "b.txt"));
    EXPECT_EQ(FileNames(), (std::vector<std::string>{"c.txt", "b.txt"}));
    EXPECT_EQ(f.FileItemOf(1)->StateText, "переименован ");
    const auto log = Log();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(AfterTime(log[0]), QString::fromUtf8("переименован T: b.txt"));
    EXPECT_EQ(AfterTime(log[1]), QString::fromUtf8("удален T: a.txt"));
}

TEST_F(TFilesTest, RemovalTakesTheUpperOfEqualRowsAndAnUnknownFileOnlyLogs)
{
    TfrmSentinax& f = Create();
    f.WFSInfo(Event(1, "T", "a.txt", "/in/", 1.0));
    f.WFSInfo(Event(1, "U", "a.txt", "/in/", 2.0));
    f.WFSInfo(Event(1, "T", "a.txt", "/in/", 3.0));
    f.WFSInfo(Event(1, "T", "A.TXT", "/in/", 4.0));

    f.WFSInfo(Event(2, "T", "a.txt"));
    ASSERT_EQ(f.lbFiles->count(), 3);
    EXPECT_EQ(f.FileItemOf(0)->Time, 2.0); // the entry's name is part of the match
    EXPECT_EQ(f.FileItemOf(1)->Time, 3.0);
    EXPECT_EQ(f.FindFileItem("T", "a.txt"), 1);
    EXPECT_EQ(f.FindFileItem("T", "A.TXT"), 2); // exact, case-sensitive
    EXPECT_EQ(f.FindFileItem("T", "a.TXT"), -1);
    EXPECT_EQ(f.FindFileItem("Ta", ".txt"), -1);

    // Nothing to remove: every row stays, and the log and the balloon name the file.
    f.WFSInfo(Event(2, "T", "never.txt"));
    EXPECT_EQ(f.lbFiles->count(), 3);
    EXPECT_EQ(AfterTime(Newest()), QString::fromUtf8("удален T: never.txt"));
    // The balloon for it stands for the earlier ones of this burst too.
    PumpEvents();
    EXPECT_TRUE(
        WaitFor([&] { return f.FWTrayIcon->LastBalloonText().startsWith(QString::fromUtf8("\nудален never.txt\n")); },
                std::chrono::seconds(10), PumpEvents))
        << f.FWTrayIcon->LastBalloonText().toStdString();

    // Other actions change no row, and log with an empty state word.
    f.WFSInfo(Event(3, "T", "a.txt"));
    EXPECT_EQ(f.lbFiles->count(), 3);
    EXPECT_EQ(AfterTime(Newest()), QString::fromUtf8("T: a.txt"));
}

TEST_F(TFilesTest, TheLogKeepsTheFiveNewestWithTheNewestSelected)
{
    TfrmSentinax& f = Create();
    // Seven events are two more than the log holds. The limit is checked after each one, so a log
    // trimmed late would fail too.
    for (int i = 1; i <= 7; ++i) {
        f.WFSInfo(Event(1, "T", "f" + std::to_string(i)));
        EXPECT_LE(f.lbLog->count(), 5);
        EXPECT_EQ(f.lbLog->ItemIndex(), 0);
    }
    const auto log = Log();
    ASSERT_EQ(log.size(), 5u);
    // The newest line comes first: log[0] is f7 and log[4] is f3, while f1 and f2 have dropped
    // out.
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(log[std::size_t(i)].endsWith("T: f" + QString::number(7 - i))) << i;
}

// A burst as the group hands it over, in one pass of the main thread's queue:
// once the pass is over the rows and the log are what the events one by one
// leave, a row removed within the pass it came in included.
TEST_F(TFilesTest, ABurstInOnePassLeavesTheRowsAndLogOfItsEventsInOrder)
{
    TfrmSentinax& f = Create();
    const std::vector<std::pair<std::int32_t, std::string>> burst = {{1, "a.txt"}, {1, "b.txt"}, {1, "c.txt"},
                                                                     {2, "b.txt"}, {1, "d.txt"}, {5, "e.txt"},
                                                                     {1, "f.txt"}, {1, "g.txt"}};
    std::thread worker([&] {
        for (const auto& [action, name] : burst)
            QueueMainThreadCall([&f, action = action, name = name] { f.WFSInfo(Event(action, "T", name)); });
    });
    worker.join();
    ASSERT_TRUE(WaitFor([&] { return f.lbFiles->count() == 6; }, std::chrono::seconds(10), PumpEvents))
        << f.lbFiles->count();

    EXPECT_EQ(FileNames(), (std::vector<std::string>{"a.txt", "c.txt", "d.txt", "e.txt", "f.txt", "g.txt"}));
    const auto log = Log();
    const std::vector<QString> newest = {QString::fromUtf8("новый T: g.txt"), QString::fromUtf8("новый T: f.txt"),
                                         QString::fromUtf8("переименован T: e.txt"),
                                         QString::fromUtf8("новый T: d.txt"), QString::fromUtf8("удален T: b.txt")};
    ASSERT_EQ(log.size(), newest.size());
    for (std::size_t i = 0; i < log.size(); ++i) {
        EXPECT_EQ(AfterTime(log[i]), newest[i]) << i;
        EXPECT_EQ(f.lbLog->item(int(i))->toolTip(), log[i]) << i;
    }
    EXPECT_EQ(f.lbLog->ItemIndex(), 0);
    EXPECT_TRUE(f.FWTrayIcon->AnimateActive());
}

TEST_F(TFilesTest, WhileTheLogIsHiddenNothingIsLoggedAndLaterOnlyNewEventsShow)
{
    TfrmSentinax& f = Create();
    // What counts is that the log itself was hidden. A log out of sight merely because its window
    // is hidden goes on logging, as the next test checks.
    f.lbLog->hide();
    f.WFSInfo(Event(1, "T", "early"));
    EXPECT_EQ(f.lbLog->count(), 0);
    EXPECT_EQ(f.lbFiles->count(), 1);
    f.lbLog->show();
    f.WFSInfo(Event(1, "T", "late"));
    ASSERT_EQ(f.lbLog->count(), 1);
    EXPECT_TRUE(Newest().endsWith("T: late"));
}

TEST_F(TFilesTest, EventsAreLoggedWhileTheWindowSitsInTheTray)
{
    TfrmSentinax& f = Create();
    // Create() leaves the window hidden, which is the state this test needs; the assertions guard
    // that precondition.
    ASSERT_FALSE(f.isVisible());
    ASSERT_FALSE(f.lbLog->isVisible()); // Qt's answer for a child of a hidden window
    f.WFSInfo(Event(1, "T", "a"));
    EXPECT_EQ(f.lbLog->count(), 1);
}

TEST_F(TFilesTest, OptionsSwitchAnimationAndBalloon)
{
    TfrmSentinax& f = Create();
    f.cbAnimation->setChecked(false);
    f.cbShowBallon->setChecked(false);
    const int balloons = f.FWTrayIcon->BalloonCount();
    f.WFSInfo(Event(1, "T", "a"));
    PumpEvents();
    EXPECT_FALSE(f.FWTrayIcon->AnimateActive());
    EXPECT_EQ(f.FWTrayIcon->BalloonCount(), balloons);
    // The log line proves that the event was handled, so the missing balloon and animation are due
    // to the options.
    EXPECT_EQ(f.lbLog->count(), 1);
}

TEST_F(TFilesTest, ANameThatIsNotUtf8ShowsTheReplacementCharacterAndKeepsItsBytes)
{
    TfrmSentinax& f = Create();
    // The bytes FF and FE cannot occur in UTF-8. Each becomes a replacement character of its own,
    // which is why two are expected in the shown name.
    const std::string bad = "bad\xff\xfe.txt";
    f.WFSInfo(Event(1, "T", bad));
    EXPECT_EQ(f.FileItemOf(0)->FileName, bad);
    const QString shown = QString::fromUtf8("bad\uFFFD\uFFFD.txt");
    EXPECT_EQ(f.lbFiles->item(0)->text(), "T: " + kLF_CR + shown);
    EXPECT_TRUE(Newest().endsWith("T: " + shown)) << Newest().toStdString();
    PumpEvents();
    EXPECT_EQ(f.FWTrayIcon->LastBalloonText(), QString::fromUtf8("\nновый ") + shown + "\n");
    EXPECT_EQ(f.FindFileItem("T", bad), 0);
    // EF BF BD is the UTF-8 form of the replacement character. This name would look the same on
    // screen but is another file, so the lookup must not find it.
    EXPECT_EQ(f.FindFileItem("T", "bad\xef\xbf\xbd\xef\xbf\xbd.txt"), -1);
}

// Two independent steps are checked: CR LF becomes LF in either mode, while &, < and > are escaped
// only when markup is on. The same name is run through both modes to show the difference.
TEST(BalloonDisplayText, LineBreaksAndMarkup)
{
    struct TCase {
        const char* Text;
        bool Markup;
        const char* Expected;
    } cases[] = {
        {"\r\nновый a.txt\r\n", false, "\nновый a.txt\n"},
        {"\r\nновый a & <b>.txt\r\n", false, "\nновый a & <b>.txt\n"},
        {"\r\nновый a & <b>.txt\r\n", true, "\nновый a &amp; &lt;b&gt;.txt\n"},
        {"x\ry\nz", false, "x\ry\nz"}, // only the pair is a line end
    };
    for (const TCase& c : cases)
        EXPECT_EQ(BalloonDisplayText(QString::fromUtf8(c.Text), c.Markup), QString::fromUtf8(c.Expected))
            << c.Text << " markup " << c.Markup;
}

TEST_F(TFilesTest, AReplacedFileLeavesNoGhostRow)
{
    for (const TReplaceCase& c : ReplaceCases()) {
        SCOPED_TRACE(c.What);
        TTempDir dir, outside;
        // The settings are written anew in each turn, because each case gets its own folder and
        // its own form.
        ASSERT_TRUE(WriteFile(IniFile(), IniText({{"Docs", dir.Path() + "/", ".pdf"}}, kAnnounce)));
        Create();
        // A multiset, because the order of the rows is of no interest here but their number is: a
        // file listed twice would go unnoticed in a plain set.
        const auto rows = [&] {
            const std::vector<std::string> names = FileNames();
            return std::multiset<std::string>(names.begin(), names.end());
        };
        const auto lastRowIs = [&](const std::string& Name) {
            return WaitFor([&] {
                PumpEvents();
                const std::vector<std::string> names = FileNames();
                return !names.empty() && names.back() == Name;
            });
        };
        c.Do(dir.Path(), outside.Path());
        // The marker is written after the changes of the case. Once its row is the last one, the
        // changes before it have been handled, and the rows can be compared with the files on
        // disk.
        ASSERT_TRUE(WriteFile(dir.File(kReplaceMarker), "m"));
        ASSERT_TRUE(lastRowIs(kReplaceMarker));
        EXPECT_EQ(rows(), MatchingFilesIn(dir.Path()));

        // The folder is emptied and a second marker written. A row left beside end.pdf would
        // belong to a file that is gone.
        for (const auto& e : std::filesystem::directory_iterator(dir.Path())) std::filesystem::remove(e.path());
        ASSERT_TRUE(WriteFile(dir.File("end.pdf"), "e"));
        ASSERT_TRUE(lastRowIs("end.pdf"));
        EXPECT_EQ(rows(), (std::multiset<std::string>{"end.pdf"}));
        // The form goes before the temporary folders of this turn do, so it is not left watching a
        // folder that is being removed.
        Form.reset();
    }
}

TEST_F(TFilesTest, FilesAreToldApartByTheirExactNamesAndGoWithTheirFolder)
{
    TTempDir root;
    const std::string x = root.File("X");
    ASSERT_TRUE(std::filesystem::create_directory(x));
    ASSERT_TRUE(WriteFile(IniFile(), IniText({{"Docs", x + "/", ".txt"}}, kAnnounce)));
    TfrmSentinax& f = Create();
    TWFS* watcher = f.FGroup->Items(0);
    ASSERT_TRUE(WaitFor([&] { return watcher->FActive.load(); }, 20s, PumpEvents));
    const auto rowsAre = [&](std::vector<std::string> Names) {
        return WaitFor([&] { return FileNames() == Names; }, 20s, PumpEvents);
    };

    // Two files whose names differ in case only; the mask still ignores case.
    ASSERT_TRUE(WriteFile(x + "/Report.TXT", "R"));
    ASSERT_TRUE(WriteFile(x + "/report.txt", "r"));
    ASSERT_TRUE(rowsAre({"Report.TXT", "report.txt"}));
    ASSERT_EQ(unlink((x + "/report.txt").c_str()), 0);
    ASSERT_TRUE(rowsAre({"Report.TXT"}));
    // "Изменить" with the same mask and folder brings back the rows of the
    // files it knows, and only those.
    f.FGroup->ChangeWatch(0, "Docs", ".txt", x + "/", "", 0, false);
    watcher = f.FGroup->Items(0);
    ASSERT_TRUE(rowsAre({"Report.TXT"}));
    ASSERT_TRUE(WaitFor([&] { return watcher->FActive.load(); }, 20s, PumpEvents));
    ASSERT_EQ(unlink((x + "/Report.TXT").c_str()), 0);
    ASSERT_TRUE(rowsAre({}));

    // The folder moved away, a new empty one in its place: the rows of the
    // old files go, as on a deletion, and the new folder is watched.
    ASSERT_TRUE(WriteFile(x + "/a.txt", "a"));
    ASSERT_TRUE(WriteFile(x + "/b.txt", "b"));
    ASSERT_TRUE(rowsAre({"a.txt", "b.txt"}));
    const TChangePort* oldWatch = watcher->FPort.get();
    std::filesystem::rename(x, x + ".old");
    ASSERT_TRUE(std::filesystem::create_directory(x));
    ASSERT_TRUE(rowsAre({}));
    EXPECT_TRUE(AfterTime(Newest()).endsWith(QString::fromUtf8("удален Docs: b.txt"))) << Newest().toStdString();
    // The new folder is watched as soon as it is there, without the retry.
    ASSERT_TRUE(
        WaitFor([&] { return watcher->FActive.load() && watcher->FPort.get() != oldWatch; }, 20s, PumpEvents));
    ASSERT_TRUE(WriteFile(x + "/c.txt", "c"));
    ASSERT_TRUE(rowsAre({"c.txt"}));
}

TEST_F(TFilesTest, LostChangesAreLoggedAndWarnedOncePerOverflow)
{
    // Two entries on one folder: one whose mask lets the empty pseudo-record
    // of a loss through, one whose mask does not.
    TTempDir dir;
    const std::string folder = dir.Path() + "/";
    ASSERT_TRUE(WriteFile(IniFile(), IniText({{"All", folder, "*"}, {"Text", folder, ".txt"}}, kAnnounce)));
    TfrmSentinax& f = Create();
    ASSERT_EQ(f.FGroup->Count(), 2);
    const auto overflow = [&](int Entry) {
        // A delivery without records, as the worker hands one over.
        TWFS* w = f.FGroup->Items(Entry);
        std::memset(w->Buffer(), 0, TWFS::BufferSize);
        w->ProcessChanges();
    };
    const auto balloonIs = [&](const std::string& Title) {
        return WaitFor([&] { return f.FWTrayIcon->LastBalloonTitle() == QString::fromStdString(Title); }, 20s,
                       PumpEvents);
    };
    const QString lost = QString::fromUtf8("изменения потеряны ");

    overflow(0);
    ASSERT_EQ(f.lbLog->count(), 1);
    EXPECT_EQ(AfterTime(Newest()), lost + "All: " + QString::fromStdString(folder));
    ASSERT_TRUE(balloonIs("All"));
    EXPECT_EQ(f.FWTrayIcon->LastBalloonText(), "\n" + lost + QString::fromStdString(folder) + "\n");
    overflow(1);
    ASSERT_EQ(f.lbLog->count(), 2);
    EXPECT_EQ(AfterTime(Newest()), lost + "Text: " + QString::fromStdString(folder));
    EXPECT_TRUE(balloonIs("Text"));
    EXPECT_EQ(f.lbFiles->count(), 0);

    // A changed entry's new watcher reports its losses under its new name.
    f.FGroup->ChangeWatch(1, "Renamed", ".txt", folder, "", 0, false);
    overflow(1);
    EXPECT_EQ(AfterTime(Newest()), lost + "Renamed: " + QString::fromStdString(folder));
    EXPECT_TRUE(balloonIs("Renamed"));

    // With the log and balloons off, nothing shows.
    f.cbShowBallon->setChecked(false);
    f.lbLog->hide();
    const int balloons = f.FWTrayIcon->BalloonCount();
    overflow(0);
    PumpEvents();
    EXPECT_EQ(f.lbLog->count(), 3);
    EXPECT_EQ(f.FWTrayIcon->BalloonCount(), balloons);
}

TEST_F(TFilesTest, TheIconBlinksOnlyWhileTheFilesAreOutOfSight)
{
    TfrmSentinax& f = Create();
    f.FWTrayIcon->ShowMainWindow();
    PumpEvents();
    ASSERT_TRUE(f.FWTrayIcon->MainWindowVisible());
    ASSERT_EQ(f.PageControl1->ActivePageIndex(), 0);
    // The animation option is on, so what holds the animation back is that the files page is in
    // view.
    f.WFSInfo(Event(1, "T", "seen.txt"));
    EXPECT_FALSE(f.FWTrayIcon->AnimateActive()) << "the user is looking at the new row";

    f.PageControl1->SetActivePageIndex(2);
    PumpEvents();
    f.WFSInfo(Event(1, "T", "unseen.txt"));
    EXPECT_TRUE(f.FWTrayIcon->AnimateActive());
    f.PageControl1->SetActivePageIndex(0);
    PumpEvents();
    EXPECT_FALSE(f.FWTrayIcon->AnimateActive()) << "the files page came into sight";

    f.FWTrayIcon->HideMainWindow();
    PumpEvents();
    // The files page is still the active one; here the hidden window alone puts it out of sight.
    f.WFSInfo(Event(1, "T", "hidden.txt"));
    EXPECT_TRUE(f.FWTrayIcon->AnimateActive());
}

// The file types of a settings file, with known files put into their watchers
// as the change records would, and rows for them.
class TFileTypesTest : public TFilesTest {
protected:
    // A and B are the folders of the two entries. C belongs to neither and serves as the new
    // folder when an entry is moved.
    TTempDir A, B, C;

    TfrmSentinax& CreateWithTypes()
    {
        EXPECT_TRUE(WriteFile(
            IniFile(), IniText({{"Text", A.Path() + "/", ".txt"}, {"Other", B.Path() + "/", ".txt"}}, kAnnounce)));
        TfrmSentinax& f = Create();
        EXPECT_EQ(f.FGroup->Count(), 2);
        Known(0, {"a.txt", "b.txt"});
        Known(1, {"a.txt"});
        return f;
    }
    void Known(int Entry, const std::vector<std::string>& Names)
    {
        TWFS* w = Form->FGroup->Items(Entry);
        for (const std::string& n : Names) {
            w->FFiles.Append(n, 1);
            Form->WFSInfo(Event(1, w->FName, n, w->FDir, 1.0));
        }
    }
    // Whatever is logged or announced from here on.
    void Quiet()
    {
        PumpEvents();
        Form->FWTrayIcon->SetAnimateActive(false);
        Form->lbLog->clear();
        FBalloons = Form->FWTrayIcon->BalloonCount();
    }
    void ExpectNothingAnnounced()
    {
        PumpEvents();
        EXPECT_EQ(Form->lbLog->count(), 0);
        EXPECT_FALSE(Form->FWTrayIcon->AnimateActive());
        EXPECT_EQ(Form->FWTrayIcon->BalloonCount(), FBalloons);
        EXPECT_FALSE(Form->FSilent);
    }
    std::vector<std::string> Rows()
    {
        std::vector<std::string> out;
        for (int i = 0; i < Form->lbFiles->count(); ++i)
            out.push_back(Form->FileItemOf(i)->Name + "/" + Form->FileItemOf(i)->FileName);
        return out;
    }
    int FBalloons = 0;
};

TEST_F(TFileTypesTest, DeletingAFileTypeRemovesItsRowsSilently)
{
    TfrmSentinax& f = CreateWithTypes();
    Quiet();
    f.FGroup->DeleteWatch(0);
    EXPECT_EQ(Rows(), (std::vector<std::string>{"Other/a.txt"}));
    ASSERT_EQ(f.lbItems->count(), 1);
    // After the deletion the second entry moves up to index 0. The row in lbItems must carry that
    // same watcher's pointer, so that list and group stay in step.
    EXPECT_EQ(f.lbItems->item(0)->data(kRowObjectRole).value<void*>(), f.FGroup->Items(0));
    ExpectNothingAnnounced();
}

TEST_F(TFileTypesTest, ChangingAFileTypeReplacesOrDropsItsRowsSilently)
{
    struct TCase {
        const char* What;
        std::string Name, Ext, Dir;
        std::vector<std::string> Rows;
    };
    const TCase cases[] = {
        {"same mask and folder",
         "Renamed",
         ".txt",
         A.Path() + "/",
         {"Other/a.txt", "Renamed/a.txt", "Renamed/b.txt"}},
        {"another mask", "Text", ".TXT", A.Path() + "/", {"Other/a.txt"}},
        {"another folder", "Text", ".txt", C.Path() + "/", {"Other/a.txt"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TfrmSentinax& f = CreateWithTypes();
        Quiet();
        const TDateTime before = Now();
        f.FGroup->ChangeWatch(0, c.Name, c.Ext, c.Dir, "run [FileName]", 1, false);
        EXPECT_EQ(Rows(), c.Rows);
        ASSERT_EQ(f.lbItems->count(), 2);
        EXPECT_EQ(f.lbItems->item(0)->text(), QString::fromStdString(c.Name) + kLF_CR +
                                                  QString::fromUtf8("Расширение: ") + QString::fromStdString(c.Ext));
        EXPECT_EQ(f.lbItems->item(0)->data(kRowObjectRole).value<void*>(), f.FGroup->Items(0));
        for (int i = 1; i < f.lbFiles->count(); ++i) {
            const std::optional<TFileItem> item = f.FileItemOf(i);
            EXPECT_EQ(item->StateText, "новый ");
            EXPECT_EQ(item->Dir, c.Dir);
            EXPECT_EQ(item->RunFile, "run [FileName]");
            EXPECT_EQ(item->HideText, "скрывать");
            EXPECT_GE(item->Time, before); // re-added now, not at the first sighting
        }
        ExpectNothingAnnounced();
        Form.reset();
    }
}

TEST(VisibleText, ControlsBecomeVisibleAndEverythingElseStays)
{
    const std::pair<std::string, QString> cases[] = {
        {"R&D отчёт.txt", QString::fromUtf8("R&D отчёт.txt")},
        {"Tom && Jerry.txt", QStringLiteral("Tom && Jerry.txt")},
        {"a\nb\r\nc.txt", QStringLiteral("a\\nb\\r\\nc.txt")},
        {std::string("nul\0\t\x1b[31m\x7f", 11), QStringLiteral("nul\\x00\\t\\x1b[31m\\x7f")},
        {"a\\n.txt", QStringLiteral("a\\n.txt")}, // a backslash stays as it is
        {"evil\u202Etxt.exe", QStringLiteral("evil\\u202etxt.exe")},
        {"nel\u0085 sep\u2028 rlm\u200F", QStringLiteral("nel\\u0085 sep\\u2028 rlm\\u200f")},
        {"\xF0\x9F\x98\x80 bad\xff", QString::fromUtf8("\xF0\x9F\x98\x80 bad\uFFFD")},
    };
    for (const auto& [name, shown] : cases) EXPECT_EQ(VisibleText(name), shown) << name;
}

TEST_F(TFilesTest, NamesShowTheSameVisibleTextInRowLogDetailsAndBalloon)
{
    TfrmSentinax& f = Create();
    // Both names hold line breaks and an ampersand. Unconverted, the breaks would mix with those
    // that the row, the memo and the balloon use themselves.
    const std::string entry = "Чертежи & схемы\n2";
    const std::string file = "R&D\nотчёт\r.txt";
    const QString shownEntry = QString::fromUtf8("Чертежи & схемы\\n2");
    const QString shownFile = QString::fromUtf8("R&D\\nотчёт\\r.txt");
    f.WFSInfo(Event(1, entry, file));
    ASSERT_EQ(f.lbFiles->count(), 1);
    EXPECT_EQ(f.lbFiles->item(0)->text(), shownEntry + ": " + kLF_CR + shownFile);
    EXPECT_EQ(f.FileItemOf(0)->FileName, file); // the record keeps the name
    EXPECT_EQ(f.FindFileItem(entry, file), 0);
    EXPECT_EQ(AfterTime(Newest()), QString::fromUtf8("новый ") + shownEntry + ": " + shownFile);
    PumpEvents();
    EXPECT_EQ(f.FWTrayIcon->LastBalloonText(), QString::fromUtf8("\nновый ") + shownFile + "\n");
    EXPECT_EQ(f.FWTrayIcon->LastBalloonTitle(), shownEntry);
    f.lbFiles->SetItemIndex(0);
    // Setting the index from code is followed by a key release because that is what fills the
    // memo. Shift is used as it does not move the selection.
    QTest::keyRelease(f.lbFiles, Qt::Key_Shift);
    const QStringList details = f.mInfo->toPlainText().split('\n');
    // One line for each of the six fields; a raw line break in a name would make more.
    ASSERT_EQ(details.size(), 6) << f.mInfo->toPlainText().toStdString();
    EXPECT_EQ(details[0], QString::fromUtf8("Наименование: ") + shownEntry);
    EXPECT_EQ(details[1], QString::fromUtf8("Файл: ") + shownFile);

    ASSERT_TRUE(f.FGroup->AddWatch(entry, ".t\tt", "/nowhere/", "", 0, false));
    // The mask goes through the same conversion as the names, so its tab shows as \t.
    EXPECT_EQ(f.lbItems->item(0)->text(), shownEntry + kLF_CR + QString::fromUtf8("Расширение: .t\\tt"));
}

TEST_F(TFilesTest, DetailsOfTheSelectedRowOnKeyAndMouseRelease)
{
    TfrmSentinax& f = Create();
    f.show();
    TInfoCallBack first = Event(1, "Текстовый документ", "a.txt", "/in/", EncodeDateTime(2024, 3, 7, 9, 5, 3));
    first.RunFile = "notepad \"[Dir][FileName]\"";
    f.WFSInfo(first);
    f.WFSInfo(Event(5, "Other", "b.txt", "/in/", EncodeDateTime(2024, 3, 7)));
    PumpEvents();

    // Nothing selected: the memo keeps what it shows.
    f.mInfo->setPlainText("kept");
    QTest::keyRelease(f.lbFiles, Qt::Key_Down);
    EXPECT_EQ(f.mInfo->toPlainText(), "kept");

    f.lbFiles->SetItemIndex(0);
    QTest::keyRelease(f.lbFiles, Qt::Key_Shift);
    const QString lines[] = {
        QString::fromUtf8("Наименование: Текстовый документ"),
        QString::fromUtf8("Файл: a.txt"),
        QString::fromUtf8("Состояние: новый "),
        QString::fromUtf8("Запускаемый файл: notepad \"[Dir][FileName]\""),
        QString::fromUtf8("Скрывать запускаемый файл: не скрывать"),
        QString::fromUtf8("Дата: ") + QString::fromStdString(UserDateTimeText(first.Time)),
    };
    EXPECT_EQ(f.mInfo->toPlainText(), QStringList(std::begin(lines), std::end(lines)).join('\n'));

    // A click on the second row selects it and shows its details; its date is
    // midnight, shown as the date alone.
    const QRect second = f.lbFiles->visualItemRect(f.lbFiles->item(1));
    QTest::mouseClick(f.lbFiles->viewport(), Qt::LeftButton, {}, second.center());
    EXPECT_EQ(f.lbFiles->ItemIndex(), 1);
    const QStringList shown = f.mInfo->toPlainText().split('\n');
    ASSERT_EQ(shown.size(), 6);
    EXPECT_EQ(shown[2], QString::fromUtf8("Состояние: переименован "));
    EXPECT_EQ(shown[5],
              QString::fromUtf8("Дата: ") + QString::fromStdString(UserDateTimeText(EncodeDateTime(2024, 3, 7))));

    // Removing the selected row leaves nothing selected; the memo keeps it.
    f.WFSInfo(Event(2, "Other", "b.txt"));
    EXPECT_EQ(f.lbFiles->ItemIndex(), -1);
    QTest::keyRelease(f.lbFiles, Qt::Key_Up);
    EXPECT_EQ(f.mInfo->toPlainText().split('\n')[1], QString::fromUtf8("Файл: b.txt"));
}

// Stub xdg-open and lp first on PATH: each start appends one line to a log,
// the working folder and then the arguments, separated by '|'.
class TOpenTest : public TFilesTest {
protected:
    std::string FLog;
    std::string FOldPath;

    void SetUp() override
    {
        TFilesTest::SetUp();
        FLog = Dir.File("starts.log");
        const std::string bin = Dir.File("bin");
        ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
        for (const char* name : {"xdg-open", "lp"}) {
            const std::string stub = bin + "/" + name;
            ASSERT_TRUE(WriteFile(stub, std::string("#!/bin/sh\nr=\"$(pwd)|") + name +
                                            "\"\nfor a in \"$@\"; do r=\"$r|$a\"; done\n"
                                            "printf '%s\\n' \"$r\" >> '" +
                                            FLog + "'\n"));
            ASSERT_EQ(chmod(stub.c_str(), 0755), 0);
        }
        const char* path = std::getenv("PATH");
        FOldPath = path ? path : "";
        setenv("PATH", (bin + ":" + FOldPath).c_str(), 1);
    }
    void TearDown() override
    {
        setenv("PATH", FOldPath.c_str(), 1);
        TFilesTest::TearDown();
    }
    // The log once it holds N lines.
    std::vector<std::string> Starts(std::size_t N)
    {
        std::vector<std::string> lines;
        WaitFor(
            [&] {
                lines.clear();
                const std::string text = ReadFile(FLog);
                for (std::size_t at = 0, next; (next = text.find('\n', at)) != std::string::npos; at = next + 1)
                    lines.push_back(text.substr(at, next - at));
                return lines.size() >= N;
            },
            20s, PumpEvents);
        return lines;
    }
    void DoubleClickRow(int Row)
    {
        // A user's double click: a click, then the second press that the
        // system reports as a double click.
        const QRect r = Form->lbFiles->visualItemRect(Form->lbFiles->item(Row));
        QTest::mouseClick(Form->lbFiles->viewport(), Qt::LeftButton, {}, r.center());
        QTest::mouseDClick(Form->lbFiles->viewport(), Qt::LeftButton, {}, r.center());
    }
};

TEST_F(TOpenTest, AFileBelowATreesFolderIsShownByItsPathAndOpenedThere)
{
    TTempDir watched;
    const std::string dir = watched.Path() + "/";
    ASSERT_TRUE(WriteFile(IniFile(), "[Options]\r\nCount=1\r\n" + std::string(kAnnounce) +
                                         "[Lookouts0]\r\nName=Photos\r\nDir=" + dir +
                                         "\r\nExt=.jpg\r\nSubtree=1\r\n"));
    TfrmSentinax& f = Create();
    f.show();
    ASSERT_TRUE(WaitFor([&] { return f.FGroup->Items(0)->FActive.load(); }, 20s, PumpEvents));
    std::filesystem::create_directories(dir + "2026/trip");
    ASSERT_TRUE(WriteFile(dir + "2026/trip/IMG_1.jpg", ""));
    ASSERT_TRUE(
        WaitFor([&] { return FileNames() == std::vector<std::string>{"2026/trip/IMG_1.jpg"}; }, 20s, PumpEvents));
    EXPECT_EQ(f.lbFiles->item(0)->text(), QString::fromUtf8("Photos: \n\r2026/trip/IMG_1.jpg"));
    EXPECT_TRUE(AfterTime(Newest()).endsWith(QString::fromUtf8("новый Photos: 2026/trip/IMG_1.jpg")))
        << Newest().toStdString();
    f.lbFiles->SetItemIndex(0);
    // One after the other: two programs started at once may write their
    // lines in either order.
    f.N1->trigger();
    ASSERT_EQ(Starts(1).size(), 1u);
    f.N2->trigger();
    const std::vector<std::string> starts = Starts(2);
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[0], watched.Path() + "|xdg-open|" + dir + "2026/trip/IMG_1.jpg");
    // "Открыть папку" opens the entry's folder, not the file's.
    EXPECT_EQ(starts[1], watched.Path() + "|xdg-open|" + dir);
}

TEST_F(TOpenTest, DoubleClickOpensOnlyWithTheOptionAndTheMenuActsByTag)
{
    TTempDir watched;
    const std::string dir = watched.Path() + "/";
    const std::string name = "-n \xff.txt"; // an option's dash, and not UTF-8
    TfrmSentinax& f = Create();
    f.show();
    // The file is never created: the event alone makes the row, and the stubs merely log what they
    // are given.
    f.WFSInfo(Event(1, "T", name, dir));
    PumpEvents();
    f.lbFiles->SetItemIndex(0);

    f.cbRun->setChecked(false);
    DoubleClickRow(0);
    // Then "На печать": had the double click started anything, its line
    // would come first.
    f.N4->trigger();
    std::vector<std::string> starts = Starts(1);
    ASSERT_EQ(starts.size(), 1u);
    // lp gets "--" before the path, so that what follows is not read as an option, and the byte FF
    // arrives unchanged.
    EXPECT_EQ(starts[0], watched.Path() + "|lp|--|" + dir + name);

    f.cbRun->setChecked(true);
    DoubleClickRow(0);
    // Each start is waited for before the next is triggered, which fixes the order of the lines.
    // Exactly two here also means that one double click started one program, not two.
    ASSERT_EQ(Starts(2).size(), 2u);
    f.N1->trigger();
    ASSERT_EQ(Starts(3).size(), 3u);
    f.N2->trigger();
    starts = Starts(4);
    ASSERT_EQ(starts.size(), 4u);
    EXPECT_EQ(starts[1], watched.Path() + "|xdg-open|" + dir + name);
    // The menu's N1 does the same as the double click before it: both open the file itself.
    EXPECT_EQ(starts[2], watched.Path() + "|xdg-open|" + dir + name);
    EXPECT_EQ(starts[3], watched.Path() + "|xdg-open|" + dir);

    // Without a selected row, or for an item without one of the three tags,
    // nothing starts; the last "На печать" marks the end.
    f.lbFiles->SetItemIndex(-1);
    f.N1->trigger();
    f.N2->trigger();
    f.DoFilesAction(f.lbFiles);
    // The row is selected again, so that in the next two calls nothing but the missing or unknown
    // tag can prevent a start.
    f.lbFiles->SetItemIndex(0);
    QAction untagged, other;
    other.setData(3);
    f.DoFilesAction(&untagged);
    f.DoFilesAction(&other);
    f.N4->trigger();
    starts = Starts(5);
    // Exactly one line more than before: none of the five calls above has started a program.
    ASSERT_EQ(starts.size(), 5u);
    EXPECT_EQ(starts[4], watched.Path() + "|lp|--|" + dir + name);
}

TEST_F(TOpenTest, ARightClickActsOnTheRowItPointsAt)
{
    TTempDir watched;
    const std::string dir = watched.Path() + "/";
    TfrmSentinax& f = Create();
    f.show();
    for (const char* name : {"a.txt", "b.txt", "d.txt"}) f.WFSInfo(Event(1, "T", name, dir));
    PumpEvents();
    f.lbFiles->SetItemIndex(0);
    QTest::keyRelease(f.lbFiles, Qt::Key_Shift);
    ASSERT_TRUE(f.mInfo->toPlainText().contains(QStringLiteral("a.txt")));

    // A right press, then the context menu it brings, as the system sends them.
    const auto rightClick = [&](const QPoint& At) {
        QTest::mousePress(f.lbFiles->viewport(), Qt::RightButton, {}, At);
        QContextMenuEvent menu(QContextMenuEvent::Mouse, At, f.lbFiles->viewport()->mapToGlobal(At));
        QCoreApplication::sendEvent(f.lbFiles->viewport(), &menu);
        QTest::mouseRelease(f.lbFiles->viewport(), Qt::RightButton, {}, At);
        PumpEvents();
    };
    rightClick(f.lbFiles->visualItemRect(f.lbFiles->item(2)).center());
    EXPECT_EQ(f.lbFiles->ItemIndex(), 2);
    EXPECT_TRUE(f.mInfo->toPlainText().contains(QStringLiteral("Файл: d.txt")))
        << f.mInfo->toPlainText().toStdString();
    EXPECT_TRUE(f.pmFiles->isVisible());
    f.pmFiles->hide();
    f.N1->trigger();
    std::vector<std::string> starts = Starts(1);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0], watched.Path() + "|xdg-open|" + dir + "d.txt");

    // Below the last row nothing is pointed at: no row stays selected and no
    // menu opens.
    rightClick(QPoint(10, f.lbFiles->visualItemRect(f.lbFiles->item(2)).bottom() + 20));
    EXPECT_EQ(f.lbFiles->ItemIndex(), -1);
    EXPECT_FALSE(f.pmFiles->isVisible());
}

} // namespace
