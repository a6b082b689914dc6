#pragma once
// Where the tray is on the screen when Qt does not say where our icon is:
// the place a balloon points at and the screen the window comes up on.
#include <QRect>

// Where a balloon points when the tray does not say where our icon is: the
// end of Panel where trays sit (the right end of a panel that lies along
// the screen, the lower end of one that stands), a square of the panel's
// thickness. With no panel known, the panel is taken to be the widest band
// of Screen that Available leaves out; with none, the lower right corner of
// Screen.
QRect TrayCorner(const QRect& Panel, const QRect& Screen, const QRect& Available);

// A rectangle in the X server's pixels in Qt's coordinates, which are scaled
// by each screen's factor from that screen's top left corner. Main thread
// only, as Qt's screens are.
QRect FromNativePixels(const QRect& Native);

// TrayCorner of the panel NativePanel (in the X server's pixels; empty where
// no panel is known) on its screen, else on the primary screen; empty where
// there is no screen at all.
QRect PanelCorner(const QRect& NativePanel);
