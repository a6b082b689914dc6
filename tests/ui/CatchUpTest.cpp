// The window over an entry that catches up: stopped and made again, it shows
// what came and went meanwhile, and its editor keeps the key.
#include "FormFixture.h"

#include <QCheckBox>
#include <QTest>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Runs the window over one folder entry with catching up turned on, changes the folder while
// nothing is being reported, and checks the rows, log lines and state files that follow. A state
// file in Dir is the sign that the folder's first picture has been recorded, so each test waits
// for one before going on. Form.reset() then ends a run and Create() starts the next over the same
// settings and state; the pause test keeps one window instead.
class TCatchUpTest : public TFormFixture {
protected:
    std::string In() const { return Dir.File("in"); }
    void SetUp() override
    {
        ASSERT_EQ(mkdir(In().c_str(), 0755), 0);
        // The key is appended to the finished text, so it belongs to whichever section IniText
        // writes last; that has to be the entry's.
        std::string ini = IniText({{"Scans", In() + "/", ".pdf"}}, "cbShowLog=1\r\n") + "CatchUp=1\r\n";
        ASSERT_TRUE(WriteFile(IniFile(), ini));
    }
    std::vector<std::string> StateFiles() const
    {
        std::vector<std::string> found;
        // The search does not descend into In(), and goes by prefix alone: a state file set aside
        // as ".damaged" would be counted too.
        for (const auto& e : std::filesystem::directory_iterator(Dir.Path()))
            if (e.path().filename().string().rfind("sentinax-catchup-", 0) == 0) found.push_back(e.path().string());
        return found;
    }
    std::vector<QString> LogAfterTimes() const
    {
        std::vector<QString> lines;
        for (int i = 0; i < Form->lbLog->count(); ++i) {
            const QString line = Form->lbLog->item(i)->text();
            // Cuts the time, which varies from run to run: "12:30:05 новый Scans: a.pdf" becomes
            // "новый Scans: a.pdf". A line without a blank stays whole, as indexOf gives -1 and
            // mid starts at 0.
            lines.push_back(line.mid(line.indexOf(' ') + 1));
        }
        return lines;
    }
};

TEST_F(TCatchUpTest, ARestartShowsTheRowsAndLogOfWhatCameAndWentAndTheBoxKeepsTheKey)
{
    ASSERT_TRUE(WriteFile(In() + "/old.pdf", "old"));
    Create();
    // The first start records: no row for what was there.
    ASSERT_TRUE(WaitFor([&] { return StateFiles().size() == 1; }, std::chrono::seconds(10), PumpEvents));
    EXPECT_EQ(Form->lbFiles->count(), 0);
    // The window must be gone before the folder changes, or its watcher could report them live and
    // the restart would prove nothing.
    Form.reset();

    ASSERT_TRUE(WriteFile(In() + "/a.pdf", "scan"));
    ASSERT_EQ(unlink((In() + "/old.pdf").c_str()), 0);
    TfrmSentinax& f = Create();
    // Two log lines but one row: the deletion of old.pdf is logged, yet it never had a row to
    // remove.
    ASSERT_TRUE(WaitFor([&] { return f.lbLog->count() == 2; }, std::chrono::seconds(10), PumpEvents));
    ASSERT_EQ(f.lbFiles->count(), 1);
    EXPECT_EQ(f.lbFiles->item(0)->text(), QStringLiteral("Scans: \n\ra.pdf"));
    EXPECT_EQ(LogAfterTimes(), (std::vector<QString>{QString::fromUtf8("удален Scans: old.pdf"),
                                                     QString::fromUtf8("новый Scans: a.pdf")}));

    // Loaded with the entry; turned off and changed, the key is written as
    // off and the picture goes with it.
    const QRect rect = f.lbItems->visualItemRect(f.lbItems->item(0));
    QTest::mouseClick(f.lbItems->viewport(), Qt::LeftButton, {}, rect.center());
    PumpEvents();
    ASSERT_TRUE(f.cbCatchUp->isChecked());
    f.cbCatchUp->setChecked(false);
    f.bSaveClick(f.bSave);
    PumpEvents();
    EXPECT_NE(ReadFile(IniFile()).find("CatchUp=0\r\n"), std::string::npos) << ReadFile(IniFile());
    ASSERT_EQ(f.FGroup->Count(), 1);
    // Fetched again after the save, since changing an entry can put a new watcher in its place.
    EXPECT_FALSE(f.FGroup->Items(0)->FCatchUp);
    EXPECT_EQ(StateFiles(), std::vector<std::string>{});
}

TEST_F(TCatchUpTest, ADamagedStateFileIsSetAsideWithALogLine)
{
    Create();
    ASSERT_TRUE(WaitFor([&] { return StateFiles().size() == 1; }, std::chrono::seconds(10), PumpEvents));
    Form.reset();
    const std::string state = StateFiles()[0];
    ASSERT_TRUE(WriteFile(state, "not a picture"));
    // With the picture unreadable there is nothing to compare with, so this file gets neither a
    // row nor a log line, as on a first start.
    ASSERT_TRUE(WriteFile(In() + "/a.pdf", "came meanwhile, but nothing says so"));

    TfrmSentinax& f = Create();
    ASSERT_TRUE(WaitFor([&] { return f.lbLog->count() == 1; }, std::chrono::seconds(10), PumpEvents));
    EXPECT_EQ(LogAfterTimes()[0], QString::fromUtf8("файл состояния испорчен и отложен Scans: ") +
                                      QString::fromStdString(state) + ".damaged");
    EXPECT_EQ(ReadFile(state + ".damaged"), "not a picture");
    EXPECT_EQ(f.lbFiles->count(), 0);
}

TEST_F(TCatchUpTest, AtTheEndOfAPauseWhatCameAndWentMeanwhileIsReported)
{
    ASSERT_TRUE(WriteFile(In() + "/old.pdf", "old"));
    TfrmSentinax& f = Create();
    ASSERT_TRUE(WaitFor([&] { return StateFiles().size() == 1; }, std::chrono::seconds(10), PumpEvents));
    f.SetPaused(true);
    ASSERT_TRUE(WriteFile(In() + "/a.pdf", "came while paused"));
    ASSERT_EQ(unlink((In() + "/old.pdf").c_str()), 0);
    const TWFS* w = f.FGroup->Items(0);
    // The watcher goes on tracking files during the pause. Waiting until it knows a.pdf makes the
    // zero counts below mean that the event was held back, not that it had yet to arrive.
    ASSERT_TRUE(
        WaitFor([&] { return w->FFiles.Find("a.pdf") != w->FFiles.end(); }, std::chrono::seconds(10), PumpEvents));
    EXPECT_EQ(f.lbFiles->count(), 0);
    EXPECT_EQ(f.lbLog->count(), 0);

    f.SetPaused(false);
    PumpEvents();
    ASSERT_EQ(f.lbFiles->count(), 1);
    EXPECT_EQ(f.FileItemOf(0)->FileName, "a.pdf");
    EXPECT_EQ(LogAfterTimes(), (std::vector<QString>{QString::fromUtf8("удален Scans: old.pdf"),
                                                     QString::fromUtf8("новый Scans: a.pdf")}));
}

} // namespace
