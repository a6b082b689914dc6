// The file-type editor: loading the selected entry, add, change and delete
// with their saves, the folder field's colour, and the two dialogs.
#include "FormFixture.h"

#include "FolderDialog.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QWheelEvent>

#include <functional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

// Readable failures.
inline void PrintTo(const QString& Text, std::ostream* Out)
{
    *Out << '"' << Text.toStdString() << '"';
}

namespace {

using namespace std::chrono_literals;

// Entries in these tests are UTF-8 std::string, as they stand in the settings file, while the
// widgets take and give QString; every crossing goes through here.
QString Q(const std::string& Utf8)
{
    return QString::fromStdString(Utf8);
}

// One entry as the tests see it, used in three directions: CreateOn writes it to the settings
// file, SetEditors puts it into the widgets and EntryAt reads it back from the running window. The
// tests fill it by position, so a new member belongs at the end, or every braced list and EntryAt
// must change with it. Note that Ext stands before Dir.
struct TEntry {
    std::string Name, Ext, Dir, RunFile;
    // A number and not a bool, because a settings file can hold 2, which counts as checked but is
    // not equal to 1 when ExpectEntry compares.
    int Hide = 0;
    bool Subtree = false, WaitWritten = false;
    std::string Exclude = {};
};

// Answers the next modal dialog of type T from inside its own event loop.
// Answer must close it; if it does not, the dialog is rejected, so that a
// failed check cannot leave the test hanging.
template <class T> void AnswerModal(std::function<void(T*)> Answer)
{
    // Arm this before the click that opens the dialog: the click does not return until the dialog
    // is closed. The timer has no parent and outlives this call, so its own callback has to
    // dispose of it.
    auto* timer = new QTimer;
    timer->setInterval(10);
    // The 60 seconds run from this call, not from the click, so slow work placed between the two
    // eats into them.
    auto deadline = std::chrono::steady_clock::now() + 60s;
    // The timer, the answer and the deadline are captured by value, since this function has
    // returned by the time the callback runs. What Answer itself captured by reference must live
    // until the dialog closes; locals of a test that is blocked in click() do.
    QObject::connect(timer, &QTimer::timeout, [timer, Answer, deadline] {
        // Null both when no modal window is up and when the one that is up has another type;
        // either way the next tick, 10 ms later, looks again.
        auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget());
        if (!dialog) {
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "no dialog opened";
                timer->deleteLater();
                timer->stop();
            }
            return;
        }
        // Stopped before Answer runs, because an answer may pump events while it waits, and a
        // timer still ticking would then answer the same dialog a second time from inside the
        // first. It is deleted later, not here, as this code is running from its own signal.
        timer->stop();
        timer->deleteLater();
        Answer(dialog);
        // The dialog is still there to be asked, for its modal loop cannot return before this
        // callback has. Accepting or rejecting hides it at once, so a visible dialog means that
        // Answer did not close it.
        if (dialog->isVisible()) {
            ADD_FAILURE() << "the answer left the dialog open";
            dialog->reject();
        }
    });
    timer->start();
}

class TTypesTest : public TFormFixture {
protected:
    TTempDir Watched;
    // The folder in the form an entry keeps it. Watched.Path() has no slash at its end, and some
    // tests use that on purpose to spell the same folder differently.
    std::string WatchedDir() const { return Watched.Path() + "/"; }

