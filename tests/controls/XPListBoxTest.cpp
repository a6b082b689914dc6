/*
 * Checks the list box's defaults, row geometry, painted pixels and selection after rows are
 * removed. Most tests share a fixture that shows a 120 by 100 window with three empty rows, 20
 * pixels high, the middle one selected. They then change a setting and read back either row
 * rectangles or pixels of a grabbed image. The removal test builds a new window for each table
 * case, so no selection carries over from one to the next.
 */
#include "ListFixture.h"
#include "TempDir.h"

#include <QApplication>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The three differ from one another in each channel and none is symmetric in red and blue, so a
// wrong colour or swapped channels cannot match by accident.
const TColor Back = RGB(10, 20, 30), Fill = RGB(200, 210, 220), Frame = RGB(1, 100, 2);

void AddRows(TXPListBox& List, int Count, const QString& Text = QString())
{
    for (int i = 0; i < Count; ++i) List.addItem(Text);
}

TEST(IsUpperChar, LatinAndCyrillicCapitalsOnly)
{
    // The table holds both ends of each accepted range, 65 to 90 and 192 to 223, and the bytes
    // just outside them. Byte 168 is Ё in Windows-1251, which lies apart from А..Я and does not
    // count.
    const struct {
        unsigned char Byte;
        bool Upper;
    } cases[] = {{65, true},  {90, true},   {192, true},  {223, true}, {64, false},
                 {91, false}, {191, false}, {224, false}, {168, false}};
    for (const auto& c : cases) EXPECT_EQ(IsUpperChar(c.Byte), c.Upper) << int(c.Byte);
}

TEST(XPListBox, ConstructorValues)
{
    TXPListBox list;
    // With red in the lowest byte, 4227327 is 0x004080FF, or (255, 128, 64), and 12703487 is
    // 0x00C1D6FF, or (255, 214, 193).
    EXPECT_EQ(list.ItemBorderColor(), TColor(4227327));
    EXPECT_EQ(list.ItemSelectedColor(), TColor(12703487));
    EXPECT_EQ(list.UpperCharColor(), clMaroon);
    EXPECT_FALSE(list.UseGradient());
    EXPECT_FALSE(list.MultiLine());
    EXPECT_EQ(list.ItemHeight(), 16);
}

class XPListBoxRows : public testing::Test {
protected:
    TListWindow W{120, 100};
    void SetUp() override
    {
        W.List->SetColor(Back);
        W.List->SetItemSelectedColor(Fill);
        W.List->SetItemBorderColor(Frame);
        W.List->SetItemHeight(20);
        // Rows without text leave no ink, so tests can predict the colour of a whole row.
        AddRows(*W.List, 3);
        W.List->SetItemIndex(1);
        ASSERT_TRUE(W.Show());
    }
    // Focus comes from the window system some time after it is asked for, so events are pumped
    // until the list has it or ten seconds pass.
    bool WaitForFocus()
    {
        return WaitFor([&] { return W.List->hasFocus(); }, std::chrono::seconds(10), PumpEvents);
    }
};

TEST_F(XPListBoxRows, FixedHeightRowsSpanTheWidth)
{
    // Three rows of 20 take 60 of the 100 pixels, so no scroll bar narrows them.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(W.List->visualRect(W.List->model()->index(i, 0)), QRect(0, 20 * i, 120, 20)) << i;
    W.List->SetItemHeight(35);
    PumpEvents();
    // Three rows of 35 no longer fit: the scroll bar takes its share of the width.
    const int width = W.List->viewport()->width();
    EXPECT_LT(width, 120);
    EXPECT_EQ(W.List->visualRect(W.List->model()->index(2, 0)), QRect(0, 70, width, 35));
}

TEST_F(XPListBoxRows, UnselectedInColourSelectedFilledInsideAFrame)
{
    const QImage image = W.Grab();
    ASSERT_EQ(image.size(), QSize(120, 100));
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 120; ++x) {
            QRgb want = Opaque(ColorToQColor(Back));
            // Row 1 covers y 20 to 39. The frame is its outermost ring of pixels, inside the row's
            // rectangle, so rows 0 and 2 keep their full background.
            if (y >= 20 && y < 40) {
                const bool edge = x == 0 || x == 119 || y == 20 || y == 39;
                want = Opaque(ColorToQColor(edge ? Frame : Fill));
            }
            // A fatal check stops at the first wrong pixel instead of reporting up to 12000 of
            // them.
            ASSERT_EQ(At(image, x, y), want) << x << "," << y;
        }
}

TEST_F(XPListBoxRows, SystemColoursAreResolvedWhenDrawn)
{
    W.List->SetColor(clBtnFace);
    W.List->SetItemBorderColor(clHighlight);
    const QImage image = W.Grab();
    const QPalette p = QApplication::palette();
    // The points are row 0, the empty area below the last row, which ends at y 59, and the left
    // edge of row 1. Expected values come from the palette, so the test holds under any theme.
    EXPECT_EQ(At(image, 50, 5), Opaque(p.color(QPalette::Active, QPalette::Button)));
    EXPECT_EQ(At(image, 50, 90), Opaque(p.color(QPalette::Active, QPalette::Button)));
    EXPECT_EQ(At(image, 0, 30), Opaque(p.color(QPalette::Active, QPalette::Highlight)));
    EXPECT_EQ(At(image, 50, 30), Opaque(ColorToQColor(Fill)));
}

