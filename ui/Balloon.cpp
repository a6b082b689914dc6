#include "Balloon.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QStringList>

QString BalloonDisplayText(const QString& Text, bool Markup)
{
    QString out = Text;
    out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return Markup ? out.toHtmlEscaped() : out;
}

namespace {

// A bus that does not answer must not hold up the main thread for long.
constexpr int kBusTimeoutMs = 1000;

bool AskBus()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    QDBusMessage hostQuery = QDBusMessage::createMethodCall(
        QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("/StatusNotifierWatcher"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    hostQuery << QStringLiteral("org.kde.StatusNotifierWatcher") << QStringLiteral("IsStatusNotifierHostRegistered");
    const QDBusReply<QDBusVariant> host = bus.call(hostQuery, QDBus::Block, kBusTimeoutMs);
    if (!host.isValid() || !host.value().variant().toBool()) return false;

    const QDBusMessage capsQuery = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("GetCapabilities"));
    const QDBusReply<QStringList> caps = bus.call(capsQuery, QDBus::Block, kBusTimeoutMs);
    return caps.isValid() && caps.value().contains(QStringLiteral("body-markup"));
}

} // namespace

bool BalloonsReadMarkup()
{
    static const bool markup = AskBus();
    return markup;
}
