// The real sentinax-watch, run on temporary folders.
#include "ReplaceCases.h"
#include "TempDir.h"
#include "Unescape.h"
#include "WatchRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <poll.h>
#include <set>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// TIME as 2026-12-22T18:31:39.123+01:00: 'd' a digit, 's' the offset's sign.
bool IsIsoTime(const std::string& Time)
{
    const std::string shape = "dddd-dd-ddTdd:dd:dd.dddsdd:dd";
    if (Time.size() != shape.size()) return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const char c = Time[i];
        if (shape[i] == 'd'   ? !std::isdigit((unsigned char)c)
            : shape[i] == 's' ? c != '+' && c != '-'
                              : c != shape[i])
            return false;
    }
    return true;
}

struct TLine {
    std::string Time, Action, Entry, Folder, File;
};

TLine SplitLine(const std::string& Line)
{
    std::vector<std::string> f;
    std::size_t start = 0, tab;
    while ((tab = Line.find('\t', start)) != std::string::npos) {
        f.push_back(Line.substr(start, tab - start));
        start = tab + 1;
    }
    f.push_back(Line.substr(start));
    EXPECT_EQ(f.size(), 5u) << Line;
    f.resize(5);
    return {f[0], f[1], f[2], f[3], f[4]};
}

// Action and file of every line of Entry, in order.
std::vector<std::string> EventsOf(const std::vector<std::string>& Lines, const std::string& Entry)
{
    std::vector<std::string> events;
    for (const std::string& l : Lines) {
        const TLine line = SplitLine(l);
        if (line.Entry == Entry) events.push_back(line.Action + " " + line.File);
    }
    return events;
}

void Touch(const std::string& Path)
{
    ASSERT_TRUE(WriteFile(Path, "")) << Path;
}

void Move(const std::string& From, const std::string& To)
{
    ASSERT_EQ(std::rename(From.c_str(), To.c_str()), 0) << From << " -> " << To;
}

// The events the kernel queues for an inotify instance nobody reads, or 0
// when that is unknown or too many to make in a test.
long FillableKernelQueue()
{
    long queued = 0;
    std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queued;
    return queued > 0 && queued <= 200000 ? queued : 0;
}

// Settings w.ini in Tmp for the folder Dir, made now: its .txt files are
// reported, its .cmd files handed to the program Missing, which is not there.
void WriteTextsAndFailingCommands(const TTempDir& Tmp, const std::string& Dir, const std::string& Missing)
{
    ASSERT_EQ(mkdir(Dir.c_str(), 0755), 0);
    ASSERT_TRUE(WriteFile(Tmp.File("w.ini"), IniText({{"Texts", Dir, ".txt", ""},
                                                      {"Failing", Dir, ".cmd", "\"" + Missing + "\" [FileName]"}})));
}

// The NUL-ended records of the probe's log.
std::multiset<std::string> ProbeRecords(const std::string& Log)
{
    std::multiset<std::string> records;
    const std::string text = ReadFile(Log);
    std::size_t start = 0, end;
    while ((end = text.find('\0', start)) != std::string::npos) {
        records.insert(text.substr(start, end - start));
        start = end + 1;
    }
    return records;
}

TEST(WatchRun, TwoEntriesOnOneFolderSeeCreateRenameMoveOutAndIn)
{
    TTempDir tmp;
    const std::string dir = tmp.File("in"), outside = tmp.File("out");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
    ASSERT_TRUE(WriteFile(tmp.File("w.ini"), IniText({{"Texts", dir, ".txt", ""}, {"T-any", dir, ".t?t", ""}})));
    TWatchRun run({"--ini", tmp.File("w.ini"), "--ready", "--no-run"});
    ASSERT_TRUE(run.WaitReady()) << run.Err();

    Touch(dir + "/a.txt");
    Move(dir + "/a.txt", dir + "/b.txt");
    Move(dir + "/b.txt", outside + "/b.txt");
    Touch(outside + "/c.txt");
    Move(outside + "/c.txt", dir + "/c.txt");
    ASSERT_EQ(unlink((dir + "/c.txt").c_str()), 0);
    Touch(dir + "/skip.doc"); // fits neither mask
    Touch(dir + "/end.tet");  // fits only the second: the last line of the run

    ASSERT_TRUE(run.WaitLines(13)) << run.Out();
    const std::vector<std::string> lines = run.Lines();
    const std::vector<std::string> expected = {"1 a.txt", "4 a.txt", "5 b.txt", "2 b.txt", "1 c.txt", "2 c.txt"};
    EXPECT_EQ(EventsOf(lines, "Texts"), expected);
    std::vector<std::string> second = expected;
    second.push_back("1 end.tet");
    EXPECT_EQ(EventsOf(lines, "T-any"), second);
    EXPECT_EQ(lines.size(), 13u) << run.Out();

    for (const std::string& l : lines) {
        const TLine line = SplitLine(l);
        EXPECT_TRUE(IsIsoTime(line.Time)) << l;
        EXPECT_EQ(line.Folder, dir + "/") << l;
    }
    run.Signal(SIGTERM);
    EXPECT_EQ(run.Wait(), 0) << run.Err();
}

TEST(WatchRun, ExcludedNamesGiveNoLineAndNoCommandAndASaveThroughOneIsAnArrival)
{
    TTempDir tmp;
    const std::string dir = tmp.File("in"), log = tmp.File("run.log");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    TEntry office{"Office", dir, ".docx", "\"" + kProbe + "\" \"" + log + "\" \"[FileName]\""};
    office.Exclude = "~$*;*.tmp";
    ASSERT_TRUE(WriteFile(tmp.File("w.ini"), IniText({office})));
    TWatchRun run({"--ini", tmp.File("w.ini"), "--ready"});
    ASSERT_TRUE(run.WaitReady()) << run.Err();

    Touch(dir + "/~$Договор.docx");
    Touch(dir + "/Договор.docx");
    Touch(dir + "/~WRD0001.tmp");
    Move(dir + "/~WRD0001.tmp", dir + "/Отчёт.docx");
    Move(dir + "/Отчёт.docx", dir + "/~$Отчёт.docx");
    ASSERT_EQ(unlink((dir + "/~$Договор.docx").c_str()), 0);
    Touch(dir + "/end.docx");

    ASSERT_TRUE(run.WaitLines(4)) << run.Out();
    EXPECT_EQ(EventsOf(run.Lines(), "Office"),
              (std::vector<std::string>{"1 Договор.docx", "1 Отчёт.docx", "4 Отчёт.docx", "1 end.docx"}));
    ASSERT_TRUE(WaitFor([&] { return ProbeRecords(log).size() >= 3; }, 30s, [&] { run.Pump(); }));
    EXPECT_EQ(ProbeRecords(log), (std::multiset<std::string>{"Договор.docx", "Отчёт.docx", "end.docx"}));
    run.Signal(SIGTERM);
    EXPECT_EQ(run.Wait(), 0) << run.Err();
}

TEST(WatchRun, AReplacedFileIsRemovedFirstSoThatNoNameStaysBehind)
{
    TTempDir tmp, outside;
    const std::vector<TReplaceCase> cases = ReplaceCases();
    std::vector<TEntry> entries;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        entries.push_back({"E" + std::to_string(i), tmp.File(std::to_string(i)), ".pdf", ""});
        ASSERT_EQ(mkdir(entries.back().Dir.c_str(), 0755), 0);
    }
    ASSERT_TRUE(WriteFile(tmp.File("w.ini"), IniText(entries)));
    TWatchRun run({"--ini", tmp.File("w.ini"), "--ready", "--no-run"});
    ASSERT_TRUE(run.WaitReady()) << run.Err();
    const auto events = [&](const TEntry& E) {
        std::vector<std::pair<int, std::string>> out;
        for (const std::string& e : EventsOf(run.Lines(), E.Name))
            out.emplace_back(std::stoi(e), e.substr(e.find(' ') + 1));
        return out;
    };
    // The marker's line comes after every line of what was done before it.
    const auto lastIs = [&](const TEntry& E, const std::string& Name) {
        return WaitFor(
            [&] {
                const auto e = events(E);
                return !e.empty() && e.back().second == Name;
            },
            30s, [&] { run.Pump(); });
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        cases[i].Do(entries[i].Dir, outside.Path());
        Touch(entries[i].Dir + "/" + kReplaceMarker);
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].What);
        ASSERT_TRUE(lastIs(entries[i], kReplaceMarker)) << run.Out();
        EXPECT_EQ(PresentByEvents(events(entries[i])), MatchingFilesIn(entries[i].Dir));
        for (const auto& e : std::filesystem::directory_iterator(entries[i].Dir)) std::filesystem::remove(e.path());
        Touch(entries[i].Dir + "/end.pdf");
        ASSERT_TRUE(lastIs(entries[i], "end.pdf")) << run.Out();
        EXPECT_EQ(PresentByEvents(events(entries[i])), (std::multiset<std::string>{"end.pdf"}));
    }
    run.Signal(SIGTERM);
    EXPECT_EQ(run.Wait(), 0) << run.Err();
}

