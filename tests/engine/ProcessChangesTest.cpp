/*
 * Feeds hand-packed change records to TWFS::ProcessChanges and checks what comes out: the events,
 * the known files in FFiles and the commands given to FLauncher. The fixture's Make builds an
 * entry that reports into Infos and Launches, and its Run packs a buffer and decodes it at once on
 * the test's own thread. Both lists outlive the entries, so tests with several cases clear them in
 * between, while the entry itself carries FOldName and FFiles from one buffer to the next. A plain
 * model and random bytes then check the decoder over long runs.
 */
#include "NotifyBuffer.h"
#include "TempDir.h"
#include "Text.h"
#include "wfsU.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <map>
#include <memory>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

using TEvents = std::vector<std::pair<int, std::string>>;
using TEntries = std::vector<std::pair<std::string, int>>;
using TArgs = std::vector<std::string>;
using TLaunches = std::vector<std::pair<TArgs, int>>;

// Keeps the order of the list, so a comparison also shows whether an entry was replaced in its
// place or appended.
TEntries Entries(const TFileList& L)
{
    TEntries out;
    for (const TFileEntry& e : L) out.emplace_back(e.Name, e.Value);
    return out;
}

class ProcessChanges : public ::testing::Test {
protected:
    // The entry is built but not started; the tests call ProcessChanges themselves. Its folder /in
    // need not exist, because without FWaitWritten these tests judge only the records. The
    // launcher notes the command and answers that it was started, so no process runs. Both lambdas
    // hold this, so the entry must not outlive the fixture.
    std::unique_ptr<TWFS> Make(const std::string& Mask, const std::string& RunFile = "edit \"[Dir][FileName]\"",
                               std::uint8_t Hide = 0)
    {
        auto w = std::make_unique<TWFS>("Text", Mask, "/in", RunFile, Hide, 65, false,
                                        [this](TInfoCallBack Info) { Infos.push_back(Info); });
        w->FLauncher = [this](const TArgs& Args, int ShowCmd) {
            Launches.emplace_back(Args, ShowCmd);
            return true;
        };
        return w;
    }
    // FillBuffer zeroes the whole buffer first, so nothing of an earlier chain is left behind the
    // new one. With no records the buffer stays all zeros, which the decoder takes for an
    // overflow; one case below uses that on purpose.
    void Run(TWFS& W, const std::vector<TRecord>& Records)
    {
        FillBuffer(W, Records);
        W.ProcessChanges();
    }
    // Reduces the callbacks to action and name. The other fields are checked in the tests that
    // concern them.
    TEvents Events() const
    {
        TEvents out;
        for (const TInfoCallBack& i : Infos) out.emplace_back(i.Action, i.FileName);
        return out;
    }

    std::vector<TInfoCallBack> Infos;
    TLaunches Launches;
};

TEST(TWFS, ConstructorKeepsTheEntryWithTheFolderEndingInSlash)
{
    // A missing slash is added and one already there is not doubled. Even an empty folder gets
    // one, so [Dir][FileName] can be joined without a separator.
    const std::pair<const char*, const char*> folders[] = {{"/in", "/in/"}, {"/in/", "/in/"}, {"", "/"}};
    for (const auto& [given, kept] : folders) {
        TWFS w("Text", ".t?t", given, "edit [FileName]", true, 65, false, {});
        EXPECT_EQ(w.FDir, kept);
        EXPECT_EQ(w.FName, "Text");
        EXPECT_EQ(w.FExt, ".t?t");
        EXPECT_EQ(w.FRunFile, "edit [FileName]");
        EXPECT_TRUE(w.FHideRunFile);
        EXPECT_EQ(w.FFilter, 65u);
        EXPECT_FALSE(w.FWatchSubtree);
        EXPECT_FALSE(w.FActive);
        EXPECT_EQ(w.FConcurrency, 0);
        EXPECT_TRUE(w.FFiles.Empty());
        EXPECT_EQ(w.FOldName, "");
        EXPECT_FALSE(w.Started());
    }
}

TEST_F(ProcessChanges, NewMatchingNameIsAnnouncedListedAndStarted)
{
    auto w = Make(".txt");
    // The two readings of the clock enclose the call, so the event's time can be checked without
    // knowing it exactly.
    const TDateTime before = Now();
    Run(*w, {{1, u"Report.TXT"}});
    const TDateTime after = Now();
    ASSERT_EQ(Infos.size(), 1u);
    const TInfoCallBack& i = Infos[0];
    EXPECT_EQ(i.Action, 1);
    EXPECT_EQ(i.FileName, "Report.TXT");
    EXPECT_EQ(i.Name, "Text");
    EXPECT_EQ(i.Dir, "/in/");
    EXPECT_EQ(i.RunFile, "edit \"[Dir][FileName]\"");
    EXPECT_FALSE(i.HideRunFile);
    EXPECT_GE(i.Time, before);
    EXPECT_LE(i.Time, after);
    EXPECT_EQ(Entries(w->FFiles), (TEntries{{"Report.TXT", 1}}));
    EXPECT_EQ(w->FOldName, "Report.TXT");
    // The quotes group the argument and are not part of it, and both placeholders are replaced
    // inside the one argument.
    EXPECT_EQ(Launches, (TLaunches{{{"edit", "/in/Report.TXT"}, SW_SHOWNORMAL}}));
}

TEST_F(ProcessChanges, OnlyAHideFlagOfExactlyOneStartsTheCommandHidden)
{
    // A hand-edited settings file may hold any byte; only 1 means hidden.
    const std::pair<std::uint8_t, int> cases[] = {
        {1, SW_HIDE}, {0, SW_SHOWNORMAL}, {2, SW_SHOWNORMAL}, {255, SW_SHOWNORMAL}};
    for (const auto& [hide, show] : cases) {
        Infos.clear();
        Launches.clear();
        auto w = Make(".txt", "run [FileName]", hide);
        Run(*w, {{1, u"a.txt"}});
        ASSERT_EQ(Infos.size(), 1u);
        // The callback gets the byte as it was given, even 2 or 255; only the choice of the show
        // command compares it with 1.
        EXPECT_EQ(Infos[0].HideRunFile, hide);
        EXPECT_EQ(Launches, (TLaunches{{{"run", "a.txt"}, show}})) << int(hide);
    }
}

TEST_F(ProcessChanges, NameOutsideTheMaskIsIgnoredAltogether)
{
    auto w = Make(".txt");
    Run(*w, {{1, u"photo.jpg"}});
    EXPECT_TRUE(Infos.empty());
    EXPECT_TRUE(w->FFiles.Empty());
    EXPECT_TRUE(Launches.empty()); // no editor for a photo
    // An added name is remembered whether or not it passes the mask, although it gives no event,
    // no list entry and no command.
    EXPECT_EQ(w->FOldName, "photo.jpg");
}