    // Starts the window on a settings file made of Entries, numbered from 0 to match Count.
    // Options is put in before the first entry's section so that its lines fall under [Options];
    // each of them must bring its own line end.
    TfrmSentinax& CreateOn(const std::vector<TEntry>& Entries, const std::string& Options = "")
    {
        std::string text = "[Options]\r\nCount=" + std::to_string(Entries.size()) + "\r\n" + Options;
        // The last three keys are written only when they are set, so a plain entry also shows that
        // a file without them loads as unchecked and without patterns. HideRunFile is written for
        // each entry, 0 included.
        for (std::size_t i = 0; i < Entries.size(); ++i)
            text += "[Lookouts" + std::to_string(i) + "]\r\nName=" + Entries[i].Name + "\r\nDir=" + Entries[i].Dir +
                    "\r\nExt=" + Entries[i].Ext + "\r\nRunFile=" + Entries[i].RunFile +
                    "\r\nHideRunFile=" + std::to_string(Entries[i].Hide) + "\r\n" +
                    (Entries[i].Subtree ? "Subtree=1\r\n" : "") +
                    (Entries[i].WaitWritten ? "WaitWritten=1\r\n" : "") +
                    (Entries[i].Exclude.empty() ? "" : "Exclude=" + Entries[i].Exclude + "\r\n");
        // EXPECT and not ASSERT, since a fatal assertion can only stand in a function that returns
        // void.
        EXPECT_TRUE(WriteFile(IniFile(), text));
        TfrmSentinax& f = Create();
        // The editor's page, shown, as the user sees it.
        f.nOptions->trigger();
        // Lets the page be shown and laid out; ClickRow takes its mouse position from the place of
        // the row on the screen.
        PumpEvents();
        return f;
    }

    // Fills the widgets only; the entries stay as they are until bNew or bSave is clicked. Call it
    // after ClickRow, which loads the clicked entry over whatever was typed.
    static void SetEditors(TfrmSentinax& F, const TEntry& E)
    {
        F.edName->setText(Q(E.Name));
        F.edExt->setText(Q(E.Ext));
        F.edDir->setText(Q(E.Dir));
        F.edRun->setText(Q(E.RunFile));
        F.cbHideRun->setChecked(E.Hide != 0);
        F.cbSubtree->setChecked(E.Subtree);
        F.cbWaitWritten->setChecked(E.WaitWritten);
        F.edExclude->setText(Q(E.Exclude));
    }

    // Reads the entry the window works with, not the editors and not the file, so a change is seen
    // here only if it was really taken over. The order of the values is that of TEntry's members.
    // Check the count first, as Index is passed on unchecked.
    static TEntry EntryAt(TfrmSentinax& F, int Index)
    {
        const TWFS* w = F.FGroup->Items(Index);
        return {w->FName,        w->FExt,          w->FDir,         w->FRunFile,
                w->FHideRunFile, w->FWatchSubtree, w->FWaitWritten, w->FExclude};
    }

    // Removes the settings file, so that a later one shows that a save ran.
    void ForgetSave() { ASSERT_EQ(unlink(IniFile().c_str()), 0); }
    // Says only that the file exists. CreateOn has written one already, so the answer means
    // something only after ForgetSave.
    bool Saved() const
    {
        struct stat st;
        return stat(IniFile().c_str(), &st) == 0;
    }

    // A press and a release in the middle of the row, sent to the viewport, where an item view
    // receives its mouse events. The release also loads the entry into the editors.
    static void ClickRow(TfrmSentinax& F, int Row)
    {
        const QRect rect = F.lbItems->visualItemRect(F.lbItems->item(Row));
        QTest::mouseClick(F.lbItems->viewport(), Qt::LeftButton, {}, rect.center());
        PumpEvents();
    }
};

// Each field is compared with EXPECT, so one run shows every field that differs, and Where tells
// which step it was.
void ExpectEntry(const TEntry& Got, const TEntry& Want, const char* Where)
{
    EXPECT_EQ(Got.Name, Want.Name) << Where;
    EXPECT_EQ(Got.Ext, Want.Ext) << Where;
    EXPECT_EQ(Got.Dir, Want.Dir) << Where;
    EXPECT_EQ(Got.RunFile, Want.RunFile) << Where;
    EXPECT_EQ(Got.Hide, Want.Hide) << Where;
    EXPECT_EQ(Got.Subtree, Want.Subtree) << Where;
    EXPECT_EQ(Got.WaitWritten, Want.WaitWritten) << Where;
    EXPECT_EQ(Got.Exclude, Want.Exclude) << Where;
}

