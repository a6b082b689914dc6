#include "XPListBox.h"

#include "Text.h"

#include <QAbstractItemDelegate>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <cstdlib>

bool IsUpperChar(unsigned char C)
{
    return (C >= 65 && C <= 90) || (C >= 192 && C <= 223);
}

namespace {

struct TRgb {
    unsigned char R, G, B;
};

// Extent / N rounded to the nearest integer, a half going to the even
// neighbour, in integers so that neither the FPU rounding mode nor a
// representation error can move a half.
int RoundHalfEven(int Extent, int N)
{
    int q = Extent / N;
    const int r = Extent % N;
    const int twice = 2 * std::abs(r);
    const int away = (r < 0) ? -1 : 1;
    if (twice > N || (twice == N && (q % 2 != 0))) q += away;
    return q;
}

// One channel of a line: the fraction is a double, but the product and the sum
// are taken in extended precision before the cut, so the cut sees the exact
// value for that double (0 to 255 over four lines gives 84 at t = 1/3, where
// plain double arithmetic would round up to 85).
unsigned char Channel(unsigned char A, unsigned char B, double T)
{
    const long double v = static_cast<long double>(A) +
                          static_cast<long double>(int(B) - int(A)) * static_cast<long double>(T);
    return static_cast<unsigned char>(static_cast<long long>(v));
}

// A one-pixel line from (X0, Y0) towards (X1, Y1), axis-parallel, without its
// end point, as a line of the original canvas covers it.
void FillLine(QPainter& Canvas, int X0, int Y0, int X1, int Y1, const QColor& Color)
{
    if (Y0 == Y1) {
        if (X1 == X0) return;
        const int from = X1 > X0 ? X0 : X1 + 1;
        Canvas.fillRect(QRect(from, Y0, std::abs(X1 - X0), 1), Color);
    } else {
        const int from = Y1 > Y0 ? Y0 : Y1 + 1;
        Canvas.fillRect(QRect(X0, from, 1, std::abs(Y1 - Y0)), Color);
    }
}

} // namespace

void GradientFill(QPainter& Canvas, int Left, int Top, int Right, int Bottom, bool Horizontal,
                  const std::vector<TColor>& Colors)
{
    const int n = int(Colors.size()) - 1;
    if (n <= 0) return;
    const int extent = Horizontal ? Right - Left : Bottom - Top;

    std::vector<TRgb> rgb;
    rgb.reserve(Colors.size());
    for (TColor c : Colors) {
        const TColor v = ColorToRGB(c);
        rgb.push_back({static_cast<unsigned char>(GetRValue(v)), static_cast<unsigned char>(GetGValue(v)),
                       static_cast<unsigned char>(GetBValue(v))});
    }

    const int s = RoundHalfEven(extent, n);
    for (int i = 0; i < n; ++i) {
        const int l = (i == n - 1) ? extent - (n - 1) * s - 1 : s;
        for (int j = 0; j <= l; ++j) {
            const int p = i * s + j;
            const double t = (l == 0) ? 0.0 : double(j) / double(l);
            const QColor color(Channel(rgb[i].R, rgb[i + 1].R, t), Channel(rgb[i].G, rgb[i + 1].G, t),
                               Channel(rgb[i].B, rgb[i + 1].B, t));
            if (Horizontal) FillLine(Canvas, Left + p, Top, Left + p, Bottom, color);
            else FillLine(Canvas, Left, Top + p, Right, Top + p, color);
        }
    }
}

void GradientFill(QPainter& Canvas, const QRect& Rect, bool Horizontal, const std::vector<TColor>& Colors)
{
    GradientFill(Canvas, Rect.left(), Rect.top(), Rect.left() + Rect.width(), Rect.top() + Rect.height(), Horizontal,
                 Colors);
}

// Sizes every row at the control's row height and sends the painting of a row
// (should the view ever ask, as for a drag image) to the control itself.
class TXPListBox::TRowDelegate : public QAbstractItemDelegate {
public:
    explicit TRowDelegate(TXPListBox* Owner) : QAbstractItemDelegate(Owner), FOwner(Owner) {}

