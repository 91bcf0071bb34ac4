#ifndef ZU_FILE_ZUFILEDEL_H
#define ZU_FILE_ZUFILEDEL_H

// The process-wide record cleaner. Recordings live in leaf folders below monitored folders;
// once started, a pass runs every period (checked each second): it removes sub-folders empty
// for a day, empties the up to 10 oldest leaf folders whose date is more than the kept days
// ago, and, while the folder's file system has less free space than its minimum, empties the
// 10 oldest leaves (and the folder's own files when it has no sub-folder on its own mount) and
// shortens the period to at most 10 s. A folder's date is its modification time (not its
// name); leaves of the same date each count as one of the 10, so several stamped in the same
// second go in one pass, up to the 10. Files written in the last ten minutes are never deleted, links are never followed
// and a monitored folder below another is left to its own settings. A pass stays on the mount
// of its monitored folder: a folder inside it that holds another file system, or a folder
// bind-mounted there (told apart by the mount id), is neither searched nor emptied, since
// deleting there frees nothing on the folder's own disk. Every deletion is logged to
// "<log folder>/<log name>.log" once the log is set up, one line per file or folder: control
// bytes of a name (a newline, say) are written as "\xHH".
//
// Null texts are ignored. Init and the log set-up count once; Start and Stop come from one
// thread at a time; folders may be added and removed from any thread.

#include "os/ZuExport.h"

#ifndef __cplusplus
#include <stdbool.h>
#endif

ZU_BEGIN_C
// Period between passes in ms; with bRunOnce the timer ends after its first one-second tick.
ZU_API void zuFileDelInit(int nPeriodMS, bool bRunOnce);
// Folder (made with its parents) and name of the log; prints a banner on every call.
ZU_API void zuFileDelInitLogFileInfo(const char* szLogDir, const char* szLogName);
// Monitors an existing folder (not "/"); a second call for the same folder replaces its values.
ZU_API void zuFileDelAddPath(const char* szPath, int nMaxReservedDays, int nMaxReservedDiskSpaceMBs);
ZU_API void zuFileDelRemovePath(const char* szPath);
ZU_API void zuFileDelRemoveAllPath(void);
ZU_API void zuFileDelStart(void);
// Ends the timer thread; a running pass is given 10 s to finish.
ZU_API void zuFileDelStop(void);
ZU_END_C

#endif
