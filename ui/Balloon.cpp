/*
 * Builds the text of a balloon and shows it in a small window. The tray's text and the
 * notification body both start from BalloonText, which evens out line breaks and slips extra lines
 * in; NotificationBody then trims the ends and escapes. The Count overloads turn a number of files
 * into such an extra line through BalloonBurstLine. TBalloonTip fills its labels, places itself by
 * the anchor and hides on a timeout or a click.
 */
#include "Balloon.h"

#include <QCoreApplication>
#include <QCursor>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>

#include <algorithm>

QString BalloonDisplayText(const QString& Text, bool Markup)
{
    QString out = Text;
    out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return Markup ? out.toHtmlEscaped() : out;
}

namespace {

// The Russian word follows the count's last digits (1, 21, 101 файл; 2-4,
// 22-24 файла; 5-20, 25-30 файлов): 0, 1 or 2 for the three forms. Each form
// is a text of its own, with the English numerus forms of its own.
int RussianForm(int N)
{
    // The teens are the exception: 21 has ones 1 and gives form 0, but 11 gives 2; 22 gives 1, but
    // 112 has tens 12 and gives 2.
    const int tens = N % 100, ones = N % 10;
    if (ones == 1 && tens != 11) return 0;
    if (ones >= 2 && ones <= 4 && (tens < 12 || tens > 14)) return 1;
    return 2;
}

} // namespace

QString BalloonBurstLine(int Others)
{
    // A Count of one arrives here as 0, and the empty line makes BalloonText add nothing.
    if (Others <= 0) return {};
    switch (RussianForm(Others)) {
    case 0:
        return QCoreApplication::translate("TTrayIcon", "и ещё %n файл", nullptr, Others);
    case 1:
        return QCoreApplication::translate("TTrayIcon", "и ещё %n файла", nullptr, Others);
    default:
        return QCoreApplication::translate("TTrayIcon", "и ещё %n файлов", nullptr, Others);
    }
}

QString BalloonEntryLine(const QString& Entry, int Files)
{
    QString count;
    switch (RussianForm(Files)) {
    case 0:
        count = QCoreApplication::translate("TTrayIcon", "%n файл", nullptr, Files);
        break;
    case 1:
        count = QCoreApplication::translate("TTrayIcon", "%n файла", nullptr, Files);
        break;
    default:
        count = QCoreApplication::translate("TTrayIcon", "%n файлов", nullptr, Files);
        break;
    }
    return Entry + QStringLiteral(": ") + count;
}

namespace {

bool IsBreak(QChar C)
{
    return C == QLatin1Char('\n') || C == QLatin1Char('\r');
}

} // namespace

QString BalloonText(const QString& Text, const QString& After)
{
    // Not escaped here: NotificationBody escapes the finished text once, After included, and a
    // second pass would spoil the first one's entities.
    QString out = BalloonDisplayText(Text, false);
    if (After.isEmpty()) return out;
    qsizetype end = out.size();
    while (end > 0 && IsBreak(out[end - 1])) --end;
    // Text "a\n\n" with After "b" has end 1 and becomes "a\nb\n\n": the trailing breaks stay
    // behind the new line.
    return out.left(end) + QLatin1Char('\n') + After + out.mid(end);
}

QString BalloonText(const QString& Text, int Count)
{
    return BalloonText(Text, BalloonBurstLine(Count - 1));
}

QString NotificationBody(const QString& Text, const QString& After, bool Markup)
{
    QString out = BalloonText(Text, After);
    // Text made of breaks only ends with begin equal to end, which gives an empty body.
    qsizetype begin = 0, end = out.size();
    while (begin < end && IsBreak(out[begin])) ++begin;
    while (end > begin && IsBreak(out[end - 1])) --end;
    out = out.mid(begin, end - begin);
    return Markup ? out.toHtmlEscaped() : out;
}

QString NotificationBody(const QString& Text, int Count, bool Markup)
{
    return NotificationBody(Text, BalloonBurstLine(Count - 1), Markup);
}