TEST_F(ProcessChanges, RenamePairsWithinAndAcrossBuffers)
{
    // The halves of a rename need not arrive together. The 4 leaves the old name in FOldName, and
    // the 5 uses it up, in the same buffer or in the next, so both runs must end alike.
    for (bool split : {false, true}) {
        SCOPED_TRACE(split ? "two buffers" : "one buffer");
        Infos.clear();
        Launches.clear();
        auto w = Make(".txt");
        w->FFiles.Append("a.txt", 1);
        if (split) {
            Run(*w, {{4, u"a.txt"}});
            EXPECT_EQ(w->FOldName, "a.txt");
            Run(*w, {{5, u"b.txt"}});
        } else {
            Run(*w, {{4, u"a.txt"}, {5, u"b.txt"}});
        }
        EXPECT_EQ(Events(), (TEvents{{4, "a.txt"}, {5, "b.txt"}}));
        // The 4 took a.txt off the list, and b.txt comes with the value 5, the action that brought
        // it.
        EXPECT_EQ(Entries(w->FFiles), (TEntries{{"b.txt", 5}}));
        EXPECT_EQ(w->FOldName, "");
        EXPECT_EQ(Launches, (TLaunches{{{"edit", "/in/b.txt"}, SW_SHOWNORMAL}}));
    }
}

TEST_F(ProcessChanges, RenameOutOfAndIntoTheMask)
{
    auto w = Make(".txt");
    w->FFiles.Append("a.txt", 1);
    // The 4 is reported because a.txt fits the mask and the 5 is not, because a.bak does not; the
    // file has left the entry's view, so no command starts.
    Run(*w, {{4, u"a.txt"}, {5, u"a.bak"}});
    EXPECT_EQ(Events(), (TEvents{{4, "a.txt"}}));
    EXPECT_TRUE(w->FFiles.Empty());
    EXPECT_TRUE(Launches.empty());

    Infos.clear();
    // The other way round, the 4 for a.bak says nothing, but the 5 for a.txt is reported, listed
    // and starts the command like a new file.
    Run(*w, {{4, u"a.bak"}, {5, u"a.txt"}});
    EXPECT_EQ(Events(), (TEvents{{5, "a.txt"}}));
    EXPECT_EQ(Entries(w->FFiles), (TEntries{{"a.txt", 5}}));
    EXPECT_EQ(Launches, (TLaunches{{{"edit", "/in/a.txt"}, SW_SHOWNORMAL}}));
}

