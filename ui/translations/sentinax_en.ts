<?xml version='1.0' encoding='utf-8'?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="ru">
<context>
    <name>TFolderDialog</name>
    <message>
        <source>Папки</source>
        <translation>Folders</translation>
    </message>
</context>
<context>
    <name>TTrayIcon</name>
    <message numerus="yes">
        <source>%n файл</source>
        <translation>
            <numerusform>%n file</numerusform>
            <numerusform>%n files</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n файла</source>
        <translation>
            <numerusform>%n file</numerusform>
            <numerusform>%n files</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n файлов</source>
        <translation>
            <numerusform>%n file</numerusform>
            <numerusform>%n files</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>и ещё %n файл</source>
        <translation>
            <numerusform>and %n more file</numerusform>
            <numerusform>and %n more files</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>и ещё %n файла</source>
        <translation>
            <numerusform>and %n more file</numerusform>
            <numerusform>and %n more files</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>и ещё %n файлов</source>
        <translation>
            <numerusform>and %n more file</numerusform>
            <numerusform>and %n more files</numerusform>
        </translation>
    </message>
    <message>
        <source>Показать</source>
        <translation>Show</translation>
    </message>
    <message>
        <source>Открыть</source>
        <translation>Open</translation>
    </message>
    <message>
        <source>Показать в папке</source>
        <translation>Show in folder</translation>
    </message>
