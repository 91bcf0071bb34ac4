#ifndef ZU_TORVU_LOG_ZULOGFORMAT_H
#define ZU_TORVU_LOG_ZULOGFORMAT_H

// The typed log's names and lines without any I/O: labels, suffixes, rotation stamps, file
// order and the reading of one line. Shared by the writer, the queries and the fuzz targets.

#include <stddef.h>

#include <string>

#include "log/ZuLogger.h"

namespace zulog {

const int kTypeCount = 5;
const size_t kLabelLen = 8;
const size_t kMaxText = 511;       // text bytes of a line and of LogItem::szLog
const size_t kMaxSection = 63;     // section bytes of LogItem::szSection and of a stored section
const size_t kStampLen = 17;       // "%04d%02d%02d%02d%02d%02d%03d"
const size_t kEscapedText = 4 * kMaxText;  // text bytes of a written line, escapes included
const size_t kReadBuf = kLabelLen + 64 + kEscapedText + 2;  // one read line, terminator included
const size_t kMaxResults = 30000;  // results waiting in one handle

// The 8-byte GBK label of each type (not terminated inside a line) and the file suffix.
extern const char kLabels[kTypeCount][kLabelLen + 1];
extern const char* const kSuffixes[kTypeCount];
// "删除过期日志" in GBK.
extern const char kDelJournalText[];

// Length of the longest prefix of s[0, len) of at most max bytes that does not split a GBK
// double-byte character.
size_t GbkPrefix(const char* s, size_t len, size_t max);
// Copies at most size - 1 bytes of src, cut between GBK characters, and the terminator.
void CopyGbk(char* dst, size_t size, const char* src);

// The type whose label the first 8 bytes of line[0, len) equal; 0 when none does.
int LabelType(const char* line, size_t len);

// The 17-digit stamp at the end of the name's part before its first '.', as a valid time.
bool GetTimeFromFileName(const char* name, ZuSystemTime* time);
// The name cut at its first '.', without the stamp when it has one.
std::string GetSectionFromFileName(const char* name);
// File order of query results: file base in byte order, stamped (rotated) files before the
// live one, earlier stamps first, the whole name last. A strict weak order.
bool FileNameBefore(const std::string& a, const std::string& b);

// Whether a text must be escaped to stay on its line: it holds a control byte (0x00-0x1f, 0x7f).
bool TextNeedsEscapes(const char* text, size_t len);
// The text as an escaped line holds it: control bytes written "\xHH" as the dated log writes
// them, so a line break in a text never starts a line of its own, and a '\' that is followed
// by 'x' and two hex digits written "\x5c", so UnescapeText gives the text back.
std::string EscapeText(const char* text, size_t len);
// Undoes EscapeText: "\xHH" (either case) of a control byte or '\' becomes that byte, except
// "\x00", which stays as it is (a NUL would end the text of a result); every other byte stays.
std::string UnescapeText(const char* text, size_t len);

// Lines are written as they always were, "<label>:[<time>] <text>", when the text needs no
// escapes; a line whose text is escaped carries kEscapedMark right after its milliseconds,
// "<label>:[<time>e] <text>". Readers that predate escaping read its time and its text (with
// the escapes as written) as before; ParseLine undoes the escapes of marked lines only, so
// the lines of writers that did not escape (which may hold "\x0a" as typed) read back as written.
const char kEscapedMark = 'e';
// Whether the line's time field (between its first '[' and the next ']') ends in kEscapedMark.
bool LineIsEscaped(const char* line, size_t len);

// Reads one line (without its terminator; len bytes, which may hold NULs) into a zeroed item:
// type from the label, time from the text between the first '[' and the next ']', text from
// two characters after the first ']' (empty when fewer than two follow), unescaped when the
// line is marked escaped, and cut to kMaxText bytes between GBK characters.
void ParseLine(const char* line, size_t len, LogItem* item);
// Only the time of a line; false when it holds no valid time.
bool ParseLineTime(const char* line, size_t len, ZuSystemTime* time);

}  // namespace zulog

#endif
