// What went wrong, said in the window: a command that cannot start is logged
// and announced with a warning balloon; a file type that is not watching is
// greyed in its list with the reason as its tooltip.
#include "FormFixture.h"

#include "SysError.h"
#include "WatchStatus.h"

#include <QAccessible>
#include <QCheckBox>
#include <QImage>
#include <QListWidgetItem>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

std::string Entry(int Index, const std::string& Name, const std::string& Dir, const std::string& RunFile)
{
    return "[Lookouts" + std::to_string(Index) + "]\r\nName=" + Name + "\r\nDir=" + Dir +
           "\r\nExt=.txt\r\nRunFile=" + RunFile + "\r\nHideRunFile=0\r\n";
}

class TReportTest : public TFormFixture {
protected:
    std::vector<QString> Log()
    {
        std::vector<QString> out;
        for (int i = 0; i < Form->lbLog->count(); ++i) {
            const QString line = Form->lbLog->item(i)->text();
            out.push_back(line.mid(line.indexOf(' ') + 1)); // after the time
        }
        return out;
    }
};

TEST_F(TReportTest, ACommandThatCannotStartIsLoggedAndAnnouncedWithAWarning)
{
    const std::string in = Dir.File("in"), missing = Dir.File("no-such-program");
    ASSERT_EQ(mkdir(in.c_str(), 0755), 0);
    ASSERT_TRUE(WriteFile(IniFile(), "[Options]\r\nCount=2\r\ncbShowLog=1\r\ncbShowBallon=1\r\n" +
                                         Entry(0, "Тексты", in + "/", missing + " [FileName]") +
                                         Entry(1, "Работает", in + "/", "true")));
    TfrmSentinax& f = Create();
    ASSERT_TRUE(WriteFile(in + "/a.txt", ""));

    // Both entries report the file; only the first one's command fails.
    const QString failed = QString::fromUtf8("не запущено Тексты: ") + QString::fromStdString(missing) + " (" +
                           QString::fromStdString(SysErrorMessage(ENOENT)) + ")";
    ASSERT_TRUE(WaitFor([&] { return Log().size() >= 3; }, 30s, PumpEvents));
    PumpEvents();
    // The two watchers hand their changes over each in its own turn, and the
    // failure comes from the launcher's thread: it is told after the event
    // that started the command (newer, so above it), wherever the other
    // watcher's event falls.
    const std::vector<QString> told = Log();
    std::vector<QString> log = told;
    ASSERT_EQ(log.size(), 3u);
    const auto at = [&](const QString& Line) { return std::find(log.begin(), log.end(), Line) - log.begin(); };
    EXPECT_LT(at(failed), at(QString::fromUtf8("новый Тексты: a.txt")));
    std::sort(log.begin(), log.end());
    std::vector<QString> want = {failed, QString::fromUtf8("новый Работает: a.txt"),
                                 QString::fromUtf8("новый Тексты: a.txt")};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(log, want);
    ASSERT_TRUE(WaitFor([&] { return f.FWTrayIcon->LastBalloonKind() == 2; }, 30s, PumpEvents));
    EXPECT_EQ(f.FWTrayIcon->LastBalloonTitle(), QString::fromUtf8("Тексты"));
    EXPECT_EQ(f.FWTrayIcon->LastBalloonText(), "\n" + failed + "\n");

    // With the log and balloons off nothing is said; an open that fails is
    // not an entry's command and stays silent, as designed.
    f.lbLog->setVisible(false);
    f.cbShowBallon->setChecked(false);
    const int balloons = f.FWTrayIcon->BalloonCount();
    f.LaunchFailed("Тексты", missing, ENOENT);
    f.lbLog->setVisible(true);
    const char* path = std::getenv("PATH");
    const std::string oldPath = path ? path : "";
    setenv("PATH", Dir.File("empty-bin").c_str(), 1);
    f.lbFiles->SetItemIndex(0);
    f.DoFilesAction(f.N1);
    setenv("PATH", oldPath.c_str(), 1);
    for (int i = 0; i < 20; ++i) PumpEvents();
    EXPECT_EQ(Log(), told);
    EXPECT_EQ(f.FWTrayIcon->BalloonCount(), balloons);
}