// Writes Size bytes to Path in Pieces writes, calling Between after each but
// the last; the file is open from the first write to the close.
void WriteInPieces(const std::string& Path, std::size_t Size, int Pieces, const std::function<void()>& Between = {})
{
    const int fd = open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << Path;
    const std::string piece(Size / std::size_t(Pieces), 'x');
    for (int i = 0; i < Pieces; ++i) {
        ASSERT_EQ(write(fd, piece.data(), piece.size()), ssize_t(piece.size()));
        if (Between && i + 1 < Pieces) Between();
    }
    close(fd);
}

TEST(WatchRun, WaitWrittenStartsTheCommandOnceForTheFinishedFile)
{
    TTempDir tmp, outside;
    const std::string dir = tmp.File("in");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    const std::string waitLog = tmp.File("wait.log"), plainLog = tmp.File("plain.log");
    const auto command = [&](const std::string& Log) {
        return "\"" + kProbe + "\" --size \"" + Log + "\" \"[Dir][FileName]\"";
    };
    TEntry waiting{"Waiting", dir, ".pdf", command(waitLog)};
    waiting.WaitWritten = true;
    ASSERT_TRUE(WriteFile(tmp.File("w.ini"), IniText({waiting, {"Plain", dir, ".pdf", command(plainLog)}})));
    TWatchRun run({"--ini", tmp.File("w.ini"), "--ready"});
    ASSERT_TRUE(run.WaitReady()) << run.Err();
    // How many times each file was given to the entry's command, and the
    // sizes it saw.
    const auto seen = [&](const std::string& Log) {
        std::map<std::string, std::vector<long long>> sizes;
        for (const std::string& r : ProbeRecords(Log)) {
            const std::size_t tab = r.rfind('\t');
            sizes[r.substr(dir.size() + 1, tab - dir.size() - 1)].push_back(std::stoll(r.substr(tab + 1)));
        }
        return sizes;
    };

    // A file still open for writing: the plain entry's command has it, the
    // waiting one's not yet.
    const int held = open((dir + "/open.pdf").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(held, 0);
    ASSERT_EQ(write(held, "begun", 5), 5);
    ASSERT_TRUE(WaitFor([&] { return seen(plainLog).count("open.pdf"); }, 30s, [&] { run.Pump(); })) << run.Out();
    EXPECT_EQ(seen(waitLog).count("open.pdf"), 0u);
    EXPECT_EQ(EventsOf(run.Lines(), "Waiting"), std::vector<std::string>{});
    ASSERT_EQ(write(held, " and ended", 10), 10);
    close(held);

    // A slow writer, a fast big copy, a temporary file renamed in, a browser's
    // empty placeholder with its .part, an empty file, an archive unpacked.
    WriteInPieces(dir + "/slow.pdf", 10000, 10, [&] { run.Pump(100); });
    WriteInPieces(outside.File("big"), 50 << 20, 50);
    std::filesystem::copy_file(outside.File("big"), dir + "/big.pdf");
    WriteInPieces(dir + "/.synced.pdf.Xy12", 300000, 3);
    Move(dir + "/.synced.pdf.Xy12", dir + "/synced.pdf");
    Touch(dir + "/dl.pdf");
    WriteInPieces(dir + "/dl.pdf.part", 500000, 5, [&] { run.Pump(20); });
    Move(dir + "/dl.pdf.part", dir + "/dl.pdf");
    Touch(dir + "/empty.pdf");
    for (int i = 0; i < 10; ++i) WriteInPieces(dir + "/z" + std::to_string(i) + ".pdf", 200000, 4);

    const std::vector<std::string> files = {"open.pdf", "slow.pdf", "big.pdf", "synced.pdf", "dl.pdf", "empty.pdf",
                                            "z0.pdf",   "z1.pdf",   "z2.pdf",  "z3.pdf",     "z4.pdf", "z5.pdf",
                                            "z6.pdf",   "z7.pdf",   "z8.pdf",  "z9.pdf"};
    ASSERT_TRUE(WaitFor([&] { return seen(waitLog).size() == files.size(); }, 30s, [&] { run.Pump(); })) << run.Out();
    // Moved in, so reported at once: after its line every earlier change has
    // been decoded. Its command may start before we have read its line.
    Touch(outside.File("end.pdf"));
    Move(outside.File("end.pdf"), dir + "/end.pdf");
    const auto endLine = [&] {
        const std::vector<std::string> l = EventsOf(run.Lines(), "Waiting");
        return std::find(l.begin(), l.end(), "1 end.pdf") != l.end();
    };
    ASSERT_TRUE(WaitFor([&] { return seen(waitLog).count("end.pdf") && endLine(); }, 30s, [&] { run.Pump(); }))
        << run.Out();
    const auto sizes = seen(waitLog);
    for (const std::string& f : files) {
        SCOPED_TRACE(f);
        struct stat st;
        ASSERT_EQ(stat((dir + "/" + f).c_str(), &st), 0);
        ASSERT_EQ(sizes.count(f), 1u);
        EXPECT_EQ(sizes.at(f), std::vector<long long>{static_cast<long long>(st.st_size)});
    }
    std::vector<std::string> lines = EventsOf(run.Lines(), "Waiting");
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines,
              (std::vector<std::string>{"1 big.pdf", "1 empty.pdf", "1 end.pdf", "1 open.pdf", "1 slow.pdf",
                                        "1 z0.pdf", "1 z1.pdf", "1 z2.pdf", "1 z3.pdf", "1 z4.pdf", "1 z5.pdf",
                                        "1 z6.pdf", "1 z7.pdf", "1 z8.pdf", "1 z9.pdf", "5 dl.pdf", "5 synced.pdf"}));
    // Without the key, the command starts at the creation, as designed: the
    // placeholder's, then the download renamed onto it.
    EXPECT_EQ(seen(plainLog).at("dl.pdf").size(), 2u);
    run.Signal(SIGTERM);
    EXPECT_EQ(run.Wait(), 0) << run.Err();
}

