// The page " Файлы ": detected files, their log and details, and the list of
// file types kept in step with the watch group.
#include "Unit1.h"

#include "Expand.h"
#include "Launch.h"
#include "SysError.h"
#include "Text.h"
#include "VisibleText.h"

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QListWidgetItem>
#include <QMenu>
#include <QPlainTextEdit>

#include <deque>
#include <list>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <unistd.h>

namespace {

// Our own texts (times, dates); names go through VisibleText.
QString Q(const std::string& Utf8)
{
    return QString::fromUtf8(Utf8.data(), qsizetype(Utf8.size()));
}

// The row type of lbFiles, so that a row can tell whether it has a record.
constexpr int kFileRowType = QListWidgetItem::UserType + 13;

// The state words. A record keeps them as written here; the log, the balloon
// and the details show them in the user's language.
const char* const kAdded = QT_TRANSLATE_NOOP("TfrmSentinax", "новый ");
const char* const kRemoved = QT_TRANSLATE_NOOP("TfrmSentinax", "удален ");
const char* const kRenamed = QT_TRANSLATE_NOOP("TfrmSentinax", "переименован ");
const char* const kLost = QT_TRANSLATE_NOOP("TfrmSentinax", "изменения потеряны ");
const char* const kHidden = QT_TRANSLATE_NOOP("TfrmSentinax", "скрывать");
const char* const kShown = QT_TRANSLATE_NOOP("TfrmSentinax", "не скрывать");
const char* const kNotStarted = QT_TRANSLATE_NOOP("TfrmSentinax", "не запущено ");
// What went wrong with an entry's state file, by TPictureProblem.
const char* const kPictureProblems[] = {
    QT_TRANSLATE_NOOP("TfrmSentinax", "файл состояния испорчен и отложен "),
    QT_TRANSLATE_NOOP("TfrmSentinax", "файл состояния не прочитан "),
    QT_TRANSLATE_NOOP("TfrmSentinax", "файл состояния не записан "),
    QT_TRANSLATE_NOOP("TfrmSentinax", "нет папки для файла состояния "),
};

// Name and file name as one key; the length prefix keeps ("a", "bc") apart
// from ("ab", "c").
std::string RowKey(const std::string& Name, const std::string& FileName)
{
    return std::to_string(Name.size()) + ':' + Name + FileName;
}

// Path made absolute against our own working folder, where the watch was
// opened too, so that the started program finds the same file whatever its
// working folder; and a name that begins with '-' is never read as an option.
std::string AbsolutePath(const std::string& Path)
{
    if (!Path.empty() && Path[0] == '/') return Path;
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) return "./" + Path;
    return WithTrailingSlash(cwd) + Path;
}

// A state or hide word in the user's language; the empty word stays empty.
QString Word(const char* Source)
{
    return *Source ? QCoreApplication::translate("TfrmSentinax", Source) : QString();
}

} // namespace

// The rows of lbFiles by name and file name, each key's rows in the order in
// which they were appended, which is their order from the top of the list.
// A row leaves the index when it is destroyed, however it goes.
struct TFilesIndex {
    std::unordered_map<std::string, std::list<QListWidgetItem*>> Rows;
};

namespace {

// A row of lbFiles: its text and its record, which it owns.
class TFileRow : public QListWidgetItem {
public:
    using TIndex = TFilesIndex;

    TFileRow(TFileItem Item, std::shared_ptr<TIndex> Index)
        : QListWidgetItem(VisibleText(Item.Name) + QStringLiteral(": \n\r") + VisibleText(Item.FileName), nullptr,
                          kFileRowType),
          FItem(std::move(Item)),
          FIndex(std::move(Index)),
          FKey(RowKey(FItem.Name, FItem.FileName))
    {
        auto& rows = FIndex->Rows[FKey];
        FPos = rows.insert(rows.end(), this);
    }

    ~TFileRow() override
    {
        auto it = FIndex->Rows.find(FKey);
        it->second.erase(FPos);
        if (it->second.empty()) FIndex->Rows.erase(it);
    }

    TFileItem& Item() { return FItem; }

private:
    TFileItem FItem;
    // Shared with the window: rows are freed with the list, after the
    // window's own fields.
    std::shared_ptr<TIndex> FIndex;
    std::string FKey;
    std::list<QListWidgetItem*>::iterator FPos;
};

} // namespace