// The window has no parent, so its creator has to delete it; the labels and the timer are its
// children and go with it.
TBalloonTip::TBalloonTip()
    : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      FIcon(new QLabel(this)),
      FTitle(new QLabel(this)),
      FText(new QLabel(this)),
      FTimer(new QTimer(this))
{
    setObjectName(QStringLiteral("BalloonTip"));
    // Keeps the keyboard focus in the window the user is working in.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setBackgroundRole(QPalette::ToolTipBase);
    setForegroundRole(QPalette::ToolTipText);
    setAutoFillBackground(true);
    QFont bold = font();
    bold.setBold(true);
    FTitle->setFont(bold);
    for (QLabel* label : {FTitle, FText}) {
        label->setTextFormat(Qt::PlainText);
        label->setForegroundRole(QPalette::ToolTipText);
    }
    FText->setWordWrap(true);
    FText->setMaximumWidth(320);
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(10, 8, 10, 10);
    grid->setHorizontalSpacing(8);
    grid->addWidget(FIcon, 0, 0, Qt::AlignTop);
    grid->addWidget(FTitle, 0, 1);
    grid->addWidget(FText, 1, 1);
    // Ties the window to the layout's size hint, so that it shrinks again when a short message
    // follows a long one.
    grid->setSizeConstraint(QLayout::SetFixedSize);
    FTimer->setSingleShot(true);
    connect(FTimer, &QTimer::timeout, this, &QWidget::hide);
}

void TBalloonTip::ShowMessage(const QIcon& Icon, const QString& Title, const QString& Text, const QRect& Anchor,
                              int TimeoutMs)
{
    FIcon->setPixmap(Icon.isNull() ? QPixmap() : Icon.pixmap(16, 16));
    FIcon->setVisible(!Icon.isNull());
    FTitle->setText(Title);
    FTitle->setVisible(!Title.isEmpty());
    FText->setText(Text);
    // The size has to be settled for the new texts first, as the placing below uses width() and
    // height().
    adjustSize();

    // Beside the icon, on its side of the screen: above an icon in the lower
    // half, below one in the upper, its right edge under the icon's centre.
    const QRect anchor = Anchor.isEmpty() ? QRect(QCursor::pos(), QSize(1, 1)) : Anchor;
    QScreen* screen = QGuiApplication::screenAt(anchor.center());
    if (!screen) screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    // A centre at x 1900 and a width of 300 give a left edge of 1616, so the balloon reaches 16
    // pixels past the centre.
    QPoint place(anchor.center().x() - width() + 16, 0);
    place.setY(anchor.center().y() > area.center().y() ? anchor.top() - height() - 4 : anchor.bottom() + 4);
    // QRect::right() is the last pixel inside, hence the + 1. The inner max keeps the upper bound
    // from falling below the lower one, which std::clamp does not allow; a balloon wider than the
    // screen then starts at its left edge.
    place.setX(std::clamp(place.x(), area.left(), std::max(area.left(), area.right() - width() + 1)));
    place.setY(std::clamp(place.y(), area.top(), std::max(area.top(), area.bottom() - height() + 1)));
    move(place);
    show();
    raise();
    // Starting a running timer restarts it, so a replacing message gets its full time, one second
    // at least.
    FTimer->start(std::max(TimeoutMs, 1000));
}

QString TBalloonTip::Title() const
{
    return FTitle->text();
}

QString TBalloonTip::Text() const
{
    return FText->text();
}

void TBalloonTip::mousePressEvent(QMouseEvent* Event)
{
    // The old message is put away before OnClick runs, so a balloon shown from the callback is
    // neither hidden nor cut short by it.
    FTimer->stop();
    hide();
    if (Event->button() == Qt::LeftButton && OnClick) OnClick();
}

void TBalloonTip::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::ToolTipText));
    // A one-pixel pen draws the right and bottom lines just outside the rectangle it is given, so
    // it is made one pixel smaller to keep them in the window.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}
