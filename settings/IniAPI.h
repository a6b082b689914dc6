#pragma once
// Reading and writing single values of the settings file.
//
// The file and the section are not arguments: callers assign IniFileName and
// IniSection directly before a run of calls, and both keep their last value. Only
// the main thread calls these functions; nothing here is locked.
//
// Every call is a complete read or write of the file; no file stays open between
// calls. The parse of the file is kept between calls, but each call first checks
// that the file on disk is still the one parsed and reads it again otherwise, so a
// change made by hand or by another process is always seen. A write replaces the
// file atomically (see WriteProfileBytes in ProfileFile.h), so a crash, a kill or a
// full disk leaves either the old file or the new one.
//
// Reads never fail: a missing file, section or key, or an unreadable file, reads as
// an empty string, 0 or false. Reads leave errno as it was.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class TProfileFile;

// Full path of the settings file every function acts on. Empty at start.
extern std::string IniFileName;
// Section that IniReadString, IniReadInt, IniReadBool and IniWriteString act on.
extern std::string IniSection;

// How many characters of a value a read keeps, as the Windows program's reads did.
inline constexpr std::size_t kIniValueChars = 2047;

// The value stored under Key, raw (no blanks or quotes removed), cut to its first
// kIniValueChars (2,047) characters; empty when absent.
std::string IniReadString(const std::string& Key);
// The value as a signed 32-bit decimal number; blanks around it and a sign are
// allowed. 0 when it is empty, not a number or out of range.
std::int32_t IniReadInt(const std::string& Key);
// True when the low 8 bits of IniReadInt(Key) are not all zero: 1 and -1 read true,
// 0, 256 and anything that is not a number read false.
bool IniReadBool(const std::string& Key);
// Whether the last read (IniReadString, IniReadInt, IniReadBool,
// IniReadSectionNames) could read its file: 0 when it could, also for a missing
// file, which reads as empty; otherwise the errno of the failure. A caller that
// must not take an unreadable file for an empty one asks this after reading.
int IniReadError();

// The parse of the file as the reads see it now (inside a bracket: the
// bracket's copy), or nullptr when it cannot be read; for a reader that needs
// more than single values, such as every key of a section or a value uncut.
// Valid until the next call of a function here that writes, erases or
// closes a bracket, or that reads another file.
const TProfileFile* IniProfile();

// The names of all sections of the file, in file order, as written between the
// brackets; empty when there is no file. Lets a reader stop at the sections that
// exist instead of trusting a hand-edited count.
std::vector<std::string> IniReadSectionNames();

// Stores Key=Value in IniSection, creating the file, the section and the key as
// needed. An existing key keeps its place; a new key goes at the end of its section,
// a new section at the end of the file. False with errno set on failure: EACCES for
// a read-only file, or for a folder we may not write that holds no file we may write
// (a writable file in such a folder is rewritten in place), EINVAL when the key, the
// value or IniSection holds a line break (it would forge other keys) or is not valid
// UTF-8 (the file would then read back as Windows-1251, changing the text).
bool IniWriteString(const std::string& Key, const std::string& Value);
// Removes Section (not IniSection) with all its keys. True when it is gone, also when
// there was no such section (then the file is not touched); false with errno set
// when the file could not be rewritten, EINVAL for a name with a line break or
// that is not valid UTF-8.
bool IniEraseSection(const std::string& Section);

// A bracket around many writes, so that a save of a thousand entries replaces the
// file once instead of a thousand times and a failing save leaves the old file
// whole. IniBeginUpdate reads the file named by IniFileName; from then until the
// matching IniEndUpdate, writes and erases change only the copy in memory, and reads
// of that file see the pending changes. Inside the bracket IniWriteString still
// refuses what it refuses outside with false and EINVAL, but otherwise returns
// true: the real result is IniEndUpdate's. Brackets nest by count; only the outermost end writes.
// Assign IniFileName before the bracket and leave it alone inside: calls made
// meanwhile for another file act on that file directly, outside the bracket.
void IniBeginUpdate();
// Closes a bracket. The outermost end writes the file once when anything was
// written (or a section erased) inside it. True when the file was written or
// nothing needed writing; false with errno set when the write failed or the file
// could not be read at the start, and then the file on disk is left as it was and
// the pending changes are dropped. An end without a begin does nothing and is true.
bool IniEndUpdate();

// Drops the parse kept between calls, which the next call makes again: for a
// program that has read what it needs and then runs for long without looking
// at the file (ten thousand entries parse to megabytes). Not inside a bracket.
void IniForget();

// The settings file's path for this program: "Lookouts.ini" in the executable's
// folder. When that folder cannot be written and holds no settings file (an install
// shared by all users), $XDG_CONFIG_HOME/sentinax/Lookouts.ini instead
// (~/.config/sentinax/ by default), whose folder is created then. "" with errno
// ENOENT when that is the place and the user has no home folder; the program
// then stops with NoSettingsFileText (SettingsPath.h).
std::string DefaultIniFileName();