    void paint(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const override
    {
        TOwnerDrawState state = 0;
        if (Option.state & QStyle::State_Selected) state |= odSelected;
        if (Option.state & QStyle::State_HasFocus) state |= odFocused;
        if (!(Option.state & QStyle::State_Enabled)) state |= odDisabled;
        if (FOwner->ItemGrayed(Index.row())) state |= odGrayed;
        FOwner->PaintRow(*Painter, Index.row(), Option.rect, state);
    }

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override
    {
        // A width of 1: rows take the view's width and never ask for a
        // horizontal scroll bar.
        return QSize(1, FOwner->FItemHeight);
    }

    // Layout is recomputed from the new row height.
    void RowHeightChanged() { emit sizeHintChanged(QModelIndex()); }

private:
    TXPListBox* FOwner;
};

TXPListBox::TXPListBox(QWidget* Parent)
    : QListWidget(Parent),
      FItemBorderColor(0x004080FF),
      FItemSelectedColor(0x00C1D6FF),
      FUpperCharColor(clMaroon),
      FUseGradient(false),
      FMultiLine(false),
      FColor(clWindow),
      FFontColor(clWindowText),
      FItemHeight(16),
      FDelegate(new TRowDelegate(this))
{
    setItemDelegate(FDelegate);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setUniformItemSizes(true);
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Every pixel of the viewport is painted by paintEvent.
    viewport()->setAutoFillBackground(false);
    // A wheel turned over the scroll bar is still a wheel turned over the list.
    verticalScrollBar()->installEventFilter(this);
    connect(model(), &QAbstractItemModel::rowsRemoved, this, [this] {
        if (!FDropSelection) return;
        FDropSelection = false;
        selectionModel()->clear();
    });
}

void TXPListBox::rowsAboutToBeRemoved(const QModelIndex& Parent, int Start, int End)
{
    const int selected = ItemIndex();
    if (!Parent.isValid() && selected >= Start && selected <= End) FDropSelection = true;
    QListWidget::rowsAboutToBeRemoved(Parent, Start, End);
}

TXPListBox::~TXPListBox() = default;

void TXPListBox::SetMultiLine(bool Value)
{
    FMultiLine = Value;
}

void TXPListBox::SetCutPathsInMiddle(bool Value)
{
    FCutPathsInMiddle = Value;
    viewport()->update();
}

QString CutPathInMiddle(const QString& Line, const QFontMetrics& Metrics, int Width)
{
    if (Metrics.horizontalAdvance(Line) <= Width) return Line;
    const qsizetype slash = Line.lastIndexOf(u'/');
    if (slash <= 0) return Metrics.elidedText(Line, Qt::ElideRight, Width);
    const QString last = Line.mid(slash);
    const QString ellipsis(QChar(0x2026));
    const int room = Width - Metrics.horizontalAdvance(last);
    if (room < Metrics.horizontalAdvance(ellipsis)) return Metrics.elidedText(ellipsis + last, Qt::ElideRight, Width);
    return Metrics.elidedText(Line.left(slash), Qt::ElideRight, room) + last;
}

void TXPListBox::SetUseGradient(bool Value)
{
    FUseGradient = Value;
    viewport()->update();
}

void TXPListBox::SetItemBorderColor(TColor Value)
{
    FItemBorderColor = Value;
    viewport()->update();
}

void TXPListBox::SetItemSelectedColor(TColor Value)
{
    FItemSelectedColor = Value;
    viewport()->update();
}

void TXPListBox::SetUpperCharColor(TColor Value)
{
    FUpperCharColor = Value;
    viewport()->update();
}

void TXPListBox::SetColor(TColor Value)
{
    FColor = Value;
    viewport()->update();
}

void TXPListBox::SetFontColor(TColor Value)
{
    FFontColor = Value;
    viewport()->update();
}

void TXPListBox::SetItemHeight(int Value)
{
    if (Value <= 0 || Value == FItemHeight) return;
    FItemHeight = Value;
    FDelegate->RowHeightChanged();
    viewport()->update();
}

int TXPListBox::ItemIndex() const
{
    const QModelIndexList selected = selectionModel()->selectedIndexes();
    return selected.isEmpty() ? -1 : selected.first().row();
}

void TXPListBox::SetItemIndex(int Value)
{
    if (Value == ItemIndex()) return;
    if (Value == -1) {
        clearSelection();
        return;
    }
    if (Value < 0 || Value >= count()) return;
    setCurrentRow(Value, QItemSelectionModel::ClearAndSelect);
    scrollTo(model()->index(Value, 0));
}

// The row geometry below replaces QListView's layout, which keeps a position
// for every row and rebuilds all of them after any insert or removal. Every
// answer matches what that layout gives for fixed-height rows laid out top to
// bottom, scrolled per item, with the horizontal scroll bar off.

void TXPListBox::doItemsLayout()
{
    // Skips QListView's own pass over the rows; the base view's part (scroll
    // bars, a repaint) is all that a fixed row height needs.
    QAbstractItemView::doItemsLayout();
}

int TXPListBox::PageRows() const
{
    const int rows = count();
    const int height = viewport()->height();
    // All rows fit: one page holds them all.
    if (qint64(rows) * FItemHeight <= height) return rows;
    return height / FItemHeight;
}

void TXPListBox::updateGeometries()
{
    const int rows = count();
    QScrollBar* bar = verticalScrollBar();
    if (geometry().isEmpty() || rows <= 0) {
        bar->setRange(0, 0);
    } else {
        // One step per row; the range ends where the last row is the bottom
        // one that fits wholly.
        const int page = PageRows();
        bar->setSingleStep(1);
        bar->setPageStep(page);
        bar->setRange(0, rows - page);
    }
    horizontalScrollBar()->setRange(0, 0);
    QAbstractItemView::updateGeometries();
}

void TXPListBox::scrollContentsBy(int, int)
{
    // The visible rows are few and cheap to paint.
    viewport()->update();
}

int TXPListBox::horizontalOffset() const
{
    return 0;
}

int TXPListBox::verticalOffset() const
{
    return verticalScrollBar()->value() * FItemHeight;
}

QRect TXPListBox::visualRect(const QModelIndex& Index) const
{
    if (!Index.isValid() || Index.model() != model() || Index.parent().isValid() || Index.column() != 0)
        return QRect();
    return QRect(0, Index.row() * FItemHeight - verticalOffset(), viewport()->width(), FItemHeight);
}

int TXPListBox::RowAtContentY(int Y) const
{
    if (Y < 0) return -1;
    const int row = Y / FItemHeight;
    return row < count() ? row : -1;
}

QModelIndex TXPListBox::indexAt(const QPoint& Point) const
{
    if (Point.x() < 0 || Point.x() >= viewport()->width()) return QModelIndex();
    const int row = RowAtContentY(Point.y() + verticalOffset());
    return row < 0 ? QModelIndex() : model()->index(row, 0);
}

void TXPListBox::scrollTo(const QModelIndex& Index, ScrollHint Hint)
{
    const QRect rect = visualRect(Index);
    if (!rect.isValid()) return;
    const QRect area = viewport()->rect();
    if (Hint == EnsureVisible && area.contains(rect)) {
        viewport()->update(rect);
        return;
    }
    const int row = Index.row();
    if (Hint == EnsureVisible) Hint = rect.top() < area.top() ? PositionAtTop : PositionAtBottom;
    // Rows that fit above and with this one, itself at least.
    const int fit = std::max(1, std::min(row + 1, area.height() / FItemHeight));
    int value = verticalScrollBar()->value();
    switch (Hint) {
    case PositionAtTop:
        value = row;
        break;
    case PositionAtBottom:
        value = row - fit + 1;
        break;
    case PositionAtCenter:
        value = row - fit / 2;
        break;
    default:
        break;
    }
    verticalScrollBar()->setValue(value);
}

// A row's grey is kept with its item, so it goes with the row wherever the
// row moves.
constexpr int kGrayedRole = Qt::UserRole + 0x58;

bool TXPListBox::ItemGrayed(int Index) const
{
    const QListWidgetItem* entry = Index >= 0 && Index < count() ? item(Index) : nullptr;
    return entry && entry->data(kGrayedRole).toBool();
}

void TXPListBox::SetItemGrayed(int Index, bool Value)
{
    QListWidgetItem* entry = Index >= 0 && Index < count() ? item(Index) : nullptr;
    if (!entry || entry->data(kGrayedRole).toBool() == Value) return;
    // Setting the data repaints the row.
    entry->setData(kGrayedRole, Value);
}

bool TXPListBox::RowEnabled(int Row) const
{
    return (model()->flags(model()->index(Row, 0)) & Qt::ItemIsEnabled) != 0;
}

QModelIndex TXPListBox::moveCursor(CursorAction Action, Qt::KeyboardModifiers)
{
    const int rows = count();
    auto forward = [&](int Row) {
        for (; Row < rows; ++Row)
            if (RowEnabled(Row)) return Row;
        return -1;
    };
    auto backward = [&](int Row) {
        for (; Row >= 0; --Row)
            if (RowEnabled(Row)) return Row;
        return -1;
    };
    auto at = [&](int Row) { return model()->index(Row, 0); };

    const QModelIndex current = currentIndex();
    if (!current.isValid()) {
        const int row = rows > 0 ? forward(0) : -1;
        return row < 0 ? QModelIndex() : at(row);
    }
    const int row = current.row();
    const int height = viewport()->height();
    switch (Action) {
    case MoveUp:
    case MovePrevious: {
        const int to = backward(row - 1);
        return to < 0 ? current : at(to);
    }
    case MoveDown:
    case MoveNext: {
        const int to = forward(row + 1);
        return to < 0 ? current : at(to);
    }
    case MoveHome:
        return at(0);
    case MoveEnd:
        return at(rows - 1);
    case MovePageUp:
    case MovePageDown: {
        if (FItemHeight >= height) return moveCursor(Action == MovePageUp ? MoveUp : MoveDown, {});
        // One row less than the rows that fit wholly, as Qt's list moves; then
        // the nearest enabled row in that direction.
        const int page = height / FItemHeight - 1;
        if (Action == MovePageUp) {
            const int to = backward(std::max(0, row - page));
            return to < 0 || to >= row ? current : at(to);
        }
        const int to = forward(std::min(rows - 1, row + page));
        return to < 0 || to <= row ? current : at(to);
    }
    default:
        return current;
    }
}

void TXPListBox::setSelection(const QRect& Rect, QItemSelectionModel::SelectionFlags Command)
{
    if (!selectionModel()) return;
    QItemSelection selection;
    const QRect rect = Rect.normalized();
    const int offset = verticalOffset();
    const int first = RowAtContentY(rect.top() + offset);
    const int last = RowAtContentY(rect.bottom() + offset);
    const bool across = rect.right() >= 0 && rect.left() < viewport()->width();
    if (across && first >= 0 && last >= 0 && RowEnabled(first) && RowEnabled(last))
        selection.select(model()->index(first, 0), model()->index(last, 0));
    selectionModel()->select(selection, Command);
}

QRegion TXPListBox::visualRegionForSelection(const QItemSelection& Selection) const
{
    QRegion region;
    const QRect area = viewport()->rect();
    for (const QItemSelectionRange& range : Selection) {
        if (!range.isValid() || range.parent().isValid() || range.left() > 0) continue;
        const QRect band(0, range.top() * FItemHeight - verticalOffset(), area.width(),
                         (range.bottom() - range.top() + 1) * FItemHeight);
        region += band.intersected(area);
    }
    return region;
}

void TXPListBox::paintEvent(QPaintEvent* Event)
{
    QPainter canvas(viewport());
    const QRect clip = Event->rect();
    // The area below the last row has the list's own colour.
    canvas.fillRect(clip, ColorToQColor(FColor));

    const int rows = count();
    if (rows == 0) return;
    const QRect first = visualRect(model()->index(0, 0));
    int row = first.isEmpty() ? 0 : std::clamp((clip.top() - first.top()) / FItemHeight, 0, rows - 1);
    while (row > 0 && visualRect(model()->index(row, 0)).top() > clip.top()) --row;
    const QModelIndex current = currentIndex();
    const bool focused = hasFocus();
    for (; row < rows; ++row) {
        const QModelIndex index = model()->index(row, 0);
        const QRect rect = visualRect(index);
        if (rect.top() > clip.bottom()) break;
        if (rect.isEmpty() || !rect.intersects(clip)) continue;
        TOwnerDrawState state = 0;
        if (selectionModel()->isSelected(index)) state |= odSelected;
        if (focused && index == current) state |= odFocused;
        if (!isEnabled()) state |= odDisabled;
        if (ItemGrayed(row)) state |= odGrayed;
        PaintRow(canvas, row, rect, state);
    }
}

void TXPListBox::PaintRow(QPainter& Canvas, int Index, const QRect& Rect, TOwnerDrawState DrawState)
{
    Canvas.save();
    Canvas.setFont(font());
    if (DrawState & odSelected) {
        Canvas.setBrush(ColorToQColor(clHighlight));
        Canvas.setPen(ColorToQColor(clHighlightText));
    } else {
        Canvas.setBrush(ColorToQColor(FColor));
        Canvas.setPen(ColorToQColor(FFontColor));
    }
    DrawItem(Canvas, Index, Rect, DrawState);
    Canvas.restore();

    if (DrawState & odFocused) {
        // A dotted rectangle that inverts every other pixel of the row's edge, so
        // it shows on any fill and leaves the one-pixel frame visible between
        // its dots. The style's own focus frame would paint over that frame.
        Canvas.save();
        Canvas.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
        const QColor invert(255, 255, 255);
        const int l = Rect.left(), t = Rect.top(), r = Rect.right(), b = Rect.bottom();
        auto dot = [&](int X, int Y) {
            if (((X + Y) & 1) == 0) Canvas.fillRect(QRect(X, Y, 1, 1), invert);
        };
        for (int x = l; x <= r; ++x) {
            dot(x, t);
            if (b != t) dot(x, b);
        }
        for (int y = t + 1; y < b; ++y) {
            dot(l, y);
            if (r != l) dot(r, y);
        }
        Canvas.restore();
    }
}

void TXPListBox::DrawItem(QPainter& Canvas, int Index, const QRect& Rect, TOwnerDrawState DrawState)
{
    if (!(DrawState & odSelected)) {
        Canvas.fillRect(Rect, Canvas.brush());
    } else if (FUseGradient) {
        GradientFill(Canvas, Rect, false, {FItemSelectedColor, FItemBorderColor});
    } else {
        Canvas.fillRect(Rect, ColorToQColor(FItemSelectedColor));
        const QColor frame = ColorToQColor(FItemBorderColor);
        const int w = Rect.width(), h = Rect.height();
        Canvas.fillRect(QRect(Rect.left(), Rect.top(), w, 1), frame);
        Canvas.fillRect(QRect(Rect.left(), Rect.top() + h - 1, w, 1), frame);
        Canvas.fillRect(QRect(Rect.left(), Rect.top(), 1, h), frame);
        Canvas.fillRect(QRect(Rect.left() + w - 1, Rect.top(), 1, h), frame);
    }

    const QListWidgetItem* entry = item(Index);
    const QString text = entry ? entry->text() : QString();
    const TColor textColor = DrawState & odGrayed ? clGrayText : FFontColor;
    if (FMultiLine) DrawMultiLine(Canvas, text, Rect.adjusted(5, 0, 0, 0), textColor);
    else DrawSingleLine(Canvas, text, Rect, textColor);
}

void TXPListBox::DrawMultiLine(QPainter& Canvas, const QString& Text, QRect Rect, TColor TextColor)
{
    Canvas.save();
    Canvas.setClipRect(Rect, Qt::IntersectClip);
    Canvas.setPen(ColorToQColor(TextColor));
    const QFontMetrics fm(Canvas.font());
    const int tabWidth = std::max(1, 8 * fm.averageCharWidth());
    const int lineHeight = fm.height();
    const int right = Rect.left() + Rect.width();

    int lineTop = Rect.top();
    int x = Rect.left();
    // Set once a line has run out of room: the rest of that line is not drawn.
    bool cut = false;
    QString run;
    // A line that does not fit ends in an ellipsis at the row's right edge
    // instead of a character cut in half, so that a long file name shows that
    // it goes on.
    auto flushRun = [&] {
        if (!run.isEmpty() && !cut) {
            const int width = fm.horizontalAdvance(run);
            if (x + width <= right) {
                Canvas.drawText(QPoint(x, lineTop + fm.ascent()), run);
                x += width;
            } else {
                const QString shown = FCutPathsInMiddle ? CutPathInMiddle(run, fm, right - x)
                                                        : fm.elidedText(run, Qt::ElideRight, right - x);
                Canvas.drawText(QPoint(x, lineTop + fm.ascent()), shown);
                cut = true;
            }
        }
        run.clear();
    };
    // Every character is drawn as it is, '&' included: the rows hold file
    // names, which are data and carry no keyboard accelerators.
    const int length = int(Text.size());
    for (int i = 0; i < length; ++i) {
        const QChar c = Text.at(i);
        if (c == u'\n' || c == u'\r') {
            flushRun();
            // CR LF and LF CR are each one break: the window joins the two lines
            // of a row with LF CR.
            if (i + 1 < length) {
                const QChar next = Text.at(i + 1);
                if ((next == u'\n' || next == u'\r') && next != c) ++i;
            }
            lineTop += lineHeight;
            x = Rect.left();
            cut = false;
            if (lineTop > Rect.bottom()) break;
        } else if (c == u'\t') {
            flushRun();
            x = Rect.left() + ((x - Rect.left()) / tabWidth + 1) * tabWidth;
        } else {
            run.append(c);
        }
    }
    flushRun();
    Canvas.restore();
}

void TXPListBox::DrawSingleLine(QPainter& Canvas, const QString& Text, const QRect& Rect, TColor TextColor)
{
    const QFontMetrics fm(Canvas.font());
    const int baseline = Rect.top() + fm.ascent();
    int x = Rect.left() + 2;
    // The drawing colour changes only when the wanted colour differs from the
    // last one asked for, which starts as black: so the characters before the
    // first capital keep the font's colour, and later ones are black.
    TColor asked = clBlack;
    TColor drawn = TextColor;
    const int length = int(Text.size());
    for (int i = 0; i < length;) {
        int units = 1;
        char32_t cp = Text.at(i).unicode();
        if (Text.at(i).isHighSurrogate() && i + 1 < length && Text.at(i + 1).isLowSurrogate()) {
            cp = QChar::surrogateToUcs4(Text.at(i), Text.at(i + 1));
            units = 2;
        }
        const QString one = Text.mid(i, units);
        i += units;

        const int byte = UnicodeToCp1251(cp);
        const TColor want = (byte >= 0 && IsUpperChar(static_cast<unsigned char>(byte))) ? FUpperCharColor : clBlack;
        if (want != asked) {
            asked = want;
            drawn = want;
        }
        Canvas.setPen(ColorToQColor(drawn));
        Canvas.drawText(QPoint(x, baseline), one);
        x += fm.horizontalAdvance(one);
    }
}

bool TXPListBox::eventFilter(QObject* Watched, QEvent* Event)
{
    if (Watched == verticalScrollBar() && Event->type() == QEvent::Wheel) {
        wheelEvent(static_cast<QWheelEvent*>(Event));
        return true;
    }
    return QListWidget::eventFilter(Watched, Event);
}

void TXPListBox::wheelEvent(QWheelEvent* Event)
{
    // Native scrolling never happens; touchpads also send events with no
    // vertical part (phase marks, sideways swipes), and those move nothing.
    Event->accept();
    const int deltaY = Event->angleDelta().y();
    if (deltaY != 0) WheelStep(deltaY, Event->modifiers());
}

void TXPListBox::WheelStep(int DeltaY, Qt::KeyboardModifiers Modifiers)
{
    int key;
    if (DeltaY < 0) {
        SetItemIndex(ItemIndex() + 1);
        key = Qt::Key_Down;
    } else {
        if (ItemIndex() > 0) SetItemIndex(ItemIndex() - 1);
        key = Qt::Key_Up;
    }
    // Posted, not sent: the window's key handlers run from the event loop, after
    // the selection has moved, and a window that filters its controls' key
    // events sees this one as it sees a real key release.
    QCoreApplication::postEvent(this, new QKeyEvent(QEvent::KeyRelease, key,
                                                    Modifiers & (Qt::ShiftModifier | Qt::ControlModifier)));
}

void TXPListBox::keyReleaseEvent(QKeyEvent* Event)
{
    // Holding a key down repeats presses only; the release is reported once.
    if (FOnKeyUp && !Event->isAutoRepeat()) {
        int key = Event->key();
        FOnKeyUp(this, key, Event->modifiers());
    }
    QListWidget::keyReleaseEvent(Event);
}

void TXPListBox::mousePressEvent(QMouseEvent* Event)
{
    if (Event->button() == Qt::LeftButton) {
        QListWidget::mousePressEvent(Event);
        return;
    }
    Event->accept();
    if (Event->button() != Qt::RightButton) return;
    // The context menu follows the press and acts on the selected row: the
    // row under the pointer becomes that row first, and a press below the
    // rows leaves none selected, so the menu never acts on another row.
    const QModelIndex at = indexAt(Event->position().toPoint());
    SetItemIndex(at.isValid() && RowEnabled(at.row()) ? at.row() : -1);
}

void TXPListBox::mouseDoubleClickEvent(QMouseEvent* Event)
{
    if (Event->button() == Qt::LeftButton) QListWidget::mouseDoubleClickEvent(Event);
    else Event->accept();
}

void TXPListBox::mouseReleaseEvent(QMouseEvent* Event)
{
    QListWidget::mouseReleaseEvent(Event);
    if (FOnMouseUp) {
        const QPoint at = Event->position().toPoint();
        FOnMouseUp(this, Event->button(), Event->modifiers(), at.x(), at.y());
    }
}
