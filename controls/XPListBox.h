#pragma once
// The list control of the main window: a list that paints every row itself with
// a fixed row height, picks out the selected row with a framed fill or a
// gradient, and turns each wheel step into a one-row move plus a key release.
#include "Graphics.h"

#include <QListWidget>
#include <QRect>

#include <functional>
#include <vector>

class QFontMetrics;
class QPainter;

// True exactly for the Windows-1251 bytes of the Latin capitals A..Z (65..90)
// and the Cyrillic capitals А..Я (192..223); Ё (168) and all else are false.
bool IsUpperChar(unsigned char C);

// Paints the rectangle Left..Right-1 x Top..Bottom-1 with a linear gradient
// through Colors (first colour at the left or top edge, segments of equal
// length), as one-pixel lines: vertical lines when Horizontal is true (the colour
// changes from left to right), horizontal lines otherwise. Fewer than two
// colours draw nothing. The painter's pen and brush are left as they were.
void GradientFill(QPainter& Canvas, int Left, int Top, int Right, int Bottom, bool Horizontal,
                  const std::vector<TColor>& Colors);
void GradientFill(QPainter& Canvas, const QRect& Rect, bool Horizontal, const std::vector<TColor>& Colors);

// Line as it fits in Width pixels of Metrics' font when it holds a path: cut
// before its last '/' rather than at its end, so that its start and the last
// part of the path (a file's own name) stay whole, as in
// "12:00 новый Фото: 2026/Отпу…/IMG_0001.jpg". A line that fits comes back as
// it is; one without a '/' ends in an ellipsis; when even the last part does
// not fit beside an ellipsis, that part is cut at its end.
QString CutPathInMiddle(const QString& Line, const QFontMetrics& Metrics, int Width);

// The state of a row handed to DrawItem.
using TOwnerDrawState = unsigned;
constexpr TOwnerDrawState odSelected = 0x0001;
constexpr TOwnerDrawState odGrayed = 0x0002;
constexpr TOwnerDrawState odDisabled = 0x0004;
constexpr TOwnerDrawState odFocused = 0x0010;

// Items, their attached data (QListWidgetItem::setData) and selection are the
// Qt list's. The rows' geometry is the control's own: row r lies at
// r * ItemHeight across the whole viewport width, scrolled one row per step,
// so that adding or removing a row costs the same with 100,000 rows as with
// ten (Qt's list would lay out every row again after each change). Rows are
// never hidden, spaced or wrapped. Used from the main thread only.
class TXPListBox : public QListWidget {
    Q_OBJECT
public:
    // Key is a Qt::Key value; a handler may change it, as the key handlers of
    // the window are written against a modifiable key.
    using TKeyEvent = std::function<void(TXPListBox* Sender, int& Key, Qt::KeyboardModifiers Shift)>;

    explicit TXPListBox(QWidget* Parent = nullptr);
    ~TXPListBox() override;

    // The text mode. Assigning it does not repaint: the new mode shows at the
    // next repaint that happens for another reason.
    bool MultiLine() const { return FMultiLine; }
    void SetMultiLine(bool Value);
    // These four repaint the control when assigned.
    bool UseGradient() const { return FUseGradient; }
    void SetUseGradient(bool Value);
    TColor ItemBorderColor() const { return FItemBorderColor; }
    void SetItemBorderColor(TColor Value);
    TColor ItemSelectedColor() const { return FItemSelectedColor; }
    void SetItemSelectedColor(TColor Value);
    TColor UpperCharColor() const { return FUpperCharColor; }
    void SetUpperCharColor(TColor Value);
    // On: a multi-line row's line too wide for the row is cut as
    // CutPathInMiddle cuts it; off, it ends in an ellipsis. Repaints.
    bool CutPathsInMiddle() const { return FCutPathsInMiddle; }
    void SetCutPathsInMiddle(bool Value);

    // What a list box has and a Qt list lacks: background colour of the rows and
    // of the empty area, the colour of the font, and the fixed row height.
    TColor Color() const { return FColor; }
    void SetColor(TColor Value);
    TColor FontColor() const { return FFontColor; }
    void SetFontColor(TColor Value);
    int ItemHeight() const { return FItemHeight; }
    void SetItemHeight(int Value);