bool TfrmSentinax::LaunchEntryCommand(const std::string& Name, const std::vector<std::string>& Args, int ShowCmd)
{
    if (FPaused) return false;
    // Once the window has begun to close, commands still start but no one
    // is told of their failures.
    if (!FLaunchReceiver) return WinExecArgv(Args, ShowCmd);
    // Told in whichever thread tried the start; the report itself waits for
    // the main thread's queue, so it comes after the change event that
    // started the command has been announced, and a report still queued when
    // the window goes finds it gone.
    const std::weak_ptr<const TLaunchReceiver> alive = FLaunchReceiver;
    return WinExecArgv(Args, ShowCmd, {}, FLaunchReceiver->Tie([this, alive, Name, program = Args[0]](int Error) {
        QueueMainThreadCall([this, alive, Name, program, Error] {
            if (alive.lock()) LaunchFailed(Name, program, Error);
        });
    }));
}

TFileItem* TfrmSentinax::FileItemOf(int Row) const
{
    QListWidgetItem* item = Row >= 0 && Row < lbFiles->count() ? lbFiles->item(Row) : nullptr;
    return item && item->type() == kFileRowType ? &static_cast<TFileRow*>(item)->Item() : nullptr;
}

int TfrmSentinax::FindFileItem(const std::string& Name, const std::string& FileName)
{
    if (!FFilesIndex) return -1;
    // A row still waiting for the end of the pass has no place yet.
    if (!FPendingRows.empty()) FlushTurn();
    const auto it = FFilesIndex->Rows.find(RowKey(Name, FileName));
    if (it == FFilesIndex->Rows.end()) return -1;
    for (QListWidgetItem* item : it->second) {
        // The list knows each row's place (a row taken out of it has none).
        const int row = lbFiles->row(item);
        if (row >= 0) return row;
    }
    return -1;
}

void TfrmSentinax::AddFileRow(TFileItem Item)
{
    if (!FFilesIndex) FFilesIndex = std::make_shared<TFilesIndex>();
    // A row too narrow for a tree's path shows it cut in the middle: the
    // whole path, and the list's own hint, are what the tooltip is for.
    const QString whole = VisibleText(Item.Dir + Item.FileName);
    auto* row = new TFileRow(std::move(Item), FFilesIndex);
    row->setToolTip(whole + QLatin1Char('\n') + lbFiles->toolTip());
    if (FInTurn) FPendingRows.emplace_back(row);
    else lbFiles->addItem(row);
}

void TfrmSentinax::RunTurn()
{
    // A call of the pass may wait in a loop of its own (a dialog), whose
    // passes then put in what came before them, keeping the order.
    const bool outer = FInTurn;
    FInTurn = true;
    CheckSynchronize();
    FlushTurn();
    FInTurn = outer;
}

void TfrmSentinax::FlushTurn()
{
    for (auto& row : FPendingRows) lbFiles->addItem(row.release());
    FPendingRows.clear();
    if (FPendingLog.empty()) return;
    for (const QString& line : FPendingLog) {
        lbLog->insertItem(0, line);
        // The line may be cut to fit; its tooltip is all of it.
        lbLog->item(0)->setToolTip(line);
    }
    FPendingLog.clear();
    while (lbLog->count() > 5) delete lbLog->takeItem(lbLog->count() - 1);
    lbLog->SetItemIndex(0);
}

void TfrmSentinax::RemoveFileRow(int Row)
{
    delete lbFiles->takeItem(Row);
}

void TfrmSentinax::WFSInfo(TInfoCallBack Info)
{
    // The delivery without records that a loss of changes reads as, under a
    // mask that passes an empty name: WFSOverflow has told of it already, and
    // an empty line would replace its warning.
    if (Info.Action == 0 && Info.FileName.empty()) return;
    if (FPaused && !FSilent) {
        // A file that goes meanwhile takes its row along, unannounced.
        if (Info.Action == 2 || Info.Action == 4)
            if (const int row = FindFileItem(Info.Name, Info.FileName); row >= 0) RemoveFileRow(row);
        return;
    }
    const char* hideText = Info.HideRunFile == 0 ? kShown : Info.HideRunFile == 1 ? kHidden : "";
    const char* state = "";
    auto append = [&] { AddFileRow({Info.Name, Info.FileName, Info.Dir, Info.RunFile, hideText, state, Info.Time}); };
    switch (Info.Action) {
    case 1:
        state = kAdded;
        append();
        break;
    case 2:
    case 4:
        state = kRemoved;
        if (const int row = FindFileItem(Info.Name, Info.FileName); row >= 0) RemoveFileRow(row);
        break;
    case 5:
        state = kRenamed;
        append();
        break;
    default:
        break;
    }

    if (FSilent) {
        FSilent = false;
        return;
    }

    AddLogLine(Word(state) + VisibleText(Info.Name) + QStringLiteral(": ") + VisibleText(Info.FileName));
    if (cbAnimation->isChecked() && !FilesSeen()) FWTrayIcon->SetAnimateActive(true);
    if (cbShowBallon->isChecked()) {
        // A file that came can be opened from its notification; one that
        // went cannot.
        TBalloonFile file;
        if (Info.Action == 1 || Info.Action == 5)
            file = {AbsolutePath(Info.Dir + Info.FileName), AbsolutePath(Info.Dir)};
        ShowBalloonSoon(QStringLiteral("\r\n") + Word(state) + VisibleText(Info.FileName) + QStringLiteral("\r\n"),
                        VisibleText(Info.Name), std::move(file));
    }
}

