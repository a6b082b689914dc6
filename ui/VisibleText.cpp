#include "VisibleText.h"

#include "NameEscape.h"

QString VisibleText(const QString& Text)
{
    const auto hex = [](unsigned Value, int Digits) {
        return QString::number(Value, 16).rightJustified(Digits, QLatin1Char('0'));
    };
    QString out;
    out.reserve(Text.size());
    // Every code point MovesOrReorders names lies in the first plane: a
    // surrogate is never one of them, and a pair passes whole.
    for (const QChar c : Text) {
        const char16_t u = c.unicode();
        if (u == u'\t') out += QStringLiteral("\\t");
        else if (u == u'\n') out += QStringLiteral("\\n");
        else if (u == u'\r') out += QStringLiteral("\\r");
        else if (u < 0x20 || u == 0x7F) out += QStringLiteral("\\x") + hex(u, 2);
        else if (MovesOrReorders(u)) out += QStringLiteral("\\u") + hex(u, 4);
        else out += c;
    }
    return out;
}

QString VisibleText(const std::string& Utf8)
{
    return VisibleText(QString::fromUtf8(Utf8.data(), qsizetype(Utf8.size())));
}
