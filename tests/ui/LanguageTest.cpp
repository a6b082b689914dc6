// The window's language: Russian as written, English from the translation for
// a user whose languages ask for it.
#include "FormFixture.h"

#include "SysError.h"
#include "Translation.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QLibraryInfo>
#include <QPushButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QTimer>
#include <QTranslator>

#include <cerrno>
#include <map>
#include <memory>

namespace {

// UiLanguage takes the lookup as a function, so the cases run against their own maps and the
// environment of the machine running the tests plays no part. An empty result stands for the
// Russian source texts, which need no translator.
TEST(UiLanguage, ReadLikeGettextWithOnlyEnglishTranslated)
{
    struct TCase {
        std::map<std::string, std::string> Env;
        const char* Expected;
    };
    // LC_ALL outranks LC_MESSAGES, which outranks LANG. LANGUAGE is then read as a list from the
    // left: "de:en" gives "en" because German has no translation and is passed over, while
    // "fr:ru:en" gives "" because Russian, the language of the source, comes before English. A
    // LANGUAGE of "de" alone also gives "", even with LANG=en_US.UTF-8: the locale is no fallback
    // once the list is set.
    const TCase cases[] = {
        {{}, ""},
        {{{"LANG", "C"}}, ""},
        {{{"LANG", "POSIX"}}, ""},
        {{{"LANG", "C.UTF-8"}, {"LANGUAGE", "en"}}, ""}, // LANGUAGE means nothing under C
        {{{"LANG", "ru_RU.UTF-8"}}, ""},
        {{{"LANG", "de_DE.UTF-8"}}, ""},
        {{{"LANG", "en_US.UTF-8"}}, "en"},
        {{{"LANG", "en_GB"}}, "en"},
        {{{"LANG", "en"}}, "en"},
        {{{"LANG", "ru_RU.UTF-8"}, {"LC_MESSAGES", "en_US.UTF-8"}}, "en"},
        {{{"LANG", "en_US.UTF-8"}, {"LC_MESSAGES", "ru_RU.UTF-8"}}, ""},
        {{{"LC_MESSAGES", "en_US.UTF-8"}, {"LC_ALL", "C"}}, ""},
        {{{"LANG", "ru_RU.UTF-8"}, {"LC_ALL", "en_US.UTF-8"}}, "en"},
        {{{"LANG", "en_US.UTF-8"}, {"LC_ALL", ""}}, "en"}, // empty counts as unset
        {{{"LANG", "de_DE.UTF-8"}, {"LANGUAGE", "de:en"}}, "en"},
        {{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "fr:ru:en"}}, ""},
        {{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "de"}}, ""},
        {{{"LANG", "de_DE.UTF-8"}, {"LANGUAGE", "en_GB:en"}}, "en"},
        {{{"LANG", "sr_RS@latin"}}, ""},
    };
    for (const TCase& c : cases) {
        std::string shown;
        for (const auto& [k, v] : c.Env) shown += k + "=" + v + " ";
        // A missing name yields null, as getenv does, while LC_ALL="" yields a pointer to an empty
        // string, so both forms of "unset" get through. The pointer refers into c.Env, which
        // outlives the call.
        const QString got = UiLanguage([&](const char* Name) -> const char* {
            const auto it = c.Env.find(Name);
            return it == c.Env.end() ? nullptr : it->second.c_str();
        });
        EXPECT_EQ(got.toStdString(), c.Expected) << shown;
    }
    // Null stands for "nothing installed", both for an empty language and for one without a
    // translation. The folder is the one TEnglishTest loads "en" from, so the null result comes
    // from the language asked for and not from a wrong path.
    EXPECT_EQ(InstallTranslation(QString(), {QStringLiteral(SENTINAX_BUILD_TRANSLATIONS)}), nullptr);
    EXPECT_EQ(InstallTranslation(QStringLiteral("xx"), {QStringLiteral(SENTINAX_BUILD_TRANSLATIONS)}), nullptr);
}

