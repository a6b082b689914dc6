// The three lists of the main window, as the window sets them up, rendered to
// PNG files in the build folder for a person to look at.
#include "ListFixture.h"

#include <QDir>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#ifndef SENTINAX_SCREENSHOT_DIR
#error "SENTINAX_SCREENSHOT_DIR must name the folder for the screenshots"
#endif

namespace {

// One list setup and the rows to show in it. Selected must be the index of an existing row that
// ends at least two pixels above the bottom of the viewport, because the test reads a pixel below
// it.
struct TConfig {
    std::string Name;
    TColor ItemBorderColor;
    TColor UpperCharColor;
    int ItemHeight;
    int Width, Height;
    std::vector<QString> Items;
    int Selected;
    int TwoLineRow; // an unselected row whose two lines must both show; -1 none
};
void PrintTo(const TConfig& C, std::ostream* Os)
{
    *Os << C.Name;
}

// Adds nothing to the base; TEST_P and the instantiation are tied together by this class name.
class XPListBoxScreenshot : public testing::TestWithParam<TConfig> {};

TEST_P(XPListBoxScreenshot, MainWindowConfiguration)
{
    const TConfig& c = GetParam();
    // The last argument leaves font smoothing on, unlike the fixture's default, so glyph edges may
    // have blended colours. The checks below therefore look at flat areas or at a darkness
    // threshold, not at exact glyph colours.
    TListWindow w(c.Width, c.Height, false);
    TXPListBox& list = *w.List;
    list.SetMultiLine(true);
    list.SetUseGradient(false);
    list.SetItemSelectedColor(clWhite);
    list.SetColor(clBtnFace);
    list.SetFontColor(clBlack);
    list.SetItemBorderColor(c.ItemBorderColor);
    list.SetUpperCharColor(c.UpperCharColor);
    list.SetItemHeight(c.ItemHeight);
    for (const QString& item : c.Items) list.addItem(item);
    // Comes after the rows are added, since the index refers to one of them.
    list.SetItemIndex(c.Selected);
    ASSERT_TRUE(w.Show());

    const QImage image = w.Grab();
    const QString dir = QStringLiteral(SENTINAX_SCREENSHOT_DIR);
    // mkpath also succeeds when the folder already exists, so repeated runs pass here and save
    // over the earlier pictures.
    ASSERT_TRUE(QDir().mkpath(dir));
    const QString file = dir + "/xplistbox-" + QString::fromStdString(c.Name) + ".png";
    ASSERT_TRUE(image.save(file)) << file.toStdString();

    // visualRect answers in viewport coordinates and Grab takes the viewport, so the rectangle
    // indexes the image directly.
    const QRect selected = list.visualRect(list.model()->index(c.Selected, 0));
    // The corner pixel belongs to the frame. In the "log" case the frame has the same colour as
    // the list's background, so it does not stand out there.
    EXPECT_EQ(At(image, selected.left(), selected.top()), Opaque(ColorToQColor(c.ItemBorderColor)));
    // QRect::right() is the last column inside the rectangle, where the frame runs; one column
    // further in is the selected row's white fill.
    EXPECT_EQ(At(image, selected.right() - 1, selected.center().y()), Opaque(QColor(Qt::white)));
    // Two pixels below the selected row the list's own colour must be back, which shows that the
    // white fill ends with the row.
    EXPECT_EQ(At(image, selected.right() - 1, selected.bottom() + 2), Opaque(ColorToQColor(clBtnFace)));

    if (c.TwoLineRow >= 0) {
        // Dark ink in the band of each of the two lines.
        const QRect row = list.visualRect(list.model()->index(c.TwoLineRow, 0));
        // The bands start at the row's top and are one font height each, so the row must be at
        // least two font heights tall or the second band would read the row below.
        const int lineHeight = QFontMetrics(list.font()).height();
        for (int line = 0; line < 2; ++line) {
            int dark = 0;
            // Each comparison adds 0 or 1 to the count. The threshold takes in more than black:
            // maroon (128, 0, 0) has a qGray of 128 * 11 / 32 = 44 and counts as ink.
            for (int y = row.top() + line * lineHeight; y < row.top() + (line + 1) * lineHeight; ++y)
                for (int x = row.left(); x <= row.right(); ++x) dark += qGray(image.pixel(x, y)) < 100;
            EXPECT_GT(dark, 0) << "line " << line << " of row " << c.TwoLineRow;
        }
    }
}

// Each Name also becomes part of the file name, as in xplistbox-files.png, so two equal names
// would share one picture. In "log" three rows of 25 need 75 pixels but the list is 70 high, so
// the last row, its only two-line one, is cut off and TwoLineRow is -1.
INSTANTIATE_TEST_SUITE_P(MainWindow, XPListBoxScreenshot,
                         testing::Values(TConfig{"files",
                                                 clBlack,
                                                 clGray,
                                                 35,
                                                 220,
                                                 160,
                                                 {QStringLiteral("Текстовый документ: \n\rотчёт за март.txt"),
                                                  QStringLiteral("Текстовый документ: \n\rnotes.txt"),
                                                  QStringLiteral("Видео: \n\rVacation 2023.avi"),
                                                  QStringLiteral("Видео: \n\rclip.avi")},
                                                 1,
                                                 0},
                                         TConfig{"log",
                                                 clBtnFace,
                                                 clBlack,
                                                 25,
                                                 370,
                                                 70,
                                                 {QStringLiteral("14:03:27 новый Текстовый документ: notes.txt"),
                                                  QStringLiteral("14:02:10 удалён Видео: clip.avi"),
                                                  QStringLiteral("Текстовый документ: \n\rотчёт за март.txt")},
                                                 0,
                                                 -1},
                                         TConfig{"types",
                                                 clBlack,
                                                 clMaroon,
                                                 35,
                                                 220,
                                                 160,
                                                 {QStringLiteral("Текстовый документ\n\rРасширение: .txt"),
                                                  QStringLiteral("Видео\n\rРасширение: .av*"),
                                                  QStringLiteral("Таблица\n\rРасширение: .t?t")},
                                                 1,
                                                 2}),
                         [](const testing::TestParamInfo<TConfig>& Info) { return Info.param.Name; });

} // namespace
