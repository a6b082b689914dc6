#include "TrayIcon.h"

#include "Balloon.h"
#include "Icons.h"
#include "Notifier.h"
#include "TrayPlace.h"
#include "TrayWatch.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QStringList>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

#include <algorithm>

namespace {

using TClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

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

constexpr QStyle::StandardPixmap kMessageIcons[] = {QStyle::SP_MessageBoxInformation, QStyle::SP_MessageBoxWarning,
                                                    QStyle::SP_MessageBoxCritical};

// Balloons leave at most this often; what comes between waits, the newest
// replacing the older.
constexpr auto kBalloonGap = 1s;

} // namespace

TTrayIcon::TTrayIcon(QWidget* MainWindow, std::function<bool()> Available, std::chrono::milliseconds NoTrayDelay,
                     QObject* Parent)
    : QObject(Parent),
      FMainWindow(MainWindow),
      FAvailable(std::move(Available)),
      FNoTrayDelay(NoTrayDelay),
      FNotifier(new TNotifier(this)),
      FAnimTimer(new QTimer(this)),
      FPollTimer(new QTimer(this)),
      FNoTrayTimer(new QTimer(this)),
      FBalloonTimer(new QTimer(this))
{
    if (!FAvailable) {
        FWatch = new TTrayWatch(this);
        FWatch->FOnChange = [this] { TrayChanged(); };
    }
    FAnimTimer->setInterval(1000);
    connect(FAnimTimer, &QTimer::timeout, this, [this] { NextFrame(); });
    FPollTimer->setInterval(1000);
    connect(FPollTimer, &QTimer::timeout, this, [this] { TrayChanged(); });
    FNoTrayTimer->setSingleShot(true);
    connect(FNoTrayTimer, &QTimer::timeout, this, [this] {
        if (!TrayPresent() && !FMainWindow->isVisible()) ShowMainWindow();
    });
    FBalloonTimer->setSingleShot(true);
    FBalloonTimer->setTimerType(Qt::PreciseTimer);
    connect(FBalloonTimer, &QTimer::timeout, this, [this] { SendBalloon(); });
    FNotifier->FOnChange = [this] { ScheduleBalloon(); };
    FNotifier->FOnDefaultAction = [this](std::uint32_t Id) { NotificationClicked(Id); };
    FNotifier->FOnClosed = [this](std::uint32_t Id) { NotificationClosed(Id); };
    FNotifier->FOnAction = [this](std::uint32_t Id, const QString& Key) { NotificationAction(Id, Key); };
    FMainWindow->installEventFilter(this);
}

TTrayIcon::~TTrayIcon()
{
    FMainWindow->removeEventFilter(this);
    delete FBalloonTip;
}

void TTrayIcon::SetIcon(const QIcon& Icon)
{
    FNormal = Icon;
    FGreyed = FPaused ? GreyedIcon(FNormal) : QIcon();
    if (FIcon && FFrame < 0) FIcon->setIcon(Still());
}

void TTrayIcon::SetFrames(std::vector<QIcon> Frames)
{
    FFrames = std::move(Frames);
}

void TTrayIcon::SetPopupMenu(QMenu* Menu)
{
    FMenu = Menu;
    if (FIcon) FIcon->setContextMenu(Menu);
}

void TTrayIcon::SetHint(const QString& Hint)
{
    FHint = CutChars(Hint, 63);
    if (FIcon) FIcon->setToolTip(FHint);
}

QString TTrayIcon::Hint() const
{
    return FHint;
}

void TTrayIcon::Start()
{
    FStarted = true;
    FNotifier->Start();
    if (FWatch) FWatch->Start();
    else FPollTimer->start();
    TrayChanged();
    // A StatusNotifier host answers through the event loop: the wait starts
    // now and ends quietly when the answer is that a tray exists.
    if (!FPresent) StartNoTrayWait();
}

