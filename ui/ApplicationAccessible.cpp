/*
 * Puts the visible top-level QMenu widgets after the base class's children in one index range.
 * Counting, fetching and finding a child each take a fresh list of menus, so a menu's index holds
 * only until the set of open menus changes.
 */
#include "ApplicationAccessible.h"

#include <QApplication>
#include <QMenu>
#include <QWidgetList>

namespace {

QWidgetList OpenMenus()
{
    QWidgetList menus;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && qobject_cast<QMenu*>(w)) menus.append(w);
    return menus;
}

QAccessibleInterface* ApplicationFactory(const QString&, QObject* Object)
{
    // Null for other objects lets Qt go on to its other factories.
    return Object != nullptr && Object == QCoreApplication::instance() ? new TApplicationAccessible : nullptr;
}

} // namespace

int TApplicationAccessible::childCount() const
{
    return QAccessibleApplication::childCount() + int(OpenMenus().size());
}

QAccessibleInterface* TApplicationAccessible::child(int Index) const
{
    const int windows = QAccessibleApplication::childCount();
    if (Index < windows) return QAccessibleApplication::child(Index);
    const QWidgetList menus = OpenMenus();
    // With two windows and one open menu, index 2 gives menu 0 and index 3 gives null.
    const int menu = Index - windows;
    return menu < int(menus.size()) ? QAccessible::queryAccessibleInterface(menus[menu]) : nullptr;
}

int TApplicationAccessible::indexOfChild(const QAccessibleInterface* Child) const
{
    const int window = QAccessibleApplication::indexOfChild(Child);
    // A null Child must leave here, before Child->object() is called.
    if (window >= 0 || Child == nullptr) return window;
    const int menu = int(OpenMenus().indexOf(qobject_cast<QWidget*>(Child->object())));
    return menu < 0 ? -1 : QAccessibleApplication::childCount() + menu;
}

void InstallApplicationAccessible()
{
    QAccessible::installFactory(ApplicationFactory);
}
