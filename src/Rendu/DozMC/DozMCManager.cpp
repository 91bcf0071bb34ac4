#include "DozMCManager.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdint.h>
#include <string.h>

#include <mutex>
#include <vector>

#include "ZuInternal.h"
#include "os/ZuOs.h"
#include "time/ZuTime.h"

namespace {

const unsigned long kDefaultSyncSeconds = 30;
const unsigned kDefaultPackSize = 4096;
const unsigned kNoSocket = static_cast<unsigned>(-1);
const unsigned kEventUndecodable = 10;
// What one connection may queue beyond the transport's budget (8 MiB or 1,000 messages) while
// a sender waits on it: eight times either, room for the largest frame twice over. All
// connections of all centres of the process together take no more than that either, so that
// many waiting senders do not multiply it.
const size_t kOverdraftMsgs = 8000;
const unsigned long long kOverdraftBytes = 64ull << 20;

struct ProcessOverdraft {
  std::mutex lock;
  size_t msgs = 0;
  unsigned long long bytes = 0;
};

ProcessOverdraft& TheProcessOverdraft() {
  static ProcessOverdraft* all = new ProcessOverdraft;  // outlives every centre
  return *all;
}

// Counts a message of bytes in a connection's overdraft o and in the process's: false (and
// nothing counted) when either would pass its bound.
template <class Overdraft>
bool TakeOverdraft(Overdraft& o, unsigned long long bytes) {
  if (o.msgs >= kOverdraftMsgs || o.bytes + bytes > kOverdraftBytes) return false;
  ProcessOverdraft& all = TheProcessOverdraft();
  std::lock_guard<std::mutex> g(all.lock);
  if (all.msgs >= kOverdraftMsgs || all.bytes + bytes > kOverdraftBytes) return false;
  ++all.msgs;
  all.bytes += bytes;
  ++o.msgs;
  o.bytes += bytes;
  return true;
}

template <class Overdraft>
void GiveOverdraft(Overdraft& o, size_t msgs, unsigned long long bytes) {
  ProcessOverdraft& all = TheProcessOverdraft();
  std::lock_guard<std::mutex> g(all.lock);
  all.msgs -= msgs;
  all.bytes -= bytes;
  o.msgs -= msgs;
  o.bytes -= bytes;
}

std::string GroupOf(unsigned sClient) {
  char text[16];
  snprintf(text, sizeof(text), "%u", sClient);
  return text;
}

void IpText(unsigned long sIP, char* out, size_t size) {
  struct in_addr addr;
  addr.s_addr = static_cast<in_addr_t>(sIP);
  if (inet_ntop(AF_INET, &addr, out, static_cast<socklen_t>(size)) == nullptr) out[0] = 0;
}

// What a piece transaction receives: its acknowledgement said kept or refused (result 0).
char g_pieceKept, g_pieceRefused;

const unsigned long kSplitAbove = SUBPACK_SPLIT_ABOVE;  // 4 MiB: larger frames go as pieces
const unsigned kMaxPackSize = SUBPACK_MAX_LEN - SUBPACK_HEAD_LEN;
std::atomic<uint64_t> g_clientLostMs{30 * 1000};
std::atomic<uint64_t> g_serverLostMs{31 * 1000};

using zu::internal::NowMs;

bool IsReply(MsgCategoray cat) {
  return cat == MSG_CATEGORY_STATUSFEEDBACK || cat == MSG_CATEGORY_DATAFEEDBACK;
}

}  // namespace

// ---------------------------------------------------------------- socket map

void CDozMCAssist::SocketIP_Link(unsigned socket, const char* ip) {
  if (ip == nullptr) return;
  std::lock_guard<std::mutex> g(m_cs);
  m_mapSocketIP[socket] = ip;
}

void CDozMCAssist::SocketIP_RemoveLink(unsigned socket) {
  std::lock_guard<std::mutex> g(m_cs);
  m_mapSocketIP.erase(socket);
}

int CDozMCAssist::SocketIP_GetIP(unsigned socket, std::string& ip) {
  std::lock_guard<std::mutex> g(m_cs);
  auto it = m_mapSocketIP.find(socket);
  if (it == m_mapSocketIP.end()) return 0;
  ip = it->second;
  return 1;
}

int CDozMCAssist::SocketIP_GetSocket(const char* ip, unsigned& socket) {
  if (ip == nullptr) return 0;
  std::lock_guard<std::mutex> g(m_cs);
  for (const auto& kv : m_mapSocketIP) {
    if (kv.second == ip) {
      socket = kv.first;
      return 1;
    }
  }
  return 0;
}