bool TTrayIcon::TrayPresent() const
{
    switch (FRoad) {
    case TRoad::Polled:
        return FPolledPresent;
    case TRoad::StatusNotifier:
        return FWatch->StatusNotifierHost();
    case TRoad::XEmbed:
        return FWatch->XEmbedManager();
    case TRoad::None:
        break;
    }
    if (FAvailable) return FPolledPresent;
    return FWatch && (FWatch->StatusNotifierHost() || FWatch->XEmbedManager());
}

void TTrayIcon::TrayChanged()
{
    if (!FStarted) return;
    if (FAvailable) FPolledPresent = FAvailable();
    if (FIcon) LearnRoad();
    const bool was = FPresent;
    FPresent = TrayPresent();
    // An X tray manager is found at once, the StatusNotifier host's answer
    // comes later through the event loop: an icon made in between would be
    // made on Qt's own answer, which may differ from the one we had. A tray
    // that comes back takes the icon by itself: Qt registers its
    // StatusNotifier item with every watcher that starts, and its XEmbed
    // icon docks with every manager that announces itself.
    if (FPresent && !FIcon && (!FWatch || FWatch->HostKnown())) MakeIcon();
    if (FPresent == was) return;
    if (FPresent) FNoTrayTimer->stop();
    else if (!FMainWindow->isVisible()) StartNoTrayWait();
    // Our own balloon may have become the only road, or the one gone.
    ScheduleBalloon();
}

void TTrayIcon::MakeIcon()
{
    // Qt takes the StatusNotifier road when it finds a host registered as
    // the icon is made, and XEmbed otherwise, for the rest of the run. It
    // asks on its own, so the road taken here is what it will most likely
    // find; LearnRoad corrects it from what the icon does.
    FRoad = FAvailable ? TRoad::Polled : FWatch->StatusNotifierHost() ? TRoad::StatusNotifier : TRoad::XEmbed;
    FIcon = new QSystemTrayIcon(this);
    FIcon->setIcon(FFrame >= 0 && std::size_t(FFrame) < FFrames.size() ? FFrames[std::size_t(FFrame)] : Still());
    FIcon->setToolTip(FHint);
    if (FMenu) FIcon->setContextMenu(FMenu);
    connect(FIcon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason R) { Activated(int(R)); });
    // Qt's messageClicked is not ours to follow: its StatusNotifier icon
    // raises it for every ActionInvoked of the notification service, whoever's
    // notification was clicked, and its XEmbed icon for its own balloon, which
    // we never show.
    FIcon->show();
}

void TTrayIcon::LearnRoad()
{
    // Only a StatusNotifier icon registers an item with the watcher; an
    // XEmbed icon has a place of its own once it docks.
    if (!FWatch) return;
    if (FRoad == TRoad::XEmbed && FWatch->OwnItem()) FRoad = TRoad::StatusNotifier;
    else if (FRoad == TRoad::StatusNotifier && !FWatch->OwnItem() && !FIcon->geometry().isEmpty())
        FRoad = TRoad::XEmbed;
}

void TTrayIcon::StartNoTrayWait()
{
    FNoTrayTimer->start(FNoTrayDelay);
}

QIcon TTrayIcon::MessageIcon(int Kind)
{
    // Made once: a new icon for every balloon would enter its pixmaps in the
    // pixmap cache under keys of their own that no later balloon hits.
    if (Kind < 1 || Kind > 3) return {};
    QIcon& icon = FMessageIcons[std::size_t(Kind - 1)];
    if (icon.isNull()) icon = QApplication::style()->standardIcon(kMessageIcons[Kind - 1]);
    return icon;
}

void TTrayIcon::Hide()
{
    FAnimTimer->stop();
    FPollTimer->stop();
    FNoTrayTimer->stop();
    FBalloonTimer->stop();
    FStarted = false;
    if (FIcon) FIcon->hide();
}

