/*
 * Speaks to the notification service over the session bus and keeps what it has answered. Start
 * asks two independent questions, whether the service has an owner and whether the bus can start
 * one; either answer can lead to AskCaps, and the replies set the flags behind Known and Exists. A
 * change of owner throws away the ids and capabilities learnt before it and asks again if a
 * service still exists. Notify stores the ids the service hands out, and the two signal slots pass
 * on only signals that carry a stored id.
 */
#include "Notifier.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QStringList>
#include <QVariantMap>

#include <algorithm>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kBusService = QStringLiteral("org.freedesktop.DBus");

// A call unanswered after 5 seconds finishes as an error, which the reply handlers read as "no" or
// as id 0, so a silent service cannot hold Known back for good.
constexpr int kBusTimeoutMs = 5000;
constexpr std::size_t kIdsKept = 64;

// The urgency hint is a byte: 0 low, 1 normal, 2 critical.
constexpr unsigned char kNormal = 1;
constexpr unsigned char kCritical = 2;

} // namespace

TNotifier::TNotifier(QObject* Parent) : QObject(Parent) {}

void TNotifier::Start()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        // Without a bus nothing will ever answer. Marking both questions as answered, with FOwned
        // and FActivatable still false, makes Known true and Exists false, so callers stop
        // waiting.
        FOwnerKnown = FActivatableKnown = true;
        Changed();
        return;
    }
    // The watcher is set up before the owner is asked for, so a change between the question and
    // its answer is not missed.
    auto* names = new QDBusServiceWatcher(kService, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(names, &QDBusServiceWatcher::serviceOwnerChanged, this, &TNotifier::OwnerChanged);
    // Subscribed by the service's name: QtDBus takes these signals only from
    // its current owner, never from another program that sends the same.
    bus.connect(kService, kPath, kService, QStringLiteral("ActionInvoked"), this, SLOT(ActionInvoked(uint, QString)));
    bus.connect(kService, kPath, kService, QStringLiteral("NotificationClosed"), this,
                SLOT(NotificationClosed(uint, uint)));

    QDBusMessage owner = QDBusMessage::createMethodCall(kBusService, QStringLiteral("/org/freedesktop/DBus"),
                                                        kBusService, QStringLiteral("NameHasOwner"));
    owner << kService;
    auto* ownerCall = new QDBusPendingCallWatcher(bus.asyncCall(owner, kBusTimeoutMs), this);
    connect(ownerCall, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* Call) {
        Call->deleteLater();
        const QDBusPendingReply<bool> reply = *Call;
        // If OwnerChanged ran first, its news is kept and this reply does not overwrite it. A
        // failed call counts as no owner.
        if (!FOwnerKnown) FOwned = reply.isValid() && reply.value();
        FOwnerKnown = true;
        if (FOwned) AskCaps();
        Changed();
    });
    const QDBusMessage activatable = QDBusMessage::createMethodCall(
        kBusService, QStringLiteral("/org/freedesktop/DBus"), kBusService, QStringLiteral("ListActivatableNames"));
    auto* activatableCall = new QDBusPendingCallWatcher(bus.asyncCall(activatable, kBusTimeoutMs), this);
    connect(activatableCall, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* Call) {
        Call->deleteLater();
        const QDBusPendingReply<QStringList> reply = *Call;
        FActivatable = reply.isValid() && reply.value().contains(kService);
        FActivatableKnown = true;
        // A service that the bus starts on demand is asked too: the call
        // starts it, and its owner then comes.
        if (FActivatable && !FOwned) AskCaps();
        Changed();
    });
}

void TNotifier::OwnerChanged(const QString&, const QString&, const QString& NewOwner)
{
    FOwned = !NewOwner.isEmpty();
    FOwnerKnown = true;
    // Another service may read markup differently: its capabilities are asked
    // anew, and the ids of the last one mean nothing to it.
    FIds.clear();
    // Counts losses as well as arrivals: from 1, a service that leaves makes it 2 and its
    // successor 3.
    ++FService;
    FCapsKnown = false;
    FMarkup = false;
    FActions = false;
    // Exists stays true without an owner when the bus can start the service; the query then starts
    // it again.
    if (Exists()) AskCaps();
    Changed();
}

void TNotifier::AskCaps()
{
    const QDBusMessage query = QDBusMessage::createMethodCall(kService, kPath, kService,
                                                              QStringLiteral("GetCapabilities"));
    // Numbers the question so that only the latest answer counts. If question 1 is still open when
    // a new owner leads to question 2, answer 1 finds FCapsQuestion at 2 and is dropped, and the
    // old service's capabilities are not taken for the new one's.
    const std::uint64_t question = ++FCapsQuestion;
    auto* call = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(query, kBusTimeoutMs), this);
    connect(call, &QDBusPendingCallWatcher::finished, this, [this, question](QDBusPendingCallWatcher* Call) {
        Call->deleteLater();
        if (question != FCapsQuestion) return;
        const QDBusPendingReply<QStringList> reply = *Call;
        // A failed query still ends with FCapsKnown set, with markup and actions off: the plainest
        // form is assumed.
        FMarkup = reply.isValid() && reply.value().contains(QStringLiteral("body-markup"));
        FActions = reply.isValid() && reply.value().contains(QStringLiteral("actions"));
        FCapsKnown = true;
        Changed();
    });
}

void TNotifier::Notify(std::uint32_t ReplacesId, const QString& Summary, const QString& Body, bool Warning,
                       const QString& DefaultLabel, int TimeoutMs, std::function<void(std::uint32_t)> Sent,
                       const QStringList& MoreActions)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("sentinax"));
    // The unsigned char type makes QtDBus send a byte; an int here would go out with another D-Bus
    // type.
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(Warning ? kCritical : kNormal));
    const QString icon = Warning ? QStringLiteral("dialog-warning") : QStringLiteral("sentinax");
    call << QStringLiteral("Sentinax") << uint(ReplacesId) << icon << Summary << Body
         << (QStringList{QStringLiteral("default"), DefaultLabel} + MoreActions) << hints << TimeoutMs;
    auto* pending = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, kBusTimeoutMs), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this,
            [this, Sent = std::move(Sent)](QDBusPendingCallWatcher* Call) {
                Call->deleteLater();
                const QDBusPendingReply<uint> reply = *Call;
                const std::uint32_t id = reply.isValid() ? reply.value() : 0;
                // A replacement normally returns the id it replaced, which is already listed and
                // must not be added twice.
                if (id != 0 && !Ours(id)) {
                    FIds.push_back(id);
                    if (FIds.size() > kIdsKept) FIds.pop_front();
                }
                if (Sent) Sent(id);
            });
}

bool TNotifier::Ours(std::uint32_t Id) const
{
    return Id != 0 && std::find(FIds.begin(), FIds.end(), Id) != FIds.end();
}

void TNotifier::Forget(std::uint32_t Id)
{
    FIds.erase(std::remove(FIds.begin(), FIds.end(), Id), FIds.end());
}

void TNotifier::ActionInvoked(uint Id, const QString& Key)
{
    if (!Ours(Id)) return;
    if (Key == QLatin1String("default")) {
        if (FOnDefaultAction) FOnDefaultAction(Id);
    } else if (FOnAction) {
        FOnAction(Id, Key);
    }
}

void TNotifier::NotificationClosed(uint Id, uint)
{
    if (!Ours(Id)) return;
    // Forgotten before the callback runs, so a repeated signal for the same id stops at Ours.
    Forget(Id);
    if (FOnClosed) FOnClosed(Id);
}

void TNotifier::Changed()
{
    if (FOnChange) FOnChange();
}