TEST_F(TReportTest, ACommandThatFailsAfterWaitingForItsTurnIsToldWithItsEntry)
{
    const std::string in = Dir.File("in"), missing = Dir.File("no-such-program");
    ASSERT_EQ(mkdir(in.c_str(), 0755), 0);
    ASSERT_TRUE(WriteFile(IniFile(), "[Options]\r\nCount=1\r\ncbShowLog=1\r\n" +
                                         Entry(0, "Тексты", in + "/", missing + " [FileName]")));
    TfrmSentinax& f = Create();
    // Every place taken: the entry's command waits for one of these to end,
    // and fails then, in the launcher's own thread.
    for (std::size_t i = 0; i < MaxRunningCommands; ++i) ASSERT_TRUE(WinExecArgv({"sleep", "2"}, SW_HIDE));
    TWFS* entry = f.FGroup->Items(0);
    EXPECT_TRUE(entry->RunCommand(entry->FRunFile, "a.txt", SW_HIDE)) << "it waits";
    EXPECT_GT(WaitingCommands(), 0u);
    // A program the window starts for itself fails as quietly as designed.
    EXPECT_TRUE(WinExecArgv({Dir.File("no-such-opener")}, SW_HIDE));
    const QString failed = QString::fromUtf8("не запущено Тексты: ") + QString::fromStdString(missing) + " (" +
                           QString::fromStdString(SysErrorMessage(ENOENT)) + ")";
    EXPECT_TRUE(WaitFor([&] { return !Log().empty(); }, 60s, PumpEvents));
    EXPECT_TRUE(WaitFor([&] { return WaitingCommands() == 0; }, 60s, PumpEvents));
    for (int i = 0; i < 20; ++i) PumpEvents();
    EXPECT_EQ(Log(), std::vector<QString>{failed});
}

TEST(WatchStatusText, EachReason)
{
    struct TCase {
        TWatchStatus Status;
        const char* Expected; // "" while watching
    };
    const TCase cases[] = {
        {{true, 0, ""}, ""},
        {{false, ENOENT, ""}, "Папка не найдена; слежение начнётся, когда она появится"},
        {{false, ENOTDIR, ""}, "Путь указывает не на папку"},
        {{false, EACCES, ""}, "Нет доступа к папке"},
        {{false, ENOSPC, ""}, "Достигнут предел числа папок для слежения (fs.inotify.max_user_watches)"},
        {{false, EMFILE, ""}, "Достигнут предел открытых файлов"},
        {{false, 0, ""}, "Папка пропала; слежение возобновится, когда она появится"},
        {{false, 0, "read failed"}, "Слежение остановлено: read failed"},
        {{false, ENOENT, "read failed"}, "Слежение остановлено: read failed"},
        {{true, 0, "", ENOSPC},
         "Часть вложенных папок не отслеживается: достигнут предел числа папок для слежения "
         "(fs.inotify.max_user_watches)"},
        {{true, 0, "", 0, 2, "fuse file system", true}, "Папка не отвечает; повторная попытка после ответа"},
        {{true, 0, "", 0, 2, "fuse file system"}, ""},
    };
    for (const TCase& c : cases) EXPECT_EQ(WatchStatusText(c.Status), QString::fromUtf8(c.Expected)) << c.Expected;
    EXPECT_EQ(WatchStatusText({false, EIO, ""}),
              QString::fromUtf8("Папка недоступна: ") + QString::fromStdString(SysErrorMessage(EIO)));
    EXPECT_EQ(WatchStatusText({true, 0, "", EACCES}), QString::fromUtf8("Часть вложенных папок не отслеживается: ") +
                                                          QString::fromStdString(SysErrorMessage(EACCES)));
    // A polled folder that watches says how often it is read, in the words
    // of its reason; a folder not polled, or not watching, says nothing.
    EXPECT_EQ(WatchNoteText({true, 0, "", 0, 2, "nfs file system"}),
              QString::fromUtf8("сетевая папка: проверка каждые 2 с"));
    EXPECT_EQ(WatchNoteText({true, 0, "", 0, 30, "Poll=30"}), QString::fromUtf8("проверка папки каждые 30 с"));
    EXPECT_EQ(WatchNoteText({true, 0, ""}), QString());
    EXPECT_EQ(WatchNoteText({false, ENOENT, "", 0, 2, "nfs file system"}), QString());
}

