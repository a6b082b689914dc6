#pragma once
// Which characters of a name are shown as escapes besides the C0 controls and
// DEL: one rule for the window's rows, log and balloons and for the headless
// watcher's lines, so that a name reads the same in both. A file name is data
// that Linux lets hold nearly any character; these are the ones that would
// act on a terminal or on the order in which a line is shown.
//
// Header only: both callers ask it for every character of every name.

// Valid text that acts on a terminal or on how a line is laid out: the C1
// controls (CSI and NEL among them), the line and paragraph separators, and
// the marks, embeddings, overrides and isolates of bidirectional text (an
// override can make "gpj.exe" show as "exe.jpg"). All of them lie in the
// first plane, so a caller walking UTF-16 may ask for each code unit.
constexpr bool MovesOrReorders(char32_t Cp)
{
    return (Cp >= 0x80 && Cp <= 0x9F) || Cp == 0x061C || Cp == 0x200E || Cp == 0x200F ||
           (Cp >= 0x2028 && Cp <= 0x202E) || (Cp >= 0x2066 && Cp <= 0x2069);
}
