// The control lays out its fixed-height rows itself. Its answers are held
// against a plain Qt list with uniform rows of the same height, which lays
// them out the usual way: scroll range, row rectangles, the row under a
// point, scrolling a row into view and the keyboard's moves, over a table of
// row counts and viewport heights, and again after many rows came and went.
#include "ListFixture.h"

#include <QListWidget>
#include <QScrollBar>
#include <QStyledItemDelegate>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

class TRowHeight : public QStyledItemDelegate {
public:
    TRowHeight(int Height, QObject* Parent) : QStyledItemDelegate(Parent), FHeight(Height) {}
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return QSize(1, FHeight); }

private:
    int FHeight;
};

// Qt's own list, set up as the control sets up itself.
class TReferenceList : public QListWidget {
public:
    explicit TReferenceList(int Height)
    {
        setItemDelegate(new TRowHeight(Height, this));
        setSelectionMode(QAbstractItemView::SingleSelection);
        setUniformItemSizes(true);
        setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setFrameShape(QFrame::NoFrame);
    }
    // Where the keyboard's move number Action (a CursorAction) goes, or -1.
    int Move(int Action)
    {
        const QModelIndex to = moveCursor(CursorAction(Action), Qt::NoModifier);
        return to.isValid() ? to.row() : -1;
    }
};

class TProbeList : public TXPListBox {
public:
    int Move(int Action)
    {
        const QModelIndex to = moveCursor(CursorAction(Action), Qt::NoModifier);
        return to.isValid() ? to.row() : -1;
    }
};

// The two lists side by side in one window, each Width x Height.
struct TPair {
    QWidget Window;
    TReferenceList* Reference;
    TProbeList* Probe;

    TPair(int RowHeight, int Width, int Height)
    {
        Window.resize(2 * Width + 10, Height);
        Reference = new TReferenceList(RowHeight);
        Reference->setParent(&Window);
        Reference->setGeometry(0, 0, Width, Height);
        Probe = new TProbeList;
        Probe->setParent(&Window);
        Probe->SetItemHeight(RowHeight);
        Probe->setFrameShape(QFrame::NoFrame);
        Probe->setGeometry(Width + 10, 0, Width, Height);
    }

    void Add(int Rows)
    {
        for (int i = 0; i < Rows; ++i) {
            const QString text = QStringLiteral("row %1").arg(Reference->count());
            Reference->addItem(text);
            Probe->addItem(text);
        }
    }

    void RemoveLast(int Rows)
    {
        for (int i = 0; i < Rows; ++i) {
            delete Reference->takeItem(Reference->count() - 1);
            delete Probe->takeItem(Probe->count() - 1);
        }
    }

    void RemoveFirst(int Rows)
    {
        for (int i = 0; i < Rows; ++i) {
            delete Reference->takeItem(0);
            delete Probe->takeItem(0);
        }
    }

    void Scroll(int Value)
    {
        Reference->verticalScrollBar()->setValue(Value);
        Probe->verticalScrollBar()->setValue(Value);
        PumpEvents();
    }

    void SetCurrent(int Row)
    {
        Reference->setCurrentRow(Row);
        Probe->setCurrentRow(Row);
        PumpEvents();
    }
};

// Everything that follows from the geometry, compared one answer at a time so
// that a failure names the case.
void ExpectSameGeometry(TPair& P, const std::string& Case)
{
    SCOPED_TRACE(Case);
    QScrollBar* ref = P.Reference->verticalScrollBar();
    QScrollBar* probe = P.Probe->verticalScrollBar();
    ASSERT_EQ(P.Probe->viewport()->size(), P.Reference->viewport()->size());
    EXPECT_EQ(probe->minimum(), ref->minimum());
    ASSERT_EQ(probe->maximum(), ref->maximum());
    if (ref->maximum() > 0) {
        EXPECT_EQ(probe->pageStep(), ref->pageStep());
    }
    EXPECT_EQ(probe->isVisible(), ref->isVisible());

    const int rows = P.Reference->count();
    const int height = P.Reference->viewport()->height();
    const int width = P.Reference->viewport()->width();
    for (int value : {0, ref->maximum() / 2, ref->maximum()}) {
        P.Scroll(value);
        const std::string at = " at scroll value " + std::to_string(value);
        for (int row = 0; row < rows; ++row) {
            const QModelIndex r = P.Reference->model()->index(row, 0);
            const QModelIndex p = P.Probe->model()->index(row, 0);
            ASSERT_EQ(P.Probe->visualRect(p), P.Reference->visualRect(r)) << "row " << row << at;
        }
        for (int y = -1; y <= height; ++y) {
            for (int x : {-1, 0, width / 2, width - 1, width}) {
                const QModelIndex r = P.Reference->indexAt(QPoint(x, y));
                const QModelIndex p = P.Probe->indexAt(QPoint(x, y));
                ASSERT_EQ(p.isValid() ? p.row() : -1, r.isValid() ? r.row() : -1) << "point " << x << "," << y << at;
            }
        }
    }

    using A = QAbstractItemView;
    for (A::ScrollHint hint : {A::EnsureVisible, A::PositionAtTop, A::PositionAtBottom, A::PositionAtCenter})
        for (int from : {0, ref->maximum()})
            for (int row = 0; row < rows; ++row) {
                P.Scroll(from);
                P.Reference->scrollTo(P.Reference->model()->index(row, 0), hint);
                P.Probe->scrollTo(P.Probe->model()->index(row, 0), hint);
                ASSERT_EQ(probe->value(), ref->value())
                    << "scrollTo row " << row << " hint " << int(hint) << " from " << from;
            }

    // Every cursor action: up, down, left, right, home, end, page up, page
    // down, next, previous.
    for (int action = 0; action <= 9; ++action)
        for (int row = -1; row < rows; ++row) {
            P.SetCurrent(row);
            ASSERT_EQ(P.Probe->Move(action), P.Reference->Move(action)) << "move " << action << " from row " << row;
        }
}

