#pragma once
// The application as a screen reader meets it: its windows, and the popup
// menus that are open.
#include <QAccessibleObject>

// Qt leaves popup windows out of the application's children, yet gives a
// popup menu the application as its parent: an open menu with no window of
// ours shown (the tray's) is then nowhere in the tree, and a screen reader
// that walks from the application to read the menu whole, or to learn where
// its focus is, finds nothing. This one lists the open menus after the
// windows. Main thread only.
class TApplicationAccessible : public QAccessibleApplication {
public:
    int childCount() const override;
    QAccessibleInterface* child(int Index) const override;
    int indexOfChild(const QAccessibleInterface* Child) const override;
};

// Makes the application's node a TApplicationAccessible. Call it before the
// QApplication is made: Qt makes the application's node once, when it is
// first asked for, and keeps it.
void InstallApplicationAccessible();
