// The whole window read as a screen reader reads it, after the dialogs were
// used: a closed dialog stays in the tree, and what it shows must still be
// safe to read when the folder it showed has changed since.
#include "FormFixture.h"

#include <QAccessible>
#include <QApplication>
#include <QAbstractItemView>
#include <QFileDialog>
#include <QLineEdit>
#include <QTimer>
#include <QTreeView>

#include <chrono>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Reads every node below Node as an accessibility bridge does when a client
// walks the tree: role, state, name, value and place.
int ReadTree(QAccessibleInterface* Node, int Depth = 0)
{
    if (!Node || !Node->isValid() || Depth > 40) return 0;
    (void)Node->role();
    (void)Node->state();
    (void)Node->text(QAccessible::Name);
    (void)Node->text(QAccessible::Value);
    (void)Node->text(QAccessible::Description);
    (void)Node->rect();
    int read = 1;
    const int children = Node->childCount();
    for (int i = 0; i < children; ++i) read += ReadTree(Node->child(i), Depth + 1);
    return read;
}

int ReadApplication()
{
    return ReadTree(QAccessible::queryAccessibleInterface(qApp));
}

// The names of every node below Node.
QStringList TreeNames(QAccessibleInterface* Node, int Depth = 0)
{
    if (!Node || !Node->isValid() || Depth > 40) return {};
    QStringList names{Node->text(QAccessible::Name)};
    for (int i = 0; i < Node->childCount(); ++i) names += TreeNames(Node->child(i), Depth + 1);
    return names;
}

// As with a screen reader on the desktop: the views report every change of
// their rows to the accessibility layer, which updates the nodes it made.
class TReadByScreenReaderTest : public TFormFixture {
protected:
    TTempDir Programs;
    void SetUp() override { QAccessible::setActive(true); }
    void TearDown() override
    {
        TFormFixture::TearDown();
        QAccessible::setActive(false);
    }
};

TEST_F(TReadByScreenReaderTest, TheProgramDialogClosedIsSafeToReadAfterItsFolderChanged)
{
    ASSERT_TRUE(WriteFile(IniFile(), IniText({})));
    TfrmSentinax& f = Create();
    f.nOptions->trigger();
    PumpEvents();
    ASSERT_TRUE(WriteFile(Programs.File("tool"), "#!/bin/sh\n"));
    ASSERT_EQ(chmod(Programs.File("tool").c_str(), 0755), 0);
    ASSERT_TRUE(WriteFile(Programs.File("notes.txt"), "x"));
    f.edRun->setText(QString::fromStdString(Programs.File("tool")));

    // The dialog has listed the folder when it is cancelled.
    bool listed = false;
    auto* timer = new QTimer(&f);
    QObject::connect(timer, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        auto* view = dialog->findChild<QAbstractItemView*>(QStringLiteral("listView"));
        if (view && view->model()->rowCount(view->rootIndex()) > 0) listed = true;
        ReadApplication();
        if (listed) {
            timer->stop();
            dialog->reject();
        }
    });
    timer->start(20);
    QTimer::singleShot(30s, &f, [] {
        if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
    });
    f.Button2->click();
    ASSERT_TRUE(listed) << "the dialog never listed its folder";
    EXPECT_GT(ReadApplication(), 0);

    // Files come and go in the folder the closed dialog showed, while a
    // client keeps reading.
    for (int round = 0; round < 6; ++round) {
        for (int i = 0; i < 5; ++i) {
            const std::string name = Programs.File("new" + std::to_string(round) + "_" + std::to_string(i));
            ASSERT_TRUE(WriteFile(name, "#!/bin/sh\n"));
            if (i % 2) {
                ASSERT_EQ(chmod(name.c_str(), 0755), 0);
            }
        }
        if (round % 2) {
            ASSERT_EQ(unlink(Programs.File("notes.txt").c_str()), 0);
        } else {
            ASSERT_TRUE(WriteFile(Programs.File("notes.txt"), "x"));
        }
        WaitFor(
            [] {
                ReadApplication();
                return false;
            },
            600ms, PumpEvents);
    }
    EXPECT_GT(ReadApplication(), 0);

    // The hidden detail view reads as the folder is now, not as it was (the
    // last program made).
    auto* details = f.OpenDialog->findChild<QTreeView*>(QStringLiteral("treeView"));
    ASSERT_NE(details, nullptr);
    ASSERT_FALSE(details->isVisible());
    EXPECT_TRUE(TreeNames(QAccessible::queryAccessibleInterface(details)).contains(QStringLiteral("new5_3")));
}

} // namespace
