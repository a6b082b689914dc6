#pragma once
// The language of the window's texts. They are written in Russian, the
// program's own language, and that is what shows unless the user's language
// list asks for English, which comes from Qt's translation file
// sentinax_en.qm. Main thread.
#include <QString>
#include <QStringList>

#include <functional>

class QTranslator;

// "en" when the user's languages reach English before Russian, "" for the
// Russian texts. The languages are read as gettext reads them: the messages
// locale is LC_ALL, else LC_MESSAGES, else LANG; for a C or POSIX locale (or
// none) they are just that, else LANGUAGE's colon-separated list when it is
// set, else the locale itself. Languages we have no texts for are passed over.
// GetEnv reads one variable, nullptr when it is unset.
QString UiLanguage(const std::function<const char*(const char*)>& GetEnv);
// UiLanguage of our own environment.
QString UiLanguage();

// The folders that may hold sentinax_<language>.qm, in the order searched:
// "translations/" beside the executable (the build tree), then the folder the
// package installs them to, found from the executable's folder.
QStringList TranslationFolders();

// Loads sentinax_<Language>.qm from the first of Folders that has it and
// installs it in the application. The translator belongs to the application;
// nullptr, with nothing installed, for the Russian texts ("") or when no
// folder has a file that loads.
QTranslator* InstallTranslation(const QString& Language, const QStringList& Folders);

// The language of Qt's own texts (the file dialog, a field's context menu,
// the standard buttons) for the window's Language: Russian for "", which Qt
// does not speak by itself.
QString QtLanguage(const QString& Language);

// Loads Qt's own texts, qtbase_<QtLanguage(Language)>.qm, from Folder (Qt's
// translations folder when empty) and installs them in the application. The
// translator belongs to the application; nullptr, with nothing installed,
// when the file is missing (the distribution's Qt translations package is
// not installed): Qt's texts then stay English.
QTranslator* InstallQtTranslation(const QString& Language, const QString& Folder = QString());
