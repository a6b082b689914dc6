/*
 * Checks the way a folder change takes from an inotify event to the record a waiting worker reads,
 * first stage by stage with made-up input, then whole against real folders. Events are split from
 * bytes, turned into changes by TInotifyConverter, queued in a TChangePort and packed by
 * TRecordWriter. The later tests open ports on a TInotifySource, change files on disk and read the
 * deliveries back through Next, Collect or UntilMark, which unpack them with Walk. Because events
 * arrive asynchronously, those tests wait for a known record or a marker file before they compare.
 */
#include "DelayedPost.h"
#include "DirWatch.h"
#include "Thread.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The action numbers used throughout: 1 is a file added, 2 removed, 4 the old name of a rename and
// 5 its new name.
TRoutedChange Rec(int Wd, std::uint32_t Action, const char16_t* Name)
{
    return {Wd, {TChange::ckRecord, Action, Name}};
}
TRoutedChange Lost(int Wd)
{
    return {Wd, {TChange::ckFolderLost, 0, {}}};
}
// The descriptor is -1 because the kernel's overflow event belongs to no single watch.
TRoutedChange Overflow()
{
    return {-1, {TChange::ckOverflow, 0, {}}};
}
// What IN_IGNORED turns into: the descriptor is finished. It is separate from Lost, so a deleted
// folder gives Lost and then Gone.
TRoutedChange Gone(int Wd)
{
    return {Wd, {TChange::ckWatchGone, 0, {}}};
}
// Folders get kinds of their own with action 0, so a folder's event cannot be taken for a file's
// record.
TRoutedChange DirAdded(int Wd, const char16_t* Name)
{
    return {Wd, {TChange::ckDirAdded, 0, Name}};
}
TRoutedChange DirRemoved(int Wd, const char16_t* Name)
{
    return {Wd, {TChange::ckDirRemoved, 0, Name}};
}

// Name comes before Cookie here, the reverse of the struct, since few events need a cookie.
TInotifyEvent Ev(int Wd, std::uint32_t Mask, const char* Name = "", std::uint32_t Cookie = 0)
{
    return {Wd, Mask, Cookie, Name};
}

// One run of a fresh converter: the reads fed to it in turn, the changes that must come out, and
// whether half a rename is still held at the end.
struct TConvertCase {
    const char* Title;
    std::vector<std::vector<TInotifyEvent>> Reads; // one Feed each
    // Expire is then called with the time of the last read as its cutoff, so a half held since
    // exactly that moment must go out too.
    bool ExpireAtEnd;
    std::vector<TRoutedChange> Expected;
    bool PendingAfter;
};

// The rule behind the table: a file's moved-from half is held until its partner comes. The same
// folder and cookie give 4 and 5. Another event of that folder, other than a close, releases the
// half as a removal, 2, before its own change. So "a" moved out with cookie 7, then "a" created,
// gives 2 and then 1. Events of other folders leave the half waiting.
TEST(InotifyConverter, EventsBecomeChangesInFolderOrder)
{
    const std::vector<TConvertCase> cases = {
        {"create, delete",
         {{Ev(1, IN_CREATE, "a.txt"), Ev(1, IN_DELETE, "a.txt")}},
         false,
         {Rec(1, 1, u"a.txt"), Rec(1, 2, u"a.txt")},
         false},
        {"rename inside one read",
         {{Ev(1, IN_MOVED_FROM, "a", 7), Ev(1, IN_MOVED_TO, "b", 7)}},
         false,
         {Rec(1, 4, u"a"), Rec(1, 5, u"b")},
         false},
        {"rename split across two reads",
         {{Ev(1, IN_MOVED_FROM, "a", 7)}, {Ev(1, IN_MOVED_TO, "b", 7)}},
         false,
         {Rec(1, 4, u"a"), Rec(1, 5, u"b")},
         false},
        {"moved out, then a new file of that name",
         {{Ev(1, IN_MOVED_FROM, "a", 7)}, {Ev(1, IN_CREATE, "a")}},
         false,
         {Rec(1, 2, u"a"), Rec(1, 1, u"a")},
         false},
        {"lone half waits, then expires", {{Ev(1, IN_MOVED_FROM, "a", 7)}}, true, {Rec(1, 2, u"a")}, false},
        {"lone half still waiting", {{Ev(1, IN_MOVED_FROM, "a", 7)}}, false, {}, true},
        {"moved in", {{Ev(1, IN_MOVED_TO, "b", 9)}}, false, {Rec(1, FILE_ACTION_MOVED_IN, u"b")}, false},
        {"a wrong cookie does not pair",
         {{Ev(1, IN_MOVED_FROM, "a", 7), Ev(1, IN_MOVED_TO, "b", 8)}},
         false,
         {Rec(1, 2, u"a"), Rec(1, FILE_ACTION_MOVED_IN, u"b")},
         false},
        {"folder events are no file's, never paired",
         {{Ev(1, IN_CREATE | IN_ISDIR, "d"), Ev(1, IN_MOVED_FROM | IN_ISDIR, "d", 3),
           Ev(1, IN_MOVED_TO | IN_ISDIR, "e", 3), Ev(1, IN_DELETE | IN_ISDIR, "e")}},
         false,
         {DirAdded(1, u"d"), DirRemoved(1, u"d"), DirAdded(1, u"e"), DirRemoved(1, u"e")},
         false},
        {"a folder's moved-out half is not held",
         {{Ev(1, IN_MOVED_FROM | IN_ISDIR, "d", 3)}},
         false,
         {DirRemoved(1, u"d")},
         false},
        {"a folder's event shows a held file half alone",
         {{Ev(1, IN_MOVED_FROM, "a", 5), Ev(1, IN_CREATE | IN_ISDIR, "d")}},
         false,
         {Rec(1, 2, u"a"), DirAdded(1, u"d")},
         false},
        {"move between two watched folders",
         {{Ev(1, IN_MOVED_FROM, "a", 5), Ev(2, IN_MOVED_TO, "a", 5)}},
         false,
         {Rec(1, 2, u"a"), Rec(2, FILE_ACTION_MOVED_IN, u"a")},
         false},
        {"another folder's events pass a held half",
         {{Ev(1, IN_MOVED_FROM, "a", 5), Ev(2, IN_CREATE, "x")}},
         false,
         {Rec(2, 1, u"x")},
         true},
        {"folder deleted", {{Ev(1, IN_DELETE_SELF), Ev(1, IN_IGNORED)}}, false, {Lost(1), Gone(1)}, false},
        {"folder moved or unmounted", {{Ev(1, IN_MOVE_SELF), Ev(2, IN_UNMOUNT)}}, false, {Lost(1), Lost(2)}, false},
        {"a held half goes out before the folder is lost",
         {{Ev(1, IN_MOVED_FROM, "a", 5)}, {Ev(1, IN_DELETE_SELF)}},
         false,
         {Rec(1, 2, u"a"), Lost(1)},
         false},
        {"overflow releases held halves first",
         {{Ev(1, IN_MOVED_FROM, "a", 5), Ev(-1, IN_Q_OVERFLOW)}},
         false,
         {Rec(1, 2, u"a"), Overflow()},
         false},
        {"a written file closed, a read one not reported, a folder never closed",
         {{Ev(1, IN_CREATE, "a"), Ev(1, IN_CLOSE_WRITE, "a"), Ev(1, IN_CLOSE_WRITE | IN_ISDIR, "d")}},
         false,
         {Rec(1, 1, u"a"), Rec(1, FILE_ACTION_WRITE_CLOSED, u"a")},
         false},
        {"a close between the halves of a rename does not part them",
         {{Ev(1, IN_MOVED_FROM, "a", 4)}, {Ev(1, IN_CLOSE_WRITE, "x"), Ev(1, IN_MOVED_TO, "b", 4)}},
         false,
         {Rec(1, FILE_ACTION_WRITE_CLOSED, u"x"), Rec(1, 4, u"a"), Rec(1, 5, u"b")},
         false},
        {"names decoded",
         {{Ev(1, IN_CREATE, "\xd0\xaf.txt"), Ev(1, IN_CREATE, "b\xff")}},
         false,
         {Rec(1, 1, u"\u042f.txt"), Rec(1, 1, u"b\xdcff")},
         false},
    };
    for (const TConvertCase& c : cases) {
        SCOPED_TRACE(c.Title);
        // A new converter for each case, so a half left held by one cannot pair with an event of
        // the next.
        TInotifyConverter conv;
        std::vector<TRoutedChange> out;
        auto t = Clock::now();
        // Each read is stamped 1 ms after the one before, and t keeps the stamp of the last one
        // for Expire below.
        for (const auto& read : c.Reads) conv.Feed(read, t += 1ms, out);
        if (c.ExpireAtEnd) conv.Expire(t, out);
        EXPECT_EQ(out, c.Expected);
        // With no output, a half that is waiting and a half that was dropped look the same; only
        // this tells them apart.
        EXPECT_EQ(conv.HasPending(), c.PendingAfter);
    }
}

