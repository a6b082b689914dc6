// The watch group: entries, events, the retry tick, loading and saving.
#include "Entries.h"
#include "IniAPI.h"
#include "TempDir.h"
#include "wfsGroup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Records every event of a group as a line, in order.
struct TEventLog {
    // The four list events share one vector, so their order relative to each other is kept. Change
    // reports go into their own vector, so nothing here tells whether a report came before or
    // after a list event.
    std::vector<std::string> Lines;
    std::vector<TInfoCallBack> Infos;

    // The handlers keep a pointer to this log, and the tests declare the log after the group, so
    // the log is destroyed first. That holds up as long as the destruction of a group raises no
    // event, which DestructionRaisesNoEvent checks for the four list events. Attaching a second
    // log replaces the handlers of the first, which then records nothing more.
    void Attach(TWFSGroup& G)
    {
        G.FOnAdd = [this](std::int32_t I) { Lines.push_back("add " + std::to_string(I)); };
        G.FOnDelete = [this](std::int32_t I) { Lines.push_back("delete " + std::to_string(I)); };
        G.FOnBeforeChange = [this](std::int32_t I) { Lines.push_back("before " + std::to_string(I)); };
        G.FOnAfterChange = [this](std::int32_t I) { Lines.push_back("after " + std::to_string(I)); };
        G.FOnInfo = [this](TInfoCallBack Info) { Infos.push_back(Info); };
    }
};

// Runs queued hand-overs from the workers until Condition holds or 10 s pass.
// Condition is looked at again every Slice, for what no hand-over tells.
bool PumpUntil(const std::function<bool()>& Condition, std::chrono::milliseconds Timeout = 10s,
               std::chrono::milliseconds Slice = 20ms)
{
    // The condition is tested before the deadline, so a condition that already holds returns true
    // without running any hand-over, and one that comes true in the last wait still counts. A
    // Condition that reads what the handlers write needs no lock, because the handlers run on this
    // thread inside the wait.
    const auto deadline = std::chrono::steady_clock::now() + Timeout;
    while (!Condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // The wait ends at the nearer of the next slice and the deadline. A long slice therefore
        // cannot stretch the timeout, and a state that a worker changes without queuing anything
        // is noticed within one slice.
        WaitAndCheckSynchronize(std::min(deadline, std::chrono::steady_clock::now() + Slice));
    }
    return true;
}

// Runs queued hand-overs for a while (to show that nothing arrives).
void PumpFor(std::chrono::milliseconds Period)
{
    // One wait may return as soon as it has run something, so the loop goes back with the same
    // deadline until the whole period is over.
    const auto deadline = std::chrono::steady_clock::now() + Period;
    while (std::chrono::steady_clock::now() < deadline) WaitAndCheckSynchronize(deadline);
}

// The path lies inside the test's own folder and nothing creates it there, so an entry on it stays
// closed and needs no worker. It ends in the delimiter, so a test can cut the last character to
// get the same folder typed the other way.
std::string Missing(const TTempDir& T)
{
    return T.File("not-there") + "/";
}

} // namespace

// Identity is the triple of name, mask and folder. Name and mask are compared with case, the
// folder after its trailing delimiter has been evened out. A refused add returns false, raises
// nothing and takes no index.
TEST(Group, DuplicateIsRefusedWithoutEvent)
{
    TTempDir tmp;
    TLoopTicker ticker;
    TWFSGroup g(ticker);
    TEventLog log;
    log.Attach(g);
    const std::string dir = Missing(tmp);
    // The arguments are name, mask, folder, command, hide flag and the subfolder flag. Other tests
    // go on with the wait-until-written flag, the exclude patterns and the poll value, which have
    // defaults.
    EXPECT_TRUE(g.AddWatch("Text", ".txt", dir, "echo a", 0, false));
    // Command and hide flag are not part of an entry's identity; a folder typed
    // without its trailing delimiter is the same folder.
    EXPECT_FALSE(g.AddWatch("Text", ".txt", dir, "echo b", 1, false));
    EXPECT_FALSE(g.AddWatch("Text", ".txt", dir.substr(0, dir.size() - 1), "", 0, false));
    EXPECT_TRUE(g.AddWatch("Text", ".TXT", dir, "", 0, false));
    EXPECT_TRUE(g.AddWatch("text", ".txt", dir, "", 0, false));
    EXPECT_EQ(g.Count(), 3);
    // Five adds were tried and two refused, so the indexes still run 0, 1, 2 without a gap.
    EXPECT_EQ(log.Lines, (std::vector<std::string>{"add 0", "add 1", "add 2"}));
    EXPECT_EQ(g.FindWatch("Text", ".TXT", dir), 1);
    EXPECT_EQ(g.FindWatch("Text", ".doc", dir), -1);
}

TEST(Group, ConcurrencyCountsEntriesOnTheSameFolder)
{
    TTempDir tmp;
    TLoopTicker ticker;
    TWFSGroup g(ticker);
    const std::string dir = tmp.Path() + "/";
    ASSERT_TRUE(g.AddWatch("A", ".txt", dir, "", 0, false));
    ASSERT_TRUE(g.AddWatch("B", ".txt", dir, "", 0, false));
    ASSERT_TRUE(g.AddWatch("C", ".txt", tmp.Path(), "", 0, false));
    ASSERT_TRUE(g.AddWatch("D", ".txt", Missing(tmp), "", 0, false));
    // The value is the number of entries that stood on the same folder when this one was added: 0,
    // 1 and 2 for A, B and C. C was typed without the delimiter and still counts with the others,
    // while D is alone on its folder and starts at 0 again.
    EXPECT_EQ(g.Items(0)->FConcurrency, 0);
    EXPECT_EQ(g.Items(1)->FConcurrency, 1);
    EXPECT_EQ(g.Items(2)->FConcurrency, 2);
    EXPECT_EQ(g.Items(3)->FConcurrency, 0);
    EXPECT_EQ(g.CountByDir(tmp.Path()), 3);
}

