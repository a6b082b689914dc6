#pragma once
// TTrayIcon: the window's tray icon with its menu, the showing and hiding of
// the main window, balloons and the two-frame animation.
//
// The main window starts hidden with no taskbar entry. A single left click on
// the icon shows or hides it; a right click opens the menu; minimising hides
// it; while CloseToTray is on and a tray holds the icon, a close request
// hides it instead of closing.
//
// The icon is made only once a tray exists and both kinds of tray have
// answered: which kind Qt speaks to is decided when the icon is made, for
// good, and the road is then taken from what Qt made. Until a tray exists
// nothing hides the window, since nothing would bring it back; when no tray
// comes within the no-tray delay, the window is shown. A tray that goes away
// while the window is hidden shows the window after the same delay, and one
// that comes back gets the icon again.
//
// Balloons go to the desktop's notification service wherever one exists, and
// to our own balloon beside the icon where none does; at most one a second, a
// newer one replacing the one shown. Only our own notifications and our own
// balloon's click count as a click on a balloon. Main thread only.
#include <QIcon>
#include <QObject>
#include <QRect>
#include <QString>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QMenu;
class QScreen;
class QSystemTrayIcon;
class QTimer;
class QWidget;
class TBalloonTip;
class TNotifier;
class TTrayWatch;

// The one new file a balloon tells of, which its notification can open or
// show in its folder: its absolute path and the folder its entry watches.
struct TBalloonFile {
    std::string Path;
    std::string Dir;
};

class TTrayIcon : public QObject {
    Q_OBJECT
public:
    // Available answers whether a tray exists now, asked once a second (a
    // test's stand-in); when empty, the desktop's trays are watched. Qt is
    // never asked: its answer, once given, would hold for the whole run.
    // MainWindow must outlive the icon.
    TTrayIcon(QWidget* MainWindow, std::function<bool()> Available, std::chrono::milliseconds NoTrayDelay,
              QObject* Parent = nullptr);
    ~TTrayIcon() override;

    // The icon shown while not animating.
    void SetIcon(const QIcon& Icon);
    // The animation's frames, shown in turn once a second.
    void SetFrames(std::vector<QIcon> Frames);
    void SetPopupMenu(QMenu* Menu);

    // The tooltip, cut to 63 characters.
    void SetHint(const QString& Hint);
    QString Hint() const;

    // Offers the icon to the tray, or starts waiting for one.
    void Start();
    // Takes the icon off the tray and stops every timer.
    void Hide();

    // A tray holds our icon now (or, before the icon is made, could take it).
    bool TrayPresent() const;

    // Where the icon is on the screen, as well as it is known: the tray's own
    // answer (an XEmbed tray's), else the corner of the panel that holds the
    // tray, else a corner of the screen.
    QRect IconPlace() const;

    // Restores the window, shows it and brings it to the front. A hidden
    // window comes up centred on the screen of the tray icon, or of the
    // pointer where the tray does not say where the icon is.
    void ShowMainWindow();
    // Hides the window to the tray; nothing while there is no tray.
    void HideMainWindow();
    // Shown and not minimised.
    bool MainWindowVisible() const;

    // True alternates the frames once a second (from the first frame on);
    // false stops and shows the normal icon again. Setting the state it is in
    // changes nothing: a running animation keeps its pace. Nothing starts
    // while the icon is paused.
    void SetAnimateActive(bool Value);
    // Paused shows Icon greyed in place of the normal icon and stops the
    // animation; the tooltip is the caller's to change.
    void SetPaused(bool Value);
    bool Paused() const { return FPaused; }
    bool AnimateActive() const;
    // The frame shown now, or -1 for the normal icon.
    int AnimFrame() const { return FFrame; }

    bool CloseToTray() const { return FCloseToTray; }
    void SetCloseToTray(bool Value) { FCloseToTray = Value; }

    // A balloon with Text (cut to 255 characters; CR LF shows as a line
    // break) and Title (cut to 63), both shown as typed. Icon kinds: 0 none,
    // 1 information, 2 warning, 3 error. Balloons of kinds 0 and 1 announce
    // files: those that come while one is shown replace it and are counted
    // in it. Warnings and errors replace only each other. At most one balloon
    // leaves a second; a newer one waiting replaces an older one waiting.
    // A burst of files of several entries is titled "Sentinax" and counts
    // the files of each entry. Warnings are urgent notifications with the
    // icon "dialog-warning".
    // File, for a balloon of one new file: where the service shows actions,
    // its notification offers "Открыть" and "Показать в папке" as long as it
    // tells of that file alone.
    void ShowBalloon(const QString& Text, const QString& Title, int IconKind, int TimeoutSeconds,
                     TBalloonFile File = {});
    // The balloons handed over so far (to the notification service or to the
    // tray), and the last one as handed over; tests read them.
    int BalloonCount() const { return FBalloonCount; }
    QString LastBalloonText() const { return FLastBalloonText; }
    QString LastBalloonTitle() const { return FLastBalloonTitle; }
    int LastBalloonKind() const { return FLastBalloonKind; }

