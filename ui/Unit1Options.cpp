// The page "Настройки": the eight options, loading and saving everything, and
// the autostart entry.
#include "Unit1.h"

#include "Autostart.h"
#include "ExecutablePath.h"
#include "IniAPI.h"
#include "ProfileDisk.h"
#include "SysError.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QSignalBlocker>

#include <cerrno>
#include <cstdio>

namespace {

const char* const kOptionsSection = "Options";

// The warning of a failed save: Lead, the system's text for Code after it.
// The texts join their two lines with LF CR; a message box would show the CR
// as a character of its own, so the pair becomes one line break.
void ShowSaveWarning(QWidget* Owner, const QString& Lead, const QString& ErrorText)
{
    QString text = Lead + ErrorText;
    text.replace(QStringLiteral("\n\r"), QStringLiteral("\n"));
    QMessageBox box(QMessageBox::Warning, QCoreApplication::translate("TfrmSentinax", "Внимание!"), text,
                    QMessageBox::Ok, Owner, Qt::Dialog | Qt::WindowStaysOnTopHint);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

// AutostartErrorText in the user's language: why no entry could be written for
// Exe.
QString AutostartReason(int Error, const std::string& Exe)
{
    if (Error == EINVAL && !AutostartPathStarts(Exe))
        return QCoreApplication::translate("TfrmSentinax", "путь к программе содержит «%» или «\\», а с ними "
                                                           "запись автозагрузки не запускается: ") +
               QString::fromStdString(Exe);
    return QString::fromStdString(SysErrorMessage(Error));
}

// Why a save failed: for a path that is no settings file (a FIFO, a device,
// one too large) what it is, which the bare errno text would not say.
std::string SaveErrorText(int Error, const std::string& Path)
{
    if (Error == ENODEV || Error == EFBIG || Error == EISDIR) {
        bool missing = false;
        const std::string problem = SettingsFileProblem(Path, missing);
        if (!problem.empty()) return problem;
    }
    return SysErrorMessage(Error);
}

} // namespace

const std::array<TfrmSentinax::TOptionBox, 8> TfrmSentinax::OptionBoxes = {{
    {"cbDontClose", QT_TRANSLATE_NOOP("TfrmSentinax", "Сворачивать при \"Закрытии\" программы"),
     &TfrmSentinax::cbDontClose},
    {"cbShowBallon", QT_TRANSLATE_NOOP("TfrmSentinax", "Сигнализировать всплывающей подсказкой"),
     &TfrmSentinax::cbShowBallon},
    {"cbRun", QT_TRANSLATE_NOOP("TfrmSentinax", "Запускать файл двойным щелчком"), &TfrmSentinax::cbRun},
    {"cbShowError", QT_TRANSLATE_NOOP("TfrmSentinax", "Выделять красным ошибочный путь (замедляет поиск)"),
     &TfrmSentinax::cbShowError},
    {"cbAnimation", QT_TRANSLATE_NOOP("TfrmSentinax", "Анимация иконки в трее"), &TfrmSentinax::cbAnimation},
    {"cbAutoLoad", QT_TRANSLATE_NOOP("TfrmSentinax", "Автозагрузка с Windows"), &TfrmSentinax::cbAutoLoad},
    {"cbShowLog", QT_TRANSLATE_NOOP("TfrmSentinax", "Показывать лог"), &TfrmSentinax::cbShowLog},
    {"cbTryConnect", QT_TRANSLATE_NOOP("TfrmSentinax", "Проверять каждые 10 секунд доступность папки для слежения"),
     &TfrmSentinax::cbTryConnect},
}};

const std::array<std::size_t, 8> TfrmSentinax::OptionBoxReadOrder = {1, 2, 3, 4, 5, 0, 6, 7};

bool TfrmSentinax::SaveOptions(bool ShowErrors)
{
    // Only a save the user asked for may replace a file the start could not
    // read; the silent one at closing would write the nothing we hold instead.
    if (FIniUnread && !ShowErrors) return false;
    bool ok = SetAutoLoad(cbAutoLoad->isChecked());
    if (!ok && ShowErrors) {
        const int error = errno;
        // A path the entry cannot start names its reason instead of the bare errno text.
        const std::string exe = FHost.ExecutableFile.empty() ? ExecutablePath() : FHost.ExecutableFile;
        ShowSaveWarning(this, tr("Невозможно добавить в автозагрузку \n\rОшибка: "), AutostartReason(error, exe));
        // The box's own event loop may have run "Выход", which freed the group.
        if (FClosed) return false;
    }

    ok = FGroup->SaveToIni(FIniFile);
    if (!ok && ShowErrors) {
        const int error = errno;
        ShowSaveWarning(this, tr("Невозможно сохранить файл настроек Lookouts.ini\n\rОшибка: "),
                        QString::fromStdString(SaveErrorText(error, FIniFile)));
        return false;
    }
    if (ok) FIniUnread = false;

    IniFileName = FIniFile;
    IniSection = kOptionsSection;
    for (const TOptionBox& option : OptionBoxes)
        IniWriteString(option.Key, (this->*option.Box)->isChecked() ? "1" : "0");
    return ok;
}

void TfrmSentinax::LoadOptions()
{
    FSilent = false;
    FGroup->Clear();
    lbItems->clear();
    FIniUnread = !FGroup->LoadFromIni(FIniFile);
    // The program goes on with no entries and will not save over the file;
    // whoever started it from a terminal learns why.
    if (FIniUnread && !(FHost.StopAsked && FHost.StopAsked())) {
        bool missing = false;
        const std::string problem = SettingsFileProblem(FIniFile, missing);
        if (!problem.empty())
            std::fprintf(stderr, "sentinax: cannot read the settings file %s: %s\n", FIniFile.c_str(),
                         problem.c_str());
    }
    LoadOptionBoxes(false);
}

void TfrmSentinax::LoadOptionBoxes(bool KeepOnFailedRead)
{
    FSilent = false;
    // A box whose state changes raises DoSaveOptions, as a click would; that
    // may save and reload everything before the next box is read, so the file
    // and section are named again for each.
    for (std::size_t place : OptionBoxReadOrder) {
        const TOptionBox& option = OptionBoxes[place];
        IniFileName = FIniFile;
        IniSection = kOptionsSection;
        const bool value = IniReadBool(option.Key);
        if (KeepOnFailedRead && IniReadError() != 0) continue;
        (this->*option.Box)->setChecked(value);
        if (FClosed) return;
    }

    // Unticked because the file could not be read is not the user's choice:
    // an autostart entry of theirs stays until they save one.
    if (!FIniUnread) SetAutoLoad(cbAutoLoad->isChecked());
    lbLog->setVisible(cbShowLog->isChecked());
    FWTrayIcon->SetCloseToTray(cbDontClose->isChecked());
    QPalette palette = edDir->palette();
    palette.setColor(QPalette::Text, QColor(0, 0, 0));
    edDir->setPalette(palette);
}

void TfrmSentinax::DoSaveOptions(QObject* Sender)
{
    if (FClosed || !FWTrayIcon->MainWindowVisible()) return;
    // The entries in the file are the ones just written: only the options are
    // read back, and the watchers keep their known files, which the rows of
    // lbFiles belong to.
    if (SaveOptions(true)) {
        LoadOptionBoxes(true);
        return;
    }
    if (FClosed) return;
    // A failed save leaves everything as it was, the entries, their watchers
    // and known files and the other boxes; a reload would put in their place
    // whatever a file we could not write reads as, which may be nothing, and
    // the next save would write that. Only the clicked box goes back, without
    // another save; the next save that succeeds writes everything.
    if (auto* box = qobject_cast<QCheckBox*>(Sender)) {
        const QSignalBlocker quiet(box);
        box->setChecked(!box->isChecked());
        // The save set the autostart entry for the click already.
        if (box == cbAutoLoad) SetAutoLoad(box->isChecked());
    }
}

bool TfrmSentinax::SetAutoLoad(bool Enable)
{
    const std::string exe = FHost.ExecutableFile.empty() ? ExecutablePath() : FHost.ExecutableFile;
    return SetAutostartEntry(Enable, exe, DefaultAutostartFolder());
}

std::string TfrmSentinax::SysErrorText(int Code)
{
    return SysErrorMessage(Code);
}
