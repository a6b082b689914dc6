// The page " Файлы ": detected files, their log and details, and the list of
// file types kept in step with the watch group.
#include "Unit1.h"

#include <QListWidgetItem>

void TfrmSentinax::WFSInfo(TInfoCallBack)
{
}

int TfrmSentinax::FindFileItem(const std::string&, const std::string&)
{
    return -1;
}

void TfrmSentinax::WFSAdd(std::int32_t Index)
{
    TWFS* watcher = FGroup->Items(Index);
    auto* row = new QListWidgetItem(QString::fromStdString(watcher->FName + "\n\r" "Расширение: " + watcher->FExt));
    row->setData(kRowObjectRole, QVariant::fromValue(static_cast<void*>(watcher)));
    lbItems->addItem(row);
}

void TfrmSentinax::WFSDelete(std::int32_t)
{
}

void TfrmSentinax::WFSBeforeChange(std::int32_t)
{
}

void TfrmSentinax::WFSAfterChange(std::int32_t)
{
}

void TfrmSentinax::lbFilesKeyUp(TXPListBox*, int&, Qt::KeyboardModifiers)
{
}

void TfrmSentinax::lbFilesMouseUp(TXPListBox*, Qt::MouseButton, Qt::KeyboardModifiers, int, int)
{
}

void TfrmSentinax::DoFilesAction(QObject*)
{
}
