#pragma once
// TNotifier: the desktop's notification service (org.freedesktop.Notifications
// on the session bus), spoken to directly. Every call is asynchronous; the
// service's answers come back through the event loop. Main thread only.
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <deque>
#include <functional>

class TNotifier : public QObject {
    Q_OBJECT
public:
    explicit TNotifier(QObject* Parent = nullptr);

    // Begins watching the service; the first answers come from the event loop.
    void Start();

    // True once it is known whether a service exists and, if one does, which
    // capabilities it has; until then a notification would be sent blind.
    bool Known() const { return FOwnerKnown && FActivatableKnown && (!Exists() || FCapsKnown); }
    // A service runs, or the bus starts one when it is called.
    bool Exists() const { return FOwned || FActivatable; }
    // The service reads markup in a notification's body ("body-markup").
    bool Markup() const { return FMarkup; }
    // The service shows actions beside the default one ("actions").
    bool Actions() const { return FActions; }
    // Changes whenever the service's owner does: an id given by one owner
    // means nothing to the next.
    std::uint64_t Service() const { return FService; }

    // One notification: Summary and Body as the service takes them (Body
    // escaped already where it reads markup), the action "default" labelled
    // DefaultLabel, shown for TimeoutMs. A Warning is critical and has the
    // warning icon, so that it stands out from the files announced.
    // ReplacesId 0 opens a new one, another id replaces that notification.
    // Sent receives the id the service gave, or 0 when the call failed.
    // MoreActions are further actions after the default one, a key then its
    // label for each.
    void Notify(std::uint32_t ReplacesId, const QString& Summary, const QString& Body, bool Warning,
                const QString& DefaultLabel, int TimeoutMs, std::function<void(std::uint32_t Id)> Sent,
                const QStringList& MoreActions = {});

    // The service's answers about notifications of ours; those about ids that
    // we were not given are dropped.
    std::function<void(std::uint32_t Id)> FOnDefaultAction;
    // Any other action of ours, by its key.
    std::function<void(std::uint32_t Id, const QString& Key)> FOnAction;
    std::function<void(std::uint32_t Id)> FOnClosed;
    // Raised when Known, Exists or Markup may have changed.
    std::function<void()> FOnChange;

private slots:
    void OwnerChanged(const QString& Name, const QString& OldOwner, const QString& NewOwner);
    void ActionInvoked(uint Id, const QString& Key);
    void NotificationClosed(uint Id, uint Reason);

private:
    void AskCaps();
    bool Ours(std::uint32_t Id) const;
    void Forget(std::uint32_t Id);
    void Changed();

    bool FOwnerKnown = false;
    bool FActivatableKnown = false;
    bool FOwned = false;
    bool FActivatable = false;
    bool FCapsKnown = false;
    bool FMarkup = false;
    bool FActions = false;
    std::uint64_t FCapsQuestion = 0;
    std::uint64_t FService = 1;
    // The ids the service gave us that may still be shown, oldest first; a
    // service that never reports closing cannot make the list grow for ever.
    std::deque<std::uint32_t> FIds;
};