    // A grayed row draws its text in the system's grey text colour; it can
    // still be selected and acted on. Out of range: false, and nothing is set.
    bool ItemGrayed(int Index) const;
    void SetItemGrayed(int Index, bool Value);

    // The selected row, or -1. Assigning -1 clears the selection; a row out of
    // range leaves the selection as it is; a new row is scrolled into view.
    // Removing the selected row leaves no row selected (and none current).
    int ItemIndex() const;
    void SetItemIndex(int Value);

    // The geometry of the fixed-height rows, in viewport coordinates, as Qt's
    // list would lay them out with uniform item sizes, top to bottom.
    QRect visualRect(const QModelIndex& Index) const override;
    QModelIndex indexAt(const QPoint& Point) const override;
    void scrollTo(const QModelIndex& Index, ScrollHint Hint = EnsureVisible) override;
    void doItemsLayout() override;

    using TMouseEvent =
        std::function<void(TXPListBox* Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y)>;

    // Raised for every key release the control receives, including the ones
    // it posts to itself after a wheel step; the event then goes on as Qt
    // passes an unhandled key event (to the parent widget).
    void SetOnKeyUp(TKeyEvent Handler) { FOnKeyUp = std::move(Handler); }
    // Raised for every mouse button released over the rows, after the list
    // has acted on the click (the selection has already moved). X and Y are
    // in the rows' coordinates. The left button selects, and only its double
    // click raises doubleClicked; a right press selects the row under the
    // pointer (none below the rows) before the context menu opens, so that
    // the menu acts on the row it was opened on.
    void SetOnMouseUp(TMouseEvent Handler) { FOnMouseUp = std::move(Handler); }

protected:
    // Paints one row. The painter comes with the control's font, the brush of
    // the row (Color, or the highlight colour for a selected row) and the pen in
    // the font colour (highlight text for a selected row).
    virtual void DrawItem(QPainter& Canvas, int Index, const QRect& Rect, TOwnerDrawState DrawState);

    void paintEvent(QPaintEvent* Event) override;
    void wheelEvent(QWheelEvent* Event) override;
    void keyReleaseEvent(QKeyEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseDoubleClickEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;
    void rowsAboutToBeRemoved(const QModelIndex& Parent, int Start, int End) override;

    void updateGeometries() override;
    void scrollContentsBy(int DX, int DY) override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    QModelIndex moveCursor(CursorAction Action, Qt::KeyboardModifiers Modifiers) override;
    void setSelection(const QRect& Rect, QItemSelectionModel::SelectionFlags Command) override;
    QRegion visualRegionForSelection(const QItemSelection& Selection) const override;

private:
    class TRowDelegate;
    friend class TRowDelegate;

    // The base's part around DrawItem: prepare the painter, draw the row, then
    // the focus rectangle when the row holds the keyboard focus.
    void PaintRow(QPainter& Canvas, int Index, const QRect& Rect, TOwnerDrawState DrawState);
    void WheelStep(int DeltaY, Qt::KeyboardModifiers Modifiers);
    // Lines break at LF, CR, CR LF and LF CR; a tab goes on to the next stop
    // of eight average characters; a line wider than Rect ends in an
    // ellipsis. Every other character, '&' included, is drawn as itself.
    void DrawMultiLine(QPainter& Canvas, const QString& Text, QRect Rect, TColor TextColor);
    void DrawSingleLine(QPainter& Canvas, const QString& Text, const QRect& Rect, TColor TextColor);
    // The row whose band holds the content coordinate Y (scroll offset
    // included), or -1 past either end.
    int RowAtContentY(int Y) const;
    // Rows that fit wholly in the viewport, as the scroll range counts them.
    int PageRows() const;
    bool RowEnabled(int Row) const;

    TColor FItemBorderColor;
    TColor FItemSelectedColor;
    TColor FUpperCharColor;
    bool FUseGradient;
    bool FMultiLine;
    bool FCutPathsInMiddle = false;

    TColor FColor;
    TColor FFontColor;
    int FItemHeight;
    TRowDelegate* FDelegate;
    TKeyEvent FOnKeyUp;
    TMouseEvent FOnMouseUp;
    // Set while the selected row is being removed: Qt hands the selection on
    // to a neighbour, which the list then drops again.
    bool FDropSelection = false;
};