QRect TTrayIcon::IconPlace() const
{
    if (FIcon) {
        // Qt knows the place of an XEmbed icon only; a StatusNotifier host
        // tells its item where it was clicked, and Qt keeps that to itself.
        const QRect place = FIcon->geometry();
        if (!place.isEmpty()) return place;
    }
    return PanelCorner(FWatch ? FWatch->PanelPlace() : QRect());
}

QScreen* TTrayIcon::TargetScreen() const
{
    // The icon's screen, or its panel's; a guessed corner says nothing of
    // the screen, and the pointer then tells more.
    QRect place = FIcon ? FIcon->geometry() : QRect();
    if (place.isEmpty() && FIcon && FWatch) place = FromNativePixels(FWatch->PanelPlace());
    if (!place.isEmpty())
        if (QScreen* screen = QGuiApplication::screenAt(place.center())) return screen;
    if (QScreen* screen = QGuiApplication::screenAt(QCursor::pos())) return screen;
    return QGuiApplication::primaryScreen();
}

void TTrayIcon::ShowMainWindow()
{
    if (!FMainWindow->isVisible()) {
        QScreen* screen = TargetScreen();
        if (screen && (!FCentred || QGuiApplication::screenAt(FMainWindow->geometry().center()) != screen))
            FMainWindow->move(screen->availableGeometry().center() - FMainWindow->rect().center());
        FCentred = true;
    }
    // A plain show() of a minimised window maps it minimised again.
    FMainWindow->showNormal();
    FMainWindow->raise();
    FMainWindow->activateWindow();
}

void TTrayIcon::HideMainWindow()
{
    if (!TrayPresent()) return;
    FMainWindow->hide();
}

bool TTrayIcon::MainWindowVisible() const
{
    return FMainWindow->isVisible() && !FMainWindow->isMinimized();
}

void TTrayIcon::SetAnimateActive(bool Value)
{
    if (Value == AnimateActive() || (Value && FPaused)) return;
    if (Value && !FFrames.empty()) {
        FFrame = 0;
        if (FIcon) FIcon->setIcon(FFrames[0]);
        FAnimTimer->start();
    } else {
        FAnimTimer->stop();
        FFrame = -1;
        if (FIcon) FIcon->setIcon(Still());
    }
}

void TTrayIcon::SetPaused(bool Value)
{
    if (Value == FPaused) return;
    SetAnimateActive(false);
    FPaused = Value;
    if (FPaused && FGreyed.isNull()) FGreyed = GreyedIcon(FNormal);
    if (FIcon) FIcon->setIcon(Still());
}

bool TTrayIcon::AnimateActive() const
{
    return FAnimTimer->isActive();
}

void TTrayIcon::NextFrame()
{
    if (FFrames.empty()) return;
    FFrame = (FFrame + 1) % int(FFrames.size());
    if (FIcon) FIcon->setIcon(FFrames[std::size_t(FFrame)]);
}

void TTrayIcon::ShowBalloon(const QString& Text, const QString& Title, int IconKind, int TimeoutSeconds,
                            TBalloonFile File)
{
    TSlot& slot = IconKind >= 2 ? FWarnings : FFiles;
    if (!slot.Waiting && !Showing(slot)) {
        slot.Count = 0;
        slot.Entries.clear();
    }
    slot.Text = CutChars(Text, 255);
    slot.Title = CutChars(Title, 63);
    slot.Kind = IconKind;
    slot.TimeoutSeconds = TimeoutSeconds;
    slot.File = std::move(File);
    slot.Waiting = true;
    ++slot.Count;
    ++slot.SinceSent;
    auto entry = std::find_if(slot.Entries.begin(), slot.Entries.end(),
                              [&](const TSlot::TEntry& E) { return E.Title == slot.Title; });
    TSlot::TEntry counted = entry == slot.Entries.end() ? TSlot::TEntry{slot.Title} : *entry;
    if (entry != slot.Entries.end()) slot.Entries.erase(entry);
    ++counted.Count;
    ++counted.SinceSent;
    slot.Entries.insert(slot.Entries.begin(), counted);
    ScheduleBalloon();
}