// The texts Qt itself puts in a file dialog and in a field's context menu.
QStringList QtTexts()
{
    QStringList out;
    QFileDialog dialog;
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    for (const char* name : {"lookInLabel", "fileNameLabel", "fileTypeLabel"})
        if (auto* label = dialog.findChild<QLabel*>(QLatin1String(name))) out << label->text();
    if (auto* buttons = dialog.findChild<QDialogButtonBox*>())
        for (QAbstractButton* b : buttons->buttons()) out << b->text();
    QLineEdit edit;
    std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    for (QAction* a : menu->actions())
        if (!a->isSeparator()) out << a->text();
    return out;
}

TEST(QtTranslation, QtsOwnTextsSpeakTheWindowsLanguage)
{
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (!QFile::exists(folder + QStringLiteral("/qtbase_ru.qm")))
        GTEST_SKIP() << "no qtbase_ru.qm in " << folder.toStdString()
                     << " (make test installs qt6-translations-l10n)";
    EXPECT_EQ(QtLanguage(QString()), QStringLiteral("ru"));
    EXPECT_EQ(InstallQtTranslation(QString(), QStringLiteral("/nonexistent")), nullptr);

    QTranslator* russian = InstallQtTranslation(QString());
    ASSERT_NE(russian, nullptr);
    const QStringList shown = QtTexts();
    QCoreApplication::removeTranslator(russian);
    delete russian;
    for (const char* text : {"Перейти к:", "&Имя файла:", "Типы файлов:", "&Открыть", "Отмена"})
        EXPECT_TRUE(shown.contains(QString::fromUtf8(text))) << text << " in " << shown.join(" | ").toStdString();
    EXPECT_TRUE(shown.filter(QString::fromUtf8("Выделить всё")).size() == 1) << shown.join(" | ").toStdString();
    EXPECT_TRUE(shown.filter(QStringLiteral("Undo")).isEmpty()) << shown.join(" | ").toStdString();

    // English is Qt's own: nothing of the Russian file stays.
    QTranslator* english = InstallQtTranslation(QStringLiteral("en"));
    const QStringList inEnglish = QtTexts();
    if (english) {
        QCoreApplication::removeTranslator(english);
        delete english;
    }
    EXPECT_TRUE(inEnglish.contains(QStringLiteral("Look in:"))) << inEnglish.join(" | ").toStdString();
}

bool HasCyrillic(const QString& Text)
{
    // U+0400 to U+04FF is the Cyrillic block. It lies within the range a single UTF-16 unit can
    // hold, so testing unit by unit misses no letter of it.
    for (QChar c : Text)
        if (c.unicode() >= 0x0400 && c.unicode() <= 0x04FF) return true;
    return false;
}

// Every text a user can meet in Widget and below: captions, hints, names read
// to a screen reader, contents, list rows and menu items.
std::vector<QString> ShownTexts(QWidget* Widget)
{
    std::vector<QString> out;
    auto add = [&](QWidget* w) {
        // The window title goes in first, and Widget itself is added before its children, so
        // front() of the result is the title of the widget asked about. The folder picker check
        // relies on that.
        out.insert(out.end(), {w->windowTitle(), w->toolTip(), w->accessibleName(), w->accessibleDescription()});
        if (auto* b = qobject_cast<QAbstractButton*>(w)) out.push_back(b->text());
        if (auto* l = qobject_cast<QLabel*>(w)) out.push_back(l->text());
        if (auto* e = qobject_cast<QLineEdit*>(w)) out.push_back(e->text());
        if (auto* p = qobject_cast<QPlainTextEdit*>(w)) out.push_back(p->toPlainText());
        if (auto* t = qobject_cast<QTextEdit*>(w)) out.push_back(t->toPlainText());
        if (auto* list = qobject_cast<QListWidget*>(w))
            for (int i = 0; i < list->count(); ++i) out.push_back(list->item(i)->text());
        // Actions are not widgets, so findChildren does not return them; they have to be read
        // through the menu that holds them.
        if (auto* m = qobject_cast<QMenu*>(w))
            for (QAction* a : m->actions()) out.insert(out.end(), {a->text(), a->toolTip()});
        if (auto* t = qobject_cast<TTabSheet*>(w)) out.push_back(t->Caption());
    };
    add(Widget);
    // The search is recursive and takes hidden children too, so texts on pages that are not in
    // front are covered. It leaves out Widget itself, hence the separate call before it.
    for (QWidget* w : Widget->findChildren<QWidget*>()) add(w);
    return out;
}