void TfrmSentinax::AddLogLine(const QString& Line)
{
    // The option's state, not isVisible(): the window sits hidden in the tray
    // most of the time, and its log goes on meanwhile. While the log is off
    // nothing is kept for later.
    if (lbLog->isHidden()) return;
    FPendingLog.push_back(Q(UserTimeText(Now()) + " ") + Line);
    if (FPendingLog.size() > 5) FPendingLog.pop_front();
    if (!FInTurn) FlushTurn();
}

void TfrmSentinax::LaunchFailed(const std::string& Name, const std::string& Program, int Error)
{
    if (FClosed || FPaused) return;
    const QString what = Word(kNotStarted) + VisibleText(Name) + QStringLiteral(": ") + VisibleText(Program) +
                         QStringLiteral(" (") + Q(SysErrorText(Error)) + QLatin1Char(')');
    AddLogLine(what);
    if (cbShowBallon->isChecked())
        FWTrayIcon->ShowBalloon(QStringLiteral("\r\n") + what + QStringLiteral("\r\n"), VisibleText(Name), 2, 10);
}

void TfrmSentinax::WFSOverflow(const std::string& Name, const std::string& Dir)
{
    if (FClosed || FPaused) return;
    AddLogLine(Word(kLost) + VisibleText(Name) + QStringLiteral(": ") + VisibleText(Dir));
    if (cbShowBallon->isChecked())
        FWTrayIcon->ShowBalloon(QStringLiteral("\r\n") + Word(kLost) + VisibleText(Dir) + QStringLiteral("\r\n"),
                                VisibleText(Name), 2, 10);
}

void TfrmSentinax::WFSProcessLimit(std::int32_t Entries, long Room)
{
    AddLogLine(QCoreApplication::translate("TfrmSentinax",
                                           "предел процессов почти исчерпан: записей %1, свободно ещё "
                                           "%2 потоков; каждой записи нужен поток, командам — процессы")
                   .arg(Entries)
                   .arg(Room));
}

void TfrmSentinax::WFSPictureProblem(const std::string& Name, TPictureProblem Problem, const std::string& Path,
                                     int Error)
{
    if (FClosed) return;
    QString line = Word(kPictureProblems[Problem]) + VisibleText(Name) + QStringLiteral(": ") + VisibleText(Path);
    if (Error != 0)
        line += QStringLiteral(" (") + QString::fromStdString(SysErrorMessage(Error)) + QStringLiteral(")");
    AddLogLine(line);
    if (cbShowBallon->isChecked())
        FWTrayIcon->ShowBalloon(QStringLiteral("\r\n") + Word(kPictureProblems[Problem]) + VisibleText(Path) +
                                    QStringLiteral("\r\n"),
                                VisibleText(Name), 2, 10);
}

bool TfrmSentinax::FilesSeen() const
{
    return FWTrayIcon->MainWindowVisible() && PageControl1->ActivePageIndex() == 0;
}

void TfrmSentinax::lbFilesContextPopup(const QPoint& Pos)
{
    // The list has already selected the row under a right click; the menu
    // acts on the selected row, so it shows only when there is one.
    if (!FileItemOf(lbFiles->ItemIndex())) return;
    FillDetails();
    pmFiles->popup(lbFiles->viewport()->mapToGlobal(Pos));
}

void TfrmSentinax::ShowBalloonSoon(const QString& Text, const QString& Title, TBalloonFile File)
{
    // The tray icon holds a burst back itself: at most one balloon a second,
    // the newest, saying how many files it stands for.
    FWTrayIcon->ShowBalloon(Text, Title, 1, 10, std::move(File));
}

QString TfrmSentinax::EntryRowText(const TWFS& Watcher) const
{
    return VisibleText(Watcher.FName) + QStringLiteral("\n\r") + tr("Расширение: ") + VisibleText(Watcher.FExt);
}