TEST_F(TTypesTest, EditorsStartWithTheDefaults)
{
    TfrmSentinax& f = CreateOn({});
    EXPECT_EQ(f.edName->text(), QString::fromUtf8("Текстовый документ"));
    EXPECT_EQ(f.edExt->text(), QStringLiteral(".txt"));
    EXPECT_EQ(f.edRun->text(), QString());
    EXPECT_FALSE(f.cbHideRun->isChecked());
    EXPECT_FALSE(f.cbSubtree->isChecked());
    EXPECT_FALSE(f.cbWaitWritten->isChecked());
    EXPECT_EQ(f.edExclude->text(), QString());
    // Only the ending of the default folder is checked, not which folder it is.
    EXPECT_TRUE(f.edDir->text().endsWith('/'));
}

TEST_F(TTypesTest, AddingTwiceAddsOneEntryAndSavesEachTime)
{
    TfrmSentinax& f = CreateOn({});
    // Blanks stay as typed: the editors hand their text over untouched.
    const TEntry typed{" Отчёты ", ".t?t", WatchedDir(), "notify-send \"[FileName]\"", 1};
    SetEditors(f, typed);
    f.bNew->click();
    ASSERT_EQ(f.FGroup->Count(), 1);
    ExpectEntry(EntryAt(f, 0), typed, "added");
    EXPECT_EQ(f.lbItems->count(), 1);
    const std::string file = ReadFile(IniFile());
    // The blank after the equals sign and the one before the line end belong to the name, so the
    // file keeps them as well.
    EXPECT_NE(file.find("Name= Отчёты \r\n"), std::string::npos) << file;
    EXPECT_NE(file.find("HideRunFile=1\r\n"), std::string::npos) << file;
    // The editors are not cleared.
    EXPECT_EQ(f.edName->text(), Q(typed.Name));
    EXPECT_EQ(f.edRun->text(), Q(typed.RunFile));

    ForgetSave();
    f.bNew->click();
    EXPECT_EQ(f.FGroup->Count(), 1) << "the same editors a second time";
    EXPECT_TRUE(Saved()) << "a refused duplicate still saves";

    // The folder without its trailing slash names the same entry.
    ForgetSave();
    f.edDir->setText(Q(Watched.Path()));
    f.bNew->click();
    EXPECT_EQ(f.FGroup->Count(), 1) << "the folder typed without its slash";
    EXPECT_EQ(f.lbItems->count(), 1);
    EXPECT_TRUE(Saved());

    // Selection plays no part: another entry goes to the end.
    ClickRow(f, 0);
    // The click has loaded entry 0 again, slash included, so the mask is now the only difference.
    // That alone makes a new entry, and the selected row is not overwritten.
    f.edExt->setText(QStringLiteral(".log"));
    f.bNew->click();
    ASSERT_EQ(f.FGroup->Count(), 2);
    EXPECT_EQ(EntryAt(f, 1).Ext, ".log");
}

TEST_F(TTypesTest, AnEntryWithAnEmptyNameFolderOrMaskIsRefusedButTheEditorStillSaves)
{
    TfrmSentinax& f = CreateOn({{"Kept", ".txt", WatchedDir(), ""}});
    const TEntry kept = EntryAt(f, 0);
    // Each case leaves one field empty and the other two good, so a refusal can only come from
    // that field.
    const TEntry cases[] = {
        {"", ".txt", WatchedDir(), ""},
        {"Name", "", WatchedDir(), ""},
        {"Name", ".txt", "", ""},
    };
    for (const TEntry& c : cases) {
        const std::string where = "name '" + c.Name + "' mask '" + c.Ext + "' folder '" + c.Dir + "'";
        SetEditors(f, c);
        ForgetSave();
        f.bNew->click();
        EXPECT_EQ(f.FGroup->Count(), 1) << "add, " << where;
        EXPECT_TRUE(Saved()) << "add, " << where;

        // A change needs a selected row, and selecting it puts the kept entry back into the
        // editors; that is why the bad values are set a second time.
        ClickRow(f, 0);
        SetEditors(f, c);
        ForgetSave();
        f.bSave->click();
        ExpectEntry(EntryAt(f, 0), kept, ("change, " + where).c_str());
        EXPECT_TRUE(Saved()) << "change, " << where;
    }
}

