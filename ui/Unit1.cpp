// The window's life: its creation and the wiring of its controls and of the
// watch group, the tray menu's pages, showing, keys and closing.
#include "Unit1.h"

#include "ExecutablePath.h"
#include "FileManager.h"
#include "Icons.h"
#include "IniAPI.h"
#include "Launch.h"
#include "ListKeys.h"
#include "SettingsPath.h"
#include "Thread.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QShowEvent>
#include <QSocketNotifier>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef SENTINAX_HOMEPAGE
#define SENTINAX_HOMEPAGE ""
#endif

namespace {

// True for a regular file, also when reached through a symbolic link, since stat follows links. A
// folder, a dangling link or a path that cannot be examined gives false.
bool FileExists(const QString& Path)
{
    struct stat st;
    return stat(Path.toLocal8Bit().constData(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

std::string GetVersionValue(const std::string& Name)
{
    // Any name other than "FileVersion" gives an empty string, not an error.
    return Name == "FileVersion" ? std::string(SENTINAX_VERSION) : std::string();
}

TfrmSentinax::TfrmSentinax(TFormHost Host) : QWidget(nullptr), FHost(std::move(Host))
{
    if (!FHost.ExitProcess)
        FHost.ExitProcess = [](int Code) {
            std::fflush(nullptr);
            _exit(Code);
        };
    if (FHost.ProgramFolder.empty()) FHost.ProgramFolder = ExecutableFolder();

    InitIconResources();
    BuildWindow();

    FWTrayIcon = new TTrayIcon(this, FHost.TrayAvailable, FHost.NoTrayDelay, this);
    FWTrayIcon->SetIcon(windowIcon());
    ImageList1 = AnimationFrames();
    FWTrayIcon->SetFrames(ImageList1);
    FWTrayIcon->SetPopupMenu(pmMain);
    FWTrayIcon->OnBalloonUserClick = [this] { FWTrayIconBalloonUserClick(FWTrayIcon); };
    // A notification's own actions on its file: opened as a double click on
    // its row opens it, or shown in its folder.
    FWTrayIcon->OnOpenFile = [](const TBalloonFile& File) {
        WinExecArgv({"xdg-open", File.Path}, SW_SHOWNORMAL, File.Dir);
    };
    FWTrayIcon->OnShowFile = [](const TBalloonFile& File) {
        ShowInFileManager(File.Path, [File] {
            const std::string folder = File.Path.substr(0, File.Path.rfind('/') + 1);
            WinExecArgv({"xdg-open", folder}, SW_SHOWNORMAL, File.Dir);
        });
    };

    qApp->installEventFilter(this);
    FormCreate();
    FWTrayIcon->Start();
}

TfrmSentinax::~TfrmSentinax()
{
    qApp->removeEventFilter(this);
    // No report reaches the window once this returns, and none queued before
    // runs: the window held the receiver's only owner.
    FLaunchReceiver.reset();
    FGroup.reset();
    if (FWakeFd >= 0) {
        SetSynchronizeWakeHook(nullptr);
        delete FWakeNotifier;
        FWakeNotifier = nullptr;
        ::close(FWakeFd);
        FWakeFd = -1;
    }
}

void TfrmSentinax::InstallWakeHook()
{
    // Workers queue their hand-overs from their own threads; the hook may only
    // wake the main loop, which then runs the queue.
    FWakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (FWakeFd < 0) return;
    FWakeNotifier = new QSocketNotifier(FWakeFd, QSocketNotifier::Read, this);
    connect(FWakeNotifier, &QSocketNotifier::activated, this, [this] {
        eventfd_t value;
        eventfd_read(FWakeFd, &value);
        RunTurn();
    });
    const int fd = FWakeFd;
    SetSynchronizeWakeHook([fd] { eventfd_write(fd, 1); });
}

void TfrmSentinax::FormCreate()
{
    lVersion->setText(QStringLiteral("Sentinax v") + QString::fromStdString(GetVersionValue("FileVersion")));
    FWTrayIcon->SetHint(lVersion->text());

    FHelpFile = QString::fromStdString(FHost.ProgramFolder) + QStringLiteral("SENTINAX.HLP");
    if (!FileExists(FHelpFile)) nHelp->setVisible(false);

    FIniFile = FHost.IniFile.empty() ? DefaultIniFileName() : FHost.IniFile;
    PageControl1->SetActivePageIndex(0);

    InstallWakeHook();
    FLaunchReceiver = std::make_shared<const TLaunchReceiver>();
    FGroup = std::make_unique<TWFSGroup>(
        FTicker, InotifySource(), [this](const TWFS& Watcher, const std::vector<std::string>& Args, int ShowCmd) {
            return LaunchEntryCommand(Watcher.FName, Args, ShowCmd);
        });
    FGroup->SetPictureFolder(DefaultStateFolder(FIniFile), FIniFile);
    // A folder comes and goes without an event of the group: the rows of the
    // file types follow their entries' state while the window shows.
    FStatusTimer = new QTimer(this);
    FStatusTimer->setInterval(1000);
    connect(FStatusTimer, &QTimer::timeout, this, [this] {
        if (isVisible()) ShowWatchStatus();
        else FStatusTimer->stop();
    });

    FGroup->FOnInfo = [this](TInfoCallBack Info) { WFSInfo(std::move(Info)); };
    FGroup->FOnAdd = [this](std::int32_t Index) { WFSAdd(Index); };
    FGroup->FOnDelete = [this](std::int32_t Index) { WFSDelete(Index); };
    FGroup->FOnBeforeChange = [this](std::int32_t Index) { WFSBeforeChange(Index); };
    FGroup->FOnAfterChange = [this](std::int32_t Index) { WFSAfterChange(Index); };
    FGroup->FStopLoad = FHost.StopAsked;
    FGroup->FOnProcessLimit = [this](std::int32_t Entries, long Room) { WFSProcessLimit(Entries, Room); };
    connect(lbFiles, &QListWidget::doubleClicked, this, [this] { DoFilesAction(lbFiles); });

    lbFiles->SetOnKeyUp([this](TXPListBox* S, int& Key, Qt::KeyboardModifiers M) { lbFilesKeyUp(S, Key, M); });
    lbFiles->SetOnMouseUp([this](TXPListBox* S, Qt::MouseButton B, Qt::KeyboardModifiers M, int X, int Y) {
        lbFilesMouseUp(S, B, M, X, Y);
    });
    new TListKeys(lbFiles, [this](const QPoint& Pos) { lbFilesContextPopup(Pos); });
    new TListKeys(lbItems, {});
    lbItems->SetOnKeyUp([this](TXPListBox* S, int& Key, Qt::KeyboardModifiers M) { lbItemsKeyUp(S, Key, M); });
    lbItems->SetOnMouseUp([this](TXPListBox* S, Qt::MouseButton B, Qt::KeyboardModifiers M, int X, int Y) {
        lbItemsMouseUp(S, B, M, X, Y);
    });
    connect(bNew, &QPushButton::clicked, this, [this] { bNewClick(bNew); });
    connect(bSave, &QPushButton::clicked, this, [this] { bSaveClick(bSave); });
    connect(bDelete, &QPushButton::clicked, this, [this] { bDeleteClick(bDelete); });
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(Button1); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(Button2); });
    connect(edDir, &QLineEdit::textChanged, this, [this] { edDirChange(edDir); });
    for (const TOptionBox& option : OptionBoxes) {
        QCheckBox* box = this->*option.Box;
        connect(box, &QCheckBox::toggled, this, [this, box] { DoSaveOptions(box); });
    }

    LoadOptions();
}

void TfrmSentinax::FormClose()
{
    if (FClosed) return;
    FClosed = true;
    SaveOptions(false);
    FLaunchReceiver.reset();
    FGroup.reset();
    FWTrayIcon->Hide();
    FHost.ExitProcess(0);
}

void TfrmSentinax::ShowPage(int Index)
{
    FWTrayIcon->ShowMainWindow();
    PageControl1->SetActivePageIndex(Index);
}

void TfrmSentinax::FWTrayIconBalloonUserClick(QObject*)
{
    FWTrayIcon->ShowMainWindow();
    // A window that is already on screen gets no new show event, so FormShow would not stop the
    // animation in that case.
    FWTrayIcon->SetAnimateActive(false);
    PageControl1->SetActivePageIndex(0);
}

void TfrmSentinax::nExitClick(QObject*)
{
    FormClose();
}

void TfrmSentinax::nOptionsClick(QObject*)
{
    // Page numbers follow the order in which the constructor builds the pages: files 0, file types
    // 1, settings 2. The menu's nOptions opens the file types, and N5 the settings.
    ShowPage(1);
}

void TfrmSentinax::nFilesClick(QObject*)
{
    ShowPage(0);
}

void TfrmSentinax::N5Click(QObject*)
{
    ShowPage(2);
}

void TfrmSentinax::FormShow(QObject*)
{
    FWTrayIcon->SetAnimateActive(false);
    // Refreshed at once, as the timer's first tick comes a full second later.
    ShowWatchStatus();
    FStatusTimer->start();
}

void TfrmSentinax::tsFilesShow(QObject*)
{
    lbFiles->setFocus();
    // The files are in sight now: the blinking icon has done its job.
    FWTrayIcon->SetAnimateActive(false);
}

void TfrmSentinax::nPauseClick(QObject*)
{
    SetPaused(!FPaused);
}

void TfrmSentinax::SetPaused(bool Value)
{
    if (Value == FPaused) return;
    if (!Value) {
        WatchingResumed();
        return;
    }
    FPaused = true;
    // What is dropped now is not what the entries that catch up have told.
    FGroup->HoldPictures(true);
    ShowPauseState();
}

void TfrmSentinax::WatchingResumed()
{
    // The watchers went on reading while paused and the window dropped what
    // they told, so an entry goes on from its folder as it is now, with
    // nothing of the pause to report; one that catches up reports what came
    // and went meanwhile, as at a start. The one place a pause ends.
    FPaused = false;
    ShowPauseState();
    FGroup->HoldPictures(false);
    FGroup->CatchUpAll();
}

void TfrmSentinax::ShowPauseState()
{
    nPause->setText(FPaused ? tr("Продолжить слежение") : tr("Приостановить слежение"));
    FWTrayIcon->SetPaused(FPaused);
    FWTrayIcon->SetHint(FPaused ? lVersion->text() + tr(": слежение приостановлено") : lVersion->text());
}

void TfrmSentinax::nHelpClick(QObject*)
{
    // The menu item is visible only if the help file was there when FormCreate looked; it is not
    // looked for again here.
    WinExecArgv({"xdg-open", FHelpFile.toStdString()}, SW_SHOWNORMAL);
}

void TfrmSentinax::FormKeyUp(QObject*, int& Key, Qt::KeyboardModifiers)
{
    // Escape hides the window from the files page alone; on the other two pages it does nothing
    // here. HideMainWindow itself does nothing while there is no tray.
    if (Key == Qt::Key_Escape && PageControl1->ActivePageIndex() == 0) FWTrayIcon->HideMainWindow();
}

void TfrmSentinax::lbBottomMouseEnter(QObject*)
{
    // Each call replaces the whole style sheet, so the transparent background has to be repeated,
    // or the grey copy beneath would be covered.
    lbBottom->setStyleSheet(QStringLiteral("color: rgb(240, 240, 255); background: transparent;"));
}

void TfrmSentinax::lbBottomMouseLeave(QObject*)
{
    lbBottom->setStyleSheet(QStringLiteral("color: rgb(255, 255, 255); background: transparent;"));
}

void TfrmSentinax::lbBottomClick(QObject*)
{
    WinExecArgv({"xdg-open", SENTINAX_HOMEPAGE}, SW_SHOWNORMAL);
}

void TfrmSentinax::showEvent(QShowEvent* Event)
{
    QWidget::showEvent(Event);
    // A spontaneous show comes from the window system, for example when a minimised window is
    // restored. It is not treated as a fresh opening, so the animation and the status timer are
    // left alone.
    if (Event->spontaneous()) return;
    FormShow(this);
}

void TfrmSentinax::closeEvent(QCloseEvent* Event)
{
    // The tray icon has already turned a close request into a hide while
    // CloseToTray is on and a tray can bring the window back; what reaches
    // here really closes.
    Event->accept();
    FormClose();
}

bool TfrmSentinax::eventFilter(QObject* Watched, QEvent* Event)
{
    // A session manager ends the program by asking the application to quit,
    // which would close the window (and be refused while it goes to the tray):
    // it ends as "Выход" does.
    if (Watched == qApp && Event->type() == QEvent::Quit && !FClosed) {
        // Returning true afterwards keeps the application from handling the quit itself. Once
        // FClosed is set, a further Quit passes through to the usual handling.
        nExitClick(nullptr);
        return true;
    }
    if (Event->type() != QEvent::KeyRelease) return false;
    auto* widget = qobject_cast<QWidget*>(Watched);
    // Drops releases sent to objects that are not widgets and to widgets of other windows:
    // isAncestorOf is true only within the same window, so Escape in a separate dialog does not
    // hide this one.
    if (!widget || (widget != this && !isAncestorOf(widget))) return false;
    // An ignored key event travels on to the parent, through this filter again.
    const bool handedOn = Event == FLastKey && FLastKeyReceiver && widget != FLastKeyReceiver &&
                          widget->isAncestorOf(FLastKeyReceiver);
    // The address alone does not identify an event, since a later one may lie at the same place;
    // hence the test above that the receiver has also moved up to a parent. A release ignored by
    // edDir and passed to Panel1 counts as handed on, while a second release in edDir is handled
    // as new.
    FLastKey = Event;
    FLastKeyReceiver = widget;
    if (handedOn) return false;
    auto* key = static_cast<QKeyEvent*>(Event);
    // A held key can send a release with every repeat; the one that counts is the real release at
    // the end.
    if (key->isAutoRepeat()) return false;
    // FormKeyUp takes the key by reference, so it gets a copy; a change made there does not alter
    // the event, which still goes on to the widget.
    int code = key->key();
    FormKeyUp(Watched, code, key->modifiers());
    return false;
}
