// The window as a screen reader and the keyboard alone meet it: the page tabs
// are a page tab list, every control has a name, Tab follows the layout and
// Ctrl+Tab turns the pages.
#include "ApplicationAccessible.h"
#include "FolderDialog.h"
#include "FormFixture.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>

#include <functional>
#include <map>
#include <memory>

namespace {

using namespace std::chrono_literals;

class TAccessibilityTest : public TFormFixture {
protected:
    // Written before any test creates the window. The log is switched on because the keyboard
    // tests expect to reach lbLog.
    void SetUp() override { ASSERT_TRUE(WriteFile(IniFile(), IniText({}, "cbShowLog=1\r\n"))); }

    // The window shown and active, as the keyboard needs it.
    TfrmSentinax& CreateShown()
    {
        TfrmSentinax& f = Create();
        // Key events go to the widget with the focus, and a widget gets it only in an active
        // window, hence the wait.
        f.FWTrayIcon->ShowMainWindow();
        f.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&f));
        return f;
    }

    static QAccessibleInterface* Accessible(QObject* Object) { return QAccessible::queryAccessibleInterface(Object); }

    // Presses Key on the widget that has the focus, as a keyboard would.
    static void Key(Qt::Key K, Qt::KeyboardModifiers Modifiers = Qt::NoModifier)
    {
        // Looked up anew for every press, since the previous key may have moved the focus.
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        QTest::keyClick(focus, K, Modifiers);
        PumpEvents();
    }

    static std::vector<bool> Pressed(TfrmSentinax& F)
    {
        std::vector<bool> out;
        for (int i = 0; i < F.PageControl1->PageCount(); ++i)
            out.push_back(F.PageControl1->TabButton(i)->isChecked());
        return out;
    }
    static std::vector<bool> Selected(QAccessibleInterface* List)
    {
        std::vector<bool> out;
        for (int i = 0; i < List->childCount(); ++i) out.push_back(bool(List->child(i)->state().selected));
        return out;
    }
    static std::vector<bool> Only(int Index)
    {
        std::vector<bool> out(3, false);
        out[std::size_t(Index)] = true;
        return out;
    }
};

TEST_F(TAccessibilityTest, PageTabsAreAPageTabListWhoseTabsShowTheirPageHoweverChosen)
{
    TfrmSentinax& f = Create();
    QAccessibleInterface* list = Accessible(f.PageControl1->TabList());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::PageTabList);
    ASSERT_EQ(list->childCount(), 3);
    const char* const names[] = {"Файлы", "Типы файлов", "Настройки"};
    for (int i = 0; i < 3; ++i) {
        QAccessibleInterface* tab = list->child(i);
        EXPECT_EQ(tab->role(), QAccessible::PageTab) << i;
        EXPECT_EQ(tab->text(QAccessible::Name), QString::fromUtf8(names[i]));
        // The accessible child must stand for the real button, so that acting on one is acting on
        // the other.
        EXPECT_EQ(tab->object(), f.PageControl1->TabButton(i));
    }
    EXPECT_EQ(Selected(list), Only(0));

    // Through the bus: the action a screen reader offers.
    for (int page : {2, 1, 1, 0}) {
        QAccessibleActionInterface* actions = list->child(page)->actionInterface();
        ASSERT_NE(actions, nullptr);
        ASSERT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
        actions->doAction(QAccessibleActionInterface::pressAction());
        PumpEvents();
        EXPECT_EQ(f.PageControl1->ActivePageIndex(), page);
        EXPECT_EQ(Pressed(f), Only(page)) << "pressed again: stays pressed";
        EXPECT_EQ(Selected(list), Only(page));
    }

    // A click, also on the tab already pressed.
    for (int page : {1, 1, 2}) {
        QTest::mouseClick(f.PageControl1->TabButton(page), Qt::LeftButton);
        EXPECT_EQ(f.PageControl1->ActivePageIndex(), page);
        EXPECT_EQ(Pressed(f), Only(page));
    }
    // The program's own switch presses its tab alone, too.
    f.PageControl1->SetActivePageIndex(0);
    // No button was pressed here, so this shows that the tabs follow the page and not only the
    // other way round.
    EXPECT_EQ(Pressed(f), Only(0));
    EXPECT_EQ(Selected(list), Only(0));
}

