#pragma once
// TfrmSentinax, the program's one window: the detected files with their log
// and details, the editor of file types, the options, and the tray icon with
// its menu. It owns the watch group and is its only listener.
//
// The handlers of the three pages are members of this class, each page's in a
// file of its own: Unit1.cpp (creation and wiring, tray, showing, closing),
// Unit1Pages.cpp (the controls of the pages and the menus), Unit1Files.cpp
// (detected files, log, details), Unit1Types.cpp (file-type editor),
// Unit1Options.cpp (options, loading and saving, autostart).
//
// Everything here runs in the main thread; the watchers' events reach the
// window there too.
#include "DateTime.h"
#include "Graphics.h"
#include "QtTicker.h"
#include "TrayIcon.h"
#include "Widgets.h"
#include "XPListBox.h"
#include "wfsGroup.h"

#include <QIcon>
#include <QPointer>
#include <QWidget>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QCheckBox;
class QFileDialog;
class QFrame;
class QGridLayout;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSocketNotifier;
class QSplitter;
class QTextEdit;
class QTimer;

// The record behind a row of lbFiles, as its row tells it.
struct TFileItem {
    std::string Name;      // display name of the entry that reported the file
    std::string FileName;  // the file's name relative to Dir, as the event gave it
    std::string Dir;       // the watched folder, ending in '/'
    std::string RunFile;   // the entry's command-line template
    std::string HideText;  // "скрывать", "не скрывать", or empty for another flag value
    std::string StateText; // "новый " or "переименован "
    TDateTime Time = 0;    // the event's time stamp
};

// The rows of lbFiles by name and file name (Unit1Files.cpp).
struct TFilesIndex;
// The entries' commands that may wait for their turn to start (Unit1Files.cpp).

// A row of lbItems keeps its watcher (owned by the group, not by the row) as a
// pointer under this data role.
constexpr int kRowObjectRole = Qt::UserRole;

// "FileVersion" gives the version compiled into the program; any other name, "".
std::string GetVersionValue(const std::string& Name);

// What the window needs from the process that runs it. The defaults are the
// real program's; tests replace them, since a test can neither end its own
// process nor have a tray.
struct TFormHost {
    // Ends the process with Code, after flushing what must be flushed. Must
    // not return in the program; a test's may.
    std::function<void(int Code)> ExitProcess;
    // Whether a tray exists now, asked once a second; when empty, the
    // desktop's trays are watched (TTrayWatch).
    std::function<bool()> TrayAvailable;
    // How long to wait for a tray before showing the window instead.
    std::chrono::milliseconds NoTrayDelay{5000};
    // The settings file; DefaultIniFileName() when empty.
    std::string IniFile;
    // Whether a stop signal has come; asked between the entries of a load,
    // which it ends (a huge file must not hold the exit back). Unset: never.
    std::function<bool()> StopAsked;
    // The folder holding the help file, with its trailing '/'; the
    // executable's folder when empty.
    std::string ProgramFolder;
    // The executable that the autostart entry starts; ExecutablePath() when
    // empty.
    std::string ExecutableFile;
};

class TfrmSentinax : public QWidget {
    Q_OBJECT
public:
    // Builds the window and runs FormCreate: the window stays hidden, the tray
    // icon is offered, the settings are loaded.
    explicit TfrmSentinax(TFormHost Host = {});
    // Frees the group (its watchers end) before the hand-over to the main
    // thread is taken down.
    ~TfrmSentinax() override;

