/*
 * Sends wheel, key and mouse events to the list box and checks the selection, what the handlers
 * report and whether a property change repaints. A wheel step moves the selection at once but only
 * posts a key release, which reaches an event filter and then the key handler when events are next
 * pumped. The tests therefore read the selection before pumping and the log after it. Tables of
 * cases drive the wheel and repaint tests.
 */
#include "ListFixture.h"
#include "TempDir.h"

#include <QKeyEvent>
#include <QScrollBar>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Records, in order, the key releases a previewing window sees (an event
// filter on the list) and those the list's own handler reports.
struct TKeyLog : QObject {
    // The test's key handler appends to this same vector, so one comparison checks both the
    // content and the order of the two kinds of entry.
    std::vector<std::string> Seen;
    bool eventFilter(QObject*, QEvent* Event) override
    {
        if (Event->type() == QEvent::KeyRelease)
            Seen.push_back("preview " + std::to_string(static_cast<QKeyEvent*>(Event)->key()));
        // False lets the event go on to the list; true would swallow it and the handler would
        // never run.
        return false;
    }
};

void SendWheel(QWidget* Target, QPoint Angle)
{
    // Only the angle delta is filled in; the pixel delta stays null. A negative y turns the wheel
    // down.
    QWheelEvent event(QPointF(5, 5), QPointF(5, 5), QPoint(), Angle, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                      false);
    // sendEvent returns after delivery, so the event can live on the stack and its effect can be
    // checked straight away.
    QCoreApplication::sendEvent(Target, &event);
}

struct TWheelCase {
    std::string Name;
    // Row selected before the wheel turns, or -1 for none.
    int Start;
    QPoint Angle;
    int Expected;
    int Key; // 0: no key release
};
void PrintTo(const TWheelCase& C, std::ostream* Os)
{
    *Os << C.Name;
}

class XPListBoxWheel : public testing::TestWithParam<TWheelCase> {};

TEST_P(XPListBoxWheel, MovesOneRowThenReportsAKeyRelease)
{
    const TWheelCase& c = GetParam();
    // Five rows of 20 fit into 120, so scrolling plays no part here.
    TListWindow w(100, 120);
    w.List->SetItemHeight(20);
    for (int i = 0; i < 5; ++i) w.List->addItem(QString::number(i));
    w.List->SetItemIndex(c.Start);
    ASSERT_TRUE(w.Show());
    // Showing the window must not move the selection, or the expected row would be counted from
    // the wrong start.
    ASSERT_EQ(w.List->ItemIndex(), c.Start);

    TKeyLog log;
    w.List->installEventFilter(&log);
    w.List->SetOnKeyUp([&](TXPListBox* Sender, int& Key, Qt::KeyboardModifiers) {
        EXPECT_EQ(Sender, w.List);
        // The selection has already moved when the handler runs.
        log.Seen.push_back("handler " + std::to_string(Key) + " at " + std::to_string(Sender->ItemIndex()));
    });

    SendWheel(w.List->viewport(), c.Angle);
    EXPECT_EQ(w.List->ItemIndex(), c.Expected);
    EXPECT_TRUE(log.Seen.empty()) << "the key release is posted, not sent";
    PumpEvents();
    std::vector<std::string> want;
    // A step that cannot move still reports its key: up from row 0 expects the handler entry "at
    // 0". With Key 0 the wanted log stays empty.
    if (c.Key) {
        want.push_back("preview " + std::to_string(c.Key));
        want.push_back("handler " + std::to_string(c.Key) + " at " + std::to_string(c.Expected));
    }
    EXPECT_EQ(log.Seen, want);
    // The log is declared after the window and is destroyed before it, so the filter is taken off
    // while both exist.
    w.List->removeEventFilter(&log);
}