// Temporary files as browsers, editors and office programs write them, under
// an entry whose mask takes every name: only the files people keep are
// reported, each once and whole. Without the key, as designed, every name is.
TEST(WatchRun, WaitWrittenReportsNoTemporaryFileAndADownloadOnlyOnceDone)
{
    TTempDir tmp;
    const std::string dir = tmp.File("in"), log = tmp.File("wait.log");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    TEntry waiting{"Waiting", dir, "*", "\"" + kProbe + "\" --size \"" + log + "\" \"[Dir][FileName]\""};
    waiting.WaitWritten = true;
    ASSERT_TRUE(WriteFile(tmp.File("w.ini"), IniText({waiting, {"Plain", dir, "*", ""}})));
    TWatchRun run({"--ini", tmp.File("w.ini"), "--ready"});
    ASSERT_TRUE(run.WaitReady()) << run.Err();
    const auto in = [&](const std::string& Name) { return dir + "/" + Name; };
    const auto pause = [] { usleep(5000); };

    // A browser: the download under its own name, renamed a moment after its close.
    ASSERT_TRUE(WriteFile(in("a.pdf.part"), std::string(1000, 'a')));
    pause();
    Move(in("a.pdf.part"), in("a.pdf"));
    // A desktop editor's save, vim's swap and backup files, an office lock file.
    ASSERT_TRUE(WriteFile(in(".goutputstream-ABC123"), "text"));
    Move(in(".goutputstream-ABC123"), in("doc.txt"));
    ASSERT_TRUE(WriteFile(in(".doc2.txt.swp"), "swap"));
    ASSERT_TRUE(WriteFile(in("doc2.txt~"), "backup"));
    ASSERT_TRUE(WriteFile(in("lu12345.tmp"), "lock"));
    pause();
    for (const char* gone : {".doc2.txt.swp", "doc2.txt~", "lu12345.tmp"}) ASSERT_EQ(unlink(in(gone).c_str()), 0);
    // A download renamed mid-way to another download name, then done.
    const int dl = open(in("Unconfirmed 4711.crdownload").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(dl, 0);
    const std::string third(300 << 10, 'd'), rest((1 << 20) - (300 << 10), 'd');
    ASSERT_EQ(write(dl, third.data(), third.size()), ssize_t(third.size()));
    Move(in("Unconfirmed 4711.crdownload"), in("b.pdf.crdownload"));
    run.Pump(300);
    ASSERT_EQ(write(dl, rest.data(), rest.size()), ssize_t(rest.size()));
    close(dl);
    pause();
    Move(in("b.pdf.crdownload"), in("b.pdf"));
    // Written unnamed (O_TMPFILE) and linked in: its close names no file.
    const int unnamed = open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(unnamed, 0);
    ASSERT_EQ(write(unnamed, "0123456789", 10), 10);
    ASSERT_EQ(linkat(unnamed, "", AT_FDCWD, in("t.bin").c_str(), AT_EMPTY_PATH), 0) << strerror(errno);
    close(unnamed);
    // Closed last: once it is reported, every earlier close has been decided.
    ASSERT_TRUE(WriteFile(in("zz.end"), "end"));

    const auto waited = [&] { return EventsOf(run.Lines(), "Waiting"); };
    ASSERT_TRUE(WaitFor(
        [&] {
            const auto e = waited();
            return std::find(e.begin(), e.end(), "1 zz.end") != e.end();
        },
        30s, [&] { run.Pump(); }))
        << run.Out();
    std::vector<std::string> events = waited();
    std::sort(events.begin(), events.end());
    EXPECT_EQ(events, (std::vector<std::string>{"1 t.bin", "1 zz.end", "5 a.pdf", "5 b.pdf", "5 doc.txt"}));
    std::map<std::string, std::vector<std::string>> sizes;
    ASSERT_TRUE(WaitFor([&] { return ProbeRecords(log).size() == 5; }, 30s, [&] { run.Pump(); }));
    for (const std::string& r : ProbeRecords(log)) {
        const std::size_t tab = r.rfind('\t');
        sizes[r.substr(dir.size() + 1, tab - dir.size() - 1)].push_back(r.substr(tab + 1));
    }
    EXPECT_EQ(sizes["b.pdf"], std::vector<std::string>{std::to_string(1 << 20)});
    EXPECT_EQ(sizes["a.pdf"], std::vector<std::string>{"1000"});
    EXPECT_EQ(sizes["t.bin"], std::vector<std::string>{"10"});
    // The entry without the key reports each name as it comes and goes.
    const std::vector<std::string> plain = EventsOf(run.Lines(), "Plain");
    for (const char* e : {"1 a.pdf.part", "4 a.pdf.part", "5 a.pdf", "1 .goutputstream-ABC123", "1 lu12345.tmp",
                          "2 lu12345.tmp", "1 Unconfirmed 4711.crdownload", "5 b.pdf.crdownload", "1 t.bin"})
        EXPECT_NE(std::find(plain.begin(), plain.end(), e), plain.end()) << e;
    run.Signal(SIGTERM);
    EXPECT_EQ(run.Wait(), 0) << run.Err();
}

TEST(WatchRun, WaitWrittenReportsTheFilesOfAFolderThatComesBackOnce)
{
    TTempDir tmp;
    const std::string dir = tmp.File("in"), made = tmp.File("made");
    const std::string log = tmp.File("wait.log");
    TEntry waiting{"Waiting", dir, ".pdf", "\"" + kProbe + "\" --size \"" + log + "\" \"[Dir][FileName]\""};
    waiting.WaitWritten = true;
    ASSERT_TRUE(WriteFile(tmp.File("w.ini"), IniText({waiting})));
    TWatchRun run({"--ini", tmp.File("w.ini"), "--ready"});
    ASSERT_TRUE(run.WaitReady()) << run.Err();
    // The folder comes with a finished file and one still open for writing
    // (its last write done): no creation or close of either is seen.
    ASSERT_EQ(mkdir(made.c_str(), 0755), 0);
    WriteInPieces(made + "/done.pdf", 1000, 2);
    const int held = open((made + "/held.pdf").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(held, 0);
    ASSERT_EQ(write(held, "0123456789", 10), 10);
    Move(made, dir);
    ASSERT_TRUE(run.WaitErr("Waiting: watching " + dir + "/")) << run.Err();
    WriteInPieces(dir + "/later.pdf", 3000, 3);
    const auto seen = [&] {
        std::map<std::string, std::vector<std::string>> sizes;
        for (const std::string& r : ProbeRecords(log)) {
            const std::size_t tab = r.rfind('\t');
            sizes[r.substr(dir.size() + 1, tab - dir.size() - 1)].push_back(r.substr(tab + 1));
        }
        return sizes;
    };
    ASSERT_TRUE(WaitFor([&] { return seen().size() == 3; }, 30s, [&] { run.Pump(); })) << run.Out();
    close(held);
    Touch(tmp.File("end.pdf"));
    Move(tmp.File("end.pdf"), dir + "/end.pdf");
    ASSERT_TRUE(WaitFor([&] { return seen().count("end.pdf"); }, 30s, [&] { run.Pump(); })) << run.Out();
    const auto sizes = seen();
    EXPECT_EQ(sizes.at("done.pdf"), std::vector<std::string>{"1000"});
    EXPECT_EQ(sizes.at("held.pdf"), std::vector<std::string>{"10"});
    EXPECT_EQ(sizes.at("later.pdf"), std::vector<std::string>{"3000"});
    std::vector<std::string> lines = EventsOf(run.Lines(), "Waiting");
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"1 done.pdf", "1 end.pdf", "1 held.pdf", "1 later.pdf"}));
    run.Signal(SIGTERM);
    EXPECT_EQ(run.Wait(), 0) << run.Err();
}

TEST(WatchRun, FolderDeletedAndMadeAgainIsWatchedAgainWithinOneRetryPeriod)
{
    TTempDir tmp;
    const std::string dir = tmp.File("in");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    ASSERT_TRUE(WriteFile(tmp.File("w.ini"), IniText({{"Texts", dir, ".txt", ""}})));
    TWatchRun run({"--ini", tmp.File("w.ini"), "--ready", "--no-run"});
    ASSERT_TRUE(run.WaitReady()) << run.Err();
    Touch(dir + "/first.txt");
    ASSERT_TRUE(run.WaitLines(1)) << run.Out();
    ASSERT_EQ(unlink((dir + "/first.txt").c_str()), 0);
    ASSERT_TRUE(run.WaitLines(2)) << run.Out();
    ASSERT_EQ(rmdir(dir.c_str()), 0);
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    const auto made = std::chrono::steady_clock::now();

    // Files made before the watch reopens are not reported; keep making new
    // ones until one is.
    int n = 0;
    auto lastTouch = made - 1s;
    const bool seen = WaitFor(
        [&] {
            if (std::chrono::steady_clock::now() - lastTouch >= 100ms) {
                lastTouch = std::chrono::steady_clock::now();
                Touch(dir + "/again" + std::to_string(n++) + ".txt");
            }
            return run.Lines().size() >= 3;
        },
        12s, [&] { run.Pump(); });
    ASSERT_TRUE(seen) << run.Out();
    const auto took = std::chrono::steady_clock::now() - made;
    EXPECT_LT(took, 11s);
    const TLine line = SplitLine(run.Lines()[2]);
    EXPECT_EQ(line.Action, "1");
    EXPECT_EQ(line.File.rfind("again", 0), 0u) << line.File;
    // Told when it went, and when it came back (a tick between the two may
    // also have told that it was missing).
    const std::vector<std::string> told = run.ErrLines("Texts:");
    ASSERT_GE(told.size(), 2u) << run.Err();
    EXPECT_EQ(told.front(), "sentinax-watch: Texts: folder " + dir + "/ went away; waiting for it");
    EXPECT_EQ(told.back(), "sentinax-watch: Texts: watching " + dir + "/");
}