struct TShape {
    int RowHeight, Height, Rows;
};

TEST(XPListBoxGeometry, MatchesQtsListLayout)
{
    const TShape shapes[] = {
        {35, 200, 0},  {35, 200, 1},  {35, 200, 5},   {35, 200, 6}, {35, 200, 40},
        {35, 210, 40}, {35, 211, 40}, {35, 20, 12},   {35, 36, 12}, {35, 69, 12},
        {25, 60, 9},   {16, 161, 57}, {16, 1000, 57}, {16, 17, 3},  {16, 100, 100},
    };
    for (const TShape& s : shapes) {
        TPair pair(s.RowHeight, 180, s.Height);
        pair.Add(s.Rows);
        pair.Window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&pair.Window));
        PumpEvents();
        ExpectSameGeometry(pair, "row height " + std::to_string(s.RowHeight) + ", viewport " +
                                     std::to_string(s.Height) + ", rows " + std::to_string(s.Rows));
    }
}

// Rows that come and go while the list is shown, at either end and past the
// point where the scroll bar appears and goes again.
TEST(XPListBoxGeometry, StaysInStepWhileRowsComeAndGo)
{
    TPair pair(35, 180, 200);
    pair.Window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pair.Window));
    pair.Add(3);
    PumpEvents();
    ExpectSameGeometry(pair, "3 rows");
    pair.Add(300);
    PumpEvents();
    ExpectSameGeometry(pair, "303 rows");
    pair.RemoveFirst(150);
    pair.RemoveLast(140);
    PumpEvents();
    ExpectSameGeometry(pair, "13 rows after removals");
    pair.RemoveLast(9);
    PumpEvents();
    ExpectSameGeometry(pair, "4 rows, no scroll bar");
}

// A click goes to the row drawn under the mouse, also when the list is
// scrolled and after rows were removed above.
TEST(XPListBoxGeometry, ClickSelectsTheRowDrawnUnderTheMouse)
{
    TListWindow w(180, 200);
    w.List->SetItemHeight(35);
    w.List->SetColor(clBtnFace);
    for (int i = 0; i < 500; ++i) w.List->addItem(QStringLiteral("row %1").arg(i));
    ASSERT_TRUE(w.Show());
    for (int i = 0; i < 100; ++i) delete w.List->takeItem(0);
    PumpEvents();
    w.List->verticalScrollBar()->setValue(250);
    PumpEvents();
    ASSERT_EQ(w.List->verticalScrollBar()->value(), 250);
    ASSERT_EQ(w.List->verticalScrollBar()->maximum(), 400 - 200 / 35);

    QTest::mouseClick(w.List->viewport(), Qt::LeftButton, {}, QPoint(20, 2 * 35 + 10));
    EXPECT_EQ(w.List->ItemIndex(), 252);
    EXPECT_EQ(w.List->item(252)->text(), QStringLiteral("row 352"));

    // The click's row is drawn selected: white inside a frame at that place.
    w.List->SetItemSelectedColor(clWhite);
    w.List->SetItemBorderColor(clBlack);
    PumpEvents();
    const QImage shot = w.Grab();
    EXPECT_EQ(At(shot, 101, 2 * 35), Opaque(Qt::black));
    EXPECT_EQ(At(shot, 101, 2 * 35 + 1), Opaque(Qt::white));
    EXPECT_EQ(At(shot, 101, 3 * 35 - 1), Opaque(Qt::black));
    EXPECT_EQ(At(shot, 101, 3 * 35), Opaque(ColorToQColor(clBtnFace)));
}

} // namespace