// Only the sign of the vertical angle counts: -1 and -960, eight usual notches of 120, both move
// one row. The selection stops at either end, and from no selection a step down lands on row 0.
INSTANTIATE_TEST_SUITE_P(Table, XPListBoxWheel,
                         testing::Values(TWheelCase{"DownFromRow2", 2, {0, -120}, 3, Qt::Key_Down},
                                         TWheelCase{"UpFromRow0", 0, {0, 120}, 0, Qt::Key_Up},
                                         TWheelCase{"UpFromRow3", 3, {0, 120}, 2, Qt::Key_Up},
                                         TWheelCase{"DownWithNoSelection", -1, {0, -120}, 0, Qt::Key_Down},
                                         TWheelCase{"DownOnTheLastRow", 4, {0, -120}, 4, Qt::Key_Down},
                                         TWheelCase{"TinyDeltaIsAStep", 1, {0, -1}, 2, Qt::Key_Down},
                                         TWheelCase{"HugeDeltaIsOneStep", 1, {0, -960}, 2, Qt::Key_Down},
                                         TWheelCase{"NoVerticalDeltaIsIgnored", 2, {120, 0}, 2, 0},
                                         TWheelCase{"ZeroDeltaIsIgnored", 2, {0, 0}, 2, 0}),
                         [](const testing::TestParamInfo<TWheelCase>& Info) { return Info.param.Name; });

TEST(XPListBoxWheelScrolling, NoNativeScrollSelectedRowBroughtIntoView)
{
    TListWindow w(100, 100);
    w.List->SetItemHeight(20);
    for (int i = 0; i < 50; ++i) w.List->addItem(QString::number(i));
    w.List->SetItemIndex(0);
    ASSERT_TRUE(w.Show());
    QScrollBar* bar = w.List->verticalScrollBar();
    // Without a range to scroll, the checks below that the bar stays at 0 would prove nothing.
    ASSERT_GT(bar->maximum(), 0);

    SendWheel(w.List->viewport(), {0, -120});
    EXPECT_EQ(w.List->ItemIndex(), 1);
    EXPECT_EQ(bar->value(), 0);
    // Over the scroll bar the wheel still moves the selection, not the bar.
    SendWheel(bar, {0, -120});
    EXPECT_EQ(w.List->ItemIndex(), 2);
    EXPECT_EQ(bar->value(), 0);

    // Six steps lead from row 2 to row 8, whose top at 8 * 20 = 160 lies beyond the 100 pixels
    // first in view, so the list has to scroll.
    for (int i = 0; i < 6; ++i) SendWheel(w.List->viewport(), {0, -120});
    PumpEvents();
    EXPECT_EQ(w.List->ItemIndex(), 8);
    EXPECT_GT(bar->value(), 0);
    // The row must be visible in full, since contains() fails when even its last line is cut off.
    EXPECT_TRUE(w.List->viewport()->rect().contains(w.List->visualRect(w.List->model()->index(8, 0))));
}

TEST(XPListBoxKeys, AutoRepeatedReleasesAreNotReported)
{
    TXPListBox list;
    int reports = 0;
    list.SetOnKeyUp([&](TXPListBox*, int&, Qt::KeyboardModifiers) { ++reports; });
    // The last argument marks the release as an auto-repeat, as sent while a key is held down. It
    // defaults to false for the real release below.
    QKeyEvent repeated(QEvent::KeyRelease, Qt::Key_Down, Qt::NoModifier, QString(), true);
    QCoreApplication::sendEvent(&list, &repeated);
    EXPECT_EQ(reports, 0);
    QKeyEvent real(QEvent::KeyRelease, Qt::Key_Down, Qt::NoModifier);
    QCoreApplication::sendEvent(&list, &real);
    EXPECT_EQ(reports, 1);
}

