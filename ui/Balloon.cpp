#include "Balloon.h"

QString BalloonDisplayText(const QString& Text, bool Markup)
{
    QString out = Text;
    out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return Markup ? out.toHtmlEscaped() : out;
}

QString BalloonBurstLine(int Others)
{
    if (Others <= 0) return {};
    // Russian counts: 1, 21, 101 файл; 2-4, 22-24 файла; 5-20, 25-30 файлов.
    const int tens = Others % 100, ones = Others % 10;
    const char* word = (ones == 1 && tens != 11)                           ? "файл"
                       : (ones >= 2 && ones <= 4 && (tens < 12 || tens > 14)) ? "файла"
                                                                              : "файлов";
    return QString::fromUtf8("и ещё %1 %2").arg(Others).arg(QString::fromUtf8(word));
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