TEST(Group, IdentityAndFolderCountsFollowChangesDeletesAndClear)
{
    TTempDir tmp;
    TLoopTicker ticker;
    TWFSGroup g(ticker);
    const std::string a = tmp.File("a") + "/", b = tmp.File("b") + "/";
    ASSERT_TRUE(g.AddWatch("A", ".txt", a, "", 0, false));
    ASSERT_TRUE(g.AddWatch("B", ".txt", a, "", 0, false));
    // The change moves A from folder a to folder b. The lookup by identity and the count of each
    // folder must both follow: a drops from 2 to 1, b rises from 0 to 1, and the old triple is no
    // longer found.
    g.ChangeWatch(0, "A", ".txt", b, "", 0, false);
    EXPECT_EQ(g.CountByDir(a), 1);
    EXPECT_EQ(g.CountByDir(b), 1);
    EXPECT_EQ(g.FindWatch("A", ".txt", a), -1);
    EXPECT_EQ(g.FindWatch("A", ".txt", b), 0);
    g.ChangeWatch(1, "B", ".txt", b, "", 0, false);
    EXPECT_EQ(g.CountByDir(b), 2);
    // The changed identity must also take part in the duplicate check. If the group still
    // remembered A under folder a, this add would succeed.
    EXPECT_FALSE(g.AddWatch("A", ".txt", b, "", 0, false));
    g.DeleteWatch(0);
    // B moves from index 1 to 0 after the delete, so a lookup that stores indexes has to renumber
    // the entries behind the deleted one.
    EXPECT_EQ(g.FindWatch("B", ".txt", b), 0);
    EXPECT_EQ(g.FindWatch("A", ".txt", b), -1);
    EXPECT_EQ(g.CountByDir(b), 1);
    g.Clear();
    EXPECT_EQ(g.CountByDir(b), 0);
    // After Clear the same triple can be added again and its concurrency is 0. A folder count left
    // over from before would refuse the add or give a higher number.
    EXPECT_TRUE(g.AddWatch("A", ".txt", b, "", 0, false));
    EXPECT_EQ(g.Items(0)->FConcurrency, 0);
}

TEST(Group, IndexesOutsideTheListChangeNothing)
{
    TTempDir tmp;
    TLoopTicker ticker;
    TWFSGroup g(ticker);
    TEventLog log;
    ASSERT_TRUE(g.AddWatch("A", ".txt", Missing(tmp), "", 0, false));
    // The log is attached after the add, so an empty log at the end means that none of the calls
    // in the loop raised an event.
    log.Attach(g);
    // With one entry, 0 is the one valid index. The cases are one below it, the first one past the
    // end and one further. Change and delete ignore such an index silently, while Items throws.
    for (std::int32_t index : {-1, 1, 2}) {
        g.ChangeWatch(index, "B", ".doc", Missing(tmp), "", 0, false);
        g.DeleteWatch(index);
        EXPECT_THROW(g.Items(index), std::out_of_range) << index;
    }
    EXPECT_TRUE(log.Lines.empty());
    EXPECT_EQ(g.Count(), 1);
    EXPECT_EQ(g.Items(0)->FName, "A");
}

// A handler may call Items with the index it gets, and this fixes what it finds there. On add the
// new entry is in the list but not yet opened; before a change it is the old watcher; after a
// change it is the new one, with the names it took over but still closed; on delete the entry is
// still in the list.
TEST(Group, EventsSeeTheWatcherWhereTheWindowExpectsIt)
{
    TTempDir tmp;
    TLoopTicker ticker;
    TWFSGroup g(ticker);
    std::vector<std::string> seen;
    g.FOnAdd = [&](std::int32_t I) {
        TWFS* w = g.Items(I);
        seen.push_back("add " + w->FName + (w->FActive ? " open" : " closed"));
    };
    g.FOnBeforeChange = [&](std::int32_t I) { seen.push_back("before " + g.Items(I)->FName); };
    g.FOnAfterChange = [&](std::int32_t I) {
        TWFS* w = g.Items(I);
        seen.push_back("after " + w->FName + " " + std::to_string(w->FFiles.Count()) +
                       (w->FActive ? " open" : " closed"));
    };
    g.FOnDelete = [&](std::int32_t I) { seen.push_back("delete " + g.Items(I)->FName); };
    const std::string dir = tmp.Path() + "/";
    ASSERT_TRUE(g.AddWatch("A", ".txt", dir, "", 0, false));
    ASSERT_TRUE(g.AddWatch("B", ".txt", dir, "", 0, false));
    // The name is put in by hand so that the handler after the change has something to count: mask
    // and folder stay the same, so the new watcher starts with this one name and the line reads
    // "A2 1 closed".
    g.Items(0)->FFiles.Append("x.txt", 1);
    g.ChangeWatch(0, "A2", ".txt", dir, "", 0, false);
    g.DeleteWatch(1);
    EXPECT_EQ(seen, (std::vector<std::string>{"add A closed", "add B closed", "before A", "after A2 1 closed",
                                              "delete B"}));
    EXPECT_EQ(g.Count(), 1);
}

TEST(Group, KnownNamesPassOnlyWhenMaskAndFolderStay)
{
    TTempDir tmp;
    fs::create_directory(tmp.File("other"));
    const std::string dir = tmp.Path() + "/";
    struct TCase {
        const char* What;
        std::string Name, Ext, Dir, RunFile;
        bool TakesOver;
        std::string Exclude = {};
    };
    // TakesOver says whether the names known before the change are still there after it. Name,
    // command and exclude patterns do not decide what the folder can hold, so they keep the names;
    // another folder, mask or subfolder setting starts from an empty list. A mask that differs in
    // case counts as another mask.
    const std::vector<TCase> cases = {
        {"name changed", "Renamed", ".txt", dir, "", true},
        {"command changed", "Text", ".txt", dir, "echo [FileName]", true},
        {"folder typed without delimiter", "Text", ".txt", tmp.Path(), "", true},
        {"folder changed", "Text", ".txt", tmp.File("other") + "/", "", false},
        {"mask case changed", "Text", ".TXT", dir, "", false},
        {"mask changed", "Text", ".doc", dir, "", false},
        {"subfolders turned on", "Text", ".txt", dir, "", false},
        // A name left out now is no known file of the entry any more.
        {"exclude added", "Text", ".txt", dir, "", true, "B*"},
    };
    for (const TCase& c : cases) {
        TLoopTicker ticker;
        TWFSGroup g(ticker);
        ASSERT_TRUE(g.AddWatch("Text", ".txt", dir, "", 0, false));
        // The values 1 and 5 differ from 0 on purpose: names that pass to the new watcher must
        // arrive with value 0, so a copy that carried the values along would fail below.
        g.Items(0)->FFiles.Append("b.txt", 1);
        g.Items(0)->FFiles.Append("A.txt", 5);
        // The subfolder flag has no field of its own in the table and is taken from the label. If
        // that label is reworded here or in the table alone, the case quietly runs with the flag
        // off and then fails.
        const bool subtree = std::string(c.What) == "subfolders turned on";
        g.ChangeWatch(0, c.Name, c.Ext, c.Dir, c.RunFile, 0, subtree, false, c.Exclude);
        const TWFS& w = *g.Items(0);
        EXPECT_EQ(w.FWatchSubtree, subtree) << c.What;
        EXPECT_EQ(w.FName, c.Name) << c.What;
        EXPECT_EQ(w.FExclude, c.Exclude) << c.What;
        if (c.TakesOver) {
            // The pattern "B*" removes "b.txt", so exclude patterns match without regard to case.
            // "A.txt" does not match and stays, which shows that the list is filtered and not
            // dropped as a whole.
            const std::vector<std::string> kept = c.Exclude.empty() ? std::vector<std::string>{"b.txt", "A.txt"}
                                                                    : std::vector<std::string>{"A.txt"};
            EXPECT_EQ(w.FFiles.Names(), kept) << c.What;
            for (const TFileEntry& e : w.FFiles) EXPECT_EQ(e.Value, 0) << c.What;
        } else {
            EXPECT_TRUE(w.FFiles.Empty()) << c.What;
        }
    }
}