int CDozMCAssist::SocketIP_GetOnlySocket(const char* ip, unsigned& socket) {
  if (ip == nullptr) return 0;
  std::lock_guard<std::mutex> g(m_cs);
  int found = 0;
  for (const auto& kv : m_mapSocketIP) {
    if (kv.second == ip) {
      socket = kv.first;
      ++found;
    }
  }
  return found == 1 ? 1 : 0;
}

// ---------------------------------------------------------------- life

CDozMCManager::CDozMCManager()
    : m_pRecvMsgCallBack(nullptr),
      m_pEventNotifyCallBack(nullptr),
      m_pCurMsgTransCheckCallBack(nullptr),
      m_pInvoker(nullptr),
      m_bInited(0),
      m_bUnInited(0),
      m_lPort(0),
      m_ulSyncMsgTimeOutSeconds(kDefaultSyncSeconds),
      m_bIsSpecialNetOK(0),
      m_nPackSize(kDefaultPackSize),
      m_bFilterIllegalMsg(0),
      m_pIDozMsgFactory(nullptr),
      m_hNet(nullptr),
      m_clientLostMs(0),
      m_bSending(false),
      m_bSendThreadStarted(false),
      m_nCalls(0),
      m_bClosing(false) {
  m_Package.m_sClient = kNoSocket;
  m_Package.m_sLastClient = kNoSocket;
}

CDozMCManager::~CDozMCManager() { UnInitialize(); }

int CDozMCManager::Initialize(VMCRecvMsgCallBack recv, VMCEventNotifyCallBack event,
                              VMCCurMsgTransCheckCallBack transCheck, long lPort,
                              void* pUserData) {
  if (m_bInited) return 1;
  m_pRecvMsgCallBack = recv;
  m_pEventNotifyCallBack = event;
  m_pCurMsgTransCheckCallBack = transCheck;
  m_lPort = lPort;
  m_pInvoker = pUserData;
  m_pIDozMsgFactory = CreateMsgFactory();
  if (m_pIDozMsgFactory == nullptr) return 0;
  m_cfgMan.ReadUIConfigInfo();
  if (m_cfgMan.m_bDoLogAllMsg) m_myLogger.Init(m_cfgMan.m_sLogIP, m_cfgMan.m_stLogDate);
  // The transport may call back before it answers its handle: its callbacks wait for
  // m_netReady, opened once the handle is stored.
  m_hNet = zuCreateKNet(&CDozMCManager::KelmRecvData, lPort > 0 ? static_cast<int>(lPort) : 0,
                        this);
  if (m_hNet != nullptr) m_holds.Attach(m_hNet);
  m_netReady.Open();
  if (m_hNet == nullptr) return 0;
  // Ready before the delivery thread runs: a callback it calls may send at once.
  {
    std::lock_guard<std::mutex> g(m_life);
    m_bInited = 1;
  }
  if (!m_AsyncNofityThread.Begin(&CDozMCManager::AsyncNotifyProc, this)) {
    std::lock_guard<std::mutex> g(m_life);
    m_bInited = 0;
    return 0;
  }
  return 1;
}

bool CDozMCManager::Enter() {
  std::lock_guard<std::mutex> g(m_life);
  if (m_bClosing || !m_bInited) return false;
  ++m_nCalls;
  return true;
}

void CDozMCManager::Leave() {
  std::lock_guard<std::mutex> g(m_life);
  if (--m_nCalls == 0) m_lifeCond.notify_all();
}

void CDozMCManager::UnInitialize() {
  if (m_bUnInited) return;
  m_bUnInited = 1;
  {
    std::lock_guard<std::mutex> g(m_life);
    m_bClosing = true;
  }
  // Waiting senders (the piece sender too) wake without a reply; calls in progress leave
  // before anything goes.
  m_bSending = false;
  m_nta.UnInit();
  bool sending = false;
  {
    std::unique_lock<std::mutex> g(m_life);
    m_lifeCond.wait(g, [this] { return m_nCalls == 0; });
    sending = m_bSendThreadStarted;
  }
  m_bInited = 0;
  if (sending) m_SendDayaThread.End(10);
  m_AsyncNofityThread.End(10);
  m_holds.Detach();
  if (m_hNet != nullptr) {
    zuDestroyKNet(m_hNet);  // no callback runs after this
    m_hNet = nullptr;
  }
  // Records that were never delivered give their messages back while the factory lives.
  zu::internal::TurnQueue<tagAsyncNotifyMsg> left;
  {
    CZUAutoLock g(m_vtlAsyncNotifyMsgList);
    left.Swap(m_lsAsyncNotifyMsgList);
    m_nQueuedBytes = 0;
    for (auto& o : m_overdraft) GiveOverdraft(o.second, o.second.msgs, o.second.bytes);
    m_overdraft.clear();
  }
  {
    std::lock_guard<std::mutex> g(m_readLock);
    m_reads.clear();
  }
  left.Drain([this](tagAsyncNotifyMsg& rec) {
    if (rec.pMsgRecv != nullptr) m_pIDozMsgFactory->Release(rec.pMsgRecv);
  });
  if (m_pIDozMsgFactory != nullptr) {
    DestoryMsgFactory(m_pIDozMsgFactory);
    m_pIDozMsgFactory = nullptr;
  }
  m_myLogger.UnInit();
}