TEST_F(TTypesTest, ChangeReplacesTheSelectedEntryAndRefusesAnotherEntrysDuplicate)
{
    TTempDir other;
    TfrmSentinax& f = CreateOn({{"Texts", ".txt", WatchedDir(), ""}, {"Logs", ".log", WatchedDir(), "x", 2}});

    // A hand-written 2 loads as checked and is written back as 1.
    ClickRow(f, 1);
    EXPECT_TRUE(f.cbHideRun->isChecked());
    const TEntry changed{"Журналы", ".lo?", other.Path() + "/", "less \"[Dir][FileName]\"", 1,
                         true,      true,   "~$*;*.tmp"};
    SetEditors(f, changed);
    f.bSave->click();
    ASSERT_EQ(f.FGroup->Count(), 2);
    ExpectEntry(EntryAt(f, 1), changed, "changed");
    EXPECT_EQ(EntryAt(f, 0).Name, "Texts");
    EXPECT_NE(ReadFile(IniFile()).find("Name=Журналы\r\n"), std::string::npos);
    // Searched as one piece, which fixes the order of the four lines as well as their values.
    EXPECT_NE(ReadFile(IniFile()).find("HideRunFile=1\r\nSubtree=1\r\nWaitWritten=1\r\nExclude=~$*;*.tmp\r\n"),
              std::string::npos);

    // Into entry 0's duplicate (even with the folder's slash left out): refused, still saved.
    ClickRow(f, 1);
    SetEditors(f, {"Texts", ".txt", Watched.Path(), "", 0});
    ForgetSave();
    f.bSave->click();
    ExpectEntry(EntryAt(f, 1), changed, "after a change into a duplicate");
    EXPECT_TRUE(Saved());

    // Without a selected row nothing happens, not even a save.
    f.lbItems->SetItemIndex(-1);
    SetEditors(f, {"Other", ".doc", WatchedDir(), "", 0});
    ForgetSave();
    f.bSave->click();
    EXPECT_EQ(EntryAt(f, 0).Name, "Texts");
    ExpectEntry(EntryAt(f, 1), changed, "without a selection");
    EXPECT_FALSE(Saved());
}

TEST_F(TTypesTest, DeleteTakesTheSelectedEntryAndWithoutASelectionOnlySaves)
{
    TfrmSentinax& f = CreateOn({{"A", ".a", WatchedDir(), ""}, {"B", ".b", WatchedDir(), ""}});

    f.lbItems->SetItemIndex(-1);
    ForgetSave();
    f.bDelete->click();
    EXPECT_EQ(f.FGroup->Count(), 2) << "no row selected";
    EXPECT_TRUE(Saved()) << "no row selected";

    ClickRow(f, 0);
    f.bDelete->click();
    ASSERT_EQ(f.FGroup->Count(), 1);
    // The remaining entry moves up to index 0, so its name shows that the selected one went and
    // not the last.
    EXPECT_EQ(EntryAt(f, 0).Name, "B");
    EXPECT_NE(ReadFile(IniFile()).find("Count=1\r\n"), std::string::npos);
}

TEST_F(TTypesTest, DeleteWithoutRowsDoesNotSave)
{
    TfrmSentinax& f = CreateOn({});
    ForgetSave();
    f.bDelete->click();
    EXPECT_FALSE(Saved());
}