TEST(WatchRun, AwkwardNamesAreEscapedReadBackExactlyAndReachTheCommandVerbatim)
{
    TTempDir tmp;
    // The entry's name and folder hold control bytes too: they are escaped
    // like file names, in events and in messages.
    const std::string entry = "E\x1b[2K\x7f", dir = tmp.File("in\x1b]0;x\x07"), log = tmp.File("probe.log");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    // Quoted, so that a name with blanks stays one argument.
    const std::string command = "\"" + kProbe + "\" \"" + log + "\" \"[FileName]\"";
    ASSERT_TRUE(WriteFile(tmp.File("w.ini"),
                          IniText({{entry, dir, ".txt", command}, {"Gone", tmp.File("none\x01"), ".txt", ""}})));
    TWatchRun run({"--ini", tmp.File("w.ini"), "--ready"});
    ASSERT_TRUE(run.WaitReady()) << run.Err();
    EXPECT_EQ(run.Err(), "sentinax-watch: Gone: waiting for folder " + tmp.Path() +
                             "/none\\x01/ (No such file or directory)\nready\n");

    struct TName {
        std::string Raw, Escaped;
    } names[] = {
        {"tab\there.txt", "tab\\there.txt"},
        {"new\nline.txt", "new\\nline.txt"},
        {"carriage\rreturn.txt", "carriage\\rreturn.txt"},
        {"back\\slash.txt", "back\\\\slash.txt"},
        {"not\\x41.txt", "not\\\\x41.txt"},
        // Would move the cursor up and wipe the line above.
        {"\x1b[1A\x1b[2K.txt", "\\x1b[1A\\x1b[2K.txt"},
        {"bell\x07 del\x7f.txt", "bell\\x07 del\\x7f.txt"},
        // Not UTF-8: a stray byte, a cut sequence, an overlong form.
        {"re\xffport.txt", "re\\xffport.txt"},
        {"cut\xd0.txt", "cut\\xd0.txt"},
        {"over\xc0\xaf.txt", "over\\xc0\\xaf.txt"},
        {"$(touch pwned) `id`; a|b & c > d < e *?'x'.txt", "$(touch pwned) `id`; a|b & c > d < e *?'x'.txt"},
        {"Отчёт 10:30.txt", "Отчёт 10:30.txt"},
    };
    std::set<std::string> escaped;
    std::multiset<std::string> raw;
    for (const TName& n : names) {
        Touch(dir + "/" + n.Raw);
        escaped.insert(n.Escaped);
        raw.insert(n.Raw);
    }
    ASSERT_TRUE(run.WaitLines(std::size(names))) << run.Out();
    std::set<std::string> seen;
    std::multiset<std::string> readBack;
    for (const std::string& l : run.Lines()) {
        for (const char c : l) EXPECT_TRUE(c == '\t' || (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f)) << l;
        const TLine line = SplitLine(l);
        EXPECT_EQ(line.Action, "1") << l;
        EXPECT_EQ(Unescape(line.Entry), entry);
        EXPECT_EQ(Unescape(line.Folder), dir + "/");
        seen.insert(line.File);
        readBack.insert(Unescape(line.File));
    }
    EXPECT_EQ(seen, escaped);
    EXPECT_EQ(readBack, raw);
    // One command per new file, each given the name as it is, with no shell between.
    EXPECT_TRUE(WaitFor([&] { return ProbeRecords(log).size() >= raw.size(); })) << ReadFile(log);
    EXPECT_EQ(ProbeRecords(log), raw);
    EXPECT_NE(access((dir + "/pwned").c_str(), F_OK), 0);
}

TEST(WatchRun, NoRunStartsNoCommandAndSignalsEndItWithZero)
{
    for (const int sig : {SIGTERM, SIGINT}) {
        TTempDir tmp;
        const std::string log = tmp.File("probe.log");
        const std::string command = "\"" + kProbe + "\" \"" + log + "\" [FileName]";
        ASSERT_TRUE(WriteFile(tmp.File("w.ini"), IniText({{"Texts", tmp.Path(), ".txt", command}})));
        TWatchRun run({"--ini", tmp.File("w.ini"), "--ready", "--no-run"});
        ASSERT_TRUE(run.WaitReady()) << run.Err();
        Touch(tmp.File("a.txt"));
        ASSERT_TRUE(run.WaitLines(1)) << run.Out();
        run.Signal(sig);
        EXPECT_EQ(run.Wait(), 0) << "signal " << sig << ": " << run.Err();
        // The command would have been started before its line was written;
        // a probe started then has had ample time to log.
        EXPECT_FALSE(WaitFor([&] { return access(log.c_str(), F_OK) == 0; }, 1s)) << ReadFile(log);
    }
}

TEST(WatchRun, CountEndsTheRunAfterThatManyEvents)
{
    TTempDir tmp;
    ASSERT_TRUE(WriteFile(tmp.File("w.ini"), IniText({{"Texts", tmp.Path(), ".txt", ""}})));
    TWatchRun run({"--ini", tmp.File("w.ini"), "--ready", "--count", "2", "--no-run"});
    ASSERT_TRUE(run.WaitReady()) << run.Err();
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) Touch(tmp.File(name));
    EXPECT_EQ(run.Wait(), 0) << run.Err();
    ASSERT_EQ(run.Lines().size(), 2u) << run.Out();
    EXPECT_EQ(SplitLine(run.Lines()[0]).File, "a.txt");
    EXPECT_EQ(SplitLine(run.Lines()[1]).File, "b.txt");
}

TEST(WatchRun, APolledEntryIsNamedOnceWithItsPeriodAndReason)
{
    TTempDir tmp;
    std::string ini = IniText({{"Polled", tmp.Path(), ".txt", ""}, {"Plain", tmp.Path(), ".doc", ""}});
    // Poll in the first entry's section only.
    ini.insert(ini.find("[Lookouts1]"), "Poll=1\r\n");
    ASSERT_TRUE(WriteFile(tmp.File("w.ini"), ini));
    TWatchRun run({"--ini", tmp.File("w.ini"), "--ready", "--no-run"});
    ASSERT_TRUE(run.WaitReady()) << run.Err();
    Touch(tmp.File("a.txt"));
    ASSERT_TRUE(run.WaitLines(1)) << run.Err();
    // Looks come and go, and a retry tick checks every entry again; the
    // line does not come again.
    WaitFor([] { return false; }, 11s, [&] { run.Pump(); });
    EXPECT_EQ(run.ErrLines("polling"),
              (std::vector<std::string>{"sentinax-watch: Polled: polling " + tmp.Path() + "/ every 1 s (Poll=1)"}))
        << run.Err();
    EXPECT_EQ(run.Lines().size(), 1u) << run.Out();
}

TEST(WatchRun, UnreadableSettingsFileOrNoEntryExitsWithTwoAndOneLine)
{
    TTempDir tmp;
    ASSERT_TRUE(WriteFile(tmp.File("empty.ini"), "[Options]\r\nCount=0\r\n"));
    ASSERT_EQ(mkdir(tmp.File("folder.ini").c_str(), 0755), 0);
    ASSERT_TRUE(WriteFile(tmp.File("locked.ini"), IniText({{"Texts", tmp.Path(), ".txt", ""}})));
    ASSERT_EQ(chmod(tmp.File("locked.ini").c_str(), 0), 0);
    // Opening either for reading would block or read for ever.
    ASSERT_EQ(mkfifo(tmp.File("fifo.ini").c_str(), 0644), 0);
    // Sparse: nothing on the disk, and once two gigabytes of parse per gigabyte.
    ASSERT_TRUE(WriteFile(tmp.File("huge.ini"), ""));
    ASSERT_EQ(truncate(tmp.File("huge.ini").c_str(), (off_t(16) << 20) + 1), 0);
    struct TRow {
        std::string Path, Reason;
        bool SkipAsRoot;
    } rows[] = {
        {tmp.File("missing.ini"), "No such file or directory", false},
        {tmp.File("folder.ini"), "Is a directory", false},
        {tmp.File("locked.ini"), "Permission denied", true},
        {tmp.File("fifo.ini"), "it is a FIFO, not a regular file", false},
        {"/dev/zero", "it is a device, not a regular file", false},
        {tmp.File("huge.ini"), "it is larger than 16 MiB", false},
        {tmp.File("empty.ini"), "no watch entry", false},
    };
    for (const TRow& r : rows) {
        if (r.SkipAsRoot && geteuid() == 0) continue; // root reads any file
        TWatchRun run({"--ini", r.Path});
        EXPECT_EQ(run.Wait(), 2) << r.Path;
        EXPECT_EQ(std::count(run.Err().begin(), run.Err().end(), '\n'), 1) << run.Err();
        EXPECT_NE(run.Err().find(r.Path), std::string::npos) << run.Err();
        EXPECT_NE(run.Err().find(r.Reason), std::string::npos) << run.Err();
        EXPECT_EQ(run.Out(), "");
    }
}

TEST(WatchRun, HelpVersionAndWrongOptions)
{
    {
        TWatchRun run({"--help"});
        EXPECT_EQ(run.Wait(), 0);
        EXPECT_NE(run.Out().find("--no-run"), std::string::npos) << run.Out();
        EXPECT_NE(run.Out().find("offset from UTC"), std::string::npos) << run.Out();
        EXPECT_NE(run.Out().find("as \\xHH"), std::string::npos) << run.Out();
        EXPECT_NE(run.Out().find("as \\uHHHH"), std::string::npos) << run.Out();
        EXPECT_NE(run.Out().find("unknown keys, not read"), std::string::npos) << run.Out();
        EXPECT_NE(run.Out().find("once every entry is settled"), std::string::npos) << run.Out();
        EXPECT_EQ(run.Err(), "");
    }
    {
        TWatchRun run({"--version"});
        EXPECT_EQ(run.Wait(), 0);
        EXPECT_EQ(run.Out(), std::string("sentinax-watch ") + SENTINAX_VERSION + "\n");
    }
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--bogus"}, {"--count", "0"}, {"--ini"}, {"stray"}}) {
        TWatchRun run(args);
        EXPECT_EQ(run.Wait(), 2) << args[0];
        EXPECT_NE(run.Err().find("Usage: sentinax-watch"), std::string::npos) << run.Err();
        EXPECT_EQ(run.Out(), "");
    }
}