TEST(XPListBoxMouse, ReleaseIsReportedAfterTheSelectionMoved)
{
    TListWindow w(100, 100);
    w.List->SetItemHeight(20);
    for (int i = 0; i < 4; ++i) w.List->addItem(QString::number(i));
    ASSERT_TRUE(w.Show());
    std::vector<std::string> seen;
    w.List->SetOnMouseUp([&](TXPListBox* Sender, Qt::MouseButton Button, Qt::KeyboardModifiers, int X, int Y) {
        // Qt's values for the left and right button are 1 and 2, which begin the expected strings.
        seen.push_back(std::to_string(Button) + " at " + std::to_string(X) + "," + std::to_string(Y) + " row " +
                       std::to_string(Sender->ItemIndex()));
    });
    int doubleClicks = 0;
    QObject::connect(w.List, &QAbstractItemView::doubleClicked, [&] { ++doubleClicks; });
    // With rows of 20, y 45 falls in row 2 and y 65 in row 3. The four rows end at y 79, so y 90
    // hits none.
    QTest::mouseClick(w.List->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(30, 45));
    // A right click selects the row it points at, for the context menu that
    // follows it; below the rows it leaves none selected.
    QTest::mouseClick(w.List->viewport(), Qt::RightButton, Qt::NoModifier, QPoint(30, 65));
    EXPECT_EQ(seen, (std::vector<std::string>{"1 at 30,45 row 2", "2 at 30,65 row 3"}));
    QTest::mouseClick(w.List->viewport(), Qt::RightButton, Qt::NoModifier, QPoint(30, 90));
    EXPECT_EQ(w.List->ItemIndex(), -1);
    QTest::mouseClick(w.List->viewport(), Qt::RightButton, Qt::NoModifier, QPoint(30, 45));
    QTest::mouseDClick(w.List->viewport(), Qt::RightButton, Qt::NoModifier, QPoint(30, 45));
    EXPECT_EQ(w.List->ItemIndex(), 2);
    // A right double click selects its row like a single one but must not raise the signal, which
    // would count as opening the row.
    EXPECT_EQ(doubleClicks, 0);
    // A double click arrives as a press and release, then the double-click event.
    QTest::mouseClick(w.List->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(30, 65));
    QTest::mouseDClick(w.List->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(30, 65));
    EXPECT_EQ(doubleClicks, 1);
    EXPECT_EQ(w.List->ItemIndex(), 3);
}

struct TRepaintCase {
    std::string Name;
    std::function<void(TXPListBox&)> Assign;
    // True if assigning the property alone must lead to a new drawing of rows.
    bool Repaints;
};
void PrintTo(const TRepaintCase& C, std::ostream* Os)
{
    *Os << C.Name;
}

class XPListBoxRepaint : public testing::TestWithParam<TRepaintCase> {};

TEST_P(XPListBoxRepaint, AssigningAPropertyRepaintsOrNot)
{
    TListWindow w(100, 60);
    w.List->addItem(QStringLiteral("a"));
    w.List->addItem(QStringLiteral("b"));
    ASSERT_TRUE(w.Show());
    // The first paint comes some time after the window is shown. It has to be over before the
    // counter is cleared, or it would be taken for a repaint caused by the assignment.
    ASSERT_TRUE(WaitFor([&] { return w.List->Draws > 0; }, std::chrono::seconds(10), PumpEvents))
        << "the list was never painted";
    PumpEvents();
    w.List->Draws = 0;
    GetParam().Assign(*w.List);
    // A repaint request is carried out from the event loop, so the counter means nothing until
    // events have run.
    PumpEvents();
    if (GetParam().Repaints) EXPECT_GT(w.List->Draws, 0);
    else EXPECT_EQ(w.List->Draws, 0);
}

// Each value differs from the one a new list starts with, so an assignment is a real change.
// Switching to multi-line text is the one case that must not repaint by itself.
INSTANTIATE_TEST_SUITE_P(
    Table, XPListBoxRepaint,
    testing::Values(TRepaintCase{"MultiLine", [](TXPListBox& L) { L.SetMultiLine(true); }, false},
                    TRepaintCase{"UseGradient", [](TXPListBox& L) { L.SetUseGradient(true); }, true},
                    TRepaintCase{"ItemBorderColor", [](TXPListBox& L) { L.SetItemBorderColor(clBlack); }, true},
                    TRepaintCase{"ItemSelectedColor", [](TXPListBox& L) { L.SetItemSelectedColor(clWhite); }, true},
                    TRepaintCase{"UpperCharColor", [](TXPListBox& L) { L.SetUpperCharColor(clGray); }, true}),
    [](const testing::TestParamInfo<TRepaintCase>& Info) { return Info.param.Name; });

} // namespace
