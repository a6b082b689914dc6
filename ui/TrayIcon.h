#pragma once
// TTrayIcon: the window's tray icon with its menu, the showing and hiding of
// the main window, balloons and the two-frame animation.
//
// The main window starts hidden with no taskbar entry. A single left click on
// the icon shows or hides it; a right click opens the menu; minimising hides
// it; while CloseToTray is on a close request hides it instead of closing.
// When no tray appears within the no-tray delay, the main window is shown, so
// a program without a tray host is never out of reach; the icon keeps being
// offered meanwhile and shows as soon as a tray exists. Main thread only.
#include <QIcon>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <vector>

class QMenu;
class QSystemTrayIcon;
class QTimer;
class QWidget;

class TTrayIcon : public QObject {
    Q_OBJECT
public:
    // Available answers whether a tray exists now (QSystemTrayIcon's answer in
    // the program, a fixed answer in tests). MainWindow must outlive the icon.
    TTrayIcon(QWidget* MainWindow, std::function<bool()> Available,
              std::chrono::milliseconds NoTrayDelay, QObject* Parent = nullptr);
    ~TTrayIcon() override;

    // The icon shown while not animating.
    void SetIcon(const QIcon& Icon);
    // The animation's frames, shown in turn once a second.
    void SetFrames(std::vector<QIcon> Frames);
    void SetPopupMenu(QMenu* Menu);

    // The tooltip, cut to 63 characters.
    void SetHint(const QString& Hint);
    QString Hint() const;

    // Offers the icon to the tray and starts waiting for one when there is none.
    void Start();
    // Takes the icon off the tray and stops every timer.
    void Hide();

    // Restores the window, shows it and brings it to the front.
    void ShowMainWindow();
    // Hides the window to the tray.
    void HideMainWindow();
    // Shown and not minimised.
    bool MainWindowVisible() const;

    // True alternates the frames once a second (from the first frame on);
    // false stops and shows the normal icon again. Setting the state it is in
    // changes nothing: a running animation keeps its pace.
    void SetAnimateActive(bool Value);
    bool AnimateActive() const;
    // The frame shown now, or -1 for the normal icon.
    int AnimFrame() const { return FFrame; }

    bool CloseToTray() const { return FCloseToTray; }
    void SetCloseToTray(bool Value) { FCloseToTray = Value; }

    // A balloon with Text (cut to 255 characters; CR LF shows as a line
    // break) and Title (cut to 63). Both show as typed, also where a
    // notification service reads markup. Icon kinds: 0 none, 1 information,
    // 2 warning, 3 error.
    void ShowBalloon(const QString& Text, const QString& Title, int IconKind, int TimeoutSeconds);
    // The balloons handed to the tray so far, and the last one as handed over
    // (cut and made ready to show); tests read them, since no tray shows one
    // offscreen.
    int BalloonCount() const { return FBalloonCount; }
    QString LastBalloonText() const { return FLastBalloonText; }
    QString LastBalloonTitle() const { return FLastBalloonTitle; }

    // Raised when the user clicks a balloon.
    std::function<void()> OnBalloonUserClick;

    // The Qt icon; tests raise its signals.
    QSystemTrayIcon* Icon() const { return FIcon; }

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void Activated(int Reason);
    void MessageClicked();
    void NextFrame();
    void CheckTray();

    QWidget* FMainWindow;
    std::function<bool()> FAvailable;
    std::chrono::milliseconds FNoTrayDelay;
    QSystemTrayIcon* FIcon;
    QTimer* FAnimTimer;
    QTimer* FTrayTimer;
    QIcon FNormal;
    std::vector<QIcon> FFrames;
    QString FHint;
    int FFrame = -1;
    int FBalloonCount = 0;
    QString FLastBalloonText;
    QString FLastBalloonTitle;
    bool FCloseToTray = false;
    bool FBalloonClicked = false;
    bool FTrayFound = false;
    std::chrono::steady_clock::time_point FStarted{};
};