// The halves are in two folders because a second event in the same folder would push the first
// half out at once. With the cutoff at t0 + 10 ms, the half from t0 goes and the one from t0 + 50
// ms stays.
TEST(InotifyConverter, ExpireTakesOnlyHalvesOlderThanTheCutoff)
{
    TInotifyConverter conv;
    std::vector<TRoutedChange> out;
    const auto t0 = Clock::now();
    conv.Feed({Ev(1, IN_MOVED_FROM, "old", 1)}, t0, out);
    conv.Feed({Ev(2, IN_MOVED_FROM, "young", 2)}, t0 + 50ms, out);
    // The oldest half decides when the next expiry is due, so the younger one fed later must not
    // replace it.
    EXPECT_EQ(conv.OldestPending(), t0);
    conv.Expire(t0 + 10ms, out);
    EXPECT_EQ(out, std::vector<TRoutedChange>{Rec(1, 2, u"old")});
    ASSERT_TRUE(conv.HasPending());
    out.clear();
    // The half that was spared must still be whole: its partner arrives after the expiry and the
    // two make a rename, not a removal and an arrival.
    conv.Feed({Ev(2, IN_MOVED_TO, "new", 2)}, t0 + 60ms, out);
    EXPECT_EQ(out, (std::vector<TRoutedChange>{Rec(2, 4, u"young"), Rec(2, 5, u"new")}));
}

// An event is a 16-byte header followed by len bytes of name, padded with zeros. The three events
// take 32, 16 and 32 bytes, 80 in all.
TEST(InotifyBytes, SplitsPaddedEventsAndIgnoresATruncatedTail)
{
    std::vector<char> bytes;
    // Appends one event as the kernel lays it out. The name must not be longer than len, or resize
    // would cut it.
    const auto put = [&](int wd, std::uint32_t mask, std::uint32_t cookie, const std::string& name,
                         std::uint32_t len) {
        inotify_event e{};
        e.wd = wd;
        e.mask = mask;
        e.cookie = cookie;
        e.len = len;
        const char* p = reinterpret_cast<const char*>(&e);
        bytes.insert(bytes.end(), p, p + sizeof e);
        std::string padded = name;
        padded.resize(len, '\0');
        bytes.insert(bytes.end(), padded.begin(), padded.end());
    };
    put(3, IN_CREATE, 0, "name.txt", 16);
    put(-1, IN_Q_OVERFLOW, 0, "", 0);
    put(4, IN_MOVED_TO, 9, "x", 16);
    // Of the 80 bytes 76 remain: the third event starts at 48 and needs 32, but has 28. Its header
    // is complete, so the length has to be checked against the name as well.
    bytes.resize(bytes.size() - 4); // the last event cut short
    const auto events = SplitInotifyBytes(bytes.data(), bytes.size());
    // An assertion that stops the test, since the lines below index both events.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].Wd, 3);
    // The eight padding zeros must not become part of the name; the comparison would fail if they
    // did.
    EXPECT_EQ(events[0].Name, "name.txt");
    EXPECT_EQ(events[1].Wd, -1);
    EXPECT_EQ(events[1].Mask, std::uint32_t(IN_Q_OVERFLOW));
    EXPECT_EQ(events[1].Name, "");
}

// A tree's folder is watched by the bytes of its name, which come back out
// of the UTF-16 its event gave: both ways, every name.
TEST(InotifyBytes, NamesBecomeUtf16WithBadBytesKeptAndComeBackByteForByte)
{
    // A byte that is not part of valid UTF-8 becomes the unit 0xDC00 plus the byte, so 0xFF gives
    // U+DCFF. Valid UTF-8 never yields a low surrogate without a high one before it, which keeps
    // these units distinct and lets the name be turned back.
    const std::pair<std::string, std::u16string> cases[] = {
        {"abc", u"abc"},
        {"\xd0\x9f\xd1\x80", u"\u041f\u0440"},
        {"\xf0\x9f\x98\x80", u"\xd83d\xde00"},
        {"a\xc3", u"a\xdcc3"},                           // cut sequence
        {"\xe9t\xe9", u"\xdce9t\xdce9"},                 // Latin-1 bytes
        {"\xed\xa0\x80", u"\xdced\xdca0\xdc80"},         // a surrogate spelt in UTF-8 is three bad bytes
        {"\xf0\x9f\x98\x80\xff", u"\xd83d\xde00\xdcff"}, // a pair, then a stand-in
        {"", u""},
    };
    for (const auto& [bytes, units] : cases) {
        EXPECT_EQ(NameToUtf16(bytes), units) << bytes;
        // On the way back a low surrogate after a high one is half of a character, and one
        // standing alone is a single raw byte. The case with a pair followed by U+DCFF needs both
        // readings in one name.
        EXPECT_EQ(NameToBytes(units), bytes) << bytes;
    }
}

// The records in a FILE_NOTIFY_INFORMATION chain, checked for alignment.
std::vector<std::pair<std::uint32_t, std::u16string>> Walk(const unsigned char* B, std::size_t Size)
{
    // Reads through memcpy, so a misplaced record shows up as a failed alignment check below and
    // not as a misaligned access.
    const auto u32 = [&](std::size_t at) {
        std::uint32_t v;
        std::memcpy(&v, B + at, 4);
        return v;
    };
    std::vector<std::pair<std::uint32_t, std::u16string>> out;
    std::size_t pos = 0;
    // Runs until a record whose offset to the next is 0. A buffer of zeros therefore reads as one
    // record with action 0 and no name, so callers walk a buffer only once it holds records.
    for (;;) {
        EXPECT_EQ(pos % 4, 0u);
        // A record is the offset to the next one, the action, the length of the name in bytes, and
        // the name itself from byte 12, without a terminator.
        const std::uint32_t next = u32(pos), action = u32(pos + 4), len = u32(pos + 8);
        // This only notes a failure and goes on; it does not stop the walk.
        EXPECT_LE(pos + 12 + len, Size);
        std::u16string name;
        // The length counts bytes, so half of it is the number of units, each with its low byte
        // first.
        for (std::uint32_t i = 0; i < len / 2; ++i) name += char16_t(B[pos + 12 + 2 * i] | B[pos + 13 + 2 * i] << 8);
        out.emplace_back(action, name);
        if (next == 0) return out;
        pos += next;
    }
}