    // Raised when the user clicks a balloon or its notification.
    std::function<void()> OnBalloonUserClick;
    // The notification's "Открыть" and "Показать в папке", for its file.
    std::function<void(const TBalloonFile& File)> OnOpenFile;
    std::function<void(const TBalloonFile& File)> OnShowFile;

    // The Qt icon, or nullptr while no tray has been there; tests raise its
    // signals.
    QSystemTrayIcon* Icon() const { return FIcon; }
    // The tray's own balloon, or nullptr until it was first needed.
    TBalloonTip* BalloonTip() const { return FBalloonTip; }

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    // The kind of tray the icon speaks to: none before it is made, polled
    // where a test's stand-in answers, else the one Qt took.
    enum class TRoad { None, Polled, StatusNotifier, XEmbed };
    // One balloon waiting to leave, and the notification it replaces.
    struct TSlot {
        QString Text;
        QString Title;
        int Kind = 1;
        int TimeoutSeconds = 10;
        bool Waiting = false;
        // Balloons asked for since the one shown first came up, and since the
        // last one left.
        int Count = 0;
        int SinceSent = 0;
        // The same per entry (by the balloons' titles), the newest's first.
        struct TEntry {
            QString Title;
            int Count = 0;
            int SinceSent = 0;
        };
        std::vector<TEntry> Entries;
        // The notification shown now (0: none), and whether its id is yet to
        // come back from the service.
        std::uint32_t Id = 0;
        bool Asked = false;
        // The service that gave the id: another knows nothing of it.
        std::uint64_t Service = 0;
        std::chrono::steady_clock::time_point ShownUntil{};
        // The newest balloon's file, and the file of the notification shown
        // (empty when it offers no action for one).
        TBalloonFile File;
        TBalloonFile Offered;
    };

    void Activated(int Reason);
    // A click on our balloon: the burst it showed is over.
    void BalloonClicked();
    void NextFrame();
    void TrayChanged();
    void MakeIcon();
    // The road as Qt took it, once its icon has shown itself to a tray.
    void LearnRoad();
    void StartNoTrayWait();
    QScreen* TargetScreen() const;
    bool Showing(const TSlot& Slot) const;
    void ScheduleBalloon();
    void SendBalloon();
    void Send(TSlot& Slot);
    // The lines a burst of files adds after the newest file's; Title becomes
    // the program's name for a burst of several entries.
    static QString BurstLines(const TSlot& Slot, QString& Title);
    // The burst is over: what waits is counted anew, from what came since.
    static void EndBurst(TSlot& Slot);
    void NotificationClicked(std::uint32_t Id);
    void NotificationClosed(std::uint32_t Id);
    void NotificationAction(std::uint32_t Id, const QString& Key);
    QIcon MessageIcon(int Kind);

    QWidget* FMainWindow;
    std::function<bool()> FAvailable;
    std::chrono::milliseconds FNoTrayDelay;
    TTrayWatch* FWatch = nullptr;
    TNotifier* FNotifier = nullptr;
    QSystemTrayIcon* FIcon = nullptr;
    TBalloonTip* FBalloonTip = nullptr;
    TRoad FRoad = TRoad::None;
    QMenu* FMenu = nullptr;
    QTimer* FAnimTimer;
    QTimer* FPollTimer;
    QTimer* FNoTrayTimer;
    QTimer* FBalloonTimer;
    QIcon FNormal;
    // The tray balloon's icons for kinds 1 to 3.
    std::array<QIcon, 3> FMessageIcons;
    std::vector<QIcon> FFrames;
    QString FHint;
    int FFrame = -1;
    bool FStarted = false;
    bool FPresent = false;
    bool FPolledPresent = false;
    bool FCentred = false;
    bool FCloseToTray = false;
    bool FPaused = false;
    QIcon FGreyed; // made when first paused
    // The icon shown while not animating: the normal one, or greyed.
    const QIcon& Still() const { return FPaused ? FGreyed : FNormal; }

    TSlot FFiles;
    TSlot FWarnings;
    std::chrono::steady_clock::time_point FLastSent{};
    bool FSentOnce = false;
    int FBalloonCount = 0;
    QString FLastBalloonText;
    QString FLastBalloonTitle;
    int FLastBalloonKind = 0;
};
