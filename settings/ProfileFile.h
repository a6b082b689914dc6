#pragma once
// The profile (INI) file format, under the INI functions; its disk access is
// in ProfileDisk.h.
//
// TProfileFile is the parsed text: sections in brackets, key=value lines, the value
// raw after the first "=". Section and key names match ignoring letter case
// (Unicode, Cyrillic included) and ignoring blanks around them. Everything the
// program does not know (comments, blank lines, foreign keys) is kept as it was.
// Only the main thread uses these.
//
// The text of every line lies in one buffer and a line is three numbers into
// it, so that a parse takes a small multiple of the file's size even for a
// file of nothing but line ends or brackets.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class TProfileFile {
public:
    // Replaces the contents with the parse of Bytes: a leading UTF-8 byte-order mark
    // is skipped; CR LF, LF and a lone CR all end a line; a line that is not valid
    // UTF-8 is read as Windows-1251 (files of the original Windows program), so that
    // one stray byte spoils only its own line.
    void Parse(std::string_view Bytes);
    // The whole file as UTF-8, every line ending in CR LF, without a byte-order
    // mark unless the first line itself starts with one: a second mark the file
    // had stays where it was instead of becoming the first, which the next
    // parse would skip.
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
    // A line's text is FText[Begin, Begin + Size), without its line end.
    struct TLine {
        std::uint32_t Begin = 0;
        std::uint32_t Size = 0;
        std::uint32_t ValuePos = 0; // where the value starts in the line; 0: no key line
    };
    struct TSection {
        TLine Header;            // the bracket line as it stands in the file
        std::uint32_t First = 0; // its lines: FLines[First, First + Count)
        std::uint32_t Count = 0;
        std::uint32_t Hash = 0; // of the upper-cased, trimmed name
    };

    std::string_view Text(const TLine& Line) const;
    std::string_view Name(const TSection& Section) const;
    // Appends Text to FText and classifies it.
    TLine AddLine(std::string_view Text);
    // Appends an empty section whose bracket line is Header; not indexed yet.
    void AddSection(std::string_view Header, std::string_view TrimmedName);
    // The index of the first section of that (trimmed) name, or -1.
    std::int64_t FindSection(std::string_view Name) const;
    void IndexSection(std::uint32_t Index);
    void Reindex();
    // Puts Line at place At of the lines of section S.
    void InsertLine(TSection& S, std::uint32_t At, TLine Line);
    // Drops the text and the lines that no section uses any longer, once they
    // outweigh the rest.
    void CompactIfWasteful();

    std::string FText;
    std::vector<TLine> FLines;   // the preamble first, then each section's lines
    std::uint32_t FPreamble = 0; // lines before the first section: kept, never matched
    std::vector<TSection> FSections;
    std::size_t FWastedText = 0;  // bytes of FText that no line uses
    std::size_t FWastedLines = 0; // entries of FLines that no section uses
    // Open addressing over the first section of each name: section index + 1,
    // 0 for a free slot. Four bytes a slot where a map of names took dozens.
    std::vector<std::uint32_t> FIndex;
    std::size_t FIndexed = 0;
};
