#pragma once
// What a balloon's text becomes on its way to the tray or to the desktop's
// notification service.
#include <QString>

// Text as the window builds it (lines joined by CR LF) made ready to show:
// every CR LF becomes one line feed, which every tray shows as a line break.
// With Markup, '&', '<' and '>' are escaped as well, so that a notification
// service that reads markup in a message body shows them as typed.
QString BalloonDisplayText(const QString& Text, bool Markup);

// The line that says how many more files a balloon stands for beside the
// one it names; empty for none.
QString BalloonBurstLine(int Others);

// The balloon for Count files, Text naming the newest: the design's text with
// its line breaks shown, and the burst line after its last line when Count is
// more than one. For the tray's own balloon, which shows plain text.
QString BalloonText(const QString& Text, int Count);

// The same as a notification's body: without the leading and trailing line
// breaks, which a notification would show as empty lines, and escaped where
// the service reads markup.
QString NotificationBody(const QString& Text, int Count, bool Markup);
