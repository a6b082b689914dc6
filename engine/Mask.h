#pragma once
// The extension mask test of a watch entry.
#include <string>

// The extension of FileName: the part from its last dot on, dot included;
// empty when the name has no dot. Linux names may hold '\' and ':', so only the
// dot counts.
std::string ExtractExt(const std::string& FileName);

// True when FileName's extension fits Mask. Not a general wildcard matcher: the
// mask is expanded character by character (code points of UTF-8) into a
// candidate, '*' and '?' copying characters out of the extension, and the
// candidate must equal the extension, ignoring the case of a to z only.
// Positions past the end of the mask or the extension read as NUL; an empty
// extension reads as NUL everywhere, so a name without one matches only the
// empty mask and the mask "*". Pure; never fails.
bool MatchExtMask(const std::string& Mask, const std::string& FileName);

// True when Name, a file's own name without its folder, fits one of Patterns:
// name patterns separated by ';', where '*' stands for any run of characters
// (none included) and '?' for exactly one, compared as MatchExtMask compares
// (code points of UTF-8, the case of a to z only ignored). Blanks around a
// pattern are dropped, as a person writes "~$*; *.tmp"; an empty pattern (an
// empty Patterns, ";;", a ';' at either end) matches nothing. Pure; never fails.
bool MatchNamePatterns(const std::string& Patterns, const std::string& Name);
