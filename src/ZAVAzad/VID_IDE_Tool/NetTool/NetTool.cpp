#include "VID_IDE_Tool/NetTool/NetTool.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "NetService/NetWorkService.h"
#include "NetWorkManager/NetWorkManager.h"
#include "VID_IDE_Tool/CommonSDK/REV_IROvuvGuard.h"
#include "ZuLargeBlock.h"
#include "VID_IDE_Tool/NetTool/NetToolObj.h"
#include "VID_IDE_Tool/NetTool/NetToolPath.h"
#include "ZuInternal.h"
#include "file/ZuFile.h"
#include "time/ZuTime.h"

namespace VID_IDE_SDK_TOOL {

namespace {

const char kCmdUpLoad[] = "VID_IDE_TOOL_UPLOAD";
const char kCmdData[] = "VID_IDE_TOOL_DATA_FILE";
const int kChunk = 1048576;
const int kOpenAttempts = 6;
const int kDealAttempts = 3;
const unsigned long long kDayMs = 86400ULL * 1000ULL;
const int kOrderWaitMs = 5000;  // for the messages a connection sent before an entry
// Received transfers open at once: per connection, and in all.
const int kMaxOpenPerConn = 8;
const size_t kMaxOpenTotal = 64;

// Milliseconds from `since` to `now`. The check threads read the clock before they take the
// lock, so a record made in between starts after their `now`: it has not waited at all.
unsigned long long MsSince(unsigned long long now, unsigned long long since) {
  return now > since ? now - since : 0;
}

_tagDAD_AZADORU_AskModeEvent EventOf(int status) {
  switch (status) {
    case UPDOWN_STATUS_GOING: return DAD_AZADORU_AskModeEvent_GOING;
    case UPDOWN_STATUS_SUCCESS: return DAD_AZADORU_AskModeEvent_SUCCESS;
    case UPDOWN_STATUS_TIMEOUT: return DAD_AZADORU_AskModeEvent_TIMEOUT;
    default: return DAD_AZADORU_AskModeEvent_FAILED;
  }
}

using VID_IDEWORK_MANAGER::CNetWorkManager;

// Runs one job at a time on a thread of its own, made for the first job and ended with the
// object.
class AheadWorker {
 public:
  AheadWorker() = default;
  AheadWorker(const AheadWorker&) = delete;
  AheadWorker& operator=(const AheadWorker&) = delete;
  ~AheadWorker() {
    {
      std::lock_guard<std::mutex> g(m_lock);
      m_bQuit = true;
    }
    m_cond.notify_all();
    if (m_thread.joinable()) m_thread.join();
  }
  // Hands the job over; false when the thread could not be made (the job is not run).
  bool Start(std::function<void()> job) {
    if (!m_thread.joinable()) {
      try {
        m_thread = std::thread([this] { Loop(); });
      } catch (...) {
        return false;
      }
    }
    {
      std::lock_guard<std::mutex> g(m_lock);
      m_job = std::move(job);
      m_bBusy = true;
    }
    m_cond.notify_all();
    return true;
  }
  // Until the job handed over has run.
  void Wait() {
    std::unique_lock<std::mutex> g(m_lock);
    m_cond.wait(g, [this] { return !m_bBusy; });
  }

 private:
  void Loop() {
    std::unique_lock<std::mutex> g(m_lock);
    for (;;) {
      m_cond.wait(g, [this] { return m_bBusy || m_bQuit; });
      if (!m_bBusy) return;
      std::function<void()> job = std::move(m_job);
      m_job = nullptr;
      g.unlock();
      try {
        job();
      } catch (...) {
      }
      g.lock();
      m_bBusy = false;
      m_cond.notify_all();
    }
  }

