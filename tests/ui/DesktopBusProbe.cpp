// Stand-ins for desktop services on the session bus that a test starts, each
// printing "ready" once it owns its name and then one line per call it gets:
//   DesktopBusProbe watcher           a StatusNotifier watcher with a host
//                                     registered; prints "item SERVICE" for
//                                     every item that registers.
//   DesktopBusProbe notifications CAPS
//                                     a notification service whose
//                                     capabilities are CAPS (comma-separated);
//                                     prints "notify FIELDS at=MS" for every
//                                     Notify, MS its time in ms since 1970.
//                                     The test drives it over the bus:
//                                     org.sentinax.Test.Invoke(u id, s to)
//                                     sends ActionInvoked(id, "default") to
//                                     the last caller (to "us") or to everyone;
//                                     InvokeAction(u id, s key) sends
//                                     ActionInvoked(id, key) to the last
//                                     caller; Close(u id) sends
//                                     NotificationClosed.
//   DesktopBusProbe filemanager       a file manager's ShowItems; prints
//                                     "showitems URI,..." for every call.
#include "ThreadSanitizerDefaults.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDateTime>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <cstdio>
#include <cstring>

namespace {

// Plays one desktop service per process, chosen by the first argument, and reports on standard
// output what a program on the bus asks of it. main exports the service's object, takes its bus
// name, prints "ready" and enters the event loop, where Qt turns incoming calls into slot calls.
// Slots that report go through Print, which flushes each line, because output to a pipe would
// otherwise sit in a buffer while the test waits for it. For notifications, a second object shares
// the first one's record of the last caller and sends signals back on the test's command.
void Print(const QString& Line)
{
    std::printf("%s\n", Line.toUtf8().constData());
    std::fflush(stdout);
}

// One field of a line: line breaks shown as \n, so that a call stays one line.
QString Field(QString S)
{
    // Backslashes are doubled first; done later, this would also double those put in for line
    // breaks. A real line break thus reads \n, while a backslash and an n already in the text read
    // \\n.
    return S.replace(QLatin1Char('\\'), QStringLiteral("\\\\"))
        .replace(QLatin1Char('\n'), QStringLiteral("\\n"))
        .replace(QLatin1Char('\r'), QStringLiteral("\\r"));
}

} // namespace

// QDBusContext gives the slots message(), the call being handled, which is valid only while a slot
// runs for a call from the bus.
class TWatcher : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ Host)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ Items)
    Q_PROPERTY(int ProtocolVersion READ Version)
public:
    bool Host() const { return true; }
    QStringList Items() const { return FItems; }
    int Version() const { return 0; }
public slots:
    void RegisterStatusNotifierItem(const QString& Service)
    {
        // An item may register by object path alone, which means nothing without its connection.
        // The sender's bus name is then put in front: "/Item" from ":1.7" becomes ":1.7/Item". Any
        // other text is taken as it comes.
        const QString item = Service.startsWith(QLatin1Char('/')) ? message().service() + Service : Service;
        FItems << item;
        Print(QStringLiteral("item ") + item);
        emit StatusNotifierItemRegistered(item);
    }
    // Has nothing to record, since Host() answers true from the start; it exists so that the call
    // succeeds.
    void RegisterStatusNotifierHost(const QString&) {}
signals:
    void StatusNotifierItemRegistered(const QString& Service);
    void StatusNotifierHostRegistered();

private:
    QStringList FItems;
};

class TNotifications : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    explicit TNotifications(QStringList Caps) : FCaps(std::move(Caps)) {}
    // Bus name of the last Notify's sender, empty until the first one. TControl addresses its
    // targeted signals to it, so a test has to see a "notify" line first.
    QString LastCaller;
public slots:
    QStringList GetCapabilities() { return FCaps; }
    // Qt sends the return value as the first result and the reference parameters after it, in
    // their order, so the reply holds four strings.
    QString GetServerInformation(QString& Vendor, QString& Version, QString& SpecVersion)
    {
        Vendor = QStringLiteral("test");
        Version = QStringLiteral("1");
        SpecVersion = QStringLiteral("1.2");
        return QStringLiteral("stand-in");
    }
    // The parameter types form the D-Bus signature that a call is matched against, so changing
    // one, say uint to int, would keep callers from reaching this slot.
    uint Notify(const QString& App, uint ReplacesId, const QString& Icon, const QString& Summary, const QString& Body,
                const QStringList& Actions, const QVariantMap& Hints, int Timeout)
    {
        LastCaller = message().service();
        // A replacement keeps its id. New ones count from 1, because a ReplacesId of 0 means that
        // nothing is replaced.
        const uint id = ReplacesId ? ReplacesId : ++FLastId;
        QStringList hints;
        // Each hint reads key=type:value, in key order, as the map is sorted. A byte needs its own
        // branch, because toString would turn it into the character with that code: a byte of 1
        // must read "uchar:1".
        for (auto it = Hints.begin(); it != Hints.end(); ++it)
            hints << it.key() + QLatin1Char('=') + QString::fromLatin1(it.value().typeName()) + QLatin1Char(':') +
                         (it.value().typeId() == QMetaType::UChar ? QString::number(it.value().toUInt())
                                                                  : it.value().toString());
        // Each arg call fills the lowest markers left: id %1, ReplacesId %2, the six strings
        // together %3 to %8, Timeout %9. The line goes out before the reply, so a test may read
        // the id before the caller has it.
        Print(QStringLiteral(
                  "notify id=%1 replaces=%2 app=%3 icon=%4 summary=%5 body=%6 actions=%7 hints=%8 timeout=%9")
                  .arg(id)
                  .arg(ReplacesId)
                  .arg(Field(App), Field(Icon), Field(Summary), Field(Body), Field(Actions.join(QLatin1Char(','))),
                       hints.join(QLatin1Char(',')))
                  .arg(Timeout) +
              QStringLiteral(" at=%1").arg(QDateTime::currentMSecsSinceEpoch()));
        return id;
    }
    // Accepts the call without a line or a signal; NotificationClosed goes out only through
    // TControl::Close.
    void CloseNotification(uint) {}