TEST_F(XPListBoxRows, GradientRowHasNoFrame)
{
    W.List->SetItemHeight(35);
    W.List->SetItemSelectedColor(0x00C1D6FF);
    W.List->SetItemBorderColor(0x004080FF);
    W.List->SetUseGradient(true);
    PumpEvents();
    const QImage image = W.Grab();
    // Each channel runs linearly over 34 steps with the fraction dropped. In row 1 green is 214 -
    // 86/34 = 211.47, giving 211, and blue is 193 - 129/34 = 189.2, giving 189.
    const struct {
        int Row;
        QRgb Color;
    } rows[] = {{0, qRgb(255, 214, 193)},
                {1, qRgb(255, 211, 189)},
                {17, qRgb(255, 171, 128)},
                {33, qRgb(255, 130, 67)},
                {34, qRgb(255, 128, 64)}};
    for (const auto& r : rows)
        for (int x : {0, 60, image.width() - 1})
            EXPECT_EQ(At(image, x, 35 + r.Row), r.Color & 0xFFFFFF) << r.Row << " x " << x;
    // The selected row covers y 35 to 69; these two pixels lie just outside it and show that the
    // gradient does not spill over.
    EXPECT_EQ(At(image, 60, 34), Opaque(ColorToQColor(Back)));
    EXPECT_EQ(At(image, 60, 70), Opaque(ColorToQColor(Back)));
}

TEST_F(XPListBoxRows, ReplacedDelegateIsNeverAskedToPaint)
{
    struct TCountingDelegate : QStyledItemDelegate {
        mutable int Paints = 0;
        void paint(QPainter*, const QStyleOptionViewItem&, const QModelIndex&) const override { ++Paints; }
        QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return QSize(1, 20); }
    } delegate;
    W.List->setItemDelegate(&delegate);
    W.List->Draws = 0;
    const QImage image = W.Grab();
    EXPECT_EQ(delegate.Paints, 0);
    // One grab draws each of the three rows once, through the list's own drawing.
    EXPECT_EQ(W.List->Draws, 3);
    EXPECT_EQ(At(image, 50, 30), Opaque(ColorToQColor(Fill)));
    // The delegate is a local of this test while the list belongs to the fixture and outlives it,
    // so it is detached before it goes out of scope.
    W.List->setItemDelegate(nullptr);
}

TEST_F(XPListBoxRows, FocusedRowGetsADottedRectangleOverTheFrame)
{
    W.Window.activateWindow();
    W.List->setFocus();
    ASSERT_TRUE(WaitForFocus());
    const QImage image = W.Grab();
    const QColor frame = ColorToQColor(Frame);
    // Frame (1, 100, 2) inverts to (254, 155, 253). The mask clears the alpha byte that qRgb sets,
    // to match what At returns.
    const QRgb inverted = qRgb(255 - frame.red(), 255 - frame.green(), 255 - frame.blue()) & 0xFFFFFF;
    // Every other pixel of the row's edge is inverted, the rest keep the frame.
    for (int x = 0; x < 120; ++x) {
        EXPECT_EQ(At(image, x, 20), ((x + 20) % 2 == 0) ? inverted : Opaque(frame)) << x;
        EXPECT_EQ(At(image, x, 39), ((x + 39) % 2 == 0) ? inverted : Opaque(frame)) << x;
    }
    for (int y = 21; y < 39; ++y) EXPECT_EQ(At(image, 0, y), (y % 2 == 0) ? inverted : Opaque(frame)) << y;
    EXPECT_EQ(At(image, 60, 30), Opaque(ColorToQColor(Fill)));
    // Other rows carry no focus mark.
    EXPECT_EQ(At(image, 0, 0), Opaque(ColorToQColor(Back)));
}

} // namespace

// As in the platform's list box, removing the selected row leaves no row
// selected: a second "delete" must not hit a row the user never chose.
TEST(XPListBoxRemoval, RemovingTheSelectedRowLeavesNothingSelected)
{
    struct TCase {
        int Rows, Selected, Removed, After;
    } cases[] = {
        {3, 1, 1, -1}, // the middle row, which Qt would hand to the row below
        {3, 2, 2, -1}, // the last row, which Qt would hand to the row above
        {1, 0, 0, -1}, // the only row
        {3, 2, 0, 1},  // a row above the selection: the selected row moves up
        {3, 0, 2, 0},  // a row below: the selection stays
        {3, -1, 1, -1},
    };
    for (const TCase& c : cases) {
        TListWindow w(120, 100);
        AddRows(*w.List, c.Rows);
        ASSERT_TRUE(w.Show());
        w.List->setFocus();
        w.List->SetItemIndex(c.Selected);
        // takeItem hands the item over to the caller, who must delete it.
        delete w.List->takeItem(c.Removed);
        PumpEvents();
        EXPECT_EQ(w.List->ItemIndex(), c.After)
            << c.Rows << " rows, " << c.Selected << " selected, " << c.Removed << " removed";
        // Qt keeps the current row and the selected rows apart, so both are checked.
        EXPECT_EQ(w.List->selectedItems().size(), c.After < 0 ? 0 : 1);
        // The case that removes the only row is left out, as a key would have no row to move to.
        if (c.After < 0 && w.List->count() > 0) {
            // Keys move from no selection as from a fresh list.
            QTest::keyClick(w.List, Qt::Key_Down);
            EXPECT_GE(w.List->ItemIndex(), 0);
        }
    }
    // Clearing all rows and removing through the model leave nothing selected too.
    TListWindow w(120, 100);
    AddRows(*w.List, 4);
    w.List->SetItemIndex(2);
    // Rows 1 and 2 go in one call, the selected row 2 among them.
    w.List->model()->removeRows(1, 2);
    EXPECT_EQ(w.List->ItemIndex(), -1);
    // A row is selected again first, so that the -1 after clear() is a real change and not left
    // over from the removal above.
    w.List->SetItemIndex(0);
    w.List->clear();
    EXPECT_EQ(w.List->ItemIndex(), -1);
}
