#include "NetWorkService.h"

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "NetProtocol/RazNetMsgImpl.h"
#include "VID_IDE_Tool/CommonSDK/REV_IROvuvGuard.h"
#include "ZuInternal.h"
#include "ZuLargeBlock.h"
#include "os/ZuSync.h"
#include "time/ZuTime.h"

namespace {

std::atomic<int> g_nPieceTimeoutSec{30};
std::atomic<bool> g_bDispatchPolling{false};

const int kDispatchThreads = 3;
const int kConnectRetryMs = 2000;
const int kClientLostSec = 30;
const int kServerLostSec = 31;
const unsigned kNoSock = static_cast<unsigned>(-1);
// A closed connection's senders wait until KNet has handed over every message it read on it;
// where KNet could not count them, until nothing of the connection came for this long, and
// where the count stops short, until KNet handed nothing over at all for this long.
const unsigned long long kCloseQuietMs = 100;

// The connection a report or a dispatched message of this thread concerns.
thread_local unsigned long long t_nCurrentConn = 0;

class CCurrentConn {
 public:
  explicit CCurrentConn(unsigned long long conn) : m_old(t_nCurrentConn) { t_nCurrentConn = conn; }
  ~CCurrentConn() { t_nCurrentConn = m_old; }

 private:
  unsigned long long m_old;
};

void SleepMs(int ms) { usleep(static_cast<useconds_t>(ms) * 1000); }

// Handling a large message (decoding its object, building the reply) leaves the allocator's
// arena of the dispatch thread that did it holding tens of megabytes freed, which it keeps
// for itself. A dispatch thread that finds nothing to do after such work gives every arena's
// free pages back, at most once a second (a transfer of many large frames is not slowed).
const long kLargeWork = 1 << 20;
const unsigned long long kTrimGapMs = 1000;
std::atomic<bool> g_bTrimDue{false};
std::atomic<unsigned long long> g_nLastTrimMs{0};

void TrimWhenIdle() {
  // The message blocks kept for the next large message go back after a second of quiet.
  zu::internal::LargeBlockDropIdle();
  if (!g_bTrimDue.load(std::memory_order_relaxed)) return;
  const unsigned long long now = zu::internal::NowMs();
  unsigned long long last = g_nLastTrimMs.load();
  if (now - last < kTrimGapMs || !g_nLastTrimMs.compare_exchange_strong(last, now)) return;
  g_bTrimDue.store(false);
  // Under a sanitizer its own allocator holds the memory.
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  malloc_trim(0);
#endif
}

}  // namespace

// The message a dispatch thread is handing out: its place among the messages of its
// connection, for CNetWorkService::WaitEarlierOfConn. Left when the message has been handled.
class CDispatchTurn {
 public:
  CDispatchTurn(CNetWorkService* service, unsigned long long conn, unsigned long long seq)
      : m_service(service), m_key(conn, seq), m_oldService(t_pService), m_oldKey(t_key) {
    t_pService = service;
    t_key = m_key;
  }
  ~CDispatchTurn() {
    t_pService = m_oldService;
    t_key = m_oldKey;
    std::lock_guard<std::mutex> g(m_service->m_lockInDispatch);
    m_service->m_setInDispatch.erase(m_key);
    m_service->m_condInDispatch.notify_all();
  }
  static bool WaitEarlier(int waitMs) {
    CNetWorkService* service = t_pService;
    std::pair<unsigned long long, unsigned long long> key = t_key;
    if (service == nullptr || key.first == 0) return true;
    std::unique_lock<std::mutex> g(service->m_lockInDispatch);
    return service->m_condInDispatch.wait_for(g, std::chrono::milliseconds(waitMs), [&] {
      auto it = service->m_setInDispatch.lower_bound(std::make_pair(key.first, 0ULL));
      return it == service->m_setInDispatch.end() || it->first != key.first ||
             it->second >= key.second;
    });
  }

 private:
  static thread_local CNetWorkService* t_pService;
  static thread_local std::pair<unsigned long long, unsigned long long> t_key;
  CNetWorkService* m_service;
  std::pair<unsigned long long, unsigned long long> m_key;
  CNetWorkService* m_oldService;
  std::pair<unsigned long long, unsigned long long> m_oldKey;
};

thread_local CNetWorkService* CDispatchTurn::t_pService = nullptr;
thread_local std::pair<unsigned long long, unsigned long long> CDispatchTurn::t_key(0, 0);

namespace {

using zu::internal::NowMs;

void GroupOf(unsigned socket, char* out, size_t size) { snprintf(out, size, "%u", socket); }

// What a piece transaction receives: its acknowledgement said kept or refused.
char g_pieceKept, g_pieceRefused;
void* const kPieceKept = &g_pieceKept;
void* const kPieceRefused = &g_pieceRefused;

// KNet ends threads that do not stop in time by cancelling them: never inside a callback
// of this service, which may hold locks.
class CNoCancel {
 public:
  CNoCancel() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &m_old); }
  ~CNoCancel() { pthread_setcancelstate(m_old, nullptr); }

 private:
  int m_old;
};

}  // namespace

void NetServiceSetPieceTimeout(int seconds) { g_nPieceTimeoutSec.store(seconds); }
void NetServiceSetDispatchPolling(bool polling) { g_bDispatchPolling.store(polling); }