    // The controls, in the layout's order. All are children of the window.
    TPageControl* PageControl1 = nullptr;
    TTabSheet* tsFiles = nullptr;
    TTabSheet* tsTypes = nullptr;
    QFrame* Panel2 = nullptr;
    QSplitter* Splitter1 = nullptr; // holds lbFiles and Panel2
    QFrame* Panel1 = nullptr;
    QLineEdit* edExt = nullptr;
    QLabel* Label6 = nullptr;
    QLabel* Label5 = nullptr;
    QLineEdit* edName = nullptr;
    QLabel* Label4 = nullptr;
    QPushButton* bSave = nullptr;
    QLineEdit* edDir = nullptr;
    QPushButton* Button1 = nullptr;
    // No visual-styles manifest here: Qt draws in the desktop's style by itself.
    QPushButton* bDelete = nullptr;
    TTrayIcon* FWTrayIcon = nullptr;
    QMenu* pmMain = nullptr;
    QAction* nFiles = nullptr;
    QAction* nOptions = nullptr;
    QAction* N3 = nullptr;
    QAction* nExit = nullptr;
    QLabel* Label1 = nullptr;
    QPlainTextEdit* mInfo = nullptr;
    TXPListBox* lbFiles = nullptr;
    TXPListBox* lbItems = nullptr;
    TTabSheet* tsOptions = nullptr;
    QCheckBox* cbShowBallon = nullptr;
    QFrame* Panel3 = nullptr;
    QLabel* lbTop = nullptr;
    TBannerLabel* lbBottom = nullptr;
    QTextEdit* Memo1 = nullptr;
    QCheckBox* cbRun = nullptr;
    QMenu* pmFiles = nullptr;
    QAction* N1 = nullptr; // Tag 0 (QAction::data)
    QAction* N2 = nullptr; // Tag 1
    QAction* N4 = nullptr; // Tag 2
    QAction* N5 = nullptr;
    QCheckBox* cbShowError = nullptr;
    std::vector<QIcon> ImageList1; // the animation's two frames, at the normal icon's sizes
    QCheckBox* cbAnimation = nullptr;
    QCheckBox* cbAutoLoad = nullptr;
    QCheckBox* cbDontClose = nullptr;
    QLabel* Label2 = nullptr;
    QLineEdit* edRun = nullptr;
    QCheckBox* cbHideRun = nullptr;
    QCheckBox* cbSubtree = nullptr;
    QCheckBox* cbWaitWritten = nullptr;
    QLabel* Label3 = nullptr;
    QLineEdit* edExclude = nullptr; // name patterns the entry leaves out
    QCheckBox* cbCatchUp = nullptr;
    QPushButton* Button2 = nullptr;
    QFileDialog* OpenDialog = nullptr; // made by Button2Click when first needed
    QAction* nHelp = nullptr;
    // "Приостановить слежение", or "Продолжить слежение" while paused.
    QAction* nPause = nullptr;
    QCheckBox* cbShowLog = nullptr;
    TXPListBox* lbLog = nullptr;
    QPushButton* bNew = nullptr;
    QCheckBox* cbTryConnect = nullptr;
    QLabel* lVersion = nullptr;

    // One of the eight option boxes of the page "Настройки" (Unit1Options.cpp).
    struct TOptionBox {
        const char* Key;               // the box's object name and its key in the section "Options"
        const char* Caption;           // marked in this class's context: shown as tr(Caption)
        QCheckBox* TfrmSentinax::*Box; // the field that holds the box
    };
    // The boxes from top to bottom, which is also the order their keys are
    // written in. They are built, wired, saved and loaded from this table.
    static const std::array<TOptionBox, 8> OptionBoxes;
    // The order in which they are read, as places in OptionBoxes: cbDontClose
    // comes after cbAutoLoad. It shows, since a box whose state changes while
    // the window shows saves all eight, those not yet read as they were.
    static const std::array<std::size_t, 8> OptionBoxReadOrder;

    // When true, the next change event updates the lists only.
    bool FSilent = false;
    std::string FIniFile;

private:
    // Declared before FGroup: the group starts the tick when it is made and
    // needs the hand-over from its first watcher on.
    TFormHost FHost;
    TQtTicker FTicker;
    int FWakeFd = -1;
    QSocketNotifier* FWakeNotifier = nullptr;

public:
    std::unique_ptr<TWFSGroup> FGroup;