TEST_F(TTypesTest, ReleasingAKeyAMouseButtonOrTheWheelLoadsTheSelectedEntry)
{
    TTempDir other;
    const TEntry a{"Texts", ".txt", WatchedDir(), "", 0};
    // Differs from the first entry in every field but WaitWritten, so an editor that was not
    // reloaded shows the other entry's value.
    const TEntry b{"Logs", ".lo?", other.Path() + "/", "tail \"[Dir][FileName]\"", 1, true, false, "~$*"};
    TfrmSentinax& f = CreateOn({a, b}, "cbShowError=1\r\n");

    // No selection yet: the editors keep what they hold.
    const TEntry typed{"typed", ".typed", Dir.File("nowhere"), "typed", 0};
    SetEditors(f, typed);
    // Shift moves no selection, so this is a bare key release with no row chosen.
    QTest::keyClick(f.lbItems, Qt::Key_Shift);
    PumpEvents();
    EXPECT_EQ(f.edName->text(), QStringLiteral("typed"));
    EXPECT_EQ(f.edDir->palette().color(QPalette::Text), QColor(255, 0, 0));

    ClickRow(f, 1);
    EXPECT_EQ(f.edName->text(), Q(b.Name)) << "mouse";
    EXPECT_EQ(f.edExt->text(), Q(b.Ext));
    EXPECT_EQ(f.edDir->text(), Q(b.Dir)) << "with its trailing slash";
    EXPECT_EQ(f.edRun->text(), Q(b.RunFile));
    EXPECT_TRUE(f.cbHideRun->isChecked());
    EXPECT_TRUE(f.cbSubtree->isChecked());
    EXPECT_FALSE(f.cbWaitWritten->isChecked());
    EXPECT_EQ(f.edExclude->text(), QStringLiteral("~$*"));
    EXPECT_EQ(f.edDir->palette().color(QPalette::Text), QColor(0, 0, 0)) << "an existing folder";

    f.lbItems->setFocus();
    QTest::keyClick(f.lbItems, Qt::Key_Up);
    PumpEvents();
    EXPECT_EQ(f.edName->text(), Q(a.Name)) << "key";
    EXPECT_FALSE(f.cbHideRun->isChecked());
    EXPECT_FALSE(f.cbSubtree->isChecked());
    EXPECT_EQ(f.edExclude->text(), QString()) << "an entry without patterns";

    // One notch of the wheel is 120, and a negative value turns it down: from row 0, where the Up
    // key left the selection, to row 1.
    QWheelEvent wheel(QPointF(5, 5), f.lbItems->viewport()->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(f.lbItems->viewport(), &wheel);
    PumpEvents();
    EXPECT_EQ(f.edName->text(), Q(b.Name)) << "wheel";
}

TEST_F(TTypesTest, TheFolderFieldIsRedForAMissingFolderAndBlackForAnExistingOne)
{
    TfrmSentinax& f = CreateOn({}, "cbShowError=1\r\n");
    const QColor red(255, 0, 0), black(0, 0, 0);
    const auto colour = [&] { return f.edDir->palette().color(QPalette::Text); };

    f.edDir->setText(Q(Dir.File("missing")));
    EXPECT_EQ(colour(), red) << "a missing folder";
    ASSERT_TRUE(WriteFile(Dir.File("plain"), "x"));
    f.edDir->setText(Q(Dir.File("plain")));
    EXPECT_EQ(colour(), red) << "a file";
    f.edDir->setText(Q(WatchedDir()));
    EXPECT_EQ(colour(), black) << "an existing folder";
    f.edDir->setText(QString());
    EXPECT_EQ(colour(), red) << "an empty text";

    // The text is drawn in that colour.
    f.edDir->setText(QStringLiteral("/no/such/folder/at/all"));
    QFont font = f.edDir->font();
    // With smoothing on, the edges of thin letters blend with the background and perhaps no pixel
    // would be exactly red.
    font.setStyleStrategy(QFont::NoAntialias);
    f.edDir->setFont(font);
    const QImage image = f.edDir->grab().toImage();
    bool redText = false;
    for (int y = 0; y < image.height() && !redText; ++y)
        for (int x = 0; x < image.width() && !redText; ++x) redText = image.pixelColor(x, y) == red;
    EXPECT_TRUE(redText) << "no red pixel in the field";
}

TEST_F(TTypesTest, WithTheOptionOffTheFolderFieldKeepsItsColour)
{
    TfrmSentinax& f = CreateOn({});
    QPalette palette = f.edDir->palette();
    // Blue is neither of the two colours the check paints with, so a repaint for the missing or
    // for the existing folder would show.
    palette.setColor(QPalette::Text, QColor(0, 0, 255));
    f.edDir->setPalette(palette);
    for (const std::string& text : {Dir.File("missing"), WatchedDir()}) {
        f.edDir->setText(Q(text));
        EXPECT_EQ(f.edDir->palette().color(QPalette::Text), QColor(0, 0, 255)) << text;
    }
}

TEST_F(TTypesTest, TheFolderPickerOpensAtTheFieldShowsFoldersOnlyAndAnswersWithTheTrailingSlash)
{
    TfrmSentinax& f = CreateOn({});
    ASSERT_EQ(mkdir(Watched.File("sub").c_str(), 0755), 0);
    ASSERT_TRUE(WriteFile(Watched.File("file.txt"), "x"));
    f.edDir->setText(Q(WatchedDir()));

    AnswerModal<TFolderDialog>([&](TFolderDialog* d) {
        EXPECT_EQ(d->windowTitle(), QString::fromUtf8("Обзор"));
        EXPECT_EQ(d->StatusText(), QString::fromUtf8("Выберите путь к папке для слежки"));
        EXPECT_TRUE(d->findChild<QLabel*>()->isVisible());
        EXPECT_EQ(d->Directory(), Q(WatchedDir())) << "opens at the field's folder";
        // In sight once the tree has read its parents.
        QTreeView* tree = d->Tree();
        EXPECT_TRUE(WaitFor(
            [&] {
                // The model reads folders in the background and rows are added above the current
                // one as they arrive, so its place is measured anew on each pass.
                const QRect place = tree->visualRect(tree->currentIndex());
                return !place.isEmpty() && tree->viewport()->rect().contains(place);
            },
            20s, PumpEvents))
            << "the start folder is out of sight";
        auto* model = qobject_cast<QFileSystemModel*>(d->Tree()->model());
        const QModelIndex folder = model->index(Q(Watched.Path()));
        std::set<QString> names;
        EXPECT_TRUE(WaitFor(
            [&] {
                names.clear();
                // A file system model lists a folder only when asked to, and the names come later;
                // each pass therefore asks again and collects from the start.
                if (model->canFetchMore(folder)) model->fetchMore(folder);
                for (int i = 0; i < model->rowCount(folder); ++i)
                    names.insert(model->index(i, 0, folder).data().toString());
                return !names.empty();
            },
            20s, PumpEvents));
        EXPECT_EQ(names, std::set<QString>{QStringLiteral("sub")}) << "folders only";
        EXPECT_TRUE(d->SelectFolder(Q(Watched.File("sub"))));
        d->Buttons()->button(QDialogButtonBox::Ok)->click();
    });
    f.Button1->click();
    EXPECT_EQ(f.edDir->text(), Q(Watched.File("sub") + "/"));

    AnswerModal<TFolderDialog>([&](TFolderDialog* d) {
        // Another folder than the one in the field is chosen before the cancel, so a cancel that
        // still copied its choice would be noticed.
        EXPECT_TRUE(d->SelectFolder(Q(Watched.Path())));
        d->Buttons()->button(QDialogButtonBox::Cancel)->click();
    });
    f.Button1->click();
    EXPECT_EQ(f.edDir->text(), Q(Watched.File("sub") + "/")) << "cancelled";

    // Opened at a folder that does not exist, nothing is chosen and OK cannot be pressed.
    f.edDir->setText(Q(Dir.File("missing")));
    AnswerModal<TFolderDialog>([&](TFolderDialog* d) {
        EXPECT_EQ(d->Directory(), QString());
        EXPECT_FALSE(d->Buttons()->button(QDialogButtonBox::Ok)->isEnabled());
        d->reject();
    });
    f.Button1->click();
    EXPECT_EQ(f.edDir->text(), Q(Dir.File("missing")));
}

// The names the open dialog lists, once it has read Expected of them.
std::set<QString> Listed(QFileDialog* D, std::size_t Expected)
{
    // Found by the object name that Qt's own file dialog gives its list; a dialog drawn by the
    // desktop has no such child.
    auto* view = D->findChild<QAbstractItemView*>(QStringLiteral("listView"));
    std::set<QString> names;
    if (!view) {
        ADD_FAILURE() << "no list in the dialog";
        return names;
    }
    // The result is not looked at: after a timeout the names read last are returned, and the
    // caller's comparison then shows what was listed instead.
    WaitFor(
        [&] {
            QAbstractItemModel* model = view->model();
            const QModelIndex parent = view->rootIndex();
            if (model->canFetchMore(parent)) model->fetchMore(parent);
            names.clear();
            for (int i = 0; i < model->rowCount(parent); ++i)
                names.insert(model->index(i, 0, parent).data().toString());
            // Waiting for the exact number also bridges a change of filter: the old list of one
            // name is not taken for the new one of two.
            return names.size() == Expected;
        },
        20s, PumpEvents);
    return names;
}

// Types Path into the dialog's name field as a user does, into the field
// with the focus. The dialog is made once and keeps the row chosen the time
// before; a name typed into a field without the focus (the dialog's window
// not active yet) adds its row to that selection instead of replacing it, and
// the old row would be the one opened.
void TypeName(QFileDialog* D, const QString& Path)
{
    auto* name = D->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    EXPECT_TRUE(WaitFor(
        [&] {
            // Asked for again on each pass, as a window that is not active yet cannot give its
            // field the focus.
            if (!name->hasFocus()) name->setFocus();
            return name->hasFocus();
        },
        20s, PumpEvents))
        << "the name field never got the focus";
    name->setText(Path);
}

TEST_F(TTypesTest, TheProgramDialogOffersProgramsWithoutExtensionAndQuotesAPathWithBlanks)
{
    TfrmSentinax& f = CreateOn({});
    const std::string folder = Watched.File("my tools");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const std::string program = folder + "/gedit";
    ASSERT_TRUE(WriteFile(program, "#!/bin/sh\n"));
    // Of the two files here the test makes only this one executable. Both names match (*), so the
    // first filter has to tell them apart by permission, not by name.
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    ASSERT_TRUE(WriteFile(folder + "/notes.txt", "x"));
    // A quoted program with arguments and macros after it.
    f.edRun->setText(Q("\"" + program + "\" --new \"[Dir][FileName]\""));

    AnswerModal<QFileDialog>([&](QFileDialog* d) {
        EXPECT_EQ(QDir(d->directory()).absolutePath(), Q(folder)) << "opens in the program's folder";
        EXPECT_EQ(d->nameFilters(),
                  QStringList({QString::fromUtf8("Исполняемые (*)"), QString::fromUtf8("Все файлы (*)")}));
        EXPECT_EQ(d->selectedNameFilter(), QString::fromUtf8("Исполняемые (*)"));
        EXPECT_EQ(Listed(d, 1), std::set<QString>{QStringLiteral("gedit")}) << "programs";
        // The user picks the second choice in the dialog's own box.
        auto* types = d->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        EXPECT_NE(types, nullptr);
        // Down moves a closed box to its next entry and raises the signals of a user's choice,
        // which setting the filter from code might not.
        if (types) QTest::keyClick(types, Qt::Key_Down);
        EXPECT_EQ(Listed(d, 2), (std::set<QString>{QStringLiteral("gedit"), QStringLiteral("notes.txt")}))
            << "every file";
        TypeName(d, Q(program));
        // accept() is protected in QFileDialog but public in QDialog; it is virtual, so the file
        // dialog's own version still runs.
        static_cast<QDialog*>(d)->accept();
    });
    f.Button2->click();
    // The whole command line is replaced, the path quoted for its blank.
    EXPECT_EQ(f.edRun->text(), Q("\"" + program + "\""));

    AnswerModal<QFileDialog>([&](QFileDialog* d) {
        // The dialog was last left on the second filter, so this shows that each opening sets the
        // first one again.
        EXPECT_EQ(d->selectedNameFilter(), QString::fromUtf8("Исполняемые (*)")) << "the first choice again";
        d->reject();
    });
    f.Button2->click();
    EXPECT_EQ(f.edRun->text(), Q("\"" + program + "\"")) << "cancelled";

    // A path without blanks is not quoted.
    const std::string plain = Watched.File("tool");
    ASSERT_TRUE(WriteFile(plain, "#!/bin/sh\n"));
    ASSERT_EQ(chmod(plain.c_str(), 0755), 0);
    // Starts from a bare program name with arguments, so the result shows both that the arguments
    // go and that no quotes from the old text stay.
    f.edRun->setText(Q("notepad \"[Dir][FileName]\""));
    AnswerModal<QFileDialog>([&](QFileDialog* d) {
        TypeName(d, Q(plain));
        static_cast<QDialog*>(d)->accept();
    });
    f.Button2->click();
    EXPECT_EQ(f.edRun->text(), Q(plain));
}

} // namespace
