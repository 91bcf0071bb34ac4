/*
 * Keeps one terminal's link to its server alive and, when opened with a positive port, also
 * watches the clients that connect to it. SetServerInfo and ConnectServerSync store the address
 * and start the reconnect thread, whose passes either connect or, on a quiet link, ask "Alive" and
 * cut the link if no answer comes. In server mode a second thread drops clients that stay silent
 * for more than two periods. The centre's callbacks update the link and the client map first and
 * then pass events and messages to the application. UnInitialize is final: the stop flag it sets
 * is not cleared again.
 */
#include "DozTIManager.h"

#include <stdio.h>
#include <string.h>

#include <atomic>
#include <list>
#include <new>
#include <utility>

#include "ZuInternal.h"
#include "os/ZuOs.h"
#include "raz/DozMsgModule.h"
#include "time/ZuTime.h"

namespace {

// All bits set means no socket. Zero is not used for that, because SendSyncMsg reads client 0 as
// the server link.
const unsigned kNoSocket = static_cast<unsigned>(-1);
const unsigned short kDefaultServerPort = 2525;
const int kAlivePeriodMs = 30000;
const unsigned long long kReconnectMs = 2000;
const unsigned kEventClosed = 0, kEventConnected = 1, kEventAliveTimeout = 120;

// The first connect attempt of the process goes at once, for every terminal.
std::atomic<bool> g_firstAttemptDone{false};

using zu::internal::NowMs;

}  // namespace

// Both ticks start at construction, so neither the reconnect delay nor the alive period counts
// from zero.
CDozTIManager::CDozTIManager()
    : m_hVMC(nullptr),
      m_pTIUserApp(nullptr),
      m_bInited(0),
      m_bUnInited(0),
      m_usServerPort(kDefaultServerPort),
      m_bServerConnected(0),
      m_socketServer(kNoSocket),
      m_bReconnectThreadStarted(0),
      m_bAskAliveEnabled(1),
      m_dwLastTickConnect(NowMs()),
      m_dwLastTickAskAlive(NowMs()),
      m_nAlivePeriodMilli(kAlivePeriodMs),
      m_nDefaultPackType(NETDATA_TYPE_RAZ_PROTOCOL),
      m_bServer(0),
      m_bStopping(false) {}

CDozTIManager::~CDozTIManager() { UnInitialize(); }

// A repeated call answers 1 and ignores its arguments. The application object is only pointed to
// and is not deleted here, so it must outlive the terminal. After a failure m_bInited is still 0.
int CDozTIManager::Initialize(long lPort, ITIUserApp* app) {
  if (m_bInited) return 1;
  m_pTIUserApp = app;
  m_bServer = lPort > 0 ? 1 : 0;
  // The centre calls back before it answers its handle: the callbacks wait for m_ready.
  m_hVMC = Vmc_Create(&CDozTIManager::OnRecvData, &CDozTIManager::OnRecvEvent,
                      &CDozTIManager::OnTransAsk, lPort, this);
  if (m_hVMC == nullptr) {
    m_bServer = 0;  // no centre, so no callback either
    m_ready.Open();
    return 0;
  }
  m_bInited = 1;
  m_ready.Open();
  if (m_bServer) m_thrServerCheckAlive.Begin(&CDozTIManager::ThreadFunc_ServerCheckAlive, this);
  return 1;
}

// Runs once, whether called directly or by the destructor; later calls return at the first line.
void CDozTIManager::UnInitialize() {
  if (m_bUnInited) return;
  m_bUnInited = 1;
  // Stop first, then disconnect (which wakes a pending "Alive" wait), then join.
  m_bStopping = true;
  m_thrReConnect.m_bStopThread = 1;
  m_thrServerCheckAlive.m_bStopThread = 1;
  DisConnectServer();
  if (m_bReconnectThreadStarted) m_thrReConnect.End(10);
  if (m_bServer) m_thrServerCheckAlive.End(10);
  m_bInited = 0;
  // The centre goes last because both threads use its handle during their passes.
  if (m_hVMC != nullptr) {
    Vmc_Destroy(m_hVMC);
    m_hVMC = nullptr;
  }
}

