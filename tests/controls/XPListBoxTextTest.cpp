#include "ListFixture.h"

#include <QFontMetrics>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

const TColor Back = RGB(230, 230, 230);

// Multi-line text: each expected line is a list of (x from left + 5, text)
// pieces, lines one font height apart from the row's top.
struct TMultiLineCase {
    std::string Name;
    QString Text;
    std::vector<std::vector<std::pair<int, QString>>> Lines; // x in tab stops
};
void PrintTo(const TMultiLineCase& C, std::ostream* Os)
{
    *Os << C.Name;
}

class XPListBoxMultiLine : public testing::TestWithParam<TMultiLineCase> {};

TEST_P(XPListBoxMultiLine, DrawsLinesFromLeftPlusFiveClippedToTheRow)
{
    const TMultiLineCase& c = GetParam();
    TListWindow w(160, 90);
    w.List->SetColor(Back);
    w.List->SetFontColor(RGB(0, 0, 160));
    w.List->SetItemHeight(20);
    w.List->SetMultiLine(true);
    w.List->addItem(QStringLiteral("x"));
    w.List->addItem(c.Text); // the last row: nothing below it may be inked
    ASSERT_TRUE(w.Show());

    const QFontMetrics fm(w.List->font());
    const int tab = 8 * fm.averageCharWidth();
    const QRect row(0, 20, 160, 20);
    const QImage expected = w.Expected([&](QPainter& P) {
        P.setPen(QColor(0, 0, 160));
        P.drawText(QPoint(5, fm.ascent()), QStringLiteral("x"));
        P.setClipRect(row.adjusted(5, 0, 0, 0));
        for (std::size_t i = 0; i < c.Lines.size(); ++i)
            for (const auto& piece : c.Lines[i])
                P.drawText(QPoint(5 + piece.first * tab, row.top() + int(i) * fm.height() + fm.ascent()),
                           piece.second);
    });
    const QImage image = w.Grab();
    EXPECT_EQ(DifferentPixels(image, expected), 0);
    // The expectation is not blank: each listed line that starts inside the row
    // leaves ink there.
    int inked = 0;
    for (int y = row.top(); y <= row.bottom(); ++y)
        for (int x = 0; x < 160; ++x) inked += At(expected, x, y) != Opaque(ColorToQColor(Back));
    EXPECT_GT(inked, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, XPListBoxMultiLine,
    testing::Values(
        // The window joins the two lines of a row with LF CR: one break, and no
        // stray blank at the start of the second line.
        TMultiLineCase{"LfCrIsOneBreak", QStringLiteral("Ab\n\rCd"), {{{0, "Ab"}}, {{0, "Cd"}}}},
        TMultiLineCase{"CrLfIsOneBreak", QStringLiteral("Ab\r\nCd"), {{{0, "Ab"}}, {{0, "Cd"}}}},
        TMultiLineCase{"LoneLfBreaks", QStringLiteral("Ab\nCd"), {{{0, "Ab"}}, {{0, "Cd"}}}},
        TMultiLineCase{"TabGoesToTheNextStop", QStringLiteral("a\tb\t\tc"), {{{0, "a"}, {1, "b"}, {3, "c"}}}},
        // A file name is data: no accelerator prefixes, no "&&" folded to one.
        TMultiLineCase{
            "AmpersandsAreDrawnAsTheyAre", QStringLiteral("R&D && c&\n\r&x"), {{{0, "R&D && c&"}}, {{0, "&x"}}}},
        // The second line runs past the row's bottom and is cut there; the third
        // starts below the row and is not drawn at all.
        TMultiLineCase{"CutAtTheRowsBottom", QStringLiteral("one\n\rtwo\n\rthree"), {{{0, "one"}}, {{0, "two"}}}}),
    [](const testing::TestParamInfo<TMultiLineCase>& Info) { return Info.param.Name; });

TEST(XPListBoxMultiLine, ALineTooWideForTheRowEndsInAnEllipsis)
{
    TListWindow w(160, 40);
    w.List->SetColor(Back);
    w.List->SetFontColor(clBlack);
    w.List->SetItemHeight(30);
    w.List->SetMultiLine(true);
    const QString longName = QString(60, QLatin1Char('W')) + QStringLiteral(".txt");
    w.List->addItem(QStringLiteral("Docs: \n\r") + longName + QStringLiteral("\tafter"));
    ASSERT_TRUE(w.Show());
    const QFontMetrics fm(w.List->font());
    const QString shown = fm.elidedText(longName, Qt::ElideRight, 160 - 5);
    ASSERT_TRUE(shown.endsWith(QChar(0x2026)));
    const QImage expected = w.Expected([&](QPainter& P) {
        P.setPen(QColor(Qt::black));
        P.drawText(QPoint(5, fm.ascent()), QStringLiteral("Docs: "));
        P.drawText(QPoint(5, fm.height() + fm.ascent()), shown);
    });
    const QImage image = w.Grab();
    EXPECT_EQ(DifferentPixels(image, expected), 0);
    // Nothing of the name is cut by the row's edge: the last columns hold no
    // ink of a half-drawn letter.
    for (int y = fm.height(); y < 2 * fm.height(); ++y) EXPECT_EQ(At(image, 159, y), Opaque(ColorToQColor(Back)));
}

// A deep tree's rows look alike when cut at their ends: the cut goes before
// the last '/' instead, in the rows and in the log's lines alike.
TEST(XPListBoxMultiLine, APathTooWideIsCutBeforeItsLastPartAndTheStartStays)
{
    TListWindow w(160, 40);
    w.List->SetColor(Back);
    w.List->SetFontColor(clBlack);
    w.List->SetItemHeight(30);
    w.List->SetMultiLine(true);
    w.List->SetCutPathsInMiddle(true);
    const QString path = QStringLiteral("2026/Отпуск в Крыму, июль/день первый/IMG_0001.jpg");
    w.List->addItem(QStringLiteral("Фото: \n\r") + path);
    ASSERT_TRUE(w.Show());
    const QFontMetrics fm(w.List->font());
    const QString shown = CutPathInMiddle(path, fm, 160 - 5);
    EXPECT_TRUE(shown.startsWith(QStringLiteral("2026/"))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("\u2026/IMG_0001.jpg"))) << shown.toStdString();
    const QImage expected = w.Expected([&](QPainter& P) {
        P.setPen(QColor(Qt::black));
        P.drawText(QPoint(5, fm.ascent()), QStringLiteral("Фото: "));
        P.drawText(QPoint(5, fm.height() + fm.ascent()), shown);
    });
    EXPECT_EQ(DifferentPixels(w.Grab(), expected), 0);
}