TEST(RecordWriter, PacksAlignedRecordsUntilTheBufferIsFull)
{
    // Names of 3 units make 18-byte records, each starting 20 bytes after the
    // one before: the 205th would need bytes 4080..4098, one past the end.
    alignas(4) unsigned char buffer[4097] = {};
    TRecordWriter w(buffer, sizeof buffer);
    std::vector<std::pair<std::uint32_t, std::u16string>> added;
    for (int i = 0;; ++i) {
        // The third unit lies above 0xFF, so a writer that lost the high byte of a unit would be
        // caught.
        std::u16string name = {char16_t(u'a' + i % 26), char16_t(u'0' + i % 10), u'\x0416'};
        // The loop has no other end: the first refusal stops it, and only accepted records enter
        // the list to compare with.
        if (!w.Add(std::uint32_t(1 + i % 5), name)) break;
        added.emplace_back(std::uint32_t(1 + i % 5), name);
    }
    EXPECT_EQ(added.size(), 204u);
    // The last record is not padded: 203 steps of 20 bytes and then 18 make 4078.
    EXPECT_EQ(w.Bytes(), 203u * 20 + 18);
    // This also shows that the refused record left no trace: had it been linked to the last one,
    // Walk would go on past the 204th.
    EXPECT_EQ(Walk(buffer, sizeof buffer), added);
    // The rest of the buffer stays zero.
    for (std::size_t i = w.Bytes(); i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], 0) << i;
}

// The boundary from both sides: a record that would pass the end is refused, and one that uses the
// last byte is taken.
TEST(RecordWriter, ARecordEndingExactlyAtTheEndFits)
{
    alignas(4) unsigned char buffer[4097] = {};
    TRecordWriter w(buffer, sizeof buffer);
    // 12 + 2 * 2040 = 4092: the next one starts at 4092 and has 5 bytes left.
    ASSERT_TRUE(w.Add(1, std::u16string(2040, u'x')));
    EXPECT_FALSE(w.Add(1, u"a")) << "12 + 2 bytes do not fit in 5";
    // A refused Add leaves the count of used bytes as it was.
    EXPECT_EQ(w.Bytes(), 4092u);

    // Each record takes 12 + 2 = 14 bytes and the second starts at the next multiple of 4, so 16 +
    // 14 = 30 fills the buffer exactly.
    alignas(4) unsigned char exact[30] = {};
    TRecordWriter e(exact, sizeof exact);
    ASSERT_TRUE(e.Add(2, u"a")); // bytes 0..13, the next starts at 16
    ASSERT_TRUE(e.Add(4, u"b")); // bytes 16..29: exactly to the end
    // Even an empty name needs the 12 bytes of its header.
    EXPECT_FALSE(e.Add(5, u""));
    EXPECT_EQ(Walk(exact, sizeof exact),
              (std::vector<std::pair<std::uint32_t, std::u16string>>{{2, u"a"}, {4, u"b"}}));
}

// A change without a watch descriptor, the form a port takes: by then it has been routed to its
// folder's port.
TChange Named(std::uint32_t Action, std::u16string Name)
{
    return {TChange::ckRecord, Action, std::move(Name)};
}

// Names of 3 units make 204 records to a buffer, so 300 changes need two waits: 204 and then the
// other 96.
TEST(ChangePort, DeliversWhatFitsAndKeepsTheRestInOrder)
{
    TChangePort port;
    for (int i = 0; i < 300; ++i) port.Post(Named(1, {u'f', char16_t(u'0' + i % 10), u'\x0416'}));
    port.Post({TChange::ckFolderLost, 0, {}});
    alignas(4) unsigned char buffer[4097];
    std::uint32_t bytes = 0;
    std::size_t delivered = 0;
    for (const std::size_t expected : {204u, 96u}) {
        // Clears the delivery before, so nothing Walk finds can be left over from it.
        std::memset(buffer, 0, sizeof buffer);
        ASSERT_EQ(port.Wait(buffer, sizeof buffer, bytes), TChangePort::psRecords);
        const auto records = Walk(buffer, sizeof buffer);
        ASSERT_EQ(records.size(), expected);
        for (const auto& [action, name] : records) {
            // The digit carries the order across both deliveries: the second begins with change
            // 204, whose digit is 4.
            EXPECT_EQ(name[1], char16_t(u'0' + delivered % 10));
            ++delivered;
        }
    }
    // The loss was posted last and comes as a status of its own, after the records and not mixed
    // into them.
    std::memset(buffer, 0, sizeof buffer);
    EXPECT_EQ(port.Wait(buffer, sizeof buffer, bytes), TChangePort::psFolderLost);
    EXPECT_FALSE(port.Ready());
}

TEST(ChangePort, PastItsBoundTheQueueIsKeptAndOneOverflowFollowsIt)
{
    // Names of 600 units: three records fill a buffer, so the queue drains
    // three at a time. Room for ten; the eleventh is refused with an
    // overflow, and so is everything after it until fewer than five remain.
    const auto name = [](int I) { return std::u16string(599, u'x') + char16_t(u'A' + I); };
    // The names have equal length and so equal cost, which makes the bound count whole changes. A
    // record takes 12 + 1200 = 1212 bytes: three need 3636 of the 4097, and a fourth would not
    // fit.
    const std::size_t cost = TChangePort::Cost(Named(1, name(0)));
    TChangePort port(0, 10 * cost);
    // The first ten are kept, the eleventh is replaced by an overflow, and the twelfth is dropped
    // without a second one, since the overflow already tells the reader that changes are missing.
    for (int i = 0; i < 12; ++i) port.Post(Named(1, name(i)));
    EXPECT_EQ(port.Queued(), 11u) << "ten kept and one overflow";

    alignas(4) unsigned char buffer[4097];
    std::uint32_t bytes = 0;
    std::vector<std::u16string> got;
    int overflows = 0;
    const auto next = [&] {
        std::memset(buffer, 0, sizeof buffer);
        const TChangePort::TStatus status = port.Wait(buffer, sizeof buffer, bytes);
        if (status == TChangePort::psOverflow) ++overflows;
        if (status == TChangePort::psRecords)
            for (const auto& [action, n] : Walk(buffer, sizeof buffer)) got.push_back(n);
        return status;
    };
    ASSERT_EQ(next(), TChangePort::psRecords); // 7 left: not below half
    // Refused although there is room again. Taking changes only once less than half is queued
    // keeps a port at its limit from switching between accepting and overflowing.
    port.Post(Named(1, name(20)));
    ASSERT_EQ(next(), TChangePort::psRecords); // 4 left: below half
    // Accepted, but it stands behind the overflow already queued: the reader gets the rest of the
    // first ten, the overflow, this one, and then the kernel's overflow.
    port.Post(Named(1, name(21)));
    port.Post({TChange::ckOverflow, 0, {}}); // the kernel's own, accepted again too
    while (port.Ready()) next();
    std::vector<std::u16string> expected;
    for (int i = 0; i < 10; ++i) expected.push_back(name(i));
    expected.push_back(name(21));
    EXPECT_EQ(got, expected) << "the changes kept, then the one accepted again";
    EXPECT_EQ(overflows, 2) << "ours after the kept changes, then the kernel's";
    // The byte count must return to zero with the queue; any remainder would shrink the room left
    // for later changes.
    EXPECT_EQ(port.QueuedBytes(), 0u);
}

// With room for one change, "b" becomes the overflow and the loss is still queued behind it. If
// the bound could refuse it, the watcher would go on waiting for a folder that is gone.
TEST(ChangePort, AFolderLossIsQueuedEvenPastTheBound)
{
    TChangePort port(0, TChangePort::Cost(Named(1, u"a")));
    port.Post(Named(1, u"a"));
    port.Post(Named(1, u"b"));
    port.Post({TChange::ckFolderLost, 0, {}});
    alignas(4) unsigned char buffer[4097] = {};
    std::uint32_t bytes;
    EXPECT_EQ(port.Wait(buffer, sizeof buffer, bytes), TChangePort::psRecords);
    EXPECT_EQ(port.Wait(buffer, sizeof buffer, bytes), TChangePort::psOverflow);
    EXPECT_EQ(port.Wait(buffer, sizeof buffer, bytes), TChangePort::psFolderLost);
    EXPECT_FALSE(port.Ready());
}

