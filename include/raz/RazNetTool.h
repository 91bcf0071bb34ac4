#ifndef ZU_RAZ_RAZNETTOOL_H
#define ZU_RAZ_RAZNETTOOL_H

// File and directory transfer between SDK peers. Both ends of a connection run the tool
// (VAZ_UVE_Init makes one on the process-wide network handle; NET_Tool_Create makes one on
// any network handle). Three ways of moving files, told apart by the open request's "MODE":
//   ask mode (1)           the sender uploads paths under an upload id; the receiving
//                          application picks each save folder in its path callbacks and
//                          hears the outcome through its event callbacks;
//   automatic upload (0)   the receiver saves under the first folder its key file gives for
//                          the named key;
//   automatic download (2) this side asks the holder of a key for every folder of that key.
// Transfers arrive in a temporary folder "<save>/~<YYYYMMDD_mark>" and are moved into the
// save folder (merging into existing directories, files replaced) once complete.
// Time-outs are whole seconds on the monotonic clock.

#include "os/ZuErr.h"
#include "os/ZuExport.h"
#include "raz/RazNetWork.h"
#include "raz/VID_IDE_SDK.h"

typedef enum _tagUpDownStatus {
  UPDOWN_STATUS_WAIT = 0,
  UPDOWN_STATUS_GOING = 1,
  UPDOWN_STATUS_FAILED = 2,
  UPDOWN_STATUS_SUCCESS = 3,
  UPDOWN_STATUS_TIMEOUT = 4
} _tagUpDownStatus;

typedef enum _tagUpDownType {
  UPDOWN_TYPE_UPLOAD = 0,
  UPDOWN_TYPE_DOWNLOAD = 1,
  UPDOWN_TYPE_SEND = 2,
  UPDOWN_TYPE_RECV = 3
} _tagUpDownType;

typedef enum _tagDAD_AZADORU_AskModeEvent {
  DAD_AZADORU_AskModeEvent_SUCCESS = 0,
  DAD_AZADORU_AskModeEvent_TIMEOUT = 1,
  DAD_AZADORU_AskModeEvent_FAILED = 2,
  DAD_AZADORU_AskModeEvent_NOTICE = 3,
  DAD_AZADORU_AskModeEvent_GOING = 4
} _tagDAD_AZADORU_AskModeEvent;

// The value of "MODE" in an open request.
typedef enum EnFileMode {
  ENFileMode_AutoUpLoad = 0,
  EnFileMode_Manual = 1,
  ENFileMode_AutoDown = 2
} EnFileMode;

static_assert(sizeof(_tagUpDownStatus) == 4 && sizeof(_tagUpDownType) == 4 &&
                  sizeof(_tagDAD_AZADORU_AskModeEvent) == 4 && sizeof(EnFileMode) == 4,
              "transfer enumerations are 32-bit");

// Ask mode, receiving side: decides where upload nUpLoadID goes. Return ZU_ErrYes (25) with
// the save folder in szPath (256 bytes, zeroed) to accept; anything else declines. Runs on a
// dispatch thread under the tool's read lock: it must not register callbacks.
typedef ZuErr (*FuncRAZ_AskModeSetPathCB)(unsigned nUpLoadID, char* szPath, void* pUserData);
// Ask mode, receiving side: the end of upload nUpLoadID (SUCCESS, FAILED or TIMEOUT; each path
// of the upload is reported once) with the progress the sender gave that path. szSavePath is
// the save folder as the path callback wrote it, not the path of a received file: a sent path
// "/a/rec" lands as "<save folder>/rec". An upload that a path callback accepted and this
// side then refused (the save folder, or the temporary folder in it, could not be made; the
// sender gets 22) is reported FAILED with progress 0 at once (within about 100 ms). Runs on the
// tool's notice thread; the result is ignored; must not register callbacks.
typedef ZuErr (*FuncRAZ_AskModeEventCB)(_tagDAD_AZADORU_AskModeEvent event, unsigned nProgress,
                                        void* pUserData, unsigned nUpLoadID,
                                        const char* szSavePath);