TEST_F(TAccessibilityTest, KeyboardMovesAlongTheTabsAndSpaceEnterOrCtrlTabShowAPage)
{
    TfrmSentinax& f = CreateShown();
    f.PageControl1->TabButton(0)->setFocus();
    ASSERT_TRUE(WaitFor([&] { return f.PageControl1->TabButton(0)->hasFocus(); }, 5s, PumpEvents));

    Key(Qt::Key_Right);
    EXPECT_TRUE(f.PageControl1->TabButton(1)->hasFocus());
    EXPECT_EQ(f.PageControl1->ActivePageIndex(), 0) << "moving along the tabs shows no page";
    Key(Qt::Key_Space);
    EXPECT_EQ(f.PageControl1->ActivePageIndex(), 1);
    EXPECT_EQ(Pressed(f), Only(1));
    Key(Qt::Key_Right);
    Key(Qt::Key_Return);
    EXPECT_EQ(f.PageControl1->ActivePageIndex(), 2);
    Key(Qt::Key_Right); // wraps round to the first
    EXPECT_TRUE(f.PageControl1->TabButton(0)->hasFocus());
    Key(Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(f.PageControl1->ActivePageIndex(), 0);
    // The files page takes the focus to its list whenever it shows.
    EXPECT_TRUE(f.lbFiles->hasFocus());
    f.PageControl1->TabButton(0)->setFocus();
    Key(Qt::Key_Left);
    EXPECT_TRUE(f.PageControl1->TabButton(2)->hasFocus());

    // Ctrl+Tab and Ctrl+Shift+Tab from inside a page, wrapping at both ends,
    // whatever control has the focus; the focus goes into the page shown.
    struct TStep {
        QWidget* From;
        Qt::Key K;
        Qt::KeyboardModifiers Modifiers;
        int Page;
        QWidget* Focus;
    };
    const TStep steps[] = {
        {f.lbFiles, Qt::Key_Tab, Qt::ControlModifier, 1, f.lbItems},
        {f.edName, Qt::Key_Tab, Qt::ControlModifier, 2, f.cbDontClose},
        {f.cbShowLog, Qt::Key_Tab, Qt::ControlModifier, 0, f.lbFiles},
        {f.mInfo, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, 2, f.cbDontClose},
        {f.cbRun, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, 1, f.lbItems},
        {f.edRun, Qt::Key_PageUp, Qt::ControlModifier, 0, f.lbFiles},
        {f.lbLog, Qt::Key_PageDown, Qt::ControlModifier, 1, f.lbItems},
        {f.edExt, Qt::Key_Tab, Qt::ControlModifier | Qt::ShiftModifier, 0, f.lbFiles},
    };
    for (const TStep& s : steps) {
        f.PageControl1->SetActivePageIndex(f.PageControl1->ActivePageIndex()); // unchanged
        s.From->setFocus();
        ASSERT_TRUE(WaitFor([&] { return s.From->hasFocus(); }, 5s, PumpEvents))
            << s.From->objectName().toStdString();
        Key(s.K, s.Modifiers);
        EXPECT_EQ(f.PageControl1->ActivePageIndex(), s.Page) << "from " << s.From->objectName().toStdString();
        EXPECT_EQ(Pressed(f), Only(s.Page));
        EXPECT_EQ(QApplication::focusWidget(), s.Focus) << "from " << s.From->objectName().toStdString();
    }
}

TEST_F(TAccessibilityTest, AnArrowSelectsTheOneRowAndTheMenuKeysOpenItsMenuBesideIt)
{
    ASSERT_TRUE(WriteFile(IniFile(), IniText({{"Texts", Dir.Path() + "/", ".txt"}}, "cbShowLog=1\r\n")));
    TfrmSentinax& f = CreateShown();
    TInfoCallBack info;
    info.Action = 1;
    info.Name = "Texts";
    info.FileName = "a.txt";
    info.Dir = Dir.Path() + "/";
    f.WFSInfo(info);
    f.lbFiles->setFocus();
    ASSERT_TRUE(WaitFor([&] { return f.lbFiles->hasFocus(); }, 5s, PumpEvents));
    ASSERT_EQ(f.lbFiles->count(), 1);
    ASSERT_EQ(f.lbFiles->ItemIndex(), -1);

    // Without a selection the menu keys open nothing.
    QTest::keyClick(f.windowHandle(), Qt::Key_Menu);
    PumpEvents();
    EXPECT_FALSE(f.pmFiles->isVisible());

    for (Qt::Key k : {Qt::Key_Down, Qt::Key_Up}) {
        f.lbFiles->SetItemIndex(-1);
        f.mInfo->clear();
        Key(k);
        EXPECT_EQ(f.lbFiles->ItemIndex(), 0) << k;
        EXPECT_TRUE(f.mInfo->toPlainText().contains(QStringLiteral("a.txt"))) << k;
    }

    // Through the window system, as a keyboard's keys come; and the window
    // system's own request for the Menu key, which comes at the pointer.
    const QRect row = f.lbFiles->visualItemRect(f.lbFiles->item(0));
    const QPoint beside = f.lbFiles->viewport()->mapToGlobal(row.center());
    const std::function<void()> asks[] = {
        [&] { QTest::keyClick(f.windowHandle(), Qt::Key_F10, Qt::ShiftModifier); },
        [&] { QTest::keyClick(f.windowHandle(), Qt::Key_Menu); },
        [&] {
            QContextMenuEvent request(QContextMenuEvent::Keyboard, QPoint(900, 700), QPoint(900, 700));
            QApplication::sendEvent(f.lbFiles, &request);
        },
    };
    for (std::size_t i = 0; i < std::size(asks); ++i) {
        asks[i]();
        ASSERT_TRUE(WaitFor([&] { return f.pmFiles->isVisible(); }, 5s, PumpEvents)) << "way " << i;
        EXPECT_LT((f.pmFiles->geometry().topLeft() - beside).manhattanLength(), row.width() + row.height())
            << "way " << i;
        f.pmFiles->hide();
        PumpEvents();
    }
}

TEST_F(TAccessibilityTest, TabReachesEachTabThenThePagesControlsInLayoutOrder)
{
    TfrmSentinax& f = CreateShown();
    const auto tabWalk = [&](QWidget* Start, std::size_t Count) {
        Start->setFocus();
        EXPECT_TRUE(WaitFor([&] { return Start->hasFocus(); }, 5s, PumpEvents));
        std::vector<QWidget*> seen{QApplication::focusWidget()};
        for (std::size_t i = 1; i < Count; ++i) {
            Key(Qt::Key_Tab);
            seen.push_back(QApplication::focusWidget());
        }
        return seen;
    };
    TPageControl* pc = f.PageControl1;
    f.PageControl1->SetActivePageIndex(0);
    EXPECT_EQ(tabWalk(pc->TabButton(0), 7),
              (std::vector<QWidget*>{pc->TabButton(0), pc->TabButton(1), pc->TabButton(2), f.lbFiles, f.mInfo,
                                     f.lbLog, pc->TabButton(0)}));

    f.PageControl1->SetActivePageIndex(2);
    EXPECT_EQ(tabWalk(pc->TabButton(2), 10),
              (std::vector<QWidget*>{pc->TabButton(2), f.cbDontClose, f.cbShowBallon, f.cbRun, f.cbShowError,
                                     f.cbAnimation, f.cbAutoLoad, f.cbShowLog, f.cbTryConnect, pc->TabButton(0)}));

    f.PageControl1->SetActivePageIndex(1);
    const std::vector<QWidget*> editor = tabWalk(pc->TabButton(2), 17);
    EXPECT_EQ(editor, (std::vector<QWidget*>{pc->TabButton(2), f.lbItems, f.edDir, f.Button1, f.cbSubtree, f.edName,
                                             f.edExt, f.edExclude, f.cbHideRun, f.edRun, f.Button2, f.cbWaitWritten,
                                             f.cbCatchUp, f.bNew, f.bSave, f.bDelete, pc->TabButton(0)}));
}

// Qt reports a field's caret to a screen reader from the very place where the
// field signals that its caret moved, and a caret reported while the focus
// moves in gets ahead of the focus: the screen reader then says nothing of the
// field. Headless there is no bridge to listen to, so the signal stands in.
TEST_F(TAccessibilityTest, TabThroughTheEditorMovesNoFieldsCaret)
{
    TfrmSentinax& f = CreateShown();
    f.PageControl1->SetActivePageIndex(1);
    // Never touched and empty: the fields whose focus went unspoken.
    ASSERT_TRUE(f.edExclude->text().isEmpty());
    ASSERT_TRUE(f.edRun->text().isEmpty());
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    const QList<QLineEdit*> edits = f.findChildren<QLineEdit*>();
    for (QLineEdit* edit : edits)
        spies.push_back(std::make_unique<QSignalSpy>(edit, &QLineEdit::cursorPositionChanged));

    f.lbItems->setFocus();
    ASSERT_TRUE(WaitFor([&] { return f.lbItems->hasFocus(); }, 5s, PumpEvents));
    for (int i = 0; i < 14; ++i) Key(Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), f.bDelete);
    for (std::size_t i = 0; i < spies.size(); ++i)
        EXPECT_EQ(spies[i]->count(), 0) << edits[qsizetype(i)]->objectName().toStdString();
}

