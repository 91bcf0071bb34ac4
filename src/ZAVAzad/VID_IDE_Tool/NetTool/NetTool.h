#ifndef ZU_MESCA_NETTOOL_NETTOOL_H
#define ZU_MESCA_NETTOOL_NETTOOL_H

// The transfer engine: copies a file or a directory tree to an SDK peer and receives such
// transfers from peers (both ends run the same object).
//
// A transfer is a request/reply sequence over one connection:
//   open   "VID_IDE_TOOL_UPLOAD"     the caller's sign object; reply "VID_IDE_TOOL_UPLOAD"
//                                     {"DEAL_RESULT" bool, "FILE_DATA_MARK_ID" int}
//   entry  "VID_IDE_TOOL_DATA_FILE"  {"DATA_TYPE" 0, "NET_TOOL_FILE_TYPE" 0 directory / 1 file
//                                     chunk, "MARK_ID", "NET_TOOL_FILE_PATH" text,
//                                     "NET_TOOL_FILE_DATA" 1 byte to 1 MiB for a chunk}
//   end    "VID_IDE_TOOL_DATA_FILE"  {"DATA_TYPE" 1, "SEND_OK" true, "MARK_ID"}
// Entries and the end are answered "RECV_OK" or "RECV_FAILED". Entry paths are the send
// root's last component, then "/" and the path below the root ("rec", "rec/2024/a.dat").
//
// Receiving side: a transfer belongs to the connection that opened it (others get 27); at
// most 8 are open per connection and 64 in all; a mark id, or an 11-character mark text (the
// temporary folder's name), in use is never handed out again; a transfer that stores nothing
// for 60 s ends as TIMEOUT, and one that timed out or had an entry refused leaves nothing
// behind in the save folder;
// an entry or end waits for what
// its connection sent before it, so chunks land in the order sent; once an entry was refused
// the end fails. The sending walk skips links below the send root.
//
// Threads: the send thread carries queued transfers one after another (it never holds
// m_lockSend while sending); a transfer sent with SendFileCarried is carried by its caller; the check thread, every 100 ms, times transfers out, reports
// ended ones to the notice callbacks and ends received transfers; the dispatch threads of the
// network run the two receiving handlers.
// Locks: m_lockSend -> m_lockSendDel is the only nesting of the tool's own locks. The path
// callbacks run under the read lock of m_lockRegister and the notice callbacks under the read
// lock of m_lockFuncNoticeCB: they must not register or withdraw callbacks, and a thread
// withdrawing a notice callback must not hold a lock that callback takes.
// Time-outs run on the monotonic clock.

#include <time.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "raz/REV_IROvuv.h"
#include "raz/RazNetTool.h"
#include "raz/VID_IDE_SDK.h"
#include "thread/ZuThread.h"
#include "types/CommonObj.h"

namespace zu {
namespace internal {
class LargeBlockReuse;
}  // namespace internal
}  // namespace zu

namespace VID_IDEWORK_MANAGER {
class CNetWorkManager;
}  // namespace VID_IDEWORK_MANAGER

namespace VID_IDE_SDK_TOOL {

// A transfer's end as the notice callbacks see it; reserved is always null, the result is
// ignored.
typedef ZuErr (*ZuUpDownNoticeCallBack)(_tagUpDownType type, _tagDAD_AZADORU_AskModeEvent result,
                                        const char* path, int nMarkID, tagRAZConnHndl hConn,
                                        void* pRegisterArg, void* pReserved);
// Decides where an incoming transfer goes: ZU_ErrYes (25) with the save folder in szPath
// (256 bytes, zeroed) accepts. Runs under a read lock: must not register.
typedef ZuErr (*FUNCRecvSetPathCB)(tagRAZConnHndl hConn, HCommonObj hRequest, char* szPath,
                                   int nRecvMarkID, void* pRegister);
// Tells the owner of the path callback that accepted an open that the open was refused all the
// same (its save folder, or the temporary folder in it, could not be made): the peer got
// "DEAL_RESULT" false, no transfer follows and no notice comes for that mark id. Runs on the
// dispatch thread that handled the open, under none of the tool's locks.
typedef void (*FUNCRecvRefusedCB)(tagRAZConnHndl hConn, int nRecvMarkID, const char* szSavePath,
                                  void* pRegister);

// One outgoing transfer, shared by the queue, the send thread and a waiting caller.
struct _tagSendInfo {
  _tagUpDownStatus status = UPDOWN_STATUS_WAIT;
  int nTimeOut = -1;
  time_t tmBeginTime = 0;
  int nSendMarkID = -1;
  int nRecvMarkID = -1;
  std::string strSendPath;
  bool bIsSendAll = false;
  bool bIsSendSync = false;
  int nUseMark = 0;  // callers waiting on the record
  tagRAZConnHndl hConn = {-1};
  int context = 0;                 // entries acknowledged (directories and chunks)
  unsigned long long nBeginMs = 0;  // monotonic, when queued
  bool bReported = false;          // an asynchronous end goes to the callbacks once
};
typedef std::shared_ptr<_tagSendInfo> SendInfoPtr;
typedef std::map<int, SendInfoPtr> MapSendInfo;

// One incoming transfer.
struct _tagRecvInfo {
  _tagUpDownStatus status = UPDOWN_STATUS_WAIT;
  std::string strMarkID;
  std::string strTempPath;
  time_t tmBegin = 0;
  time_t tmLastRecv = 0;
  tagRAZConnHndl hConnLastRecv = {-1};
  std::string strSavePath;
  int nUserID = 0;
  unsigned long long nLastRecvMs = 0;  // monotonic; not advanced by data
  bool bFailed = false;  // an entry was refused: the end fails and the transfer is FAILED
  bool bUsed = false;    // an entry was stored
  bool bConnGone = false;  // the sending connection has ended
  unsigned long long nIdleSinceMs = 0;  // monotonic: the open, the last stored entry, or the
                                        // end of the connection
  // The frames of the transfer reuse each other's blocks until its record goes.
  std::shared_ptr<zu::internal::LargeBlockReuse> reuse;
};

// Status class: 0 waiting, 1 running, 2 over, -1 unknown.
int GetStatusType(int status);

// Counts calls running inside an object so that its owner can stop it and wait for them.
class CallGate {
 public:
  bool Enter();
  void Leave();
  // No new calls; waits until the running ones have left.
  void Close();
  bool Closed() const { return m_closed.load(); }

