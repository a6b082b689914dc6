/*
 * Lets the user pick a folder in a tree over QFileSystemModel and hands it back as a path.
 * SelectFolder marks a folder and turns following on; whenever the model then loads, inserts or
 * re-sorts rows, ShowSelected is queued again, until a press, key or wheel turn in the tree ends
 * it. Directory reads the selection, and both the OK button and Execute go by its answer.
 */
#include "FolderDialog.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

TFolderDialog::TFolderDialog(QWidget* Parent) : QDialog(Parent)
{
    setObjectName(QStringLiteral("FolderDialog"));
    resize(320, 360);

    FStatus = new QLabel(this);
    FStatus->setWordWrap(true);

    FModel = new QFileSystemModel(this);
    // Only file-system folders can be chosen, so only folders are shown.
    FModel->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
    FModel->setReadOnly(true);
    FModel->setRootPath(QDir::rootPath());

    FTree = new QTreeView(this);
    FTree->setModel(FModel);
    FTree->setHeaderHidden(true);
    for (int column = 1; column < FModel->columnCount(); ++column) FTree->hideColumn(column);
    FTree->setSelectionMode(QAbstractItemView::SingleSelection);
    FTree->setUniformRowHeights(true);
    FTree->setAccessibleName(tr("Папки"));

    FButtons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(FButtons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(FButtons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // setModel gives the tree a new selection model, so this connection has to come after it.
    connect(FTree->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { SelectionChanged(); });
    // The model reads and sorts folders in the background: the chosen folder
    // moves while its parents fill, so the view follows it until the user
    // takes over.
    const auto follow = [this] {
        // The zero timer lets the model finish the change that raised the signal before the tree
        // expands and scrolls.
        if (FFollow) QTimer::singleShot(0, this, [this] { ShowSelected(); });
    };
    connect(FModel, &QFileSystemModel::directoryLoaded, this, follow);
    connect(FModel, &QAbstractItemModel::layoutChanged, this, follow);
    connect(FModel, &QAbstractItemModel::rowsInserted, this, follow);
    // Both are watched because keys go to the tree itself, while mouse presses and wheel turns go
    // to its viewport.
    FTree->installEventFilter(this);
    FTree->viewport()->installEventFilter(this);
    // Nothing is selected yet, so this starts the dialog with OK disabled.
    SelectionChanged();

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(FStatus);
    layout->addWidget(FTree, 1);
    layout->addWidget(FButtons);
}

void TFolderDialog::SetStatusText(const QString& Text)
{
    FStatus->setText(Text);
}

QString TFolderDialog::StatusText() const
{
    return FStatus->text();
}

bool TFolderDialog::SelectFolder(const QString& Path)
{
    const QFileInfo info(Path);
    // The path is made absolute and tidied before the lookup: "/home/a/../b/" is looked up as
    // "/home/b". An empty Path never reaches the model.
    const QModelIndex index = !Path.isEmpty() && info.isDir()
                                  ? FModel->index(QDir::cleanPath(info.absoluteFilePath()))
                                  : QModelIndex();
    if (!index.isValid()) {
        // Following stops as well, so later loading does not scroll the tree for a folder that was
        // refused.
        FFollow = false;
        FTree->selectionModel()->clear();
        return false;
    }
    FFollow = true;
    // This sets the current index as well as the selection; ShowSelected works from the current
    // index, so it has to run afterwards.
    FTree->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    ShowSelected();
    return true;
}

void TFolderDialog::ShowSelected()
{
    const QModelIndex index = FTree->selectionModel()->currentIndex();
    if (!index.isValid()) return;
    for (QModelIndex parent = index.parent(); parent.isValid(); parent = parent.parent()) FTree->expand(parent);
    FTree->scrollTo(index, QAbstractItemView::PositionAtCenter);
}

bool TFolderDialog::eventFilter(QObject* Watched, QEvent* Event)
{
    // Only takes note of the user's input; the event still goes on to the tree.
    switch (Event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::KeyPress:
    case QEvent::Wheel:
        FFollow = false;
        break;
    default:
        break;
    }
    return QDialog::eventFilter(Watched, Event);
}

void TFolderDialog::showEvent(QShowEvent* Event)
{
    QDialog::showEvent(Event);
    // Laid out only now: scrolling before had no place to go.
    QTimer::singleShot(0, this, [this] { ShowSelected(); });
}

bool TFolderDialog::Execute()
{
    return exec() == QDialog::Accepted && !Directory().isEmpty();
}

QString TFolderDialog::Directory() const
{
    // The tree shows the name column only, so a click selects that cell alone.
    const QModelIndexList selected = FTree->selectionModel()->selectedIndexes();
    if (selected.isEmpty()) return {};
    // Column 0 is asked for whichever cell comes first, since SelectFolder selects the whole row,
    // hidden columns included.
    QString path = FModel->filePath(selected.first().siblingAtColumn(0));
    if (path.isEmpty()) return {};
    // "/home" becomes "/home/", while the root "/" keeps its single slash.
    if (!path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
    return path;
}

void TFolderDialog::SelectionChanged()
{
    // Runs on each selection change and once from the constructor, where FButtons and the tree's
    // model must already exist.
    FButtons->button(QDialogButtonBox::Ok)->setEnabled(!Directory().isEmpty());
}
