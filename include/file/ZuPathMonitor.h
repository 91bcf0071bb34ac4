#ifndef ZU_FILE_ZUPATHMONITOR_H
#define ZU_FILE_ZUPATHMONITOR_H

// Recursive directory watcher on inotify. Given one root folder it watches the root and every
// folder below it, follows folders created, moved in, moved out or deleted, and reports each
// new, removed or modified file to the client on a processing thread of its own, one report at
// a time, in the order of the events. A file copied in with its folder is reported new once.
// Paths are the watched folder's path, '/', and the file name; a trailing '/' of the root is
// dropped. When the root disappears the watching ends; the processing thread runs on until
// Stop. Diagnostics go to standard output.

#include "os/ZuExport.h"

#define RECORD_STATUS_NEW 0       // created or moved into the tree
#define RECORD_STATUS_REMOVED 1   // deleted or moved out
#define RECORD_STATUS_MODIFIED 2  // written

#ifdef __cplusplus

// Implemented by the client; called on the monitor's processing thread.
class ZU_API IRecordProcessor {
 public:
  virtual void ProcessRecordFile(const char* path, int status) = 0;

 protected:
  ~IRecordProcessor() = default;
};

class ZU_API IRecordPathMonitor {
 public:
  // Stops the monitor (joining its threads) and frees it; not from the client's callback.
  virtual ~IRecordPathMonitor();
  // Sets the root; false while the watching thread runs (the old root stays).
  virtual bool MonitorRecordPath(const char* path) = 0;
  // Joins both threads; may be called more than once, and from the client's callback (the
  // processing thread then ends after the callback and is joined by the next Start, Stop
  // or the destructor).
  virtual void Stop() = 0;
  // Starts watching and processing; prints "monitor thread is running!" while a thread runs.
  virtual void Start() = 0;
};

ZU_BEGIN_C
// A new monitor reporting to pProcessor (not owned).
ZU_API IRecordPathMonitor* zuCreatePathMonitor(IRecordProcessor* pProcessor);
// Null is ignored.
ZU_API void zuDestroyPathMonitor(IRecordPathMonitor* pMonitor);
ZU_END_C

#endif

#endif