TEST(CutPathInMiddle, KeepsTheStartAndTheLastPartWithinTheWidth)
{
    QFont font = ListFont(false);
    const QFontMetrics fm(font);
    const QString e(QChar(0x2026));
    struct TCase {
        const char* What;
        QString Line;
        int Width;
        QString Start, End; // what the result begins and ends with
    };
    const QString log = QStringLiteral("12:00:00 новый Фото: 2026/Отпуск в Крыму, июль/IMG_0001.jpg");
    const QString name = QStringLiteral("IMG_0001_с_очень_длинным_названием_из_поездки.jpg");
    const TCase cases[] = {
        {"fits", QStringLiteral("2026/a.jpg"), 400, QStringLiteral("2026/a.jpg"), QStringLiteral("2026/a.jpg")},
        {"log line", log, fm.horizontalAdvance(log) - 30, QStringLiteral("12:00:00 новый Фото: "),
         e + QStringLiteral("/IMG_0001.jpg")},
        {"no folder", name, 120, name.left(3), e},
        {"last part too wide", QStringLiteral("a/") + name, 120, e + QStringLiteral("/IMG"), e},
    };
    for (const TCase& c : cases) {
        const QString cut = CutPathInMiddle(c.Line, fm, c.Width);
        EXPECT_LE(fm.horizontalAdvance(cut), c.Width) << c.What;
        EXPECT_TRUE(cut.startsWith(c.Start)) << c.What << ": " << cut.toStdString();
        EXPECT_TRUE(cut.endsWith(c.End)) << c.What << ": " << cut.toStdString();
    }
}

// Single-line text: one colour per code point, drawn one after another from
// left + 2 with the top of the character cell on the row's top.
struct TSingleLineCase {
    std::string Name;
    TColor FontColor;
    TColor UpperColor;
    QString Text;
    std::vector<TColor> Colors;
};
void PrintTo(const TSingleLineCase& C, std::ostream* Os)
{
    *Os << C.Name;
}

class XPListBoxSingleLine : public testing::TestWithParam<TSingleLineCase> {};

TEST_P(XPListBoxSingleLine, CapitalsInTheirColourOthersBlackAfterTheFirst)
{
    const TSingleLineCase& c = GetParam();
    ASSERT_EQ(c.Text.size(), qsizetype(c.Colors.size()));
    TListWindow w(200, 40);
    w.List->SetColor(Back);
    w.List->SetFontColor(c.FontColor);
    w.List->SetUpperCharColor(c.UpperColor);
    w.List->SetItemHeight(20);
    w.List->addItem(QStringLiteral("row 0"));
    w.List->addItem(c.Text);
    ASSERT_TRUE(w.Show());

    const QFontMetrics fm(w.List->font());
    const QImage expected = w.Expected([&](QPainter& P) {
        // Row 0 has no capital: all of it in the font's colour.
        P.setPen(ColorToQColor(c.FontColor));
        int x = 2;
        for (QChar ch : QStringLiteral("row 0")) {
            P.drawText(QPoint(x, fm.ascent()), QString(ch));
            x += fm.horizontalAdvance(QString(ch));
        }
        x = 2;
        for (int i = 0; i < c.Text.size(); ++i) {
            const QString one(c.Text.at(i));
            P.setPen(ColorToQColor(c.Colors[i]));
            P.drawText(QPoint(x, 20 + fm.ascent()), one);
            x += fm.horizontalAdvance(one);
        }
    });
    EXPECT_EQ(DifferentPixels(w.Grab(), expected), 0);
}

const TColor Blue = RGB(0, 0, 200), Upper = RGB(200, 0, 0);

INSTANTIATE_TEST_SUITE_P(
    Table, XPListBoxSingleLine,
    testing::Values(
        // Ф (212 in Windows-1251), three lower-case letters, a blank, A, a digit.
        TSingleLineCase{"CyrillicAndLatinCapitals",
                        clBlack,
                        Upper,
                        QStringLiteral("Фыва A1"),
                        {Upper, clBlack, clBlack, clBlack, clBlack, Upper, clBlack}},
        TSingleLineCase{"FontColourUntilTheFirstCapital",
                        Blue,
                        Upper,
                        QStringLiteral("abCde"),
                        {Blue, Blue, Upper, clBlack, clBlack}},
        // Ё lies outside А..Я in the code page: not a capital here.
        TSingleLineCase{"YoIsNotACapital", Blue, Upper, QStringLiteral("ЁжЯё"), {Blue, Blue, Upper, clBlack}},
        // Capitals asked for in black never change the colour from black's view,
        // so the whole text keeps the font's colour.
        TSingleLineCase{
            "BlackCapitalsKeepTheFontColour", Blue, clBlack, QStringLiteral("aBcD"), {Blue, Blue, Blue, Blue}}),
    [](const testing::TestParamInfo<TSingleLineCase>& Info) { return Info.param.Name; });

} // namespace