TEST(ChangePort, TheDefaultBoundHoldsAMillionTwelveCharacterNames)
{
    constexpr std::size_t count = 1000000;
    TChangePort port;
    // Twelve characters, of which positions 1 to 6 hold the number.
    char16_t name[] = u"f000000a.dat";
    for (std::size_t i = 0; i < count; ++i) {
        // Fills the digits from the right: for 42, d = 0 puts '2' at position 6 and d = 1 puts '4'
        // at position 5, with zeros before them.
        for (std::size_t d = 0, v = i; d < 6; ++d, v /= 10) name[6 - d] = char16_t(u'0' + v % 10);
        port.Post(Named(1, name));
    }
    ASSERT_EQ(port.Queued(), count);
    alignas(4) unsigned char buffer[4097];
    std::uint32_t bytes;
    std::size_t delivered = 0, last = 0;
    bool inOrder = true;
    while (port.Ready()) {
        std::memset(buffer, 0, sizeof buffer);
        // Stops at the first delivery that is not records, so an overflow is reported with the
        // number of changes that came before it.
        ASSERT_EQ(port.Wait(buffer, sizeof buffer, bytes), TChangePort::psRecords) << "after " << delivered;
        for (const auto& [action, n] : Walk(buffer, sizeof buffer)) {
            std::size_t v = 0;
            for (std::size_t d = 1; d <= 6; ++d) v = v * 10 + std::size_t(n[d] - u'0');
            // One flag for the whole run in place of a check for each of a million names: each
            // number must be one more than the number before.
            inOrder = inOrder && (delivered == 0 || v == last + 1);
            last = v;
            ++delivered;
        }
    }
    EXPECT_EQ(delivered, count);
    EXPECT_TRUE(inOrder);
}

// Nothing makes the waiter reach Wait before Wake is called, so a wake that comes first has to be
// remembered. If it were lost, the join would never return.
TEST(ChangePort, WakeReleasesABlockedWaitAndDetachRefusesChanges)
{
    TChangePort port;
    std::atomic<int> status{-1};
    std::thread waiter([&] {
        alignas(4) unsigned char buffer[4097] = {};
        std::uint32_t bytes;
        status = port.Wait(buffer, sizeof buffer, bytes);
    });
    port.Wake();
    waiter.join();
    EXPECT_EQ(status, TChangePort::psWake);

    port.Post(Named(1, u"a"));
    // Detaching must do two things: empty the queue, which holds "a", and refuse what is posted
    // later, such as "b".
    port.Detach();
    port.Post(Named(1, u"b"));
    EXPECT_EQ(port.Queued(), 0u);
    EXPECT_FALSE(port.Ready());
}

TEST(DelayedPost, ChangesArriveInDueOrderNoSoonerThanAskedAndNotToAPortThatIsGone)
{
    TDelayedPost post;
    const auto port = std::make_shared<TChangePort>();
    // Without this flag a port refuses a second look, as the end of this test shows.
    port->FWaitWritten = true;
    auto gone = std::make_shared<TChangePort>();
    gone->FWaitWritten = true;
    const auto start = std::chrono::steady_clock::now();
    // Posted first but due last, so only the due time can bring the two into the expected order.
    ASSERT_TRUE(post.Post(port, Named(FILE_ACTION_LOOK_AGAIN, u"late"), 300ms));
    ASSERT_TRUE(post.Post(port, Named(FILE_ACTION_LOOK_AGAIN, u"soon"), 100ms));
    ASSERT_TRUE(post.Post(gone, Named(FILE_ACTION_LOOK_AGAIN, u"never"), 50ms));
    // Drops the reference held here while the post still has a change for this port. That change
    // is due before the others and must neither be delivered nor hold them up.
    gone.reset();
    ASSERT_TRUE(WaitFor([&] { return port->Queued() == 2; }));
    // Only a lower limit: a busy machine may deliver late, but never early. The clock was read
    // before the first post, so the full 300 ms must have passed.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    EXPECT_EQ(post.Waiting(), 0u);
    alignas(4) unsigned char buffer[4097] = {};
    std::uint32_t bytes;
    ASSERT_EQ(port->Wait(buffer, sizeof buffer, bytes), TChangePort::psRecords);
    EXPECT_EQ(Walk(buffer, sizeof buffer),
              (std::vector<std::pair<std::uint32_t, std::u16string>>{{FILE_ACTION_LOOK_AGAIN, u"soon"},
                                                                     {FILE_ACTION_LOOK_AGAIN, u"late"}}));
    // A port that does not wait for written files takes no second look.
    const auto plain = std::make_shared<TChangePort>();
    ASSERT_TRUE(post.Post(plain, Named(FILE_ACTION_LOOK_AGAIN, u"x"), 0ms));
    ASSERT_TRUE(WaitFor([&] { return post.Waiting() == 0; }));
    // An empty port would block the wait below, so an ordinary change follows. Being alone in the
    // delivery, it shows that the second look was refused.
    plain->Post(Named(1, u"after"));
    ASSERT_EQ(plain->Wait(buffer, sizeof buffer, bytes), TChangePort::psRecords);
    EXPECT_EQ(Walk(buffer, sizeof buffer), (std::vector<std::pair<std::uint32_t, std::u16string>>{{1, u"after"}}));
}

// ---- against the kernel ----

struct TDelivery {
    // Records is filled only for psRecords and stays empty for an overflow or a lost folder.
    TChangePort::TStatus Status;
    std::vector<std::pair<std::uint32_t, std::u16string>> Records;
};

// The next delivery on Port, or nullopt when none comes within Timeout.
std::optional<TDelivery> Next(TChangePort& Port, std::chrono::milliseconds Timeout = 10s)
{
    // Wait itself blocks for as long as nothing is queued, so readiness is polled first, which
    // turns a missing event into nullopt and not a hanging test.
    if (!WaitFor([&] { return Port.Ready(); }, Timeout)) return std::nullopt;
    alignas(4) unsigned char buffer[4097] = {};
    std::uint32_t bytes;
    TDelivery d{Port.Wait(buffer, sizeof buffer, bytes), {}};
    if (d.Status == TChangePort::psRecords) d.Records = Walk(buffer, sizeof buffer);
    return d;
}

// Records from Port until Count have come (or a non-record delivery).
std::vector<std::pair<std::uint32_t, std::u16string>> Collect(TChangePort& Port, std::size_t Count)
{
    // One delivery can hold several records, so the result may be longer than Count. After a
    // timeout or another status it is shorter, and the caller's comparison then prints what did
    // come.
    std::vector<std::pair<std::uint32_t, std::u16string>> all;
    while (all.size() < Count) {
        const auto d = Next(Port);
        if (!d || d->Status != TChangePort::psRecords) break;
        all.insert(all.end(), d->Records.begin(), d->Records.end());
    }
    return all;
}

using TRecords = std::vector<std::pair<std::uint32_t, std::u16string>>;
namespace fs = std::filesystem;

// The folder steps are mixed in with the file steps and must leave no record. The file in sub2
// lies a level below the watched folder, so it must not appear either; "last" proves that nothing
// came between.
TEST(InotifySource, ReportsFileChangesButNoFolders)
{
    TTempDir dir;
    TInotifySource src;
    int error = -1;
    const auto port = src.Open(dir.Path() + "/", {}, error);
    ASSERT_TRUE(port) << error;
    EXPECT_EQ(port->Request(), 0);
    ASSERT_TRUE(WriteFile(dir.File("a.txt"), "x"));
    fs::create_directory(dir.File("sub"));
    fs::rename(dir.File("a.txt"), dir.File("b.txt"));
    fs::rename(dir.File("sub"), dir.File("sub2"));
    fs::remove(dir.File("b.txt"));
    ASSERT_TRUE(WriteFile(dir.File("sub2/inner.txt"), "x"));
    ASSERT_TRUE(WriteFile(dir.File("last"), "x"));
    EXPECT_EQ(Collect(*port, 5),
              (TRecords{{1, u"a.txt"}, {4, u"a.txt"}, {5, u"b.txt"}, {2, u"b.txt"}, {1, u"last"}}));
    src.Close(port);
}