// The expected texts fix the file format byte for byte: CRLF line ends, the order of the keys, and
// a folder that always ends in the delimiter, as "/home/u/in" becomes "/home/u/in/". A key with an
// empty value, such as RunFile, is still written.
TEST(Group, SaveWritesTheLayoutAndRenumbersAfterADelete)
{
    TTempDir tmp;
    const std::string ini = tmp.File("Lookouts.ini");
    TLoopTicker ticker;
    TWFSGroup g(ticker);
    ASSERT_TRUE(g.AddWatch("Текстовый документ", ".txt", "/home/u/in", "xed \"[Dir][FileName]\"", 0, false));
    ASSERT_TRUE(g.AddWatch("Pictures", ".jp?g", "/home/u/pics/", "", 1, false));
    ASSERT_TRUE(g.AddWatch("Video", ".av*", "/home/u/video/", "", 0, false));
    ASSERT_TRUE(g.SaveToIni(ini));
    EXPECT_EQ(ReadFile(ini),
              "[Options]\r\nCount=3\r\n"
              "[Lookouts0]\r\nName=Текстовый документ\r\nDir=/home/u/in/\r\nExt=.txt\r\n"
              "RunFile=xed \"[Dir][FileName]\"\r\nHideRunFile=0\r\n"
              "[Lookouts1]\r\nName=Pictures\r\nDir=/home/u/pics/\r\nExt=.jp?g\r\nRunFile=\r\nHideRunFile=1\r\n"
              "[Lookouts2]\r\nName=Video\r\nDir=/home/u/video/\r\nExt=.av*\r\nRunFile=\r\nHideRunFile=0\r\n");
    // Video moves from index 2 to 1, so it must replace the section of Pictures completely,
    // including its HideRunFile=1, and the old section 2 must disappear from the file.
    g.DeleteWatch(1);
    ASSERT_TRUE(g.SaveToIni(ini));
    EXPECT_EQ(ReadFile(ini),
              "[Options]\r\nCount=2\r\n"
              "[Lookouts0]\r\nName=Текстовый документ\r\nDir=/home/u/in/\r\nExt=.txt\r\n"
              "RunFile=xed \"[Dir][FileName]\"\r\nHideRunFile=0\r\n"
              "[Lookouts1]\r\nName=Video\r\nDir=/home/u/video/\r\nExt=.av*\r\nRunFile=\r\nHideRunFile=0\r\n");
    g.Clear();
    ASSERT_TRUE(g.SaveToIni(ini));
    EXPECT_EQ(ReadFile(ini), "[Options]\r\nCount=0\r\n");
}

// The optional keys follow HideRunFile and appear only for an entry that uses them, so a plain
// entry keeps the short layout. Loading the file must give the same flags and patterns, both from
// a fresh file and from one saved over older sections.
TEST(Group, EntryFlagsAndExcludeAreWrittenOnlyWhenSetAndLoadBack)
{
    TTempDir tmp;
    const std::string ini = tmp.File("Lookouts.ini");
    TLoopTicker ticker;
    TWFSGroup g(ticker);
    ASSERT_TRUE(g.AddWatch("Tree", ".txt", "/t/", "", 0, true, false, "~$*;*.tmp"));
    ASSERT_TRUE(g.AddWatch("Downloads", ".pdf", "/d/", "", 0, false, true));
    ASSERT_TRUE(g.AddWatch("Plain", ".doc", "/p/", "", 0, false));
    ASSERT_TRUE(g.SaveToIni(ini));
    EXPECT_EQ(ReadFile(ini),
              "[Options]\r\nCount=3\r\n"
              "[Lookouts0]\r\nName=Tree\r\nDir=/t/\r\nExt=.txt\r\nRunFile=\r\nHideRunFile=0\r\nSubtree=1\r\n"
              "Exclude=~$*;*.tmp\r\n"
              "[Lookouts1]\r\nName=Downloads\r\nDir=/d/\r\nExt=.pdf\r\nRunFile=\r\nHideRunFile=0\r\n"
              "WaitWritten=1\r\n"
              "[Lookouts2]\r\nName=Plain\r\nDir=/p/\r\nExt=.doc\r\nRunFile=\r\nHideRunFile=0\r\n");

    TWFSGroup first(ticker);
    first.LoadFromIni(ini);
    ASSERT_EQ(first.Count(), 3);
    EXPECT_EQ(first.Items(0)->FExclude, "~$*;*.tmp");
    EXPECT_EQ(first.Items(1)->FExclude, "");

    // Each entry moves up into a section that held another's flags: a flag
    // or pattern left there would come back on the wrong entry.
    g.DeleteWatch(0);
    ASSERT_TRUE(g.SaveToIni(ini));
    TWFSGroup loaded(ticker);
    loaded.LoadFromIni(ini);
    ASSERT_EQ(loaded.Count(), 2);
    EXPECT_EQ(loaded.Items(0)->FExclude, "");
    // Each pair is the subfolder flag and the wait flag. Downloads now stands in section 0, which
    // held Subtree=1 and Exclude, and must read {false, true}. Plain stands in section 1, which
    // held WaitWritten=1, and must read {false, false}.
    const std::vector<std::pair<bool, bool>> flags = {{loaded.Items(0)->FWatchSubtree, loaded.Items(0)->FWaitWritten},
                                                      {loaded.Items(1)->FWatchSubtree,
                                                       loaded.Items(1)->FWaitWritten}};
    EXPECT_EQ(flags, (std::vector<std::pair<bool, bool>>{{false, true}, {false, false}}));
    EXPECT_EQ(loaded.Items(1)->FName, "Plain");
}

