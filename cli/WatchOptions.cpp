/*
 * Turns the command-line arguments into a TWatchOptions and supplies the fixed texts shown around
 * it. Parsing is one pass from left to right: each argument is split into a name and perhaps a
 * value, checked for whether that name may carry a value, and then stored or refused. The outcome
 * travels in the return value, with a reason in Error only for prError. Nothing here prints or
 * exits; the texts are returned as strings, so the caller picks the stream and the exit code.
 */
#include "WatchOptions.h"

#include "EventFormat.h"

namespace {

// Accepts plain decimal digits only and returns false for anything else, zero included. Text that
// fails the digit or length test leaves Count untouched, but "0" is stored before it is refused,
// so Count has meaning only after true. Leading zeros are fine: "007" gives 7.
bool ParseCount(const std::string& Text, std::int64_t& Count)
{
    // The length limit keeps std::stoll from throwing: the largest 18-digit number,
    // 999999999999999999, fits in 64 signed bits, while some 19-digit numbers do not. The digit
    // test also shuts out what std::stoll would let through, such as a sign, leading blanks or
    // trailing letters as in "5x".
    if (Text.empty() || Text.size() > 18 || Text.find_first_not_of("0123456789") != std::string::npos) return false;
    Count = std::stoll(Text);
    // Zero must fail here because a Count of 0 in TWatchOptions means no limit.
    return Count > 0;
}

} // namespace

// Options is not reset first, so fields that no argument names keep what the caller passed in.
// Whatever was parsed before an error, --help or --version stays stored, so Options is complete
// only when prRun comes back. When an option is repeated, the last value wins.
TParseResult ParseWatchOptions(const std::vector<std::string>& Args, TWatchOptions& Options, std::string& Error)
{
    for (std::size_t i = 0; i < Args.size(); ++i) {
        const std::string& a = Args[i];
        // The name starts as the whole argument, so an option written without '=' can be compared
        // as it stands.
        std::string name = a, value;
        bool hasValue = false;
        const std::size_t eq = a.find('=');
        // Only arguments starting with "--" are split, and at the first '=', so "--ini=a=b" gives
        // the name "--ini" and the value "a=b". A short form such as "-h=x" stays whole and ends
        // up as an unknown option.
        if (a.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = a.substr(0, eq);
            value = a.substr(eq + 1);
            hasValue = true;
        }
        // A new option that takes a value has to be listed here as well as in the chain below.
        // Otherwise its "--name=value" form is refused and its "--name value" form leaves the
        // value to be read as an argument of its own.
        const bool takesValue = name == "--ini" || name == "--count";
        if (takesValue && !hasValue) {
            if (i + 1 >= Args.size()) {
                Error = "option " + name + " needs a value";
                return prError;
            }
            // Moving i on consumes the value, so the loop does not see it again. The next argument
            // is taken whatever it looks like: "--ini --ready" reads a file named "--ready" and
            // does not set Ready.
            value = Args[++i];
        } else if (!takesValue && hasValue) {
            Error = "option " + name + " takes no value";
            return prError;
        }

        // Returns at once, so the order of arguments matters: with "--help --bogus" the help wins,
        // with "--bogus --help" the error does.
        if (name == "-h" || name == "--help") return prHelp;
        if (name == "--version") return prVersion;
        if (name == "--no-run") Options.NoRun = true;
        else if (name == "--ready") Options.Ready = true;
        else if (name == "--ini") {
            // Reached by "--ini=" and by an empty argument after --ini. An empty IniPath stands
            // for the window's settings file, so an empty value must not pass as a path.
            if (value.empty()) {
                Error = "option --ini needs a path";
                return prError;
            }
            Options.IniPath = value;
            Options.HasIni = true;
        } else if (name == "--count") {
            if (!ParseCount(value, Options.Count)) {
                // The value is the user's own text; escaping it keeps the reason on one line even
                // if it holds a line feed.
                Error = "option --count needs a whole number above 0, not '" + EscapeField(value) + "'";
                return prError;
            }
        } else if (!a.empty() && a[0] == '-') {
            // A lone "-" and a bare "--" land here too: neither has a special meaning, and there
            // is no marker that ends the options.
            Error = "unknown option '" + EscapeField(a) + "'";
            return prError;
        } else {
            // Takes every word without a leading '-', and the empty argument, which the test above
            // excludes before looking at its first character.
            Error = "unexpected argument '" + EscapeField(a) + "'";
            return prError;
        }
    }
    // Also the result for an empty argument list.
    return prRun;
}