// The settings file beside a copy of the program, as the window's would be.
TEST(WatchRun, DefaultSettingsFileThatCannotBeReadSaysWhy)
{
    TTempDir tmp;
    const std::string program = tmp.File("sentinax-watch");
    ASSERT_TRUE(WriteFile(program, ReadFile(kWatch)));
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    const std::string ini = tmp.File("Lookouts.ini");
    {
        // No file yet: nothing to watch, and why.
        TWatchRun run({}, program);
        EXPECT_EQ(run.Wait(), 2);
        EXPECT_EQ(run.Err(), "sentinax-watch: no watch entry in " + ini + " (No such file or directory)\n");
    }
    ASSERT_EQ(mkdir(ini.c_str(), 0755), 0);
    {
        TWatchRun run({}, program);
        EXPECT_EQ(run.Wait(), 2);
        EXPECT_EQ(run.Err(), "sentinax-watch: cannot read the settings file " + ini + ": Is a directory\n");
    }
}

TEST(WatchRun, ValueCutAt2047CharactersIsNamedWithItsEntryAndKey)
{
    TTempDir tmp;
    // 2,047 Cyrillic letters are 4,094 bytes and still whole; one more is cut.
    std::string whole, cut = "x";
    for (int i = 0; i < 2047; ++i) whole += "ж";
    cut += whole;
    ASSERT_TRUE(WriteFile(tmp.File("w.ini"),
                          IniText({{"Whole", tmp.Path(), ".txt", whole}, {"Cut", tmp.Path(), ".doc", cut}})));
    TWatchRun run({"--ini", tmp.File("w.ini"), "--ready", "--no-run"});
    ASSERT_TRUE(run.WaitReady()) << run.Err();
    EXPECT_EQ(run.Err(), "sentinax-watch: Lookouts1 (Cut): the value of RunFile is longer than 2047 characters; "
                         "only its first 2047 are used\nready\n");
}

TEST(WatchRun, HandWrittenEntriesThatAreSkippedOrWillNotWorkAreNamedWithTheReason)
{
    TTempDir tmp;
    const std::string d = tmp.Path();
    const std::string ini = "[Options]\r\nCount=9\r\n"
                            "[Lookouts0]\r\nName=Good\r\nDir=" +
                            d +
                            "/\r\nExt=.txt\r\n"
                            "[Lookouts1]\r\nNmae=Typo\r\nDir=" +
                            d +
                            "/\r\nExt=.txt\r\n"
                            "[Lookouts2]\r\nName=Empty\r\nDir=\r\nRunFile=x\r\n"
                            "[Lookouts4]\r\nName=Good\r\nDir=" +
                            d +
                            "\r\nExt=.txt\r\n"
                            "[Lookouts5]\r\nName=NoDot\r\nDir=" +
                            d +
                            "/\r\nExt=txt\r\nSubtree=0\r\n"
                            "WaitWritten=1\r\nColour=red\r\ncolour=blue\r\nHideRunFile=0\r\n"
                            "[Lookouts6]\r\nName=Home\r\nDir=~nosuch/\r\nExt=.txt\r\nSubtree=yes\r\n"
                            "WaitWritten=2\r\n"
                            "[Lookouts7]\r\nName=Blank\r\nDir= nosuch/\r\nExt=*\r\n"
                            "[Lookouts8]\r\nName=Any\r\nDir=" +
                            d +
                            "/\r\nExt=?txt\r\nSubtree=on\r\nWaitWritten=\r\n"
                            "[Lookouts9]\r\nName=Late\r\nDir=" +
                            d + "/\r\nExt=.txt\r\n";
    ASSERT_TRUE(WriteFile(tmp.File("w.ini"), ini));
    TWatchRun run({"--ini", tmp.File("w.ini"), "--ready", "--no-run"});
    ASSERT_TRUE(run.WaitReady()) << run.Err();
    EXPECT_EQ(run.Err(),
              "sentinax-watch: Lookouts1: skipped: Name is missing or empty\n"
              "sentinax-watch: Lookouts1: unknown keys, not read: Nmae\n"
              "sentinax-watch: Lookouts2: skipped: Dir and Ext are missing or empty\n"
              "sentinax-watch: Lookouts3: skipped: there is no such section\n"
              "sentinax-watch: Lookouts4 (Good): skipped: the same entry (Name, Dir and Ext) as a section before it\n"
              "sentinax-watch: Lookouts5 (NoDot): the mask txt never matches: it does not start with a dot\n"
              "sentinax-watch: Lookouts5: unknown keys, not read: Colour\n"
              "sentinax-watch: Lookouts6 (Home): the value of Subtree is not 0 or 1; it is read as off\n"
              "sentinax-watch: Lookouts6 (Home): the value of WaitWritten is not 0 or 1; it is read as on\n"
              "sentinax-watch: Lookouts6 (Home): the folder ~nosuch/ is taken as written: '~' is not the home "
              "folder here\n"
              "sentinax-watch: Lookouts7 (Blank): the folder  nosuch/ is taken as written, with its leading blank\n"
              "sentinax-watch: Lookouts8 (Any): the value of Subtree is not 0 or 1; it is read as off\n"
              "sentinax-watch: Lookouts9: not read: Count in Options is '9'\n"
              "sentinax-watch: Home: waiting for folder ~nosuch/ (No such file or directory)\n"
              "sentinax-watch: Blank: waiting for folder  nosuch/ (No such file or directory)\n"
              "ready\n");
    // The rest is watched: a new file reaches the good entry and the one whose
    // mask starts with a '?', not the one without a dot.
    Touch(tmp.File("a.txt"));
    ASSERT_TRUE(run.WaitLines(2)) << run.Out();
    run.Signal(SIGTERM);
    EXPECT_EQ(run.Wait(), 0);
    std::set<std::string> entries;
    for (const std::string& line : run.Lines()) entries.insert(SplitLine(line).Entry);
    EXPECT_EQ(entries, (std::set<std::string>{"Good", "Any"}));

    // When nothing is left, the reasons come before the end.
    ASSERT_TRUE(WriteFile(tmp.File("none.ini"), IniText({{"Texts", d, "", ""}})));
    TWatchRun none({"--ini", tmp.File("none.ini")});
    EXPECT_EQ(none.Wait(), 2);
    EXPECT_EQ(none.Err(), "sentinax-watch: Lookouts0: skipped: Ext is missing or empty\n"
                          "sentinax-watch: no watch entry in " +
                              tmp.File("none.ini") + "\n");
}

