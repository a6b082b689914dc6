/*
 * Checks the gradient fill and the colour conversion of XPListBox.h pixel by pixel in off-screen
 * images. Table cases go through Render, which fills an image with a marker colour, sets a pen and
 * paints inside a margin; the parameterised test then holds every pixel against the case's list,
 * so missing and stray lines both fail. The separate tests cover a taller fill given as a QRect,
 * system colours and the conversion of single values. One of them swaps the application palette,
 * which is shared state, and puts it back after painting.
 */
#include "XPListBox.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPalette>

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Differs from black, so a black line that was never drawn still shows. The alpha byte is FF
// because QImage::pixel returns opaque values for Format_RGB32, which lets a pixel be compared
// with this constant without a mask.
constexpr QRgb Untouched = 0xFF010203;

QRgb Rgb(int R, int G, int B)
{
    return qRgb(R, G, B);
}

struct TGradientCase {
    // Ends up in the test's name, so GoogleTest needs it unique and made of letters, digits and
    // underscores.
    std::string Name;
    std::vector<TColor> Colors;
    bool Horizontal;
    int Extent; // along the gradient
    int Across; // size of the rectangle the other way
    // Colour at each offset from the start edge; nullopt = not painted. Offsets
    // past the list must stay unpainted too.
    std::vector<std::optional<QRgb>> Expected;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TGradientCase.
void PrintTo(const TGradientCase& C, std::ostream* Os)
{
    *Os << C.Name;
}

// Paints the case into an image with a margin of 2 pixels round the rectangle,
// so that anything drawn past an edge shows.
QImage Render(const TGradientCase& C, QPen& PenAfter, const QPen& PenBefore)
{
    const int margin = 2;
    // Four more pixels lie beyond the far margin because a fill may run past the rectangle. With
    // Extent 3 the image is 11 long and covers offsets -2 to 8, so a line at offset 3 is seen.
    const int along = C.Extent + 2 * margin + 4;
    const int across = C.Across + 2 * margin;
    QImage image(C.Horizontal ? along : across, C.Horizontal ? across : along, QImage::Format_RGB32);
    image.fill(Untouched);
    QPainter painter(&image);
    painter.setPen(PenBefore);
    const int left = margin, top = margin;
    // Both far edges are one past the last pixel: with Extent 4 along the gradient, the lines
    // expected are at 2 to 5 and the edge is 6.
    const int right = C.Horizontal ? left + C.Extent : left + C.Across;
    const int bottom = C.Horizontal ? top + C.Across : top + C.Extent;
    GradientFill(painter, left, top, right, bottom, C.Horizontal, C.Colors);
    // Must be read before end(), since an inactive painter no longer holds the pen that the fill
    // left.
    PenAfter = painter.pen();
    painter.end();
    return image;
}

class GradientFillCases : public testing::TestWithParam<TGradientCase> {};

TEST_P(GradientFillCases, PaintsExactlyTheExpectedLines)
{
    const TGradientCase& c = GetParam();
    // Colour, width and style all differ from a default pen, so a fill that leaves a fresh pen
    // behind instead of the caller's is caught.
    const QPen before(QColor(9, 8, 7), 3, Qt::DashLine);
    QPen after;
    const QImage image = Render(c, after, before);
    EXPECT_EQ(after, before) << "the pen must be left as it was";

    const int margin = 2;
    const int along = c.Horizontal ? image.width() : image.height();
    const int acrossSize = c.Horizontal ? image.height() : image.width();
    for (int a = 0; a < along; ++a) {
        const int offset = a - margin;
        // Stays empty in the margin before the start edge and past the end of the list, and empty
        // means Untouched below. A case with an empty list therefore demands an image without a
        // single painted pixel.
        std::optional<QRgb> want;
        if (offset >= 0 && offset < int(c.Expected.size())) want = c.Expected[offset];
        for (int b = 0; b < acrossSize; ++b) {
            const bool inside = b >= margin && b < margin + c.Across;
            const QRgb got = c.Horizontal ? image.pixel(a, b) : image.pixel(b, a);
            const QRgb expected = (inside && want) ? *want : Untouched;
            // Comparing channel by channel gives decimal values in a failure, and ASSERT stops at
            // the first wrong pixel.
            ASSERT_EQ(qRed(got), qRed(expected)) << "offset " << offset << ", across " << b - margin;
            ASSERT_EQ(qGreen(got), qGreen(expected)) << "offset " << offset << ", across " << b - margin;
            ASSERT_EQ(qBlue(got), qBlue(expected)) << "offset " << offset << ", across " << b - margin;
        }
    }
}

const TColor C0 = RGB(0, 0, 0), C1 = RGB(200, 100, 40), C2 = RGB(50, 250, 10);

// With several segments the expected colours fit a segment length of Extent divided by the number
// of segments, rounded half to even, with the last segment taking the rest. Seven lines over two
// segments give 3.5, so 4, and C1 lands on offset 4; five lines give 2.5, so 2, and C1 lands on
// offset 2.
INSTANTIATE_TEST_SUITE_P(
    Table, GradientFillCases,
    testing::Values(
        TGradientCase{"RedDownOverFourLines",
                      {RGB(255, 0, 0), RGB(0, 0, 0)},
                      false,
                      4,
                      3,
                      {Rgb(255, 0, 0), Rgb(170, 0, 0), Rgb(85, 0, 0), Rgb(0, 0, 0)}},
        // The rounded thirds lie just below 1/3 and 2/3: in extended precision the
        // products stay below 85 and 170 and are cut to 84 and 169.
        TGradientCase{"RedUpOverFourLinesVertical",
                      {RGB(0, 0, 0), RGB(255, 0, 0)},
                      true,
                      4,
                      3,
                      {Rgb(0, 0, 0), Rgb(84, 0, 0), Rgb(169, 0, 0), Rgb(255, 0, 0)}},
        TGradientCase{"ThreeColoursOverSevenSegmentOfFour",
                      {C0, C1, C2},
                      false,
                      7,
                      2,
                      {Rgb(0, 0, 0), Rgb(50, 25, 10), Rgb(100, 50, 20), Rgb(150, 75, 30), Rgb(200, 100, 40),
                       Rgb(125, 175, 25), Rgb(50, 250, 10)}},
        TGradientCase{"ThreeColoursOverFiveHalfGoesToEven",
                      {C0, C1, C2},
                      true,
                      5,
                      2,
                      {Rgb(0, 0, 0), Rgb(100, 50, 20), Rgb(200, 100, 40), Rgb(125, 175, 25), Rgb(50, 250, 10)}},
        TGradientCase{
            "OnePixelHighIsFirstColour", {RGB(10, 20, 30), RGB(200, 210, 220)}, false, 1, 5, {Rgb(10, 20, 30)}},
        TGradientCase{"EmptyRectangleDrawsNothing", {RGB(10, 20, 30), RGB(200, 210, 220)}, false, 0, 5, {}},
        TGradientCase{"OneColourDrawsNothing", {RGB(10, 20, 30)}, false, 6, 5, {}},
        TGradientCase{"NoColourDrawsNothing", {}, true, 6, 5, {}},
        // s = 1: the first three segments end one line further each, so the
        // third reaches offset 3, one line past the rectangle; the last draws none.
        TGradientCase{"FiveColoursOverThreeOverrun",
                      {RGB(10, 0, 0), RGB(20, 0, 0), RGB(30, 0, 0), RGB(40, 0, 0), RGB(50, 0, 0)},
                      false,
                      3,
                      2,
                      {Rgb(10, 0, 0), Rgb(20, 0, 0), Rgb(30, 0, 0), Rgb(40, 0, 0)}}),
    [](const testing::TestParamInfo<TGradientCase>& Info) { return Info.param.Name; });

// Row r lies r/34 of the way between the two colours, and fractions are cut off. In row 1 green is
// 214 - 86/34 = 211.47, so 211, and blue is 193 - 129/34 = 189.2, so 189.
TEST(GradientFill, ListBoxColoursOverThirtyFiveRows)
{
    QImage image(6, 37, QImage::Format_RGB32);
    image.fill(Untouched);
    QPainter painter(&image);
    // Red is the low byte of a colour value, so 0x00C1D6FF is red 255, green 214, blue 193.
    GradientFill(painter, QRect(1, 1, 4, 35), false, {0x00C1D6FF, 0x004080FF});
    painter.end();

    const struct {
        int Row;
        QRgb Color;
    } rows[] = {{0, Rgb(255, 214, 193)},
                {1, Rgb(255, 211, 189)},
                {17, Rgb(255, 171, 128)},
                {33, Rgb(255, 130, 67)},
                {34, Rgb(255, 128, 64)}};
    for (const auto& r : rows)
        for (int x = 1; x <= 4; ++x)
            EXPECT_EQ(image.pixel(x, 1 + r.Row) & 0xFFFFFF, r.Color & 0xFFFFFF) << "row " << r.Row << " x " << x;
    // The end points of the lines and the line past the bottom are not painted.
    for (int y = 0; y < 37; ++y) {
        EXPECT_EQ(image.pixel(0, y), Untouched) << y;
        EXPECT_EQ(image.pixel(5, y), Untouched) << y;
    }
    EXPECT_EQ(image.pixel(2, 0), Untouched);
    EXPECT_EQ(image.pixel(2, 36), Untouched);
}

TEST(GradientFill, SystemColoursFollowTheApplicationPalette)
{
    const QPalette saved = QApplication::palette();
    QPalette palette = saved;
    // Only the Active group changes, so a lookup in another group would return the old colours.
    palette.setColor(QPalette::Active, QPalette::Button, QColor(11, 22, 33));
    palette.setColor(QPalette::Active, QPalette::Highlight, QColor(44, 55, 66));
    QApplication::setPalette(palette);

    QImage image(3, 2, QImage::Format_RGB32);
    image.fill(Untouched);
    QPainter painter(&image);
    GradientFill(painter, QRect(0, 0, 3, 2), false, {clBtnFace, clHighlight});
    painter.end();
    // Later tests in the same process read this palette too, so it must not keep the test colours.
    QApplication::setPalette(saved);

    EXPECT_EQ(image.pixel(1, 0) & 0xFFFFFF, Rgb(11, 22, 33) & 0xFFFFFF);
    EXPECT_EQ(image.pixel(1, 1) & 0xFFFFFF, Rgb(44, 55, 66) & 0xFFFFFF);
}

TEST(Color, RgbValuesAndSystemColoursResolve)
{
    EXPECT_EQ(ColorToQColor(0x004080FF), QColor(255, 128, 64));
    EXPECT_EQ(ColorToQColor(clMaroon), QColor(128, 0, 0));
    // Only the low three bytes of a value without the system bit are a colour.
    EXPECT_EQ(ColorToRGB(0x02C1D6FF), TColor(0x00C1D6FF));
    const QPalette p = QApplication::palette();
    // Rebuilds the colour from its 8-bit channels with full alpha, because QColor's equality also
    // compares alpha and the finer 16-bit components a palette may hold.
    auto opaque = [](QColor C) { return QColor(C.red(), C.green(), C.blue()); };
    EXPECT_EQ(ColorToQColor(clBtnFace), opaque(p.color(QPalette::Active, QPalette::Button)));
    EXPECT_EQ(ColorToQColor(clHighlight), opaque(p.color(QPalette::Active, QPalette::Highlight)));
    EXPECT_EQ(ColorToQColor(clHighlightText), opaque(p.color(QPalette::Active, QPalette::HighlightedText)));
    EXPECT_EQ(ColorToQColor(clWindow), opaque(p.color(QPalette::Active, QPalette::Base)));
    EXPECT_EQ(ColorToQColor(clWindowText), opaque(p.color(QPalette::Active, QPalette::Text)));
    EXPECT_EQ(clBtnFace, TColor(0x8000000F));
}

} // namespace