 private:
  std::mutex m_lock;
  std::condition_variable m_cond;
  int m_nCalls = 0;
  std::atomic<bool> m_closed{false};
};

class NetTool {
 public:
  explicit NetTool(HANDLE_VID_IDE_SDK hNetSdk);
  virtual ~NetTool();

  // Withdraws the two commands (waiting for handlers in progress) and stops both threads;
  // the chunk in flight finishes or fails. Waiting callers return 19. Idempotent.
  void Shutdown();
  bool IsEnding() const { return m_gate.Closed(); }

  ZuErr SendFile(tagRAZConnHndl hConn, const char* pSendPath, bool bIsSendAll, bool bIsSync,
                 int nTimeOut, HCommonObj hComSign);
  ZuErr SendFileSync(tagRAZConnHndl hConn, const char* szSendPath, bool bIsSendAll, int nTimeOut,
                     HCommonObj hComSign) {
    return SendFile(hConn, szSendPath, bIsSendAll, true, nTimeOut, hComSign);
  }
  // As SendFileSync, but the calling thread carries the transfer instead of the send thread,
  // so that transfers to different connections do not wait for one another. The message in
  // flight may outlast nTimeOut by its own wait (s_nDealTimeOutSec).
  ZuErr SendFileCarried(tagRAZConnHndl hConn, const char* szSendPath, bool bIsSendAll,
                        int nTimeOut, HCommonObj hComSign);
  ZuErr AddNoticeCallBack(ZuUpDownNoticeCallBack cb, void* pRegisterArg);
  ZuErr DelNoticeCallBack(ZuUpDownNoticeCallBack cb);
  // refused (optional) hears of an open that cb accepted and the tool then refused.
  ZuErr RegisterRecvSetPath(FUNCRecvSetPathCB cb, void* pRegister,
                            FUNCRecvRefusedCB refused = nullptr);
  HANDLE_VID_IDE_SDK GetNetHndl() const { return m_hNetSdk; }

  // The next mark id (nMarkID < 0) or nMarkID itself, raising the class-wide counter above
  // it (after INT_MAX it wraps to 0); with size > 0 also the mark text "YYYYMMDD_<id>".
  static int CreateNextMarkID(char* buf, int size, int nMarkID);

  // The receiving handlers without the reply, for the command callback, tests and fuzzing.
  // Open: 0 accepted (reply filled with "DEAL_RESULT" true and the mark id), 19 declined
  // (reply "DEAL_RESULT" false; also when the connection has 8 transfers open, or 64 are open
  // in all), 27 no content or a continuation of a transfer that another
  // connection opened or that is ending (reply "DEAL_RESULT" false). A new open never gets a
  // mark id in use.
  ZuErr DealUpLoad(tagRAZConnHndl hConn, HCommonObj hRequest, HCommonObj hReply);
  // Data and end messages: 0 is answered "RECV_OK", anything else "RECV_FAILED".
  ZuErr DealRecvData(tagRAZConnHndl hConn, HCommonObj hData);
  // One pass of the check thread's receive part (tests call it directly).
  void CheckRecv();

  // Seconds a directory or chunk message waits for its answer (20); tests shorten it.
  static int s_nDealTimeOutSec;
  // Seconds after which a received transfer that stored no entry for that long (since its
  // open, its last entry, or the end of its connection) is dropped as TIMEOUT, and its
  // temporary folder with what it collected (60); tests shorten it.
  static std::atomic<int> s_nOpenIdleSec;
  // Received transfers of that connection can see no more data (its close is reported here).
  void ConnectionEnded(tagRAZConnHndl hConn);

 private:
  NetTool(const NetTool&) = delete;
  NetTool& operator=(const NetTool&) = delete;