CNetWorkService::CNetWorkService(FuncRAZOnNetEvent eventCB, void* eventArg, FuncRAZOnNetMsg msgCB,
                                 void* msgArg, RAZ_CNetMsgFactoryImpl* factory,
                                 bool bTransBreakPoint)
    : m_hKNet(nullptr),
      m_enServerType(TYPE_PRIVATE_NOTUSE),
      m_lockService(nullptr),
      m_bThreadOn(true),
      m_thrConnect(nullptr),
      m_thrSendMsg(nullptr),
      m_pFuncEventNotice(eventCB),
      m_pEventArg(eventArg),
      m_pFuncMsgNotice(msgCB),
      m_pMsgArg(msgArg),
      m_storeMsg(factory),
      m_pMsgFactory(factory),
      m_bTransBreakPoint(bTransBreakPoint),
      m_lockSock(nullptr),
      m_nKNetRole(TYPE_PRIVATE_NOTUSE),
      m_bConnectOn(false),
      m_nLastConn(0) {
  m_infoLocal.nPort = -1;
  memset(m_infoLocal.szIP, 0, sizeof(m_infoLocal.szIP));
  m_infoLocal.nSock = kNoSock;
  m_lockService = zuCreateRWMutex();
  m_lockSock = zuCreateMutex();
  for (int i = 0; i < kDispatchThreads; ++i) m_thrArrDealMsg[i] = zuThreadBegin(DealMsg, this, 0);
  m_thrSendMsg = zuThreadBegin(ThrSendSubPack, this, 0);
}

CNetWorkService::~CNetWorkService() {
  if (State() == TYPE_PRIVATE_CLIENT) DisConnect();
  else if (State() == TYPE_PRIVATE_SERVER) CloseServer();
  m_bThreadOn.store(false);
  m_storeMsg.Wake();
  // Senders still waiting (callers' threads and the sub-package thread) leave first.
  m_assistSyncSend.UnInit();
  if (m_thrSendMsg) zuThreadEnd(m_thrSendMsg, 1);
  m_thrSendMsg = nullptr;
  for (int i = 0; i < kDispatchThreads; ++i) {
    if (m_thrArrDealMsg[i]) zuThreadEnd(m_thrArrDealMsg[i], 1);
    m_thrArrDealMsg[i] = nullptr;
  }
  if (m_thrConnect) zuThreadEnd(m_thrConnect, 1);
  m_thrConnect = nullptr;
  HKELM_NET h = nullptr;
  {
    CZUAutoRWLock g(m_lockService, 'w');
    h = m_hKNet;
    m_hKNet = nullptr;
  }
  m_holds.Detach();
  if (h) zuDestroyKNet(h);
  m_storeMsg.Clear();
  zuDestroyMutex(m_lockSock);
  zuDestroyRWMutex(m_lockService);
}

// ---------------------------------------------------------------- state

enServiceType CNetWorkService::State() {
  return static_cast<enServiceType>(m_enServerType.load());
}

bool CNetWorkService::IsOpen() { return State() != TYPE_PRIVATE_NOTUSE; }

ZuErr CNetWorkService::OpenServer(int port) {
  CZUAutoRWLock g(m_lockService, 'w');
  if (State() != TYPE_PRIVATE_NOTUSE || m_hKNet != nullptr) return ZU_ErrAlreadyExisted;
  if (!m_bThreadOn.load()) return ZU_ErrCreateFailed;  // disconnected: its threads are gone
  m_nKNetRole.store(TYPE_PRIVATE_SERVER);
  m_knetReady.Close();
  HKELM_NET h = zuCreateKNet(NetServiceOnRecvData, port, this);
  if (h == nullptr) {
    m_nKNetRole.store(TYPE_PRIVATE_NOTUSE);
    m_knetReady.Open();
    return ZU_ErrCreateFailed;
  }
  m_hKNet = h;
  m_holds.Attach(h);
  m_infoLocal.nPort = port;
  m_knetReady.Open();
  m_enServerType.store(TYPE_PRIVATE_SERVER);
  return ZU_ErrSuccess;
}

ZuErr CNetWorkService::ConnectASync(const char* ip, int port) {
  CZUAutoRWLock g(m_lockService, 'w');
  if (State() != TYPE_PRIVATE_NOTUSE || m_hKNet != nullptr) return ZU_ErrAlreadyExisted;
  if (ip == nullptr || !m_bThreadOn.load()) return ZU_ErrCreateFailed;
  m_nKNetRole.store(TYPE_PRIVATE_CLIENT);
  m_knetReady.Close();
  HKELM_NET h = zuCreateKNet(NetServiceOnRecvData, -1, this);
  if (h == nullptr) {
    m_nKNetRole.store(TYPE_PRIVATE_NOTUSE);
    m_knetReady.Open();
    return ZU_ErrCreateFailed;
  }
  m_hKNet = h;
  m_holds.Attach(h);
  m_infoLocal.nPort = port;
  memset(m_infoLocal.szIP, 0, sizeof(m_infoLocal.szIP));
  strncpy(m_infoLocal.szIP, ip, sizeof(m_infoLocal.szIP) - 1);
  {
    CZUAutoMutex s(m_lockSock);
    m_infoLocal.nSock = kNoSock;
  }
  m_knetReady.Open();
  m_enServerType.store(TYPE_PRIVATE_CLIENT);
  m_bConnectOn.store(true);
  m_thrConnect = zuThreadBegin(ThrConnect, this, 0);
  return ZU_ErrSuccess;
}

