/*
 * Chooses the interface language from the locale variables and installs the matching translation
 * files in the application. An empty language stands for the built-in Russian texts:
 * InstallTranslation loads nothing for it, while QtLanguage turns it into "ru" for Qt's own texts.
 * Both installers need the application object to exist and return nullptr without it.
 */
#include "Translation.h"

#include "ExecutablePath.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include <cstdlib>

#ifndef SENTINAX_TRANSLATIONS_FROM_BIN
#define SENTINAX_TRANSLATIONS_FROM_BIN "../share/sentinax/translations"
#endif

namespace {

QString Variable(const std::function<const char*(const char*)>& GetEnv, const char* Name)
{
    const char* value = GetEnv(Name);
    return value ? QString::fromLocal8Bit(value) : QString();
}

// "en_GB.UTF-8@euro" -> "en".
QString LanguageOf(const QString& Locale)
{
    qsizetype end = 0;
    while (end < Locale.size() && Locale[end] != QLatin1Char('_') && Locale[end] != QLatin1Char('.') &&
           Locale[end] != QLatin1Char('@'))
        ++end;
    return Locale.left(end);
}

} // namespace

QString UiLanguage(const std::function<const char*(const char*)>& GetEnv)
{
    QString locale;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        locale = Variable(GetEnv, name);
        // An empty variable counts as unset: with LC_ALL="" and LANG=en_US.UTF-8 the search goes
        // on to LANG.
        if (!locale.isEmpty()) break;
    }
    // gettext ignores LANGUAGE under the C locale, so that a program run by a
    // script or a service speaks its own language whatever the user's list.
    const QString language = LanguageOf(locale);
    if (language.isEmpty() || language == QLatin1String("C") || language == QLatin1String("POSIX")) return QString();

    const QString list = Variable(GetEnv, "LANGUAGE");
    const QStringList wanted = list.isEmpty() ? QStringList{locale} : list.split(QLatin1Char(':'));
    // The first language with texts wins: for "de:en_GB:ru", de is passed over, en_GB gives "en"
    // and ru is not reached.
    for (const QString& item : wanted) {
        const QString l = LanguageOf(item);
        if (l == QLatin1String("ru")) return QString();
        if (l == QLatin1String("en")) return QStringLiteral("en");
    }
    return QString();
}

QString UiLanguage()
{
    return UiLanguage([](const char* Name) -> const char* { return std::getenv(Name); });
}

QStringList TranslationFolders()
{
    const QString folder = QString::fromStdString(ExecutableFolder());
    // The parts are joined without a separator, so ExecutableFolder has to end in a slash.
    return {folder + QStringLiteral("translations/"),
            folder + QStringLiteral(SENTINAX_TRANSLATIONS_FROM_BIN) + QLatin1Char('/')};
}

QTranslator* InstallTranslation(const QString& Language, const QStringList& Folders)
{
    if (Language.isEmpty() || !QCoreApplication::instance()) return nullptr;
    auto* translator = new QTranslator(QCoreApplication::instance());
    for (const QString& folder : Folders)
        if (translator->load(QStringLiteral("sentinax_") + Language, folder)) {
            QCoreApplication::installTranslator(translator);
            return translator;
        }
    // No folder had a loadable file; without this the unused translator would stay until the
    // application object goes.
    delete translator;
    return nullptr;
}

QString QtLanguage(const QString& Language)
{
    return Language.isEmpty() ? QStringLiteral("ru") : Language;
}

QTranslator* InstallQtTranslation(const QString& Language, const QString& Folder)
{
    if (!QCoreApplication::instance()) return nullptr;
    // An empty Folder means the place Qt itself reports for its translations.
    const QString folder = Folder.isEmpty() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath) : Folder;
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (translator->load(QStringLiteral("qtbase_") + QtLanguage(Language), folder)) {
        QCoreApplication::installTranslator(translator);
        return translator;
    }
    delete translator;
    return nullptr;
}