// ---------------------------------------------------------------- settings and links

int CDozMCManager::SetNetConfig(unsigned long timeoutSeconds, unsigned packSize, int specialNet) {
  m_ulSyncMsgTimeOutSeconds = timeoutSeconds;
  // A piece must hold a byte and fit into a transport frame with its head: else the old size.
  if (packSize > 0 && packSize <= kMaxPackSize) {
    m_nPackSize = packSize;
    CZUAutoLock g(m_pkgLock);
    m_Package.m_nPackSize = packSize;
  }
  m_bIsSpecialNetOK = specialNet;
  if (specialNet) {
    std::lock_guard<std::mutex> g(m_life);
    if (!m_bClosing && !m_bSendThreadStarted) {
      m_bSending = true;
      m_bSendThreadStarted = m_SendDayaThread.Begin(&CDozMCManager::VmcSendDataToNet, this);
    }
  }
  return 1;
}

void CDozMCManager::AddToBlackList(unsigned sClient) {
  CZUAutoLock g(m_vtlSocketBlackList);
  m_lsSocketBlackList.push_back(sClient);
}

bool CDozMCManager::IsBlackListed(unsigned sClient) {
  CZUAutoLock g(m_vtlSocketBlackList);
  for (unsigned s : m_lsSocketBlackList) {
    if (s == sClient) return true;
  }
  return false;
}

void CDozMCManager::ForgetSocket(unsigned sClient) {
  // A socket number comes back for the next connection: nothing of this one may stay.
  m_myAssist.SocketIP_RemoveLink(sClient);
  CZUAutoLock g(m_vtlSocketBlackList);
  m_lsSocketBlackList.remove(sClient);
}

void CDozMCManager::WakeSocket(unsigned sClient) {
  m_nta.SignalGroupTransaction(GroupOf(sClient).c_str());
}

long CDozMCManager::Connect(const char* ip, unsigned short port, unsigned& sock) {
  if (!Enter()) return VMC_ERR_NOT_READY;
  unsigned s = kNoSocket;
  const int ok = ip != nullptr && zuNetConnect(m_hNet, inet_addr(ip), port, s);
  sock = ok ? s : kNoSocket;
  if (ok) {
    m_myAssist.SocketIP_Link(s, ip);
    ReassemblyOpened(s);
    CZUAutoLock g(m_pkgLock);
    m_Package.m_sClient = s;
    m_Package.m_nPort = port;
  }
  Leave();
  return ok ? VMC_OK : VMC_ERR_CONNECT;
}

long CDozMCManager::DisConnect(unsigned sClient) {
  if (!Enter()) return VMC_ERR_HANDLE;
  ConnectionEnded(sClient, nullptr);  // its messages still read are counted off, not waited for
  zuNetDisConnectClient(m_hNet, sClient);  // no close event follows
  std::string ip;
  m_myAssist.SocketIP_GetIP(sClient, ip);
  ForgetSocket(sClient);
  ReassemblyClosed(sClient);
  LostConnection(sClient, ip.c_str());
  Leave();
  return VMC_OK;
}

int CDozMCManager::GetLastActiveRecvTime(unsigned sClient, ZuSystemTime& st) {
  if (sClient == kNoSocket || !Enter()) return 0;
  int bytes = 0, type = 0;
  const int r = zuNetGetStatus(m_hNet, 1, &st, static_cast<int>(sizeof(st)), bytes, type, sClient);
  Leave();
  return r;
}

// ---------------------------------------------------------------- sending

bool CDozMCManager::SendFrame(unsigned sClient, IDozMsg* pMsg) {
  char* buf = pMsg->GetBuf();
  const long len = pMsg->GetBufLen();
  if (buf == nullptr || len <= 0 || len > SUBPACK_MAX_LEN) return false;
  return zuNetSendMsg(m_hNet, sClient, buf, static_cast<unsigned long>(len)) != 0;
}

void CDozMCManager::LogSend(unsigned sClient, IDozMsg* pMsg) {
  std::string ip;
  m_myAssist.SocketIP_GetIP(sClient, ip);
  const char* buf = pMsg->GetBuf();
  const long len = pMsg->GetBufLen();
  if (buf != nullptr && len <= INT32_MAX) {
    m_myLogger.Log_Send(ip.c_str(), pMsg->GetMsgId(), pMsg->GetCommand(), buf,
                        static_cast<int>(len));
  }
}