// The tray's menu opens with no window of ours shown: a screen reader that
// walks down from the application must find it there, where the menu's own
// parent says it is, and lose it once it closes.
TEST_F(TAccessibilityTest, TheOpenMenuIsAChildOfTheApplicationWhereItsParentSays)
{
    TfrmSentinax& f = Create();
    ASSERT_FALSE(f.isVisible());
    TApplicationAccessible app;
    // Qt's own count: the windows alone.
    QAccessibleApplication windows;
    QAccessibleInterface* menu = Accessible(f.pmMain);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(app.childCount(), windows.childCount());
    EXPECT_EQ(app.indexOfChild(menu), -1);

    f.pmMain->popup(QPoint(20, 20));
    ASSERT_TRUE(WaitFor([&] { return f.pmMain->isVisible(); }, 5s, PumpEvents));
    const int last = windows.childCount();
    ASSERT_EQ(app.childCount(), last + 1);
    EXPECT_EQ(app.child(last)->object(), f.pmMain);
    EXPECT_EQ(app.indexOfChild(menu), last);
    ASSERT_NE(menu->parent(), nullptr);
    EXPECT_EQ(menu->parent()->role(), QAccessible::Application);
    EXPECT_EQ(app.child(last + 1), nullptr);
    for (int i = 0; i < last; ++i) EXPECT_EQ(app.indexOfChild(app.child(i)), i);

    f.pmMain->hide();
    EXPECT_EQ(app.childCount(), windows.childCount());
    EXPECT_EQ(app.indexOfChild(menu), -1);
}