typedef void* HANDLE_VID_IDE_Tool;

ZU_BEGIN_C
// ---- over the facade's tool (VAZ_UVE_Init); 2 before it ----
ZU_API ZuErr DAD_AZADoru_AskModeRegPathCB(FuncRAZ_AskModeSetPathCB cb, void* pUserData);
ZU_API ZuErr DAD_AZADoru_AskModeRegEventCB(FuncRAZ_AskModeEventCB cb, void* pUserData);
// Sends every path of szPathArr (ended by NULL) with its whole tree; path i carries the
// progress (i + 1) * nProgressSend / count + nProgressBefore. nTimeOut covers the whole call.
// 0 when all arrived; 22 refused, 18 time-out, 19 failed, 27 malformed reply.
ZU_API ZuErr DAD_AZADoru_AskModeUpload(tagRAZConnHndl hConn, unsigned nProgressBefore,
                                       unsigned nProgressSend, unsigned nUpLoadID,
                                       const char** szPathArr, int nTimeOut);
// Loads a key file: [Global] KeyCount (0 to 1000, else 28), [Key<n>] KeyName and FilePath.
// Loading again appends.
ZU_API ZuErr DAD_AZADoru_AutoModeSetConfigFile(const char* szFilePath);
// Asks the peer for every folder of szKeyName into szDestPath; 0 when the last one arrived,
// 22 refused (unknown key), 18 time-out, 19 failed (at once when a folder arriving cannot be
// saved under szDestPath).
ZU_API ZuErr DAD_AZADoru_AutoModeDownload(tagRAZConnHndl hConn, const char* szKeyName,
                                          const char* szDestPath, int nTimeOut);
// Sends szSrcPath into the peer's first folder of szKeyName.
ZU_API ZuErr DAD_AZADoru_AutoModeUpload(tagRAZConnHndl hConn, const char* szKeyName,
                                        const char* szSrcPath, int nTimeOut);

// ---- over an explicit tool handle; 2 for a null handle ----
// NULL only when memory runs out.
ZU_API HANDLE_VID_IDE_Tool NET_Tool_Create(HANDLE_VID_IDE_SDK hNetSdk);
// Withdraws the tool's commands, stops its threads (a chunk in flight finishes or fails) and
// frees it. Waiting transfers of callers on other threads end with 19.
ZU_API void NET_Tool_Destroy(HANDLE_VID_IDE_Tool hTool);
ZU_API ZuErr NETTool_RegisterSetUpLoadPath(HANDLE_VID_IDE_Tool hTool, FuncRAZ_AskModeSetPathCB cb,
                                           void* pUserData);
ZU_API ZuErr NETTool_RegisterUpLoadEvent(HANDLE_VID_IDE_Tool hTool, FuncRAZ_AskModeEventCB cb,
                                         void* pUserData);
ZU_API ZuErr NETTool_AskUpLoadSync(HANDLE_VID_IDE_Tool hTool, tagRAZConnHndl hConn,
                                   unsigned nProgressBefore, unsigned nProgressSend,
                                   unsigned nUpLoadID, const char** szPathArr, int nTimeOut);
ZU_API ZuErr NETTool_RegisterUpDownAutoPath(HANDLE_VID_IDE_Tool hTool, const char* szFilePath);
ZU_API ZuErr NETTool_AutoDownLoadSync(HANDLE_VID_IDE_Tool hTool, tagRAZConnHndl hConn,
                                      const char* szKeyName, const char* szDestPath,
                                      int nTimeOut);
ZU_API ZuErr NETTool_AutoUpLoadSync(HANDLE_VID_IDE_Tool hTool, tagRAZConnHndl hConn,
                                    const char* szKeyName, const char* szSrcPath, int nTimeOut);
ZU_END_C

#endif