// The two failures come out in different places. A missing path makes Open return no port and sets
// the error; a file gives a port with error 0, and its Request reports ENOTDIR.
TEST(InotifySource, OpenFailsForAMissingPathAndTheRequestForAFile)
{
    TTempDir dir;
    TInotifySource src;
    int error = 0;
    EXPECT_FALSE(src.Open(dir.File("missing/"), {}, error));
    EXPECT_EQ(error, ENOENT);
    ASSERT_TRUE(WriteFile(dir.File("file"), "x"));
    for (const std::string& path : {dir.File("file"), dir.File("file/")}) {
        const auto port = src.Open(path, {}, error);
        ASSERT_TRUE(port) << path;
        EXPECT_EQ(error, 0);
        EXPECT_EQ(port->Request(), ENOTDIR);
        src.Close(port);
    }
    // The ports on a file must not have cost a kernel watch.
    EXPECT_EQ(src.KernelWatchCount(), 0u);
}

// Within one inotify instance the kernel gives a folder a single descriptor however often it is
// added. The source has to count its users, or the first Close would end the watch for both.
TEST(InotifySource, TwoPortsShareOneCountedKernelWatch)
{
    TTempDir dir;
    TInotifySource src;
    int error;
    const auto a = src.Open(dir.Path() + "/", {}, error);
    const auto b = src.Open(dir.Path() + "/", {}, error);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(src.KernelWatchCount(), 1u);
    ASSERT_TRUE(WriteFile(dir.File("one"), "x"));
    EXPECT_EQ(Collect(*a, 1), (TRecords{{1, u"one"}}));
    EXPECT_EQ(Collect(*b, 1), (TRecords{{1, u"one"}}));

    src.Close(a);
    EXPECT_EQ(src.KernelWatchCount(), 1u);
    ASSERT_TRUE(WriteFile(dir.File("two"), "x"));
    EXPECT_EQ(Collect(*b, 1), (TRecords{{1, u"two"}})) << "closing one silenced the other";
    EXPECT_FALSE(a->Ready());
    src.Close(b);
    EXPECT_EQ(src.KernelWatchCount(), 0u);
}

// The events the kernel watches on Path's folder ask for, as the kernel lists
// them in /proc/self/fdinfo of every inotify descriptor of ours; 0 when none.
std::uint32_t KernelMaskOn(const std::string& Path)
{
    struct stat st;
    if (stat(Path.c_str(), &st) != 0) return 0;
    char ino[32];
    // The kernel writes the number in hexadecimal, and the spaces on both sides keep a short
    // number from matching inside a longer one.
    std::snprintf(ino, sizeof ino, " ino:%lx ", static_cast<unsigned long>(st.st_ino));
    std::uint32_t mask = 0;
    for (const auto& fd : fs::directory_iterator("/proc/self/fdinfo")) {
        std::ifstream in(fd.path());
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("inotify ", 0) != 0 || line.find(ino) == std::string::npos) continue;
            const std::size_t at = line.find(" mask:");
            // Skips the six characters of " mask:" and reads hexadecimal up to the next space.
            // Masks found on several descriptors are combined.
            if (at != std::string::npos) mask |= std::uint32_t(std::stoul(line.substr(at + 6), nullptr, 16));
        }
    }
    return mask;
}

TEST(InotifySource, OnlyAFolderWithAPortWaitingForWrittenFilesAsksForCloses)
{
    TTempDir dir, outside;
    TInotifySource src;
    int error;
    const auto plain = src.Open(dir.Path() + "/", {}, error);
    ASSERT_TRUE(plain);
    // Checked first, because a folder with no watch at all would pass the next line too.
    EXPECT_NE(KernelMaskOn(dir.Path()), 0u);
    EXPECT_EQ(KernelMaskOn(dir.Path()) & IN_CLOSE_WRITE, 0u);
    // The first flag asks for the whole tree, the second for closes of written files and for moves
    // told apart from creations.
    const auto waiting = src.Open(dir.Path() + "/", {false, true}, error);
    ASSERT_TRUE(waiting);
    // The second port shares the watch, so its mask was widened in place.
    EXPECT_EQ(src.KernelWatchCount(), 1u);
    EXPECT_NE(KernelMaskOn(dir.Path()) & IN_CLOSE_WRITE, 0u);

    ASSERT_TRUE(WriteFile(dir.File("a"), "x"));
    ASSERT_TRUE(WriteFile(outside.File("b"), "x"));
    // "b" was written elsewhere, so this folder sees only its arrival.
    fs::rename(outside.File("b"), dir.File("b"));
    EXPECT_EQ(Collect(*waiting, 3),
              (TRecords{{1, u"a"}, {FILE_ACTION_WRITE_CLOSED, u"a"}, {FILE_ACTION_MOVED_IN, u"b"}}));
    // The plain port shares that watch but gets no close, and the file moved in reaches it as an
    // ordinary addition.
    EXPECT_EQ(Collect(*plain, 2), (TRecords{{1, u"a"}, {1, u"b"}}));
    // A plain port opened later takes nothing away from the waiting one.
    const auto later = src.Open(dir.Path() + "/", {}, error);
    EXPECT_NE(KernelMaskOn(dir.Path()) & IN_CLOSE_WRITE, 0u);
    src.Close(later);

    src.Close(waiting);
    // When the last waiting port goes, the mask must be narrowed again although the plain port
    // keeps the watch alive.
    EXPECT_EQ(KernelMaskOn(dir.Path()) & IN_CLOSE_WRITE, 0u)
        << "the folder still asks for closes with no port waiting for them";
    ASSERT_TRUE(WriteFile(dir.File("c"), "x"));
    EXPECT_EQ(Collect(*plain, 1), (TRecords{{1, u"c"}}));
    EXPECT_FALSE(plain->Ready());
    src.Close(plain);
    EXPECT_EQ(KernelMaskOn(dir.Path()), 0u);
}

TEST(InotifySource, EveryFolderOfATreeThatWaitsForWrittenFilesAsksForCloses)
{
    TTempDir dir;
    fs::create_directory(dir.File("sub"));
    TInotifySource src;
    int error;
    const auto port = src.Open(dir.Path() + "/", {true, true}, error);
    ASSERT_TRUE(port) << error;
    fs::create_directory(dir.File("new"));
    // The watch on a new folder is added only after its event has been read, so the test waits for
    // it.
    ASSERT_TRUE(WaitFor([&] { return KernelMaskOn(dir.File("new")) != 0; }));
    for (const char* folder : {"", "sub", "new"})
        EXPECT_NE(KernelMaskOn(dir.File(folder)) & IN_CLOSE_WRITE, 0u) << folder;
    ASSERT_TRUE(WriteFile(dir.File("sub/a"), "x"));
    EXPECT_EQ(Collect(*port, 2), (TRecords{{1, u"sub/a"}, {FILE_ACTION_WRITE_CLOSED, u"sub/a"}}));
    src.Close(port);
}

