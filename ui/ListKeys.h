#pragma once
// The keys a list of rows answers beside Qt's own: an arrow (or Home, End,
// Page Up, Page Down) while no row is selected selects the row the list is
// on, the first for none, where Qt would move from that row without selecting
// it, so that a list of one row could never be selected; the Menu key and
// Shift+F10 open the selected row's menu beside the row. Main thread only.
#include <QObject>
#include <QPoint>

#include <functional>

class QListWidget;

class TListKeys : public QObject {
public:
    // Watches List, which owns this object. OnMenu opens the menu for the
    // selected row at Pos in the list's viewport; empty for a list without
    // a menu.
    TListKeys(QListWidget* List, std::function<void(const QPoint& Pos)> OnMenu);

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    bool SelectOnArrow(int Key);
    bool OpenMenu();

    QListWidget* FList;
    std::function<void(const QPoint&)> FOnMenu;
};
