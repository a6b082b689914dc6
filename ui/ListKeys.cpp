/*
 * Sees a list's events before the list does, answering true for those it has dealt with and false
 * for those left to the list. Menu requests from the keyboard go to OpenMenu, plain key presses to
 * SelectOnArrow.
 */
#include "ListKeys.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QListWidget>

TListKeys::TListKeys(QListWidget* List, std::function<void(const QPoint&)> OnMenu)
    : QObject(List),
      FList(List),
      FOnMenu(std::move(OnMenu))
{
    FList->installEventFilter(this);
}

bool TListKeys::eventFilter(QObject* Watched, QEvent* Event)
{
    if (Watched != FList) return false;
    if (Event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(Event);
        const bool shiftF10 = key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier;
        if (shiftF10 || (key->key() == Qt::Key_Menu && key->modifiers() == Qt::NoModifier)) return OpenMenu();
        // Arrows on the numeric pad carry KeypadModifier; with Shift or Ctrl the key stays the
        // list's.
        if (key->modifiers() == Qt::NoModifier || key->modifiers() == Qt::KeypadModifier)
            return SelectOnArrow(key->key());
    } else if (Event->type() == QEvent::ContextMenu) {
        // The window system's own menu request for the Menu key comes at the
        // pointer, which may be anywhere: the menu goes to the row instead.
        if (static_cast<QContextMenuEvent*>(Event)->reason() == QContextMenuEvent::Keyboard) return OpenMenu();
    }
    return false;
}

bool TListKeys::SelectOnArrow(int Key)
{
    switch (Key) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        break;
    default:
        return false;
    }
    // Once a row is selected, moving on is the list's own work.
    if (FList->count() == 0 || !FList->selectedItems().isEmpty()) return false;
    const int row = FList->currentRow() >= 0 ? FList->currentRow() : 0;
    FList->setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
    FList->scrollToItem(FList->item(row));
    return true;
}

bool TListKeys::OpenMenu()
{
    if (!FOnMenu) return false;
    const QList<QListWidgetItem*> selected = FList->selectedItems();
    // Nothing opens without a selection, yet the request is used up and does not reach the list.
    if (selected.isEmpty()) return true;
    const QRect row = FList->visualItemRect(selected.first());
    // A row at left 0, top 40 and 20 high gives the point (10, 49).
    FOnMenu(QPoint(row.left() + row.height() / 2, row.center().y()));
    return true;
}