void CNetWorkService::DisConnect() {
  {
    CZUAutoRWLock g(m_lockService, 'w');
    if (State() != TYPE_PRIVATE_CLIENT) return;
    m_enServerType.store(TYPE_PRIVATE_NOTUSE);
  }
  // The service's threads end with the connection: a disconnected service is not reopened.
  m_bThreadOn.store(false);
  m_bConnectOn.store(false);
  m_storeMsg.Wake();
  // Each thread is waited for as it ends: nothing is destroyed under a running one.
  if (m_thrConnect) zuThreadEnd(m_thrConnect, 1);
  m_thrConnect = nullptr;
  // The connect thread closes and reports its connection as it ends; this is for a thread
  // that had to be forced.
  unsigned s = TakeClientSock();
  if (s != kNoSock) {
    HKELM_NET h;
    {
      CZUAutoRWLock g(m_lockService, 'r');
      h = m_hKNet;
    }
    if (h) zuNetDisConnectClient(h, s);
    ConnectionGone(m_infoLocal.szIP, s, true);
  }
  HKELM_NET h;
  {
    CZUAutoRWLock g(m_lockService, 'w');
    h = m_hKNet;
    m_hKNet = nullptr;
  }
  // Outside the lock: KNet's threads may be inside this service's callbacks.
  m_holds.Detach();
  if (h) zuDestroyKNet(h);
  m_nKNetRole.store(TYPE_PRIVATE_NOTUSE);
  WakeClosed(true);
}

void CNetWorkService::CloseServer() {
  HKELM_NET h;
  {
    CZUAutoRWLock g(m_lockService, 'w');
    if (State() != TYPE_PRIVATE_SERVER) return;
    m_enServerType.store(TYPE_PRIVATE_NOTUSE);
    h = m_hKNet;
    m_hKNet = nullptr;
  }
  // Senders use the transport under the service lock only, so none uses it any more; its own
  // threads are waited for as it is destroyed. Messages still queued go with what they held.
  m_holds.Detach();
  if (h) zuDestroyKNet(h);
  m_nKNetRole.store(TYPE_PRIVATE_NOTUSE);
  // KNet closes its connections without events: each one still open is reported once here.
  std::map<unsigned, std::string> left;
  m_linkRec.TakeAll(left);
  for (const auto& kv : left) ConnectionGone(kv.second.c_str(), kv.first, true);
  WakeClosed(true);
}

bool CNetWorkService::IsConnected() {
  CZUAutoMutex s(m_lockSock);
  return m_infoLocal.nSock != kNoSock;
}

bool CNetWorkService::IsSockValid(unsigned socket) { return socket != kNoSock; }

bool CNetWorkService::SockExitLocked(unsigned socket) {
  if (State() == TYPE_PRIVATE_SERVER) return m_linkRec.IsSocketExit(socket);
  CZUAutoMutex s(m_lockSock);
  return m_infoLocal.nSock != kNoSock && m_infoLocal.nSock == socket;
}

bool CNetWorkService::IsSockExit(unsigned socket) {
  CZUAutoRWLock g(m_lockService, 'r');
  return SockExitLocked(socket);
}

unsigned CNetWorkService::GetServerSock() {
  CZUAutoRWLock g(m_lockService, 'r');
  if (State() != TYPE_PRIVATE_SERVER) return kNoSock;
  CZUAutoMutex s(m_lockSock);
  return m_infoLocal.nSock;
}

ZuErr CNetWorkService::GetClientSockList(std::list<unsigned>& sockets) {
  CZUAutoRWLock g(m_lockService, 'r');
  if (State() == TYPE_PRIVATE_SERVER) m_linkRec.GetSocket(sockets);
  return ZU_ErrSuccess;
}

unsigned CNetWorkService::TakeClientSock() {
  CZUAutoMutex s(m_lockSock);
  unsigned sock = m_infoLocal.nSock;
  m_infoLocal.nSock = kNoSock;
  return sock;
}

// ---------------------------------------------------------------- events

unsigned long long CNetWorkService::ConnOf(unsigned socket) {
  CZUAutoMutex s(m_lockSock);
  auto it = m_mapSockConn.find(socket);
  return it == m_mapSockConn.end() ? 0 : it->second;
}

unsigned long long CNetWorkService::CurrentConn() { return t_nCurrentConn; }

void CNetWorkService::Queued(size_t& msgs, unsigned long long& bytes) {
  msgs = m_storeMsg.Size();
  bytes = m_storeMsg.Bytes();
}

bool CNetWorkService::WaitEarlierOfConn(int waitMs) { return CDispatchTurn::WaitEarlier(waitMs); }

void CNetWorkService::NotifyConnect(const char* ip, unsigned socket) {
  // KNet gives a number to a new connection only once the old one's messages are all out.
  WakeClosed(false, socket);
  unsigned long long conn;
  {
    CZUAutoMutex s(m_lockSock);
    conn = ++m_nLastConn;
    m_mapSockConn[socket] = conn;
  }
  CCurrentConn current(conn);
  NotifyEvent(RAZ_NETEVENT_CONNECT, ip, socket);
}

void CNetWorkService::NotifyEvent(unsigned long event, const char* ip, unsigned socket) {
  if (m_pFuncEventNotice == nullptr) return;
  if (!zu::internal::CallGuarded(
          [&] { m_pFuncEventNotice(event, ip ? ip : "", socket, m_pEventArg); }))
    printf("NetWorkService : event callback exception\n");
}