  static ZuErr OnCommand(const char* command, void* data, tagNetDataType dataType,
                         tagNetTransferData transfer, tagRAZConnHndl conn, void* user);
  static void SendProcEntry(void* self);
  static void CheckProcEntry(void* self);
  void SendProc();
  void CheckProc();

  ZuErr SendFileBy(tagRAZConnHndl hConn, const char* pSendPath, bool bIsSendAll, bool bIsSync,
                   bool bCarry, int nTimeOut, HCommonObj hComSign);
  // Sends a running transfer's entries and its end with the 1 MiB chunk buffer buf and sets
  // its outcome: 0 SUCCESS, 1 FAILED, -1 the tool is ending (left as it is).
  int CarryTransfer(const SendInfoPtr& info, char* buf);
  // Wakes the synchronous callers waiting for a send to end.
  void SendEnded();
  bool ChangeSendStatus(const SendInfoPtr& info, _tagUpDownStatus status);
  bool IsRunning(const SendInfoPtr& info);
  int SendBySendInfo(const SendInfoPtr& info, const std::string& rel, int* skip,
                     std::list<std::pair<unsigned long long, unsigned long long>>* walk,
                     char* buf);
  int SendDir(const SendInfoPtr& info, const std::string& entry);
  int SendOneFile(const SendInfoPtr& info, const std::string& local, const std::string& entry,
                  long long firstChunk, char* buf, bool noFollow = false);
  // A chunk of a file made ready to send (NetTool.cpp).
  struct FileChunk;
  // Reads the chunk at `offset` (up to 1 MiB) into buf and makes its entry, and, with a
  // manager, its request to hConn. A chunk without bytes gets an entry only when `emptyWanted`.
  static FileChunk ReadChunk(int fd, off_t offset, char* buf, const std::string& path,
                             int markID, bool emptyWanted,
                             VID_IDEWORK_MANAGER::CNetWorkManager* manager,
                             tagRAZConnHndl hConn);
  // Sends a chunk as DealSend sends an entry, its request built ahead where it was.
  int SendChunk(const SendInfoPtr& info, FileChunk* chunk,
                VID_IDEWORK_MANAGER::CNetWorkManager* manager);
  // Sends one entry, from attempt firstAttempt on (an earlier attempt went another way).
  int DealSend(const SendInfoPtr& info, HCommonObj obj, int firstAttempt = 0);
  std::string EntryPath(const SendInfoPtr& info, const std::string& rel) const;
  void NoticeSend(const SendInfoPtr& info);
  void NoticeRecv(int nMarkID, const _tagRecvInfo& info);
  bool ChangeRecvStatus(_tagRecvInfo& info, _tagUpDownStatus status);
  ZuErr EndRecv(tagRAZConnHndl hConn, int nMarkID);
  // Marks the connection's own transfer failed.
  void FailRecv(tagRAZConnHndl hConn, int nMarkID);
  // Writes one entry into the transfer's temporary folder (under m_lockRecv).
  static ZuErr StoreEntry(const _tagRecvInfo& info, int fileType, const std::string& entry,
                          const char* bytes, unsigned count);

  struct RecvSetPath {
    FUNCRecvSetPathCB cb;
    FUNCRecvRefusedCB refused;
    void* reg;
  };
  std::list<RecvSetPath> m_lFuncRecvSetPath;
  REV_IROvuv m_lockRegister;
  std::map<ZuUpDownNoticeCallBack, void*> m_mapFuncUpDownNoticeCB;
  REV_IROvuv m_lockFuncNoticeCB;
  HANDLE_VID_IDE_SDK m_hNetSdk;
  MapSendInfo m_mapSendQueue;
  REV_IROvuv m_lockSend;
  MapSendInfo m_mapSendDelQueue;
  REV_IROvuv m_lockSendDel;
  char* m_pSendBuf = nullptr;
  HZUThread m_thrSend = nullptr;
  HZUThread m_thrCheck = nullptr;
  std::atomic<int> m_enStatusThread{1};  // 1 running, 2 ending
  std::mutex m_lockThread;               // with m_condThread: wakes the send thread
  std::condition_variable m_condThread;
  // Counts the sends that ended (with m_condSendEnd: wakes synchronous callers); a leaf lock.
  std::mutex m_lockSendEnd;
  std::condition_variable m_condSendEnd;
  unsigned long long m_nSendEnds = 0;
  std::map<int, _tagRecvInfo> m_mapRecvInfo;
  // Mark id -> {connection, mark text} of an open in progress (under m_lockRecv).
  std::map<int, std::pair<int, std::string>> m_mapMarkOpening;
  REV_IROvuv m_lockRecv;
  CallGate m_gate;
  std::once_flag m_shutdownOnce;
  bool m_bSendWork = false;  // under m_lockThread

  static int m_nNextMarkID;
  static std::mutex m_lockMarkID;
};

// Moves every entry of src (dot names too) into dst, merging into existing directories and
// replacing files; src is removed when everything moved. False leaves what did not move.
bool MoveTreeInto(const std::string& src, const std::string& dst);

}  // namespace VID_IDE_SDK_TOOL

#endif