bool CDozMCManager::Transmit(unsigned sClient, IDozMsg* pMsg, const char* waiterId,
                             std::string* packageId) {
  // The transport queues a frame for any number: one that names no live connection (a closed
  // one's, held until its close event has been delivered) is refused here.
  unsigned long long serial = 0, read = 0;
  if (!ReadState(sClient, serial, read)) return false;
  const long len = pMsg->GetBufLen();
  if (!m_bIsSpecialNetOK || len <= static_cast<long>(kSplitAbove)) return SendFrame(sClient, pMsg);
  char* buf = pMsg->GetBuf();
  if (buf == nullptr || len > SUBPACK_MAX_LEN) return false;
  char packageId64[128] = {0};
  m_pIDozMsgFactory->CreateMsgID(packageId64);
  packageId64[63] = 0;  // the pieces carry at most 63 characters
  std::string ip;
  m_myAssist.SocketIP_GetIP(sClient, ip);
  CZUAutoLock g(m_pkgLock);
  if (!m_Package.BreakDownNetPackToList(ip.c_str(), sClient, buf, len, packageId64)) return false;
  if (waiterId != nullptr && packageId != nullptr) {
    *packageId = packageId64;
    m_pieceOwners[*packageId] = std::make_pair(std::string(waiterId), GroupOf(sClient));
  }
  return true;
}

size_t CDozMCManager::PendingPieces() {
  CZUAutoLock g(m_pkgLock);
  return m_Package.m_SendList.size();
}

long CDozMCManager::SendMsg(unsigned sClient, IDozMsg* pMsg) {
  if (sClient == kNoSocket) return VMC_ERR_HANDLE;
  if (pMsg == nullptr) return VMC_ERR_NOT_READY;
  if (!Enter()) return VMC_ERR_NOT_READY;
  LogSend(sClient, pMsg);
  // Only a message of our own has its answer go to the message callback. A reply carries the
  // peer's id, and ids are unique only per process: a peer on this host may use one we make
  // later, and recording it would hand the answer to our own synchronous request with that id
  // to the callback instead of its sender.
  if (!IsReply(pMsg->GetMsgCategoray())) m_naa.AddAsyncMsgID(pMsg->GetMsgId());
  const bool sent = Transmit(sClient, pMsg);
  Leave();
  return sent ? VMC_OK : VMC_ERR_NOT_READY;
}

long CDozMCManager::SendSyncMsg(unsigned sClient, IDozMsg* pMsg, IDozMsg** ppReply,
                                int timeoutSeconds) {
  if (sClient == kNoSocket || pMsg == nullptr) return VMC_ERR_HANDLE;
  if (!Enter()) return VMC_ERR_NOT_READY;
  if (timeoutSeconds < 1) timeoutSeconds = static_cast<int>(m_ulSyncMsgTimeOutSeconds.load());
  const std::string id = pMsg->GetMsgId();
  LogSend(sClient, pMsg);
  if (pMsg->GetBufLen() > SUBPACK_MAX_LEN) {  // no transport frame can carry it
    Leave();
    return VMC_ERR_NOT_READY;
  }
  // One waiter per id: a second send of the same message at once is refused, unsent.
  if (!m_nta.AddTransaction(id.c_str(), GroupOf(sClient).c_str(), RAZ_TRANS_MSG)) {
    Leave();
    return VMC_ERR_NOT_READY;
  }
  std::string packageId;
  BeginWait(sClient);
  IDozMsg* reply = nullptr;
  if (Transmit(sClient, pMsg, id.c_str(), &packageId)) {
    reply = static_cast<IDozMsg*>(
        m_nta.WaitTransaction(id.c_str(), GroupOf(sClient).c_str(), timeoutSeconds));
  } else {
    // Nothing answers a frame the transport refused (a connection gone, a full queue): the
    // sender learns it at once, as a time-out.
    reply = static_cast<IDozMsg*>(m_nta.RemoveTransaction(id.c_str(), GroupOf(sClient).c_str()));
  }
  EndWait(sClient);
  if (!packageId.empty()) {
    CZUAutoLock g(m_pkgLock);
    m_pieceOwners.erase(packageId);
  }
  if (ppReply != nullptr) {
    *ppReply = reply;
  } else if (reply != nullptr) {
    m_pIDozMsgFactory->Release(reply);
  }
  Leave();
  return reply != nullptr ? VMC_OK : VMC_ERR_TIMEOUT;
}

// ---------------------------------------------------------------- receiving

void CDozMCManager::KelmRecvData(unsigned long sIP, unsigned int sClient, char* pData,
                                 unsigned long Length, void* pInvoker) {
  CDozMCManager* mc = static_cast<CDozMCManager*>(pInvoker);
  mc->m_netReady.Wait();
  unsigned long long serial = 0, read = 0;
  const bool counted = pData != nullptr && mc->ReadState(sClient, serial, read);
  mc->KelmNetProc(sIP, sClient, pData, Length);
  if (counted) mc->MessageDone(sClient, serial);
}

