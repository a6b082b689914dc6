#include "ProfileFile.h"

#include "Text.h"

#include <algorithm>

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool IsBlank(char C)
{
    return C == ' ' || C == '\t';
}

std::string_view Trim(std::string_view S)
{
    while (!S.empty() && IsBlank(S.front())) S.remove_prefix(1);
    while (!S.empty() && IsBlank(S.back())) S.remove_suffix(1);
    return S;
}

// The name of a section line ("[name]" with blanks allowed around it), or false when
// the line is not one. A missing closing bracket takes the rest of the line.
bool SectionName(std::string_view Line, std::string_view& Name)
{
    std::string_view s = Trim(Line);
    if (s.empty() || s.front() != '[') return false;
    s.remove_prefix(1);
    const std::size_t close = s.find(']');
    Name = Trim(s.substr(0, close));
    return true;
}

// Names that match ignoring letter case hash alike: the hash is of the
// upper-cased name.
std::uint32_t HashName(std::string_view TrimmedName)
{
    std::uint32_t h = 2166136261u;
    for (const char c : UpperUtf8(TrimmedName)) h = (h ^ std::uint8_t(c)) * 16777619u;
    return h;
}

bool SameName(std::string_view A, std::string_view B)
{
    return SameTextUnicode(A, B);
}

// Calls Line(text) for each line of Bytes, with its line end taken off.
template <class F> void ForEachLine(std::string_view Bytes, F&& Line)
{
    std::size_t pos = 0;
    while (pos < Bytes.size()) {
        std::size_t end = pos;
        while (end < Bytes.size() && Bytes[end] != '\r' && Bytes[end] != '\n') ++end;
        Line(Bytes.substr(pos, end - pos));
        if (end < Bytes.size() && Bytes[end] == '\r') ++end;
        if (end < Bytes.size() && Bytes[end] == '\n') ++end;
        pos = end;
    }
}

} // namespace

std::string_view TProfileFile::Text(const TLine& Line) const
{
    return std::string_view(FText).substr(Line.Begin, Line.Size);
}

std::string_view TProfileFile::Name(const TSection& Section) const
{
    std::string_view name;
    SectionName(Text(Section.Header), name);
    return name;
}

TProfileFile::TLine TProfileFile::AddLine(std::string_view LineText)
{
    TLine line;
    line.Begin = std::uint32_t(FText.size());
    line.Size = std::uint32_t(LineText.size());
    FText.append(LineText);
    const std::string_view s = Trim(LineText);
    if (s.empty() || s.front() == ';') return line;
    const std::size_t eq = LineText.find('=');
    if (eq != std::string_view::npos) line.ValuePos = std::uint32_t(eq + 1);
    return line;
}

void TProfileFile::AddSection(std::string_view Header, std::string_view TrimmedName)
{
    TSection section;
    section.Hash = HashName(TrimmedName);
    section.Header = AddLine(Header);
    section.Header.ValuePos = 0;
    section.First = std::uint32_t(FLines.size());
    FSections.push_back(section);
}

void TProfileFile::Clear()
{
    FText.clear();
    FLines.clear();
    FPreamble = 0;
    FSections.clear();
    FWastedText = 0;
    FWastedLines = 0;
    FIndex.clear();
    FIndexed = 0;
}

void TProfileFile::Parse(std::string_view Bytes)
{
    Clear();
    if (Bytes.substr(0, kByteOrderMark.size()) == kByteOrderMark) Bytes.remove_prefix(kByteOrderMark.size());
    // Counted first, so that the vectors are made once at their size: grown
    // by doubling, they would take twice the memory at their peak.
    std::size_t lines = 0, sections = 0;
    ForEachLine(Bytes, [&](std::string_view Raw) {
        std::string_view name;
        ++(SectionName(Raw, name) ? sections : lines);
    });
    FText.reserve(Bytes.size());
    FLines.reserve(lines);
    FSections.reserve(sections);
    ForEachLine(Bytes, [&](std::string_view Raw) {
        std::string converted;
        const std::string_view text = IsValidUtf8(Raw) ? Raw : std::string_view(converted = Cp1251ToUtf8(Raw));
        std::string_view name;
        if (SectionName(text, name)) {
            AddSection(text, name);
            return;
        }
        FLines.push_back(AddLine(text));
        if (FSections.empty()) ++FPreamble;
        else ++FSections.back().Count;
    });
    Reindex();
}