std::string UsageText()
{
    return "Usage: sentinax-watch [--ini PATH] [--no-run] [--ready] [--count N]\n"
           "Try 'sentinax-watch --help' for more information.\n";
}

std::string HelpText()
{
    // The adjacent literals join into one string, so each line needs its own \n, and a backslash
    // meant for the reader is doubled. The limits and intervals quoted, such as 2047 characters or
    // 10 seconds, are plain text here; changing such a behaviour means changing this wording by
    // hand.
    return "Usage: sentinax-watch [OPTION]...\n"
           "Watch the folders of the watch entries of a Sentinax settings file and print\n"
           "one line per change event, as the window would report it.\n"
           "\n"
           "  --ini PATH   read the watch entries from PATH instead of the settings file\n"
           "               the window uses\n"
           "  --no-run     do not start the entries' command lines for new files\n"
           "  --ready      print 'ready' on standard error once every entry is settled:\n"
           "               either watching, or named on standard error as not watching\n"
           "  --count N    exit after N events\n"
           "  -h, --help   show this help and exit\n"
           "  --version    show the version and exit\n"
           "\n"
           "Each event is one line on standard output, fields separated by tabs:\n"
           "  TIME  ACTION  ENTRY  FOLDER  FILE\n"
           "TIME is the local time in ISO 8601 with milliseconds and the offset from UTC,\n"
           "for example 2026-12-22T18:31:39.123+01:00. ACTION is 1 added, 2 removed,\n"
           "3 creation time changed, 4 old name and 5 new name of a rename; an entry whose\n"
           "mask takes every name ('*') also gets 0 with an empty FILE when changes were\n"
           "lost. ENTRY is the entry's name, FOLDER its folder ending in '/', FILE the\n"
           "file's name; for an entry with Subtree=1, which watches every folder below\n"
           "its folder too, the file's path below FOLDER, with '/' between the names.\n"
           "An entry with WaitWritten=1 reports a file created in its folder (and starts\n"
           "its command) once the file is complete: a quarter of a second after it was\n"
           "closed after writing, if it is still there, or when it is renamed or moved in;\n"
           "a name of a download in progress (.part, .crdownload, ...) never is; see\n"
           "sentinax-watch(1). An entry's Exclude, name patterns with '*' and '?'\n"
           "separated by ';' (for example ~$*;*.tmp), leaves out every file whose own\n"
           "name fits one of them: no line and no command, as for a name outside the\n"
           "mask; a file renamed from such a name to a name of the mask is reported as\n"
           "added (1).\n"
           "An entry with CatchUp=1 also reports, at the start and when its folder comes\n"
           "back, the files that came (1) and went (2) while it was not watching; its\n"
           "first start only records what is there.\n"
           "\n"
           "Every field is escaped, so that a line cannot be split or forged and cannot\n"
           "move or rewrite the terminal, and reads back to the exact bytes: a tab, line\n"
           "feed, carriage return and backslash are written as \\t, \\n, \\r and \\\\; every\n"
           "other control byte (0x00 to 0x1F), DEL (0x7F) and every byte that is not part\n"
           "of valid UTF-8 as \\xHH, with two lower-case hexadecimal digits; the C1\n"
           "controls U+0080 to U+009F, the line and paragraph separators U+2028 and\n"
           "U+2029 and the direction marks U+061C, U+200E, U+200F, U+202A to U+202E and\n"
           "U+2066 to U+2069 as \\uHHHH, the character's number in four lower-case\n"
           "hexadecimal digits (its UTF-8 bytes are what the name holds). Entry names,\n"
           "folders and program names in messages are escaped the same way.\n"
           "\n"
           "Messages go to standard error, one line each, starting with 'sentinax-watch: ':\n"
           "  ENTRY: waiting for folder FOLDER (REASON)\n"
           "      at the start and whenever the reason changes, for a folder that is\n"
           "      missing, is not a folder, may not be read, or cannot be watched now\n"
           "      (the inotify watch limit, for one); a missing folder is watched as\n"
           "      soon as it is made, and every other is tried again every 10 seconds\n"
           "  ENTRY: folder FOLDER went away; waiting for it\n"
           "  ENTRY: not watching FOLDER: REASON\n"
           "      for good, for instance when no thread could be started for the entry\n"
           "  ENTRY: watching FOLDER\n"
           "      once an entry named above is watched again\n"
           "  ENTRY: watching FOLDER, but part of the tree is not watched (REASON)\n"
           "      for an entry over a whole tree (Subtree=1), as soon as a folder below\n"
           "      its folder cannot be watched; changes in what is watched still come,\n"
           "      and the rest is tried every 10 seconds (its files then reported as\n"
           "      added) until 'ENTRY: watching FOLDER' says the whole tree is watched\n"
           "  ENTRY: polling FOLDER every N s (REASON)\n"
           "      once, for a folder also read every N seconds: on a share (REASON names\n"
           "      its file system), by its Poll key, or a share's mount point while the\n"
           "      share is away; see sentinax-watch(1)\n"
           "  ENTRY: folder FOLDER does not answer; trying again\n"
           "      when a read of a polled folder has not come back within 10 seconds\n"
           "  ENTRY: changes in FOLDER were lost\n"
           "      for every overflow, whatever the mask\n"
           "  cannot start PROGRAM: REASON\n"
           "      for an entry's command line that could not be started\n"
           "  reading the changes failed (REASON); changes may have been lost\n"
           "      when the kernel's queue of changes could not be read; it is read again\n"
           "  ENTRY: the state file was damaged or another entry's; set aside as PATH\n"
           "      for an entry with CatchUp=1 whose state file cannot be trusted: what is\n"
           "      in its folder is recorded without a report, as at a first start\n"
           "  ENTRY: cannot set aside the damaged state file PATH: REASON\n"
           "  ENTRY: cannot read the state file PATH: REASON\n"
           "      what is in the folder is recorded without a report\n"
           "  ENTRY: cannot write the state file PATH: REASON\n"
           "      what comes meanwhile may be reported again at the next start\n"
           "  ENTRY: no folder for the state file; not catching up\n"
           "      for an installed program without a home folder or XDG_STATE_HOME\n"
           "  SECTION (ENTRY): the value of KEY is longer than 2047 characters; ...\n"
           "      a value of the settings file that is cut where the window cuts it\n"
           "For a settings file written by hand, once at the start, about each entry\n"
           "section (Lookouts0, Lookouts1, ...) that the window would read:\n"
           "  SECTION: skipped: KEY is missing or empty\n"
           "      for Name, Dir or Ext; SECTION: skipped: there is no such section, for an\n"
           "      index below Count without a section (SECTION to SECTION: ... for a run\n"
           "      of them)\n"
           "  SECTION (ENTRY): skipped: the same entry (Name, Dir and Ext) as a section before it\n"
           "  SECTION (ENTRY): the value of KEY is not 0 or 1; it is read as STATE\n"
           "      for Subtree, WaitWritten or CatchUp written as yes, true or on (read as\n"
           "      off) or as another number (read as on)\n"
           "  SECTION (ENTRY): the mask EXT never matches: it does not start with a dot\n"
           "  SECTION (ENTRY): the folder FOLDER is taken as written: ...\n"
           "      for a folder starting with '~' or with a blank\n"
           "  SECTION: unknown keys, not read: KEY, ...\n"
           "      keys other than Name, Dir, Ext, RunFile, HideRunFile, Subtree,\n"
           "      WaitWritten, Exclude, Poll and CatchUp, each named once\n"
           "  SECTION: not read: Count in Options is COUNT\n"
           "      for an entry section at or above Count, which the window never reads\n"
           "The other entries are watched as usual.\n"
           "\n"
           "SIGINT and SIGTERM stop every watch and exit with 0. Exit status: 0 when\n"
           "stopped, by --count or because standard output was closed; 1 when the output\n"
           "could not be written; 2 for a wrong option or a settings file that cannot be\n"
           "read or holds no watch entry.\n";
}

std::string VersionText()
{
    // Building a std::string first makes each + a concatenation; two character arrays cannot be
    // added.
    return std::string(kProgram) + " " + SENTINAX_VERSION + "\n";
}