TEST(Group, PollIsWrittenOnlyWhenSetAndAnEmptiedKeyReadsAsAutomatic)
{
    TTempDir tmp;
    const std::string ini = tmp.File("Lookouts.ini");
    TLoopTicker ticker;
    TWFSGroup g(ticker);
    // The last argument is the poll value. 0 is a setting of its own and must be written, since a
    // missing key reads as -1, the automatic value that an entry gets when the argument is left
    // out.
    ASSERT_TRUE(g.AddWatch("Never", ".txt", "/n/", "", 0, false, false, "", 0));
    ASSERT_TRUE(g.AddWatch("Often", ".txt", "/o/", "", 0, false, false, "", 5));
    ASSERT_TRUE(g.AddWatch("Auto", ".txt", "/a/", "", 0, false));
    ASSERT_TRUE(g.SaveToIni(ini));
    EXPECT_EQ(ReadFile(ini),
              "[Options]\r\nCount=3\r\n"
              "[Lookouts0]\r\nName=Never\r\nDir=/n/\r\nExt=.txt\r\nRunFile=\r\nHideRunFile=0\r\nPoll=0\r\n"
              "[Lookouts1]\r\nName=Often\r\nDir=/o/\r\nExt=.txt\r\nRunFile=\r\nHideRunFile=0\r\nPoll=5\r\n"
              "[Lookouts2]\r\nName=Auto\r\nDir=/a/\r\nExt=.txt\r\nRunFile=\r\nHideRunFile=0\r\n");
    // The automatic entry moves into a section that held Poll=0.
    g.DeleteWatch(0);
    // The entries move up after the first delete, so index 0 is now Often. Auto is left and is
    // saved over the section that held Poll=0; if that value survived the save, the entry would
    // load as 0 and not as -1.
    g.DeleteWatch(0);
    ASSERT_TRUE(g.SaveToIni(ini));
    TWFSGroup loaded(ticker);
    loaded.LoadFromIni(ini);
    ASSERT_EQ(loaded.Count(), 1);
    EXPECT_EQ(loaded.Items(0)->FPoll, -1);
}