void TProfileFile::Reindex()
{
    // Grown by the names as they come: a file of a million sections of one
    // name needs one slot, not two million.
    FIndex.assign(8, 0);
    FIndexed = 0;
    for (std::size_t i = 0; i < FSections.size(); ++i) IndexSection(std::uint32_t(i));
}

void TProfileFile::IndexSection(std::uint32_t Index)
{
    if ((FIndexed + 1) * 2 > FIndex.size()) {
        // Sections are indexed in file order, so that a name's first one wins.
        FIndex.assign(std::max<std::size_t>(8, FIndex.size() * 2), 0);
        FIndexed = 0;
        for (std::uint32_t i = 0; i < Index; ++i) IndexSection(i);
    }
    const TSection& section = FSections[Index];
    const std::size_t mask = FIndex.size() - 1;
    std::size_t slot = section.Hash & mask;
    for (; FIndex[slot] != 0; slot = (slot + 1) & mask) {
        const TSection& other = FSections[FIndex[slot] - 1];
        if (other.Hash == section.Hash && SameName(Name(other), Name(section))) return;
    }
    FIndex[slot] = Index + 1;
    ++FIndexed;
}

std::int64_t TProfileFile::FindSection(std::string_view TrimmedName) const
{
    if (FIndex.empty()) return -1;
    const std::uint32_t hash = HashName(TrimmedName);
    const std::size_t mask = FIndex.size() - 1;
    for (std::size_t slot = hash & mask; FIndex[slot] != 0; slot = (slot + 1) & mask) {
        const TSection& section = FSections[FIndex[slot] - 1];
        if (section.Hash == hash && SameName(Name(section), TrimmedName)) return FIndex[slot] - 1;
    }
    return -1;
}

std::string TProfileFile::Serialize() const
{
    std::size_t size = kByteOrderMark.size();
    for (std::uint32_t i = 0; i < FPreamble; ++i) size += FLines[i].Size + 2;
    for (const TSection& s : FSections) {
        size += s.Header.Size + 2;
        for (std::uint32_t i = 0; i < s.Count; ++i) size += FLines[s.First + i].Size + 2;
    }
    std::string out;
    out.reserve(size);
    const TLine* first = FPreamble > 0 ? &FLines[0] : FSections.empty() ? nullptr : &FSections[0].Header;
    if (first && Text(*first).substr(0, kByteOrderMark.size()) == kByteOrderMark) out.append(kByteOrderMark);
    auto append = [&](const TLine& Line) { out.append(Text(Line)).append("\r\n"); };
    for (std::uint32_t i = 0; i < FPreamble; ++i) append(FLines[i]);
    for (const TSection& s : FSections) {
        append(s.Header);
        for (std::uint32_t i = 0; i < s.Count; ++i) append(FLines[s.First + i]);
    }
    return out;
}

std::vector<std::string> TProfileFile::SectionNames() const
{
    std::vector<std::string> names;
    names.reserve(FSections.size());
    for (const TSection& s : FSections) names.emplace_back(Name(s));
    return names;
}

std::vector<std::string> TProfileFile::KeyNames(std::string_view Section) const
{
    std::vector<std::string> names;
    const std::int64_t found = FindSection(Trim(Section));
    if (found < 0) return names;
    const TSection& section = FSections[std::size_t(found)];
    for (std::uint32_t i = 0; i < section.Count; ++i) {
        const TLine& line = FLines[section.First + i];
        if (line.ValuePos) names.emplace_back(Trim(Text(line).substr(0, line.ValuePos - 1)));
    }
    return names;
}

std::optional<std::string_view> TProfileFile::Find(std::string_view Section, std::string_view Key) const
{
    const std::int64_t found = FindSection(Trim(Section));
    if (found < 0) return std::nullopt;
    const TSection& section = FSections[std::size_t(found)];
    const std::string_view key = Trim(Key);
    for (std::uint32_t i = 0; i < section.Count; ++i) {
        const TLine& line = FLines[section.First + i];
        if (!line.ValuePos) continue;
        const std::string_view text = Text(line);
        if (SameName(Trim(text.substr(0, line.ValuePos - 1)), key)) return text.substr(line.ValuePos);
    }
    return std::nullopt;
}