TEST(WatchRun, StartedWithStandardErrorClosedAndSigchldIgnoredEveryCommandRunsWithNoDescriptorOfOurs)
{
    // Ours would otherwise take descriptor 2, which a command's output goes
    // to; and with SIGCHLD ignored the kernel reaps the commands itself, which
    // once left the launcher believing 256 still ran and starting no more.
    TTempDir tmp;
    const std::string in = tmp.File("in"), reports = tmp.File("reports");
    ASSERT_EQ(mkdir(in.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(reports.c_str(), 0755), 0);
    ASSERT_TRUE(
        WriteFile(tmp.File("w.ini"), IniText({{"Texts", in, ".txt", kArgvProbe + " " + reports + "/[FileName]"}})));
    TWatchRun run({"--ini", tmp.File("w.ini")}, kWatch, {}, true);
    // No "ready" without standard error: files until the first event shows.
    int warm = 0;
    ASSERT_TRUE(WaitFor(
        [&] {
            Touch(in + "/warm" + std::to_string(warm++) + ".txt");
            return run.Lines().size() > 0;
        },
        10s, [&] { run.Pump(20); }))
        << "no event";
    constexpr int kFiles = 300;
    for (int i = 0; i < kFiles; ++i) Touch(in + "/f" + std::to_string(i) + ".txt");
    const auto reported = [&] {
        int n = 0;
        for (int i = 0; i < kFiles; ++i)
            n += access((reports + "/f" + std::to_string(i) + ".txt").c_str(), F_OK) == 0;
        return n;
    };
    EXPECT_TRUE(WaitFor([&] { return reported() == kFiles; }, 60s, [&] { run.Pump(); }))
        << reported() << " of " << kFiles << " commands ran";
    for (int i = 0; i < kFiles; i += 37) {
        const std::string report = ReadFile(reports + "/f" + std::to_string(i) + ".txt");
        EXPECT_NE(report.find("stdout:/dev/null\n"), std::string::npos) << report;
        EXPECT_NE(report.find("stderr:/dev/null\n"), std::string::npos) << report;
    }
    run.Signal(SIGTERM);
    EXPECT_EQ(run.Wait(), 0);
}

// Entries E0 to E19 on folders d0 to d19 of Tmp, all of them made, in w.ini.
std::vector<TEntry> TwentyEntries(const TTempDir& Tmp)
{
    std::vector<TEntry> entries;
    for (int i = 0; i < 20; ++i) {
        const std::string dir = Tmp.File("d" + std::to_string(i));
        EXPECT_EQ(mkdir(dir.c_str(), 0755), 0) << dir;
        entries.push_back({"E" + std::to_string(i), dir, ".txt", ""});
    }
    EXPECT_TRUE(WriteFile(Tmp.File("w.ini"), IniText(entries)));
    return entries;
}

TEST(WatchRun, EntriesPastTheWatchLimitAreNamedAndReadyStillComes)
{
    // The limit of a user namespace of our own, so the machine's stays as it is.
    const std::string setLimit = "echo 10 > /proc/sys/user/max_inotify_watches";
    if (std::system(("unshare -U -r sh -c '" + setLimit + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "cannot lower the inotify watch limit in a user namespace here (unshare -U -r)";
    TTempDir tmp;
    const std::vector<TEntry> entries = TwentyEntries(tmp);
    TWatchRun run({"--ini", tmp.File("w.ini"), "--ready", "--no-run"}, kWatch,
                  {"unshare", "-U", "-r", "sh", "-c", setLimit + " && exec \"$0\" \"$@\""});
    ASSERT_TRUE(run.WaitReady()) << run.Err();
    // Entries are opened in order: the first ten take the ten watches.
    const std::vector<std::string> named = run.ErrLines("inotify watch limit reached");
    ASSERT_EQ(named.size(), 10u) << run.Err();
    for (int i = 10; i < 20; ++i)
        EXPECT_EQ(named[std::size_t(i - 10)], "sentinax-watch: E" + std::to_string(i) + ": waiting for folder " +
                                                  entries[std::size_t(i)].Dir +
                                                  "/ (inotify watch limit reached (user.max_inotify_watches = 10))");
    EXPECT_LT(run.Err().find("limit reached"), run.Err().find("ready\n")) << "named before ready";
    for (const TEntry& e : entries) Touch(e.Dir + "/a.txt");
    ASSERT_TRUE(run.WaitLines(10)) << run.Out();
    EXPECT_FALSE(WaitFor([&] { return run.Lines().size() > 10; }, 500ms, [&] { run.Pump(); })) << run.Out();
    for (const std::string& l : run.Lines()) EXPECT_LT(std::stoi(SplitLine(l).Entry.substr(1)), 10) << l;
}

TEST(WatchRun, ATreeIsReportedByPathsAndAtTheWatchLimitItsUnwatchedPartIsNamed)
{
    const std::string setLimit = "echo 10 > /proc/sys/user/max_inotify_watches";
    if (std::system(("unshare -U -r sh -c '" + setLimit + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "cannot lower the inotify watch limit in a user namespace here (unshare -U -r)";
    TTempDir tmp;
    const std::string top = tmp.File("tree");
    for (int i = 0; i < 14; ++i) std::filesystem::create_directories(top + "/s" + std::to_string(i) + "/deep");
    ASSERT_TRUE(WriteFile(tmp.File("w.ini"), IniText({{"Tree", top, ".txt", "", false, true}})));
    TWatchRun run({"--ini", tmp.File("w.ini"), "--ready", "--no-run"}, kWatch,
                  {"unshare", "-U", "-r", "sh", "-c", setLimit + " && exec \"$0\" \"$@\""});
    ASSERT_TRUE(run.WaitReady()) << run.Err();
    EXPECT_EQ(run.ErrLines("Tree:"), std::vector<std::string>{"sentinax-watch: Tree: watching " + top +
                                                              "/, but part of the tree is not watched (inotify watch "
                                                              "limit reached (user.max_inotify_watches = 10))"});
    // The ten watches the tree has keep working: the top and nine folders below.
    Touch(top + "/top.txt");
    for (int i = 0; i < 14; ++i) {
        Touch(top + "/s" + std::to_string(i) + "/a.txt");
        Touch(top + "/s" + std::to_string(i) + "/deep/b.txt");
    }
    Touch(top + "/zz.txt");
    ASSERT_TRUE(WaitFor([&] { return !run.Lines().empty() && SplitLine(run.Lines().back()).File == "zz.txt"; }, 10s,
                        [&] { run.Pump(); }))
        << run.Out();
    ASSERT_EQ(run.Lines().size(), 11u) << run.Out();
    EXPECT_EQ(SplitLine(run.Lines()[0]).File, "top.txt");
    for (std::size_t i = 1; i < 10; ++i) {
        const TLine line = SplitLine(run.Lines()[i]);
        EXPECT_EQ(line.Action, "1");
        EXPECT_EQ(line.Folder, top + "/");
        EXPECT_EQ(line.File[0], 's') << line.File;
        EXPECT_NE(line.File.find('/'), std::string::npos) << line.File;
    }
}

// Folders of a tree replaced by links while the watcher stands still, so
// that it reads them only once they are links: the new folder itself, and
// a folder on the way to one made in it. Nothing of what the links lead to
// is reported or watched.
TEST(WatchRun, ATreeNeverFollowsALinkPutInPlaceOfOneOfItsFolders)
{
    TTempDir tmp;
    const std::string top = tmp.File("tree"), outside = tmp.File("outside");
    std::filesystem::create_directories(top + "/s");
    std::filesystem::create_directories(outside + "/deep");
    Touch(outside + "/secret.txt");
    Touch(outside + "/deep/secret.txt");
    ASSERT_TRUE(WriteFile(tmp.File("w.ini"), IniText({{"Tree", top, ".txt", "", false, true}})));
    TWatchRun run({"--ini", tmp.File("w.ini"), "--ready", "--no-run"});
    ASSERT_TRUE(run.WaitReady()) << run.Err();
    const int watches = run.KernelWatches();
    ASSERT_EQ(watches, 2) << "the top and s";

    run.Stop();
    ASSERT_EQ(mkdir((top + "/x").c_str(), 0755), 0);
    ASSERT_EQ(rmdir((top + "/x").c_str()), 0);
    ASSERT_EQ(symlink(outside.c_str(), (top + "/x").c_str()), 0);
    ASSERT_EQ(mkdir((top + "/s/deep").c_str(), 0755), 0);
    Move(top + "/s", tmp.File("s-away"));
    ASSERT_EQ(symlink(outside.c_str(), (top + "/s").c_str()), 0);
    run.Continue();

    const auto until = [&](const std::string& Mark) {
        Touch(top + "/" + Mark);
        return WaitFor([&] { return run.Out().find("\t" + Mark + "\n") != std::string::npos; }, 10s,
                       [&] { run.Pump(); });
    };
    ASSERT_TRUE(until("m1.txt")) << run.Out();
    EXPECT_EQ(run.Out().find("secret"), std::string::npos) << run.Out();
    Touch(outside + "/later.txt");
    Touch(outside + "/deep/later.txt");
    ASSERT_TRUE(until("m2.txt")) << run.Out();
    EXPECT_EQ(run.Out().find("later"), std::string::npos) << run.Out();
    EXPECT_EQ(run.KernelWatches(), watches - 1) << "the top only, s went";
    EXPECT_EQ(run.ErrLines("Tree:"), std::vector<std::string>{}) << run.Err();
}

// A tree that grows past the limit is named at once, not at the next retry
// tick; once watches are free again (another tree deleted), the tick watches
// the rest, reports what was made there meanwhile, and says so.
TEST(WatchRun, ATreeWatchedInPartIsNamedAtOnceAndWatchedWholeOnceWatchesAreFree)
{
    const std::string setLimit = "echo 20 > /proc/sys/user/max_inotify_watches";
    if (std::system(("unshare -U -r sh -c '" + setLimit + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "cannot lower the inotify watch limit in a user namespace here (unshare -U -r)";
    TTempDir tmp;
    const std::string other = tmp.File("other"), top = tmp.File("tree");
    for (int i = 0; i < 7; ++i) std::filesystem::create_directories(other + "/o" + std::to_string(i));
    for (int i = 0; i < 2; ++i) std::filesystem::create_directories(top + "/s" + std::to_string(i));
    TEntry otherTree{"Other", other, ".txt", ""}, tree{"Tree", top, ".txt", ""};
    otherTree.Subtree = tree.Subtree = true;
    ASSERT_TRUE(WriteFile(tmp.File("w.ini"), IniText({otherTree, tree})));
    TWatchRun run({"--ini", tmp.File("w.ini"), "--ready", "--no-run"}, kWatch,
                  {"unshare", "-U", "-r", "sh", "-c", setLimit + " && exec \"$0\" \"$@\""});
    ASSERT_TRUE(run.WaitReady()) << run.Err();
    ASSERT_EQ(run.ErrLines("Tree:"), std::vector<std::string>{}) << run.Err();

    // 8 + 3 watches taken; 12 folders more, of which 9 fit.
    const auto g = [&](int I) { return top + "/g" + std::to_string(I); };
    for (int i = 0; i < 12; ++i) ASSERT_EQ(mkdir(g(i).c_str(), 0755), 0);
    const std::string partial = "sentinax-watch: Tree: watching " + top +
                                "/, but part of the tree is not watched (inotify watch limit reached "
                                "(user.max_inotify_watches = 20))";
    ASSERT_TRUE(run.WaitErr(partial, 5s)) << run.Err();
    for (int i = 0; i < 12; ++i) Touch(g(i) + "/early.txt");
    ASSERT_TRUE(run.WaitLines(9)) << run.Out();

    std::filesystem::remove_all(other);
    const std::string whole = "sentinax-watch: Tree: watching " + top + "/";
    ASSERT_TRUE(WaitFor([&] { return run.ErrLines("Tree:").size() == 2; }, 25s, [&] { run.Pump(); })) << run.Err();
    EXPECT_EQ(run.ErrLines("Tree:"), (std::vector<std::string>{partial, whole}));
    for (int i = 0; i < 12; ++i) Touch(g(i) + "/late.txt");
    ASSERT_TRUE(run.WaitLines(24)) << run.Out();
    std::vector<std::string> events = EventsOf(run.Lines(), "Tree");
    std::sort(events.begin(), events.end());
    std::vector<std::string> expected;
    for (int i = 0; i < 12; ++i)
        for (const char* f : {"early.txt", "late.txt"}) expected.push_back("1 g" + std::to_string(i) + "/" + f);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(events, expected);
}

// Paths below a tree longer than a change record holds (2,042 characters)
// are reported like any other, their removals too, and nothing is lost.
TEST(WatchRun, PathsLongerThanARecordAreReportedWhole)
{
    TTempDir tmp;
    const std::string top = tmp.File("tree");
    ASSERT_EQ(mkdir(top.c_str(), 0755), 0);
    TEntry tree{"Tree", top, ".txt", ""};
    tree.Subtree = true;
    ASSERT_TRUE(WriteFile(tmp.File("w.ini"), IniText({tree})));
    TWatchRun run({"--ini", tmp.File("w.ini"), "--ready", "--no-run"});
    ASSERT_TRUE(run.WaitReady()) << run.Err();
    std::string deep;
    for (int i = 0; i < 1100; ++i) {
        deep += "a/";
        ASSERT_EQ(mkdir((top + "/" + deep).c_str(), 0755), 0) << strerror(errno);
    }
    // Made until one is reported: the folders are watched one after another.
    const auto deepLines = [&] {
        std::set<std::string> files;
        for (const std::string& e : EventsOf(run.Lines(), "Tree"))
            if (e.size() > deep.size()) files.insert(e);
        return files;
    };
    int n = 0;
    ASSERT_TRUE(WaitFor(
        [&] {
            Touch(top + "/" + deep + "f" + std::to_string(n++) + ".txt");
            run.Pump(20);
            return !deepLines().empty();
        },
        30s))
        << run.Err();
    Touch(top + "/" + deep + "last.txt");
    ASSERT_TRUE(WaitFor([&] { return deepLines().count("1 " + deep + "last.txt"); }, 30s, [&] { run.Pump(); }));
    std::filesystem::remove_all(top + "/a");
    Touch(top + "/end.txt");
    ASSERT_TRUE(WaitFor(
        [&] {
            const auto e = EventsOf(run.Lines(), "Tree");
            return !e.empty() && e.back() == "1 end.txt";
        },
        30s, [&] { run.Pump(); }))
        << run.Err();
    // Every file reported at the bottom is reported removed once.
    std::map<std::string, int> present;
    for (const std::string& e : EventsOf(run.Lines(), "Tree")) present[e.substr(2)] += e[0] == '1' ? 1 : -1;
    for (const auto& [file, count] : present) EXPECT_EQ(count, file == "end.txt" ? 1 : 0) << file.substr(deep.size());
    EXPECT_EQ(run.Err().find("were lost"), std::string::npos) << run.Err();
}

TEST(WatchRun, EntriesWithoutAThreadAreNamedAndReadyStillComes)
{
    // A process limit applies to an ordinary user only, and counts every
    // process of that user: run under a user id no other process has (other
    // tests run as nobody meanwhile), with room for a few threads.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user with a process limit";
    const uid_t own = 0x7b000000u + static_cast<uid_t>(getpid());
    TTempDir tmp;
    ASSERT_EQ(chmod(tmp.Path().c_str(), 0755), 0);
    for (std::filesystem::path p = tmp.Path(); p != p.root_path(); p = p.parent_path()) {
        struct stat st;
        if (stat(p.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH)) GTEST_SKIP() << p << " is closed to other users";
    }
    const std::string program = tmp.File("sentinax-watch");
    ASSERT_TRUE(WriteFile(program, ReadFile(kWatch)));
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    const std::vector<TEntry> entries = TwentyEntries(tmp);
    // Room for the main thread, the change reader and some of the workers.
    const std::string limit = "--nproc=12";
    TWatchRun run({"--ini", tmp.File("w.ini"), "--ready", "--no-run"}, program,
                  {"setpriv", "--reuid=" + std::to_string(own), "--regid=" + std::to_string(own), "--clear-groups",
                   "prlimit", limit});
    ASSERT_TRUE(run.WaitReady()) << run.Err();
    const std::vector<std::string> named = run.ErrLines(": cannot start a thread (");
    ASSERT_GE(named.size(), 1u) << run.Err();
    EXPECT_LT(named.size(), entries.size()) << run.Err();
    // Warned once, before the first entry that found no thread.
    const std::vector<std::string> warned = run.ErrLines(": the limit of processes is nearly used up: ");
    ASSERT_EQ(warned.size(), 1u) << run.Err();
    EXPECT_LT(run.Err().find(warned[0]), run.Err().find(named[0])) << run.Err();
    EXPECT_EQ(run.ErrLines("sentinax-watch: ").size(), named.size() + 1) << run.Err();
    std::set<std::string> dead;
    for (const TEntry& e : entries) {
        const std::string line = "sentinax-watch: " + e.Name + ": not watching " + e.Dir +
                                 "/: cannot start a thread (Resource temporarily unavailable)";
        if (std::count(named.begin(), named.end(), line) == 1) dead.insert(e.Name);
    }
    EXPECT_EQ(dead.size(), named.size()) << run.Err();
    // The others watch.
    for (const TEntry& e : entries) Touch(e.Dir + "/a.txt");
    const std::size_t alive = entries.size() - dead.size();
    ASSERT_TRUE(run.WaitLines(alive)) << run.Out();
    EXPECT_FALSE(WaitFor([&] { return run.Lines().size() > alive; }, 500ms, [&] { run.Pump(); })) << run.Out();
    for (const std::string& l : run.Lines()) EXPECT_EQ(dead.count(SplitLine(l).Entry), 0u) << l;
}

// A file where the folder should be, at the start or in place of the
// watched folder, is waited for as a missing folder is: the folder made in
// its place is watched at once, long before the first retry tick (10 s after
// the start).
TEST(WatchRun, APathThatIsAFileIsWatchedAsSoonAsItIsAFolderAgain)
{
    TTempDir tmp;
    const std::string dir = tmp.File("in");
    Touch(dir);
    ASSERT_TRUE(WriteFile(tmp.File("w.ini"), IniText({{"Texts", dir, ".txt", ""}})));
    TWatchRun run({"--ini", tmp.File("w.ini"), "--ready", "--no-run"});
    ASSERT_TRUE(run.WaitReady()) << run.Err();
    EXPECT_EQ(run.Err(), "sentinax-watch: Texts: waiting for folder " + dir + "/ (it is not a folder)\nready\n");
    ASSERT_EQ(unlink(dir.c_str()), 0);
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    const std::string watching = "sentinax-watch: Texts: watching " + dir + "/";
    ASSERT_TRUE(run.WaitErr(watching, 4s)) << run.Err();
    Touch(dir + "/a.txt");
    ASSERT_TRUE(run.WaitLines(1)) << run.Out();
    EXPECT_EQ(SplitLine(run.Lines()[0]).File, "a.txt");

    // Replaced by a file while watched, then by a folder again.
    ASSERT_EQ(unlink((dir + "/a.txt").c_str()), 0);
    ASSERT_TRUE(run.WaitLines(2)) << run.Out();
    ASSERT_EQ(rmdir(dir.c_str()), 0);
    Touch(dir);
    ASSERT_TRUE(run.WaitErr("Texts: folder " + dir + "/ went away", 4s)) << run.Err();
    ASSERT_EQ(unlink(dir.c_str()), 0);
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    Touch(dir + "/b.txt");
    ASSERT_TRUE(WaitFor([&] { return run.ErrLines(watching).size() == 2; }, 4s, [&] { run.Pump(); })) << run.Err();
    ASSERT_TRUE(run.WaitLines(3)) << run.Out();
    EXPECT_EQ(EventsOf(run.Lines(), "Texts"), (std::vector<std::string>{"1 a.txt", "2 a.txt", "1 b.txt"}));
}

TEST(WatchRun, OverflowUnderAMaskIsOneLineNamingTheEntryAndFolder)
{
    const long queued = FillableKernelQueue();
    if (queued == 0) GTEST_SKIP() << "the kernel's queue holds too many events to overflow in a test";
    TTempDir tmp;
    const std::string dir = tmp.File("in");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    ASSERT_TRUE(WriteFile(tmp.File("w.ini"), IniText({{"Texts", dir, ".txt", ""}})));
    TWatchRun run({"--ini", tmp.File("w.ini"), "--ready", "--no-run"});
    ASSERT_TRUE(run.WaitReady()) << run.Err();
    // Stopped, it reads nothing: the kernel's queue fills with names the mask
    // does not take, and overflows.
    run.Stop();
    for (long i = 0; i < queued + 1000; ++i) {
        const int fd = open((dir + "/f" + std::to_string(i) + ".dat").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    run.Continue();
    const std::string lost = "sentinax-watch: Texts: changes in " + dir + "/ were lost\n";
    ASSERT_TRUE(run.WaitErr(lost, 30s)) << run.Err();
    // Still watching, and nothing else was said about it.
    Touch(dir + "/end.txt");
    ASSERT_TRUE(run.WaitLines(1, 30s)) << run.Out();
    EXPECT_EQ(SplitLine(run.Lines()[0]).File, "end.txt");
    EXPECT_EQ(run.Err(), "ready\n" + lost);
}

// A reader that stops reading blocks the output, not the watching: every
// change made meanwhile, more than the kernel holds for an instance nobody
// reads, comes once it reads again, and none is lost; so does the error line
// of each command that cannot start, which fill standard error meanwhile.
// With the output full, a signal still ends the run.
TEST(WatchRun, AReaderThatStallsLosesNoChangeAndASignalStillEndsTheRun)
{
    const long queued = FillableKernelQueue();
    if (queued == 0) GTEST_SKIP() << "the kernel's queue holds too many events to fill in a test";
    TTempDir tmp;
    const std::string dir = tmp.File("in"), missing = tmp.File("missing-program");
    ASSERT_NO_FATAL_FAILURE(WriteTextsAndFailingCommands(tmp, dir, missing));
    TWatchRun run({"--ini", tmp.File("w.ini"), "--ready"});
    ASSERT_TRUE(run.WaitReady()) << run.Err();
    // Standard error fills first, with the failed starts; standard output
    // after it; the kernel's queue would overflow behind them.
    const long failing = 2000, n = queued + 4000;
    for (long i = 0; i < n; ++i) {
        const std::string name = dir + "/f" + std::to_string(i) + (i < failing ? ".cmd" : ".txt");
        const int fd = open(name.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    ASSERT_TRUE(run.WaitLines(std::size_t(n), 30s)) << run.Lines().size() << " lines\n" << run.Err().substr(0, 2000);
    std::set<std::string> files;
    for (const std::string& l : run.Lines()) files.insert(SplitLine(l).File);
    EXPECT_EQ(files.size(), std::size_t(n));
    const std::string cannot = "sentinax-watch: cannot start " + missing + ": No such file or directory";
    EXPECT_TRUE(
        WaitFor([&] { return run.ErrLines(cannot).size() >= std::size_t(failing); }, 10s, [&] { run.Pump(); }));
    EXPECT_EQ(run.ErrLines(cannot).size(), std::size_t(failing));
    EXPECT_EQ(run.ErrLines("sentinax-watch: ").size(), std::size_t(failing)) << run.Err().substr(0, 2000);

    // Full again, and unread: four times the lines a pipe holds.
    for (long i = 0; i < 4000; ++i) Touch(dir + "/g" + std::to_string(i) + ".txt");
    ASSERT_TRUE(WaitFor([&] { return run.Unread() >= 32768; }, 30s)) << run.Unread();
    run.Signal(SIGTERM);
    EXPECT_EQ(run.Wait(), 0) << run.Err().substr(0, 2000);
}

// Standard error full and unread while commands keep failing: the event
// lines still all come, and the messages once standard error is read again.
TEST(WatchRun, AStandardErrorNobodyReadsHoldsBackNoEventLine)
{
    TTempDir tmp;
    const std::string dir = tmp.File("in"), missing = tmp.File("missing-program");
    ASSERT_NO_FATAL_FAILURE(WriteTextsAndFailingCommands(tmp, dir, missing));
    TWatchRun run({"--ini", tmp.File("w.ini"), "--ready"});
    run.LimitErrPipe(4096);
    ASSERT_TRUE(run.WaitReady()) << run.Err();
    run.ReadErr(false);
    // Forty messages fill the pipe.
    const int failing = 1000, n = 3000;
    for (int i = 0; i < n; ++i) Touch(dir + "/f" + std::to_string(i) + (i % 3 == 0 ? ".cmd" : ".txt"));
    EXPECT_TRUE(run.WaitLines(std::size_t(n), 30s)) << run.Lines().size() << " of " << n << " lines";
    std::set<std::string> files;
    for (const std::string& l : run.Lines()) files.insert(SplitLine(l).File);
    EXPECT_EQ(files.size(), std::size_t(n));

    run.ReadErr(true);
    const std::string cannot = "sentinax-watch: cannot start " + missing + ": No such file or directory";
    EXPECT_TRUE(
        WaitFor([&] { return run.ErrLines(cannot).size() >= std::size_t(failing); }, 10s, [&] { run.Pump(); }))
        << run.ErrLines(cannot).size() << " messages";
    EXPECT_EQ(run.ErrLines("sentinax-watch: ").size(), std::size_t(failing)) << run.Err().substr(0, 2000);

    // More than the program keeps for standard error: what does not fit is
    // dropped and counted, the count said once the rest went out.
    run.ReadErr(false);
    const int more = 15000;
    for (int i = 0; i < more; ++i) Touch(dir + "/g" + std::to_string(i) + ".cmd");
    EXPECT_TRUE(run.WaitLines(std::size_t(n + more), 30s)) << run.Lines().size() << " of " << n + more << " lines";
    run.ReadErr(true);
    const std::string dropped = " messages dropped: standard error was not read";
    ASSERT_TRUE(run.WaitErr(dropped + "\n", 10s)) << run.Err().substr(run.Err().size() - 2000);
    const std::vector<std::string> note = run.ErrLines(dropped);
    ASSERT_EQ(note.size(), 1u);
    const long count = std::atol(note[0].c_str() + std::strlen("sentinax-watch: "));
    EXPECT_GT(count, 0);
    EXPECT_EQ(run.ErrLines(cannot).size() + std::size_t(count), std::size_t(failing + more));
    EXPECT_EQ(run.Err().substr(run.Err().size() - note[0].size() - 1), note[0] + "\n") << "the count comes last";
    run.Signal(SIGTERM);
    EXPECT_EQ(run.Wait(), 0);
}

TEST(WatchRun, CommandThatCannotStartIsNamedWithTheReason)
{
    TTempDir tmp;
    const std::string dir = tmp.File("in"), plain = tmp.File("not-executable");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    ASSERT_TRUE(WriteFile(plain, "#!/bin/sh\n"));
    ASSERT_EQ(chmod(plain.c_str(), 0644), 0); // even root may not run a file without x bits
    struct TRow {
        std::string Ext, Program, Reason;
    } rows[] = {
        {".a", tmp.File("missing-program"), "No such file or directory"},
        {".b", "sentinax-no-such-program-on-path", "No such file or directory"},
        {".c", plain, "Permission denied"},
    };
    std::vector<TEntry> entries;
    for (const TRow& r : rows) entries.push_back({"E" + r.Ext, dir, r.Ext, "\"" + r.Program + "\" [FileName]"});
    ASSERT_TRUE(WriteFile(tmp.File("w.ini"), IniText(entries)));
    TWatchRun run({"--ini", tmp.File("w.ini"), "--ready"});
    ASSERT_TRUE(run.WaitReady()) << run.Err();
    for (const TRow& r : rows) Touch(dir + "/one" + r.Ext);
    for (const TRow& r : rows) Touch(dir + "/two" + r.Ext);
    // Every event is still reported, and every failed start told once.
    ASSERT_TRUE(run.WaitLines(std::size(rows) * 2)) << run.Out();
    for (const TRow& r : rows) {
        const std::string line = "sentinax-watch: cannot start " + r.Program + ": " + r.Reason;
        EXPECT_TRUE(WaitFor([&] { return run.ErrLines(line).size() >= 2; }, 10s, [&] { run.Pump(); })) << run.Err();
        EXPECT_EQ(run.ErrLines(line).size(), 2u) << run.Err();
    }
    EXPECT_EQ(run.ErrLines("sentinax-watch: ").size(), std::size(rows) * 2) << run.Err();
}

} // namespace
