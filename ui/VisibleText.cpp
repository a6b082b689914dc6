#include "VisibleText.h"

namespace {

// Valid text that acts on how a line is laid out: the C1 controls, the line
// and paragraph separators, and the marks and controls of bidirectional text
// (an override can make "gpj.exe" show as "exe.jpg").
bool Reorders(char32_t Cp)
{
    return (Cp >= 0x80 && Cp <= 0x9F) || Cp == 0x061C || Cp == 0x200E || Cp == 0x200F ||
           (Cp >= 0x2028 && Cp <= 0x202E) || (Cp >= 0x2066 && Cp <= 0x2069);
}

} // namespace

QString VisibleText(const QString& Text)
{
    const auto hex = [](unsigned Value, int Digits) {
        return QString::number(Value, 16).rightJustified(Digits, QLatin1Char('0'));
    };
    QString out;
    out.reserve(Text.size());
    // Every code point of the set lies in the first plane: a surrogate is
    // never one of them, and a pair passes whole.
    for (const QChar c : Text) {
        const char16_t u = c.unicode();
        if (u == u'\t') out += QStringLiteral("\\t");
        else if (u == u'\n') out += QStringLiteral("\\n");
        else if (u == u'\r') out += QStringLiteral("\\r");
        else if (u < 0x20 || u == 0x7F) out += QStringLiteral("\\x") + hex(u, 2);
        else if (Reorders(u)) out += QStringLiteral("\\u") + hex(u, 4);
        else out += c;
    }
    return out;
}

QString VisibleText(const std::string& Utf8)
{
    return VisibleText(QString::fromUtf8(Utf8.data(), qsizetype(Utf8.size())));
}
