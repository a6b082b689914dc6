#include "ErrorWriter.h"
#include "Text.h"
#include "Unescape.h"
#include "WatchMain.h"

#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <optional>
#include <string>
#include <unistd.h>
#include <utility>

namespace {

// Nothing a terminal acts on, nothing that splits a line or reorders it,
// nothing that is not UTF-8.
bool Inert(const std::string& Text)
{
    if (!IsValidUtf8(Text)) return false;
    std::size_t pos = 0;
    char32_t cp;
    while (pos < Text.size()) {
        Utf8Next(Text, pos, cp);
        if (cp < 0x20 || (cp >= 0x7f && cp <= 0x9f) || cp == 0x61c || cp == 0x200e || cp == 0x200f ||
            (cp >= 0x2028 && cp <= 0x202e) || (cp >= 0x2066 && cp <= 0x2069))
            return false;
    }
    return true;
}

TEST(EscapeField, OneLineThatCannotRewriteTheTerminalAndReadsBackExactly)
{
    using namespace std::string_literals;
    struct TRow {
        std::string In, Out;
    } rows[] = {
        {"", ""},
        {"plain name.txt", "plain name.txt"},
        {"a\tb", "a\\tb"},
        {"line\nbreak", "line\\nbreak"},
        {"cr\r", "cr\\r"},
        {"back\\slash", "back\\\\slash"},
        // An escaped backslash before a t or an x must not read back as an escape.
        {"\\t", "\\\\t"},
        {"\\x41", "\\\\x41"},
        {"\t\n\r\\", "\\t\\n\\r\\\\"},
        // A name that would move the cursor up and wipe the line above.
        {"\x1b[1A\x1b[2K.txt", "\\x1b[1A\\x1b[2K.txt"},
        {"a\0b"s, "a\\x00b"},
        {"\x01\x07\x08\x1f\x7f", "\\x01\\x07\\x08\\x1f\\x7f"},
        // Valid UTF-8 passes whole: Cyrillic, a 4-byte character, quotes, shell text.
        {"Текст \"1\" $(x) \xf0\x9f\x98\x80", "Текст \"1\" $(x) \xf0\x9f\x98\x80"},
        // Bytes that are not part of valid UTF-8, each on its own: a stray byte, a
        // lone continuation, a cut sequence, an overlong form, a surrogate, past U+10FFFF.
        {"re\xffport.txt", "re\\xffport.txt"},
        {"\x80", "\\x80"},
        {"end\xd0", "end\\xd0"},
        {"\xd0\xd0\xb6", "\\xd0\xd0\xb6"},
        {"\xc0\xaf", "\\xc0\\xaf"},
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"..\xff", "..\\xff"},
        // C1 controls: CSI moves the cursor like ESC [ does, NEL breaks the line.
        {"\xc2\x9b"
         "1A\xc2\x9b"
         "2K.txt",
         "\\u009b1A\\u009b2K.txt"},
        {"a\xc2\x85"
         "b \xc2\x80\xc2\x9f",
         "a\\u0085b \\u0080\\u009f"},
        // The line and paragraph separators, and a name whose shown order an
        // override, an isolate or a mark would turn round.
        {"a\u2028b\u2029", "a\\u2028b\\u2029"},
        {"invoice\u202Efdp.exe", "invoice\\u202efdp.exe"},
        {"\u202A\u202B\u202C\u202D x \u2066\u2067\u2068\u2069",
         "\\u202a\\u202b\\u202c\\u202d x \\u2066\\u2067\\u2068\\u2069"},
        {"\u200E\u200F\u061C", "\\u200e\\u200f\\u061c"},
        // Their neighbours are ordinary text.
        {"\xc2\xa0\u2027\u202F\u2065\u206A\u200D", "\xc2\xa0\u2027\u202F\u2065\u206A\u200D"},
    };
    for (const TRow& r : rows) {
        const std::string escaped = EscapeField(r.In);
        EXPECT_EQ(escaped, r.Out) << r.Out;
        EXPECT_TRUE(Inert(escaped)) << r.Out;
        EXPECT_EQ(Unescape(escaped), r.In) << r.Out;
    }
    // Every single byte, and every byte after a lead byte that waits for more.
    for (int b = 0; b < 256; ++b) {
        for (const std::string& in : {std::string(1, char(b)), "\xe2\x82"s + char(b)}) {
            const std::string escaped = EscapeField(in);
            EXPECT_TRUE(Inert(escaped)) << b;
            EXPECT_EQ(Unescape(escaped), in) << b;
        }
    }
}

