#pragma once
// What a balloon's text becomes on its way to the tray.
#include <QString>

// Text as the window builds it (lines joined by CR LF) made ready to show:
// every CR LF becomes one line feed, which every tray shows as a line break.
// With Markup, '&', '<' and '>' are escaped as well, so that a notification
// service that reads markup in a message body shows them as typed.
QString BalloonDisplayText(const QString& Text, bool Markup);

// True when balloons go to a desktop notification service that reads markup
// in their body: the tray is reached over D-Bus (a StatusNotifier host is
// registered, which is when Qt takes that road) and the service on the
// session bus lists "body-markup". Qt's own balloon on an XEmbed tray shows
// plain text. Asked of the bus once, at the first call; main thread.
bool BalloonsReadMarkup();
