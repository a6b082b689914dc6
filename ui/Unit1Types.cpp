// The page "Типы файлов": the editor of the watch entries.
#include "Unit1.h"

void TfrmSentinax::bSaveClick(QObject*)
{
}

void TfrmSentinax::bDeleteClick(QObject*)
{
}

void TfrmSentinax::lbItemsKeyUp(TXPListBox*, int&, Qt::KeyboardModifiers)
{
}

void TfrmSentinax::lbItemsMouseUp(TXPListBox*, Qt::MouseButton, Qt::KeyboardModifiers, int, int)
{
}

void TfrmSentinax::Button1Click(QObject*)
{
}

void TfrmSentinax::edDirChange(QObject*)
{
}

void TfrmSentinax::Button2Click(QObject*)
{
}

void TfrmSentinax::bNewClick(QObject*)
{
}