void CDozTIManager::SetNetConfig(unsigned long timeout, unsigned packSize, int special) {
  if (m_hVMC) Vmc_SetNetConfig(m_hVMC, timeout, packSize, special);
}

// Several callers may arrive together; the exchange from 0 to 1 lets one of them start the thread.
// If the start fails, the flag returns to 0, so a later call can try again and UnInitialize does
// not end a thread that never ran.
void CDozTIManager::StartReconnect() {
  int expected = 0;
  if (m_bStopping || !m_bReconnectThreadStarted.compare_exchange_strong(expected, 1)) return;
  if (!m_thrReConnect.Begin(&CDozTIManager::ThreadFunc_ReConnect, this)) {
    m_bReconnectThreadStarted = 0;
  }
}

// A null address is stored as empty, which ConnectServer refuses. An existing link is kept; the
// new address is used at the next connect.
void CDozTIManager::SetServerInfo(const char* ip, unsigned short port) {
  {
    CZUAutoLock g(m_linkLock);
    m_strServerIP = ip ? ip : "";
    m_usServerPort = port;
  }
  StartReconnect();
}

// Replaces the current link, if there is one, by a new one. The lock is held throughout, so the
// reconnect thread and ConnectServerSync cannot connect at the same time, and ServerSocket waits
// until the attempt is over.
int CDozTIManager::ConnectServer() {
  CZUAutoLock g(m_linkLock);
  if (m_hVMC == nullptr || m_strServerIP.empty() || m_bStopping) return 0;
  if (m_socketServer != kNoSocket) {
    Vmc_DisConnect(m_hVMC, m_socketServer);
    m_socketServer = kNoSocket;
    m_bServerConnected = 0;
  }
  unsigned sock = kNoSocket;
  if (Vmc_Connect(m_hVMC, m_strServerIP.c_str(), m_usServerPort, sock) == VMC_OK &&
      sock != kNoSocket) {
    m_socketServer = sock;
    m_bServerConnected = 1;
    // A new link gets a full period before the first "Alive" question.
    m_dwLastTickAskAlive = NowMs();
    return 1;
  }
  m_socketServer = kNoSocket;
  m_bServerConnected = 0;
  return 0;
}

// The socket is taken out under the lock and closed after it is released. Two callers therefore
// cannot both close it, and a close event can take m_linkLock in RecvEvent, where this socket is
// no longer the current one.
void CDozTIManager::DisConnectServer() {
  unsigned sock;
  {
    CZUAutoLock g(m_linkLock);
    sock = m_socketServer;
    m_bServerConnected = 0;
    m_socketServer = kNoSocket;
  }
  if (sock != kNoSocket && m_hVMC != nullptr) Vmc_DisConnect(m_hVMC, sock);
}

// With a link in place the result is 1 and the new address waits for the next connect. The
// connected event is sent only when this call connects, on the caller's thread. The reconnect
// thread is started even after a failure, so attempts go on in the background.
int CDozTIManager::ConnectServerSync(const char* ip, unsigned short port) {
  {
    CZUAutoLock g(m_linkLock);
    m_strServerIP = ip ? ip : "";
    m_usServerPort = port;
  }
  int r = 0;
  if (ServerSocket() != kNoSocket) {
    r = 1;
  } else if (ConnectServer()) {
    r = 1;
    const unsigned sock = ServerSocket();
    if (m_pTIUserApp != nullptr) m_pTIUserApp->TIU_OnTIEvent(kEventConnected, ip, sock, this);
  }
  StartReconnect();
  return r;
}

unsigned CDozTIManager::ServerSocket() {
  CZUAutoLock g(m_linkLock);
  return m_socketServer;
}