void CNetWorkService::MarkPeerLost(const char* ip, unsigned socket) {
  REV_IROvuvWriteGuard p(m_lockPack);
  if (m_nKNetRole.load() == TYPE_PRIVATE_CLIENT) {
    m_Package.m_sClient = kNoSock;
    m_Package.m_sLastClient = socket;
    SubPackNow(&m_Package.m_st);
    return;
  }
  for (const tagOutSocketMsg& o : m_Package.m_OutSocketMsgList) {
    if (o.szIp == (ip ? ip : "")) return;
  }
  tagOutSocketMsg o;
  o.szIp = ip ? ip : "";
  o.nPort = 0;
  o.sClient = socket;
  SubPackNow(&o.szTime);
  m_Package.m_OutSocketMsgList.push_back(o);
}

void CNetWorkService::ConnectionGone(const char* ip, unsigned socket, bool drained) {
  // Inside KNet's close callback: how many messages it read on the connection, against how
  // many of them have been handed over.
  unsigned long long serial = 0, read = 0;
  const bool counted = !drained && m_holds.ConnState(socket, &serial, &read);
  unsigned long long conn = 0;
  {
    // The connection's record gives way to its waiters' in one step: a reply handed over
    // meanwhile finds the one or the other.
    CZUAutoMutex s(m_lockSock);
    auto it = m_mapSockConn.find(socket);
    if (it != m_mapSockConn.end()) {
      conn = it->second;
      m_mapSockConn.erase(it);
    }
    if (!drained) {
      bool allIn = false;
      if (!counted) {
        // KNet cannot tell (its object is going): what was counted of the socket goes too.
        for (auto r = m_mapReads.begin(); r != m_mapReads.end();) {
          if (r->second.socket == socket) {
            r = m_mapReads.erase(r);
          } else {
            ++r;
          }
        }
      } else {
        ReadCount& r = m_mapReads[serial];
        if (r.done >= read) {
          m_mapReads.erase(serial);
          allIn = true;
        } else {
          r.closed = true;
          r.target = read;
          r.socket = socket;
        }
      }
      if (!m_bTransBreakPoint) {
        if (allIn) {
          drained = true;  // its waiters wake below
        } else {
          ClosedWait& w = m_mapClosedWaiting[socket];
          w.sinceMs = NowMs();
          w.counted = counted;
        }
      }
    }
  }
  {
    // Its unfinished reassemblies go with it (a server refuses its later pieces: ConnOf is 0).
    REV_IROvuvWriteGuard p(m_lockPack);
    m_Package.DropConnection(socket);
  }
  CCurrentConn current(conn);
  if (m_bTransBreakPoint) {
    MarkPeerLost(ip, socket);
  } else if (drained) {
    WakeClosed(false, socket);
    char group[16];
    GroupOf(socket, group, sizeof(group));
    m_assistSyncSend.SignalGroupTransaction(group);
  }
  NotifyEvent(RAZ_NETEVENT_CLOSE, ip, socket);
}

