// The page "Настройки": the eight options, loading and saving everything, and
// the autostart entry.
#include "Unit1.h"

#include "IniAPI.h"
#include "SysError.h"

#include <QCheckBox>

namespace {

const char* const kOptionsSection = "Options";

} // namespace

void TfrmSentinax::SaveOptions(bool ShowErrors)
{
    const bool ok = FGroup->SaveToIni(FIniFile);
    if (!ok && ShowErrors) return;

    IniFileName = FIniFile;
    IniSection = kOptionsSection;
    for (QCheckBox* box : {cbDontClose, cbShowBallon, cbRun, cbShowError, cbAnimation, cbAutoLoad, cbShowLog,
                           cbTryConnect})
        IniWriteString(box->objectName().toStdString(), box->isChecked() ? "1" : "0");
}

void TfrmSentinax::LoadOptions()
{
    FSilent = false;
    FGroup->Clear();
    lbItems->clear();
    FGroup->LoadFromIni(FIniFile);

    IniFileName = FIniFile;
    IniSection = kOptionsSection;
    for (QCheckBox* box : {cbShowBallon, cbRun, cbShowError, cbAnimation, cbAutoLoad, cbDontClose, cbShowLog,
                           cbTryConnect})
        box->setChecked(IniReadBool(box->objectName().toStdString()));
}

void TfrmSentinax::DoSaveOptions(QObject*)
{
}

bool TfrmSentinax::SetAutoLoad(bool)
{
    return true;
}

std::string TfrmSentinax::SysErrorText(int Code)
{
    return SysErrorMessage(Code);
}