int CDozTIManager::IsServerConnected() {
  if (m_hVMC == nullptr || !m_bInited) return 0;
  CZUAutoLock g(m_linkLock);
  return m_bServerConnected && m_socketServer != kNoSocket ? 1 : 0;
}

void CDozTIManager::SendMsg(IDozMsg* msg, unsigned sClient) {
  if (m_hVMC != nullptr) Vmc_SendMsg(m_hVMC, sClient, msg);
}

int CDozTIManager::SendSyncMsg(IDozMsg* msg, IDozMsg** reply, unsigned sClient,
                               int timeoutSeconds) {
  if (m_hVMC == nullptr) return 0;
  // Without a link this yields kNoSocket, which is passed on to the centre as it is.
  if (sClient == 0) sClient = ServerSocket();
  return Vmc_SendSyncMsgEx(m_hVMC, sClient, msg, reply, timeoutSeconds) == VMC_OK ? 1 : 0;
}

// Callers look only at the sign, so any negative result counts as unknown.
long long CDozTIManager::QuietMs(unsigned sock) {
  ZuSystemTime last, now;
  if (m_hVMC == nullptr || !Vmc_GetLastActiveRecvTime(m_hVMC, sock, last)) return -1;
  zuGetLocalTime(&now);
  int ms = 0;
  if (zuGetTimeSpanTotalMSeconds(zuGetSystemTimeSpan(&now, &last), &ms) != ZU_ErrSuccess) {
    return -1;
  }
  return ms;
}

// False means the link should be cut. When the question cannot even be built, the answer is true,
// so a local failure does not cost a working link.
bool CDozTIManager::AskStillAlive() {
  printf("send a Alive msg ");
  IDozMsgFactory* f = Factory();
  if (f == nullptr) return true;
  const unsigned sock = ServerSocket();
  if (sock == kNoSocket) return false;  // no link is no live server
  char id[128];
  f->CreateMsgID(id);
  IDozMsg* req = nullptr;
  const VRESULT made = f->CreateFromContent(&req, id, MSG_CATEGORY_REQUEST, "Alive", nullptr,
                                            nullptr, nullptr, nullptr, NETDATA_TYPE_RAZ_PROTOCOL);
  if (made != 1 || req == nullptr) {
    printf("create Alive msg failed,return:%d\n", static_cast<int>(made));
    return true;
  }
  IDozMsg* reply = nullptr;
  // m_linkLock is not held during this wait, so DisConnectServer can close the socket meanwhile.
  const long r = Vmc_SendSyncMsg(m_hVMC, sock, req, &reply);
  bool alive = true;
  // Only a timeout or a bad handle counts as a dead server; other send errors are printed and the
  // link stays.
  if (r == VMC_OK) {
    printf("receive a  Alive feedback ");
  } else if (r == VMC_ERR_TIMEOUT || r == VMC_ERR_HANDLE) {
    alive = false;
  } else {
    printf("send Alive msg failed,return:%d\n", static_cast<int>(r));
  }
  // The reply is released by its pointer and not by the result code, so one that came with an
  // error is released too.
  if (reply != nullptr) f->DestoryMsg(&reply);
  f->DestoryMsg(&req);
  return alive;
}

// ---------------------------------------------------------------- threads

void CDozTIManager::ThreadFunc_ReConnect(void* self) {
  CDozTIManager* ti = static_cast<CDozTIManager*>(self);
  while (!ti->m_thrReConnect.IsStop()) {
    zuSleep(25);
    ti->ReconnectPass();
  }
}

