#ifndef ZU_LOG_ZULOGGER_H
#define ZU_LOG_ZULOGGER_H

// Typed log files. An application appends lines of five types to one GBK text file per type
// in a log directory and reads them back by type, time window and section.
//
// Types: 0 other, 1 running, 2 operation, 3 error, 4 alarm. The file of a type is the section
// name without its ".log", the type's suffix ("_other", "_running", "_operate", "_error",
// "_alarm") and ".log"; for the default section "zozuzove.log" and type 1 it is
// zozuzove_running.log. A line is "%s:[%4d-%02d-%02d %02d:%02d:%02d:%03d] %s\n": the type's
// 8-byte GBK label, the local time with milliseconds and the text (at most 511 bytes). The
// text stays on its one line: a text that holds a control byte (a line break among them) is
// written escaped, its control bytes as "\xHH" as the dated log writes them and a '\' that is
// followed by 'x' and two hex digits as "\x5c", and its line is marked by an 'e' right after the
// milliseconds ("...:07:123e] text"). The queries undo the escapes of marked lines only, so they
// give every text back as it was given, and lines of writers that never escaped (unmarked, which
// may hold a typed "\x0a") as they were written; a "\x00" stays as written, never a NUL.
//
// Once zuLoggerSetWatchInfo has been called a watch thread runs about once a minute: it renames
// a typed file that has reached the size limit to its name with a 17-digit local time stamp
// (zozuzove_running20241205143000123.log) and, every fifth pass, deletes "*.log" files whose
// age in whole days (creation time, else last write time) reaches the days kept for the type
// found in their first 8 bytes; each deletion is journalled in "DelLog.log" of the log
// directory. In the day scheme every line goes to "<dir>/<year><month>/<day>/" (numbers
// unpadded), rotation works on today's directory and expiry on every day directory; a day
// directory left empty is removed.
//
// Every function ignores a null handle; the queries answer -1 for it.

#include "os/ZuExport.h"
#include "os/ZuTypes.h"

#ifndef __cplusplus
#include <stdbool.h>
#endif

typedef enum {
  Enum_PathType_None = 0,  // every file in the log directory
  Enum_PathType_Day = 1    // files in a directory per day
} EnumPathType;

// One query result. nType: type of the line's label (0 when none matches); stLogTime: time read
// from the line (fields that do not parse are 0); szSection: the query's section cut at its
// first '.', or the file's base name when the query named none; szLog: the text after "] "
// with the escapes of a marked line undone (as zuLoggerAddLog was given it), with the line's
// newline when it fits.
typedef struct {
  int nType;
  ZuSystemTime stLogTime;
  char szSection[64];
  char szLog[512];
} LogItem;

#ifdef __cplusplus
static_assert(sizeof(LogItem) == 596, "LogItem is 596 bytes on every target");
#endif

ZU_BEGIN_C

// A logger in its initial state: 30 days kept for types 0 to 4, directory "<exe dir>/log",
// section "zozuzove.log", no watch thread, no rotation, no expiry.
ZU_API void* zuLoggerCreate(void);
// Ends the watch thread (up to 10 s, then cancelled) and frees the logger with its results.
ZU_API void zuLoggerDestory(void* handle);
// The log directory; a null text or one of 512 bytes or more is refused (the old one stays).
ZU_API void zuLoggerSetPath(void* handle, const char* lpszLogPathName);
// The section (base file name). ".log" is appended when the name holds no ".log". 0 for a null
// name, a part before the first '.' longer than 63 characters or a stored name longer than 63.
ZU_API bool zuLoggerSetSection(void* handle, const char* lpszSectionName);
// Keeps nLogDays days for type nType, rotates at nLogSize KiB (below 1: never), enables expiry
// and starts the watch thread on the first call.
ZU_API void zuLoggerSetWatchInfo(void* handle, int nLogSize, int nLogDays, int nType);
// Non-zero: lines marked as debug are written too.
ZU_API void zuLoggerSetWorkMode(void* handle, int bDebug);
// Repeat filter: level 0 off; level 1 drops a line equal in type and text to the last line
// written within nMS milliseconds; any other level drops every line within nMS milliseconds of
// the last line written.
ZU_API void zuLoggerSetFilter(void* handle, int nFLevel, int nMS);
// Stored only; files are never compressed.
ZU_API void zuLoggerSetCompressMode(void* handle, int nCompress);
ZU_API void zuLoggerSetPathType(void* handle, EnumPathType umPathType);
// Appends one line; 1 when written. 0 for a null text, a type outside 0-4, a debug line in
// normal mode, a filtered line, a directory that cannot be made or a file that cannot be opened.
ZU_API bool zuLoggerAddLog(void* handle, const char* lpszText, int nType, int bDebug);

// Queries append their results to the handle's result list. nType -1 reads every type. The
// section selects every "*.log" file whose name contains its part before the first '.' (null or
// empty: every "*.log" file). Results come by file base in byte order, rotated files before
// the live one, oldest first; at most 30,000 wait in the list. Answer: -1 for an invalid
// request (type, null directory); -2 when no file was read (no "*.log" file of the section in
// the directory, or a window passed over every rotated one and there is no live file); else
// the number of results waiting, earlier unfetched ones included. So a query that read files
// but found no line of its type or in its window answers the number waiting, 0 when the list
// was empty. A window whose times are invalid or whose begin is not before its end reads
// nothing and answers the number waiting.
ZU_API int zuLoggerQueryByType(void* handle, int nType);
ZU_API int zuLoggerQueryByTime(void* handle, int nType, ZuSystemTime stBegin, ZuSystemTime stEnd);
ZU_API int zuLoggerQueryBySection(void* handle, const char* lpszLogPathName,
                                  const char* lpszSectionName, int nType);
ZU_API int zuLoggerQuery(void* handle, const char* lpszLogPathName, const char* lpszSectionName,
                         int nType, ZuSystemTime stBegin, ZuSystemTime stEnd);
// Moves the oldest result into *item; answers the number left (0 and *item untouched when the
// list was empty; -1 for a null item).
ZU_API int zuLoggerFetchLog(void* handle, LogItem* item);
// Adds the file bases of the directory's "*.log" files (stamps removed, each name once) to the
// section list; answers its size.
ZU_API int zuLoggerQuerySections(void* handle, const char* lpszLogPathName);
// Moves the oldest section name into section (64 bytes: at most 63 bytes, cut between GBK
// characters, and the terminator); answers the number left (-1 for a null buffer).
ZU_API int zuLoggerFetchSection(void* handle, char* section);

ZU_END_C

#endif