  std::mutex m_lock;
  std::condition_variable m_cond;
  std::function<void()> m_job;
  bool m_bBusy = false;
  bool m_bQuit = false;
  std::thread m_thread;
};

bool IsDir(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The entry names of a folder, without "." and "..": false when it cannot be opened. With
// noFollow a link in the folder's place is not opened.
bool ReadNames(const std::string& path, std::vector<std::string>* names, bool noFollow = false) {
  zu::internal::UniqueDir dir;
  if (noFollow) {
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    DIR* d = fdopendir(fd);
    if (d == nullptr) {
      close(fd);
      return false;
    }
    dir.reset(d);
  } else {
    dir.reset(opendir(path.c_str()));
  }
  if (!dir) return false;
  while (struct dirent* e = readdir(dir.get())) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    names->push_back(e->d_name);
  }
  return true;
}

// The mark text of an id as CreateNextMarkID writes it into a 12-byte buffer.
void MarkTextOf(int id, char (&buf)[12]) {
  ZuSystemTime now;
  zuGetLocalTime(&now);
  char full[48];
  snprintf(full, sizeof(full), "%04d%02d%02d_%d", now.wYear, now.wMonth, now.wDay, id);
  zu::internal::CopyBounded(buf, sizeof(buf), full);
}

// The first mark id after id whose text (its first two digits) differs: 7 -> 8, 12 -> 13,
// 1234 -> 1300, 99 -> 100, 995 -> 1000.
long long NextMarkWithOtherText(int id) {
  if (id < 10) return static_cast<long long>(id) + 1;
  long long scale = 1;
  while (id / scale >= 100) scale *= 10;
  return (id / scale + 1) * scale;
}

}  // namespace

int NetTool::s_nDealTimeOutSec = 20;
std::atomic<int> NetTool::s_nOpenIdleSec{60};
int NetTool::m_nNextMarkID = 0;
std::mutex NetTool::m_lockMarkID;

int GetStatusType(int status) {
  switch (status) {
    case UPDOWN_STATUS_WAIT: return 0;
    case UPDOWN_STATUS_GOING: return 1;
    case UPDOWN_STATUS_FAILED:
    case UPDOWN_STATUS_SUCCESS:
    case UPDOWN_STATUS_TIMEOUT: return 2;
    default: return -1;
  }
}

// ---------------------------------------------------------------- call gate

bool CallGate::Enter() {
  std::lock_guard<std::mutex> g(m_lock);
  if (m_closed) return false;
  ++m_nCalls;
  return true;
}

void CallGate::Leave() {
  std::lock_guard<std::mutex> g(m_lock);
  if (--m_nCalls == 0) m_cond.notify_all();
}

void CallGate::Close() {
  std::unique_lock<std::mutex> g(m_lock);
  m_closed = true;
  m_cond.wait(g, [this] { return m_nCalls == 0; });
}

// ---------------------------------------------------------------- life cycle

NetTool::NetTool(HANDLE_VID_IDE_SDK hNetSdk) : m_hNetSdk(hNetSdk) {
  m_thrCheck = zuThreadBegin(CheckProcEntry, this, 0);
  m_thrSend = zuThreadBegin(SendProcEntry, this, 0);
  NET_RegisterPortCommandCB(m_hNetSdk, 0, kCmdUpLoad, OnCommand, this);
  NET_RegisterPortCommandCB(m_hNetSdk, 0, kCmdData, OnCommand, this);
  NET_RegisterPortCommandCB(m_hNetSdk, 0, RAZ_EVENT_COMMAND_DELCONN, OnCommand, this);
}

NetTool::~NetTool() {
  Shutdown();
  delete[] m_pSendBuf;
}

void NetTool::Shutdown() {
  std::call_once(m_shutdownOnce, [this] {
    NET_UnRegisterPortCommandCBWait(m_hNetSdk, 0, kCmdUpLoad, OnCommand, this);
    NET_UnRegisterPortCommandCBWait(m_hNetSdk, 0, kCmdData, OnCommand, this);
    NET_UnRegisterPortCommandCBWait(m_hNetSdk, 0, RAZ_EVENT_COMMAND_DELCONN, OnCommand, this);
    {
      std::lock_guard<std::mutex> g(m_lockThread);
      m_enStatusThread = 2;
      m_condThread.notify_all();
    }
    // Waiting callers see the gate closed and return; new ones are turned away.
    m_gate.Close();
    // Both procedures leave at their next check; a message in flight ends by its time-out.
    if (m_thrSend != nullptr) zuThreadEnd(m_thrSend, -1);
    if (m_thrCheck != nullptr) zuThreadEnd(m_thrCheck, -1);
    m_thrSend = m_thrCheck = nullptr;
  });
}

// ---------------------------------------------------------------- registrations

ZuErr NetTool::AddNoticeCallBack(ZuUpDownNoticeCallBack cb, void* pRegisterArg) {
  REV_IROvuvWriteGuard g(m_lockFuncNoticeCB);
  if (m_mapFuncUpDownNoticeCB.count(cb) != 0) return ZU_ErrAlreadyExisted;
  m_mapFuncUpDownNoticeCB[cb] = pRegisterArg;
  return ZU_ErrSuccess;
}

ZuErr NetTool::DelNoticeCallBack(ZuUpDownNoticeCallBack cb) {
  REV_IROvuvWriteGuard g(m_lockFuncNoticeCB);
  m_mapFuncUpDownNoticeCB.erase(cb);
  return ZU_ErrSuccess;
}

ZuErr NetTool::RegisterRecvSetPath(FUNCRecvSetPathCB cb, void* pRegister,
                                   FUNCRecvRefusedCB refused) {
  REV_IROvuvWriteGuard g(m_lockRegister);
  m_lFuncRecvSetPath.push_back(RecvSetPath{cb, refused, pRegister});
  return ZU_ErrSuccess;
}

int NetTool::CreateNextMarkID(char* buf, int size, int nMarkID) {
  int id;
  {
    std::lock_guard<std::mutex> g(m_lockMarkID);
    if (nMarkID < 0) {
      id = m_nNextMarkID;
      m_nNextMarkID = id == INT_MAX ? 0 : id + 1;
    } else {
      id = nMarkID;
      int next = id == INT_MAX ? 0 : id + 1;
      if (m_nNextMarkID <= id) m_nNextMarkID = next;
    }
  }
  if (buf != nullptr && size > 0) {
    ZuSystemTime now;
    zuGetLocalTime(&now);
    char full[48];
    snprintf(full, sizeof(full), "%04d%02d%02d_%d", now.wYear, now.wMonth, now.wDay, id);
    zu::internal::CopyBounded(buf, static_cast<size_t>(size), full);
  }
  return id;
}

// ---------------------------------------------------------------- sending side

ZuErr NetTool::SendFile(tagRAZConnHndl hConn, const char* pSendPath, bool bIsSendAll,
                        bool bIsSync, int nTimeOut, HCommonObj hComSign) {
  return SendFileBy(hConn, pSendPath, bIsSendAll, bIsSync, false, nTimeOut, hComSign);
}

ZuErr NetTool::SendFileCarried(tagRAZConnHndl hConn, const char* szSendPath, bool bIsSendAll,
                               int nTimeOut, HCommonObj hComSign) {
  return SendFileBy(hConn, szSendPath, bIsSendAll, true, true, nTimeOut, hComSign);
}

ZuErr NetTool::SendFileBy(tagRAZConnHndl hConn, const char* pSendPath, bool bIsSendAll,
                          bool bIsSync, bool bCarry, int nTimeOut, HCommonObj hComSign) {
  if (pSendPath == nullptr) return ZU_ErrParamerErr;
  if (!m_gate.Enter()) return ZU_ErrSendErr;
  struct Leave {
    CallGate& gate;
    ~Leave() { gate.Leave(); }
  } leave{m_gate};

  ObjPtr own;
  HCommonObj sign = hComSign;
  if (sign == nullptr) {
    own = NewObj();
    if (!own) return ZU_ErrMemoryAlloc;
    sign = own.get();
  }
  // An attempt that went out and timed out is not repeated: the peer may have opened a
  // transfer for it.
  ZuErr sent = ZU_ErrSendErr;
  void* replyData = nullptr;
  tagNetDataType replyType = NETDATA_TYPE_MAX;
  char replyCmd[32] = {0};
  for (int attempt = 0; attempt < kOpenAttempts && !IsEnding(); ++attempt) {
    replyData = nullptr;
    sent = NET_SendSyncMsg(m_hNetSdk, hConn, kCmdUpLoad, NETDATA_TYPE_RAZ_PROTOCOL, sign,
                           MSG_CATEGORY_REQUEST, replyCmd, &replyData, &replyType);
    if (sent == ZU_ErrSuccess || sent == ZU_ErrTimeOut) break;
  }
  if (sent != ZU_ErrSuccess) return sent;
  ZuErr result = ZU_ErrSuccess;
  int recvMark = -1;
  if (replyData == nullptr || replyType != NETDATA_TYPE_RAZ_PROTOCOL) {
    result = ZU_ErrReceiveDataErr;
  } else if (!ObjBool(replyData, "DEAL_RESULT")) {
    result = ZU_ErrRefused;
  } else if (!ObjInt(replyData, "FILE_DATA_MARK_ID", &recvMark)) {
    result = ZU_ErrReceiveDataErr;
  }
  if (replyData != nullptr) NET_ReleaseFeedBackNetData(replyData, replyType);
  if (result != ZU_ErrSuccess) return result;

  SendInfoPtr info = std::make_shared<_tagSendInfo>();
  // A carried transfer is queued running: the send thread takes only waiting ones, while the
  // check thread times it out as any other.
  info->status = bCarry ? UPDOWN_STATUS_GOING : UPDOWN_STATUS_WAIT;
  info->nTimeOut = nTimeOut;
  info->tmBeginTime = time(nullptr);
  zuGetSafeRelativeTime(&info->nBeginMs);
  info->nRecvMarkID = recvMark;
  info->strSendPath = PathTrimRoot(pSendPath);
  info->bIsSendAll = bIsSendAll;
  info->bIsSendSync = bIsSync;
  info->nUseMark = bIsSync ? 1 : 0;
  info->hConn = hConn;
  info->context = 0;
  {
    REV_IROvuvWriteGuard g(m_lockSend);
    // After the counter wrapped, a number still queued is skipped.
    size_t tries = m_mapSendQueue.size() + 1;
    do {
      info->nSendMarkID = CreateNextMarkID(nullptr, 0, -1);
    } while (m_mapSendQueue.count(info->nSendMarkID) != 0 && --tries > 0);
    m_mapSendQueue[info->nSendMarkID] = info;
  }
  if (bCarry) {
    std::unique_ptr<char[]> buf(new (std::nothrow) char[kChunk]);
    if (!buf || CarryTransfer(info, buf.get()) < 0) ChangeSendStatus(info, UPDOWN_STATUS_FAILED);
  } else {
    std::lock_guard<std::mutex> g(m_lockThread);
    m_bSendWork = true;
    m_condThread.notify_all();
  }
  if (!bIsSync) return ZU_ErrSuccess;

  unsigned long long now = 0;
  for (;;) {
    unsigned long long ends;
    {
      std::lock_guard<std::mutex> e(m_lockSendEnd);
      ends = m_nSendEnds;
    }
    int status;
    {
      REV_IROvuvReadGuard g(m_lockSend);
      status = info->status;
    }
    if (GetStatusType(status) == 2) {
      if (status == UPDOWN_STATUS_SUCCESS) return ZU_ErrSuccess;
      return status == UPDOWN_STATUS_TIMEOUT ? ZU_ErrTimeOut : ZU_ErrSendErr;
    }
    if (IsEnding()) {
      ChangeSendStatus(info, UPDOWN_STATUS_FAILED);
      return ZU_ErrSendErr;
    }
    zuGetSafeRelativeTime(&now);
    if (nTimeOut <= 0 || MsSince(now, info->nBeginMs) >= static_cast<unsigned long long>(nTimeOut) * 1000ULL) {
      // Marked here too, so that the send thread stops after the message in flight.
      ChangeSendStatus(info, UPDOWN_STATUS_TIMEOUT);
      REV_IROvuvReadGuard g(m_lockSend);
      if (info->status == UPDOWN_STATUS_SUCCESS) return ZU_ErrSuccess;
      return info->status == UPDOWN_STATUS_FAILED ? ZU_ErrSendErr : ZU_ErrTimeOut;
    }
    // Woken as soon as a send ends; the time-out and the tool's end are looked at every 10 ms.
    std::unique_lock<std::mutex> e(m_lockSendEnd);
    m_condSendEnd.wait_for(e, std::chrono::milliseconds(10), [&] { return m_nSendEnds != ends; });
  }
}

void NetTool::SendEnded() {
  {
    std::lock_guard<std::mutex> e(m_lockSendEnd);
    ++m_nSendEnds;
  }
  m_condSendEnd.notify_all();
}

bool NetTool::ChangeSendStatus(const SendInfoPtr& info, _tagUpDownStatus status) {
  {
    REV_IROvuvWriteGuard g(m_lockSend);
    if (info->status == status) return true;
    if (GetStatusType(status) <= GetStatusType(info->status)) return false;
    info->status = status;
  }
  if (GetStatusType(status) == 2) SendEnded();
  return true;
}

bool NetTool::IsRunning(const SendInfoPtr& info) {
  REV_IROvuvReadGuard g(m_lockSend);
  return GetStatusType(info->status) == 1;
}

void NetTool::SendProcEntry(void* self) { static_cast<NetTool*>(self)->SendProc(); }
void NetTool::CheckProcEntry(void* self) { static_cast<NetTool*>(self)->CheckProc(); }

void NetTool::SendProc() {
  if (m_pSendBuf == nullptr) m_pSendBuf = new (std::nothrow) char[kChunk];
  while (m_enStatusThread != 2) {
    {
      std::unique_lock<std::mutex> g(m_lockThread);
      m_condThread.wait_for(g, std::chrono::milliseconds(100),
                            [this] { return m_bSendWork || m_enStatusThread == 2; });
      m_bSendWork = false;
    }
    std::vector<SendInfoPtr> pass;
    {
      REV_IROvuvReadGuard g(m_lockSend);
      for (auto& kv : m_mapSendQueue) {
        if (kv.second->status == UPDOWN_STATUS_WAIT) pass.push_back(kv.second);
      }
    }
    for (const SendInfoPtr& info : pass) {
      if (m_enStatusThread == 2 || m_pSendBuf == nullptr) break;
      {
        REV_IROvuvWriteGuard g(m_lockSend);
        if (info->status != UPDOWN_STATUS_WAIT && info->status != UPDOWN_STATUS_GOING) continue;
        info->status = UPDOWN_STATUS_GOING;
      }
      CarryTransfer(info, m_pSendBuf);
    }
  }
}

int NetTool::CarryTransfer(const SendInfoPtr& info, char* buf) {
  zu::internal::LargeBlockReuse reuse;  // the frames of this transfer reuse each other's blocks
  int skip;
  {
    REV_IROvuvReadGuard g(m_lockSend);
    skip = info->context;
  }
  std::list<std::pair<unsigned long long, unsigned long long>> walk;
  int r = SendBySendInfo(info, "", &skip, &walk, buf);
  ObjPtr end = r == 0 ? NewObj() : ObjPtr();
  if (r == 0 && !end) r = 1;
  if (r == 0) {
    ObjSetInt(end.get(), "DATA_TYPE", 1);
    ObjSetBool(end.get(), "SEND_OK", true);
    ObjSetInt(end.get(), "MARK_ID", info->nRecvMarkID);
    char cmd[32] = {0};
    ZuErr sent = NET_SendSyncMsgEx(m_hNetSdk, info->hConn, kCmdData, NETDATA_TYPE_RAZ_PROTOCOL,
                                   end.get(), MSG_CATEGORY_REQUEST, cmd, nullptr, nullptr,
                                   s_nDealTimeOutSec);
    // The end is answered "RECV_OK" only once the data is in place.
    r = sent == ZU_ErrSuccess && strcmp(cmd, "RECV_OK") == 0 ? 0 : 1;
  }
  if (r == 0) {
    ChangeSendStatus(info, UPDOWN_STATUS_SUCCESS);
  } else if (r == 1) {
    ChangeSendStatus(info, UPDOWN_STATUS_FAILED);
  }
  return r;
}

std::string NetTool::EntryPath(const SendInfoPtr& info, const std::string& rel) const {
  std::string entry = PathLastComponent(info->strSendPath);
  if (!rel.empty()) entry += "\\" + rel;
  return PathWin32_To_Linux(entry);
}

int NetTool::SendBySendInfo(const SendInfoPtr& info, const std::string& rel, int* skip,
                            std::list<std::pair<unsigned long long, unsigned long long>>* walk,
                            char* buf) {
  std::string local = rel.empty() ? info->strSendPath : info->strSendPath + "/" + rel;
  struct stat st;
  if (stat(local.c_str(), &st) != 0) return 1;
  if (!S_ISDIR(st.st_mode)) {
    if (!rel.empty() || *skip > 0) return 0;
    if (!S_ISREG(st.st_mode)) return 1;
    return SendOneFile(info, local, EntryPath(info, rel), 0, buf);
  }
  std::pair<unsigned long long, unsigned long long> id(st.st_dev, st.st_ino);
  for (const auto& seen : *walk) {
    if (seen == id) return 0;  // a link back up the walk's own path
  }
  if (rel.empty() && *skip == 0) {
    int r = SendDir(info, EntryPath(info, rel));
    if (r != 0) return r;
  }
  if (!info->bIsSendAll) return 0;
  std::vector<std::string> names;
  if (!ReadNames(local, &names, !rel.empty())) return 1;
  walk->push_back(id);
  int result = 0;
  for (const std::string& name : names) {
    std::string childRel = rel.empty() ? name : rel + "/" + name;
    std::string child = info->strSendPath + "/" + childRel;
    // The walk never leaves the send root through a link: links below it are skipped,
    // neither sent nor followed (the root itself may be reached through one).
    struct stat cst;
    if (lstat(child.c_str(), &cst) != 0) {
      result = 1;
      break;
    }
    if (S_ISLNK(cst.st_mode)) continue;
    int r = 0;
    if (S_ISDIR(cst.st_mode)) {
      bool onPath = false;
      for (const auto& seen : *walk) {
        if (seen.first == cst.st_dev && seen.second == cst.st_ino) onPath = true;
      }
      if (onPath) continue;  // a cycle: neither announced nor entered
      if (*skip > 0) {
        --*skip;
      } else {
        r = SendDir(info, EntryPath(info, childRel));
      }
      if (r == 0) r = SendBySendInfo(info, childRel, skip, walk, buf);
    } else if (S_ISREG(cst.st_mode)) {
      // Entries the file takes: one per chunk, and one for an empty file.
      long long chunks = cst.st_size == 0
                             ? 1
                             : (static_cast<long long>(cst.st_size) + kChunk - 1) / kChunk;
      long long first = 0;
      if (*skip > 0) {
        if (*skip >= chunks) {
          *skip -= static_cast<int>(chunks);
          first = chunks;
        } else {
          first = *skip;
          *skip = 0;
        }
      }
      if (first < chunks) {
        r = SendOneFile(info, child, EntryPath(info, childRel), first, buf, true);
      }
    } else {
      continue;  // devices, FIFOs and sockets are not sent
    }
    if (r == 0 && !IsRunning(info)) r = 1;
    if (r != 0) {
      result = r;
      break;
    }
  }
  walk->pop_back();
  return result;
}

int NetTool::SendDir(const SendInfoPtr& info, const std::string& entry) {
  if (!IsRunning(info)) return 1;
  ObjPtr obj = NewObj();
  if (!obj) return 1;
  ObjSetInt(obj.get(), "DATA_TYPE", 0);
  ObjSetInt(obj.get(), "NET_TOOL_FILE_TYPE", 0);
  ObjSetInt(obj.get(), "MARK_ID", info->nRecvMarkID);
  ObjSetText(obj.get(), "NET_TOOL_FILE_PATH", entry);
  int r = DealSend(info, obj.get());
  if (r == 0) {
    REV_IROvuvWriteGuard g(m_lockSend);
    ++info->context;
  }
  return r;
}

struct NetTool::FileChunk {
  ssize_t got = 0;  // bytes read; -1 when reading failed
  ObjPtr entry;     // its file-chunk entry; null when it could not be made or is not wanted
  // Its request, built ahead (null when it could not be).
  std::unique_ptr<CNetWorkManager::PreparedSync> ready;
};

NetTool::FileChunk NetTool::ReadChunk(int fd, off_t offset, char* buf, const std::string& path,
                                      int markID, bool emptyWanted, CNetWorkManager* manager,
                                      tagRAZConnHndl hConn) {
  FileChunk c;
  while (c.got < kChunk) {
    ssize_t n = pread(fd, buf + c.got, static_cast<size_t>(kChunk - c.got), offset + c.got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      c.got = -1;
      return c;
    }
    if (n == 0) break;
    c.got += n;
  }
  if (c.got == 0 && !emptyWanted) return c;
  try {
    c.entry = NewObj();
    if (!c.entry) return c;
    ObjSetInt(c.entry.get(), "DATA_TYPE", 0);
    ObjSetInt(c.entry.get(), "NET_TOOL_FILE_TYPE", 1);
    ObjSetText(c.entry.get(), "NET_TOOL_FILE_PATH", path);
    if (c.got > 0) {
      ObjSetBytes(c.entry.get(), "NET_TOOL_FILE_DATA", buf, static_cast<unsigned>(c.got));
    }
    ObjSetInt(c.entry.get(), "MARK_ID", markID);
    if (manager != nullptr) {
      c.ready.reset(new CNetWorkManager::PreparedSync());
      if (!manager->PrepareSyncMsg(hConn, kCmdData, NETDATA_TYPE_RAZ_PROTOCOL, c.entry.get(),
                                   c.ready.get())) {
        c.ready.reset();
      }
    }
  } catch (...) {
    c.ready.reset();
    c.entry.reset();
  }
  return c;
}

int NetTool::SendOneFile(const SendInfoPtr& info, const std::string& local,
                         const std::string& entry, long long firstChunk, char* buf,
                         bool noFollow) {
  // Non-blocking open: a FIFO put in place after the walk looked must not hang the thread;
  // below the root, a link put in place of the file is not opened.
  zu::internal::UniqueFd file(
      open(local.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (noFollow ? O_NOFOLLOW : 0)));
  if (!file.Valid()) return 1;
  int fd = file.Get();
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return 1;
  off_t offset = static_cast<off_t>(firstChunk) * kChunk;
  // The next chunk is read (into buf: the entry holds its own copy of the bytes) and its
  // request built while the one before it goes out and waits for its answer.
  CNetWorkManager* manager = VID_IDEWORK_MANAGER::NetWorkManagerOf(m_hNetSdk);
  const tagRAZConnHndl to = info->hConn;
  auto read = [&](off_t at, bool emptyWanted) {
    return ReadChunk(fd, at, buf, entry, info->nRecvMarkID, emptyWanted, manager, to);
  };
  // An empty file still sends one entry, without data, so that it exists on the far side.
  FileChunk cur = read(offset, firstChunk == 0);
  AheadWorker ahead;
  int result = 0;
  for (;;) {
    if (cur.got < 0) {
      result = 1;
      break;
    }
    if (cur.got == 0 && (offset > 0 || firstChunk > 0)) break;
    if (!IsRunning(info) || !cur.entry) {
      result = 1;
      break;
    }
    const bool last = cur.got < kChunk;  // includes the empty file's single entry
    const off_t nextAt = offset + cur.got;
    FileChunk next;
    next.got = -1;  // a job that did not run read nothing
    const bool early = !last && ahead.Start([&] { next = read(nextAt, false); });
    result = SendChunk(info, &cur, manager);
    if (early) ahead.Wait();
    if (result != 0) break;
    {
      REV_IROvuvWriteGuard g(m_lockSend);
      ++info->context;
    }
    offset = nextAt;
    if (last) break;
    cur = early ? std::move(next) : read(offset, false);
  }
  return result;
}

int NetTool::SendChunk(const SendInfoPtr& info, FileChunk* chunk, CNetWorkManager* manager) {
  FileChunk& c = *chunk;
  if (c.ready == nullptr) return DealSend(info, c.entry.get());
  // The first attempt sends the request built ahead; the others go as DealSend's do.
  if (m_enStatusThread == 2) return -1;
  char cmd[32] = {0};
  ZuErr sent = manager->SendPreparedSync(c.ready.get(), cmd, nullptr, nullptr,
                                         s_nDealTimeOutSec);
  c.ready.reset();
  if (sent == ZU_ErrSuccess) return strcmp(cmd, "RECV_OK") == 0 ? 0 : 1;
  if (sent == ZU_ErrTimeOut) return 1;
  return DealSend(info, c.entry.get(), 1);
}

int NetTool::DealSend(const SendInfoPtr& info, HCommonObj obj, int firstAttempt) {
  for (int attempt = firstAttempt; attempt < kDealAttempts; ++attempt) {
    if (m_enStatusThread == 2) return -1;
    char cmd[32] = {0};
    ZuErr sent = NET_SendSyncMsgEx(m_hNetSdk, info->hConn, kCmdData, NETDATA_TYPE_RAZ_PROTOCOL,
                                   obj, MSG_CATEGORY_REQUEST, cmd, nullptr, nullptr,
                                   s_nDealTimeOutSec);
    if (sent == ZU_ErrSuccess) return strcmp(cmd, "RECV_OK") == 0 ? 0 : 1;
    // A message that went out unanswered may still be applied: sending it again could
    // append a chunk twice.
    if (sent == ZU_ErrTimeOut) return 1;
  }
  return 1;
}

// ---------------------------------------------------------------- check thread

void NetTool::CheckProc() {
  while (m_enStatusThread != 2) {
    usleep(100000);
    if (m_enStatusThread == 2) break;
    unsigned long long now = 0;
    zuGetSafeRelativeTime(&now);
    std::vector<SendInfoPtr> ended;
    bool timedOut = false;
    {
      REV_IROvuvWriteGuard g(m_lockSend);
      for (auto it = m_mapSendQueue.begin(); it != m_mapSendQueue.end();) {
        SendInfoPtr& info = it->second;
        bool over = GetStatusType(info->status) == 2;
        if (!over && (info->nTimeOut <= 0 ||
                      MsSince(now, info->nBeginMs) >= static_cast<unsigned long long>(info->nTimeOut) * 1000ULL)) {
          info->status = UPDOWN_STATUS_TIMEOUT;
          over = true;
          timedOut = true;
        }
        if (!over) {
          ++it;
          continue;
        }
        if (!info->bIsSendSync && !info->bReported) {
          info->bReported = true;
          ended.push_back(info);
        }
        {
          REV_IROvuvWriteGuard d(m_lockSendDel);
          m_mapSendDelQueue[it->first] = info;
        }
        it = m_mapSendQueue.erase(it);
      }
    }
    if (timedOut) SendEnded();
    for (const SendInfoPtr& info : ended) NoticeSend(info);
    {
      REV_IROvuvWriteGuard d(m_lockSendDel);
      for (auto it = m_mapSendDelQueue.begin(); it != m_mapSendDelQueue.end();) {
        if (MsSince(now, it->second->nBeginMs) >= kDayMs) {
          it = m_mapSendDelQueue.erase(it);
        } else {
          ++it;
        }
      }
    }
    CheckRecv();
  }
}

void NetTool::NoticeSend(const SendInfoPtr& info) {
  int status;
  {
    REV_IROvuvReadGuard g(m_lockSend);
    status = info->status;
  }
  REV_IROvuvReadGuard g(m_lockFuncNoticeCB);
  for (auto& kv : m_mapFuncUpDownNoticeCB) {
    kv.first(UPDOWN_TYPE_SEND, EventOf(status), info->strSendPath.c_str(), info->nSendMarkID,
             info->hConn, kv.second, nullptr);
  }
}

void NetTool::NoticeRecv(int nMarkID, const _tagRecvInfo& info) {
  _tagDAD_AZADORU_AskModeEvent ev =
      info.status == UPDOWN_STATUS_SUCCESS
          ? DAD_AZADORU_AskModeEvent_SUCCESS
          : info.status == UPDOWN_STATUS_TIMEOUT ? DAD_AZADORU_AskModeEvent_TIMEOUT
                                                 : DAD_AZADORU_AskModeEvent_FAILED;
  REV_IROvuvReadGuard g(m_lockFuncNoticeCB);
  for (auto& kv : m_mapFuncUpDownNoticeCB) {
    kv.first(UPDOWN_TYPE_RECV, ev, info.strSavePath.c_str(), nMarkID, info.hConnLastRecv,
             kv.second, nullptr);
  }
}

void NetTool::CheckRecv() {
  unsigned long long now = 0;
  zuGetSafeRelativeTime(&now);
  std::vector<std::pair<int, _tagRecvInfo>> ended;
  std::vector<std::string> discard;
  {
    REV_IROvuvWriteGuard g(m_lockRecv);
    for (auto it = m_mapRecvInfo.begin(); it != m_mapRecvInfo.end();) {
      _tagRecvInfo& info = it->second;
      bool over = GetStatusType(info.status) == 2;
      if (!over && MsSince(now, info.nLastRecvMs) > kDayMs - 1000ULL) {
        ChangeRecvStatus(info, UPDOWN_STATUS_TIMEOUT);
        over = true;
      }
      // A transfer that stored nothing for the idle time-out (never used, stalled, or its
      // connection ended) is dropped: a silent peer gives its places back.
      if (!over && info.status == UPDOWN_STATUS_WAIT &&
          MsSince(now, info.nIdleSinceMs) >= static_cast<unsigned long long>(s_nOpenIdleSec.load()) * 1000ULL) {
        ChangeRecvStatus(info, UPDOWN_STATUS_TIMEOUT);
        over = true;
      }
      if (!over) {
        ++it;
        continue;
      }
      // What a transfer that timed out or had an entry refused collected is incomplete and
      // never lands: its temporary folder goes (a complete transfer whose end could not move
      // everything keeps the rest there). It is moved aside first, so that a new transfer
      // given the same name later keeps its own.
      if (info.status == UPDOWN_STATUS_TIMEOUT ||
          (info.status == UPDOWN_STATUS_FAILED && info.bFailed)) {
        const std::string aside = info.strTempPath + ".ended";
        if (rename(info.strTempPath.c_str(), aside.c_str()) == 0) discard.push_back(aside);
        else discard.push_back(info.strTempPath);
      }
      ended.push_back(*it);
      it = m_mapRecvInfo.erase(it);
    }
  }
  for (const std::string& dir : discard) zuDeleteDir(dir.c_str(), 1);
  for (const auto& e : ended) NoticeRecv(e.first, e.second);
}

// ---------------------------------------------------------------- receiving side

bool NetTool::ChangeRecvStatus(_tagRecvInfo& info, _tagUpDownStatus status) {
  if (info.status == status) return true;
  if (GetStatusType(status) > GetStatusType(info.status)) {
    info.status = status;
    return true;
  }
  return false;
}

ZuErr NetTool::OnCommand(const char* command, void* data, tagNetDataType dataType,
                         tagNetTransferData transfer, tagRAZConnHndl conn, void* user) {
  NetTool* self = static_cast<NetTool*>(user);
  if (command == nullptr || self == nullptr) return ZU_ErrParamerErr;
  if (strcmp(command, RAZ_EVENT_COMMAND_DELCONN) == 0) {
    self->ConnectionEnded(conn);
    return ZU_ErrSuccess;
  }
  bool open = strcmp(command, kCmdUpLoad) == 0;
  bool dataMsg = strcmp(command, kCmdData) == 0;
  if (!open && !dataMsg) return ZU_ErrVersionNotSupport;
  HCommonObj obj = dataType == NETDATA_TYPE_RAZ_PROTOCOL ? data : nullptr;
  if (open) {
    if (dataType != NETDATA_TYPE_RAZ_PROTOCOL) return ZU_ErrReceiveDataErr;
    ObjPtr reply = NewObj();
    if (!reply) return ZU_ErrMemoryAlloc;
    if (obj == nullptr) return ZU_ErrReceiveDataErr;
    ZuErr r = self->DealUpLoad(conn, obj, reply.get());
    ZuErr sent = NET_SendMsgFeedBack(self->m_hNetSdk, conn, kCmdUpLoad, transfer,
                                     NETDATA_TYPE_RAZ_PROTOCOL, reply.get(),
                                     MSG_CATEGORY_STATUSFEEDBACK);
    if (r != ZU_ErrSuccess) return r;
    return sent == ZU_ErrSuccess ? ZU_ErrSuccess : ZU_ErrSendErr;
  }
  ZuErr r = dataType == NETDATA_TYPE_RAZ_PROTOCOL ? self->DealRecvData(conn, obj)
                                                   : ZU_ErrReceiveDataErr;
  ObjPtr none = NewObj();
  NET_SendMsgFeedBack(self->m_hNetSdk, conn, r == ZU_ErrSuccess ? "RECV_OK" : "RECV_FAILED",
                      transfer, NETDATA_TYPE_RAZ_PROTOCOL, none.get(),
                      MSG_CATEGORY_STATUSFEEDBACK);
  return r;
}

ZuErr NetTool::DealUpLoad(tagRAZConnHndl hConn, HCommonObj hRequest, HCommonObj hReply) {
  if (hRequest == nullptr) return ZU_ErrReceiveDataErr;
  // A continuation names the receiver's mark id in the last of "MARK_ID_0", "MARK_ID_1", ...
  int markID = -1;
  bool resume = false;
  std::string lastKey;
  for (int n = 0;; ++n) {
    char key[32];
    snprintf(key, sizeof(key), "MARK_ID_%d", n);
    unsigned type = GetValueTypeByKey(hRequest, key);
    if (type == 0 || type == DC_TYPE_END) break;  // missing
    lastKey = key;
  }
  if (!lastKey.empty()) {
    int v = -1;
    if (ObjInt(hRequest, lastKey.c_str(), &v) && v >= 0) {
      markID = v;
      resume = true;
      DelKey(hRequest, lastKey.c_str());
    }
  }
  // The mark id is reserved before the path callbacks run: a number in use, or being opened,
  // is never handed out again, and a running transfer belongs to the connection that opened
  // it. A continuation of another connection's transfer, or of one that is ending, is refused.
  // The mark text goes into a 12-byte buffer, so it is cut to 11 characters ("YYYYMMDD_" and
  // the mark id's first two digits): different marks can share it, and with it the temporary
  // folder. A mark whose text a transfer in progress (or being opened) has is therefore never
  // handed out, and a continuation of such a mark is declined.
  char mark[12] = {0};
  {
    REV_IROvuvWriteGuard g(m_lockRecv);
    auto textInUse = [this](int id, const char* text) {
      for (const auto& r : m_mapRecvInfo) {
        if (r.first != id && GetStatusType(r.second.status) != 2 && r.second.strMarkID == text) {
          return true;
        }
      }
      for (const auto& o : m_mapMarkOpening) {
        if (o.first != id && o.second.second == text) return true;
      }
      return false;
    };
    auto own = resume ? m_mapRecvInfo.find(markID) : m_mapRecvInfo.end();
    bool ownRunning = own != m_mapRecvInfo.end() && own->second.hConnLastRecv.number == hConn.number;
    // Open transfers are bounded per connection and in total; a continuation of one of the
    // connection's own running transfers adds none.
    if (!ownRunning) {
      int mine = 0;
      size_t total = m_mapMarkOpening.size();
      for (const auto& r : m_mapRecvInfo) {
        if (GetStatusType(r.second.status) == 2) continue;
        ++total;
        if (r.second.hConnLastRecv.number == hConn.number) ++mine;
      }
      for (const auto& o : m_mapMarkOpening) mine += o.second.first == hConn.number ? 1 : 0;
      if (mine >= kMaxOpenPerConn || total >= kMaxOpenTotal) {
        ObjSetBool(hReply, "DEAL_RESULT", false);
        return ZU_ErrSendErr;
      }
    }
    if (resume) {
      auto it = m_mapRecvInfo.find(markID);
      if (m_mapMarkOpening.count(markID) != 0 ||
          (it != m_mapRecvInfo.end() && (it->second.hConnLastRecv.number != hConn.number ||
                                         it->second.status != UPDOWN_STATUS_WAIT))) {
        ObjSetBool(hReply, "DEAL_RESULT", false);
        return ZU_ErrReceiveDataErr;
      }
      MarkTextOf(markID, mark);
      if (textInUse(markID, mark)) {
        ObjSetBool(hReply, "DEAL_RESULT", false);
        return ZU_ErrReceiveDataErr;
      }
      CreateNextMarkID(mark, sizeof(mark), markID);
    } else {
      // At most 64 transfers are open and a day has 100 mark texts, so a free one is found
      // within a few hundred steps: an id whose text is taken jumps to the first id after it
      // with other first digits.
      markID = CreateNextMarkID(mark, sizeof(mark), -1);
      for (int tries = 0; tries < 1000; ++tries) {
        if (m_mapRecvInfo.count(markID) == 0 && m_mapMarkOpening.count(markID) == 0 &&
            !textInUse(markID, mark)) {
          break;
        }
        long long next = NextMarkWithOtherText(markID);
        markID = next > INT_MAX ? CreateNextMarkID(mark, sizeof(mark), 0)
                                : CreateNextMarkID(mark, sizeof(mark), static_cast<int>(next));
      }
    }
    m_mapMarkOpening[markID] = std::make_pair(hConn.number, std::string(mark));
  }
  struct Release {
    NetTool* self;
    int id;
    ~Release() {
      REV_IROvuvWriteGuard g(self->m_lockRecv);
      self->m_mapMarkOpening.erase(id);
    }
  } release{this, markID};

  char path[256];
  memset(path, 0, sizeof(path));
  bool accepted = false;
  RecvSetPath taker = {nullptr, nullptr, nullptr};
  {
    REV_IROvuvReadGuard g(m_lockRegister);
    for (auto& cb : m_lFuncRecvSetPath) {
      memset(path, 0, sizeof(path));
      if (cb.cb(hConn, hRequest, path, markID, cb.reg) == ZU_ErrYes) {
        accepted = true;
        taker = cb;
        break;
      }
    }
  }
  path[255] = '\0';
  std::string save = PathClear(path);
  std::string temp = save + "/~" + mark;
  bool usable = !save.empty();  // "/" or nothing: no folder of its own
  if (accepted && usable) {
    if (!resume) zuDeleteDir(temp.c_str(), 1);
    if (zuMakeSureDirExist(temp.c_str()) != ZU_ErrSuccess || !IsDir(temp)) usable = false;
  }
  if (!accepted || !usable) {
    ObjSetBool(hReply, "DEAL_RESULT", false);
    // The callback that took the transfer learns at once that none follows.
    if (accepted && taker.refused != nullptr) taker.refused(hConn, markID, path, taker.reg);
    return ZU_ErrSendErr;
  }
  _tagRecvInfo info;
  info.status = UPDOWN_STATUS_WAIT;
  info.strMarkID = mark;
  info.strTempPath = temp;
  info.tmBegin = info.tmLastRecv = time(nullptr);
  zuGetSafeRelativeTime(&info.nLastRecvMs);
  info.nIdleSinceMs = info.nLastRecvMs;
  info.hConnLastRecv = hConn;
  info.strSavePath = save;
  info.reuse = std::make_shared<zu::internal::LargeBlockReuse>();
  {
    REV_IROvuvWriteGuard g(m_lockRecv);
    auto it = m_mapRecvInfo.find(markID);
    if (it == m_mapRecvInfo.end()) {
      m_mapRecvInfo[markID] = info;
    } else {
      // The opening connection continues its own transfer: what it collected stays.
      it->second.strSavePath = save;
    }
  }
  ObjSetBool(hReply, "DEAL_RESULT", true);
  ObjSetInt(hReply, "FILE_DATA_MARK_ID", markID);
  return ZU_ErrSuccess;
}

ZuErr NetTool::DealRecvData(tagRAZConnHndl hConn, HCommonObj hData) {
  int dataType = 0, markID = 0;
  if (hData == nullptr || !ObjInt(hData, "DATA_TYPE", &dataType) ||
      !ObjInt(hData, "MARK_ID", &markID)) {
    return ZU_ErrReceiveDataErr;
  }
  // Messages of one connection run on several dispatch threads: an entry or end waits until
  // everything its connection sent before it has been handled, so a sender that does not wait
  // for the answers still has its chunks appended in the order it sent them.
  bool inTurn = CNetWorkService::WaitEarlierOfConn(kOrderWaitMs);
  if (dataType == 1) {
    bool ok = false;
    if (!ObjGetBool(hData, "SEND_OK", &ok)) return ZU_ErrReceiveDataErr;
    if (!ok) return ZU_ErrSuccess;
    if (!inTurn) {
      FailRecv(hConn, markID);
      return ZU_ErrReceiveDataErr;
    }
    return EndRecv(hConn, markID);
  }
  if (dataType != 0) return ZU_ErrVersionNotSupport;

  // A malformed entry for a known transfer fails that transfer, as a failed write does.
  ZuErr bad = ZU_ErrSuccess;
  int fileType = 0;
  std::string entry;
  const char* bytes = nullptr;
  unsigned count = 0;
  if (!ObjInt(hData, "NET_TOOL_FILE_TYPE", &fileType) ||
      !ObjText(hData, "NET_TOOL_FILE_PATH", &entry) || entry.empty()) {
    bad = ZU_ErrReceiveDataErr;
  } else {
    entry = PathWin32_To_Linux(entry);
    if (!PathIsSafeRelative(entry)) bad = ZU_ErrReceiveDataErr;
  }
  // An empty file comes as one file entry without data (a binary value cannot be empty).
  if (bad == ZU_ErrSuccess && fileType == 1 &&
      !ObjBytes(hData, "NET_TOOL_FILE_DATA", &bytes, &count)) {
    unsigned type = GetValueTypeByKey(hData, "NET_TOOL_FILE_DATA");
    if (type != DC_TYPE_END && type != 0) bad = ZU_ErrReceiveDataErr;
  }
  if (fileType != 0 && fileType != 1) bad = ZU_ErrReceiveDataErr;
  // Not handled in its turn: it cannot be put where it belongs.
  if (!inTurn) bad = ZU_ErrTimeOut;

  // The record is held under the write lock for the whole entry: chunks of one transfer are
  // appended one at a time, in the order they are handled.
  REV_IROvuvWriteGuard g(m_lockRecv);
  auto it = m_mapRecvInfo.find(markID);
  if (it == m_mapRecvInfo.end() || it->second.hConnLastRecv.number != hConn.number ||
      it->second.status != UPDOWN_STATUS_WAIT) {
    return ZU_ErrReceiveDataErr;
  }
  ZuErr r = bad != ZU_ErrSuccess ? bad : StoreEntry(it->second, fileType, entry, bytes, count);
  if (r != ZU_ErrSuccess) {
    it->second.bFailed = true;
  } else {
    it->second.bUsed = true;
    if (!it->second.bConnGone) zuGetSafeRelativeTime(&it->second.nIdleSinceMs);  // progress
  }
  return r;
}

ZuErr NetTool::StoreEntry(const _tagRecvInfo& info, int fileType, const std::string& entry,
                          const char* bytes, unsigned count) {
  std::string target = info.strTempPath + "/" + entry;
  if (fileType == 0) {
    return zuMakeSureDirExist(target.c_str()) == ZU_ErrSuccess && IsDir(target)
               ? ZU_ErrSuccess
               : ZU_ErrNo;
  }
  zuMakeSureFileExist(target.c_str());
  zu::internal::UniqueFd file(
      open(target.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!file.Valid()) return ZU_ErrNo;
  struct stat st;
  if (fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return ZU_ErrNo;
  size_t done = 0;
  while (done < count) {
    ssize_t n = write(file.Get(), bytes + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done == count ? ZU_ErrSuccess : ZU_ErrNo;
}

void NetTool::ConnectionEnded(tagRAZConnHndl hConn) {
  unsigned long long now = 0;
  zuGetSafeRelativeTime(&now);
  REV_IROvuvWriteGuard g(m_lockRecv);
  for (auto& r : m_mapRecvInfo) {
    if (r.second.hConnLastRecv.number == hConn.number && !r.second.bConnGone) {
      r.second.bConnGone = true;
      r.second.nIdleSinceMs = now;
    }
  }
}

void NetTool::FailRecv(tagRAZConnHndl hConn, int nMarkID) {
  REV_IROvuvWriteGuard g(m_lockRecv);
  auto it = m_mapRecvInfo.find(nMarkID);
  if (it != m_mapRecvInfo.end() && it->second.hConnLastRecv.number == hConn.number) {
    it->second.bFailed = true;
  }
}

ZuErr NetTool::EndRecv(tagRAZConnHndl hConn, int nMarkID) {
  std::string temp, save;
  {
    REV_IROvuvWriteGuard g(m_lockRecv);
    auto it = m_mapRecvInfo.find(nMarkID);
    if (it == m_mapRecvInfo.end()) return ZU_ErrTimeOut;
    if (it->second.hConnLastRecv.number != hConn.number) return ZU_ErrReceiveDataErr;
    // GOING while the data moves: a second end message finds it taken.
    if (it->second.status != UPDOWN_STATUS_WAIT) return ZU_ErrReceiveDataErr;
    if (it->second.bFailed) {
      // An entry of it was refused: what was collected is incomplete and never lands.
      ChangeRecvStatus(it->second, UPDOWN_STATUS_FAILED);
      return ZU_ErrReceiveDataErr;
    }
    it->second.status = UPDOWN_STATUS_GOING;
    temp = it->second.strTempPath;
    save = it->second.strSavePath;
  }
  bool moved = MoveTreeInto(temp, save);
  {
    REV_IROvuvWriteGuard g(m_lockRecv);
    auto it = m_mapRecvInfo.find(nMarkID);
    if (it != m_mapRecvInfo.end()) {
      ChangeRecvStatus(it->second, moved ? UPDOWN_STATUS_SUCCESS : UPDOWN_STATUS_FAILED);
    }
  }
  return moved ? ZU_ErrSuccess : ZU_ErrReceiveDataErr;
}

// ---------------------------------------------------------------- moving into place

namespace {

bool MoveEntries(const std::string& src, const std::string& dst, const std::string& root) {
  std::vector<std::string> names;
  if (!ReadNames(src, &names)) return false;
  bool all = true;
  for (const std::string& name : names) {
    std::string from = src + "/" + name;
    std::string to = dst + "/" + name;
    if (to == root) {  // the temporary folder itself: an entry of that name cannot go up
      all = false;
      continue;
    }
    struct stat fs, ts;
    if (lstat(from.c_str(), &fs) != 0) {
      all = false;
      continue;
    }
    bool toExists = lstat(to.c_str(), &ts) == 0;
    if (S_ISDIR(fs.st_mode) && toExists && S_ISDIR(ts.st_mode)) {
      if (MoveEntries(from, to, root)) {
        if (rmdir(from.c_str()) != 0) all = false;
      } else {
        all = false;
      }
      continue;
    }
    if (toExists && S_ISDIR(ts.st_mode)) {  // a file may not replace a directory
      all = false;
      continue;
    }
    if (toExists && S_ISDIR(fs.st_mode)) {  // a directory replaces a file or link
      if (unlink(to.c_str()) != 0) {
        all = false;
        continue;
      }
    }
    if (rename(from.c_str(), to.c_str()) != 0) all = false;
  }
  return all;
}

}  // namespace

bool MoveTreeInto(const std::string& src, const std::string& dst) {
  if (!IsDir(src)) return false;
  if (zuMakeSureDirExist(dst.c_str()) != ZU_ErrSuccess) return false;
  if (!MoveEntries(src, dst, src)) return false;
  return rmdir(src.c_str()) == 0;
}

}  // namespace VID_IDE_SDK_TOOL
