// Helper of BalloonBusTest.sh, on the session bus that the test starts:
//   BalloonBusProbe serve HOST CAPS   stands in for the tray's watcher
//                                     (HOST 1 or 0: whether a tray host is
//                                     registered; "none": no watcher at all) and
//                                     for a notification service listing CAPS
//                                     (comma-separated); prints "ready".
//   BalloonBusProbe ask               prints 1 when balloons are taken to read
//                                     markup, else 0, and the text a balloon
//                                     for "a & <b>.txt" is handed over as.
#include "Balloon.h"
#include "ThreadSanitizerDefaults.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QObject>
#include <QStringList>

#include <cstdio>
#include <cstring>

class TWatcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ Registered)
public:
    explicit TWatcher(bool Host) : FHost(Host) {}
    bool Registered() const { return FHost; }

private:
    bool FHost;
};

class TNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    explicit TNotifications(QStringList Caps) : FCaps(std::move(Caps)) {}
public slots:
    QStringList GetCapabilities() { return FCaps; }

private:
    QStringList FCaps;
};

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 2 && std::strcmp(argv[1], "ask") == 0) {
        const bool markup = BalloonsReadMarkup();
        std::printf("%d %s\n", markup ? 1 : 0,
                    BalloonDisplayText(QStringLiteral("\r\na & <b>.txt\r\n"), markup).toUtf8().constData());
        return 0;
    }
    if (argc != 4 || std::strcmp(argv[1], "serve") != 0) return 2;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return 1;
    TWatcher watcher(std::strcmp(argv[2], "1") == 0);
    TNotifications notifications(QString::fromUtf8(argv[3]).split(','));
    if (std::strcmp(argv[2], "none") != 0) {
        if (!bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher,
                                QDBusConnection::ExportAllProperties) ||
            !bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher")))
            return 1;
    }
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &notifications,
                            QDBusConnection::ExportAllSlots) ||
        !bus.registerService(QStringLiteral("org.freedesktop.Notifications")))
        return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}

#include "BalloonBusProbe.moc"