private:
    QStringList FCaps;
    uint FLastId = 0;
};

// The test's handle on the notification stand-in.
class TControl : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.sentinax.Test")
public:
    // Keeps a plain pointer and does not own it, so N has to outlive this object.
    explicit TControl(TNotifications* N) : FN(N) {}
public slots:
    void Invoke(uint Id, const QString& To)
    {
        // Built by hand because an emitted Qt signal could not be addressed to one connection, and
        // because it must carry the notification service's path and interface, not those of this
        // object. Any To other than "us" sends to everyone.
        QDBusMessage signal = To == QLatin1String("us")
                                  ? QDBusMessage::createTargetedSignal(FN->LastCaller, kPath, kIface,
                                                                       QStringLiteral("ActionInvoked"))
                                  : QDBusMessage::createSignal(kPath, kIface, QStringLiteral("ActionInvoked"));
        signal << Id << QStringLiteral("default");
        QDBusConnection::sessionBus().send(signal);
    }
    void InvokeAction(uint Id, const QString& Key)
    {
        QDBusMessage signal = QDBusMessage::createTargetedSignal(FN->LastCaller, kPath, kIface,
                                                                 QStringLiteral("ActionInvoked"));
        signal << Id << Key;
        QDBusConnection::sessionBus().send(signal);
    }
    void Close(uint Id)
    {
        QDBusMessage signal = QDBusMessage::createSignal(kPath, kIface, QStringLiteral("NotificationClosed"));
        // The cast makes the argument a D-Bus unsigned integer; a plain 2 would go out as a signed
        // one and change the signal's signature.
        signal << Id << uint(2);
        QDBusConnection::sessionBus().send(signal);
    }

private:
    // Must stay equal to the path that main registers the notification object at, since receivers
    // match signals by path and interface.
    inline static const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
    inline static const QString kIface = QStringLiteral("org.freedesktop.Notifications");
    TNotifications* FN;
};

class TFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public slots:
    // The second argument is unused but has to be declared, or the signature would not match the
    // callers'.
    void ShowItems(const QStringList& Uris, const QString&)
    {
        Print(QStringLiteral("showitems ") + Field(Uris.join(QLatin1Char(','))));
    }
    void ShowFolders(const QStringList& Uris, const QString&)
    {
        // A word of its own, so that a test can tell which of the two calls was made.
        Print(QStringLiteral("showfolders ") + Field(Uris.join(QLatin1Char(','))));
    }
};

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Checked before the arguments, so without a bus even a wrong command line ends with 1 rather
    // than 2.
    if (!bus.isConnected()) return 1;
    if (argc == 2 && std::strcmp(argv[1], "watcher") == 0) {
        auto* watcher = new TWatcher;
        // The object is registered before the name is taken, so whoever sees the name appear finds
        // the object in place. ExportAllContents is needed here for the properties and signals;
        // the other services export slots only.
        if (!bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), watcher,
                                QDBusConnection::ExportAllContents) ||
            !bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher")))
            return 1;
        emit watcher->StatusNotifierHostRegistered();
    } else if (argc == 3 && std::strcmp(argv[1], "notifications") == 0) {
        // "body,actions" gives two capabilities; an empty argument gives one empty entry, as split
        // keeps empty parts.
        auto* n = new TNotifications(QString::fromUtf8(argv[2]).split(QLatin1Char(',')));
        auto* control = new TControl(n);
        if (!bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), n,
                                QDBusConnection::ExportAllSlots) ||
            !bus.registerObject(QStringLiteral("/control"), control, QDBusConnection::ExportAllSlots) ||
            !bus.registerService(QStringLiteral("org.freedesktop.Notifications")))
            return 1;
    } else if (argc == 2 && std::strcmp(argv[1], "filemanager") == 0) {
        if (!bus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), new TFileManager,
                                QDBusConnection::ExportAllSlots) ||
            !bus.registerService(QStringLiteral("org.freedesktop.FileManager1")))
            return 1;
    } else {
        return 2;
    }
    Print(QStringLiteral("ready"));
    return app.exec();
}

#include "DesktopBusProbe.moc"