</context>
<context>
    <name>TfrmSentinax</name>
    <message>
        <source> Файлы </source>
        <translation> Files </translation>
    </message>
    <message>
        <source>Дополнительные действия - клик правой кн. мыши</source>
        <translation>More actions: right-click</translation>
    </message>
    <message>
        <source>Информация</source>
        <translation>Details</translation>
    </message>
    <message>
        <source>Типы файлов</source>
        <translation>File types</translation>
    </message>
    <message>
        <source>Папка</source>
        <translation>Folder</translation>
    </message>
    <message>
        <source>Наименование</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>Текстовый документ</source>
        <translation>Text document</translation>
    </message>
    <message>
        <source>Расширение файла</source>
        <translation>File extension</translation>
    </message>
    <message>
        <source>Поддерживается маска, например: .t?t или .av*</source>
        <translation>Masks are allowed, for example: .t?t or .av*</translation>
    </message>
    <message>
        <source>Кроме</source>
        <translation>Except</translation>
    </message>
    <message>
        <source>Не следить за файлами с такими именами, через «;», например: ~$* или *.tmp</source>
        <translation>Leave out files with these names, separated by “;”, for example: ~$* or *.tmp</translation>
    </message>
    <message>
        <source>Запуск программы</source>
        <translation>Run a program</translation>
    </message>
    <message>
        <source>Скрыть</source>
        <translation>Hide</translation>
    </message>
    <message>
        <source>Скрыть при запуске окно программы</source>
        <translation>Hide the program's window when it starts</translation>
    </message>
    <message>
        <source>Поддерживается маска: [Name]-тип, [Dir]-папка, [FileName]-имя файла, [Time]-время. Например: notepad "[Dir][FileName]"</source>
        <translation>Macros are allowed: [Name] type, [Dir] folder, [FileName] file name, [Time] time. For example: gedit "[Dir][FileName]"</translation>
    </message>
    <message>
        <source>Добавить</source>
        <translation>Add</translation>
    </message>
    <message>
        <source>Изменить</source>
        <translation>Change</translation>
    </message>
    <message>
        <source>Удалить</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>Настройки</source>
        <translation>Options</translation>
    </message>
    <message>
        <source>Программа следит за появлением,</source>
        <translation>The program watches files appearing,</translation>
    </message>
    <message>
        <source>переименованием и удалением файлов из </source>
        <translation>being renamed and being deleted in </translation>
    </message>
    <message>
        <source>соответствующей директории.</source>
        <translation>the folders it is given.</translation>
    </message>
    <message>
        <source>Сигнализирует об изменениях всплывающей подсказкой</source>
        <translation>It announces each change with a balloon</translation>
    </message>
    <message>
        <source>(only Windows2000/XP/+)</source>
        <translation>(only Windows2000/XP/+)</translation>
    </message>
    <message>
        <source>Сворачивать при "Закрытии" программы</source>
        <translation>Go to the tray when the program is "closed"</translation>
    </message>
    <message>
        <source>Сигнализировать всплывающей подсказкой</source>
        <translation>Announce with a balloon</translation>
    </message>
    <message>
        <source>Запускать файл двойным щелчком</source>
        <translation>Open a file with a double click</translation>
    </message>
    <message>
        <source>Выделять красным ошибочный путь (замедляет поиск)</source>
        <translation>Show a wrong path in red (slows the search)</translation>
    </message>
    <message>
        <source>Анимация иконки в трее</source>
        <translation>Animate the tray icon</translation>
    </message>
    <message>
        <source>Автозагрузка с Windows</source>
        <translation>Start when I log in</translation>
    </message>
    <message>
        <source>Показывать лог</source>
        <translation>Show the log</translation>
    </message>
    <message>
        <source>Проверять каждые 10 секунд доступность папки для слежения</source>
        <translation>Check every 10 seconds whether a watched folder is there</translation>
    </message>
    <message>
        <source>Файлы</source>
        <translation>Files</translation>
    </message>
    <message>
        <source>Файл помощи</source>
        <translation>Help file</translation>
    </message>
    <message>
        <source>Приостановить слежение</source>
        <translation>Pause watching</translation>
    </message>
    <message>
        <source>Продолжить слежение</source>
        <translation>Resume watching</translation>
    </message>
    <message>
        <source>: слежение приостановлено</source>
        <translation>: watching paused</translation>
    </message>
    <message>
        <source>Выход</source>
        <translation>Exit</translation>
    </message>
    <message>
        <source>Открыть</source>
        <translation>Open</translation>
    </message>
    <message>
        <source>Открыть папку</source>
        <translation>Open folder</translation>
    </message>
    <message>
        <source>На печать</source>
        <translation>Print</translation>
    </message>
    <message>
        <source>новый </source>
        <translation>new </translation>
    </message>
    <message>
        <source>удален </source>
        <translation>removed </translation>
    </message>
    <message>
        <source>переименован </source>
        <translation>renamed </translation>
    </message>
    <message>
        <source>изменения потеряны </source>
        <translation>changes lost </translation>
    </message>
    <message>
        <source>файл состояния испорчен и отложен </source>
        <translation>state file damaged, set aside </translation>
    </message>
    <message>
        <source>файл состояния не прочитан </source>
        <translation>state file not read </translation>
    </message>
    <message>
        <source>файл состояния не записан </source>
        <translation>state file not written </translation>
    </message>
    <message>
        <source>нет папки для файла состояния </source>
        <translation>no folder for the state file </translation>
    </message>
    <message>
        <source>скрывать</source>
        <translation>hide</translation>
    </message>
    <message>
        <source>не скрывать</source>
        <translation>do not hide</translation>
    </message>
    <message>
        <source>Расширение: </source>
        <translation>Extension: </translation>
    </message>
    <message>
        <source>Наименование: </source>
        <translation>Name: </translation>
    </message>
    <message>
        <source>Файл: </source>
        <translation>File: </translation>
    </message>
    <message>
        <source>Состояние: </source>
        <translation>State: </translation>
    </message>
    <message>
        <source>Запускаемый файл: </source>
        <translation>Program to run: </translation>
    </message>
    <message>
        <source>Скрывать запускаемый файл: </source>
        <translation>Hide the program run: </translation>
    </message>
    <message>
        <source>Дата: </source>
        <translation>Date: </translation>
    </message>
    <message>
        <source>Внимание!</source>
        <translation>Warning!</translation>
    </message>
    <message>
        <source>Невозможно добавить в автозагрузку 
<byte value="xd" />Ошибка: </source>
        <translation>Cannot add to the programs started at login 
<byte value="xd" />Error: </translation>
    </message>
    <message>
        <source>Невозможно сохранить файл настроек Lookouts.ini
<byte value="xd" />Ошибка: </source>
        <translation>Cannot save the settings file Lookouts.ini