void CNetWorkService::WakeClosed(bool all, unsigned socket) {
  std::vector<unsigned> wake;
  {
    CZUAutoMutex s(m_lockSock);
    const unsigned long long now = NowMs();
    const unsigned long long delivered = m_nLastDeliveryMs.load();
    for (auto it = m_mapClosedWaiting.begin(); it != m_mapClosedWaiting.end();) {
      // Quiet: nothing of the connection came for a while (uncounted) or KNet handed nothing
      // over at all for that long (counted: its count can then no longer grow).
      const unsigned long long since =
          it->second.counted ? std::max(it->second.sinceMs, delivered) : it->second.sinceMs;
      if (all || it->first == socket || (socket == kNoSock && now - since >= kCloseQuietMs)) {
        wake.push_back(it->first);
        it = m_mapClosedWaiting.erase(it);
      } else {
        ++it;
      }
    }
    for (auto it = m_mapReads.begin(); it != m_mapReads.end();) {
      // With all, the KNet object is going: none of its connections is counted any more.
      const bool gone = all || (it->second.closed && std::find(wake.begin(), wake.end(),
                                                               it->second.socket) != wake.end());
      if (gone) {
        it = m_mapReads.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (unsigned sock : wake) {
    char group[16];
    GroupOf(sock, group, sizeof(group));
    m_assistSyncSend.SignalGroupTransaction(group);
  }
}

bool CNetWorkService::MatchReply(RAZ_INetMsg* msg, unsigned socket, unsigned long long conn) {
  MsgCategoray cat = msg->GetMsgCategoray();
  if ((cat != MSG_CATEGORY_STATUSFEEDBACK && cat != MSG_CATEGORY_DATAFEEDBACK) ||
      m_assistASyncSend.FindMsgID(msg->GetMsgId()))
    return false;
  // The waiter of that id on the connection it came on takes it over: the connection on the
  // socket, or the closed one whose senders still wait. Nobody (or a waiter that already has
  // its reply): destroyed.
  bool known = conn != 0;
  if (!known) {
    CZUAutoMutex s(m_lockSock);
    auto it = m_mapClosedWaiting.find(socket);
    if (it != m_mapClosedWaiting.end()) {
      it->second.sinceMs = NowMs();
      known = true;
    }
  }
  char group[16];
  GroupOf(socket, group, sizeof(group));
  if (!known || !m_assistSyncSend.SignalTransaction(msg->GetMsgId(), group, msg, RAZ_TRANS_MSG))
    m_pMsgFactory->DestoryMsg(&msg);
  return true;
}

void CNetWorkService::OnKNetEvent(const char* ip, unsigned socket, bool connected) {
  int role = m_nKNetRole.load();
  if (role == TYPE_PRIVATE_SERVER) {
    if (connected) {
      m_linkRec.SocketIP_Link(socket, ip);
      NotifyConnect(ip, socket);
    } else if (m_linkRec.SocketIP_RemoveLink(socket)) {
      ConnectionGone(ip, socket);
    }
    return;
  }
  if (role != TYPE_PRIVATE_CLIENT) return;
  if (connected) {
    {
      CZUAutoMutex s(m_lockSock);
      if (m_infoLocal.nSock == kNoSock) m_infoLocal.nSock = socket;
      else if (m_infoLocal.nSock != socket)
        printf("NetWorkService : CNetWorkService::OnKNetEvent exception client sock conflict\n");
    }
    NotifyConnect(ip, socket);
    return;
  }
  {
    CZUAutoMutex s(m_lockSock);
    if (m_infoLocal.nSock != socket) {
      // Not (or no longer) recorded: the connect thread has not taken it yet, or whoever
      // took it out reports it.
      m_setClosedEarly.insert(socket);
      return;
    }
    m_infoLocal.nSock = kNoSock;
  }
  ConnectionGone(ip, socket);
}

void CNetWorkService::NetServiceOnRecvData(unsigned long sIP, unsigned int sClient, char* pData,
                                           unsigned long Length, void* pInvoker) {
  CNoCancel nc;
  CNetWorkService* self = static_cast<CNetWorkService*>(pInvoker);
  if (self == nullptr) return;
  self->m_knetReady.Wait();
  char ip[INET_ADDRSTRLEN] = {0};
  in_addr a;
  a.s_addr = static_cast<in_addr_t>(sIP);
  inet_ntop(AF_INET, &a, ip, sizeof(ip));
  // Events come without data; a body of any length (even 0 or 1 bytes) is a body.
  if (pData == nullptr) {
    self->OnKNetEvent(ip, sClient, Length == 1);
    return;
  }
  unsigned long long serial = 0, read = 0;
  const bool counted = self->m_holds.ConnState(sClient, &serial, &read);
  self->OnRecvData(ip, sClient, pData, Length);
  self->m_nLastDeliveryMs.store(NowMs());
  if (counted) self->MessageDone(sClient, serial);
}

void CNetWorkService::MessageDone(unsigned socket, unsigned long long serial) {
  {
    CZUAutoMutex s(m_lockSock);
    ReadCount& r = m_mapReads[serial];
    r.socket = socket;
    ++r.done;
    if (!r.closed || r.done < r.target) return;
    m_mapReads.erase(serial);
  }
  // The last message read before the close has been handed over: its replies are matched.
  WakeClosed(false, socket);
}

void CNetWorkService::OnRecvData(const char* ip, unsigned socket, const char* data,
                                 unsigned long len) {
  char* whole = nullptr;
  unsigned long wholeLen = 0;
  if (KelmNetSubPackageProc(socket, data, len, &whole, &wholeLen) != 0 && whole == nullptr) return;
  const char* body = whole ? whole : data;
  unsigned long bodyLen = whole ? wholeLen : len;
  // KNet keeps the descriptor of a message's connection until the message has been handed
  // over, so the number found here is the connection the message came on. A server's
  // connection that is not (or no longer) known has ended: its message goes nowhere. A client
  // may hear from its peer before its connect thread has recorded the connection.
  unsigned long long conn = ConnOf(socket);
  RAZ_INetMsg* msg = nullptr;
  if (!m_pMsgFactory->CreateFromStream(&msg, body, static_cast<long>(bodyLen)) || msg == nullptr) {
    msg = nullptr;
  } else if (MatchReply(msg, socket, conn)) {
    // Replies are matched in the order they were read, before the close that may follow them.
    if (whole) CIVE_Package::ReleaseMakeUp(whole);
    return;
  }
  if (whole) CIVE_Package::ReleaseMakeUp(whole);
  zu::internal::KNetHold hold = m_holds.Take(socket, bodyLen);
  if (conn == 0 && m_nKNetRole.load() == TYPE_PRIVATE_SERVER) socket = kNoSock;
  if (msg == nullptr || !m_storeMsg.PushMsgBack(msg, socket, ip, conn, hold)) {
    m_holds.Give(hold);
    NotifyEvent(RAZ_NETEVENT_BADDATA, ip, socket);
  }
}

// ---------------------------------------------------------------- dispatching

void CNetWorkService::DealMsg(void* self) { static_cast<CNetWorkService*>(self)->DealMsgLoop(); }

void CNetWorkService::DealMsgLoop() {
  FuncRAZOnNetMsg cb = m_pFuncMsgNotice;
  void* arg = m_pMsgArg;
  while (m_bThreadOn.load()) {
    if (!IsOpen()) {
      TrimWhenIdle();
      SleepMs(20);
      continue;
    }
    _tagST_MsgAttr attr;
    bool got;
    unsigned long long seq = 0;
    {
      std::lock_guard<std::mutex> pop(m_lockPop);
      got = m_storeMsg.PopFront(attr, g_bDispatchPolling.load() ? 0 : 10);
      if (got) {
        std::lock_guard<std::mutex> g(m_lockInDispatch);
        seq = ++m_nDispatchSeq;
        m_setInDispatch.insert(std::make_pair(attr.nConn, seq));
      }
    }
    if (!got) {
      TrimWhenIdle();
      if (g_bDispatchPolling.load()) SleepMs(10);
      continue;
    }
    CDispatchTurn turn(this, attr.nConn, seq);
    RAZ_INetMsg* msg = attr.pMsg;
    if (msg->GetBufLen() >= kLargeWork) g_bTrimDue.store(true);
    if (cb) {
      // A connection that has ended since the message arrived may have passed its descriptor on.
      unsigned sock = attr.sockMsg;
      if (attr.nConn != 0 && ConnOf(sock) != attr.nConn) sock = kNoSock;
      CCurrentConn current(attr.nConn);
      if (!zu::internal::CallGuarded([&] { cb(msg, attr.szIP, sock, arg); }))
        printf("NetWorkService : message callback exception\n");
    }
    m_holds.Give(attr.hold);
    m_storeMsg.PushMsgAttrBack(attr);
  }
  zu::internal::LargeBlockDropIdle(true);  // a service that stops keeps nothing for later
}

// ---------------------------------------------------------------- sending

bool CNetWorkService::SendFrameLocked(RAZ_INetMsg* msg, unsigned socket,
                                      const char* waiterGroup) {
  if (m_hKNet == nullptr || msg->GetBuf() == nullptr) return false;
  long len = msg->GetBufLen();
  if (m_bTransBreakPoint && len > SUBPACK_SPLIT_ABOVE) {
    char subId[128] = {0};
    m_pMsgFactory->CreateMsgID(subId);
    std::string ip;
    if (State() == TYPE_PRIVATE_SERVER) m_linkRec.SocketIP_GetIP(socket, ip);
    else ip = m_infoLocal.szIP;
    subId[63] = '\0';  // the pieces carry at most 63 characters
    REV_IROvuvWriteGuard p(m_lockPack);
    if (!m_Package.BreakDownNetPackToList(ip.c_str(), socket, msg, subId)) return false;
    if (waiterGroup != nullptr) m_mapPieceOwners[subId] = std::make_pair(msg->GetMsgId(), waiterGroup);
    return true;
  }
  return zuNetSendMsg(m_hKNet, socket, msg->GetBuf(), static_cast<unsigned long>(len)) != 0;
}

ZuErr CNetWorkService::SendASync(RAZ_INetMsg* msg, unsigned socket, unsigned long long conn) {
  if (msg == nullptr || socket == kNoSock) return ZU_ErrParamerErr;
  CZUAutoRWLock g(m_lockService, 'r');
  if (!IsOpen()) return ZU_ErrRefused;
  if (!SockExitLocked(socket) || (conn != 0 && ConnOf(socket) != conn)) return ZU_ErrNotExist;
  // Only a message of our own is answered to the command callbacks. A reply carries the
  // peer's id, and ids are unique only per process: peers on one host with the same address
  // make the same ones at the same millisecond, so recording it would hand the answer to our
  // own next synchronous request with that id to the callbacks instead of its waiter.
  MsgCategoray cat = msg->GetMsgCategoray();
  if (cat != MSG_CATEGORY_STATUSFEEDBACK && cat != MSG_CATEGORY_DATAFEEDBACK)
    m_assistASyncSend.AddAsyncMsgID(msg->GetMsgId());
  return SendFrameLocked(msg, socket) ? ZU_ErrSuccess : ZU_ErrSendErr;
}

ZuErr CNetWorkService::SendSync(RAZ_INetMsg* msg, RAZ_INetMsg** reply, unsigned socket,
                                int timeoutSeconds, unsigned long long conn) {
  if (reply) *reply = nullptr;
  if (msg == nullptr || socket == kNoSock || timeoutSeconds < 0) return ZU_ErrParamerErr;
  const char* id = msg->GetMsgId();
  {
    CZUAutoRWLock g(m_lockService, 'r');
    if (!IsOpen()) return ZU_ErrRefused;
    if (!SockExitLocked(socket) || (conn != 0 && ConnOf(socket) != conn)) return ZU_ErrNotExist;
    char group[16];
    GroupOf(socket, group, sizeof(group));
    if (!m_assistSyncSend.AddTransaction(id, group, RAZ_TRANS_MSG)) return ZU_ErrTimeOut;
    if (!SendFrameLocked(msg, socket, group)) {
      // Nothing comes back for a frame that never left.
      RAZ_INetMsg* r = static_cast<RAZ_INetMsg*>(m_assistSyncSend.RemoveTransaction(id, group));
      if (r) m_pMsgFactory->DestoryMsg(&r);
      return ZU_ErrTimeOut;
    }
  }
  char group[16];
  GroupOf(socket, group, sizeof(group));
  // The service may be destroyed as soon as the wait ends (destruction wakes the waiters):
  // nothing of it is touched after. The sending thread forgets the owner of a package whose
  // pieces are all gone.
  RAZ_INetMsg* r =
      static_cast<RAZ_INetMsg*>(m_assistSyncSend.WaitTransaction(id, group, timeoutSeconds));
  if (r == nullptr) return ZU_ErrTimeOut;
  if (reply) *reply = r;
  else m_pMsgFactory->DestoryMsg(&r);
  return ZU_ErrSuccess;
}

// ---------------------------------------------------------------- client connection

void CNetWorkService::ThrConnect(void* self) { static_cast<CNetWorkService*>(self)->ConnectLoop(); }

void CNetWorkService::ConnectLoop() {
  HKELM_NET h;
  char ip[16];
  int port;
  {
    CZUAutoRWLock g(m_lockService, 'r');
    h = m_hKNet;
    memcpy(ip, m_infoLocal.szIP, sizeof(ip));
    port = m_infoLocal.nPort;
  }
  // The KNet object lives until this thread has ended (DisConnect, destruction).
  bool first = true;
  unsigned long long last = 0;
  while (m_bThreadOn.load() && m_bConnectOn.load()) {
    unsigned long long now = NowMs();
    if (!IsConnected() && (first || now - last > static_cast<unsigned long long>(kConnectRetryMs))) {
      first = false;
      {
        CZUAutoMutex s(m_lockSock);
        m_setClosedEarly.clear();
      }
      unsigned sock = kNoSock;
      int ok = zuNetConnect(h, inet_addr(ip), port, sock);
      last = NowMs();
      if (ok) {
        bool recorded = false;
        {
          CZUAutoRWLock g(m_lockService, 'w');
          CZUAutoMutex s(m_lockSock);
          if (m_setClosedEarly.count(sock) == 0 && m_infoLocal.nSock == kNoSock) {
            m_infoLocal.nSock = sock;
            recorded = true;
          }
          m_setClosedEarly.clear();
        }
        if (recorded) {
          if (m_bTransBreakPoint) {
            REV_IROvuvWriteGuard p(m_lockPack);
            m_Package.m_sClient = sock;
          }
          NotifyConnect(ip, sock);
        }
      }
    }
    SleepMs(25);
  }
  unsigned sock = TakeClientSock();
  if (sock != kNoSock) {
    if (h) zuNetDisConnectClient(h, sock);
    ConnectionGone(ip, sock, true);
  }
}

// ---------------------------------------------------------------- sub-packages

int CNetWorkService::KelmNetSubPackageProc(unsigned socket, const char* data, unsigned long len,
                                           char** outBuf, unsigned long* outLen) {
  if (outBuf) *outBuf = nullptr;
  if (outLen) *outLen = 0;
  long n = len > static_cast<unsigned long>(SUBPACK_MAX_LEN) ? SUBPACK_MAX_LEN + 1L
                                                             : static_cast<long>(len);
  int type = CIVE_Package::GetSubPackageType(data, n);
  if (type == SUBPACKAGE_TYPE_OTHER) return 0;
  if (type == SUBPACKAGE_TYPE_STATUSFEEDBACK) {
    char id[128];
    int32_t result = 0;
    // Only the piece sender of that id on this connection learns the result; 0 is a refusal.
    char group[16];
    GroupOf(socket, group, sizeof(group));
    if (CIVE_Package::ReadSubPackageFeedBack(data, n, id, &result))
      m_assistSyncSend.SignalTransaction(id, group, result != 0 ? kPieceKept : kPieceRefused,
                                         RAZ_TRANS_PIECE);
    return 1;
  }
  char* whole = nullptr;
  long wholeLen = 0;
  int r;
  bool refused = false;
  {
    REV_IROvuvWriteGuard p(m_lockPack);
    if (m_nKNetRole.load() == TYPE_PRIVATE_SERVER && ConnOf(socket) == 0) {
      // The connection has ended (its reassemblies went with it): nothing more is kept for it.
      r = -1;
      refused = true;
    } else {
      r = m_Package.MakeUpSubPackToList(data, n, &whole, &wholeLen, socket, &refused);
    }
  }
  if (r != 0 && type == SUBPACKAGE_TYPE_REQUEST) {
    char* ack = nullptr;
    long ackLen = 0;
    // A piece that was not kept is never reported received: result 0 tells the sender.
    if (CIVE_Package::CreateSubPackageFeedBack(data, n, &ack, &ackLen, refused ? 0 : 1)) {
      {
        CZUAutoRWLock g(m_lockService, 'r');
        if (m_hKNet) zuNetSendMsg(m_hKNet, socket, ack, static_cast<unsigned long>(ackLen));
      }
      CIVE_Package::DestroySubPackageFeedBack(ack, ackLen);
    }
  }
  if (whole) {
    if (outBuf && outLen) {
      *outBuf = whole;
      *outLen = static_cast<unsigned long>(wholeLen);
    } else {
      CIVE_Package::ReleaseMakeUp(whole);
    }
  }
  return 1;
}

long CNetWorkService::Vmc_SendSyncSubPackMSg(unsigned socket, const SubPackage_MsgStruct* desc,
                                             int timeoutSeconds) {
  char id[64];
  {
    CZUAutoRWLock g(m_lockService, 'r');
    if (!IsOpen()) return -1000;
    if (m_hKNet == nullptr || socket == kNoSock || desc == nullptr) return 5;
    if (timeoutSeconds == -1) timeoutSeconds = 30;
    long len = 0;
    char* frame = SubPackBuildPiece(*desc, "request", &len);
    if (frame == nullptr) return 5;
    memcpy(id, frame + 8, sizeof(id));
    id[sizeof(id) - 1] = '\0';
    char group[16];
    GroupOf(socket, group, sizeof(group));
    if (!m_assistSyncSend.AddTransaction(id, group, RAZ_TRANS_PIECE)) {
      delete[] frame;
      return 200;
    }
    zuNetSendMsg(m_hKNet, socket, frame, static_cast<unsigned long>(len));
    delete[] frame;
  }
  char group[16];
  GroupOf(socket, group, sizeof(group));
  void* acked = m_assistSyncSend.WaitTransaction(id, group, timeoutSeconds);
  if (acked == kPieceRefused) return SUBPACK_SEND_REFUSED;
  return acked != nullptr ? 0 : 200;
}

void CNetWorkService::PackageRefused(const char* packageId) {
  std::pair<std::string, std::string> owner;
  {
    REV_IROvuvWriteGuard p(m_lockPack);
    for (auto it = m_Package.m_SendList.begin(); it != m_Package.m_SendList.end();) {
      if (strcmp(packageId, it->packStruct.szMsgId) == 0) {
        delete[] static_cast<char*>(it->packStruct.pData);
        it = m_Package.m_SendList.erase(it);
      } else {
        ++it;
      }
    }
    auto o = m_mapPieceOwners.find(packageId);
    if (o == m_mapPieceOwners.end()) return;
    owner = o->second;
    m_mapPieceOwners.erase(o);
  }
  // The waiter answers at once, without a reply.
  m_assistSyncSend.SignalTransaction(owner.first.c_str(), owner.second.c_str(), nullptr,
                                     RAZ_TRANS_MSG);
}

void CNetWorkService::ThrSendSubPack(void* self) {
  static_cast<CNetWorkService*>(self)->SendSubPackLoop();
}

void CNetWorkService::SendSubPackLoop() {
  while (m_bThreadOn.load()) {
    WakeClosed(false);
    if (!IsOpen()) {
      SleepMs(20);
      continue;
    }
    if (!SendSubPackRound()) SleepMs(20);
  }
}

bool CNetWorkService::SendSubPackRound() {
  bool did = false;
  if (m_bTransBreakPoint) {
    // Lost peers first: their waiters end and their queued pieces go.
    ZuSystemTime now;
    SubPackNow(&now);
    std::string wake;
    {
      REV_IROvuvWriteGuard p(m_lockPack);
      if (State() == TYPE_PRIVATE_SERVER) {
        for (auto it = m_Package.m_OutSocketMsgList.begin();
             it != m_Package.m_OutSocketMsgList.end(); ++it) {
          unsigned again;
          if (m_linkRec.SocketIP_GetSocket(it->szIp.c_str(), again)) continue;
          if (CIVE_Package::GetTimeSpan(it->szTime, now) < kServerLostSec) continue;
          char group[16];
          GroupOf(it->sClient, group, sizeof(group));
          wake = group;
          m_Package.ClearSendList(it->szIp.c_str(), 0);
          m_Package.m_OutSocketMsgList.erase(it);
          did = true;
          break;
        }
      } else if (State() == TYPE_PRIVATE_CLIENT && m_Package.m_sClient == kNoSock &&
                 m_Package.m_sLastClient != kNoSock &&
                 CIVE_Package::GetTimeSpan(m_Package.m_st, now) > kClientLostSec) {
        char group[16];
        GroupOf(m_Package.m_sLastClient, group, sizeof(group));
        wake = group;
        m_Package.m_sLastClient = kNoSock;
        m_Package.ClearSendList(nullptr, 0);
        did = true;
      }
    }
    if (!wake.empty()) m_assistSyncSend.SignalGroupTransaction(wake.c_str());
  }
  bool empty;
  {
    REV_IROvuvWriteGuard p(m_lockPack);
    empty = m_Package.m_SendList.empty();
    // Owners of packages with no piece left (all sent, or dropped with a lost peer).
    for (auto it = m_mapPieceOwners.begin(); it != m_mapPieceOwners.end();) {
      bool left = false;
      for (const tagSendNetNode& n : m_Package.m_SendList) {
        if (it->first == n.packStruct.szMsgId) {
          left = true;
          break;
        }
      }
      if (left) ++it;
      else it = m_mapPieceOwners.erase(it);
    }
  }
  if (empty) {
    SleepMs(10);
    return true;
  }
  for (;;) {
    if (!m_bThreadOn.load()) return true;
    SubPackage_MsgStruct desc;
    std::string ip;
    unsigned own = kNoSock;
    {
      REV_IROvuvWriteGuard p(m_lockPack);
      if (m_Package.m_SendList.empty()) return did;
      desc = m_Package.m_SendList.front().packStruct;
      ip = m_Package.m_SendList.front().szIp;
      own = m_Package.m_SendList.front().nPort;
    }
    unsigned sock = kNoSock;
    if (State() == TYPE_PRIVATE_SERVER) {
      // The piece's own connection while it lives; else the one connection of its address
      // (a lost peer that came back). Never another peer's connection behind the same address.
      std::string ipNow;
      if (m_linkRec.SocketIP_GetIP(own, ipNow) && ipNow == ip) {
        sock = own;
      } else if (m_linkRec.SocketIP_GetOnlySocket(ip.c_str(), sock)) {
        REV_IROvuvWriteGuard p(m_lockPack);
        for (tagSendNetNode& n : m_Package.m_SendList) {
          if (n.szIp == ip && n.nPort == own) n.nPort = sock;
        }
      }
    } else {
      REV_IROvuvWriteGuard p(m_lockPack);
      sock = m_Package.m_sClient;
    }
    if (sock == kNoSock) return did;  // the peer is not connected: wait for it
    // Only this thread removes sent pieces, so the node stays while its piece travels.
    const long answer = Vmc_SendSyncSubPackMSg(sock, &desc, g_nPieceTimeoutSec.load());
    if (answer == SUBPACK_SEND_REFUSED) {
      // The receiver cannot keep the message: sending the rest is of no use.
      PackageRefused(desc.szMsgId);
      did = true;
      continue;
    }
    if (answer != 0) return did;
    did = true;
    REV_IROvuvWriteGuard p(m_lockPack);
    if (!m_Package.m_SendList.empty() && m_Package.m_SendList.front().packStruct.pData == desc.pData) {
      delete[] static_cast<char*>(desc.pData);
      m_Package.m_SendList.pop_front();
    }
  }
}