TEST(InotifySource, AMoveBetweenWatchedFoldersIsARemovalAndAnAddition)
{
    TTempDir dir;
    fs::create_directory(dir.File("from"));
    fs::create_directory(dir.File("to"));
    TInotifySource src;
    int error;
    const auto from = src.Open(dir.File("from/"), {}, error);
    const auto to = src.Open(dir.File("to/"), {}, error);
    ASSERT_TRUE(from && to);
    ASSERT_TRUE(WriteFile(dir.File("from/f.txt"), "x"));
    EXPECT_EQ(Collect(*from, 1), (TRecords{{1, u"f.txt"}}));
    // The kernel links both halves by a cookie, but each port knows only its own folder: the first
    // gets a removal and the second an addition.
    fs::rename(dir.File("from/f.txt"), dir.File("to/f.txt"));
    EXPECT_EQ(Collect(*from, 1), (TRecords{{2, u"f.txt"}}));
    EXPECT_EQ(Collect(*to, 1), (TRecords{{1, u"f.txt"}}));
    // Moved out of every watched folder: a removal once the wait for a partner is over.
    fs::rename(dir.File("to/f.txt"), dir.File("f.txt"));
    EXPECT_EQ(Collect(*to, 1), (TRecords{{2, u"f.txt"}}));
    src.Close(from);
    src.Close(to);
}

TEST(InotifySource, ALostFolderNeverReachesAPortOpenedAgain)
{
    // Deleted, moved away, and closed by ourselves: in each case the old
    // descriptor's IN_IGNORED must not reach the port opened next.
    enum { Delete, MoveAway, CloseOnly };
    for (const int how : {Delete, MoveAway, CloseOnly}) {
        SCOPED_TRACE(how);
        TTempDir dir;
        const std::string watched = dir.File("w");
        fs::create_directory(watched);
        TInotifySource src;
        int error;
        const auto old = src.Open(watched + "/", {}, error);
        ASSERT_TRUE(old);
        if (how == Delete) fs::remove(watched);
        if (how == MoveAway) fs::rename(watched, dir.File("elsewhere"));
        if (how == CloseOnly) src.Close(old);
        if (how != CloseOnly) {
            // Only a folder deleted or moved away reports a loss. The port stays open after that
            // and still has to be closed by its owner.
            const auto d = Next(*old);
            ASSERT_TRUE(d);
            EXPECT_EQ(d->Status, TChangePort::psFolderLost);
            src.Close(old);
        }
        fs::create_directory(watched);
        const auto reopened = src.Open(watched + "/", {}, error);
        ASSERT_TRUE(reopened);
        ASSERT_TRUE(WriteFile(watched + "/new", "x"));
        // The first delivery decides: an event left over from the old descriptor would arrive
        // ahead of the new file and show up here.
        const auto d = Next(*reopened);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->Status, TChangePort::psRecords);
        EXPECT_EQ(d->Records, (TRecords{{1, u"new"}}));
        src.Close(reopened);
        EXPECT_EQ(src.KernelWatchCount(), 0u);
    }
}

TEST(InotifySource, AFolderReadWhileFilesAreMadeInItReportsEachOnce)
{
    // The read of a folder that came back races the files being made in it:
    // each is reported, once, whether its event or the read saw it first.
    TTempDir dir;
    // The many old files make the read long enough for the new ones to be made while it runs.
    constexpr int kBefore = 20000, kDuring = 5000;
    for (int i = 0; i < kBefore; ++i) ASSERT_TRUE(WriteFile(dir.File("old" + std::to_string(i)), ""));
    TInotifySource src;
    std::atomic<bool> go{false};
    std::thread writer([&] {
        while (!go) std::this_thread::yield();
        for (int i = 0; i < kDuring; ++i) WriteFile(dir.File("new" + std::to_string(i)), "");
    });
    // Released just before the folder is opened, so that the writing and the reading overlap.
    go = true;
    int error;
    // Unlike Open, this also reports the files already in the folder, as additions.
    const auto port = src.OpenPresent(dir.Path() + "/", {}, error);
    // Joined before the assertion below, because leaving the test with a joinable thread would end
    // the whole process.
    writer.join();
    ASSERT_TRUE(port) << error;
    // The mark's event comes after those of every file made before it.
    ASSERT_TRUE(WriteFile(dir.File("mark"), ""));
    std::map<std::u16string, int> seen;
    while (!seen.count(u"mark")) {
        const auto d = Next(*port);
        ASSERT_TRUE(d && d->Status == TChangePort::psRecords) << seen.size() << " names so far";
        for (const auto& [action, name] : d->Records) {
            EXPECT_EQ(action, 1u) << std::string(name.begin(), name.end());
            ++seen[name];
        }
    }
    // 20000 old files, 5000 new ones and the mark: 25001 names.
    EXPECT_EQ(seen.size(), std::size_t(kBefore + kDuring + 1));
    for (const auto& [name, count] : seen) EXPECT_EQ(count, 1) << std::string(name.begin(), name.end());
    src.Close(port);
}

// Await calls back once when a folder exists that may not be there yet. Until then it holds one
// watch on an ancestor that does exist, and has to move along as levels appear, arrive together or
// vanish.
TEST(InotifySource, AWaitEndsWhenTheFolderIsThereHoweverItCameAndLeavesNoWatch)
{
    enum THow { Already, MadeAtOnce, LevelByLevel, MovedIn, AncestorMadeAgain, Cancelled };
    const std::pair<THow, const char*> cases[] = {
        {Already, "already there"},
        {MadeAtOnce, "made with its parents at once"},
        {LevelByLevel, "made one level at a time"},
        {MovedIn, "a tree holding it moved in"},
        {AncestorMadeAgain, "the watched ancestor deleted and made again"},
        {Cancelled, "given up"},
    };
    for (const auto& [how, title] : cases) {
        SCOPED_TRACE(title);
        TTempDir dir;
        TInotifySource src;
        const std::string want = dir.File("a/b/c");
        if (how == Already) fs::create_directories(want);
        if (how == AncestorMadeAgain) fs::create_directories(dir.File("a"));
        std::atomic<int> calls{0};
        const auto await = src.Await(want + "/", [&] { ++calls; });
        ASSERT_TRUE(await);
        if (how == Already) {
            // For a folder already there the callback has run before Await returns, and nothing
            // stays registered.
            EXPECT_EQ(calls, 1);
            EXPECT_EQ(src.AwaitCount(), 0u);
            continue;
        }
        EXPECT_EQ(calls, 0);
        EXPECT_EQ(src.AwaitCount(), 1u);
        EXPECT_EQ(src.KernelWatchCount(), 1u);
        switch (how) {
        case MadeAtOnce:
            // The deeper levels may be made before a watch on "a" is in place, so their events can
            // be missed and each new level has to be looked into.
            fs::create_directories(want);
            break;
        case LevelByLevel:
            for (const char* level : {"a", "a/b", "a/b/c"}) fs::create_directory(dir.File(level));
            break;
        case MovedIn:
            fs::create_directories(dir.File("elsewhere/b/c"));
            // A single event, for "a", brings all three levels; no further event will tell of "b"
            // or "c".
            fs::rename(dir.File("elsewhere"), dir.File("a"));
            break;
        case AncestorMadeAgain:
            // Takes away the very folder being watched, so the wait has to fall back to the one
            // above it.
            fs::remove(dir.File("a"));
            fs::create_directories(dir.File("a/b"));
            fs::create_directories(want);
            break;
        case Cancelled:
            src.CancelAwait(await);
            break;
        default:
            break;
        }
        if (how == Cancelled) {
            EXPECT_EQ(src.AwaitCount(), 0u);
            EXPECT_EQ(src.KernelWatchCount(), 0u);
            continue;
        }
        ASSERT_TRUE(WaitFor([&] { return calls == 1; }));
        // Read as soon as the callback has been counted, so the await and its watch must be gone
        // before the callback runs, not after.
        EXPECT_EQ(src.AwaitCount(), 0u);
        EXPECT_EQ(src.KernelWatchCount(), 0u);
    }
}