namespace {

// Binds the watcher's report of lost changes to the window, with the entry's
// name and folder as they are now: a changed entry gets a watcher of its own.
void WatchOverflows(TfrmSentinax& Form, TWFS& Watcher)
{
    Watcher.FOnOverflow = [&Form, name = Watcher.FName, dir = Watcher.FDir] { Form.WFSOverflow(name, dir); };
    Watcher.FOnPictureProblem = [&Form, name = Watcher.FName](TPictureProblem Problem, const std::string& Path,
                                                              int Error) {
        Form.WFSPictureProblem(name, Problem, Path, Error);
    };
}

} // namespace

void TfrmSentinax::WFSAdd(std::int32_t Index)
{
    TWFS* watcher = FGroup->Items(Index);
    WatchOverflows(*this, *watcher);
    auto* row = new QListWidgetItem(EntryRowText(*watcher));
    row->setData(kRowObjectRole, QVariant::fromValue(static_cast<void*>(watcher)));
    lbItems->addItem(row);
    // The group opens the folder right after this.
    ShowWatchStatusSoon();
}

void TfrmSentinax::WFSDelete(std::int32_t Index)
{
    WFSBeforeChange(Index);
    delete lbItems->takeItem(Index);
}

void TfrmSentinax::WFSBeforeChange(std::int32_t Index)
{
    const TWFS* watcher = FGroup->Items(Index);
    for (const TFileEntry& e : watcher->FFiles) {
        TInfoCallBack info;
        info.Action = 2;
        info.Name = watcher->FName;
        info.FileName = e.Name;
        FSilent = true;
        WFSInfo(std::move(info));
    }
}

void TfrmSentinax::WFSAfterChange(std::int32_t Index)
{
    TWFS* watcher = FGroup->Items(Index);
    WatchOverflows(*this, *watcher);
    QListWidgetItem* row = lbItems->item(Index);
    row->setText(EntryRowText(*watcher));
    row->setData(kRowObjectRole, QVariant::fromValue(static_cast<void*>(watcher)));
    ShowWatchStatusSoon();
    for (const TFileEntry& e : watcher->FFiles) {
        TInfoCallBack info;
        info.Action = 1;
        info.Name = watcher->FName;
        info.FileName = e.Name;
        info.Dir = watcher->FDir;
        info.RunFile = watcher->FRunFile;
        info.HideRunFile = watcher->FHideRunFile;
        info.Time = Now();
        FSilent = true;
        WFSInfo(std::move(info));
    }
}

void TfrmSentinax::FillDetails()
{
    const TFileItem* item = lbFiles->count() > 0 ? FileItemOf(lbFiles->ItemIndex()) : nullptr;
    if (!item) return;
    mInfo->clear();
    for (const QString& line :
         {tr("Наименование: ") + VisibleText(item->Name), tr("Файл: ") + VisibleText(item->FileName),
          tr("Состояние: ") + Word(item->StateText.c_str()), tr("Запускаемый файл: ") + VisibleText(item->RunFile),
          tr("Скрывать запускаемый файл: ") + Word(item->HideText.c_str()),
          tr("Дата: ") + Q(UserDateTimeText(item->Time))})
        mInfo->appendPlainText(line);
}

void TfrmSentinax::lbFilesKeyUp(TXPListBox*, int&, Qt::KeyboardModifiers)
{
    FillDetails();
}

void TfrmSentinax::lbFilesMouseUp(TXPListBox*, Qt::MouseButton, Qt::KeyboardModifiers, int, int)
{
    FillDetails();
}

void TfrmSentinax::DoFilesAction(QObject* Sender)
{
    const TFileItem* item = lbFiles->count() > 0 ? FileItemOf(lbFiles->ItemIndex()) : nullptr;
    if (!item) return;
    // The shell's verbs: the default application opens a file or a folder,
    // the print command prints; each starts in the entry's folder, and a
    // failure is not reported.
    const std::string file = AbsolutePath(item->Dir + item->FileName);
    const std::string dir = AbsolutePath(item->Dir);
    if (Sender == lbFiles) {
        if (cbRun->isChecked()) WinExecArgv({"xdg-open", file}, SW_SHOWNORMAL, dir);
        return;
    }
    auto* action = qobject_cast<QAction*>(Sender);
    bool tagged = false;
    const int tag = action ? action->data().toInt(&tagged) : -1;
    if (!tagged) return;
    switch (tag) {
    case 0:
        WinExecArgv({"xdg-open", file}, SW_SHOWNORMAL, dir);
        break;
    case 1:
        WinExecArgv({"xdg-open", dir}, SW_SHOWNORMAL, dir);
        break;
    case 2:
        WinExecArgv({"lp", "--", file}, SW_SHOWNORMAL, dir);
        break;
    default:
        break;
    }
}
