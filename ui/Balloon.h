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

// The line that counts Files of the entry Entry in a burst of several
// entries' files: "Entry: 3 файла".
QString BalloonEntryLine(const QString& Entry, int Files);

// Text with the lines After (line feeds between them) put after its last
// line, before its trailing line breaks.
QString BalloonText(const QString& Text, const QString& After);
QString NotificationBody(const QString& Text, const QString& After, bool Markup);

// The balloon for Count files, Text naming the newest: the design's text with
// its line breaks shown, and the burst line after its last line when Count is
// more than one. For the tray's own balloon, which shows plain text.
QString BalloonText(const QString& Text, int Count);

// The same as a notification's body: without the leading and trailing line
// breaks, which a notification would show as empty lines, and escaped where
// the service reads markup.
QString NotificationBody(const QString& Text, int Count, bool Markup);

#include <QWidget>

#include <functional>

class QLabel;
class QTimer;

// TBalloonTip: the tray's own balloon where no notification service runs, one
// window made once and shown again for every balloon: Qt's made a new window
// with new icons for each, and their pixmaps stayed in the pixmap cache. Its
// texts are plain text, never read as markup. Main thread only.
class TBalloonTip : public QWidget {
public:
    TBalloonTip();

    // Shows Title and Text with Icon beside the place Anchor on the screen
    // (the tray icon's; an empty one stands for the pointer), for TimeoutMs,
    // replacing what it showed.
    void ShowMessage(const QIcon& Icon, const QString& Title, const QString& Text, const QRect& Anchor,
                     int TimeoutMs);
    QString Title() const;
    QString Text() const;

    // Raised by a left click on the balloon, which hides it.
    std::function<void()> OnClick;

protected:
    void mousePressEvent(QMouseEvent* Event) override;
    void paintEvent(QPaintEvent* Event) override;

private:
    QLabel* FIcon;
    QLabel* FTitle;
    QLabel* FText;
    QTimer* FTimer;
};