// The accepted range is 0 to 3600, and the text must consist of digits from first to last. A unit,
// a leading space, a sign or an empty text gives -1, as does 3601. Leading zeros are allowed, so
// "007" is 7.
TEST(Group, PollValuesOutsideTheRangeReadAsAutomatic)
{
    const std::pair<const char*, int> cases[] = {
        {"", -1},   {"0", 0},   {"1", 1},   {"3600", 3600},   {"3601", -1},
        {"-1", -1}, {"2s", -1}, {" 7", -1}, {"99999999", -1}, {"007", 7},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(ParsePoll(text), value) << '"' << text << '"';
}

TEST(Group, SaveIsFalseWhenAValueIsRefusedAndWritesTheRest)
{
    TTempDir tmp;
    TLoopTicker ticker;
    TWFSGroup g(ticker);
    // A line break would forge other keys; a folder that is not UTF-8 would read
    // back as Windows-1251, another folder. Neither is written; the rest is.
    ASSERT_TRUE(g.AddWatch("two\nlines", ".txt", Missing(tmp), "", 0, false));
    ASSERT_TRUE(g.AddWatch("Raw", ".txt", tmp.File("d\xff"), "echo", 0, false));
    const std::string ini = tmp.File("Lookouts.ini");
    // Cleared first so that the EINVAL checked below can only come from this save.
    errno = 0;
    EXPECT_FALSE(g.SaveToIni(ini));
    EXPECT_EQ(errno, EINVAL);
    // The reading functions take the file and the section from these two globals. A save or load
    // may move them, as LoadSkipsIncompleteAndDuplicateSections sees after its load, so they are
    // set here after the save and again for each section.
    IniFileName = ini;
    IniSection = "Options";
    EXPECT_EQ(IniReadInt("Count"), 2);
    IniSection = "Lookouts0";
    // A value that was refused reads back as empty, while the other keys of the same section are
    // there. The refusal is per value: it drops neither the entry nor the ones after it, and Count
    // still says 2.
    EXPECT_EQ(IniReadString("Name"), "");
    EXPECT_EQ(IniReadString("Ext"), ".txt");
    IniSection = "Lookouts1";
    EXPECT_EQ(IniReadString("Name"), "Raw");
    EXPECT_EQ(IniReadString("Dir"), "");
    EXPECT_EQ(IniReadString("RunFile"), "echo");

    // Every value writable: true again.
    g.DeleteWatch(1);
    g.DeleteWatch(0);
    ASSERT_TRUE(g.AddWatch("Fine", ".txt", Missing(tmp), "", 0, false));
    EXPECT_TRUE(g.SaveToIni(ini));
    // A file that cannot be written at all fails the save.
    EXPECT_FALSE(g.SaveToIni(tmp.File("no-such-folder/Lookouts.ini")));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(fs::exists(tmp.File("no-such-folder")));
}

TEST(Group, ChangeIntoAnotherEntryIsRefused)
{
    TTempDir tmp;
    TLoopTicker ticker;
    TWFSGroup g(ticker);
    const std::string dir = Missing(tmp);
    ASSERT_TRUE(g.AddWatch("A", ".txt", dir, "echo a", 0, false));
    ASSERT_TRUE(g.AddWatch("B", ".txt", dir, "echo b", 0, false));
    TEventLog log;
    log.Attach(g);
    // The address is kept because a change that goes through puts a new watcher in the list.
    // Finding the same object afterwards shows that the refused change did not even begin.
    TWFS* const b = g.Items(1);
    // Equal to entry 0, also with the folder typed without its delimiter.
    g.ChangeWatch(1, "A", ".txt", dir, "echo other", 1, false);
    g.ChangeWatch(1, "A", ".txt", dir.substr(0, dir.size() - 1), "", 0, false);
    EXPECT_TRUE(log.Lines.empty());
    EXPECT_EQ(g.Items(1), b);
    EXPECT_EQ(g.Items(1)->FName, "B");
    EXPECT_EQ(g.Items(1)->FRunFile, "echo b");
    // Equal to itself is a change of the command or the hide flag.
    g.ChangeWatch(1, "B", ".txt", dir, "echo new", 1, false);
    // The duplicate check has to leave out the entry being changed. Otherwise no entry could get a
    // new command without also getting a new name, mask or folder.
    EXPECT_EQ(log.Lines, (std::vector<std::string>{"before 1", "after 1"}));
    EXPECT_EQ(g.Items(1)->FRunFile, "echo new");
    EXPECT_EQ(g.Items(1)->FHideRunFile, 1);
}

TEST(Group, LoadSkipsIncompleteAndDuplicateSections)
{
    TTempDir tmp;
    const std::string ini = tmp.File("Lookouts.ini");
    // Of the indexes 0 to 4, section 0 is complete, 1 has no mask, 2 repeats section 0 with the
    // folder typed without its delimiter, 3 is complete but in lower case, and 4 does not exist,
    // because "04" is not a spelling of it. Two entries remain, numbered 0 and 1 without regard to
    // the sections they came from.
    ASSERT_TRUE(WriteFile(ini, "[Options]\r\nCount=5\r\n"
                               "[Lookouts0]\r\nName=Text\r\nDir=/in/\r\nExt=.txt\r\nRunFile=echo\r\nHideRunFile=1\r\n"
                               "[Lookouts1]\r\nName=NoMask\r\nDir=/in/\r\nRunFile=\r\n"
                               "[Lookouts2]\r\nName=Text\r\nDir=/in\r\nExt=.txt\r\nRunFile=other\r\n"
                               "[lookouts3]\r\nname=Hidden2\r\ndir=/in/\r\next=.doc\r\nhiderunfile=2\r\n"
                               "[Lookouts04]\r\nName=LeadingZero\r\nDir=/in/\r\nExt=.doc\r\n"));
    TLoopTicker ticker;
    TWFSGroup g(ticker);
    TEventLog log;
    log.Attach(g);
    EXPECT_TRUE(g.LoadFromIni(ini));
    ASSERT_EQ(g.Count(), 2);
    EXPECT_EQ(log.Lines, (std::vector<std::string>{"add 0", "add 1"}));
    EXPECT_EQ(g.Items(0)->FRunFile, "echo");
    EXPECT_EQ(g.Items(0)->FHideRunFile, 1);
    EXPECT_EQ(g.Items(1)->FName, "Hidden2");
    EXPECT_EQ(g.Items(1)->FHideRunFile, 2); // kept as read, written back as 2
    // The load leaves the global section at the last index below Count, 5 - 1 = 4, although the
    // file has no such section. HugeCountReadsOnlyTheSectionsThatExist checks the same rule with a
    // much larger count.
    EXPECT_EQ(IniSection, "Lookouts4");

    // A save writes the survivors as sections 0 and 1 and erases 2 to 4; the
    // section with the leading zero is no entry section and stays.
    ASSERT_TRUE(g.SaveToIni(ini));
    IniFileName = ini;
    IniSection = "Lookouts1";
    EXPECT_EQ(IniReadString("HideRunFile"), "2");
    for (const char* gone : {"Lookouts2", "Lookouts3"}) {
        IniSection = gone;
        EXPECT_EQ(IniReadString("Name"), "") << gone;
    }
    IniSection = "Lookouts04";
    EXPECT_EQ(IniReadString("Name"), "LeadingZero");

    // A fresh log takes over the handlers, so it shows that the load dropped the two old entries
    // without a delete event. A missing file counts as an empty configuration: the load is true
    // and does not create it.
    TEventLog none;
    none.Attach(g);
    EXPECT_TRUE(g.LoadFromIni(tmp.File("missing.ini")));
    EXPECT_EQ(g.Count(), 0);
    EXPECT_TRUE(none.Lines.empty());
    EXPECT_FALSE(fs::exists(tmp.File("missing.ini")));

    // A file that exists but cannot be read is not an empty one: the load
    // says so, and the next load of a readable file is true again.
    const std::string folder = tmp.File("folder.ini");
    ASSERT_TRUE(fs::create_directory(folder));
    EXPECT_FALSE(g.LoadFromIni(folder));
    EXPECT_EQ(g.Count(), 0);
    EXPECT_TRUE(g.LoadFromIni(ini));
    EXPECT_EQ(g.Count(), 2);
}

TEST(Group, HugeCountReadsOnlyTheSectionsThatExist)
{
    // Walked index by index, the load and the save's erasing would each take
    // tens of minutes here.
    TTempDir tmp;
    const std::string ini = tmp.File("Lookouts.ini");
    ASSERT_TRUE(WriteFile(ini, "[Options]\r\nCount=2000000000\r\n"
                               "[Lookouts0]\r\nName=A\r\nDir=/a/\r\nExt=.txt\r\n"
                               "[Lookouts1999999999]\r\nName=B\r\nDir=/b/\r\nExt=.txt\r\n"));
    TLoopTicker ticker;
    TWFSGroup g(ticker);
    EXPECT_TRUE(g.LoadFromIni(ini));
    ASSERT_EQ(g.Count(), 2);
    EXPECT_EQ(g.Items(1)->FName, "B");
    EXPECT_EQ(IniSection, "Lookouts1999999999");

    // A stop asked for during the load ends it after the entries it has
    // read, and the load says it did not read all.
    int asked = 0;
    // The question is asked once before each section that exists. The first answer is false and A
    // is read, the second is true and B is not, so asked is 2 and one entry stays in the list.
    g.FStopLoad = [&] { return ++asked > 1; };
    EXPECT_FALSE(g.LoadFromIni(ini));
    EXPECT_EQ(asked, 2);
    ASSERT_EQ(g.Count(), 1);
    g.FStopLoad = nullptr;
    ASSERT_TRUE(g.LoadFromIni(ini));

    // B came from section 1999999999 and is written as section 1. Its old section must be erased,
    // which the comparison of the whole file shows.
    ASSERT_TRUE(g.SaveToIni(ini));
    EXPECT_EQ(ReadFile(ini), "[Options]\r\nCount=2\r\n"
                             "[Lookouts0]\r\nName=A\r\nDir=/a/\r\nExt=.txt\r\nRunFile=\r\nHideRunFile=0\r\n"
                             "[Lookouts1]\r\nName=B\r\nDir=/b/\r\nExt=.txt\r\nRunFile=\r\nHideRunFile=0\r\n");
}

namespace {
// A group whose third open of each tick fails with an error.
class TFailingGroup : public TWFSGroup {
public:
    using TWFSGroup::TWFSGroup;
    // Holds the indexes in the order their opens were tried since the test last cleared it. The
    // failure below is tied to its size, so it hits the third try of a tick only if the list is
    // emptied before that tick.
    std::vector<std::int32_t> Tried;
    bool FailThird = false;

protected:
    bool OpenWatcher(TWFS& W) override
    {
        // The group hands over the watcher and not its index, so the index is found by address.
        // Returning false leaves the entry closed, which makes it due again at the next tick.
        for (std::int32_t i = 0; i < Count(); ++i)
            if (Items(i) == &W) Tried.push_back(i);
        if (FailThird && Tried.size() == 3) throw std::runtime_error("open failed");
        return false;
    }
};
} // namespace

TEST(Group, TickErrorLeavesTheRestForTheNextTick)
{
    TTempDir tmp;
    TLoopTicker ticker;
    TFailingGroup g(ticker);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(g.AddWatch("E" + std::to_string(i), ".txt", Missing(tmp), "", 0, false));
    // Adding an entry may try to open it at once, so those tries are removed before the tick is
    // counted.
    g.Tried.clear();
    g.FailThird = true;
    ASSERT_TRUE(ticker.Running());
    // The time is handed in, so the test moves the clock forward instead of sleeping. The next
    // call uses 22 s to lie past this one by another retry interval.
    ticker.RunDue(std::chrono::steady_clock::now() + 11s); // the error is dropped by the tick
    // The error on entry 2 ends the tick, so 3 and 4 are not tried. The next tick must start again
    // at 0 and reach all five, which shows that the failed one left neither the timer stopped nor
    // a position behind.
    EXPECT_EQ(g.Tried, (std::vector<std::int32_t>{0, 1, 2}));
    g.Tried.clear();
    g.FailThird = false;
    ticker.RunDue(std::chrono::steady_clock::now() + 22s);
    EXPECT_EQ(g.Tried, (std::vector<std::int32_t>{0, 1, 2, 3, 4}));
}

namespace {
// A group on a system whose one limit of processes has room for Capacity
// threads beside its own, each entry taking one; no limit at all when
// Capacity is negative.
class TLimitedGroup : public TWFSGroup {
public:
    using TWFSGroup::TWFSGroup;
    long Capacity = -1;

protected:
    std::vector<TProcessLimit> ProcessLimitsNow() const override
    {
        if (Capacity < 0) return {};
        // The pair is the limit and the number in use. The 1000 stands on both sides and cancels
        // out, so the room left is Capacity minus the number of entries.
        return {{1000 + Capacity, 1000 + Count()}};
    }
};
} // namespace

TEST(Group, TheProcessLimitIsToldOnceBeforeTheEntriesUseUpItsRoom)
{
    struct TCase {
        long Capacity;
        std::vector<std::pair<std::int32_t, long>> Told; // entries, room
    };
    const long reserve = TWFSGroup::ProcessReserve;
    // With room for reserve + 300 threads, 299 entries leave reserve + 1 and nothing is told; the
    // 300th leaves exactly reserve and the event comes with {300, reserve}. With reserve - 10 the
    // first entry already leaves reserve - 11. The negative case has no limit and must stay
    // silent.
    for (const TCase& c :
         {TCase{reserve + 300, {{300, reserve}}}, TCase{reserve - 10, {{1, reserve - 11}}}, TCase{-1, {}}}) {
        SCOPED_TRACE(c.Capacity);
        TTempDir tmp;
        TLoopTicker ticker;
        TLimitedGroup g(ticker);
        g.Capacity = c.Capacity;
        std::vector<std::pair<std::int32_t, long>> told;
        g.FOnProcessLimit = [&](std::int32_t Entries, long Room) { told.emplace_back(Entries, Room); };
        // The adds go on well past the point of the first warning, so a group that told it again
        // for later entries would fail the comparison.
        for (int i = 0; i < 600; ++i)
            ASSERT_TRUE(g.AddWatch("E" + std::to_string(i), ".txt", Missing(tmp), "", 0, false));
        EXPECT_EQ(told, c.Told);
    }
}

TEST(Group, DestructionRaisesNoEvent)
{
    TTempDir tmp;
    TLoopTicker ticker;
    std::vector<std::string> events;
    {
        TWFSGroup g(ticker);
        ASSERT_TRUE(g.AddWatch("A", ".txt", tmp.Path(), "", 0, false));
        ASSERT_TRUE(g.AddWatch("B", ".txt", Missing(tmp), "", 0, false));
        // Set after the adds, so that only events raised from here on are recorded. The inner
        // block ends the group while the ticker and the vector still exist, and the ticker must
        // not be left running for a group that is gone.
        g.FOnAdd = g.FOnDelete = g.FOnBeforeChange = g.FOnAfterChange = [&](std::int32_t I) {
            events.push_back(std::to_string(I));
        };
    }
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(ticker.Running());
}

// The live cases: real folders, real workers.

TEST(GroupLive, MissingFolderOrAFileInItsPlaceIsOpenedByTheNextTick)
{
    // The two cases differ in the error kept for the entry, ENOTDIR for a file and ENOENT for
    // nothing there. Both must lead to the same retry and open once a real folder stands in the
    // place.
    for (bool file : {false, true}) {
        SCOPED_TRACE(file ? "a file in its place" : "missing");
        TTempDir tmp;
        TLoopTicker ticker;
        TWFSGroup g(ticker);
        TEventLog log;
        log.Attach(g);
        const std::string dir = tmp.File("later");
        if (file) {
            ASSERT_TRUE(WriteFile(dir, "x"));
        }
        ASSERT_TRUE(g.AddWatch("Later", ".txt", dir, "", 0, false));
        EXPECT_EQ(log.Lines, std::vector<std::string>{"add 0"});
        EXPECT_FALSE(g.Items(0)->FActive);
        EXPECT_FALSE(g.Items(0)->Started());
        EXPECT_EQ(g.Status(0).OpenError, file ? ENOTDIR : ENOENT);
        // The first tick finds the folder still not usable and must leave the entry closed without
        // giving it up. The second one, after the folder has been made, opens it and clears the
        // stored error.
        ticker.RunDue(std::chrono::steady_clock::now() + 11s);
        EXPECT_FALSE(g.Items(0)->FActive);
        if (file) fs::remove(dir);
        fs::create_directory(dir);
        ticker.RunDue(std::chrono::steady_clock::now() + 22s);
        EXPECT_TRUE(g.Items(0)->FActive);
        EXPECT_TRUE(g.Items(0)->Started());
        EXPECT_EQ(g.Status(0).OpenError, 0);
        EXPECT_TRUE(g.Status(0).Watching);
        ASSERT_TRUE(WriteFile(dir + "/a.txt", "x"));
        ASSERT_TRUE(PumpUntil([&] { return !log.Infos.empty(); }));
        EXPECT_EQ(log.Infos[0].FileName, "a.txt");
        // Action 1 reports an added file. The folder in the report ends in the delimiter although
        // the entry was added without it.
        EXPECT_EQ(log.Infos[0].Action, 1);
        EXPECT_EQ(log.Infos[0].Dir, dir + "/");
    }
}

// Whether every name of Want was reported added exactly once, and nothing else.
::testing::AssertionResult AddedOnce(const std::vector<TInfoCallBack>& Infos, std::vector<std::string> Want)
{
    std::vector<std::string> got;
    for (const TInfoCallBack& i : Infos) got.push_back(std::to_string(i.Action) + " " + i.FileName);
    for (std::string& w : Want) w = "1 " + w;
    std::sort(got.begin(), got.end());
    std::sort(Want.begin(), Want.end());
    if (got == Want) return ::testing::AssertionSuccess();
    std::string text;
    for (const std::string& g : got) text += "[" + g + "] ";
    return ::testing::AssertionFailure() << "reported: " << text;
}

TEST(GroupLive, AFolderMadeAgainIsWatchedAtOnceWithWhatItHoldsAndNoWatchIsLeft)
{
    // Without the retry tick, only the wait on the nearest existing ancestor
    // can open the entry again. Each round: the folder deleted, made again at
    // once (deeper parents too, every third round) and five files made in it
    // straight away; all five reported once, before the next round.
    TTempDir tmp;
    TLoopTicker ticker;
    TWFSGroup g(ticker);
    g.SetRetryInterval(0);
    TEventLog log;
    log.Attach(g);
    const std::string top = tmp.File("sync");
    const std::string dir = top + "/inbox";
    fs::create_directories(dir);
    ASSERT_TRUE(g.AddWatch("Inbox", ".txt", dir, "", 0, false));
    ASSERT_TRUE(g.Status(0).Watching);
    // Taken while the entry is open, so it includes the entry's own watch. The count must be back
    // at this number after each round; a watch lost or left on an ancestor would show in the round
    // that caused it.
    const std::size_t watches = InotifySource().KernelWatchCount();
    const std::vector<std::string> five = {"1.txt", "2.txt", "3.txt", "4.txt", "5.txt"};
    for (int round = 0; round < 1000; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Rounds 2, 5, 8 and so on remove the parent too, so the nearest existing ancestor is then
        // the temp folder and the wait has to follow two levels down again.
        fs::remove_all(round % 3 == 2 ? top : dir);
        // The loss is seen (and nothing reported for the folder itself) ...
        ASSERT_TRUE(PumpUntil([&] { return !g.Items(0)->FActive.load(); }, 10s, 1ms));
        // The removals of the last round's files came before the loss.
        log.Infos.clear();
        fs::create_directories(dir);
        for (const std::string& f : five) ASSERT_TRUE(WriteFile(dir + "/" + f, "x"));
        // ... and the five files come whether the folder's watch or its read
        // saw them first.
        ASSERT_TRUE(PumpUntil([&] { return log.Infos.size() >= 5 && g.Status(0).Watching; }));
        // The mark comes after any double report of the five could.
        ASSERT_TRUE(WriteFile(dir + "/mark.txt", "x"));
        // Reports of one entry arrive in the order of its folder, so once the mark is the last
        // one, whatever belongs to the five files has been delivered. Calling back() is allowed
        // because the wait before this one ended with at least five reports.
        ASSERT_TRUE(PumpUntil([&] { return log.Infos.back().FileName == "mark.txt"; }));
        log.Infos.pop_back();
        ASSERT_TRUE(AddedOnce(log.Infos, five));
        ASSERT_EQ(InotifySource().KernelWatchCount(), watches);
        ASSERT_EQ(InotifySource().AwaitCount(), 0u);
    }
}

TEST(GroupLive, AMissingFolderIsOpenedWhenMadeAndAnEntryDeletedWhileWaitingLeavesNoWatch)
{
    TTempDir tmp;
    TLoopTicker ticker;
    TWFSGroup g(ticker);
    g.SetRetryInterval(0);
    TEventLog log;
    log.Attach(g);
    // Taken before the first entry exists. After both entries are deleted the count must return to
    // exactly this value, whether an entry was watching or still waiting when it went.
    const std::size_t watches = InotifySource().KernelWatchCount();
    const std::string dir = tmp.File("a/b/c");
    ASSERT_TRUE(g.AddWatch("Deep", ".txt", dir, "", 0, false));
    ASSERT_TRUE(g.AddWatch("Never", ".txt", tmp.File("never"), "", 0, false));
    EXPECT_EQ(InotifySource().AwaitCount(), 2u);
    // Made in one go: each level may be there before the wait watches it.
    fs::create_directories(dir);
    ASSERT_TRUE(WriteFile(dir + "/x.txt", "x"));
    ASSERT_TRUE(PumpUntil([&] { return g.Status(0).Watching && !log.Infos.empty(); }));
    EXPECT_TRUE(AddedOnce(log.Infos, {"x.txt"}));
    // The wait of the opened entry is over and the one of the folder that was never made goes on.
    // Deleting that entry has to end its wait at once, without any hand-over being run first.
    EXPECT_EQ(InotifySource().AwaitCount(), 1u);
    g.DeleteWatch(1);
    EXPECT_EQ(InotifySource().AwaitCount(), 0u);
    g.DeleteWatch(0);
    EXPECT_EQ(InotifySource().KernelWatchCount(), watches);
}

TEST(GroupLive, EveryEventOfEveryEntryReachesOneHandlerInOrder)
{
    TTempDir tmp;
    fs::create_directory(tmp.File("b"));
    TLoopTicker ticker;
    TWFSGroup g(ticker);
    TEventLog log;
    log.Attach(g);
    ASSERT_TRUE(g.AddWatch("Text", ".txt", tmp.Path(), "", 0, false));
    ASSERT_TRUE(g.AddWatch("All", "*", tmp.Path(), "", 0, false));
    ASSERT_TRUE(g.AddWatch("Other", ".txt", tmp.File("b"), "", 0, false));
    ASSERT_TRUE(WriteFile(tmp.File("1.txt"), ""));
    ASSERT_TRUE(PumpUntil([&] { return log.Infos.size() == 2; }));
    // The rename gives three reports. Both entries see the old name go as action 4, but the new
    // name "2.doc" fits only "*", so only All gets action 5. With the two reports of the new file
    // before it that makes 5, and the file in folder b brings it to 6.
    fs::rename(tmp.File("1.txt"), tmp.File("2.doc"));
    ASSERT_TRUE(PumpUntil([&] { return log.Infos.size() == 5; }));
    ASSERT_TRUE(WriteFile(tmp.File("b/3.txt"), ""));
    ASSERT_TRUE(PumpUntil([&] { return log.Infos.size() == 6; }));
    // Shows that no seventh report follows, for example one to All for the file in the subfolder,
    // which it does not watch.
    PumpFor(100ms);
    std::vector<std::string> got;
    for (const TInfoCallBack& i : log.Infos)
        got.push_back(i.Name + " " + std::to_string(i.Action) + " " + i.FileName);
    // Within one entry the order is the folder's; entries on one folder may interleave.
    std::vector<std::string> text, all;
    for (const std::string& s : got) {
        if (s.rfind("Text ", 0) == 0) text.push_back(s);
        if (s.rfind("All ", 0) == 0) all.push_back(s);
    }
    EXPECT_EQ(text, (std::vector<std::string>{"Text 1 1.txt", "Text 4 1.txt"}));
    EXPECT_EQ(all, (std::vector<std::string>{"All 1 1.txt", "All 4 1.txt", "All 5 2.doc"}));
    EXPECT_EQ(got.back(), "Other 1 3.txt");
    // The lists of known files must agree with the reports: All holds the new name in place of the
    // old, and Text holds nothing, since the renamed file has left its mask.
    EXPECT_EQ(g.Items(1)->FFiles.Names(), std::vector<std::string>{"2.doc"});
    EXPECT_TRUE(g.Items(0)->FFiles.Empty());
}

// The load makes the workers' threads beside its own work; when it returns
// each is settled: started and watching, its first change delivered.
TEST(GroupLive, EveryWatcherOfALoadIsStartedWhenTheLoadReturns)
{
    TTempDir tmp;
    constexpr int kEntries = 40;
    std::string text = "[Options]\r\nCount=" + std::to_string(kEntries) + "\r\n";
    for (int i = 0; i < kEntries; ++i) {
        const std::string dir = tmp.File("d" + std::to_string(i));
        ASSERT_TRUE(fs::create_directory(dir));
        text += "[Lookouts" + std::to_string(i) + "]\r\nName=E" + std::to_string(i) + "\r\nDir=" + dir +
                "\r\nExt=.txt\r\n";
    }
    const std::string ini = tmp.File("Lookouts.ini");
    ASSERT_TRUE(WriteFile(ini, text));
    TLoopTicker ticker;
    TWFSGroup g(ticker);
    TEventLog log;
    log.Attach(g);
    ASSERT_TRUE(g.LoadFromIni(ini));
    ASSERT_EQ(g.Count(), kEntries);
    for (int i = 0; i < kEntries; ++i) {
        // Checked without running a hand-over first, so the load itself must have settled the
        // starts. A start that was finished by a later hand-over would fail here.
        EXPECT_TRUE(g.Items(i)->Started()) << i;
        EXPECT_FALSE(g.Items(i)->StartPending()) << i;
        EXPECT_TRUE(g.Status(i).Watching) << i;
    }
    for (int i = 0; i < kEntries; ++i) ASSERT_TRUE(WriteFile(tmp.File("d" + std::to_string(i) + "/a.txt"), "x"));
    ASSERT_TRUE(PumpUntil([&] { return int(log.Infos.size()) == kEntries; })) << log.Infos.size();
    std::vector<std::string> names;
    for (const TInfoCallBack& info : log.Infos) names.push_back(info.Name);
    std::sort(names.begin(), names.end());
    // unique compares neighbours, hence the sort. It returns the end when nothing repeats, and
    // with 40 reports that means each of the 40 entries reported once.
    EXPECT_EQ(std::unique(names.begin(), names.end()), names.end());
}

TEST(GroupLive, PausedWatchersDeliverNothingAndLoseNothing)
{
    TTempDir tmp;
    TLoopTicker ticker;
    TWFSGroup g(ticker);
    TEventLog log;
    log.Attach(g);
    ASSERT_TRUE(g.AddWatch("Text", ".txt", tmp.Path(), "", 0, false));
    ASSERT_TRUE(g.AddWatch("Waiting", ".txt", Missing(tmp), "", 0, false));
    // Pauses are counted: two calls bring the workers to a depth of two, and the first resume
    // leaves one. The 50 files made meanwhile must be held back until the second resume and then
    // arrive complete and in the order they were made.
    g.SetWatching(false);
    g.SetWatching(false);
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(WriteFile(tmp.File(std::to_string(i) + ".txt"), ""));
    g.SetWatching(true);
    PumpFor(300ms);
    EXPECT_TRUE(log.Infos.empty()) << "still paused once";
    g.SetWatching(true);
    ASSERT_TRUE(PumpUntil([&] { return log.Infos.size() == 50; }));
    for (int i = 0; i < 50; ++i) EXPECT_EQ(log.Infos[std::size_t(i)].FileName, std::to_string(i) + ".txt");
    // The waiting watcher was never started and still is not.
    EXPECT_FALSE(g.Items(1)->Started());
    // The two pauses and two resumes cancel out and leave 1, the count of a watcher that has not
    // been started. A resume must not use up that one, or it would start a worker on a folder that
    // is not there.
    EXPECT_EQ(g.Items(1)->PauseCount(), 1);
}

TEST(GroupLive, AWatcherBeingFreedRaisesNoEventButStillKeepsItsCommands)
{
    // Its worker waits in the hand-over with a new file when the entry goes:
    // the batch runs during the watcher's end, after the window has forgotten
    // the entry, so it must not reach the window; its command still starts.
    const std::vector<std::pair<const char*, std::function<void(TWFSGroup&)>>> ends = {
        {"delete", [](TWFSGroup& G) { G.DeleteWatch(0); }},
        {"change", [](TWFSGroup& G) { G.ChangeWatch(0, "Other", ".doc", G.Items(0)->FDir, "", 0, false); }},
        {"clear", [](TWFSGroup& G) { G.Clear(); }},
    };
    for (const auto& [what, end] : ends) {
        SCOPED_TRACE(what);
        // The command writes into a second folder, so the file it makes is not itself a change in
        // the watched one.
        TTempDir tmp, out;
        std::atomic<int> queued{0};
        // The hook is called from the worker that queues the hand-over, which is why the counter
        // is atomic.
        SetSynchronizeWakeHook([&] { ++queued; });
        TLoopTicker ticker;
        TWFSGroup g(ticker);
        TEventLog log;
        log.Attach(g);
        ASSERT_TRUE(g.AddWatch("Text", ".txt", tmp.Path(), "touch \"" + out.Path() + "/[FileName]\"", 0, false));
        ASSERT_TRUE(WriteFile(tmp.File("late.txt"), ""));
        // This wait must not run hand-overs. PumpUntil would deliver the event while the entry is
        // still there, and the case under test would never arise.
        ASSERT_TRUE(WaitFor([&] { return queued > 0; }));
        end(g);
        // The hook refers to a counter that lives for one round, so it has to be removed before
        // the round ends.
        SetSynchronizeWakeHook({});
        PumpFor(50ms);
        EXPECT_TRUE(log.Infos.empty()) << log.Infos.size() << " events after the entry went";
        // The command runs as a process of its own, so its file may appear some time after the
        // entry has gone.
        EXPECT_TRUE(WaitFor([&] { return fs::exists(out.File("late.txt")); })) << "the command did not start";
    }
}

TEST(GroupLive, HandlersDuringADeleteSeeNoHoleInTheList)
{
    // Freeing a watcher runs the hand-overs queued meanwhile, another entry's
    // too; its handler may walk the list.
    TTempDir a, b;
    std::atomic<int> queued{0};
    SetSynchronizeWakeHook([&] { ++queued; });
    TLoopTicker ticker;
    TWFSGroup g(ticker);
    std::vector<std::string> seen;
    g.FOnInfo = [&](TInfoCallBack Info) {
        std::string entry = Info.Name + " sees";
        // An empty slot would show as " hole" in the recorded line, so a list that is cleaned up
        // only after the watcher has been freed is caught here.
        for (std::int32_t i = 0; i < g.Count(); ++i) entry += g.Items(i) ? " " + g.Items(i)->FName : " hole";
        seen.push_back(entry);
    };
    ASSERT_TRUE(g.AddWatch("A", "*", a.Path(), "", 0, false));
    ASSERT_TRUE(g.AddWatch("B", "*", b.Path(), "", 0, false));
    ASSERT_TRUE(WriteFile(a.File("x"), ""));
    // The second file is made once the first hand-over is queued, so both are waiting when the
    // delete begins and A's is the first of them.
    ASSERT_TRUE(WaitFor([&] { return queued == 1; }));
    ASSERT_TRUE(WriteFile(b.File("y"), ""));
    ASSERT_TRUE(WaitFor([&] { return queued == 2; }));
    g.DeleteWatch(0);
    SetSynchronizeWakeHook({});
    // Nothing pumps after the delete, so this one line was recorded while the watcher of A was
    // being freed. A's own report is withheld, and B's handler finds a list in which A is already
    // gone and B stands at index 0.
    EXPECT_EQ(seen, std::vector<std::string>{"B sees B"});
}
