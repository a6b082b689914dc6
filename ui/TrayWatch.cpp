#include "TrayWatch.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QSocketNotifier>

#include <xcb/xcb.h>

#include <cstdlib>
#include <string>

namespace {

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");

// A watcher that does not answer must not leave the question open for long.
constexpr int kBusTimeoutMs = 5000;

} // namespace

// A connection of our own to the X server: the root window's structure events
// are selected for it alone, and its events never pass through Qt's.
struct TTrayWatch::TX {
    xcb_connection_t* Connection = nullptr;
    xcb_window_t Root = 0;
    xcb_atom_t Selection = 0;
    xcb_atom_t Manager = 0;
    QSocketNotifier* Notifier = nullptr;

    ~TX()
    {
        delete Notifier;
        if (Connection) xcb_disconnect(Connection);
    }

    xcb_atom_t Atom(const std::string& Name) const
    {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            Connection, xcb_intern_atom(Connection, 0, uint16_t(Name.size()), Name.c_str()), nullptr);
        const xcb_atom_t atom = reply ? reply->atom : 0;
        std::free(reply);
        return atom;
    }

    void SelectStructure(xcb_window_t Window) const
    {
        const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(Connection, Window, XCB_CW_EVENT_MASK, &mask);
    }
};

TTrayWatch::TTrayWatch(QObject* Parent) : QObject(Parent) {}

TTrayWatch::~TTrayWatch() = default;

void TTrayWatch::Start()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        auto* names = new QDBusServiceWatcher(kWatcherService, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
        connect(names, &QDBusServiceWatcher::serviceOwnerChanged, this, &TTrayWatch::WatcherOwnerChanged);
        // Subscribed by name: QtDBus then takes these signals only from the
        // name's current owner.
        for (const char* signal : {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"})
            bus.connect(kWatcherService, kWatcherPath, kWatcherService, QString::fromLatin1(signal), this,
                        SLOT(HostsChanged()));
        AskHost();
    }
    StartX();
}

void TTrayWatch::WatcherOwnerChanged(const QString&, const QString&, const QString& NewOwner)
{
    if (NewOwner.isEmpty()) {
        ++FHostQuestion;
        SetHost(false);
    } else {
        AskHost();
    }
}

void TTrayWatch::HostsChanged()
{
    AskHost();
}

void TTrayWatch::AskHost()
{
    QDBusMessage query = QDBusMessage::createMethodCall(kWatcherService, kWatcherPath,
                                                        QStringLiteral("org.freedesktop.DBus.Properties"),
                                                        QStringLiteral("Get"));
    query << kWatcherService << QStringLiteral("IsStatusNotifierHostRegistered");
    // A watcher that the bus could start on demand is not running, and asking
    // must not start one.
    query.setAutoStartService(false);
    const std::uint64_t question = ++FHostQuestion;
    auto* pending = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(query, kBusTimeoutMs), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this, question](QDBusPendingCallWatcher* Call) {
        Call->deleteLater();
        if (question != FHostQuestion) return;
        const QDBusPendingReply<QDBusVariant> reply = *Call;
        SetHost(reply.isValid() && reply.value().variant().toBool());
    });
}

void TTrayWatch::SetHost(bool Value)
{
    if (Value == FHost) return;
    FHost = Value;
    Changed();
}

void TTrayWatch::StartX()
{
    // XEmbed trays exist only for clients of an X server; under Wayland Qt
    // speaks to the compositor, and an X server beside it is not our tray.
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
    auto x = std::make_unique<TX>();
    int screen = 0;
    x->Connection = xcb_connect(nullptr, &screen);
    if (xcb_connection_has_error(x->Connection)) return;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(x->Connection));
    for (int i = 0; i < screen && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) return;
    x->Root = it.data->root;
    x->Selection = x->Atom("_NET_SYSTEM_TRAY_S" + std::to_string(screen));
    x->Manager = x->Atom("MANAGER");
    if (!x->Selection || !x->Manager) return;
    // A manager that comes announces itself to the root window's structure
    // listeners; one that goes is seen by its window's end.
    x->SelectStructure(x->Root);
    x->Notifier = new QSocketNotifier(xcb_get_file_descriptor(x->Connection), QSocketNotifier::Read);
    connect(x->Notifier, &QSocketNotifier::activated, this, [this] { ReadX(); });
    FX = std::move(x);
    FindManager();
    ReadX();
}

void TTrayWatch::FindManager()
{
    xcb_get_selection_owner_reply_t* reply = xcb_get_selection_owner_reply(
        FX->Connection, xcb_get_selection_owner(FX->Connection, FX->Selection), nullptr);
    const xcb_window_t owner = reply ? reply->owner : 0;
    std::free(reply);
    // Selected before the answer counts: a manager that ends between the two
    // is then still seen to end.
    if (owner) FX->SelectStructure(owner);
    xcb_flush(FX->Connection);
    if (owner == FManager) return;
    FManager = owner;
    Changed();
}

void TTrayWatch::ReadX()
{
    for (;;) {
        if (!FX) return;
        bool again = false;
        while (xcb_generic_event_t* event = xcb_poll_for_event(FX->Connection)) {
            switch (event->response_type & 0x7f) {
            case XCB_CLIENT_MESSAGE: {
                const auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
                if (message->type == FX->Manager && message->format == 32 && message->data.data32[1] == FX->Selection)
                    again = true;
                break;
            }
            case XCB_DESTROY_NOTIFY:
                if (reinterpret_cast<xcb_destroy_notify_event_t*>(event)->window == FManager) again = true;
                break;
            default:
                break;
            }
            std::free(event);
        }
        if (xcb_connection_has_error(FX->Connection)) {
            FX.reset();
            if (FManager) {
                FManager = 0;
                Changed();
            }
            return;
        }
        if (!again) return;
        // Asked anew rather than taken from the message: a manager that
        // replaced another, or one that is gone again by now, is then seen as
        // it is. Events read while waiting for the answer are queued already
        // and would not wake the notifier: the loop takes them.
        FindManager();
    }
}

void TTrayWatch::Changed()
{
    if (FOnChange) FOnChange();
}