// One pass either connects or checks the link, not both. The passes come about every 25 ms, so the
// ticks decide when something really happens.
void CDozTIManager::ReconnectPass() {
  if (m_bStopping) return;
  const unsigned long long now = NowMs();
  if (!IsServerConnected()) {
    bool first = false;
    // Only one terminal in the process skips the delay. For another one built at tick 10,000, a
    // pass at 12,000 still returns and the first attempt comes at 12,001 or later.
    if (!g_firstAttemptDone.exchange(true)) first = true;
    if (!first && now - m_dwLastTickConnect <= kReconnectMs) return;
    m_dwLastTickConnect = now;
    // Connecting can take long, so the stop flag is read again before the application is told.
    if (ConnectServer() && m_pTIUserApp != nullptr && !m_bStopping) {
      std::string ip;
      {
        CZUAutoLock g(m_linkLock);
        ip = m_strServerIP;
      }
      const unsigned sock = ServerSocket();
      zu::internal::CallGuarded(
          [&] { m_pTIUserApp->TIU_OnTIEvent(kEventConnected, ip.c_str(), sock, this); });
    }
    return;
  }
  if (!m_bAskAliveEnabled) return;
  const int period = m_nAlivePeriodMilli;
  if (now - m_dwLastTickAskAlive <= static_cast<unsigned long long>(period)) return;
  // The tick moves on even if no question follows. With a period of 30,000, a socket quiet for
  // 12,000 ms is left alone and looked at again 30,000 ms later.
  m_dwLastTickAskAlive = now;
  const unsigned sock = ServerSocket();
  const long long quiet = QuietMs(sock);
  // An unknown quiet time (-1) does not return here, so the server is asked.
  if (quiet >= 0 && quiet <= period) return;
  if (AskStillAlive() || m_bStopping) return;
  std::string ip;
  {
    CZUAutoLock g(m_linkLock);
    ip = m_strServerIP;
  }
  if (m_pTIUserApp != nullptr) {
    zu::internal::CallGuarded(
        [&] { m_pTIUserApp->TIU_OnTIEvent(kEventAliveTimeout, ip.c_str(), sock, this); });
  }
  // The application hears of the timeout before the link is cut. A later pass then finds no link
  // and connects again.
  DisConnectServer();
}

void CDozTIManager::ThreadFunc_ServerCheckAlive(void* self) {
  CDozTIManager* ti = static_cast<CDozTIManager*>(self);
  while (!ti->m_thrServerCheckAlive.IsStop()) {
    // One period in steps of 100 ms, looking at the stop flag (and the period) after each.
    const unsigned long long start = NowMs();
    while (!ti->m_thrServerCheckAlive.IsStop() &&
           NowMs() - start < static_cast<unsigned long long>(ti->m_nAlivePeriodMilli)) {
      zuSleep(100);
    }
    if (ti->m_thrServerCheckAlive.IsStop()) break;
    ti->CheckClients();
  }
}

