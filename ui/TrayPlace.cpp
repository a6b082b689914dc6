/*
 * Finds the square a balloon points at by plain rectangle arithmetic, keeping no state.
 * PanelCorner converts the panel to Qt's coordinates first, since the screen lookup and TrayCorner
 * both work in those. TrayCorner derives a panel only when given an empty one.
 */
#include "TrayPlace.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

QRect TrayCorner(const QRect& Panel, const QRect& Screen, const QRect& Available)
{
    QRect panel = Panel;
    // An available area reaching outside the screen would give negative bands, so it is not used.
    if (panel.isEmpty() && Screen.contains(Available)) {
        const int top = Available.top() - Screen.top(), bottom = Screen.bottom() - Available.bottom();
        const int left = Available.left() - Screen.left(), right = Screen.right() - Available.right();
        const int widest = std::max({top, bottom, left, right});
        // Equal bands resolve in the order bottom, top, right, left; all zero leaves the panel
        // empty.
        if (widest == bottom && bottom > 0)
            panel = QRect(Screen.left(), Available.bottom() + 1, Screen.width(), bottom);
        else if (widest == top && top > 0) panel = QRect(Screen.left(), Screen.top(), Screen.width(), top);
        else if (widest == right && right > 0)
            panel = QRect(Available.right() + 1, Screen.top(), right, Screen.height());
        else if (widest == left && left > 0) panel = QRect(Screen.left(), Screen.top(), left, Screen.height());
    }
    if (panel.isEmpty()) return QRect(Screen.bottomRight(), QSize(1, 1));
    // On a 1920x1080 screen at 0,0 with 40 pixels reserved below, this gives x 1880, y 1040, size
    // 40x40.
    if (panel.width() >= panel.height())
        return QRect(panel.right() - panel.height() + 1, panel.top(), panel.height(), panel.height());
    return QRect(panel.left(), panel.bottom() - panel.width() + 1, panel.width(), panel.width());
}

QRect FromNativePixels(const QRect& Native)
{
    for (QScreen* screen : QGuiApplication::screens()) {
        const qreal factor = screen->devicePixelRatio();
        const QPoint origin = screen->geometry().topLeft();
        // Only the size is scaled, not the origin; the rectangle's centre picks the screen.
        if (!QRect(origin, screen->geometry().size() * factor).contains(Native.center())) continue;
        return QRect(origin + (Native.topLeft() - origin) / factor, Native.size() / factor);
    }
    return Native;
}

QRect PanelCorner(const QRect& NativePanel)
{
    const QRect panel = NativePanel.isEmpty() ? QRect() : FromNativePixels(NativePanel);
    QScreen* screen = panel.isEmpty() ? nullptr : QGuiApplication::screenAt(panel.center());
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return {};
    return TrayCorner(panel, screen->geometry(), screen->availableGeometry());
}
