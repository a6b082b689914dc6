#pragma once
// The program's pictures as icons: the window's and the tray's, and the tray
// animation's two frames. Main thread only, as every painting is.
#include <QIcon>

#include <vector>

// Makes the pictures of this static library reachable; a library's resources
// are registered only when asked for. Call it before the first icon.
void InitIconResources();
// The program's icon, drawn at every size a desktop asks for.
QIcon ApplicationIcon();
// The two frames of the tray animation: the program's icon and its alert.
std::vector<QIcon> AnimationFrames();
// Icon in shades of grey at every size it has, its transparency kept: the
// tray's picture while watching is paused.
QIcon GreyedIcon(const QIcon& Icon);