// Sets TZ for one row and puts the old value back.
class TZone {
public:
    explicit TZone(const char* Tz)
    {
        if (const char* old = std::getenv("TZ")) FOld = old;
        setenv("TZ", Tz, 1);
        tzset();
    }
    ~TZone()
    {
        if (FOld) setenv("TZ", FOld->c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> FOld;
};

TEST(FormatIsoTime, LocalTimeWithMillisecondsAndOffset)
{
    struct TRow {
        const char* Tz;
        int Y, Mo, D, H, Mi, S, Ms;
        const char* Out;
    } rows[] = {
        {"UTC0", 2026, 12, 22, 18, 31, 39, 123, "2026-12-22T18:31:39.123+00:00"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 2026, 12, 22, 18, 31, 39, 123, "2026-12-22T18:31:39.123+01:00"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 2026, 7, 1, 0, 0, 0, 0, "2026-07-01T00:00:00.000+02:00"},
        // Just before and after the spring change (02:00 local becomes 03:00).
        {"CET-1CEST,M3.5.0,M10.5.0/3", 2026, 3, 29, 1, 59, 59, 999, "2026-03-29T01:59:59.999+01:00"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 2026, 3, 29, 3, 0, 0, 1, "2026-03-29T03:00:00.001+02:00"},
        {"EST5EDT,M3.2.0,M11.1.0", 2027, 1, 5, 23, 59, 59, 999, "2027-01-05T23:59:59.999-05:00"},
        {"<+0530>-5:30", 2026, 2, 28, 9, 5, 7, 40, "2026-02-28T09:05:07.040+05:30"},
        {"<-0330>3:30", 2024, 2, 29, 12, 0, 0, 500, "2024-02-29T12:00:00.500-03:30"},
    };
    for (const TRow& r : rows) {
        TZone zone(r.Tz);
        EXPECT_EQ(FormatIsoTime(EncodeDateTime(r.Y, r.Mo, r.D, r.H, r.Mi, r.S, r.Ms)), r.Out) << r.Tz;
    }
}

TEST(FormatIsoTime, NowRoundTripsThroughTheOffset)
{
    // The offset printed with a local time must lead back to the same instant.
    TZone zone("EST5EDT,M3.2.0,M11.1.0");
    const auto now = std::chrono::system_clock::now();
    const std::string text = FormatIsoTime(DateTimeFromTimePoint(now));
    std::tm t{};
    ASSERT_NE(strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &t), nullptr) << text;
    const int sign = text[23] == '-' ? -1 : 1;
    const long offset = sign * (std::stol(text.substr(24, 2)) * 3600 + std::stol(text.substr(27, 2)) * 60);
    const std::time_t utc = timegm(&t) - offset;
    EXPECT_LE(std::llabs(std::chrono::system_clock::to_time_t(now) - utc), 1) << text;
}

TEST(FormatEventLine, FiveTabSeparatedEscapedFields)
{
    TZone zone("UTC0");
    TInfoCallBack info;
    info.Name = "Texts\tall";
    info.Dir = "/tmp/in\nbox/";
    info.FileName = "a\\b.txt";
    info.Action = 5;
    info.Time = EncodeDateTime(2026, 12, 22, 18, 31, 39, 123);
    EXPECT_EQ(FormatEventLine(info), "2026-12-22T18:31:39.123+00:00\t5\tTexts\\tall\t/tmp/in\\nbox/\ta\\\\b.txt\n");
}

TEST(ParseWatchOptions, Table)
{
    struct TRow {
        std::vector<std::string> Args;
        TParseResult Result;
        std::string Ini;
        bool NoRun, Ready;
        std::int64_t Count;
    } rows[] = {
        {{}, prRun, "", false, false, 0},
        {{"--ini", "/x/y.ini", "--no-run", "--ready", "--count", "7"}, prRun, "/x/y.ini", true, true, 7},
        {{"--ini=/a b.ini", "--count=123456789012"}, prRun, "/a b.ini", false, false, 123456789012},
        // A path that looks like an option is still the value.
        {{"--ini", "--ready"}, prRun, "--ready", false, false, 0},
        {{"--help", "--bogus"}, prHelp, "", false, false, 0},
        {{"-h"}, prHelp, "", false, false, 0},
        {{"--version"}, prVersion, "", false, false, 0},
        {{"--bogus"}, prError, "", false, false, 0},
        {{"-x"}, prError, "", false, false, 0},
        {{"stray"}, prError, "", false, false, 0},
        {{"--ini"}, prError, "", false, false, 0},
        {{"--ini="}, prError, "", false, false, 0},
        {{"--count"}, prError, "", false, false, 0},
        {{"--count", "0"}, prError, "", false, false, 0},
        {{"--count", "-3"}, prError, "", false, false, 0},
        {{"--count", "3x"}, prError, "", false, false, 0},
        {{"--count", "9999999999999999999"}, prError, "", false, false, 0},
        {{"--ready=yes"}, prError, "", false, false, 0},
    };
    for (const TRow& r : rows) {
        std::string joined;
        for (const std::string& a : r.Args) joined += a + " ";
        TWatchOptions o;
        std::string error;
        const TParseResult result = ParseWatchOptions(r.Args, o, error);
        EXPECT_EQ(result, r.Result) << joined;
        if (result == prError) {
            EXPECT_FALSE(error.empty()) << joined;
            EXPECT_EQ(error.find('\n'), std::string::npos) << joined;
        } else if (result == prRun) {
            EXPECT_EQ(o.IniPath, r.Ini) << joined;
            EXPECT_EQ(o.HasIni, !r.Ini.empty()) << joined;
            EXPECT_EQ(o.NoRun, r.NoRun) << joined;
            EXPECT_EQ(o.Ready, r.Ready) << joined;
            EXPECT_EQ(o.Count, r.Count) << joined;
        }
    }
}

// A write that must not wait leaves what a full pipe does not take, and only
// that, and writes whole lines wherever it can: a pipe with room, a line
// longer than one atomic write, a file (which refuses to be written without
// waiting), a pipe with no reader.
TEST(WriteTo, WithoutWaitingWritesWhatFitsAndKeepsTheRest)
{
    struct TRow {
        const char* Name;
        enum { kPipe, kFullPipe, kClosedPipe, kFile } Target;
        std::size_t Bytes;
        TWriteResult Result;
        std::size_t Left;
    } rows[] = {
        {"pipe with room", TRow::kPipe, 58, wrDone, 0},
        {"longer than one atomic write", TRow::kPipe, 3 * PIPE_BUF + 7, wrDone, 0},
        {"full pipe", TRow::kFullPipe, 58, wrPending, 58},
        {"pipe without a reader", TRow::kClosedPipe, 58, wrClosed, 58},
        {"file", TRow::kFile, 3 * PIPE_BUF + 7, wrDone, 0},
    };
    // As the program does: a pipe without a reader is an error, not a signal.
    const auto oldPipe = std::signal(SIGPIPE, SIG_IGN);
    char path[] = "/tmp/sentinax-writeto-XXXXXX";
    const int file = mkstemp(path);
    ASSERT_GE(file, 0);
    unlink(path);
    for (const TRow& row : rows) {
        int fds[2] = {-1, -1};
        if (row.Target == TRow::kFile) {
            fds[1] = file;
        } else {
            ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
        }
        if (row.Target == TRow::kFullPipe) {
            // Filled through its own flag, then blocking again: a write that
            // waited would hang here.
            fcntl(fds[1], F_SETFL, O_NONBLOCK);
            const std::string block(4096, 'f');
            while (write(fds[1], block.data(), block.size()) > 0) {}
            fcntl(fds[1], F_SETFL, 0);
        }
        if (row.Target == TRow::kClosedPipe) close(std::exchange(fds[0], -1));
        std::string data(row.Bytes, 'x');
        data.back() = '\n';
        int error = 0;
        EXPECT_EQ(WriteTo(fds[1], data, -1, false, error), row.Result) << row.Name;
        EXPECT_EQ(data.size(), row.Left) << row.Name;
        std::string got(row.Bytes + 1, '\0');
        if (row.Target == TRow::kPipe) {
            EXPECT_EQ(read(fds[0], got.data(), got.size()), ssize_t(row.Bytes)) << row.Name;
        } else if (row.Target == TRow::kFile) {
            EXPECT_EQ(pread(file, got.data(), got.size(), 0), ssize_t(row.Bytes)) << row.Name;
        }
        if (fds[0] >= 0) close(fds[0]);
        if (row.Target != TRow::kFile) close(fds[1]);
    }
    close(file);
    std::signal(SIGPIPE, oldPipe);
}

} // namespace