bool CDozMCManager::ReadState(unsigned sClient, unsigned long long& serial,
                              unsigned long long& read) {
  return m_holds.ConnState(sClient, &serial, &read);
}

void CDozMCManager::MessageDone(unsigned sClient, unsigned long long serial) {
  bool ended = false;
  ReadCount r;
  {
    std::lock_guard<std::mutex> g(m_readLock);
    auto it = m_reads.emplace(serial, ReadCount()).first;
    ++it->second.done;
    if (it->second.closed && it->second.done >= it->second.target) {
      r = it->second;
      m_reads.erase(it);
      ended = true;
    }
  }
  if (!ended) return;
  // The number is still this connection's: its close event holds it.
  if (r.hasClose) Queue(r.closeRec);
  WakeSocket(sClient);
}

bool CDozMCManager::ConnectionEnded(unsigned sClient, const tagAsyncNotifyMsg* closeRec) {
  unsigned long long serial = 0, read = 0;
  if (!ReadState(sClient, serial, read)) return true;
  std::lock_guard<std::mutex> g(m_readLock);
  auto it = m_reads.emplace(serial, ReadCount()).first;
  if (it->second.done >= read) {
    m_reads.erase(it);
    return true;
  }
  it->second.closed = true;
  it->second.target = read;
  if (closeRec != nullptr) {
    it->second.hasClose = true;
    it->second.closeRec = *closeRec;
  }
  return false;
}

void CDozMCManager::Queue(tagAsyncNotifyMsg rec) {
  zu::internal::KNetHold back;
  {
    CZUAutoLock g(m_vtlAsyncNotifyMsgList);
    const unsigned long long bytes =
        rec.pMsgRecv != nullptr ? static_cast<unsigned long long>(rec.pMsgRecv->GetBufLen()) : 0;
    if (rec.nType == 2 && rec.hold.ticket != 0) {
      auto o = m_overdraft.find(rec.nClient);
      if (o != m_overdraft.end() && o->second.waiters > 0 && TakeOverdraft(o->second, bytes)) {
        rec.overdraft = true;
        back = rec.hold;
        rec.hold = zu::internal::KNetHold();
      }
    }
    m_nQueuedBytes += bytes;
    m_lsAsyncNotifyMsgList.Push(rec.nClient, rec);
  }
  m_holds.Give(back);
}

void CDozMCManager::BeginWait(unsigned sClient) {
  std::vector<zu::internal::KNetHold> back;
  {
    CZUAutoLock g(m_vtlAsyncNotifyMsgList);
    Overdraft& o = m_overdraft[sClient];
    ++o.waiters;
    // The message in the application's hands (its callback may be this sender) is let go too.
    if (m_deliveringClient == sClient && m_deliveringHold.ticket != 0) {
      back.push_back(m_deliveringHold);
      m_deliveringHold = zu::internal::KNetHold();
    }
    m_lsAsyncNotifyMsgList.ForEachOf(sClient, [&](tagAsyncNotifyMsg& rec) {
      if (rec.hold.ticket == 0 || rec.pMsgRecv == nullptr) return;
      const unsigned long long bytes = static_cast<unsigned long long>(rec.pMsgRecv->GetBufLen());
      if (!TakeOverdraft(o, bytes)) return;
      rec.overdraft = true;
      back.push_back(rec.hold);
      rec.hold = zu::internal::KNetHold();
    });
  }
  for (zu::internal::KNetHold& h : back) m_holds.Give(h);
}

void CDozMCManager::EndWait(unsigned sClient) {
  CZUAutoLock g(m_vtlAsyncNotifyMsgList);
  auto o = m_overdraft.find(sClient);
  if (o == m_overdraft.end()) return;
  --o->second.waiters;
  if (o->second.waiters <= 0 && o->second.msgs == 0) m_overdraft.erase(o);
}

void CDozMCManager::Queued(size_t& records, unsigned long long& bytes) {
  CZUAutoLock g(m_vtlAsyncNotifyMsgList);
  records = m_lsAsyncNotifyMsgList.Size();
  bytes = m_nQueuedBytes;
}

bool CDozMCManager::IsShouldTrans(const char* pData, unsigned long Length) {
  if (m_pCurMsgTransCheckCallBack == nullptr) return false;
  char command[64] = {0}, source[64] = {0}, destination[64] = {0};
  int category = -1;
  if (!m_pIDozMsgFactory->GetMsgHeaderFromStream(pData, static_cast<long>(Length), command,
                                                 category, source, destination) ||
      command[0] == 0 || destination[0] == 0) {
    return false;
  }
  int should = 0;
  unsigned to = kNoSocket;
  zu::internal::CallGuarded([&] {
    m_pCurMsgTransCheckCallBack(source, destination, command, category, should, to, m_pInvoker);
  });
  if (!should) return false;
  zuNetSendMsg(m_hNet, to, const_cast<char*>(pData), Length);
  return true;
}

