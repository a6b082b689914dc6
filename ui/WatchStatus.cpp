#include "WatchStatus.h"

#include "SysError.h"

#include <QCoreApplication>

#include <cerrno>

namespace {

QString Tr(const char* Text)
{
    return QCoreApplication::translate("TfrmSentinax", Text);
}

} // namespace

QString WatchStatusText(const TWatchStatus& Status)
{
    // A whole tree, watched but for the folders past the limit: what the
    // entry reports may leave files out.
    if (Status.Watching && Status.TreeError == ENOSPC)
        return Tr(QT_TRANSLATE_NOOP("TfrmSentinax", "Часть вложенных папок не отслеживается: достигнут предел "
                                                    "числа папок для слежения (fs.inotify.max_user_watches)"));
    if (Status.Watching && Status.TreeError != 0)
        return Tr(QT_TRANSLATE_NOOP("TfrmSentinax", "Часть вложенных папок не отслеживается: ")) +
               QString::fromStdString(SysErrorMessage(Status.TreeError));
    if (Status.Watching && Status.Unreachable)
        return Tr(QT_TRANSLATE_NOOP("TfrmSentinax", "Папка не отвечает; повторная попытка после ответа"));
    if (Status.Watching) return QString();
    // The worker has ended: only a change of the entry starts it again.
    if (!Status.Fatal.empty())
        return Tr(QT_TRANSLATE_NOOP("TfrmSentinax", "Слежение остановлено: ")) + QString::fromStdString(Status.Fatal);
    switch (Status.OpenError) {
    case ENOENT:
        return Tr(QT_TRANSLATE_NOOP("TfrmSentinax", "Папка не найдена; слежение начнётся, когда она появится"));
    case ENOTDIR:
        return Tr(QT_TRANSLATE_NOOP("TfrmSentinax", "Путь указывает не на папку"));
    case EACCES:
    case EPERM:
        return Tr(QT_TRANSLATE_NOOP("TfrmSentinax", "Нет доступа к папке"));
    case ENOSPC:
        return Tr(QT_TRANSLATE_NOOP("TfrmSentinax", "Достигнут предел числа папок для слежения "
                                                    "(fs.inotify.max_user_watches)"));
    case EMFILE:
    case ENFILE:
        return Tr(QT_TRANSLATE_NOOP("TfrmSentinax", "Достигнут предел открытых файлов"));
    case 0:
        // The last open succeeded and the watch has closed since: the folder
        // was deleted, moved or unmounted.
        return Tr(QT_TRANSLATE_NOOP("TfrmSentinax", "Папка пропала; слежение возобновится, когда она появится"));
    default:
        return Tr(QT_TRANSLATE_NOOP("TfrmSentinax", "Папка недоступна: ")) +
               QString::fromStdString(SysErrorMessage(Status.OpenError));
    }
}

QString WatchNoteText(const TWatchStatus& Status)
{
    if (!Status.Watching || Status.PollPeriod <= 0) return QString();
    // Chosen by the file system, or by the entry's own Poll key.
    if (Status.PollReason.rfind("Poll=", 0) == 0)
        return Tr(QT_TRANSLATE_NOOP("TfrmSentinax", "проверка папки каждые %1 с")).arg(Status.PollPeriod);
    return Tr(QT_TRANSLATE_NOOP("TfrmSentinax", "сетевая папка: проверка каждые %1 с")).arg(Status.PollPeriod);
}