// Records from Port up to the added file Mark (made now in Top), which is
// left out: every event of what was done before it has come by then.
TRecords UntilMark(TChangePort& Port, const std::string& Top, const std::u16string& Mark)
{
    // Each call needs a new mark name: writing an existing file creates nothing, and no addition
    // would come. The name must be ASCII, since its units are narrowed to bytes.
    EXPECT_TRUE(WriteFile(Top + "/" + std::string(Mark.begin(), Mark.end()), ""));
    TRecords all;
    for (;;) {
        const auto d = Next(Port);
        if (!d || d->Status != TChangePort::psRecords) {
            ADD_FAILURE() << "no mark, " << all.size() << " records";
            return all;
        }
        for (const auto& r : d->Records) {
            // Returns only on an addition of exactly this name; any other record goes to the
            // caller, expected or not.
            if (r == std::pair<std::uint32_t, std::u16string>{1, Mark}) return all;
            all.push_back(r);
        }
    }
}

// For steps whose records have no fixed order, such as the files found by reading a folder that
// was moved in.
TRecords Sorted(TRecords R)
{
    std::sort(R.begin(), R.end());
    return R;
}

TEST(InotifySource, ATreeReportsPathsBelowItAndFollowsItsFoldersAsTheyChange)
{
    TTempDir dir;
    const std::string top = dir.File("top");
    fs::create_directories(top + "/s1/s2");
    ASSERT_TRUE(WriteFile(top + "/s1/old.txt", ""));
    fs::create_directories(dir.File("outside/in/deep"));
    ASSERT_TRUE(WriteFile(dir.File("outside/in/f.txt"), ""));
    ASSERT_TRUE(WriteFile(dir.File("outside/in/deep/g.txt"), ""));
    fs::create_directories(dir.File("elsewhere"));
    TInotifySource src;
    int error;
    const auto port = src.Open(top, {true, false}, error);
    ASSERT_TRUE(port) << error;
    // The top, s1 and s1/s2: a tree needs one watch for each folder, since inotify does not look
    // below the folder it is given.
    EXPECT_EQ(src.KernelWatchCount(), 3u);

    {
        SCOPED_TRACE("a file below, and what was there before is not reported");
        ASSERT_TRUE(WriteFile(top + "/s1/s2/b.txt", ""));
        EXPECT_EQ(UntilMark(*port, top, u"m1"), (TRecords{{1, u"s1/s2/b.txt"}}));
    }
    {
        SCOPED_TRACE("a folder made and filled at once");
        // The inner folders and the file may exist before the outer ones are watched, so new
        // folders have to be read as well. Only the file is reported; added folders are not.
        fs::create_directories(top + "/a/b/c");
        ASSERT_TRUE(WriteFile(top + "/a/b/c/x.txt", ""));
        EXPECT_EQ(UntilMark(*port, top, u"m2"), (TRecords{{1, u"a/b/c/x.txt"}}));
    }
    {
        SCOPED_TRACE("a folder moved in brings its files");
        fs::rename(dir.File("outside/in"), top + "/in");
        EXPECT_EQ(Sorted(UntilMark(*port, top, u"m3")), (TRecords{{1, u"in/deep/g.txt"}, {1, u"in/f.txt"}}));
    }
    {
        SCOPED_TRACE("a folder moved out is gone as a whole and no longer watched");
        fs::rename(top + "/in", dir.File("elsewhere/in"));
        // One record for the whole folder, marked by the slash at its end; the files in it are not
        // listed.
        EXPECT_EQ(UntilMark(*port, top, u"m4"), (TRecords{{2, u"in/"}}));
        // An inotify watch follows the folder itself, not its path. Unless the watches below "in"
        // were removed, these writes would still be reported under the old path.
        ASSERT_TRUE(WriteFile(dir.File("elsewhere/in/later.txt"), ""));
        ASSERT_TRUE(WriteFile(dir.File("elsewhere/in/deep/later.txt"), ""));
        EXPECT_EQ(UntilMark(*port, top, u"m5"), TRecords{});
    }
    {
        SCOPED_TRACE("a folder renamed inside the tree: gone, and its files new under the new name");
        fs::rename(top + "/a", top + "/z");
        // Not a pair of 4 and 5: the old name goes as a whole, and the files are found again by
        // reading the folder under its new name.
        EXPECT_EQ(UntilMark(*port, top, u"m6"), (TRecords{{2, u"a/"}, {1, u"z/b/c/x.txt"}}));
        // A change made after the rename shows that the deeper watches now carry the new path.
        ASSERT_TRUE(WriteFile(top + "/z/b/y.txt", ""));
        EXPECT_EQ(UntilMark(*port, top, u"m7"), (TRecords{{1, u"z/b/y.txt"}}));
    }
    {
        SCOPED_TRACE("a folder deleted");
        fs::remove_all(top + "/z");
        // Deleting works from the inside out, so each file and each folder has an event of its
        // own: two files and three folders.
        EXPECT_EQ(Sorted(UntilMark(*port, top, u"m8")),
                  Sorted({{2, u"z/b/c/x.txt"}, {2, u"z/b/y.txt"}, {2, u"z/b/c/"}, {2, u"z/b/"}, {2, u"z/"}}));
    }
    {
        SCOPED_TRACE("a link to a folder is a name, not a folder of the tree");
        fs::create_directory_symlink(dir.File("elsewhere"), top + "/link");
        // The kernel does not mark a new link as a folder, even if it points to one, so it is an
        // ordinary name and what it points to is not followed.
        EXPECT_EQ(UntilMark(*port, top, u"m9"), (TRecords{{1, u"link"}}));
        ASSERT_TRUE(WriteFile(dir.File("elsewhere/through-link.txt"), ""));
        EXPECT_EQ(UntilMark(*port, top, u"m10"), TRecords{});
    }
    EXPECT_EQ(src.KernelWatchCount(), 3u) << "the top, s1 and s1/s2";
    EXPECT_EQ(port->FTreeError.load(), 0);
    src.Close(port);
    EXPECT_EQ(src.KernelWatchCount(), 0u);
}

// Each folder is filled and given a child right after it is made, so at any depth the files can be
// there before the watch. A source that trusted events alone would lose some.
TEST(InotifySource, TwoHundredNestedFoldersMadeAtFullSpeedAreAllReported)
{
    TTempDir dir;
    TInotifySource src;
    int error;
    const auto port = src.Open(dir.Path(), {true, false}, error);
    ASSERT_TRUE(port) << error;
    std::string path = dir.Path();
    std::u16string below;
    TRecords want;
    for (int i = 0; i < 200; ++i) {
        const std::string name = "d" + std::to_string(i);
        path += "/" + name;
        below += std::u16string(name.begin(), name.end()) + u"/";
        ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
        ASSERT_TRUE(WriteFile(path + "/f.txt", ""));
        want.push_back({1, below + u"f.txt"});
    }
    EXPECT_EQ(Sorted(UntilMark(*port, dir.Path(), u"mark")), Sorted(want));
    // The 200 folders and the top.
    EXPECT_EQ(src.KernelWatchCount(), 201u);
    src.Close(port);
    EXPECT_EQ(src.KernelWatchCount(), 0u);
}

TEST(InotifySource, InjectedOverflowReachesEveryOpenPortOnce)
{
    TTempDir dir;
    fs::create_directory(dir.File("x"));
    TInotifySource src;
    int error;
    const auto a = src.Open(dir.Path() + "/", {}, error);
    const auto b = src.Open(dir.File("x/"), {}, error);
    const auto closed = src.Open(dir.File("x/"), {}, error);
    src.Close(closed);
    // Passes the event in as if it had been read from the kernel, since a real overflow is hard to
    // bring about. With descriptor -1 it must go to every open port, including both folders here.
    src.Inject({Ev(-1, IN_Q_OVERFLOW)});
    for (const auto& port : {a, b}) {
        const auto d = Next(*port);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->Status, TChangePort::psOverflow);
        EXPECT_FALSE(port->Ready());
    }
    EXPECT_FALSE(closed->Ready());
    src.Close(a);
    src.Close(b);
}