void CDozMCManager::KelmNetProc(unsigned long sIP, unsigned sClient, char* pData,
                                unsigned long Length) {
  tagAsyncNotifyMsg rec{};
  IpText(sIP, rec.szIp, sizeof(rec.szIp));
  rec.nClient = sClient;
  if (pData == nullptr) {
    // Accepts and closes come without data; a body of any length is a frame.
    if (Length != 0 && Length != 1) return;
    if (Length == 1) {
      m_myAssist.SocketIP_Link(sClient, rec.szIp);
      ReassemblyOpened(sClient);
    } else {
      // The number stays this connection's until the application has had the event.
      rec.hold = m_holds.Take(sClient, 0);
      rec.nType = 1;
      rec.nEventType = 0;
      ForgetSocket(sClient);
      ReassemblyClosed(sClient);
      // Here, not on the delivery thread, which may be in the very callback that waits; but
      // only once the messages read before the end have been through (a reply matched, the
      // others queued): else MessageDone queues the event and wakes the senders.
      const bool now = ConnectionEnded(sClient, &rec);
      LostConnection(sClient, rec.szIp, now);
      if (now) Queue(rec);
      return;
    }
    rec.nType = 1;
    rec.nEventType = static_cast<unsigned>(Length);
    Queue(rec);
    return;
  }
  if (m_bFilterIllegalMsg && IsBlackListed(sClient)) return;
  char* whole = nullptr;
  long wholeLen = 0;
  if (KelmNetSubPackageProc(sClient, pData, Length, &whole, &wholeLen)) {
    if (whole == nullptr) return;
    pData = whole;  // a completed message goes on like any frame
    Length = static_cast<unsigned long>(wholeLen);
  }
  struct Release {
    char* buf;
    ~Release() { CIVE_Package::ReleaseMakeUp(buf); }
  } release{whole};
  if (IsShouldTrans(pData, Length)) return;

  IDozMsg* msg = nullptr;
  m_pIDozMsgFactory->CreateFromStream(&msg, pData, static_cast<long>(Length));
  if (msg == nullptr) {
    if (Length <= INT32_MAX) m_myLogger.Log_DecodeFail(pData, static_cast<int>(Length));
    // Reported through the delivery queue, so it comes after its connection's accept and
    // before its close, like every other event of that connection.
    rec.nType = 1;
    rec.nEventType = kEventUndecodable;
    Queue(rec);
    return;
  }
  m_pIDozMsgFactory->AddRef(msg);
  if (IsReply(msg->GetMsgCategoray()) && !m_naa.FindMsgID(msg->GetMsgId())) {
    // A reply to a synchronous send: the waiter of that id on this connection takes it; late,
    // duplicate, unknown or other connections' replies go.
    if (!m_nta.SignalTransaction(msg->GetMsgId(), GroupOf(sClient).c_str(), msg, RAZ_TRANS_MSG)) {
      m_pIDozMsgFactory->DestoryMsg(&msg);
    }
    return;
  }
  m_pIDozMsgFactory->AddRef(msg);  // the queue's reference
  rec.nType = 2;
  rec.nEventType = 1;
  rec.pMsgRecv = msg;
  rec.hold = m_holds.Take(sClient, static_cast<unsigned long>(msg->GetBufLen()));
  Queue(rec);
  m_pIDozMsgFactory->Release(msg);
}

// ---------------------------------------------------------------- delivery

void CDozMCManager::AsyncNotifyProc(void* self) {
  CDozMCManager* mc = static_cast<CDozMCManager*>(self);
  while (!mc->m_AsyncNofityThread.IsStop()) {
    mc->DeliverOne();
    zuSleep(1);
  }
}