bool TTrayIcon::Showing(const TSlot& Slot) const
{
    return Slot.Asked || TClock::now() < Slot.ShownUntil;
}

void TTrayIcon::ScheduleBalloon()
{
    if (FBalloonTimer->isActive() || (!FFiles.Waiting && !FWarnings.Waiting)) return;
    auto wait = 0ms;
    if (FSentOnce) {
        const auto left = FLastSent + kBalloonGap - TClock::now();
        if (left > 0ms) wait = std::chrono::ceil<std::chrono::milliseconds>(left);
    }
    FBalloonTimer->start(wait);
}

void TTrayIcon::SendBalloon()
{
    // Where a notification service may exist, nothing leaves before its
    // answers: the balloon waits for them (FOnChange schedules it again).
    if (!FNotifier->Known()) return;
    // A warning goes first; the files follow a gap later.
    for (TSlot* slot : {&FWarnings, &FFiles}) {
        // While the id of the notification shown is on its way, the one that
        // replaces it waits for it.
        if (!slot->Waiting || slot->Asked) continue;
        Send(*slot);
        break;
    }
    ScheduleBalloon();
}

void TTrayIcon::Send(TSlot& Slot)
{
    Slot.Waiting = false;
    Slot.SinceSent = 0;
    for (TSlot::TEntry& entry : Slot.Entries) entry.SinceSent = 0;
    QString title = Slot.Title;
    const QString after = &Slot == &FFiles ? BurstLines(Slot, title) : QString();
    const int count = &Slot == &FFiles ? Slot.Count : 1;
    const auto shownFor = std::chrono::seconds(std::max(Slot.TimeoutSeconds, 0));
    if (FNotifier->Exists()) {
        const bool replace = Showing(Slot) && Slot.Id != 0 && Slot.Service == FNotifier->Service();
        const QString body = NotificationBody(Slot.Text, after, FNotifier->Markup());
        Slot.Asked = true;
        Slot.Service = FNotifier->Service();
        // Only a notification of one file can say which file to act on.
        const bool offer = count == 1 && !Slot.File.Path.empty() && FNotifier->Actions();
        Slot.Offered = offer ? Slot.File : TBalloonFile{};
        const QStringList actions = offer ? QStringList{QStringLiteral("open"), tr("Открыть"), QStringLiteral("show"),
                                                        tr("Показать в папке")}
                                          : QStringList{};
        TSlot* slot = &Slot;
        FNotifier->Notify(
            replace ? Slot.Id : 0, title, body, Slot.Kind >= 2, tr("Показать"), Slot.TimeoutSeconds * 1000,
            [this, slot, shownFor](std::uint32_t Id) {
                slot->Asked = false;
                slot->Id = Id;
                slot->ShownUntil = Id ? TClock::now() + shownFor : TClock::time_point{};
                ScheduleBalloon();
            },
            actions);
        FLastBalloonText = body;
    } else if (FIcon) {
        // Our own window on either road: Qt's balloon on the StatusNotifier
        // road is itself a notification, for a service that is not there, and
        // it would swap our icon for a generic "attention" one meanwhile.
        const QString text = BalloonText(Slot.Text, after);
        if (!FBalloonTip) {
            FBalloonTip = new TBalloonTip;
            FBalloonTip->OnClick = [this] { BalloonClicked(); };
        }
        FBalloonTip->ShowMessage(MessageIcon(Slot.Kind), title, text, IconPlace(), Slot.TimeoutSeconds * 1000);
        // The tray shows one balloon at a time: the other's is gone.
        TSlot& other = &Slot == &FFiles ? FWarnings : FFiles;
        other.ShownUntil = {};
        Slot.ShownUntil = TClock::now() + shownFor;
        FLastBalloonText = text;
    } else {
        // Nothing can show it: no notification service, and no tray with a
        // balloon of its own.
        return;
    }
    FLastSent = TClock::now();
    FSentOnce = true;
    FLastBalloonTitle = title;
    FLastBalloonKind = Slot.Kind;
    ++FBalloonCount;
}

