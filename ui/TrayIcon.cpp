#include "TrayIcon.h"

#include "Balloon.h"

#include <QEvent>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

namespace {

// The first N characters of S; a surrogate pair counts as one character and is
// never split.
QString CutChars(const QString& S, int N)
{
    int chars = 0;
    for (qsizetype i = 0; i < S.size(); ++i) {
        if (chars == N) return S.left(i);
        if (S[i].isHighSurrogate() && i + 1 < S.size() && S[i + 1].isLowSurrogate()) ++i;
        ++chars;
    }
    return S;
}

QSystemTrayIcon::MessageIcon MessageIconOf(int Kind)
{
    switch (Kind) {
    case 1: return QSystemTrayIcon::Information;
    case 2: return QSystemTrayIcon::Warning;
    case 3: return QSystemTrayIcon::Critical;
    default: return QSystemTrayIcon::NoIcon;
    }
}

} // namespace

TTrayIcon::TTrayIcon(QWidget* MainWindow, std::function<bool()> Available,
                     std::chrono::milliseconds NoTrayDelay, QObject* Parent)
    : QObject(Parent),
      FMainWindow(MainWindow),
      FAvailable(std::move(Available)),
      FNoTrayDelay(NoTrayDelay),
      FIcon(new QSystemTrayIcon(this)),
      FAnimTimer(new QTimer(this)),
      FTrayTimer(new QTimer(this))
{
    connect(FIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason R) { Activated(int(R)); });
    connect(FIcon, &QSystemTrayIcon::messageClicked, this, [this] { MessageClicked(); });
    FAnimTimer->setInterval(1000);
    connect(FAnimTimer, &QTimer::timeout, this, [this] { NextFrame(); });
    FTrayTimer->setInterval(1000);
    connect(FTrayTimer, &QTimer::timeout, this, [this] { CheckTray(); });
    FMainWindow->installEventFilter(this);
}

TTrayIcon::~TTrayIcon()
{
    FMainWindow->removeEventFilter(this);
}

void TTrayIcon::SetIcon(const QIcon& Icon)
{
    FNormal = Icon;
    if (FFrame < 0) FIcon->setIcon(FNormal);
}

void TTrayIcon::SetFrames(std::vector<QIcon> Frames)
{
    FFrames = std::move(Frames);
}

void TTrayIcon::SetPopupMenu(QMenu* Menu)
{
    FIcon->setContextMenu(Menu);
}

void TTrayIcon::SetHint(const QString& Hint)
{
    FHint = CutChars(Hint, 63);
    FIcon->setToolTip(FHint);
}

QString TTrayIcon::Hint() const
{
    return FHint;
}

void TTrayIcon::Start()
{
    FStarted = std::chrono::steady_clock::now();
    FIcon->show();
    FTrayFound = FAvailable && FAvailable();
    if (FTrayFound) return;
    FTrayTimer->start();
    QTimer::singleShot(FNoTrayDelay, this, [this] {
        if (!FTrayFound) ShowMainWindow();
    });
}

void TTrayIcon::CheckTray()
{
    if (!FAvailable || !FAvailable()) return;
    FTrayFound = true;
    FTrayTimer->stop();
    // Where the tray is reached over D-Bus, Qt asked once and keeps its answer:
    // offering the icon again makes it register with the tray that is there now.
    FIcon->hide();
    FIcon->show();
}

void TTrayIcon::Hide()
{
    FAnimTimer->stop();
    FTrayTimer->stop();
    FIcon->hide();
}

void TTrayIcon::ShowMainWindow()
{
    // A plain show() of a minimised window maps it minimised again.
    FMainWindow->showNormal();
    FMainWindow->raise();
    FMainWindow->activateWindow();
}

void TTrayIcon::HideMainWindow()
{
    FMainWindow->hide();
}

bool TTrayIcon::MainWindowVisible() const
{
    return FMainWindow->isVisible() && !FMainWindow->isMinimized();
}

void TTrayIcon::SetAnimateActive(bool Value)
{
    if (Value == AnimateActive()) return;
    if (Value && !FFrames.empty()) {
        FFrame = 0;
        FIcon->setIcon(FFrames[0]);
        FAnimTimer->start();
    } else {
        FAnimTimer->stop();
        FFrame = -1;
        FIcon->setIcon(FNormal);
    }
}

bool TTrayIcon::AnimateActive() const
{
    return FAnimTimer->isActive();
}

void TTrayIcon::NextFrame()
{
    if (FFrames.empty()) return;
    FFrame = (FFrame + 1) % int(FFrames.size());
    FIcon->setIcon(FFrames[std::size_t(FFrame)]);
}

void TTrayIcon::ShowBalloon(const QString& Text, const QString& Title, int IconKind, int TimeoutSeconds)
{
    // Cut as the design's text, then made ready for the tray that shows it.
    FLastBalloonTitle = CutChars(Title, 63);
    FLastBalloonText = BalloonDisplayText(CutChars(Text, 255), BalloonsReadMarkup());
    ++FBalloonCount;
    FIcon->showMessage(FLastBalloonTitle, FLastBalloonText, MessageIconOf(IconKind), TimeoutSeconds * 1000);
}

void TTrayIcon::Activated(int Reason)
{
    if (Reason != QSystemTrayIcon::Trigger) return;
    // On the XEmbed tray a click on the icon while a balloon shows raises the
    // balloon click and then this one: the balloon click has shown the window.
    if (FBalloonClicked) return;
    if (MainWindowVisible())
        HideMainWindow();
    else
        ShowMainWindow();
}

void TTrayIcon::MessageClicked()
{
    FBalloonClicked = true;
    QTimer::singleShot(0, this, [this] { FBalloonClicked = false; });
    if (OnBalloonUserClick) OnBalloonUserClick();
}

bool TTrayIcon::eventFilter(QObject* Watched, QEvent* Event)
{
    if (Watched != FMainWindow) return false;
    if (Event->type() == QEvent::WindowStateChange && FMainWindow->isMinimized()) {
        // Hiding inside the state change would be undone by the window system's
        // own handling of the minimise that follows.
        QTimer::singleShot(0, FMainWindow, [this] {
            if (FMainWindow->isMinimized()) HideMainWindow();
        });
    } else if (Event->type() == QEvent::Close && FCloseToTray) {
        Event->ignore();
        HideMainWindow();
        return true;
    }
    return false;
}