void CDozMCManager::DeliverOne() {
  tagAsyncNotifyMsg rec;
  {
    CZUAutoLock g(m_vtlAsyncNotifyMsgList);
    if (!m_lsAsyncNotifyMsgList.Pop(rec)) return;
    if (rec.pMsgRecv != nullptr) {
      const unsigned long long bytes = static_cast<unsigned long long>(rec.pMsgRecv->GetBufLen());
      m_nQueuedBytes -= bytes;
      if (rec.overdraft) {
        auto o = m_overdraft.find(rec.nClient);
        if (o != m_overdraft.end()) {
          GiveOverdraft(o->second, 1, bytes);
          if (o->second.waiters <= 0 && o->second.msgs == 0) m_overdraft.erase(o);
        }
      }
      m_deliveringClient = rec.nClient;
      m_deliveringHold = rec.hold;
      rec.hold = zu::internal::KNetHold();
    }
  }
  if (rec.nType == 1) {
    // The connection's senders woke when it ended (KelmNetProc).
    if (m_pEventNotifyCallBack != nullptr) {
      zu::internal::CallGuarded(
          [&] { m_pEventNotifyCallBack(rec.szIp, rec.nClient, rec.nEventType, m_pInvoker); });
    }
    m_holds.Give(rec.hold);  // a close's: its number may go to a new connection now
    return;
  }
  if (m_pRecvMsgCallBack != nullptr) {
    zu::internal::CallGuarded([&] { m_pRecvMsgCallBack(rec.szIp, rec.nClient, rec.pMsgRecv, m_pInvoker); });
  }
  zu::internal::KNetHold hold;
  {
    CZUAutoLock g(m_vtlAsyncNotifyMsgList);
    hold = m_deliveringHold;
    m_deliveringHold = zu::internal::KNetHold();
    m_deliveringClient = kNoSocket;
  }
  m_holds.Give(hold);
  m_pIDozMsgFactory->Release(rec.pMsgRecv);
}

// ---------------------------------------------------------------- sub-packaging

void CDozMCManager::SetLostPeerPeriods(uint64_t clientMs, uint64_t serverMs) {
  g_clientLostMs = clientMs;
  g_serverLostMs = serverMs;
}

void CDozMCManager::LostConnection(unsigned sClient, const char* ip, bool wake) {
  if (wake) WakeSocket(sClient);
  CZUAutoLock g(m_pkgLock);
  if (ClientRole()) {
    // The client connection is gone in any mode: it may not name a dead (or reused) socket.
    if (m_Package.m_sClient == sClient) {
      m_Package.m_sClient = kNoSocket;
      m_Package.m_sLastClient = sClient;
      m_clientLostMs = NowMs();
    }
    return;
  }
  if (!m_bIsSpecialNetOK) return;
  for (const LostPeer& p : m_lostPeers) {
    if (p.ip == ip) return;
  }
  m_lostPeers.push_back(LostPeer{ip ? ip : "", sClient, NowMs()});
}

int CDozMCManager::KelmNetSubPackageProc(unsigned sClient, const char* pData,
                                         unsigned long Length, char** out, long* outLen) {
  *out = nullptr;
  *outLen = 0;
  const long len = static_cast<long>(Length);
  const int type = CIVE_Package::GetSubPackageType(pData, len);
  if (type == SUBPACKAGE_TYPE_OTHER) return 0;
  if (type == SUBPACKAGE_TYPE_STATUSFEEDBACK) {
    char id[128];
    int32_t result = 0;
    // Acknowledgements shorter than 268 bytes are ignored; result 0 is a refusal. Only the
    // piece sender of that id on this connection learns it.
    if (CIVE_Package::ReadSubPackageFeedBack(pData, len, id, &result)) {
      void* data = result != 0 ? static_cast<void*>(&g_pieceKept)
                               : static_cast<void*>(&g_pieceRefused);
      m_nta.SignalTransaction(id, GroupOf(sClient).c_str(), data, RAZ_TRANS_PIECE);
    }
    return 1;
  }
  // The connection goes with the piece: open reassemblies and held bytes are capped per
  // connection, and a closed connection keeps nothing.
  int r = 0;
  bool refused = false;
  {
    std::lock_guard<std::mutex> g(m_recvLock);
    if (m_closedSocks.count(sClient) != 0) {
      r = -1;
      refused = true;
    } else {
      r = m_Package.MakeUpSubPackToList(pData, len, out, outLen, sClient, &refused);
    }
  }
  if (r != 0 && type == SUBPACKAGE_TYPE_REQUEST) {
    char* ack = nullptr;
    long ackLen = 0;
    // A piece that was not kept is never reported received: result 0 tells the sender.
    if (CIVE_Package::CreateSubPackageFeedBack(pData, len, &ack, &ackLen, refused ? 0 : 1)) {
      zuNetSendMsg(m_hNet, sClient, ack, static_cast<unsigned long>(ackLen));
      CIVE_Package::DestroySubPackageFeedBack(ack, ackLen);
    }
  }
  return 1;
}

void CDozMCManager::ReassemblyClosed(unsigned sClient) {
  std::lock_guard<std::mutex> g(m_recvLock);
  m_Package.DropConnection(sClient);
  m_closedSocks.insert(sClient);
}

void CDozMCManager::ReassemblyOpened(unsigned sClient) {
  std::lock_guard<std::mutex> g(m_recvLock);
  m_closedSocks.erase(sClient);
}