// A failed poll must not end the reading: the failure is counted and its code kept, and a real
// change made afterwards still arrives.
TEST(InotifySource, AFailedPollIsKeptAndTheReaderGoesOn)
{
    TTempDir dir;
    TInotifySource src;
    int error;
    const auto port = src.Open(dir.Path() + "/", {}, error);
    ASSERT_TRUE(port) << error;
    EXPECT_EQ(src.ReaderError(), 0);
    src.InjectReaderFailure(EIO);
    ASSERT_TRUE(WaitFor([&] { return src.ReaderFailures() == 1; }));
    EXPECT_EQ(src.ReaderError(), EIO);
    ASSERT_TRUE(WriteFile(dir.File("after"), "x"));
    EXPECT_EQ(Collect(*port, 1), (TRecords{{1, u"after"}})) << "the reader ended after the failure";
    EXPECT_EQ(src.ReaderError(), EIO) << "a later success does not clear the failure";
    src.Close(port);
}

// A worker like a watcher's: idle, waits on its port, hands every delivery to
// the main thread through Synchronize and waits there.
class TRelay : public TThread {
public:
    explicit TRelay(TChangePort& Port) : FPort(Port) { SetPriority(tpIdle); }
    // The flag is set first, so that the worker woken from its wait sees it and leaves its loop.
    // The thread must be finished before the members it uses are destroyed, so this cannot be left
    // to the base class.
    ~TRelay() override
    {
        Terminate();
        FPort.Wake();
        StopAndWait();
    }
    // Main thread only.
    std::vector<std::u16string> FNames;
    // Needs no lock: the worker touches it and FNames only inside Synchronize, and so on the main
    // thread.
    int FOverflows = 0;

protected:
    void Execute() override
    {
        alignas(4) unsigned char buffer[4097];
        while (!Terminated()) {
            std::memset(buffer, 0, sizeof buffer);
            std::uint32_t bytes;
            const TChangePort::TStatus status = FPort.Wait(buffer, sizeof buffer, bytes);
            // A wake carries no changes; going round again tests whether the thread was told to
            // end.
            if (status == TChangePort::psWake) continue;
            // Capturing by reference works because Synchronize returns only when the call has run,
            // so buffer and status stay as they are meanwhile.
            Synchronize([&] {
                if (status == TChangePort::psOverflow) ++FOverflows;
                if (status == TChangePort::psRecords)
                    for (const auto& [action, n] : Walk(buffer, sizeof buffer)) FNames.push_back(n);
            });
        }
    }

private:
    // Held by reference, so the port must outlive the worker.
    TChangePort& FPort;
};

// An idle worker that waits once for its port's changes and keeps reading
// after the wait, as a watcher's worker does, noting its policy before the
// wait, after it and after it gave the reading up.
class TCarrier : public TThread {
public:
    explicit TCarrier(TChangePort& Port) : FPort(Port) { SetPriority(tpIdle); }
    ~TCarrier() override
    {
        Terminate();
        FPort.Wake();
        StopAndWait();
    }
    // -1 means the step was not reached. They are atomic because the test reads them from another
    // thread.
    std::atomic<int> FBefore{-1}, FCarrying{-1}, FAfter{-1};
    std::atomic<pid_t> FTid{0};

protected:
    void Execute() override
    {
        FBefore = Policy();
        // Set after the first policy is noted, so a thread id other than 0 tells the test that the
        // worker has begun and FBefore is there.
        FTid = gettid();
        alignas(4) unsigned char buffer[4097] = {};
        std::uint32_t bytes;
        // The last argument keeps the reading role after the wait. On any other status the thread
        // ends with FCarrying still -1, which fails the test.
        if (FPort.Wait(buffer, sizeof buffer, bytes, true) != TChangePort::psRecords) return;
        FCarrying = Policy();
        FPort.StopReading();
        FAfter = Policy();
    }

private:
    static int Policy()
    {
        sched_param p{};
        int policy = -1;
        pthread_getschedparam(pthread_self(), &policy, &p);
        return policy;
    }
    TChangePort& FPort;
};

// An idle thread never preempts on waking: the one that reads the kernel's
// queue and carries what it read on runs at the normal policy meanwhile, and
// is idle again once it gives the reading up.
TEST(InotifySource, AnIdleWorkerCarriesChangesAtTheNormalPolicyWhileItReads)
{
    TTempDir dir;
    TInotifySource src;
    int error = -1;
    const auto port = src.Open(dir.Path() + "/", {}, error);
    ASSERT_TRUE(port) << error;
    {
        TCarrier carrier(*port);
        carrier.Resume();
        // Asleep after noting its policy, it waits in the port with nothing
        // queued: as the holder of the reading role, in the reader's poll.
        ASSERT_TRUE(WaitFor([&] {
            const pid_t tid = carrier.FTid.load();
            if (tid == 0) return false;
            const std::string stat = ReadFile("/proc/self/task/" + std::to_string(tid) + "/stat");
            // The thread's name stands in brackets and may itself hold one, so the last bracket is
            // taken. The state letter follows it, and S means sleeping.
            const std::size_t close = stat.rfind(')');
            return close != std::string::npos && stat.compare(close, 3, ") S") == 0;
        }));
        ASSERT_TRUE(WriteFile(dir.File("a.txt"), "x"));
        ASSERT_TRUE(WaitFor([&] { return carrier.Finished(); }));
        // SCHED_BATCH is what tpIdle amounts to here; while carrying changes the worker must run
        // as SCHED_OTHER.
        EXPECT_EQ(carrier.FBefore.load(), SCHED_BATCH);
        EXPECT_EQ(carrier.FCarrying.load(), SCHED_OTHER);
        EXPECT_EQ(carrier.FAfter.load(), SCHED_BATCH);
    }
    src.Close(port);
}

// The port has to hold nearly everything, because the worker stands still with its first delivery
// until the main thread runs queued calls again.
TEST(InotifySource, ThreeHundredThousandFilesWhileTheMainThreadIsBlockedAllArrive)
{
    constexpr int count = 300000;
    TTempDir dir;
    TInotifySource src;
    int error;
    const auto port = src.Open(dir.Path() + "/", {}, error);
    ASSERT_TRUE(port) << error;
    TRelay relay(*port);
    relay.Resume();
    // The main thread makes the files and runs no queued call meanwhile: the
    // worker waits in Synchronize with its first delivery, the rest queues.
    char name[16];
    for (int i = 0; i < count; ++i) {
        std::snprintf(name, sizeof name, "f%07d.dat", i);
        const int fd = open(dir.File(name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << name;
        close(fd);
    }
    const auto deadline = Clock::now() + 240s;
    // Ends when every file has come, at the first overflow, since the count can then no longer be
    // reached, or at the deadline. The worker's calls run inside the wait, on this thread.
    while (relay.FNames.size() < std::size_t(count) && relay.FOverflows == 0 && Clock::now() < deadline)
        WaitAndCheckSynchronize(Clock::now() + 100ms);
    EXPECT_EQ(relay.FOverflows, 0);
    // Stops here when names are missing, because the loop below indexes up to count.
    ASSERT_EQ(relay.FNames.size(), std::size_t(count));
    bool inOrder = true;
    // Goes no further than the first name out of place.
    for (int i = 0; i < count && inOrder; ++i) {
        std::snprintf(name, sizeof name, "f%07d.dat", i);
        inOrder = relay.FNames[std::size_t(i)] == NameToUtf16(name);
    }
    EXPECT_TRUE(inOrder) << "every file once, in the order made";
    src.Close(port);
}

} // namespace
