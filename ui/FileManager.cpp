#include "FileManager.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QTimer>

namespace {

constexpr int kBusTimeoutMs = 5000;

// A file: URI of Path's bytes, each one outside the unreserved characters
// and '/' percent-encoded, so that a name that is not UTF-8 still names its
// file.
QString FileUri(const std::string& Path)
{
    const QByteArray bytes(Path.data(), qsizetype(Path.size()));
    return QStringLiteral("file://") + QString::fromLatin1(bytes.toPercentEncoding("/"));
}

} // namespace

void ShowInFileManager(const std::string& Path, std::function<void()> Otherwise)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        QTimer::singleShot(0, [Otherwise] {
            if (Otherwise) Otherwise();
        });
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("/org/freedesktop/FileManager1"),
                                                       QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("ShowItems"));
    call << QStringList{FileUri(Path)} << QString();
    // The bus answers at once with an error when no program has the name and
    // none can be started for it.
    auto* pending = new QDBusPendingCallWatcher(bus.asyncCall(call, kBusTimeoutMs));
    QObject::connect(pending, &QDBusPendingCallWatcher::finished, [Otherwise](QDBusPendingCallWatcher* Call) {
        Call->deleteLater();
        const QDBusPendingReply<> reply = *Call;
        if (reply.isError() && Otherwise) Otherwise();
    });
}
