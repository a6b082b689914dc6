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

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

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
    QRect Screen;
    xcb_atom_t Selection = 0;
    xcb_atom_t Manager = 0;
    xcb_atom_t WindowType = 0;
    xcb_atom_t Dock = 0;
    xcb_atom_t ClientList = 0;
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

    // The values of a property of 32-bit items (atoms, windows); empty when
    // the window lacks it.
    std::vector<uint32_t> Items(xcb_window_t Window, xcb_atom_t Property, xcb_atom_t Type) const
    {
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            Connection, xcb_get_property(Connection, 0, Window, Property, Type, 0, 1024), nullptr);
        std::vector<uint32_t> items;
        if (reply && reply->format == 32) {
            const auto* values = static_cast<const uint32_t*>(xcb_get_property_value(reply));
            items.assign(values, values + xcb_get_property_value_length(reply) / 4);
        }
        std::free(reply);
        return items;
    }

    // The windows that may be panels: those the window manager lists, or
    // the root's children where none runs.
    std::vector<xcb_window_t> TopWindows() const
    {
        std::vector<xcb_window_t> windows = Items(Root, ClientList, XCB_ATOM_WINDOW);
        if (!windows.empty()) return windows;
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(Connection, xcb_query_tree(Connection, Root), nullptr);
        if (tree) windows.assign(xcb_query_tree_children(tree), xcb_query_tree_children(tree) + tree->children_len);
        std::free(tree);
        return windows;
    }

    bool IsShownDock(xcb_window_t Window) const
    {
        const std::vector<uint32_t> types = Items(Window, WindowType, XCB_ATOM_ATOM);
        if (std::find(types.begin(), types.end(), Dock) == types.end()) return false;
        xcb_get_window_attributes_reply_t* attributes =
            xcb_get_window_attributes_reply(Connection, xcb_get_window_attributes(Connection, Window), nullptr);
        const bool shown = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(attributes);
        return shown;
    }

    xcb_window_t Parent(xcb_window_t Window) const
    {
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(Connection, xcb_query_tree(Connection, Window), nullptr);
        const xcb_window_t parent = tree ? tree->parent : 0;
        std::free(tree);
        return parent;
    }

    // Window's place on the screen.
    QRect Place(xcb_window_t Window) const
    {
        xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(Connection, xcb_get_geometry(Connection, Window),
                                                                    nullptr);
        xcb_translate_coordinates_reply_t* origin = xcb_translate_coordinates_reply(
            Connection, xcb_translate_coordinates(Connection, Window, Root, 0, 0), nullptr);
        const QRect place = geometry && origin
                                ? QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height)
                                : QRect();
        std::free(geometry);
        std::free(origin);
        return place;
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
        bus.connect(kWatcherService, kWatcherPath, kWatcherService, QStringLiteral("StatusNotifierItemRegistered"),
                    this, SLOT(ItemRegistered(QString)));
        AskHost();
    } else {
        FHostKnown = true;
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
    if (Value == FHost && FHostKnown) return;
    FHost = Value;
    FHostKnown = true;
    Changed();
}

void TTrayWatch::ItemRegistered(const QString& Item)
{
    // The item is named by its bus name, alone or before its object path;
    // that name's process tells whose item it is. Qt's icon speaks from a
    // connection of its own, not from ours.
    if (FOwnItem || Item.startsWith(QLatin1Char('/'))) return;
    QDBusMessage query = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                        QStringLiteral("/org/freedesktop/DBus"),
                                                        QStringLiteral("org.freedesktop.DBus"),
                                                        QStringLiteral("GetConnectionUnixProcessID"));
    query << Item.section(QLatin1Char('/'), 0, 0);
    auto* pending = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(query, kBusTimeoutMs), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* Call) {
        Call->deleteLater();
        const QDBusPendingReply<uint> reply = *Call;
        if (FOwnItem || !reply.isValid() || reply.value() != uint(getpid())) return;
        FOwnItem = true;
        Changed();
    });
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
    x->Screen = QRect(0, 0, it.data->width_in_pixels, it.data->height_in_pixels);
    x->Selection = x->Atom("_NET_SYSTEM_TRAY_S" + std::to_string(screen));
    x->Manager = x->Atom("MANAGER");
    if (!x->Selection || !x->Manager) return;
    x->WindowType = x->Atom("_NET_WM_WINDOW_TYPE");
    x->Dock = x->Atom("_NET_WM_WINDOW_TYPE_DOCK");
    x->ClientList = x->Atom("_NET_CLIENT_LIST");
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

QRect TTrayWatch::PanelPlace() const
{
    if (!FX) return {};
    // A panel keeps helper windows of the dock type off the screen.
    std::vector<std::pair<xcb_window_t, QRect>> docks;
    for (xcb_window_t w : FX->TopWindows())
        if (FX->IsShownDock(w))
            if (const QRect place = FX->Place(w); place.intersects(FX->Screen)) docks.emplace_back(w, place);
    if (docks.empty()) return {};
    // Of several panels, the tray is in the one that holds the manager's
    // window, where it is inside a panel at all.
    for (xcb_window_t w = FManager; w && w != FX->Root; w = FX->Parent(w))
        for (const auto& [dock, place] : docks)
            if (dock == w) return place;
    return docks.front().second;
}

void TTrayWatch::Changed()
{
    if (FOnChange) FOnChange();
}