<byte value="xd" />Error: </translation>
    </message>
    <message>
        <source>Обзор</source>
        <translation>Browse</translation>
    </message>
    <message>
        <source>Выберите путь к папке для слежки</source>
        <translation>Choose the folder to watch</translation>
    </message>
    <message>
        <source>Исполняемые (*)</source>
        <translation>Programs (*)</translation>
    </message>
    <message>
        <source>Все файлы (*)</source>
        <translation>All files (*)</translation>
    </message>
    <message>
        <source>С подпапками</source>
        <translation>With subfolders</translation>
    </message>
    <message>
        <source>Следить и за всеми папками внутри этой папки</source>
        <translation>Watch every folder inside this folder too</translation>
    </message>
    <message>
        <source>Ждать окончания записи</source>
        <translation>Wait until written</translation>
    </message>
    <message>
        <source>Сообщать о новом файле и запускать программу, когда запись в него закончена</source>
        <translation>Announce a new file and run the program once it is fully written</translation>
    </message>
    <message>
        <source>Сообщать о файлах, пришедших без программы</source>
        <translation>Report files that came while not running</translation>
    </message>
    <message>
        <source>При запуске сообщать о файлах, появившихся и пропавших в папке, пока программа не работала</source>
        <translation>At start, report the files that appeared in or left the folder while the program was not running</translation>
    </message>
    <message>
        <source>путь к программе содержит «%» или «\», а с ними запись автозагрузки не запускается: </source>
        <translation>the program's path holds «%» or «\», and an autostart entry does not start with them: </translation>
    </message>
    <message>
        <source>Найденные файлы</source>
        <translation>Found files</translation>
    </message>
    <message>
        <source>Лог</source>
        <translation>Log</translation>
    </message>
    <message>
        <source>Выбрать папку</source>
        <translation>Choose folder</translation>
    </message>
    <message>
        <source>Выбрать программу</source>
        <translation>Choose program</translation>
    </message>
    <message>
        <source>не запущено </source>
        <translation>not started </translation>
    </message>
    <message>
        <source>Слежение остановлено: </source>
        <translation>Watching stopped: </translation>
    </message>
    <message>
        <source>Папка не найдена; слежение начнётся, когда она появится</source>
        <translation>Folder not found; watching starts when it appears</translation>
    </message>
    <message>
        <source>Путь указывает не на папку</source>
        <translation>The path is not a folder</translation>
    </message>
    <message>
        <source>Нет доступа к папке</source>
        <translation>The folder cannot be read</translation>
    </message>
    <message>
        <source>Достигнут предел числа папок для слежения (fs.inotify.max_user_watches)</source>
        <translation>The limit of watched folders is reached (fs.inotify.max_user_watches)</translation>
    </message>
    <message>
        <source>Достигнут предел открытых файлов</source>
        <translation>The limit of open files is reached</translation>
    </message>
    <message>
        <source>Папка пропала; слежение возобновится, когда она появится</source>
        <translation>The folder has gone; watching resumes when it is back</translation>
    </message>
    <message>
        <source>Папка не отвечает; повторная попытка после ответа</source>
        <translation>The folder does not answer; tried again once it does</translation>
    </message>
    <message>
        <source>проверка папки каждые %1 с</source>
        <translation>folder checked every %1 s</translation>
    </message>
    <message>
        <source>сетевая папка: проверка каждые %1 с</source>
        <translation>network folder: checked every %1 s</translation>
    </message>
    <message>
        <source>Папка недоступна: </source>
        <translation>The folder cannot be watched: </translation>
    </message>
    <message>
        <source>Часть вложенных папок не отслеживается: достигнут предел числа папок для слежения (fs.inotify.max_user_watches)</source>
        <translation>Some folders of the tree are not watched: the limit of watched folders is reached (fs.inotify.max_user_watches)</translation>
    </message>
    <message>
        <source>Часть вложенных папок не отслеживается: </source>
        <translation>Some folders of the tree are not watched: </translation>
    </message>
    <message>
        <source>предел процессов почти исчерпан: записей %1, свободно ещё %2 потоков; каждой записи нужен поток, командам — процессы</source>
        <translation>the limit of processes is nearly used up: %1 entries, room for %2 more threads; every entry needs a thread, and every command a process</translation>
    </message>
</context>
</TS>
