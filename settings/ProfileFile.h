#pragma once
// The profile (INI) file format and its disk access, under the INI functions.
//
// TProfileFile is the parsed text: sections in brackets, key=value lines, the value
// raw after the first "=". Section and key names match ignoring letter case
// (Unicode, Cyrillic included) and ignoring blanks around them. Everything the
// program does not know (comments, blank lines, foreign keys) is kept as it was.
// Only the main thread uses these.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <unordered_map>
#include <vector>

class TProfileFile {
public:
    // Replaces the contents with the parse of Bytes: a leading UTF-8 byte-order mark
    // is skipped; CR LF, LF and a lone CR all end a line; a line that is not valid
    // UTF-8 is read as Windows-1251 (files of the original Windows program), so that
    // one stray byte spoils only its own line.
    void Parse(std::string_view Bytes);
    // The whole file as UTF-8 without a byte-order mark, every line ending in CR LF.
    std::string Serialize() const;
    void Clear();

    // The raw value of Key in the first section of that name, or nothing when the
    // section or the key is absent. The view lasts until the next change.
    std::optional<std::string_view> Find(std::string_view Section, std::string_view Key) const;
    // Stores Key=Value: an existing key keeps its place (and its spelling), a new key
    // goes after the last key of its section, a new section at the end of the file.
    // The caller has made sure that no name or value holds a line break.
    void Set(std::string_view Section, std::string_view Key, std::string_view Value);
    // Removes every section of that name with all its lines; false when there was none.
    bool EraseSection(std::string_view Section);
    // The names of all sections, as written between the brackets, in file order.
    std::vector<std::string> SectionNames() const;
    // The key names of the first section of that name, trimmed, in file order
    // (a key written twice is listed twice); empty when there is no such section.
    std::vector<std::string> KeyNames(std::string_view Section) const;

private:
    struct TLine {
        std::string Text;         // the line as UTF-8, without its line end
        std::string KeyUpper;     // the upper-cased, trimmed key; empty when not a key line
        std::size_t ValuePos = 0; // where the value starts in Text (after the first '=')
        bool IsKey = false;
    };
    struct TSection {
        std::string Header; // the bracket line as it stands in the file
        std::string NameUpper;
        std::vector<TLine> Lines; // the lines up to the next section
    };

    static TLine MakeLine(std::string Text);
    const TSection* FindSection(const std::string& NameUpper) const;
    void Reindex();

    std::vector<TLine> FPreamble; // lines before the first section: kept, never matched
    std::vector<TSection> FSections;
    // Upper-cased name -> index of the first section of that name in FSections.
    std::unordered_map<std::string, std::size_t> FIndex;
};

// What identifies the file on disk that a parse came from. A write by anyone else
// changes at least one of these (a replacing rename changes the inode).
struct TFileIdentity {
    bool Exists = false;
    dev_t Device = 0;
    ino_t Inode = 0;
    off_t Size = 0;
    std::int64_t MTimeNs = 0;
    bool operator==(const TFileIdentity&) const = default;
};

// The identity of Path as it is now; a file that cannot be looked at counts as
// missing.
TFileIdentity StatIdentity(const std::string& Path);

// Reads the whole of Path into Bytes with the identity of what was read. A missing
// file gives true, empty Bytes and Identity.Exists false. False with errno set when
// the file exists but cannot be read.
bool ReadProfileBytes(const std::string& Path, std::string& Bytes, TFileIdentity& Identity);

// Replaces Path with Bytes so that at every moment the path holds either the old file
// or the new one whole: a temporary file in the same folder, written and flushed to
// the disk, then renamed over the old one. The old file's permission bits (and, when
// we may, its owner) are kept; the temporary file is open to no one else meanwhile.
// A symbolic link at Path is followed only when the link and the file it names
// belong to the effective user; otherwise the write fails with EPERM. A file we may not write fails with its errno even
// where the folder would allow the rename, so a read-only file stays read-only and
// unchanged. When the folder cannot be written but the file can, the file is
// rewritten in place. On success Identity is that of the new file; on failure false
// with errno set and the old file untouched (except for a failure in the middle of
// the in-place rewrite).
bool WriteProfileBytes(const std::string& Path, std::string_view Bytes, TFileIdentity& Identity);