// Silent clients are collected and erased under the lock, then reported and disconnected without
// it, so the application may call back into the terminal. Erasing first keeps a client from being
// reported again in the next round.
void CDozTIManager::CheckClients() {
  // With a period of 30,000 the limit is 60,000: a client quiet for exactly that long stays, one
  // at 60,001 is dropped.
  const long long limit = 2LL * m_nAlivePeriodMilli;
  std::list<std::pair<unsigned, std::string>> silent;
  {
    CZUAutoLock g(m_clientSocketMapLock);
    const unsigned long long now = NowMs();
    for (auto it = m_clientSocketMap.begin(); it != m_clientSocketMap.end();) {
      // A client that never spoke has no activity time: it is quiet since its accept (closed
      // ones leave the map with their close event).
      long long quiet = QuietMs(it->first);
      if (quiet < 0) quiet = static_cast<long long>(now - it->second.acceptedMs);
      if (quiet > limit) {
        silent.emplace_back(it->first, it->second.ip);
        it = m_clientSocketMap.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const auto& c : silent) {
    if (m_bStopping) return;
    if (m_pTIUserApp != nullptr) {
      zu::internal::CallGuarded(
          [&] { m_pTIUserApp->TIU_OnTIEvent(kEventAliveTimeout, c.second.c_str(), c.first, this); });
    }
    Vmc_DisConnect(m_hVMC, c.first);
  }
}

// ---------------------------------------------------------------- centre callbacks

void CDozTIManager::OnRecvData(const char* ip, unsigned s, IDozMsg* msg, void* self) {
  CDozTIManager* ti = static_cast<CDozTIManager*>(self);
  ti->m_ready.Wait();
  ti->RecvData(ip, s, msg);
}

void CDozTIManager::OnRecvEvent(const char* ip, unsigned s, unsigned long ev, void* self) {
  CDozTIManager* ti = static_cast<CDozTIManager*>(self);
  ti->m_ready.Wait();
  ti->RecvEvent(ip, s, ev);
}

// The application answers through should and to; without an application both keep the values the
// centre gave them.
void CDozTIManager::OnTransAsk(const char* src, const char* dst, const char* cmd, int cat,
                               int& should, unsigned& to, void* self) {
  CDozTIManager* ti = static_cast<CDozTIManager*>(self);
  ti->m_ready.Wait();
  if (ti->m_pTIUserApp != nullptr) ti->m_pTIUserApp->TIU_OnAutoTransAsk(src, dst, cmd, cat, should, to);
}

// Until the application is ready every message is dropped, "Alive" questions included, so the
// other side gets no feedback from here.
void CDozTIManager::RecvData(const char* ip, unsigned s, IDozMsg* msg) {
  if (m_pTIUserApp == nullptr || !m_pTIUserApp->TIU_IsAppReady()) return;
  // Any message from the server shows that it lives and puts off the next question by a full
  // period.
  if (s == ServerSocket()) m_dwLastTickAskAlive = NowMs();
  // An "Alive" that is itself a feedback is not answered, or two terminals would go on answering
  // each other. It goes to the application like other messages.
  if (strcmp(msg->GetCommand(), "Alive") == 0 &&
      msg->GetMsgCategoray() != MSG_CATEGORY_STATUSFEEDBACK) {
    printf("receive a Alive msg,and send a feedback msg");
    IDozMsgFactory* f = Factory();
    VPCStatusFeedBackMsg status;
    status.lStatus = 1;
    // The wire record is int32 + 256 bytes whatever the size of long.
    FeedBackMsg record;
    record.lStatus = static_cast<int>(status.lStatus);
    // The length is that of the record's field, so the source field must be at least as large.
    memcpy(record.szErrDesc, status.szErrDesc, sizeof(record.szErrDesc));
    IDozMsg* reply = nullptr;
    // The feedback carries the id and command of the question and is released here once it has
    // been handed to the centre.
    if (f != nullptr &&
        f->CreateFromContent(&reply, msg->GetMsgId(), MSG_CATEGORY_STATUSFEEDBACK,
                             msg->GetCommand(), "StatusFeedBackMsg", &record, nullptr, nullptr,
                             NETDATA_TYPE_RAZ_PROTOCOL) == 1) {
      Vmc_SendMsg(m_hVMC, s, reply);
      f->DestoryMsg(&reply);
    }
    return;
  }
  m_pTIUserApp->TIU_OnRecvMsg(msg, ip, s, this);
}

void CDozTIManager::RecvEvent(const char* ip, unsigned s, unsigned long ev) {
  if (m_bServer) {
    CZUAutoLock g(m_clientSocketMapLock);
    if (ev == kEventConnected) {
      // If the socket number is already in the map, its entry is replaced and the accept time
      // starts anew.
      m_clientSocketMap[s] = Client{ip ? ip : "", NowMs()};
    } else if (ev == kEventClosed || ev == kEventAliveTimeout) {
      m_clientSocketMap.erase(s);
    }
  }
  if (ev == kEventClosed) {
    // Only the closed link is reset: the reconnect thread may have made a new one already.
    CZUAutoLock g(m_linkLock);
    if (m_socketServer == s) {
      m_bServerConnected = 0;
      m_socketServer = kNoSocket;
    }
  }
  // The application is called last, without a lock and with the state already updated: on the
  // close of the server link, IsServerConnected answers 0 unless a new link has been made.
  if (m_pTIUserApp != nullptr) m_pTIUserApp->TIU_OnTIEvent(ev, ip, s, this);
}
