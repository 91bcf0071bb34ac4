#ifndef ZU_MESCA_NETTOOL_NETTOOLUPDOWN_H
#define ZU_MESCA_NETTOOL_NETTOOLUPDOWN_H

// Upload and download modes over the transfer engine (see raz/RazNetTool.h).
//
// Threads: the engine's check thread runs the notice routing (OnNotice); the dispatch threads
// run the path decision (OnSetPath), the refusal of an accepted open (OnRefused) and the
// download handler (OnAutoDown); the notice thread
// reports ended ask-mode receives and their time-outs every 100 ms; the serving threads (one
// at first, more as requests of other connections wait, up to kMaxDownServers) send the
// folders of download requests, each connection's one at a time and connections in turn (those
// of peer addresses with none in service first), each thread carrying its transfer itself. The
// destructor withdraws every command and stops all threads before any member goes.
// Locks: m_lockRegister (callbacks and key table) is taken alone or before none; the callbacks
// run under its read lock. m_lockRecvInfoAutoDown, m_lockRecvInfoMan, m_lockRecvInfoManNotice,
// m_lockSendInfoAutoDown and m_lockNextRecvID are leaves.

#include <atomic>
#include <list>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "VID_IDE_Tool/NetTool/NetTool.h"

namespace VID_IDE_SDK_TOOL_USE {

using VID_IDE_SDK_TOOL::NetTool;

struct RecvInfoMan {
  int nTimeOut = 0;
  std::string strDestPath;
  unsigned long long tmBegin = 0;  // monotonic ms
  int nProgress = 0;
  int nUpLoadID = 0;
  _tagDAD_AZADORU_AskModeEvent event = DAD_AZADORU_AskModeEvent_GOING;
};

struct RecvInfoAutoDown {
  int nTimeOut = 0;
  std::string strDestPath;
  unsigned long long tmBegin = 0;
  int nProgress = 0;
  _tagDAD_AZADORU_AskModeEvent event = DAD_AZADORU_AskModeEvent_GOING;
  std::list<int> lRecvID;
};

struct SendInfoAutoDown {
  int nTimeOut = 0;
  std::string strKeyName;
  unsigned long long tmBegin = 0;
  int nDownID = 0;
  tagRAZConnHndl hConn = {-1};
  std::string strPeer;  // the connection's peer address ("" when it was not known)
};

class NetToolUpDown {
 public:
  explicit NetToolUpDown(HANDLE_VID_IDE_SDK hNetSdk);
  virtual ~NetToolUpDown();

  ZuErr RegisterSetUpLoadPath(FuncRAZ_AskModeSetPathCB cb, void* pUserData);
  ZuErr RegisterUpLoadEvent(FuncRAZ_AskModeEventCB cb, void* pUserData);
  ZuErr AskUpLoadSync(tagRAZConnHndl hConn, unsigned nProgressBefore, unsigned nProgressSend,
                      unsigned nUpLoadID, const char** szPathArr, int nTimeOut);
  ZuErr RegisterUpDownAutoPath(const char* szFilePath);
  ZuErr AutoDownLoadSync(tagRAZConnHndl hConn, const char* szKeyName, const char* szDestPath,
                         int nTimeOut);
  ZuErr AutoUpLoadSync(tagRAZConnHndl hConn, const char* szKeyName, const char* szSrcPath,
                       int nTimeOut);

  NetTool& Tool() { return m_cNetTool; }

 private:
  NetToolUpDown(const NetToolUpDown&) = delete;
  NetToolUpDown& operator=(const NetToolUpDown&) = delete;

  static ZuErr OnSetPath(tagRAZConnHndl hConn, HCommonObj hRequest, char* szPath, int nRecvMarkID,
                         void* self);
  static void OnRefused(tagRAZConnHndl hConn, int nRecvMarkID, const char* szSavePath, void* self);
  static ZuErr OnNotice(_tagUpDownType type, _tagDAD_AZADORU_AskModeEvent result,
                        const char* path, int nMarkID, tagRAZConnHndl hConn, void* self,
                        void* reserved);
  static ZuErr OnAutoDown(const char* command, void* data, tagNetDataType dataType,
                          tagNetTransferData transfer, tagRAZConnHndl conn, void* self);
  static void NoticeProcEntry(void* self);
  static void AutoDownProcEntry(void* self);
  ZuErr SetPath(HCommonObj hRequest, char* szPath, int nRecvMarkID);
  // The end of a receive. A refused open (bRefused) ends as FAILED with progress 0: nothing
  // of it arrived.
  void Notice(int nMarkID, _tagDAD_AZADORU_AskModeEvent result, bool bRefused = false);
  void ThrNoticeManRecv();
  void ThrAutoDownSend();
  // Serves one download request: sends the key's folders to the asking connection.
  void ServeDown(const SendInfoAutoDown& req, HCommonObj sign);
  // A download request of that connection has been served (or was never queued).
  void ReleaseDownHeld(int conn);
  void ReportMan(const RecvInfoMan& info);

  REV_IROvuv m_lockRegister;
  std::list<std::pair<FuncRAZ_AskModeSetPathCB, void*>> m_lFuncSetUpLoadPath;
  std::list<std::pair<FuncRAZ_AskModeEventCB, void*>> m_lFuncUpLoadEventCB;
  std::map<std::string, std::vector<std::string>> m_mapUpDownPathKeyValue;
  HANDLE_VID_IDE_SDK m_hNetSdk;
  NetTool m_cNetTool;
  std::map<int, RecvInfoAutoDown> m_mapRecvInfoAutoDown;
  std::mutex m_lockRecvInfoAutoDown;  // also guards m_mapRecvDownID
  std::map<int, std::pair<int, int>> m_mapRecvDownID;  // receive mark -> {download id, progress}
  std::map<int, RecvInfoMan> m_mapRecvInfoMan;
  std::mutex m_lockRecvInfoMan;
  std::list<RecvInfoMan> m_lRecvInfoManNotice;
  std::mutex m_lockRecvInfoManNotice;
  // Download requests waiting to be served, at most kMaxDownQueuedPerConn per connection
  // (counting the one in service). A connection has one request in service at a time; free
  // serving threads take connections in turn, those of peer addresses with no request in
  // service first, and the others only when every waiting connection's address has one. So a
  // peer that never answers holds one thread per connection it keeps busy, another peer's
  // download waits for none of them while threads are left, and for the first thread to come
  // free (one open's time-out) when none is, however many connections the silent peer opens.
  std::list<SendInfoAutoDown> m_lSendInfoAutoDown;
  // Also guards m_mapDownHeld, m_setDownServing, m_mapDownServingPeer, m_nLastDownConn and
  // m_vThrAutoDownSend.
  std::mutex m_lockSendInfoAutoDown;
  std::condition_variable m_condAutoDown;  // a request was queued, or the object ends
  std::map<int, int> m_mapDownHeld;  // connection -> requests accepted and not yet served
  std::set<int> m_setDownServing;    // connections with a request in service
  std::map<std::string, int> m_mapDownServingPeer;  // peer address -> requests in service
  int m_nLastDownConn = -1;          // the connection taken last
  static const int kMaxDownQueuedPerConn = 2;
  static const size_t kMaxDownServers = 16;
  std::atomic<int> m_nThrStatus{1};  // 1 running, -1 ending
  HZUThread m_thrNoticeManRecv = nullptr;
  std::vector<HZUThread> m_vThrAutoDownSend;
  VID_IDE_SDK_TOOL::CallGate m_gate;

  static int m_nNextRecvID;
  static std::mutex m_lockNextRecvID;
};

}  // namespace VID_IDE_SDK_TOOL_USE

#endif