void CDozMCManager::PackageRefused(const std::string& packageId) {
  CZUAutoLock g(m_pkgLock);
  for (auto it = m_Package.m_SendList.begin(); it != m_Package.m_SendList.end();) {
    if (packageId == it->packStruct.szMsgId) {
      delete[] static_cast<char*>(it->packStruct.pData);
      it = m_Package.m_SendList.erase(it);
    } else {
      ++it;
    }
  }
  auto owner = m_pieceOwners.find(packageId);
  if (owner != m_pieceOwners.end()) {
    m_nta.SignalTransaction(owner->second.first.c_str(), owner->second.second.c_str(), nullptr,
                            RAZ_TRANS_MSG);
    m_pieceOwners.erase(owner);
  }
}

long CDozMCManager::Vmc_SendSyncSubPackMSg(unsigned sClient, SubPackage_MsgStruct* pDesc,
                                          int nTimeOutSeconds) {
  if (sClient == kNoSocket || pDesc == nullptr || m_hNet == nullptr) return VMC_ERR_HANDLE;
  if (nTimeOutSeconds < 1) nTimeOutSeconds = static_cast<int>(m_ulSyncMsgTimeOutSeconds.load());
  long frameLen = 0;
  char* frame = SubPackBuildPiece(*pDesc, "request", &frameLen);
  if (frame == nullptr) return VMC_ERR_HANDLE;
  if (!m_nta.AddTransaction(pDesc->szMsgId, GroupOf(sClient).c_str(), RAZ_TRANS_PIECE)) {
    delete[] frame;
    return VMC_ERR_NOT_READY;
  }
  BeginWait(sClient);
  // A refused piece shows as a time-out, which paces the sending thread's next attempt.
  zuNetSendMsg(m_hNet, sClient, frame, static_cast<unsigned long>(frameLen));
  void* acked = m_nta.WaitTransaction(pDesc->szMsgId, GroupOf(sClient).c_str(), nTimeOutSeconds);
  EndWait(sClient);
  delete[] frame;
  if (acked == &g_pieceRefused) return SUBPACK_SEND_REFUSED;
  return acked != nullptr ? VMC_OK : VMC_ERR_TIMEOUT;
}

void CDozMCManager::VmcSendDataToNet(void* self) {
  CDozMCManager* mc = static_cast<CDozMCManager*>(self);
  while (mc->m_bSending && !mc->m_SendDayaThread.IsStop()) mc->SendPass();
}

void CDozMCManager::SendPass() {
  const uint64_t now = NowMs();
  tagSendNetNode* piece = nullptr;
  unsigned sock = kNoSocket;
  {
    CZUAutoLock g(m_pkgLock);
    if (ClientRole()) {
      // A lost server connection that did not come back: its pieces go, its senders wake.
      if (m_Package.m_sClient == kNoSocket && m_Package.m_sLastClient != kNoSocket &&
          now - m_clientLostMs > g_clientLostMs) {
        WakeSocket(m_Package.m_sLastClient);
        m_Package.ClearSendList(nullptr, 0);
        m_Package.m_sLastClient = kNoSocket;
      }
    } else {
      for (auto it = m_lostPeers.begin(); it != m_lostPeers.end(); ++it) {
        unsigned live = kNoSocket;
        if (m_myAssist.SocketIP_GetSocket(it->ip.c_str(), live)) continue;  // back again
        if (now - it->sinceMs < g_serverLostMs) continue;
        WakeSocket(it->sClient);
        m_Package.ClearSendList(it->ip.c_str(), 0);
        m_lostPeers.erase(it);
        break;  // one per pass
      }
    }
    if (!m_Package.m_SendList.empty()) {
      piece = &m_Package.m_SendList.front();
      if (ClientRole()) {
        sock = m_Package.m_sClient;
      } else {
        // The piece's own connection while it lives; else the one connection of its address.
        std::string ip;
        if (m_myAssist.SocketIP_GetIP(piece->nPort, ip) && ip == piece->szIp) {
          sock = piece->nPort;
        } else if (m_myAssist.SocketIP_GetOnlySocket(piece->szIp.c_str(), sock)) {
          piece->nPort = sock;
        }
      }
    }
  }
  if (piece == nullptr || sock == kNoSocket) {
    zuSleep(10);
    return;
  }
  // Only this thread removes pieces: the front piece stays valid without the lock.
  const long answer = Vmc_SendSyncSubPackMSg(sock, &piece->packStruct, -1);
  if (answer == VMC_OK) {
    CZUAutoLock g(m_pkgLock);
    delete[] static_cast<char*>(m_Package.m_SendList.front().packStruct.pData);
    m_Package.m_SendList.pop_front();
  } else if (answer == SUBPACK_SEND_REFUSED) {
    // The receiver cannot keep the message: sending the rest is of no use.
    PackageRefused(std::string(piece->packStruct.szMsgId,
                               strnlen(piece->packStruct.szMsgId, sizeof(piece->packStruct.szMsgId))));
  }
}