QString TTrayIcon::BurstLines(const TSlot& Slot, QString& Title)
{
    // A burst of one entry's files is titled with the entry and counts the
    // others; one of several entries' files counts each entry's, since a
    // count under one entry's name would claim the others' files for it.
    if (Slot.Entries.size() <= 1) return BalloonBurstLine(Slot.Count - 1);
    Title = QStringLiteral("Sentinax");
    QStringList lines;
    for (const TSlot::TEntry& entry : Slot.Entries) lines << BalloonEntryLine(entry.Title, entry.Count);
    return lines.join(QLatin1Char('\n'));
}

void TTrayIcon::NotificationClicked(std::uint32_t Id)
{
    NotificationClosed(Id);
    if (OnBalloonUserClick) OnBalloonUserClick();
}

void TTrayIcon::NotificationAction(std::uint32_t Id, const QString& Key)
{
    for (TSlot* slot : {&FFiles, &FWarnings}) {
        if (slot->Id != Id || slot->Offered.Path.empty()) continue;
        const TBalloonFile file = slot->Offered;
        if (Key == QLatin1String("open") && OnOpenFile) OnOpenFile(file);
        else if (Key == QLatin1String("show") && OnShowFile) OnShowFile(file);
        return;
    }
}

void TTrayIcon::NotificationClosed(std::uint32_t Id)
{
    for (TSlot* slot : {&FFiles, &FWarnings}) {
        if (slot->Id != Id) continue;
        // What waits is a new notification now, for what came since.
        slot->Id = 0;
        slot->ShownUntil = {};
        EndBurst(*slot);
    }
}

void TTrayIcon::EndBurst(TSlot& Slot)
{
    Slot.Count = Slot.Waiting ? Slot.SinceSent : 0;
    std::vector<TSlot::TEntry> waiting;
    for (const TSlot::TEntry& entry : Slot.Entries)
        if (Slot.Waiting && entry.SinceSent > 0) waiting.push_back({entry.Title, entry.SinceSent, entry.SinceSent});
    Slot.Entries = std::move(waiting);
}

void TTrayIcon::Activated(int Reason)
{
    LearnRoad();
    if (Reason != QSystemTrayIcon::Trigger) return;
    // The balloon has been seen: the icon it points at was clicked.
    if (FBalloonTip) FBalloonTip->hide();
    if (MainWindowVisible()) HideMainWindow();
    else ShowMainWindow();
}

void TTrayIcon::BalloonClicked()
{
    for (TSlot* slot : {&FFiles, &FWarnings}) {
        slot->ShownUntil = {};
        EndBurst(*slot);
    }
    if (OnBalloonUserClick) OnBalloonUserClick();
}

bool TTrayIcon::eventFilter(QObject* Watched, QEvent* Event)
{
    if (Watched != FMainWindow) return false;
    if (Event->type() == QEvent::WindowStateChange && FMainWindow->isMinimized()) {
        // Hiding inside the state change would be undone by the window system's
        // own handling of the minimise that follows. Without a tray a minimise
        // is the window system's alone: the window stays wherever it keeps
        // minimised windows.
        QTimer::singleShot(0, FMainWindow, [this] {
            if (FMainWindow->isMinimized()) HideMainWindow();
        });
    } else if (Event->type() == QEvent::Close && FCloseToTray && TrayPresent()) {
        // The window is put away only where we can bring it back from. Without
        // a tray, a minimised window may be listed nowhere (a compositor
        // without a task list, an X server without a window manager) and
        // nothing could be asked to show it, so the close goes through and
        // ends the program as "Выход" does. A tray that comes later is seen
        // here: what counts is the tray at the moment of the close.
        Event->ignore();
        HideMainWindow();
        return true;
    }
    return false;
}
