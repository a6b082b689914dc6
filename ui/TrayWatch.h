#pragma once
// TTrayWatch: whether a tray exists that can take our icon, and when one comes
// or goes. Two kinds are watched: a StatusNotifier host (the watcher's name on
// the session bus and its host registration) and an XEmbed tray manager (the
// owner of the screen's _NET_SYSTEM_TRAY_S<n> selection, announced by its
// MANAGER message on the root window). Every question is asynchronous or a
// short round trip to the X server; the window is never held up by a bus that
// does not answer. Main thread only.
#include <QObject>
#include <QRect>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class TTrayWatch : public QObject {
    Q_OBJECT
public:
    explicit TTrayWatch(QObject* Parent = nullptr);
    ~TTrayWatch() override;

    // Begins watching; the first answers come from the event loop.
    void Start();

    // A StatusNotifier watcher runs and has a host registered.
    bool StatusNotifierHost() const { return FHost; }
    // The watcher's first answer has come, or there is no bus to ask: until
    // then StatusNotifierHost says nothing. The X side answers at Start.
    bool HostKnown() const { return FHostKnown; }
    // An XEmbed tray manager owns the selection of our screen.
    bool XEmbedManager() const { return FManager != 0; }
    // A StatusNotifier item of this process has registered with the watcher
    // since Start: the tray icon that Qt made speaks StatusNotifier.
    bool OwnItem() const { return FOwnItem; }

    // The panel that holds the tray, in the X server's pixels: the dock
    // window that holds the XEmbed manager, else the first dock window on the
    // screen; empty where no panel is known. A few round trips to the X
    // server.
    QRect PanelPlace() const;

    // Raised whenever one of the two answers changes.
    std::function<void()> FOnChange;

private slots:
    void WatcherOwnerChanged(const QString& Name, const QString& OldOwner, const QString& NewOwner);
    void HostsChanged();
    void ItemRegistered(const QString& Item);

private:
    void AskHost();
    void SetHost(bool Value);
    void StartX();
    void ReadX();
    void FindManager();
    void Changed();

    bool FHost = false;
    bool FHostKnown = false;
    bool FOwnItem = false;
    // Replies to an earlier question are dropped once a newer one is asked.
    std::uint64_t FHostQuestion = 0;

    struct TX;
    std::unique_ptr<TX> FX;
    std::uint32_t FManager = 0;
};