void TProfileFile::InsertLine(TSection& S, std::uint32_t At, TLine Line)
{
    // Only the last block of lines grows in place; any other section moves
    // its lines to the end first, so that an insertion never shifts the lines
    // of the whole file.
    if (S.First + S.Count != FLines.size()) {
        const std::uint32_t old = S.First;
        S.First = std::uint32_t(FLines.size());
        for (std::uint32_t i = 0; i < S.Count; ++i) {
            const TLine moved = FLines[old + i];
            FLines.push_back(moved);
        }
        FWastedLines += S.Count;
    }
    FLines.insert(FLines.begin() + std::ptrdiff_t(S.First + At), Line);
    ++S.Count;
}

void TProfileFile::Set(std::string_view Section, std::string_view Key, std::string_view Value)
{
    const std::string_view name = Trim(Section);
    std::int64_t found = FindSection(name);
    if (found < 0) {
        // Built by appends into one reserved string: GCC 12 at -O3 warns
        // (-Wrestrict) on "[" + std::string + "]" about an overlap that
        // cannot happen.
        std::string header;
        header.reserve(name.size() + 2);
        header += '[';
        header += name;
        header += ']';
        AddSection(header, name);
        found = std::int64_t(FSections.size() - 1);
        IndexSection(std::uint32_t(found));
    }
    TSection& section = FSections[std::size_t(found)];
    const std::string_view key = Trim(Key);
    std::uint32_t insertAt = 0;
    for (std::uint32_t i = 0; i < section.Count; ++i) {
        TLine& line = FLines[section.First + i];
        if (!line.ValuePos) continue;
        const std::string_view text = Text(line);
        if (SameName(Trim(text.substr(0, line.ValuePos - 1)), key)) {
            if (text.substr(line.ValuePos) == Value) return;
            // A copy: the append may move FText.
            std::string changed(text.substr(0, line.ValuePos));
            changed += Value;
            FWastedText += line.Size;
            line = AddLine(changed);
            CompactIfWasteful();
            return;
        }
        insertAt = i + 1;
    }
    std::string text(key);
    text += '=';
    text += Value;
    InsertLine(section, insertAt, AddLine(text));
    CompactIfWasteful();
}

bool TProfileFile::EraseSection(std::string_view Section)
{
    const std::string_view name = Trim(Section);
    if (FindSection(name) < 0) return false;
    std::erase_if(FSections, [&](const TSection& s) {
        if (!SameName(Name(s), name)) return false;
        FWastedText += s.Header.Size;
        for (std::uint32_t i = 0; i < s.Count; ++i) FWastedText += FLines[s.First + i].Size;
        FWastedLines += s.Count;
        return true;
    });
    Reindex();
    CompactIfWasteful();
    return true;
}

void TProfileFile::CompactIfWasteful()
{
    // Kept until they outweigh what is used: a save that rewrites every
    // value then costs no more than twice the file.
    if (FWastedText <= FText.size() / 2 + 65536 && FWastedLines <= FLines.size() / 2 + 4096) return;
    std::string text;
    text.reserve(FText.size() - FWastedText);
    std::vector<TLine> lines;
    lines.reserve(FLines.size() - FWastedLines);
    auto keep = [&](TLine Line) {
        const std::string_view old = Text(Line);
        Line.Begin = std::uint32_t(text.size());
        text.append(old);
        return Line;
    };
    for (std::uint32_t i = 0; i < FPreamble; ++i) lines.push_back(keep(FLines[i]));
    for (TSection& s : FSections) {
        s.Header = keep(s.Header);
        const std::uint32_t first = std::uint32_t(lines.size());
        for (std::uint32_t i = 0; i < s.Count; ++i) lines.push_back(keep(FLines[s.First + i]));
        s.First = first;
    }
    FText = std::move(text);
    FLines = std::move(lines);
    FWastedText = 0;
    FWastedLines = 0;
}
