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

#include <algorithm>
#include <deque>
#include <mutex>
#include <string_view>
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

// Name and file name as one key of the rows' index.
std::size_t RowHash(std::string_view Name, std::string_view FileName)
{
    const std::size_t name = std::hash<std::string_view>()(Name);
    return name ^ (std::hash<std::string_view>()(FileName) + 0x9e3779b97f4a7c15ULL + (name << 6) + (name >> 2));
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

// What the rows of one entry have in common, held once for all of them: a
// burst of a hundred thousand files lists a hundred thousand rows, and a row
// costs the resident window what it keeps.
struct TRowEntry {
    std::string Name, Dir, RunFile;
    const char* HideText;
    // The index the rows leave when they go. Shared: rows are freed with the
    // list, after the window's own fields.
    std::shared_ptr<TFilesIndex> Index;
};

namespace {
class TFileRow;
}

// The rows of lbFiles by the hash of their name and file name, and the
// entries' shared parts, each made once for as long as a row uses it.
// A row leaves the index when it is destroyed, however it goes.
struct TFilesIndex {
    std::unordered_multimap<std::size_t, TFileRow*> Rows;
    // By all their fields, joined with their lengths; the last one used is
    // asked first, as a burst comes from one entry.
    std::unordered_map<std::string, std::weak_ptr<const TRowEntry>> Entries;
    // Weak: the entry holds the index.
    std::weak_ptr<const TRowEntry> Last;
    std::size_t EntriesAtSweep = 16;
};

namespace {

// A row of lbFiles. Its texts are made when asked for (only the rows in
// sight are painted): it keeps the file's own name, time and state, and its
// entry's shared part.
class TFileRow : public QListWidgetItem {
public:
    TFileRow(std::shared_ptr<const TRowEntry> Entry, std::string FileName, const char* State, TDateTime Time)
        : QListWidgetItem(nullptr, kFileRowType),
          FEntry(std::move(Entry)),
          FFileName(std::move(FileName)),
          FState(State),
          FTime(Time)
    {
        FEntry->Index->Rows.emplace(RowHash(FEntry->Name, FFileName), this);
    }

    ~TFileRow() override
    {
        auto& rows = FEntry->Index->Rows;
        auto [it, end] = rows.equal_range(RowHash(FEntry->Name, FFileName));
        while (it != end && it->second != this) ++it;
        rows.erase(it);
    }

    QVariant data(int Role) const override
    {
        if (Role == Qt::DisplayRole)
            return VisibleText(FEntry->Name) + QStringLiteral(": \n\r") + VisibleText(FFileName);
        // A row too narrow for a tree's path shows it cut in the middle: the
        // whole path, and the list's own hint, are what the tooltip is for.
        if (Role == Qt::ToolTipRole)
            return VisibleText(FEntry->Dir + FFileName) + QLatin1Char('\n') +
                   (listWidget() ? listWidget()->toolTip() : QString());
        return QListWidgetItem::data(Role);
    }

    bool Is(std::string_view Name, std::string_view FileName) const
    {
        return FEntry->Name == Name && FFileName == FileName;
    }

    TFileItem Item() const
    {
        return {FEntry->Name, FFileName, FEntry->Dir, FEntry->RunFile, FEntry->HideText, FState, FTime};
    }

private:
    std::shared_ptr<const TRowEntry> FEntry;
    std::string FFileName;
    const char* FState;
    TDateTime FTime;
};

// The shared part for a row of Info's entry: the one made last when it is the
// same, else the index's, else a new one.
std::shared_ptr<const TRowEntry> EntryOf(const std::shared_ptr<TFilesIndex>& Index, const TInfoCallBack& Info,
                                         const char* HideText)
{
    auto same = [&](const TRowEntry& E) {
        return E.HideText == HideText && E.Name == Info.Name && E.Dir == Info.Dir && E.RunFile == Info.RunFile;
    };
    if (auto last = Index->Last.lock(); last && same(*last)) return last;
    std::string key;
    for (const std::string* part : {&Info.Name, &Info.Dir, &Info.RunFile})
        key += std::to_string(part->size()) + ':' + *part;
    key += HideText;
    auto& slot = Index->Entries[key];
    std::shared_ptr<const TRowEntry> entry = slot.lock();
    if (!entry) {
        entry = std::make_shared<const TRowEntry>(TRowEntry{Info.Name, Info.Dir, Info.RunFile, HideText, Index});
        slot = entry;
    }
    // Entries whose rows have all gone are swept once the table has doubled.
    if (Index->Entries.size() >= 2 * Index->EntriesAtSweep) {
        std::erase_if(Index->Entries, [](const auto& E) { return E.second.expired(); });
        Index->EntriesAtSweep = std::max<std::size_t>(16, Index->Entries.size());
    }
    Index->Last = entry;
    return entry;
}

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

std::optional<TFileItem> TfrmSentinax::FileItemOf(int Row) const
{
    QListWidgetItem* item = Row >= 0 && Row < lbFiles->count() ? lbFiles->item(Row) : nullptr;
    if (!item || item->type() != kFileRowType) return std::nullopt;
    return static_cast<TFileRow*>(item)->Item();
}

int TfrmSentinax::FindFileItem(const std::string& Name, const std::string& FileName)
{
    if (!FFilesIndex) return -1;
    // A row still waiting for the end of the pass has no place yet.
    if (!FPendingRows.empty()) FlushTurn();
    // Rows are only appended, so of equal rows the upper came first. The
    // list knows each row's place (a row taken out of it has none).
    int first = -1;
    auto [it, end] = FFilesIndex->Rows.equal_range(RowHash(Name, FileName));
    for (; it != end; ++it)
        if (it->second->Is(Name, FileName))
            if (const int row = lbFiles->row(it->second); row >= 0 && (first < 0 || row < first)) first = row;
    return first;
}

void TfrmSentinax::AddFileRow(const TInfoCallBack& Info, const char* HideText, const char* State)
{
    if (!FFilesIndex) FFilesIndex = std::make_shared<TFilesIndex>();
    auto* row = new TFileRow(EntryOf(FFilesIndex, Info, HideText), Info.FileName, State, Info.Time);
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
    auto append = [&] { AddFileRow(Info, hideText, state); };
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
    const std::optional<TFileItem> item = FileItemOf(lbFiles->ItemIndex());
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
    const std::optional<TFileItem> item = FileItemOf(lbFiles->ItemIndex());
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
