#include "Balloon.h"

#include <QCoreApplication>

QString BalloonDisplayText(const QString& Text, bool Markup)
{
    QString out = Text;
    out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return Markup ? out.toHtmlEscaped() : out;
}

QString BalloonBurstLine(int Others)
{
    if (Others <= 0) return {};
    // The Russian word follows the count's last digits (1, 21, 101 файл;
    // 2-4, 22-24 файла; 5-20, 25-30 файлов); each form has the English
    // numerus forms of its own.
    const int tens = Others % 100, ones = Others % 10;
    if (ones == 1 && tens != 11) return QCoreApplication::translate("TTrayIcon", "и ещё %n файл", nullptr, Others);
    if (ones >= 2 && ones <= 4 && (tens < 12 || tens > 14))
        return QCoreApplication::translate("TTrayIcon", "и ещё %n файла", nullptr, Others);
    return QCoreApplication::translate("TTrayIcon", "и ещё %n файлов", nullptr, Others);
}

namespace {

bool IsBreak(QChar C) { return C == QLatin1Char('\n') || C == QLatin1Char('\r'); }

} // namespace

QString BalloonText(const QString& Text, int Count)
{
    QString out = BalloonDisplayText(Text, false);
    const QString burst = BalloonBurstLine(Count - 1);
    if (burst.isEmpty()) return out;
    qsizetype end = out.size();
    while (end > 0 && IsBreak(out[end - 1])) --end;
    return out.left(end) + QLatin1Char('\n') + burst + out.mid(end);
}

QString NotificationBody(const QString& Text, int Count, bool Markup)
{
    QString out = BalloonText(Text, Count);
    qsizetype begin = 0, end = out.size();
    while (begin < end && IsBreak(out[begin])) ++begin;
    while (end > begin && IsBreak(out[end - 1])) --end;
    out = out.mid(begin, end - begin);
    return Markup ? out.toHtmlEscaped() : out;
}
