#pragma once
// The folder picker of the file-type editor: a caption, an instruction above
// a tree that shows folders only, and OK / Cancel. QFileDialog has no place for
// the instruction, so the picker is a dialog of its own. Main thread only.
#include <QDialog>
#include <QString>

class QDialogButtonBox;
class QFileSystemModel;
class QLabel;
class QTreeView;

class TFolderDialog : public QDialog {
    Q_OBJECT
public:
    explicit TFolderDialog(QWidget* Parent = nullptr);

    // The instruction shown above the tree.
    void SetStatusText(const QString& Text);
    QString StatusText() const;
    // Selects Path in the tree, its parents expanded; false, with the
    // selection cleared, when Path is not an existing folder shown there.
    bool SelectFolder(const QString& Path);
    // Runs the dialog modally: true when OK was pressed on a chosen folder.
    bool Execute();
    // The chosen folder with its trailing '/', or empty when none is chosen.
    QString Directory() const;

    QTreeView* Tree() const { return FTree; }
    QDialogButtonBox* Buttons() const { return FButtons; }

protected:
    void showEvent(QShowEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void SelectionChanged();
    // Expands the parents of the selected folder and scrolls it into view.
    void ShowSelected();

    // True from SelectFolder until the user clicks, scrolls or types in the tree.
    bool FFollow = false;

    QLabel* FStatus = nullptr;
    QFileSystemModel* FModel = nullptr;
    QTreeView* FTree = nullptr;
    QDialogButtonBox* FButtons = nullptr;
};