// The colours of the text drawn in row Row of lbItems: grey, black, or both.
struct TInk {
    bool Grey = false;
    bool Black = false;
};
TInk InkOfRow(TfrmSentinax& F, int Row)
{
    const QImage image = F.lbItems->viewport()->grab().toImage();
    const QRect rect = F.lbItems->visualRect(F.lbItems->model()->index(Row, 0));
    const QRgb grey = ColorToQColor(clGrayText).rgb(), black = qRgb(0, 0, 0);
    TInk ink;
    for (int y = rect.top() + 1; y < rect.bottom(); ++y)
        for (int x = rect.left() + 1; x < rect.right(); ++x) {
            const QRgb p = image.pixel(x, y) | 0xFF000000u;
            ink.Grey |= p == grey;
            ink.Black |= p == black;
        }
    return ink;
}

TEST_F(TReportTest, AnEntryNotWatchingIsGreyedWithItsReasonUntilItWatches)
{
    const std::string later = Dir.File("later"), here = Dir.File("here"), file = Dir.File("file");
    ASSERT_EQ(mkdir(here.c_str(), 0755), 0);
    ASSERT_TRUE(WriteFile(file, ""));
    ASSERT_TRUE(WriteFile(IniFile(), "[Options]\r\nCount=3\r\n" + Entry(0, "Later", later + "/", "") +
                                         Entry(1, "Here", here + "/", "") + Entry(2, "File", file + "/", "")));
    TfrmSentinax& f = Create();
    QFont font = f.lbItems->font();
    font.setStyleStrategy(QFont::NoAntialias);
    f.lbItems->setFont(font);
    f.lbItems->resize(200, 200);
    f.FWTrayIcon->ShowMainWindow();
    PumpEvents();

    const auto state = [&](int Row) {
        return std::make_pair(f.lbItems->ItemGrayed(Row), f.lbItems->item(Row)->toolTip().toStdString());
    };
    EXPECT_EQ(state(0), std::make_pair(true, std::string("Папка не найдена; слежение начнётся, когда она появится")));
    EXPECT_EQ(state(1), std::make_pair(false, std::string()));
    EXPECT_EQ(state(2), std::make_pair(true, std::string("Путь указывает не на папку")));
    // A screen reader says the reason after the row's name.
    QAccessibleInterface* rows = QAccessible::queryAccessibleInterface(f.lbItems);
    ASSERT_NE(rows, nullptr);
    ASSERT_GE(rows->childCount(), 3);
    EXPECT_EQ(rows->child(0)->text(QAccessible::Description), f.lbItems->item(0)->toolTip());
    EXPECT_EQ(rows->child(1)->text(QAccessible::Description), QString());
    const TInk greyed = InkOfRow(f, 0), normal = InkOfRow(f, 1);
    EXPECT_TRUE(greyed.Grey && !greyed.Black);
    EXPECT_TRUE(normal.Black && !normal.Grey);

    // The folder comes: at the next retry the entry watches, and the row
    // turns normal by itself while the window shows.
    ASSERT_EQ(mkdir(later.c_str(), 0755), 0);
    f.FGroup->RetryOpen();
    EXPECT_TRUE(WaitFor([&] { return !f.lbItems->ItemGrayed(0); }, 30s, PumpEvents));
    EXPECT_EQ(f.lbItems->item(0)->toolTip(), QString());
    EXPECT_TRUE(InkOfRow(f, 0).Black);

    // A watched folder that goes greys its row.
    ASSERT_EQ(rmdir(here.c_str()), 0);
    EXPECT_TRUE(WaitFor([&] { return f.lbItems->ItemGrayed(1); }, 30s, PumpEvents));
    EXPECT_EQ(state(1),
              std::make_pair(true, std::string("Папка пропала; слежение возобновится, когда она появится")));
}

} // namespace
