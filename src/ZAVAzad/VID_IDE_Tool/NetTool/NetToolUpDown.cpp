/*
 * Runs manual uploads, keyed uploads and keyed downloads over one transfer engine, told apart by
 * the MODE value sent along with each transfer. The sending calls fill that object, and SetPath on
 * the receiving side reads it to choose a folder or refuse. A keyed download turns the roles
 * round: the asker sends a command, the peer's OnAutoDown queues it, and a serving thread sends
 * the key's folders back. Notice matches the end of each receive to its record by mark id, which
 * lets AutoDownLoadSync finish or the notice thread call the event callbacks.
 */
#include "VID_IDE_Tool/NetTool/NetToolUpDown.h"

#include <string.h>
#include <unistd.h>

#include <chrono>

#include "VID_IDE_Tool/CommonSDK/REV_IROvuvGuard.h"
#include "ZuInternal.h"
#include "VID_IDE_Tool/NetTool/NetToolObj.h"
#include "VID_IDE_Tool/NetTool/NetToolPath.h"
#include "os/ZuProfileIni.h"
#include "time/ZuTime.h"

namespace VID_IDE_SDK_TOOL_USE {

using namespace VID_IDE_SDK_TOOL;

namespace {

const char kCmdAutoDown[] = "VID_IDE_TOOL_AUTODOWN";
const int kMaxKeys = 1000;

using zu::internal::NowMs;

// Whole seconds left of nTimeOut since begin.
int SecondsLeft(int nTimeOut, unsigned long long begin) {
  // Elapsed time is rounded down, so the rest is rounded up: with nTimeOut 10 and 2500 ms gone, 10
  // - 2 gives 8. An overrun of any length gives -1.
  long long left = static_cast<long long>(nTimeOut) -
                   static_cast<long long>((NowMs() - begin) / 1000ULL);
  return left < -1 ? -1 : static_cast<int>(left);
}

// buf must hold 256 bytes, the size SetPath also assumes for the engine's szPath.
void CopyPath(char* buf, const std::string& path) {
  zu::internal::CopyField(buf, 256, path.c_str());
}

}  // namespace

// Static, so download ids differ between all objects of this class in the process, not just within
// one.
int NetToolUpDown::m_nNextRecvID = 1;
std::mutex NetToolUpDown::m_lockNextRecvID;

NetToolUpDown::NetToolUpDown(HANDLE_VID_IDE_SDK hNetSdk)
    : m_hNetSdk(hNetSdk), m_cNetTool(hNetSdk) {
  // The threads may run at once, which is possible because every member is already initialised
  // when the constructor body starts.
  m_thrNoticeManRecv = zuThreadBegin(NoticeProcEntry, this, 0);
  HZUThread server = zuThreadBegin(AutoDownProcEntry, this, 0);
  // No lock is needed yet: OnAutoDown, which also adds to this list, is registered last. If no
  // thread could be made here, OnAutoDown tries again when a request arrives.
  if (server != nullptr) m_vThrAutoDownSend.push_back(server);
  m_cNetTool.RegisterRecvSetPath(OnSetPath, this, OnRefused);
  m_cNetTool.AddNoticeCallBack(OnNotice, this);
  NET_RegisterPortCommandCB(m_hNetSdk, 0, kCmdAutoDown, OnAutoDown, this);
}

NetToolUpDown::~NetToolUpDown() {
  {
    std::lock_guard<std::mutex> g(m_lockSendInfoAutoDown);
    // Set under the lock that OnAutoDown holds while it tests the status and adds a thread, so no
    // serving thread is started after this. The same value ends the wait loop of AutoDownLoadSync.
    m_nThrStatus = -1;
    m_condAutoDown.notify_all();
  }
  // Nothing of this object may run once its members start to go: the download handler, the
  // engine's handlers and threads (which call the path decision and the notice routing), the
  // callers waiting here and the two own threads.
  NET_UnRegisterPortCommandCBWait(m_hNetSdk, 0, kCmdAutoDown, OnAutoDown, this);
  m_cNetTool.Shutdown();
  m_gate.Close();
  if (m_thrNoticeManRecv != nullptr) zuThreadEnd(m_thrNoticeManRecv, -1);
  // The download handler is withdrawn: no serving thread is added any more.
  std::vector<HZUThread> servers;
  {
    std::lock_guard<std::mutex> g(m_lockSendInfoAutoDown);
    // The handles are moved out so that the threads are ended without the lock, which a serving
    // thread needs again after ServeDown to clear its marks.
    servers.swap(m_vThrAutoDownSend);
  }
  for (HZUThread server : servers) zuThreadEnd(server, -1);
}

// ---------------------------------------------------------------- registrations

ZuErr NetToolUpDown::RegisterSetUpLoadPath(FuncRAZ_AskModeSetPathCB cb, void* pUserData) {
  // The callbacks run under the read lock of m_lockRegister, so a callback must not call a
  // Register method of the same object, which needs the write lock.
  REV_IROvuvWriteGuard g(m_lockRegister);
  m_lFuncSetUpLoadPath.push_back(std::make_pair(cb, pUserData));
  return ZU_ErrSuccess;
}

ZuErr NetToolUpDown::RegisterUpLoadEvent(FuncRAZ_AskModeEventCB cb, void* pUserData) {
  REV_IROvuvWriteGuard g(m_lockRegister);
  m_lFuncUpLoadEventCB.push_back(std::make_pair(cb, pUserData));
  return ZU_ErrSuccess;
}

ZuErr NetToolUpDown::RegisterUpDownAutoPath(const char* szFilePath) {
  if (szFilePath == nullptr) return ZU_ErrParamerErr;
  HINI ini = zuIniCreate();
  if (ini == nullptr) return ZU_ErrNullReturn;
  zuIniSetFileFullPath(ini, szFilePath, 1);
  // A missing KeyCount reads as -1 and is refused like a count above kMaxKeys, before the table is
  // touched.
  int count = zuIniGetInt(ini, "Global", "KeyCount", -1);
  if (count < 0 || count > kMaxKeys) {
    zuIniDestory(ini);
    return ZU_ErrDataTransErr;
  }
  {
    // Entries are added to the table, not replaced. Key0 and Key1 with the same KeyName and the
    // paths /a and /b give that key two folders, which a download sends in this order; reading the
    // same file twice lists them twice.
    REV_IROvuvWriteGuard g(m_lockRegister);
    for (int n = 0; n < count; ++n) {
      char section[32];
      snprintf(section, sizeof(section), "Key%d", n);
      char name[1024] = {0};
      char path[1024] = {0};
      // A section lacking either entry is passed over, and the sections after it are still read.
      if (zuIniGetString(ini, section, "KeyName", name) != 1 ||
          zuIniGetString(ini, section, "FilePath", path) != 1) {
        continue;
      }
      // A key whose path is empty (or "/") is known but has no folder.
      std::vector<std::string>& folders = m_mapUpDownPathKeyValue[name];
      std::string folder = PathClear(path);
      // A key left without folders still passes the key check of OnAutoDown, but SetPath refuses
      // an upload to it.
      if (!folder.empty()) folders.push_back(folder);
    }
  }
  zuIniDestory(ini);
  return ZU_ErrSuccess;
}

// ---------------------------------------------------------------- sending side

ZuErr NetToolUpDown::AskUpLoadSync(tagRAZConnHndl hConn, unsigned nProgressBefore,
                                   unsigned nProgressSend, unsigned nUpLoadID,
                                   const char** szPathArr, int nTimeOut) {
  if (szPathArr == nullptr) return ZU_ErrParamerErr;
  // Entered before any work and left on the single way out, so that the destructor can wait for
  // callers at the gate. A return added between the two would have to leave the gate as well.
  if (!m_gate.Enter()) return ZU_ErrSendErr;
  unsigned long long begin = NowMs();
  unsigned count = 0;
  while (szPathArr[count] != nullptr) ++count;
  ZuErr result = ZU_ErrSuccess;
  ObjPtr sign = NewObj();
  if (!sign) result = ZU_ErrMemoryAlloc;
  if (sign) {
    ObjSetInt(sign.get(), "MODE", EnFileMode_Manual);
    ObjSetInt(sign.get(), "Progress", static_cast<int>(nProgressBefore));
    ObjSetInt(sign.get(), "UpLoadID", static_cast<int>(nUpLoadID));
    // The receiver gets the full time-out and counts it from the moment it accepts each transfer,
    // while the sender spends one budget over all paths.
    ObjSetInt(sign.get(), "TimeOut", nTimeOut);
  }
  // An empty path array skips the loop, so there is no division by zero and the call succeeds. The
  // first failure stops the rest.
  for (unsigned i = 0; i < count && result == ZU_ErrSuccess; ++i) {
    // The value reached once path i is done: with nProgressBefore 20, nProgressSend 60 and three
    // paths it is 40, 60 and 80. The product is taken in 64 bits so that it cannot wrap.
    unsigned long long progress =
        (static_cast<unsigned long long>(i) + 1ULL) * nProgressSend / count + nProgressBefore;
    ObjSetInt(sign.get(), "Progress", static_cast<int>(progress));
    result = m_cNetTool.SendFileSync(hConn, szPathArr[i], true, SecondsLeft(nTimeOut, begin),
                                     sign.get());
  }
  m_gate.Leave();
  return result;
}

ZuErr NetToolUpDown::AutoUpLoadSync(tagRAZConnHndl hConn, const char* szKeyName,
                                    const char* szSrcPath, int nTimeOut) {
  if (szKeyName == nullptr || szSrcPath == nullptr) return ZU_ErrParamerErr;
  ObjPtr sign = NewObj();
  if (!sign) return ZU_ErrMemoryAlloc;
  // Just the key name travels. The receiving side looks it up in its own table in SetPath and
  // saves to that key's first folder.
  ObjSetInt(sign.get(), "MODE", ENFileMode_AutoUpLoad);
  ObjSetText(sign.get(), "KeyName", szKeyName);
  return m_cNetTool.SendFileSync(hConn, szSrcPath, true, nTimeOut, sign.get());
}

// ---------------------------------------------------------------- download, asking side

ZuErr NetToolUpDown::AutoDownLoadSync(tagRAZConnHndl hConn, const char* szKeyName,
                                      const char* szDestPath, int nTimeOut) {
  if (szKeyName == nullptr || szDestPath == nullptr) return ZU_ErrParamerErr;
  if (!m_gate.Enter()) return ZU_ErrSendErr;
  int id;
  {
    std::lock_guard<std::mutex> g(m_lockNextRecvID);
    id = m_nNextRecvID;
    // Wraps from INT32_MAX to 1, so ids stay positive.
    m_nNextRecvID = m_nNextRecvID == INT32_MAX ? 1 : m_nNextRecvID + 1;
  }
  char dest[256];
  CopyPath(dest, PathClear(szDestPath));
  unsigned long long begin = NowMs();
  {
    // The record must exist before the request goes out: the peer may start sending as soon as it
    // has answered, and SetPath refuses a DOWN_ID it cannot find.
    std::lock_guard<std::mutex> g(m_lockRecvInfoAutoDown);
    RecvInfoAutoDown& info = m_mapRecvInfoAutoDown[id];
    info = RecvInfoAutoDown();
    info.nTimeOut = nTimeOut;
    info.strDestPath = dest;
    info.tmBegin = begin;
  }
  ZuErr result = ZU_ErrSuccess;
  ObjPtr req = NewObj();
  if (!req) {
    result = ZU_ErrMemoryAlloc;
  } else {
    ObjSetInt(req.get(), "DOWN_ID", id);
    ObjSetInt(req.get(), "MODE", ENFileMode_AutoDown);
    ObjSetText(req.get(), "DOWN_KEY", szKeyName);
    ObjSetInt(req.get(), "DOWN_TIMEOUT", nTimeOut);
    char cmd[32] = {0};
    result = NET_SendSyncMsg(m_hNetSdk, hConn, kCmdAutoDown, NETDATA_TYPE_RAZ_PROTOCOL, req.get(),
                             MSG_CATEGORY_REQUEST, cmd, nullptr, nullptr);
    // The peer's OnAutoDown answers DEAL_OK or DEAL_REFUSE; whatever is not DEAL_OK counts as a
    // refusal.
    if (result == ZU_ErrSuccess && strcmp(cmd, "DEAL_OK") != 0) result = ZU_ErrRefused;
  }
  // Polls the record about every 100 ms, holding the lock just to copy the event, since SetPath
  // and Notice need the same lock to move the download on.
  while (result == ZU_ErrSuccess) {
    _tagDAD_AZADORU_AskModeEvent ev;
    {
      std::lock_guard<std::mutex> g(m_lockRecvInfoAutoDown);
      ev = m_mapRecvInfoAutoDown[id].event;
    }
    // Tested before the status and the clock, so a download that finished during the last sleep
    // still succeeds even if its time is up.
    if (ev == DAD_AZADORU_AskModeEvent_SUCCESS) break;
    if (ev == DAD_AZADORU_AskModeEvent_TIMEOUT) {
      result = ZU_ErrTimeOut;
    } else if (ev != DAD_AZADORU_AskModeEvent_GOING) {
      result = ZU_ErrSendErr;
    } else if (m_nThrStatus == -1) {
      result = ZU_ErrSendErr;
    } else if (NowMs() - begin > static_cast<unsigned long long>(nTimeOut < 0 ? 0 : nTimeOut) * 1000ULL) {
      result = ZU_ErrTimeOut;
    } else {
      usleep(100000);
    }
  }
  {
    std::lock_guard<std::mutex> g(m_lockRecvInfoAutoDown);
    auto it = m_mapRecvInfoAutoDown.find(id);
    if (it != m_mapRecvInfoAutoDown.end()) {
      // Marks whose end has not come yet are dropped with the download, so a late notice finds
      // nothing and is ignored. Marks that Notice has already removed are still in the list, and
      // erasing them again does nothing.
      for (int mark : it->second.lRecvID) m_mapRecvDownID.erase(mark);
      m_mapRecvInfoAutoDown.erase(it);
    }
  }
  m_gate.Leave();
  return result;
}

// ---------------------------------------------------------------- download, serving side

ZuErr NetToolUpDown::OnAutoDown(const char* command, void* data, tagNetDataType dataType,
                                tagNetTransferData transfer, tagRAZConnHndl conn, void* user) {
  NetToolUpDown* self = static_cast<NetToolUpDown*>(user);
  if (self == nullptr || command == nullptr || strcmp(command, kCmdAutoDown) != 0 ||
      dataType != NETDATA_TYPE_RAZ_PROTOCOL) {
    return ZU_ErrVersionNotSupport;
  }
  if (data == nullptr) return ZU_ErrParamerErr;
  SendInfoAutoDown req;
  std::string key;
  ZuErr result = ZU_ErrSuccess;
  if (!ObjInt(data, "DOWN_ID", &req.nDownID) || !ObjText(data, "DOWN_KEY", &key) ||
      !ObjInt(data, "DOWN_TIMEOUT", &req.nTimeOut)) {
    result = ZU_ErrReceiveDataErr;
  } else {
    // The guard's scope ends before m_lockSendInfoAutoDown is taken, so the two locks are not
    // nested.
    REV_IROvuvReadGuard g(self->m_lockRegister);
    if (self->m_mapUpDownPathKeyValue.count(key) == 0) result = ZU_ErrRefused;
  }
  if (result == ZU_ErrSuccess) {
    // A connection's requests are bounded: a peer that never answers holds little.
    std::lock_guard<std::mutex> g(self->m_lockSendInfoAutoDown);
    // The place is taken before the answer is sent, so requests handled at the same time cannot
    // pass the limit together. A connection's first request makes the count 1, the second 2, and a
    // third is refused until one has been served.
    int& held = self->m_mapDownHeld[conn.number];
    if (held >= kMaxDownQueuedPerConn) {
      result = ZU_ErrRefused;
    } else {
      ++held;
    }
  }
  ObjPtr none = NewObj();
  // The request is queued after this answer, so no folder is sent for it before DEAL_OK has been
  // handed over.
  ZuErr sent = NET_SendMsgFeedBack(self->m_hNetSdk, conn,
                                   result == ZU_ErrSuccess ? "DEAL_OK" : "DEAL_REFUSE", transfer,
                                   NETDATA_TYPE_RAZ_PROTOCOL, none.get(),
                                   MSG_CATEGORY_STATUSFEEDBACK);
  if (result != ZU_ErrSuccess) return result;
  if (sent != ZU_ErrSuccess) {
    // The request will not be queued, so no serving thread would give its place back.
    self->ReleaseDownHeld(conn.number);
    return ZU_ErrSendErr;
  }
  req.strKeyName = key;
  req.tmBegin = NowMs();
  req.hConn = conn;
  tagRAZConnInfo info;
  if (NET_GetConnInfo(self->m_hNetSdk, conn, &info) == ZU_ErrSuccess) {
    // The other end is the source address on a TYPE_SERVER connection and the destination address
    // otherwise. strnlen keeps the read inside the field if it has no NUL.
    const char* peer = info.emType == TYPE_SERVER ? info.szSrcIp : info.szDstIp;
    req.strPeer.assign(peer, strnlen(peer, sizeof(info.szSrcIp)));
  }
  std::lock_guard<std::mutex> g(self->m_lockSendInfoAutoDown);
  self->m_lSendInfoAutoDown.push_back(req);
  // One more serving thread while every thread may be busy (at most one per connection in
  // service or waiting); a thread that cannot be made leaves the request to the others.
  size_t busy = self->m_setDownServing.size() + self->m_lSendInfoAutoDown.size();
  if (self->m_nThrStatus != -1 && self->m_vThrAutoDownSend.size() < busy &&
      self->m_vThrAutoDownSend.size() < kMaxDownServers) {
    HZUThread server = zuThreadBegin(AutoDownProcEntry, self, 0);
    if (server != nullptr) self->m_vThrAutoDownSend.push_back(server);
  }
  self->m_condAutoDown.notify_one();
  return ZU_ErrSuccess;
}

void NetToolUpDown::AutoDownProcEntry(void* self) {
  static_cast<NetToolUpDown*>(self)->ThrAutoDownSend();
}

void NetToolUpDown::ThrAutoDownSend() {
  // One object per thread, used again for each request: MODE stays, while ServeDown rewrites
  // DOWN_ID and Progress.
  ObjPtr sign = NewObj();
  if (!sign) return;
  ObjSetInt(sign.get(), "MODE", ENFileMode_AutoDown);
  while (m_nThrStatus != -1) {
    // The waiting request of the next connection, after the one taken last, that has none in
    // service, preferring connections whose peer address has none in service either: a peer
    // that never answers delays another peer's download by one request's time-out at most,
    // however many connections it keeps busy.
    SendInfoAutoDown req;
    {
      std::unique_lock<std::mutex> g(m_lockSendInfoAutoDown);
      auto end = m_lSendInfoAutoDown.end();
      // [0]: any connection free; [1]: its peer address free too.
      std::list<SendInfoAutoDown>::iterator first[2] = {end, end}, after[2] = {end, end};
      for (auto it = m_lSendInfoAutoDown.begin(); it != end; ++it) {
        int number = it->hConn.number;
        if (m_setDownServing.count(number) != 0) continue;
        int peerFree = m_mapDownServingPeer.count(it->strPeer) == 0 ? 1 : 0;
        // A request whose address is free competes in both rows, any other in row 0 alone. The
        // strict comparisons keep the earlier request when a connection has two waiting.
        for (int k = 0; k <= peerFree; ++k) {
          if (first[k] == end || number < first[k]->hConn.number) first[k] = it;
          if (number > m_nLastDownConn && (after[k] == end || number < after[k]->hConn.number)) {
            after[k] = it;
          }
        }
      }
      auto pick = end;
      for (int k = 1; k >= 0 && pick == end; --k) pick = after[k] != end ? after[k] : first[k];
      if (pick == end) {
        // The wait is bounded, so a missed wake-up or a status change costs at most about 100 ms.
        m_condAutoDown.wait_for(g, std::chrono::milliseconds(100));
        continue;
      }
      // Taking the request and marking its connection happen under one hold of the lock, so two
      // threads cannot serve the same connection. Peers of unknown address share the entry "" and
      // count as one address.
      req = *pick;
      m_lSendInfoAutoDown.erase(pick);
      m_nLastDownConn = req.hConn.number;
      m_setDownServing.insert(req.hConn.number);
      ++m_mapDownServingPeer[req.strPeer];
    }
    // Runs without the lock, since a transfer may last as long as the request's time-out and the
    // other threads and OnAutoDown need the queue meanwhile.
    ServeDown(req, sign.get());
    {
      std::lock_guard<std::mutex> g(m_lockSendInfoAutoDown);
      m_setDownServing.erase(req.hConn.number);
      auto peer = m_mapDownServingPeer.find(req.strPeer);
      if (peer != m_mapDownServingPeer.end() && --peer->second <= 0) {
        m_mapDownServingPeer.erase(peer);
      }
    }
    // Called after the block above has let go of the lock, because ReleaseDownHeld takes the same
    // non-recursive mutex.
    ReleaseDownHeld(req.hConn.number);
    // The connection's next request may wait for a thread.
    m_condAutoDown.notify_one();
  }
}

void NetToolUpDown::ServeDown(const SendInfoAutoDown& req, HCommonObj sign) {
  std::vector<std::string> folders;
  {
    // The folders are copied so that no registration has to wait for a transfer, and a later
    // change of the table does not affect this request.
    REV_IROvuvReadGuard g(m_lockRegister);
    auto it = m_mapUpDownPathKeyValue.find(req.strKeyName);
    if (it != m_mapUpDownPathKeyValue.end()) folders = it->second;
  }
  ObjSetInt(sign, "DOWN_ID", req.nDownID);
  size_t n = folders.size();
  for (size_t k = 1; k <= n && m_nThrStatus != -1; ++k) {
    // Three folders give 33, 66 and 100. The last one is exactly 100 for any count, and Notice on
    // the asking side takes that value as the end of the download.
    ObjSetInt(sign, "Progress", static_cast<int>(k * 100 / n));
    // tmBegin was set when the request was accepted, so time spent in the queue uses up the
    // time-out too.
    int left = SecondsLeft(req.nTimeOut, req.tmBegin);
    if (left < 1) break;
    // This thread carries the transfer: one connection's silence holds no other's.
    if (m_cNetTool.SendFileCarried(req.hConn, folders[k - 1].c_str(), true, left, sign) !=
        ZU_ErrSuccess) {
      // The folders after a failed one are not sent, so the asker does not receive the transfer
      // marked 100.
      break;
    }
  }
}

void NetToolUpDown::ReleaseDownHeld(int conn) {
  std::lock_guard<std::mutex> g(m_lockSendInfoAutoDown);
  auto it = m_mapDownHeld.find(conn);
  // The entry goes with its last request, so the map holds only connections that still have
  // requests outstanding.
  if (it != m_mapDownHeld.end() && --it->second <= 0) m_mapDownHeld.erase(it);
}

// ---------------------------------------------------------------- receiving side

ZuErr NetToolUpDown::OnSetPath(tagRAZConnHndl, HCommonObj hRequest, char* szPath,
                               int nRecvMarkID, void* self) {
  return static_cast<NetToolUpDown*>(self)->SetPath(hRequest, szPath, nRecvMarkID);
}

ZuErr NetToolUpDown::SetPath(HCommonObj hRequest, char* szPath, int nRecvMarkID) {
  int mode = -1;
  // Without an integer MODE the transfer does not belong to these modes and is refused.
  if (!ObjInt(hRequest, "MODE", &mode)) return ZU_ErrNo;
  if (mode == EnFileMode_Manual) {
    int progress = 0, upLoadID = 0, timeOut = 0;
    if (!ObjInt(hRequest, "Progress", &progress) || !ObjInt(hRequest, "UpLoadID", &upLoadID) ||
        !ObjInt(hRequest, "TimeOut", &timeOut)) {
      return ZU_ErrNo;
    }
    ZuErr result = ZU_ErrNo;
    {
      REV_IROvuvReadGuard g(m_lockRegister);
      // Callbacks are asked in order of registration until one says yes. The buffer is cleared
      // before each, so a path left by one that refused cannot reach the next; with no callback at
      // all the answer stays ZU_ErrNo.
      for (auto& cb : m_lFuncSetUpLoadPath) {
        memset(szPath, 0, 256);
        result = cb.first(static_cast<unsigned>(upLoadID), szPath, cb.second);
        szPath[255] = '\0';
        if (result == ZU_ErrYes) break;
      }
    }
    if (result != ZU_ErrYes) return result;
    RecvInfoMan info;
    info.nTimeOut = timeOut;
    info.strDestPath = szPath;
    info.tmBegin = NowMs();
    info.nProgress = progress;
    info.nUpLoadID = upLoadID;
    info.event = DAD_AZADORU_AskModeEvent_GOING;
    std::lock_guard<std::mutex> g(m_lockRecvInfoMan);
    // Recorded before the engine gets its yes, so that Notice can find the mark when the receive
    // ends.
    m_mapRecvInfoMan[nRecvMarkID] = info;
    return ZU_ErrYes;
  }
  if (mode == ENFileMode_AutoDown) {
    int downID = 0, progress = 0;
    if (!ObjInt(hRequest, "DOWN_ID", &downID) || !ObjInt(hRequest, "Progress", &progress)) {
      return ZU_ErrNo;
    }
    std::lock_guard<std::mutex> g(m_lockRecvInfoAutoDown);
    auto it = m_mapRecvInfoAutoDown.find(downID);
    // A download that has finished or timed out has no record any more, so folders that arrive for
    // it late are refused.
    if (it == m_mapRecvInfoAutoDown.end()) return ZU_ErrNo;
    it->second.lRecvID.push_back(nRecvMarkID);
    CopyPath(szPath, it->second.strDestPath);
    // Keeps the progress to be reached when this folder is complete; Notice applies it once the
    // receive has succeeded.
    m_mapRecvDownID[nRecvMarkID] = std::make_pair(downID, progress);
    return ZU_ErrYes;
  }
  if (mode == ENFileMode_AutoUpLoad) {
    std::string key;
    if (!ObjText(hRequest, "KeyName", &key)) return ZU_ErrNo;
    REV_IROvuvReadGuard g(m_lockRegister);
    auto it = m_mapUpDownPathKeyValue.find(key);
    if (it == m_mapUpDownPathKeyValue.end() || it->second.empty()) return ZU_ErrNo;
    CopyPath(szPath, it->second.front());
    return ZU_ErrYes;
  }
  return ZU_ErrNo;
}

ZuErr NetToolUpDown::OnNotice(_tagUpDownType type, _tagDAD_AZADORU_AskModeEvent result,
                              const char*, int nMarkID, tagRAZConnHndl, void* self, void*) {
  // The ends of sends are dropped here, as the sending calls return their own result.
  if (type == UPDOWN_TYPE_RECV) static_cast<NetToolUpDown*>(self)->Notice(nMarkID, result);
  return ZU_ErrSuccess;
}

void NetToolUpDown::OnRefused(tagRAZConnHndl, int nRecvMarkID, const char*, void* self) {
  static_cast<NetToolUpDown*>(self)->Notice(nRecvMarkID, DAD_AZADORU_AskModeEvent_FAILED, true);
}

void NetToolUpDown::Notice(int nMarkID, _tagDAD_AZADORU_AskModeEvent result, bool bRefused) {
  {
    std::lock_guard<std::mutex> g(m_lockRecvInfoMan);
    auto it = m_mapRecvInfoMan.find(nMarkID);
    if (it != m_mapRecvInfoMan.end()) {
      RecvInfoMan info = it->second;
      // Whoever removes the record reports it, so a receive ends once: either here or in the
      // time-out search of ThrNoticeManRecv.
      m_mapRecvInfoMan.erase(it);
      info.event = result;
      if (bRefused) info.nProgress = 0;
      // Taken inside m_lockRecvInfoMan. ThrNoticeManRecv takes the two one after the other, so no
      // opposite order arises. Queueing leaves the user's callbacks to the notice thread and keeps
      // them off the engine's.
      std::lock_guard<std::mutex> n(m_lockRecvInfoManNotice);
      m_lRecvInfoManNotice.push_back(info);
      return;
    }
  }
  std::lock_guard<std::mutex> g(m_lockRecvInfoAutoDown);
  auto it = m_mapRecvDownID.find(nMarkID);
  if (it == m_mapRecvDownID.end()) return;
  int downID = it->second.first;
  int progress = it->second.second;
  m_mapRecvDownID.erase(it);
  auto down = m_mapRecvInfoAutoDown.find(downID);
  if (down == m_mapRecvInfoAutoDown.end()) return;
  RecvInfoAutoDown& info = down->second;
  // The first final event stands; a success that comes after a failed folder does not revive the
  // download.
  if (info.event != DAD_AZADORU_AskModeEvent_GOING) return;
  if (result != DAD_AZADORU_AskModeEvent_SUCCESS) {
    info.event = result;  // a failed or timed-out folder ends the download
    return;
  }
  // Progress only rises, so a notice with a lower or equal value changes nothing. With three
  // folders, 33 and 66 are stored and 100 turns the event into SUCCESS.
  if (info.nProgress >= progress) return;
  info.nProgress = progress;
  if (progress >= 100) info.event = DAD_AZADORU_AskModeEvent_SUCCESS;
}

void NetToolUpDown::NoticeProcEntry(void* self) {
  static_cast<NetToolUpDown*>(self)->ThrNoticeManRecv();
}

void NetToolUpDown::ReportMan(const RecvInfoMan& info) {
  REV_IROvuvReadGuard g(m_lockRegister);
  for (auto& cb : m_lFuncUpLoadEventCB) {
    cb.first(info.event, static_cast<unsigned>(info.nProgress), cb.second,
             static_cast<unsigned>(info.nUpLoadID), info.strDestPath.c_str());
  }
}

void NetToolUpDown::ThrNoticeManRecv() {
  int pass = 0;
  while (m_nThrStatus != -1) {
    usleep(10000);
    // Sleeping in 10 ms steps lets the thread notice the end of the object quickly, while the work
    // is done on each tenth pass, about every 100 ms.
    if (++pass % 10 != 0) continue;
    std::list<RecvInfoMan> ended;
    {
      std::lock_guard<std::mutex> g(m_lockRecvInfoManNotice);
      // The list is emptied in one step, so Notice does not wait while callbacks run.
      ended.swap(m_lRecvInfoManNotice);
    }
    for (const RecvInfoMan& info : ended) ReportMan(info);
    RecvInfoMan late;
    bool found = false;
    {
      unsigned long long now = NowMs();
      std::lock_guard<std::mutex> g(m_lockRecvInfoMan);
      for (auto it = m_mapRecvInfoMan.begin(); it != m_mapRecvInfoMan.end(); ++it) {
        long long limit = static_cast<long long>(it->second.nTimeOut) * 1000LL;
        // The signed difference matters: a record added after now was read may have a later
        // tmBegin, which gives a small negative number instead of a huge unsigned one. A time-out
        // of 0 or less normally expires on the first search.
        if (static_cast<long long>(now - it->second.tmBegin) >= limit) {
          late = it->second;
          late.event = DAD_AZADORU_AskModeEvent_TIMEOUT;
          m_mapRecvInfoMan.erase(it);
          found = true;
          // One expired receive is taken per search, and the iterator is no longer valid after the
          // erase. Others that are due follow at intervals of about 100 ms.
          break;
        }
      }
    }
    // Reported after the lock is released, so a slow callback does not hold up SetPath or Notice
    // at m_lockRecvInfoMan.
    if (found) ReportMan(late);
  }
}

}  // namespace VID_IDE_SDK_TOOL_USE
