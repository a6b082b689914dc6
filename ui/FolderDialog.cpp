#include "FolderDialog.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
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

    FButtons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(FButtons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(FButtons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(FTree->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { SelectionChanged(); });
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
    const QModelIndex index =
        !Path.isEmpty() && info.isDir() ? FModel->index(QDir::cleanPath(info.absoluteFilePath())) : QModelIndex();
    if (!index.isValid()) {
        FTree->selectionModel()->clear();
        return false;
    }
    for (QModelIndex parent = index.parent(); parent.isValid(); parent = parent.parent()) FTree->expand(parent);
    FTree->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    FTree->scrollTo(index);
    return true;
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
    QString path = FModel->filePath(selected.first().siblingAtColumn(0));
    if (path.isEmpty()) return {};
    if (!path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
    return path;
}

void TFolderDialog::SelectionChanged()
{
    FButtons->button(QDialogButtonBox::Ok)->setEnabled(!Directory().isEmpty());
}