class TEnglishTest : public TFormFixture {
protected:
    void SetUp() override
    {
        // The translator has to be in place before a test calls Create, so that the window is
        // built with it.
        FTranslator = InstallTranslation(QStringLiteral("en"), {QStringLiteral(SENTINAX_BUILD_TRANSLATIONS)});
        ASSERT_NE(FTranslator, nullptr) << "sentinax_en.qm in " SENTINAX_BUILD_TRANSLATIONS;
        ASSERT_TRUE(WriteFile(IniFile(), IniText({{"Texts", Dir.Path() + "/", ".txt"}},
                                                 "cbShowBallon=1\r\ncbShowLog=1\r\ncbAnimation=1\r\n")));
    }
    void TearDown() override
    {
        // The window goes before the translator: removing a translator sends a language change to
        // open windows, and none should be left to handle it. TearDown also runs when SetUp failed
        // with a null translator, which both calls below accept.
        TFormFixture::TearDown();
        QCoreApplication::removeTranslator(FTranslator);
        delete FTranslator;
    }
    QTranslator* FTranslator = nullptr;
};

TEST_F(TEnglishTest, NoRussianTextShowsAnywhere)
{
    TfrmSentinax& f = Create();
    EXPECT_EQ(f.PageControl1->Pages(0)->Caption(), QStringLiteral(" Files "));
    EXPECT_EQ(f.nExit->text(), QStringLiteral("Exit"));
    EXPECT_EQ(f.cbShowBallon->text(), QStringLiteral("Announce with a balloon"));

    TInfoCallBack info;
    info.Action = 1;
    info.Name = "Texts";
    info.FileName = "a.txt";
    info.Dir = Dir.Path() + "/";
    info.Time = Now();
    f.WFSInfo(info);
    f.lbFiles->SetItemIndex(0);
    int key = Qt::Key_Down;
    f.lbFilesKeyUp(f.lbFiles, key, Qt::NoModifier);
    PumpEvents();
    EXPECT_TRUE(f.lbLog->item(0)->text().endsWith(QStringLiteral(" new Texts: a.txt")))
        << f.lbLog->item(0)->text().toStdString();
    EXPECT_EQ(f.FWTrayIcon->LastBalloonText(), QStringLiteral("\nnew a.txt\n"));
    EXPECT_TRUE(f.mInfo->toPlainText().contains(QStringLiteral("State: new \n")))
        << f.mInfo->toPlainText().toStdString();
    EXPECT_TRUE(f.mInfo->toPlainText().contains(QStringLiteral("Hide the program run: do not hide")));

    f.LaunchFailed("Texts", "/no/such/program", ENOENT);
    EXPECT_TRUE(f.lbLog->item(0)->text().endsWith(QStringLiteral(" not started Texts: /no/such/program (") +
                                                  QString::fromStdString(SysErrorMessage(ENOENT)) + ")"))
        << f.lbLog->item(0)->text().toStdString();

    for (const QString& text : ShownTexts(&f))
        EXPECT_FALSE(HasCyrillic(text)) << "untranslated: " << text.toStdString();

    // The folder picker, which the window makes when it is asked for.
    std::vector<QString> dialog;
    QTimer::singleShot(0, &f, [&] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            dialog = ShownTexts(modal);
            qobject_cast<QDialog*>(modal)->reject();
        }
    });
    f.Button1Click(f.Button1);
    ASSERT_FALSE(dialog.empty());
    EXPECT_EQ(dialog.front(), QStringLiteral("Browse"));
    for (const QString& text : dialog) EXPECT_FALSE(HasCyrillic(text)) << "untranslated: " << text.toStdString();
}

} // namespace