    // Handlers, in the design's order.
    void FormCreate();
    void FormClose();
    void bSaveClick(QObject* Sender);
    void lbFilesKeyUp(TXPListBox* Sender, int& Key, Qt::KeyboardModifiers Shift);
    void lbFilesMouseUp(TXPListBox* Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y);
    void bDeleteClick(QObject* Sender);
    void lbItemsKeyUp(TXPListBox* Sender, int& Key, Qt::KeyboardModifiers Shift);
    void lbItemsMouseUp(TXPListBox* Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y);
    void FWTrayIconBalloonUserClick(QObject* Sender);
    void nExitClick(QObject* Sender);
    void nOptionsClick(QObject* Sender);
    void nFilesClick(QObject* Sender);
    void Button1Click(QObject* Sender);
    // Sender is lbFiles for the double click, or one of N1, N2, N4.
    void DoFilesAction(QObject* Sender);
    void N5Click(QObject* Sender);
    void edDirChange(QObject* Sender);
    void FormShow(QObject* Sender);
    void tsFilesShow(QObject* Sender);
    // Sender is the check box whose state changed.
    void DoSaveOptions(QObject* Sender);
    void Button2Click(QObject* Sender);
    void nHelpClick(QObject* Sender);
    void bNewClick(QObject* Sender);
    // Key is a Qt::Key value.
    void FormKeyUp(QObject* Sender, int& Key, Qt::KeyboardModifiers Shift);
    void lbBottomMouseEnter(QObject* Sender);
    void lbBottomMouseLeave(QObject* Sender);
    void lbBottomClick(QObject* Sender);
    void nPauseClick(QObject* Sender);

    // While paused nothing is reported: no row, log line, balloon, animation
    // or command; the rows of files that go meanwhile leave quietly. The tray
    // icon is greyed and its tooltip says so. Not kept across a restart.
    void SetPaused(bool Value);
    bool Paused() const { return FPaused; }

    // The watch group's events.
    void WFSInfo(TInfoCallBack Info);
    // The first row of lbFiles with exactly this Name and FileName, or -1.
    // Rows of lbFiles are only ever appended, and the answer comes from an
    // index of the rows by name, not from a walk over them.
    int FindFileItem(const std::string& Name, const std::string& FileName);
    // The record of row Row of lbFiles, or none for a row without one or
    // out of range.
    std::optional<TFileItem> FileItemOf(int Row) const;
    // A watcher lost changes (the kernel's queue overflowed): a log line and a
    // warning balloon, once per overflow, as the options say. The rows of the
    // files it missed are not there, and nothing else would tell.
    void WFSOverflow(const std::string& Name, const std::string& Dir);
    // The group's one warning that the limits of processes are nearly used up.
    void WFSProcessLimit(std::int32_t Entries, long Room);
    // The state file of an entry that catches up could not be used as it
    // is (damaged, unreadable, unwritable, nowhere to keep it): a log line
    // and a warning balloon, as the options say.
    void WFSPictureProblem(const std::string& Name, TPictureProblem Problem, const std::string& Path, int Error);
    // The menu of lbFiles at Pos (in the rows' coordinates), for the row a
    // right click has just selected or the keyboard's selected row: its
    // details first, then the menu; none without a selected row.
    void lbFilesContextPopup(const QPoint& Pos);
    // The window is shown on the page " Файлы ": the user sees the files, so
    // the tray icon has nothing to call them to.
    bool FilesSeen() const;
    void WFSAdd(std::int32_t Index);
    void WFSDelete(std::int32_t Index);
    void WFSBeforeChange(std::int32_t Index);
    void WFSAfterChange(std::int32_t Index);
    // A command of the entry Name could not start: Program as its command line
    // names it, Error the errno value. Logged and announced like a change
    // event, with a warning balloon. Main thread.
    void LaunchFailed(const std::string& Name, const std::string& Program, int Error);
    // Greys the rows of lbItems whose entry is not watching, with the reason
    // as the row's tooltip, and restores the others. Runs once a second while
    // the window shows, and soon after entries are added, changed or loaded.
    void ShowWatchStatus();

