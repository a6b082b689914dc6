// The page "Типы файлов": the editor of the watch entries.
#include "Unit1.h"

#include "CommandLine.h"
#include "Entries.h"
#include "FolderDialog.h"
#include "WatchStatus.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QPalette>
#include <QSortFilterProxyModel>
#include <QTimer>
#include <QTreeView>

#include <cstdint>
#include <string>
#include <sys/stat.h>

namespace {

std::string Text(const QLineEdit* Edit)
{
    return Edit->text().toStdString();
}

// An entry without a name, a folder or a mask would be saved and then skipped
// at the next load, gone without a word: the editor refuses it as it refuses
// a duplicate.
bool Complete(const std::string& Name, const std::string& Ext, const std::string& Dir)
{
    return !Name.empty() && !Ext.empty() && !Dir.empty();
}

bool IsFolder(const std::string& Path)
{
    struct stat st;
    return !Path.empty() && stat(Path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder part of a program path: up to and including its last '/'.
QString FolderOf(const std::string& Program)
{
    const std::size_t slash = Program.rfind('/');
    return slash == std::string::npos ? QString() : QString::fromStdString(Program.substr(0, slash + 1));
}

// A path as one argument of a command line: the launcher splits at its blanks
// outside double quotes. A character past Latin-1 reads as '\0', no blank.
QString CommandLineArgument(const QString& Path)
{
    for (QChar c : Path)
        if (IsCommandLineBlank(c.toLatin1())) return QLatin1Char('"') + Path + QLatin1Char('"');
    return Path;
}

// Loads the entry of the selected row into the editors; with no rows or no
// selection they keep their texts.
void LoadSelectedEntry(TfrmSentinax& Form)
{
    const int index = Form.lbItems->ItemIndex();
    if (Form.lbItems->count() == 0 || index < 0 || index >= Form.FGroup->Count()) return;
    const TWFS* entry = Form.FGroup->Items(index);
    Form.edDir->setText(QString::fromStdString(entry->FDir));
    Form.edName->setText(QString::fromStdString(entry->FName));
    Form.edExt->setText(QString::fromStdString(entry->FExt));
    Form.edRun->setText(QString::fromStdString(entry->FRunFile));
    Form.cbHideRun->setChecked(entry->FHideRunFile != 0);
    Form.cbSubtree->setChecked(entry->FWatchSubtree);
    Form.cbWaitWritten->setChecked(entry->FWaitWritten);
    Form.edExclude->setText(QString::fromStdString(entry->FExclude));
    Form.cbCatchUp->setChecked(entry->FCatchUp);
}

// The open dialog's rows: folders always; files only when they may be run,
// while ProgramsOnly is set.
class TProgramFilter : public QSortFilterProxyModel {
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

    void SetProgramsOnly(bool Value)
    {
        if (Value == FProgramsOnly) return;
        FProgramsOnly = Value;
        invalidateFilter();
    }

protected:
    bool filterAcceptsRow(int Row, const QModelIndex& Parent) const override
    {
        if (!FProgramsOnly) return true;
        const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
        if (!files) return true;
        const QModelIndex index = files->index(Row, 0, Parent);
        return files->isDir(index) || files->fileInfo(index).isExecutable();
    }

private:
    bool FProgramsOnly = true;
};

// A tree view keeps the indexes of the rows it last laid out, and lays out
// again only from the event loop after a change, and only while it shows: the
// dialog's detail view is hidden in list mode and the whole dialog once
// closed. A filter's indexes point into its row tables, which it rebuilds
// whenever the folder's rows change or are sorted, so until then the view
// holds indexes into freed tables, and an accessibility client that reads it
// (hidden controls too, and at any turn of the event loop) reads through
// them. The views follow every change at once instead, shown or hidden.
void LayOutTrees(QFileDialog* Dialog)
{
    for (QTreeView* view : Dialog->findChildren<QTreeView*>())
        if (view->model()) view->doItemsLayout();
}

void KeepTreesInStep(QFileDialog* Dialog, QAbstractItemModel* Model)
{
    const auto relayout = [Dialog] { LayOutTrees(Dialog); };
    QObject::connect(Model, &QAbstractItemModel::layoutChanged, Dialog, relayout);
    QObject::connect(Model, &QAbstractItemModel::modelReset, Dialog, relayout);
    QObject::connect(Model, &QAbstractItemModel::rowsInserted, Dialog, relayout);
    QObject::connect(Model, &QAbstractItemModel::rowsRemoved, Dialog, relayout);
    QObject::connect(Model, &QAbstractItemModel::rowsMoved, Dialog, relayout);
    // A new folder is a new root: the rows laid out are the last folder's.
    QObject::connect(Dialog, &QFileDialog::directoryEntered, Dialog, relayout);
}

} // namespace

void TfrmSentinax::bSaveClick(QObject*)
{
    const int index = lbItems->ItemIndex();
    if (index < 0) return;
    const std::string name = Text(edName), ext = Text(edExt), dir = Text(edDir);
    // The group refuses a change into another entry's duplicate by itself.
    if (Complete(name, ext, dir))
        // The editor has no field for Poll: the entry keeps its own.
        FGroup->ChangeWatch(index, name, ext, dir, Text(edRun), cbHideRun->isChecked() ? 1 : 0,
                            cbSubtree->isChecked(), cbWaitWritten->isChecked(), Text(edExclude),
                            FGroup->Items(index)->FPoll, cbCatchUp->isChecked());
    SaveOptions(true);
}

void TfrmSentinax::bDeleteClick(QObject*)
{
    if (lbItems->count() == 0) return;
    try {
        FGroup->DeleteWatch(lbItems->ItemIndex());
    } catch (...) {
        // Whatever goes wrong while an entry ends, the save still runs and
        // reports its own errors.
    }
    SaveOptions(true);
}

void TfrmSentinax::lbItemsKeyUp(TXPListBox*, int&, Qt::KeyboardModifiers)
{
    LoadSelectedEntry(*this);
}

void TfrmSentinax::lbItemsMouseUp(TXPListBox*, Qt::MouseButton, Qt::KeyboardModifiers, int, int)
{
    LoadSelectedEntry(*this);
}

void TfrmSentinax::Button1Click(QObject*)
{
    TFolderDialog dialog(this);
    dialog.setWindowTitle(tr("Обзор"));
    dialog.SetStatusText(tr("Выберите путь к папке для слежки"));
    dialog.SelectFolder(edDir->text());
    if (dialog.Execute() && !dialog.Directory().isEmpty()) edDir->setText(dialog.Directory());
}

void TfrmSentinax::edDirChange(QObject*)
{
    if (!cbShowError->isChecked()) return;
    QPalette palette = edDir->palette();
    palette.setColor(QPalette::Text, IsFolder(Text(edDir)) ? QColor(0, 0, 0) : QColor(255, 0, 0));
    edDir->setPalette(palette);
}

void TfrmSentinax::Button2Click(QObject*)
{
    // The first choice lists the programs and the second every file. A name
    // pattern cannot say "executable", and "*.*" would hide every name without
    // a dot, such as /usr/bin/gedit: both choices match every name, and the
    // first keeps only the files we may run.
    const QString executables = tr("Исполняемые (*)");
    const QString everything = tr("Все файлы (*)");
    if (!OpenDialog) {
        OpenDialog = new QFileDialog(this);
        OpenDialog->setObjectName(QStringLiteral("OpenDialog"));
        OpenDialog->setOption(QFileDialog::DontUseNativeDialog);
        OpenDialog->setFileMode(QFileDialog::ExistingFile);
        OpenDialog->setAcceptMode(QFileDialog::AcceptOpen);
        auto* programs = new TProgramFilter(OpenDialog);
        OpenDialog->setProxyModel(programs);
        KeepTreesInStep(OpenDialog, programs);
        connect(OpenDialog, &QFileDialog::filterSelected, programs,
                [programs, executables](const QString& Chosen) { programs->SetProgramsOnly(Chosen == executables); });
    }
    OpenDialog->setNameFilters({executables, everything});
    OpenDialog->selectNameFilter(executables);
    static_cast<TProgramFilter*>(OpenDialog->proxyModel())->SetProgramsOnly(true);

    // The folder of the program the command line starts, so that quotes
    // around it or arguments after it do not matter.
    const std::vector<std::string> args = SplitCommandLine(Text(edRun));
    const QString folder = args.empty() ? QString() : FolderOf(args.front());
    if (!folder.isEmpty()) OpenDialog->setDirectory(folder);
    LayOutTrees(OpenDialog);

    if (OpenDialog->exec() != QDialog::Accepted) return;
    const QString chosen = OpenDialog->selectedFiles().value(0);
    if (!chosen.isEmpty()) edRun->setText(CommandLineArgument(chosen));
}

void TfrmSentinax::bNewClick(QObject*)
{
    const std::string name = Text(edName), ext = Text(edExt), dir = Text(edDir);
    if (Complete(name, ext, dir))
        FGroup->AddWatch(name, ext, dir, Text(edRun), cbHideRun->isChecked() ? 1 : 0, cbSubtree->isChecked(),
                         cbWaitWritten->isChecked(), Text(edExclude), kPollAuto, cbCatchUp->isChecked());
    SaveOptions(true);
}

void TfrmSentinax::ShowWatchStatus()
{
    if (!FGroup) return;
    const int rows = std::min(lbItems->count(), int(FGroup->Count()));
    for (int i = 0; i < rows; ++i) {
        const TWatchStatus status = FGroup->Status(i);
        const QString reason = WatchStatusText(status);
        const QString tip = reason.isEmpty() ? WatchNoteText(status) : reason;
        QListWidgetItem* row = lbItems->item(i);
        if (row->toolTip() == tip && lbItems->ItemGrayed(i) == !reason.isEmpty()) continue;
        row->setToolTip(tip);
        // What a screen reader says of the row after its text.
        row->setData(Qt::AccessibleDescriptionRole, tip);
        lbItems->SetItemGrayed(i, !reason.isEmpty());
    }
}

void TfrmSentinax::ShowWatchStatusSoon()
{
    // After the group has tried the folder of the entry just added or
    // changed; one pass for a whole load.
    if (FStatusPosted) return;
    FStatusPosted = true;
    QTimer::singleShot(0, this, [this] {
        FStatusPosted = false;
        ShowWatchStatus();
    });
}