// An office program's lock file and its temporary copies end like the mask;
// the entry leaves them out by name, and a save through a temporary file is
// the document's arrival.
TEST_F(ProcessChanges, ExcludedNamesAreNotMatchesAndRenamingOneInIsAnArrival)
{
    // Records are handed over as one buffer. Left is what the known files hold afterwards, and
    // Started gives the file name of each command in order.
    struct TCase {
        const char* What;
        bool Subtree;
        std::vector<TRecord> Records;
        TEvents Expected;
        TEntries Left;
        std::vector<std::string> Started;
    };
    // In the case saved through a temporary file the decoder gets a 5 but reports and lists a 1,
    // since the old name is an excluded one. A rename from a name that merely misses the mask,
    // such as a.bak in the test above, stays a 5. In the tree case the excluded pattern fits
    // ~$x.docx but not the folder ~$old, so x.docx below that folder is still reported.
    const std::vector<TCase> cases = {
        {"lock file", false, {{1, u"~$Договор.docx"}, {2, u"~$Договор.docx"}}, {}, {}, {}},
        {"kept name", false, {{1, u"Договор.docx"}}, {{1, "Договор.docx"}}, {{"Договор.docx", 1}}, {"Договор.docx"}},
        {"letters a to z in either case", false, {{1, u"A.TMP.docx"}}, {}, {}, {}},
        {"saved through a temporary file",
         false,
         {{4, u"~WRD0001.tmp"}, {5, u"Договор.docx"}},
         {{1, "Договор.docx"}},
         {{"Договор.docx", 1}},
         {"Договор.docx"}},
        {"kept renamed to excluded",
         false,
         {{1, u"a.docx"}, {4, u"a.docx"}, {5, u"~$a.docx"}},
         {{1, "a.docx"}, {4, "a.docx"}},
         {},
         {"a.docx"}},
        // Below a tree only the file's own name counts.
        {"tree",
         true,
         {{1, u"2026/~$x.docx"}, {1, u"~$old/x.docx"}},
         {{1, "~$old/x.docx"}},
         {{"~$old/x.docx", 1}},
         {"~$old/x.docx"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        Infos.clear();
        Launches.clear();
        // Built here and not by Make, which fixes the subtree flag to false.
        TWFS w("Text", ".docx", "/in", "edit [FileName]", 0, 65, c.Subtree,
               [this](TInfoCallBack Info) { Infos.push_back(Info); });
        // The star after .tmp lets the pattern cover A.TMP.docx, where a plain *.tmp would have to
        // end the name.
        w.FExclude = "~$*;*.tmp*;.~lock.*";
        w.FLauncher = [this](const TArgs& Args, int ShowCmd) {
            Launches.emplace_back(Args, ShowCmd);
            return true;
        };
        Run(w, c.Records);
        EXPECT_EQ(Events(), c.Expected);
        EXPECT_EQ(Entries(w.FFiles), c.Left);
        TLaunches started;
        for (const std::string& name : c.Started) started.push_back({{"edit", name}, SW_SHOWNORMAL});
        EXPECT_EQ(Launches, started);
    }
}

// Every way a file is replaced by a rename or a move, as the change source
// reports it, ending with the file removed: adds and removals of a name
// alternate, and the known files are the matching files that are there.
TEST_F(ProcessChanges, AReplacedFileIsReportedRemovedBeforeTheNameIsAddedAgain)
{
    // Known names are put on the list before the first buffer, as if reported earlier. Each
    // element of Buffers is decoded by a call of its own, so a case can part the two halves of a
    // rename.
    struct TCase {
        const char* What;
        std::vector<std::string> Known;
        std::vector<std::vector<TRecord>> Buffers;
        TEvents Events;
        TEntries Files; // before the final removal
        int Launches;
    };
    // In the first case x.pdf is listed by its 1, and x.pdf.part misses the mask and stays silent.
    // The 5 then finds x.pdf already listed, so a 2 for it is reported before the 5, and the
    // command runs twice: once for the placeholder and once for the finished file.
    const TCase cases[] = {
        {"placeholder, then its .part renamed onto it",
         {},
         {{{1, u"x.pdf"}, {1, u"x.pdf.part"}}, {{4, u"x.pdf.part"}, {5, u"x.pdf"}}},
         {{1, "x.pdf"}, {2, "x.pdf"}, {5, "x.pdf"}},
         {{"x.pdf", 5}},
         2},
        {"matching onto matching",
         {"a.pdf", "b.pdf"},
         {{{4, u"a.pdf"}, {5, u"b.pdf"}}},
         {{4, "a.pdf"}, {2, "b.pdf"}, {5, "b.pdf"}},
         {{"b.pdf", 5}},
         1},
        {"the halves in two buffers",
         {"a.pdf", "b.pdf"},
         {{{4, u"a.pdf"}}, {{5, u"b.pdf"}}},
         {{4, "a.pdf"}, {2, "b.pdf"}, {5, "b.pdf"}},
         {{"b.pdf", 5}},
         1},
        {"moved in from outside onto an existing name",
         {"b.pdf"},
         {{{1, u"b.pdf"}}},
         {{2, "b.pdf"}, {1, "b.pdf"}},
         {{"b.pdf", 1}},
         1},
        {"non-matching onto matching",
         {"b.pdf"},
         {{{4, u"a.txt"}, {5, u"b.pdf"}}},
         {{2, "b.pdf"}, {5, "b.pdf"}},
         {{"b.pdf", 5}},
         1},
        {"matching onto non-matching", {"a.pdf"}, {{{4, u"a.pdf"}, {5, u"b.txt"}}}, {{4, "a.pdf"}}, {}, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        Infos.clear();
        Launches.clear();
        auto w = Make(".pdf");
        for (const std::string& n : c.Known) w->FFiles.Append(n, 1);
        for (const auto& records : c.Buffers) Run(*w, records);
        EXPECT_EQ(Events(), c.Events);
        EXPECT_EQ(Entries(w->FFiles), c.Files);
        EXPECT_EQ(int(Launches.size()), c.Launches);
        // Infos is not cleared before this, so the removals join the events that the count below
        // goes through.
        for (const auto& [name, value] : c.Files) Run(*w, {{2, U16(name)}});
        EXPECT_TRUE(w->FFiles.Empty());
        // Each name, from what the known files held at the start: removals
        // and additions alternate, and nothing is left once the files are gone.
        std::map<std::string, int> present;
        // Files listed at the start count as present, though this case reported no addition for
        // them; names seen later start at 0.
        for (const std::string& n : c.Known) present[n] = 1;
        for (const auto& [action, name] : Events()) {
            const bool adds = action == 1 || action == 5;
            // An addition must find the name absent, and a 2 or a 4 must find it present. For
            // b.pdf replaced by a rename the count goes 1, 0, 1 and, with the final removal, 0.
            EXPECT_EQ(present[name], adds ? 0 : 1) << action << " " << name;
            present[name] = adds ? 1 : 0;
        }
        for (const auto& [name, count] : present) EXPECT_EQ(count, 0) << name;
    }
}

// An entry that waits for written files, on a real folder: the decoder looks
// at the files themselves. Each step changes the folder, hands the decoder a
// buffer, or delivers the second looks it asked for.
TEST_F(ProcessChanges, WaitWrittenReportsAFileOnceItIsComplete)
{
    // The meaning of A and B goes with the kind: Write takes a name and the file's contents, Move
    // and Link take the old and the new name, and Symlink takes the target and then the link's
    // name. Only Records uses Buffer.
    struct TStep {
        enum { Write, Remove, Move, Link, Symlink, Retime, Records, LookAgain } Kind;
        std::string A, B;
        std::vector<TRecord> Buffer;
    };
    const auto write = [](std::string Name, std::string Data) { return TStep{TStep::Write, Name, Data, {}}; };
    const auto remove = [](std::string Name) { return TStep{TStep::Remove, Name, {}, {}}; };
    const auto move = [](std::string From, std::string To) { return TStep{TStep::Move, From, To, {}}; };
    const auto link = [](std::string From, std::string To) { return TStep{TStep::Link, From, To, {}}; };
    const auto retime = [](std::string Name) { return TStep{TStep::Retime, Name, {}, {}}; };
    const auto symlink = [](std::string Target, std::string Name) { return TStep{TStep::Symlink, Target, Name, {}}; };
    const auto records = [](std::vector<TRecord> R) { return TStep{TStep::Records, {}, {}, std::move(R)}; };
    const TStep again{TStep::LookAgain, {}, {}, {}};
    constexpr std::uint32_t closed = FILE_ACTION_WRITE_CLOSED, movedIn = FILE_ACTION_MOVED_IN,
                            found = FILE_ACTION_FOUND;
    // Reminded lists the requests for a second look over the whole case; a name followed by "
    // closed" is one that asked for the longer-named CompleteSettle delay, a bare name one that
    // asked for SettleTime.
    struct TCase {
        const char* What;
        std::vector<TStep> Steps;
        TEvents Events;
        std::vector<std::string> Reminded; // the second looks asked for, in order
        const char* Mask = ".pdf";
    };
    // Steps run strictly in order, so a record may describe a state of the folder that a later
    // step has already changed. In the case closed twice, each close asks for a look, and the one
    // LookAgain step delivers both, yet only one event may result. In the overflow case the empty
    // record list is a buffer of zeros, after which the waiting file gets a second look in place
    // of the close that was lost.
    const TCase cases[] = {
        {"written, then closed",
         {write("a.pdf", "part"), records({{1, u"a.pdf"}}), write("a.pdf", "whole"), records({{closed, u"a.pdf"}}),
          again},
         {{1, "a.pdf"}},
         {"a.pdf closed"}},
        {"later writes of a reported file say nothing",
         {write("a.pdf", "x"), records({{1, u"a.pdf"}, {closed, u"a.pdf"}}), again, records({{closed, u"a.pdf"}})},
         {{1, "a.pdf"}},
         {"a.pdf closed"}},
        {"closed, then renamed at once: only the new name",
         {write("a.pdf", "x"), records({{1, u"a.pdf"}, {closed, u"a.pdf"}}), move("a.pdf", "b.pdf"),
          records({{4, u"a.pdf"}, {5, u"b.pdf"}}), again},
         {{5, "b.pdf"}},
         {"a.pdf closed"}},
        {"closed, then removed at once: nothing",
         {write("a.pdf", "x"), records({{1, u"a.pdf"}, {closed, u"a.pdf"}}), remove("a.pdf"),
          records({{2, u"a.pdf"}}), again},
         {},
         {"a.pdf closed"}},
        {"closed twice: the look after the last close reports it",
         {write("a.pdf", "x"), records({{1, u"a.pdf"}, {closed, u"a.pdf"}}), write("a.pdf", "xy"),
          records({{closed, u"a.pdf"}}), again},
         {{1, "a.pdf"}},
         {"a.pdf closed", "a.pdf closed"}},
        {"a download, whatever the mask, only once renamed to a name of its own",
         {write("Unconfirmed 1.crdownload", "part"),
          records({{1, u"Unconfirmed 1.crdownload"}, {closed, u"Unconfirmed 1.crdownload"}}),
          move("Unconfirmed 1.crdownload", "b.pdf.crdownload"),
          records({{4, u"Unconfirmed 1.crdownload"}, {5, u"b.pdf.crdownload"}, {closed, u"b.pdf.crdownload"}}),
          move("b.pdf.crdownload", "b.pdf"), records({{4, u"b.pdf.crdownload"}, {5, u"b.pdf"}})},
         {{5, "b.pdf"}},
         {},
         "*"},
        {"each suffix of a download in progress",
         {write("a.part", "x"), write("b.partial", "x"), write("c.download", "x"), write("d.opdownload", "x"),
          records({{1, u"a.part"},
                   {closed, u"a.part"},
                   {1, u"b.partial"},
                   {closed, u"b.partial"},
                   {1, u"c.download"},
                   {closed, u"c.download"},
                   {1, u"d.opdownload"},
                   {closed, u"d.opdownload"},
                   {2, u"a.part"}}),
          move("b.partial", "b"), records({{4, u"b.partial"}, {5, u"b"}})},
         {{5, "b"}},
         {},
         "*"},
        {"removed before it was complete",
         {write("a.pdf", "x"), records({{1, u"a.pdf"}}), remove("a.pdf"),
          records({{2, u"a.pdf"}, {closed, u"a.pdf"}})},
         {},
         {}},
        {"moved out before it was complete",
         {write("a.pdf", "x"), records({{1, u"a.pdf"}, {4, u"a.pdf"}}), records({{5, u"a.txt"}})},
         {},
         {}},
        {"moved in", {write("a.pdf", "x"), records({{movedIn, u"a.pdf"}})}, {{1, "a.pdf"}}, {}},
        {"a temporary file renamed in",
         {write(".a.pdf.Xy12", "x"), records({{1, u".a.pdf.Xy12"}, {closed, u".a.pdf.Xy12"}}),
          move(".a.pdf.Xy12", "a.pdf"), records({{4, u".a.pdf.Xy12"}, {5, u"a.pdf"}})},
         {{5, "a.pdf"}},
         {}},
        {"renamed while still written",
         {write("a.pdf", "x"), records({{1, u"a.pdf"}}), move("a.pdf", "b.pdf"),
          records({{4, u"a.pdf"}, {5, u"b.pdf"}, {closed, u"b.pdf"}})},
         {{5, "b.pdf"}},
         {}},
        {"a placeholder whose download went elsewhere",
         {write("x.pdf", ""), write("x.pdf.part", ""),
          records({{1, u"x.pdf"}, {1, u"x.pdf.part"}, {closed, u"x.pdf"}}), move("x.pdf.part", "y.pdf"),
          records({{4, u"x.pdf.part"}, {5, u"y.pdf"}}), again},
         {{5, "y.pdf"}, {1, "x.pdf"}},
         {"x.pdf"}},
        {"a placeholder, its download appearing within the second",
         {write("x.pdf", ""), records({{1, u"x.pdf"}, {closed, u"x.pdf"}}), write("x.pdf.part", "d"),
          records({{1, u"x.pdf.part"}}), again, records({{closed, u"x.pdf.part"}}), move("x.pdf.part", "x.pdf"),
          records({{4, u"x.pdf.part"}, {5, u"x.pdf"}})},
         {{5, "x.pdf"}},
         {"x.pdf"}},
        {"a placeholder with its download already there",
         {write("x.pdf", ""), write("x.pdf.crdownload", ""),
          records({{1, u"x.pdf"}, {1, u"x.pdf.crdownload"}, {closed, u"x.pdf"}}), move("x.pdf.crdownload", "x.pdf"),
          records({{4, u"x.pdf.crdownload"}, {5, u"x.pdf"}})},
         {{5, "x.pdf"}},
         {}},
        {"an empty file that stays empty",
         {write("e.pdf", ""), records({{1, u"e.pdf"}, {closed, u"e.pdf"}}), again},
         {{1, "e.pdf"}},
         {"e.pdf"}},
        {"closed empty, then written again",
         {write("e.pdf", ""), records({{1, u"e.pdf"}, {closed, u"e.pdf"}}), write("e.pdf", "now"), again,
          records({{closed, u"e.pdf"}}), again},
         {{1, "e.pdf"}},
         {"e.pdf", "e.pdf closed"}},
        {"a download given up leaves an empty file",
         {write("x.pdf", ""), write("x.pdf.part", ""),
          records({{1, u"x.pdf"}, {1, u"x.pdf.part"}, {closed, u"x.pdf"}}), remove("x.pdf.part"),
          records({{2, u"x.pdf.part"}}), again},
         {{1, "x.pdf"}},
         {"x.pdf"}},
        {"replaced under its name before it was closed",
         {write("a.pdf", "x"), records({{1, u"a.pdf"}}), link("a.pdf", "kept"), remove("a.pdf"),
          write("a.pdf", "other"), records({{closed, u"a.pdf"}, {2, u"a.pdf"}, {1, u"a.pdf"}, {closed, u"a.pdf"}}),
          again},
         {{1, "a.pdf"}},
         {"a.pdf closed"}},
        {"found by reading its folder, reported a moment later",
         {write("a.pdf", "x"), records({{found, u"a.pdf"}}), again},
         {{1, "a.pdf"}},
         {"a.pdf"}},
        {"found while still being written, reported at its close",
         {write("a.pdf", "x"), records({{found, u"a.pdf"}}), retime("a.pdf"), again, write("a.pdf", "xy"),
          records({{closed, u"a.pdf"}}), again},
         {{1, "a.pdf"}},
         {"a.pdf", "a.pdf", "a.pdf closed"}},
        {"its close lost in an overflow, reported once it stands still",
         {write("a.pdf", "x"), records({{1, u"a.pdf"}}), records({}), again},
         {{1, "a.pdf"}},
         {"a.pdf"}},
        {"found, then removed",
         {write("a.pdf", "x"), records({{found, u"a.pdf"}}), remove("a.pdf"), records({{2, u"a.pdf"}}), again},
         {},
         {"a.pdf"}},
        {"a name outside the mask", {write("a.txt", "x"), records({{1, u"a.txt"}, {closed, u"a.txt"}})}, {}, {}},
        {"links, which no one writes through, at once",
         {write("a.txt", "x"), link("a.txt", "hard.pdf"), symlink("a.txt", "soft.pdf"),
          records({{1, u"a.txt"}, {closed, u"a.txt"}, {1, u"hard.pdf"}, {1, u"soft.pdf"}})},
         {{1, "hard.pdf"}, {1, "soft.pdf"}},
         {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TTempDir dir;
        Infos.clear();
        Launches.clear();
        // The entry watches a real temporary folder, since with FWaitWritten the decoder examines
        // the files named in the records. The folder is new for each case, so files of one case
        // cannot influence the next.
        auto w = std::make_unique<TWFS>("Docs", c.Mask, dir.Path(), "copy [FileName]", 0, 65, false,
                                        [this](TInfoCallBack Info) { Infos.push_back(Info); });
        w->FWaitWritten = true;
        w->FLauncher = [this](const TArgs& Args, int ShowCmd) {
            Launches.emplace_back(Args, ShowCmd);
            return true;
        };
        // reminded keeps each request to the end of the case, while due holds only those not
        // delivered yet.
        std::vector<std::string> reminded, due;
        // A look after a close is marked: the file then waits CompleteSettle.
        w->FRemind = [&](const std::string& Name, std::chrono::milliseconds After) {
            // The delay is checked but not waited for; the LookAgain steps deliver the looks, so
            // the test needs no real time and decides itself what happens in between.
            EXPECT_TRUE(After == TWFS::SettleTime || After == TWFS::CompleteSettle) << After.count();
            reminded.push_back(After == TWFS::CompleteSettle ? Name + " closed" : Name);
            due.push_back(Name);
        };
        for (const TStep& step : c.Steps) {
            switch (step.Kind) {
            case TStep::Write:
                ASSERT_TRUE(WriteFile(dir.File(step.A), step.B));
                break;
            case TStep::Remove:
                ASSERT_EQ(::remove(dir.File(step.A).c_str()), 0);
                break;
            case TStep::Move:
                ASSERT_EQ(::rename(dir.File(step.A).c_str(), dir.File(step.B).c_str()), 0);
                break;
            // The first file lives on, so the second cannot get its inode.
            case TStep::Link:
                ASSERT_EQ(::link(dir.File(step.A).c_str(), dir.File(step.B).c_str()), 0);
                break;
            case TStep::Retime: {
                // A time of last change of its own: two writes in a row may share one.
                const timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
                // UTIME_OMIT leaves the access time alone, and the modification time becomes a
                // fixed one in 2001, which differs from that of a file just written. The next look
                // therefore finds the file changed and has to ask for another.
                ASSERT_EQ(utimensat(AT_FDCWD, dir.File(step.A).c_str(), times, 0), 0);
                break;
            }
            case TStep::Symlink:
                // The target is given bare and not through dir.File, because a relative link is
                // resolved from the folder it lies in: soft.pdf points to the a.txt beside it.
                ASSERT_EQ(::symlink(step.A.c_str(), dir.File(step.B).c_str()), 0);
                break;
            case TStep::Records:
                Run(*w, step.Buffer);
                break;
            case TStep::LookAgain:
                // The list is emptied before the looks are delivered, since a look may ask for
                // another one. That request goes into the new list and waits for the next
                // LookAgain step; walking due itself would let FRemind grow it during the loop.
                for (const std::string& n : std::exchange(due, {})) Run(*w, {{FILE_ACTION_LOOK_AGAIN, U16(n)}});
                break;
            }
        }
        EXPECT_EQ(Events(), c.Events);
        EXPECT_EQ(reminded, c.Reminded);
        // One command for each file reported, as it is added.
        TLaunches expected;
        // Each expected event in the table is a 1 or a 5, so the same list also gives the commands
        // and, with the action as the value, the known files.
        for (const auto& [action, name] : c.Events) expected.push_back({{"copy", name}, SW_SHOWNORMAL});
        EXPECT_EQ(Launches, expected);
        TEntries files;
        for (const auto& [action, name] : c.Events) files.emplace_back(name, action);
        EXPECT_EQ(Entries(w->FFiles), files);
    }
}

TEST_F(ProcessChanges, RenameOfADoubleListedNameReplacesTheSecondInPlace)
{
    auto w = Make(".txt");
    for (const char* n : {"a.txt", "m.txt", "a.txt", "z.txt"}) w->FFiles.Append(n, 1);
    // The 4 takes off the first a.txt and leaves m.txt, a.txt, z.txt. The 5 still finds the old
    // name there and writes c.doc with the value 5 in its place, although c.doc misses the mask;
    // so it is listed without an event or a command.
    Run(*w, {{4, u"a.txt"}, {5, u"c.doc"}});
    EXPECT_EQ(Events(), (TEvents{{4, "a.txt"}}));
    EXPECT_EQ(Entries(w->FFiles), (TEntries{{"m.txt", 1}, {"c.doc", 5}, {"z.txt", 1}}));
    EXPECT_EQ(w->FOldName, "");
    EXPECT_TRUE(Launches.empty());
}

TEST_F(ProcessChanges, NamesDifferingInCaseAreTwoFiles)
{
    // Report.txt and report.txt side by side: deleting one keeps the other
    // known, and deleting that too leaves nothing behind. The mask still
    // ignores case.
    auto w = Make(".txt");
    Run(*w, {{1, u"Report.TXT"}, {1, u"report.txt"}, {1, u"ОТЧЁТ.txt"}});
    // A removal is reported by the mask alone: отчёт.txt is not on the list but gives its event,
    // while ОТЧЁТ.txt stays known. absent.doc is neither listed nor in the mask and gives nothing.
    Run(*w, {{2, u"report.txt"}, {2, u"отчёт.txt"}, {2, u"absent.doc"}});
    EXPECT_EQ(Entries(w->FFiles), (TEntries{{"Report.TXT", 1}, {"ОТЧЁТ.txt", 1}}));
    Run(*w, {{2, u"Report.TXT"}, {4, u"ОТЧЁТ.txt"}, {5, u"отчёт.txt"}});
    EXPECT_EQ(Entries(w->FFiles), (TEntries{{"отчёт.txt", 5}}));
    EXPECT_EQ(Events(), (TEvents{{1, "Report.TXT"},
                                 {1, "report.txt"},
                                 {1, "ОТЧЁТ.txt"},
                                 {2, "report.txt"},
                                 {2, "отчёт.txt"},
                                 {2, "Report.TXT"},
                                 {4, "ОТЧЁТ.txt"},
                                 {5, "отчёт.txt"}}));
}

TEST_F(ProcessChanges, RemoveKnownUnderReportsEachKnownFileOnceAsRemoved)
{
    // The prefix is compared as text, so the slash at its end matters: "sub/" takes sub/b.txt but
    // leaves subway.txt. An empty prefix takes the whole list.
    struct TCase {
        const char* Prefix;
        TEvents Removed;
        TEntries Left;
    };
    const TCase cases[] = {
        {"", {{2, "a.txt"}, {2, "sub/b.txt"}, {2, "sub/b.txt"}, {2, "subway.txt"}}, {}},
        {"sub/", {{2, "sub/b.txt"}, {2, "sub/b.txt"}}, {{"a.txt", 1}, {"c.doc", 5}, {"subway.txt", 1}}},
        {"none/", {}, {{"a.txt", 1}, {"sub/b.txt", 1}, {"c.doc", 5}, {"sub/b.txt", 1}, {"subway.txt", 1}}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Prefix);
        Infos.clear();
        auto w = Make(".txt");
        // c.doc is known without passing the mask (renamed in place): it goes
        // quietly.
        for (const auto& [name, value] :
             TEntries{{"a.txt", 1}, {"sub/b.txt", 1}, {"c.doc", 5}, {"sub/b.txt", 1}, {"subway.txt", 1}})
            w->FFiles.Append(name, value);
        // A name listed twice is reported twice, once for each entry taken off, and what is left
        // keeps its order. No command may start, since nothing was added.
        w->RemoveKnownUnder(c.Prefix);
        EXPECT_EQ(Events(), c.Removed);
        EXPECT_EQ(Entries(w->FFiles), c.Left);
        for (const TInfoCallBack& i : Infos) {
            EXPECT_EQ(i.Name, "Text");
            EXPECT_EQ(i.Dir, "/in/");
        }
        EXPECT_TRUE(Launches.empty());
    }
}

TEST_F(ProcessChanges, CreationTimeAndUnknownActionsChangeNothing)
{
    auto w = Make(".txt");
    w->FFiles.Append("a.txt", 1);
    w->FOldName = "old.txt";
    // These numbers are passed to the callback as they came, for a name that fits the mask, but
    // they touch neither the known files nor FOldName.
    Run(*w, {{3, u"a.txt"}, {7, u"a.txt"}, {0, u"a.txt"}});
    EXPECT_EQ(Events(), (TEvents{{3, "a.txt"}, {7, "a.txt"}, {0, "a.txt"}}));
    EXPECT_EQ(Entries(w->FFiles), (TEntries{{"a.txt", 1}}));
    EXPECT_EQ(w->FOldName, "old.txt");
    EXPECT_TRUE(Launches.empty());
}

// Names as people have them: from archives and disks written with Windows code
// pages (bytes that are not UTF-8), with quotes, brackets and blanks. Each must
// stay exactly the file's name in the event, the list and the command, and
// never become the name of another file.
TEST_F(ProcessChanges, AwkwardNamesStayByteExact)
{
    // The bytes go to UTF-16 through NameToUtf16 and must come back from the decoder unchanged.
    // Listed is a name the bytes could be mistaken for if something were dropped, folded or
    // replaced: without its \xff, "re\xffport.txt" would be report.txt.
    struct TCase {
        std::string Bytes;  // the name as the file system has it
        std::string Listed; // a name already listed, that the removal must not take
    };
    const TCase cases[] = {
        {"re\xffport.txt", "report.txt"},
        {"..\xff", ".."},
        {"\xff", ""},
        {"caf\xe9.txt", "café.txt"},        // Latin-1 é, not UTF-8 é
        {"\xe9T\xe9.txt", "\xc9T\xc9.txt"}, // Latin-1 é and É are not one letter in two cases
        {"\xed\xa0\x80.txt", ".txt"},       // a surrogate written as UTF-8
        {"\xe2\x82.txt", "€.txt"},          // a sequence cut short
        {"re\"port.txt", "report.txt"},
        {"x[Dir]y.txt", "x/in/y.txt"},
        {"Meeting 10:30 <draft> *v2*?|a\\b.txt", "Meeting 1030 draft v2ab.txt"},
        {"a\tb\nc.txt", "a b c.txt"},
        {"Отчёт.txt", "Отчет.txt"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Bytes);
        Infos.clear();
        Launches.clear();
        // The name is used quoted, bare and joined to the folder, so blanks and quotes in it must
        // not split an argument in any of the three. For x[Dir]y.txt the text put in must not be
        // searched for placeholders again.
        auto w = Make("*", "run \"[FileName]\" [FileName] [Dir][FileName]");
        w->FFiles.Append(c.Listed, 1);
        // Added, removed and added again: the removal must take the name itself and leave Listed,
        // so both are known at the end. The two additions start two commands.
        Run(*w, {{1, NameToUtf16(c.Bytes)}, {2, NameToUtf16(c.Bytes)}, {1, NameToUtf16(c.Bytes)}});
        EXPECT_EQ(Events(), (TEvents{{1, c.Bytes}, {2, c.Bytes}, {1, c.Bytes}}));
        EXPECT_EQ(Entries(w->FFiles), (TEntries{{c.Listed, 1}, {c.Bytes, 1}}));
        EXPECT_EQ(w->FOldName, c.Bytes);
        const TArgs args{"run", c.Bytes, c.Bytes, "/in/" + c.Bytes};
        EXPECT_EQ(Launches, (TLaunches{{args, SW_SHOWNORMAL}, {args, SW_SHOWNORMAL}}));
    }
}

TEST_F(ProcessChanges, ABadByteIsACharacterOfItsOwnForTheMask)
{
    // The byte matches only itself, and a name holding it is that name alone.
    auto w = Make(".t?t");
    // The literals are split because a hexadecimal escape runs on as long as hexadecimal digits
    // follow: the a of a.txt would become part of \xff.
    for (const char* n : {"\xff"
                          "a.txt",
                          "\xfe"
                          "b.txt",
                          "c.txt"})
        w->FFiles.Append(n, 1);
    // The first removal finds its name; the next two differ from listed names by one bad byte and
    // take nothing off. Of the additions, a single \xff and a two-byte é each count as one
    // character for the question mark, while \xff\xfe counts as two and fails.
    Run(*w, {{2, NameToUtf16("\xff"
                             "a.txt")},
             {2, NameToUtf16("\xfd"
                             "b.txt")},
             {2, NameToUtf16("\xfe"
                             "c.txt")},
             {1, NameToUtf16("x.t\xff"
                             "t")},
             {1, NameToUtf16("x.t\xff\xfet")},
             {1, NameToUtf16("x.t\xc3\xa9t")}});
    EXPECT_EQ(Entries(w->FFiles), (TEntries{{"\xfe"
                                             "b.txt",
                                             1},
                                            {"c.txt", 1},
                                            {"x.t\xff"
                                             "t",
                                             1},
                                            {"x.t\xc3\xa9t", 1}}));
    EXPECT_EQ(Events(), (TEvents{{2, "\xff"
                                     "a.txt"},
                                 {2, "\xfd"
                                     "b.txt"},
                                 {2, "\xfe"
                                     "c.txt"},
                                 {1, "x.t\xff"
                                     "t"},
                                 {1, "x.t\xc3\xa9t"}}));
}

TEST_F(ProcessChanges, AllZeroBufferIsOnePseudoRecordAndAnOverflowWhateverTheMask)
{
    // An empty name has no extension, so the empty mask and the star accept it and the zero record
    // gives one event of action 0. The mask .txt refuses it, but the overflow must be told all the
    // same.
    for (const char* mask : {"", "*", ".txt"}) {
        SCOPED_TRACE(mask);
        Infos.clear();
        Launches.clear();
        auto w = Make(mask);
        int overflows = 0;
        // The handler finds Infos still empty, which fixes the order: the overflow is told before
        // the event of the same buffer.
        w->FOnOverflow = [&] {
            EXPECT_TRUE(Infos.empty()) << "told after the pseudo-record";
            ++overflows;
        };
        w->FFiles.Append("a.txt", 1);
        w->FOldName = "a.txt";
        w->ProcessChanges(); // the constructor leaves the buffer all zeros
        EXPECT_EQ(Events(), std::string(mask) == ".txt" ? TEvents{} : (TEvents{{0, ""}}));
        // An overflow takes nothing off the list and leaves a half-finished rename in FOldName.
        EXPECT_EQ(Entries(w->FFiles), (TEntries{{"a.txt", 1}}));
        EXPECT_EQ(w->FOldName, "a.txt");
        EXPECT_TRUE(Launches.empty());
        EXPECT_EQ(overflows, 1);
        // Records, even a lone one of action 0 with a name, are no overflow.
        for (const std::vector<TRecord>& records :
             {std::vector<TRecord>{{1, u"b.txt"}}, std::vector<TRecord>{{0, u"b.txt"}}}) {
            // The count stays at 1 for both buffers, so neither a lone record nor the action 0 by
            // itself is enough to make an overflow.
            Run(*w, records);
            EXPECT_EQ(overflows, 1);
        }
    }
}

TEST_F(ProcessChanges, WalkEndsAtNextEntryOffsetZeroAndAtTheTerminateFlag)
{
    auto w = Make(".txt");
    FillBuffer(*w, {{1, u"a.txt"}, {1, u"b.txt"}, {1, u"c.txt"}});
    // Overwrites the first header with NextEntryOffset 0 and leaves the other two records in the
    // buffer. The length 10 is in bytes, two for each of the five characters.
    PutRecord(*w, 0, 0, 1, u"a.txt", 10); // records after this one stay unreachable
    w->ProcessChanges();
    EXPECT_EQ(Events(), (TEvents{{1, "a.txt"}}));

    Infos.clear();
    auto t = Make(".txt");
    // The flag is set before the walk begins, yet the first record is still handled in full: the
    // walk looks at the flag only after a record, before going on to the next.
    t->Terminate();
    Run(*t, {{1, u"a.txt"}, {1, u"b.txt"}, {1, u"c.txt"}});
    EXPECT_EQ(Events(), (TEvents{{1, "a.txt"}}));
    EXPECT_EQ(Entries(t->FFiles), (TEntries{{"a.txt", 1}}));
}

TEST_F(ProcessChanges, NameLengthPastTheBufferEndIsCut)
{
    auto w = Make("");
    // Leaves room for one header and exactly two UTF-16 units before the buffer ends. The first
    // record jumps straight to this offset, and the second claims a length of almost 4 GB, which
    // must be cut to the 4 bytes that are there and so give "ab".
    const std::size_t last = TWFS::BufferSize - NotifyRecord::FileName - 4;
    FillBuffer(*w, {});
    PutRecord(*w, 0, std::uint32_t(last), 1, u"first", 10);
    PutRecord(*w, last, 0, 1, u"ab", 0xFFFFFFF0u);
    w->ProcessChanges();
    EXPECT_EQ(Events(), (TEvents{{1, "first"}, {1, "ab"}}));
}

// A plain model of the walk, linear scans and all, to hold the indexed list
// and the walk against over long random runs.
struct TModel {
    // Mask stays fixed, while Files and OldName play the parts of FFiles and FOldName and are
    // carried from record to record and across buffers.
    std::string Mask;
    TEntries Files;
    std::string OldName;

    // Returns the first entry with exactly this name, or -1. Case counts, as it does in the list
    // under test.
    int Find(const std::string& Name) const
    {
        for (std::size_t i = 0; i < Files.size(); ++i)
            if (Files[i].first == Name) return int(i);
        return -1;
    }
    void Apply(std::uint32_t Action, const std::string& Name, TEvents& Events, TLaunches& Launches);
};

// Declared ahead because Apply uses it before its definition.
bool ModelMatches(const std::string& Mask, const std::string& Name);

// Takes one record in the order the decoder must keep: first the removal of a known file that is
// being replaced, then the event itself, then the change to the list, and last the command. Events
// and Launches are only appended to, so they gather the whole run.
void TModel::Apply(std::uint32_t Action, const std::string& Name, TEvents& Events, TLaunches& Launches)
{
    int index = Find(Name);
    const bool matches = ModelMatches(Mask, Name);
    // Keeps each name in Files at most once: an addition or the new half of a rename first takes
    // off an entry with the same name. The index is set to -1 afterwards, so the cases below do
    // not erase a neighbour that has moved into its place.
    if ((Action == 1 || Action == 5) && index >= 0) {
        // The known file under the name was replaced: removed first.
        if (ModelMatches(Mask, Files[std::size_t(index)].first))
            Events.emplace_back(2, Files[std::size_t(index)].first);
        Files.erase(Files.begin() + index);
        index = -1;
    }
    if (matches) Events.emplace_back(int(Action), Name);
    switch (Action) {
    case 1:
        if (matches) Files.emplace_back(Name, 1);
        OldName = Name;
        if (matches) Launches.push_back({{Name}, SW_SHOWNORMAL});
        break;
    case 2:
        if (index >= 0) Files.erase(Files.begin() + index);
        break;
    // The old name leaves the list here and lives on in OldName alone, so the 5 that follows
    // normally appends.
    case 4:
        if (index >= 0) Files.erase(Files.begin() + index);
        OldName = Name;
        break;
    case 5: {
        if (index >= 0) Files.erase(Files.begin() + index);
        // The old name is still listed when a 5 follows a 1 without a 4 between them. After 1 for
        // a.txt, a 5 for b.doc finds a.txt and overwrites it with b.doc and 5, whether or not
        // b.doc fits the mask; that is how an unmatched name gets onto the list.
        const int old = Find(OldName);
        if (old >= 0) Files[std::size_t(old)] = {Name, 5};
        else if (matches) Files.emplace_back(Name, 5);
        OldName.clear();
        if (matches) Launches.push_back({{Name}, SW_SHOWNORMAL});
        break;
    }
    default:
        break;
    }
}

// The masks used below, decided by hand so the model does not lean on the
// function under test.
bool ModelMatches(const std::string& Mask, const std::string& Name)
{
    // The extension runs from the last dot and includes it, so "name." has "." and does not fit
    // the empty mask. Only the three masks used by the random test are decided here; any other
    // would match nothing.
    const auto dot = Name.rfind('.');
    const std::string ext = dot == std::string::npos ? "" : Name.substr(dot);
    if (Mask == "") return ext.empty();
    if (Mask == "*") return true; // a name without an extension too
    if (Mask == ".txt") return SameTextAscii(ext, ".txt");
    return false;
}

TEST_F(ProcessChanges, RandomWellFormedChainsFollowTheModel)
{
    // Units go into the record and Decoded is what the decoder must make of them. The unit DC80
    // alone stands for the single byte 80, and a high surrogate without its partner is dropped.
    // The piece with D800 carries its own z, because a following piece that begins with a low
    // surrogate would otherwise complete a pair.
    struct TPiece {
        std::u16string Units;
        std::string Decoded;
    };
    const TPiece pieces[] = {
        {u"a", "a"},
        {u"A", "A"},
        {u".txt", ".txt"},
        {u".TxT", ".TxT"},
        {u".тхт", ".тхт"},
        {u".", "."},
        {u"txt", "txt"},
        {u"TXT", "TXT"},
        {u"ё", "ё"},
        {u"Ё", "Ё"},
        {u"\"", "\""},
        {u"\xDC80", "\x80"},
        {u"中", "中"},
        {u"\U0001F600", "\xF0\x9F\x98\x80"},
        {u":", ":"},
        {u"\xD800"
         u"z",
         "z"}, // a high surrogate before no low one
    };
    // Repeating 1, 2 and 5 doubles their share to 2 in 11 each, so the list fills and empties
    // often. 6 and 1000 are actions the walk does not know.
    const std::uint32_t actions[] = {0, 1, 1, 2, 2, 3, 4, 5, 5, 6, 1000};
    // The seed is fixed, so each run gives the same records and a failure can be repeated.
    std::mt19937 rng(20240307);
    for (const char* mask : {".txt", "", "*"}) {
        SCOPED_TRACE(mask);
        Infos.clear();
        Launches.clear();
        // The command is only the file's name, which is what the model notes as its single
        // argument.
        auto w = Make(mask, "[FileName]");
        // One model and one entry live through all 400 buffers of a mask, so names listed early
        // can be renamed or removed much later, and a rename may be split between buffers.
        TModel model{mask, {}, {}};
        TEvents expectedEvents;
        TLaunches expectedLaunches;
        for (int buffer = 0; buffer < 400; ++buffer) {
            std::vector<TRecord> records;
            std::size_t bytes = 0;
            const int count = 1 + int(rng() % 40);
            for (int r = 0; r < count; ++r) {
                TRecord rec{actions[rng() % std::size(actions)], {}};
                std::string decoded;
                // Up to four pieces make a name, and none at all gives an empty one. So short a
                // name is often drawn again, which is what makes removals and renames hit listed
                // files.
                const int n = int(rng() % 5);
                for (int p = 0; p < n; ++p) {
                    const TPiece& piece = pieces[rng() % std::size(pieces)];
                    rec.Name += piece.Units;
                    decoded += piece.Decoded;
                }
                const std::size_t size = (NotifyRecord::FileName + 2 * rec.Name.size() + 3) & ~std::size_t(3);
                // The size is computed as in FillBuffer. A record that no longer fits ends the
                // buffer before the model is told of it, so both sides see the same records.
                if (bytes + size > TWFS::BufferSize) break;
                bytes += size;
                records.push_back(rec);
                model.Apply(rec.Action, decoded, expectedEvents, expectedLaunches);
            }
            Run(*w, records);
            // Checked after each buffer, so the run stops at the first difference and names the
            // buffer; the events and commands are compared once at the end.
            ASSERT_EQ(Entries(w->FFiles), model.Files) << "after buffer " << buffer;
            ASSERT_EQ(w->FOldName, model.OldName) << "after buffer " << buffer;
        }
        EXPECT_EQ(Events(), expectedEvents);
        EXPECT_EQ(Launches, expectedLaunches);
        EXPECT_GT(expectedLaunches.size(), 100u); // the run did exercise the list
    }
}

TEST_F(ProcessChanges, RandomBytesInAnyChainNeverBreakTheWalk)
{
    std::mt19937 rng(4097);
    for (int round = 0; round < 3000; ++round) {
        Infos.clear();
        // The mask alternates between the star and the empty one, which need no particular
        // extension. Make's launcher only notes commands, so a random action of 1 starts no
        // process.
        auto w = Make(round % 2 ? "*" : "", "[FileName]");
        unsigned char* buffer = w->Buffer();
        for (std::size_t i = 0; i < TWFS::BufferSize; ++i) buffer[i] = static_cast<unsigned char>(rng());
        // A chain whose offsets stay inside the buffer; names, lengths and
        // actions are whatever the bytes say, and lengths are sometimes huge.
        std::size_t pos = 0, records = 0;
        // A header that does not fit ends the walk before it is read.
        while (pos + NotifyRecord::FileName <= TWFS::BufferSize) {
            ++records;
            unsigned char* r = buffer + pos;
            // At least FileName - 1 here, by the loop's condition, so the remainder below has no
            // zero divisor. The next offset is between 1 and room, which puts the next header at
            // BufferSize - 1 at the furthest; the offsets need not be multiples of 4.
            const std::size_t room = TWFS::BufferSize - 1 - pos;
            const std::uint32_t next = rng() % 8 == 0 ? 0 : 1 + std::uint32_t(rng() % room);
            // One length in three is any 32-bit number and mostly reaches far past the buffer; the
            // others are below 128 and may be odd.
            const std::uint32_t length = rng() % 3 == 0 ? std::uint32_t(rng()) : std::uint32_t(rng() % 128);
            for (int i = 0; i < 4; ++i) {
                // Low byte first, as the records are read. Only these two fields are set; the
                // action and the name keep their random bytes.
                r[NotifyRecord::NextEntryOffset + i] = static_cast<unsigned char>(next >> (8 * i));
                r[NotifyRecord::FileNameLength + i] = static_cast<unsigned char>(length >> (8 * i));
            }
            if (next == 0) break;
            pos += next;
        }
        w->ProcessChanges();
        // Random names cannot be foretold, so only the number of events is held against the number
        // of headers laid out; names that miss the mask make it smaller.
        ASSERT_LE(Infos.size(), records);
    }
}

} // namespace