    // True when the entries were saved (the options are written then, and
    // also without ShowErrors).
    bool SaveOptions(bool ShowErrors);
    void LoadOptions();
    bool SetAutoLoad(bool Enable);
    std::string SysErrorText(int Code);

    // The help file's path; nHelp is hidden when it was missing at start.
    QString HelpFile() const { return FHelpFile; }
    // True once FormClose has run (only a test's exit function returns).
    bool Closed() const { return FClosed; }

protected:
    void showEvent(QShowEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    // The controls, pages and menus, in the layout's order (Unit1Pages.cpp).
    void BuildWindow();
    void BuildFilesPage();
    void BuildTypesPage();
    void BuildTypesFields();
    void LayOutTypesFields(QGridLayout* Grid);
    void BuildOptionsPage();
    // The top of the page "Настройки": the name with its shadow and the text below.
    void BuildBanner();
    void BuildMenus();
    void InstallWakeHook();
    void ShowPage(int Index);
    // LoadOptions less the entries: the eight boxes from the settings file,
    // and what they switch. With KeepOnFailedRead, a box whose value cannot
    // be read keeps its state instead of reading as unticked.
    void LoadOptionBoxes(bool KeepOnFailedRead);

    QString FHelpFile;
    bool FClosed = false;
    bool FPaused = false;
    // The pause has just ended: what came meanwhile stays unreported, except
    // for what the entries that catch up on their folders find.
    void WatchingResumed();
    // The tray menu's item, icon and tooltip as FPaused says.
    void ShowPauseState();
    // True while the settings file could not be read at start and no save of
    // the user's has succeeded since: the window then holds nothing of the
    // file, and the closing save writes nothing rather than replace a file
    // that was unreadable for a moment with an empty one.
    bool FIniUnread = false;

    // The detected files (Unit1Files.cpp): the rows of lbFiles by name.
    std::shared_ptr<TFilesIndex> FFilesIndex;
    void AddFileRow(const TInfoCallBack& Info, const char* HideText, const char* State);
    // Inserts Line at the top of lbLog, keeping the five newest.
    void AddLogLine(const QString& Line);
    // A burst comes as thousands of calls in one pass of the main thread's
    // queue; inserting each row and log line as it comes costs the main
    // thread more than the burst itself. During a pass they wait here, in
    // their order, and go in once at its end (FlushTurn): the rows together,
    // and of the log lines only the five that would be left.
    bool FInTurn = false;
    std::vector<std::unique_ptr<QListWidgetItem>> FPendingRows;
    std::deque<QString> FPendingLog;
    void RunTurn();
    void FlushTurn();
    // What the watchers' launcher does in the window: starts the command and
    // tells LaunchFailed when it cannot (now, or when its turn comes).
    bool LaunchEntryCommand(const std::string& Name, const std::vector<std::string>& Args, int ShowCmd);
    void ShowWatchStatusSoon();
    // The end of the failure reports of the entries' commands: dropped when
    // the window closes or goes.
    std::shared_ptr<const TLaunchReceiver> FLaunchReceiver;
    QTimer* FStatusTimer = nullptr;
    bool FStatusPosted = false;
    // The row of lbItems for an entry: its name, and its mask on a second line.
    QString EntryRowText(const TWFS& Watcher) const;
    void RemoveFileRow(int Row);
    void ShowBalloonSoon(const QString& Text, const QString& Title, TBalloonFile File = {});
    void FillDetails();
    // The key release last seen by the filter, and where: Qt hands an ignored
    // key event on to each parent, and the filter sees it at every step.
    const QEvent* FLastKey = nullptr;
    QPointer<QWidget> FLastKeyReceiver;
};