// Every node of the tree under Root, depth first.
void Walk(QAccessibleInterface* Root, const std::function<void(QAccessibleInterface*)>& Visit)
{
    // A child may come back null; it is passed over, so Visit can use its node unchecked.
    if (!Root) return;
    Visit(Root);
    for (int i = 0; i < Root->childCount(); ++i) Walk(Root->child(i), Visit);
}

TEST_F(TAccessibilityTest, EveryFocusableControlHasANameAndNoTwoButtonsShareOne)
{
    // An entry and a detected file, so that the lists have rows too.
    ASSERT_TRUE(WriteFile(IniFile(), IniText({{"Тексты", Dir.Path() + "/", ".txt"}}, "cbShowLog=1\r\n")));
    TfrmSentinax& f = Create();
    TInfoCallBack info;
    info.Action = 1;
    info.Name = "Тексты";
    info.FileName = "a.txt";
    f.WFSInfo(info);

    // All three pages: the hidden ones are in the tree too.
    int focusable = 0;
    std::map<QString, int> buttonNames;
    Walk(Accessible(&f), [&](QAccessibleInterface* node) {
        const QString name = node->text(QAccessible::Name).trimmed();
        const QObject* object = node->object();
        const std::string what = (object ? object->metaObject()->className() + std::string(" ") +
                                               object->objectName().toStdString()
                                         : std::string("(item)")) +
                                 " role " + std::to_string(int(node->role()));
        if (node->state().focusable) {
            ++focusable;
            EXPECT_FALSE(name.isEmpty()) << "no name: " << what;
        }
        switch (node->role()) {
        case QAccessible::PushButton:
        case QAccessible::CheckBox:
        case QAccessible::RadioButton:
        case QAccessible::PageTab:
            ++buttonNames[name];
            break;
        default:
            break;
        }
    });
    EXPECT_GT(focusable, 20);
    for (const auto& [name, count] : buttonNames) EXPECT_EQ(count, 1) << "buttons named " << name.toStdString();

    const std::pair<QWidget*, const char*> named[] = {
        {f.edDir, "Папка"},
        {f.edName, "Наименование"},
        {f.edExt, "Расширение файла"},
        {f.edExclude, "Кроме"},
        {f.edRun, "Запуск программы"},
        {f.lbFiles, "Найденные файлы"},
        {f.lbLog, "Лог"},
        {f.lbItems, "Типы файлов"},
        {f.mInfo, "Информация"},
        {f.Button1, "Выбрать папку"},
        {f.Button2, "Выбрать программу"},
    };
    for (const auto& [widget, name] : named)
        EXPECT_EQ(Accessible(widget)->text(QAccessible::Name), QString::fromUtf8(name))
            << widget->objectName().toStdString();
    EXPECT_EQ(f.Button1->text(), QStringLiteral("..."));
    EXPECT_EQ(f.Button2->text(), QStringLiteral("..."));

    // The folder picker's tree, which a screen reader would call "tree".
    TFolderDialog folders(&f);
    auto* tree = folders.findChild<QTreeView*>();
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(Accessible(tree)->text(QAccessible::Name), QString::fromUtf8("Папки"));
}

} // namespace
