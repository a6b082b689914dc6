#pragma once
// TTrayWatch: whether a tray exists that can take our icon, and when one comes
// or goes. Two kinds are watched: a StatusNotifier host (the watcher's name on
// the session bus and its host registration) and an XEmbed tray manager (the
// owner of the screen's _NET_SYSTEM_TRAY_S<n> selection, announced by its
// MANAGER message on the root window). Every question is asynchronous or a
// short round trip to the X server; the window is never held up by a bus that
// does not answer. Main thread only.
#include <QObject>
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
    // An XEmbed tray manager owns the selection of our screen.
    bool XEmbedManager() const { return FManager != 0; }

    // Raised whenever one of the two answers changes.
    std::function<void()> FOnChange;

private slots:
    void WatcherOwnerChanged(const QString& Name, const QString& OldOwner, const QString& NewOwner);
    void HostsChanged();

private:
    void AskHost();
    void SetHost(bool Value);
    void StartX();
    void ReadX();
    void FindManager();
    void Changed();

    bool FHost = false;
    // Replies to an earlier question are dropped once a newer one is asked.
    std::uint64_t FHostQuestion = 0;

    struct TX;
    std::unique_ptr<TX> FX;
    std::uint32_t FManager = 0;
};
