#include "network/knet_linux/SelectServer.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <linux/sockios.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <new>

#include "network/knet_linux/KNetDeps.h"
#include "network/knet_linux/KNetLog.h"
#include "thread/ZuThreadJoin.h"

using zuknet::CFrameReassembler;
using zuknet::kClosedSocket;

namespace zuknet {
namespace {
// Received messages of every object of the process that wait for delivery.
std::atomic<uint64_t> g_recvBytes{0};
std::atomic<int> g_recvMsgs{0};
// A body waiting for room in the process's backlog (its length and its connection): until it
// is begun no other connection is read while the backlog has no room for it.
std::atomic<uint64_t> g_bodyReserved{0};
// Objects with received messages waiting for delivery (under each object's m_waitLock).
std::atomic<int> g_recvObjects{0};
std::atomic<const void*> g_bodyReservedBy{nullptr};

// Whether a member (connection or object) that has nOwn waiting may be read while nTotal of
// nBudget is taken: while it holds less than stays free of the budget.
bool RecvShareAllows(uint64_t nOwn, uint64_t nTotal, uint64_t nBudget) {
  return nTotal < nBudget && nOwn < nBudget - nTotal;
}
}  // namespace

CoreSettings& Settings() {
  static CoreSettings s;
  return s;
}

uint64_t ProcessSendBudget() {
  static const int configured = [] {
    int mib = 0;
    if (GetConfigIntValue("./KNetconfig", "Config1", "SendBudgetMiB", &mib) != 0 || mib <= 0)
      return 0;
    return mib;
  }();
  return configured > 0 ? static_cast<uint64_t>(configured) << 20 : Settings().nProcessSendBytes;
}

uint64_t ProcessRecvBytes() { return g_recvBytes.load(); }
int ProcessRecvMsgs() { return g_recvMsgs.load(); }
}  // namespace zuknet

namespace {

const int kHistoryMax = 200;
const int kWorkerStopSec = 5;
// Step of a connect's wait between two looks at the calling thread's stop flag.
const int kConnectStepMs = 100;
// How often the worker asks the system what a peer with waiting output has taken.
const uint64_t kPeerTookCheckMs = 200;
// Connections taken from the listener's queue in one round at the most.
const int kAcceptBurst = 64;

// Frames are written whole (see SendFrame), so nothing is gained by holding small segments back
// for an acknowledgement, and a request/reply exchange would pay the peer's delayed ACK twice.
void SetNoDelay(int s) {
  int on = 1;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
}

bool ConnectedToItself(int s) {
  sockaddr_in local{}, peer{};
  socklen_t ll = sizeof(local), pl = sizeof(peer);
  if (getsockname(s, reinterpret_cast<sockaddr*>(&local), &ll) != 0) return false;
  if (getpeername(s, reinterpret_cast<sockaddr*>(&peer), &pl) != 0) return false;
  return local.sin_port == peer.sin_port && local.sin_addr.s_addr == peer.sin_addr.s_addr;
}

void LogF(const char* fmt, int n) {
  char line[256];
  snprintf(line, sizeof(line), fmt, n);
  mylog(line);
}

ssize_t RecvRetry(int s, char* p, size_t n) {
  for (;;) {
    ssize_t r = recv(s, p, n, 0);
    if (r >= 0 || errno != EINTR) return r;
  }
}

}  // namespace

// ---------------------------------------------------------------- CMyStatusManager

CMyStatusManager::CMyStatusManager() : m_cs(zuCreateMutex()) {}
CMyStatusManager::~CMyStatusManager() { zuDestroyMutex(m_cs); }

void CMyStatusManager::SocketLastRecvTime_Set(unsigned int s) {
  ZuSystemTime t;
  zuknet::LocalTime(&t);
  CZUAutoMutex g(m_cs);
  m_mapLastRecvTime[s] = t;
}

int CMyStatusManager::SocketLastRecvTime_Get(unsigned int s, ZuSystemTime& time) {
  CZUAutoMutex g(m_cs);
  auto it = m_mapLastRecvTime.find(s);
  if (it == m_mapLastRecvTime.end()) return 0;
  time = it->second;
  return 1;
}

void CMyStatusManager::OnSocketRemove(unsigned int s) {
  CZUAutoMutex g(m_cs);
  m_mapLastRecvTime.erase(s);
}

void CMyStatusManager::OnSocketAllRemove() {
  CZUAutoMutex g(m_cs);
  m_mapLastRecvTime.clear();
}

// ---------------------------------------------------------------- CSelectServer

CSelectServer::CSelectServer()
    : m_pStatusMan(nullptr),
      m_nCurrentConnection(0),
      m_ConnectionListLock(zuCreateMutex()),
      m_nNextSerial(1),
      m_nPendingOutFrames(0),
      m_HisConListLock(zuCreateMutex()),
      m_haWorkerThread(nullptr),
      m_nSendBodiesBytes(0),
      m_nSendBodiesUsedMs(0),
      m_pSpareLarge(nullptr),
      m_nSpareSinceMs(0),
      m_nFreeBufferCount(0),
      m_nFreeBufferBytes(0),
      m_FreeBufferListLock(zuCreateMutex()),
      m_nPort(2005),
      m_nMaxConnections(2000),
      m_nMaxFreeBuffers(200),
      m_nMaxFreeContexts(100),
      m_sListen(-1),
      m_bShutDown(0),
      m_bServerStarted(0),
      m_bInitualized(0),
      m_maxSockNum(0),
      m_wakeFd(-1),
      m_nAcceptPausedUntilMs(0),
      m_pfnSocketGone(nullptr),
      m_pSocketGoneOwner(nullptr) {
  m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  mylog("KNet 构造！");
}

CSelectServer::~CSelectServer() {
  if (m_bInitualized.load()) Shutdown();
  CloseAllConnections();
  for (const auto& p : m_parked) close(p.first);  // never reported
  m_parked.clear();
  if (m_sListen >= 0) {
    close(m_sListen);
    m_sListen = -1;
  }
  FreeBuffers();
  FreeContexts();
  if (m_wakeFd >= 0) close(m_wakeFd);
  zuDestroyMutex(m_ConnectionListLock);
  zuDestroyMutex(m_HisConListLock);
  zuDestroyMutex(m_FreeBufferListLock);
}

int CSelectServer::Start(int nPort, int nMaxConnections, int nMaxFreeBuffers, int nMaxFreeContexts) {
  if (m_bInitualized.load()) return 0;
  m_nPort = nPort;
  m_nMaxConnections = nMaxConnections;
  m_nMaxFreeBuffers = nMaxFreeBuffers;
  m_nMaxFreeContexts = nMaxFreeContexts;
  if (nPort > 0 && !SetupListner()) return 0;
  m_bShutDown.store(0);
  m_haWorkerThread = zuKNetThreadBegin(_WorkerThreadProc, this, 0);
  m_bInitualized.store(1);
  return 1;
}

int CSelectServer::Shutdown() {
  m_bShutDown.store(1);
  WakeWorker();
  if (m_haWorkerThread != nullptr) {
    if (zuKNetThreadEnd(m_haWorkerThread, kWorkerStopSec) == ZU_ErrSuccess) {
      m_haWorkerThread = nullptr;
    } else {
      printf("WARNING: WorkerThread quit timeout \n");
      m_haWorkerThread = nullptr;  // abandoned
    }
  }
  FreeBuffers();
  FreeContexts();
  m_bServerStarted.store(0);
  m_bInitualized.store(0);
  return 1;
}

void CSelectServer::WakeWorker() {
  if (m_wakeFd >= 0) {
    uint64_t one = 1;
    ssize_t r = write(m_wakeFd, &one, sizeof(one));
    (void)r;
  }
}

int CSelectServer::GetCurrentConnection() {
  CZUAutoMutex g(m_ConnectionListLock);
  return m_nCurrentConnection;
}

// ---------------------------------------------------------------- listener

int CSelectServer::SetupListner() {
  if (m_bServerStarted.load()) return 0;
  // Not blocking, so that a round takes what waits in the queue and stops once it is empty
  // (accepted sockets do not inherit it).
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s < 0) {
    printf("Select SetupListner: can't create socket \n");
    LogF("Select SetupListner: can't create socket %d", errno);
    return 0;
  }
  int on = 1;
  if (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0) {
    printf("ERROR: can't reuse addr \n");
    LogF("ERROR: can't reuse addr %d", errno);
    close(s);
    return 0;
  }
  // A listener left by an earlier start (one that gave up binding, or one that was shut down)
  // is replaced, never dropped while open.
  if (m_sListen >= 0) close(m_sListen);
  m_sListen = s;
  sockaddr_in addr;
  memset(&addr, 0, sizeof(addr));
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(static_cast<uint16_t>(m_nPort));
  const zuknet::CoreSettings& cfg = zuknet::Settings();
  const uint64_t since = zuknet::NowMs();
  for (bool first = true;; first = false) {
    if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) break;
    int err = errno;
    if (first) {
      // Said once: a port in use is tried again for a long while without another word.
      if (err == EADDRINUSE)
        printf("Select SetupListner: bind to port %d failed: %s; retried every %d s for %d s \n",
               m_nPort, strerror(err), cfg.nBindRetryMs / 1000, cfg.nBindGiveUpMs / 1000);
      else
        printf("Select SetupListner: bind to port %d failed: %s \n", m_nPort, strerror(err));
      fflush(stdout);
    }
    if (err != EADDRINUSE) {
      close(s);
      m_sListen = -1;
      LogF("ERROR: bind failed %d", err);
      return 0;
    }
    LogF("ERROR: bind failed %d, retry..", err);
    usleep(static_cast<useconds_t>(cfg.nBindRetryMs) * 1000u);
    if (zuknet::NowMs() - since >= static_cast<uint64_t>(cfg.nBindGiveUpMs)) {
      return 0;  // the socket stays in m_sListen until the object goes
    }
  }
  mylog("bind succeed");
  if (listen(s, 1024) != 0) {
    LogF("ERROR: listen failed %d", errno);
    close(s);
    m_sListen = -1;
    return 0;
  }
  m_bServerStarted.store(1);
  return 1;
}

// ---------------------------------------------------------------- records

CIOCPContext* CSelectServer::AllocateContext(int s) {
  CIOCPContext* c = new (std::nothrow) CIOCPContext;
  if (c == nullptr) return nullptr;
  c->s.store(static_cast<uint32_t>(s));
  memset(&c->addrLocal, 0, sizeof(c->addrLocal));
  memset(&c->addrRemote, 0, sizeof(c->addrRemote));
  c->bClosing.store(0);
  c->Lock = zuCreateMutex();
  c->pBody = nullptr;
  c->nSerial = 0;
  c->nOutSeqQueued = 0;
  c->nOutSeqDone = 0;
  c->bOutBroken = false;
  c->nOutBytes.store(0);
  c->nOutProgressMs.store(0);
  c->nOutWritten.store(0);
  c->nOutAckedSeen = 0;
  c->nUndeliveredMsgs.store(0);
  c->nUndeliveredBytes.store(0);
  c->nBodyWaiting.store(0);
  c->nQueuedMsgs = 0;
  c->nQueuedBytes = 0;
  c->bClosedWaiting = false;
  c->nClosedFd = -1;
  c->bPeerClosed.store(false);
  c->bHungUp = false;
  c->sendAccount.SetOwner(&m_sendShare);
  return c;
}

void CSelectServer::CloseSocketOf(CIOCPContext* c) {
  uint32_t s = c->s.load();
  if (s != kClosedSocket) {
    // Ends the connection now; while a writer still uses the descriptor its number is kept
    // until the last writer's pin goes. Received messages waiting for delivery do not keep it.
    shutdown(static_cast<int>(s), SHUT_RDWR);
    if (c->life.CloseOrPark(static_cast<int>(s))) close(static_cast<int>(s));
    c->s.store(kClosedSocket);
    std::lock_guard<std::mutex> wg(m_waitLock);
    if (c->nQueuedMsgs > 0 && !c->bClosedWaiting) {
      c->bClosedWaiting = true;
      c->nClosedFd = static_cast<int>(s);
      ++m_closedWaitingFds[c->nClosedFd];
    }
  }
  c->bClosing.store(1);
  ReleaseBodyReservation(c);
  DropOut(c);
  c->sendAccount.Retire();  // what it owed no longer counts in the process's budget
}

void CSelectServer::DropOut(CIOCPContext* c) {
  std::lock_guard<std::mutex> g(c->outLock);
  m_nPendingOutFrames.fetch_sub(static_cast<int>(c->out.size()));
  for (const CIOCPContext::OutFrame& f : c->out)
    c->sendAccount.Done(zuknet::kHeadSize + f.len - f.done);
  c->out.clear();
  c->nOutBytes.store(0);
  c->bOutBroken = true;
}

void CSelectServer::DropPartial(CIOCPContext* c) {
  if (c->pBody != nullptr) {
    CIOCPBuffer* b = c->pBody;
    c->pBody = nullptr;
    ReleaseBuffer(b);
  }
  c->recv.Reset();
}

CIOCPBuffer* CSelectServer::TakeCompletedBody(CIOCPContext* c) {
  CIOCPBuffer* b = c->pBody;
  c->pBody = nullptr;
  return b;
}

void CSelectServer::Settle(CIOCPContext* c, const zuknet::CConnLife::Outcome& o) {
  if (o.fdToClose >= 0) close(o.fdToClose);
  if (o.freeRecord) {
    zuDestroyMutex(c->Lock);
    delete c;
  }
}

void CSelectServer::ReleaseContext(CIOCPContext* c) {
  {
    CZUAutoMutex g(c->Lock);
    DropPartial(c);
    CloseSocketOf(c);
  }
  std::vector<CIOCPContext*> gone;
  {
    CZUAutoMutex g(m_HisConListLock);
    if (std::find(m_HisConVector.begin(), m_HisConVector.end(), c) == m_HisConVector.end())
      m_HisConVector.push_back(c);
    // Records stay readable for a while. The oldest ones are let go once there are too many;
    // a pinned one is freed by its last unpin.
    while (static_cast<int>(m_HisConVector.size()) > kHistoryMax) {
      gone.push_back(m_HisConVector.front());
      m_HisConVector.pop_front();
    }
  }
  for (CIOCPContext* old : gone) Settle(old, old->life.Disown());
}

void CSelectServer::FreeContexts() {
  std::list<CIOCPContext*> all;
  {
    CZUAutoMutex g(m_HisConListLock);
    all.swap(m_HisConVector);
  }
  for (CIOCPContext* c : all) Settle(c, c->life.Disown());
}

// ---------------------------------------------------------------- connection list

int CSelectServer::OwnNumber(int s) {
  std::lock_guard<std::mutex> wg(m_waitLock);
  if (m_closedWaitingFds.count(s) == 0) return s;
  // A number above all the closed ones takes one call, however many of them there are.
  const int above = fcntl(s, F_DUPFD_CLOEXEC, m_closedWaitingFds.rbegin()->first + 1);
  if (above >= 0) {
    close(s);
    return above;
  }
  // Past the descriptor limit: the system hands out the lowest free number, which may be any
  // of the closed ones, so the numbers taken on the way are held until one that is free of
  // them is found.
  std::vector<int> taken;
  int n = s;
  while (m_closedWaitingFds.count(n) != 0) {
    n = fcntl(s, F_DUPFD_CLOEXEC, n + 1);
    if (n < 0) break;
    taken.push_back(n);
  }
  for (int t : taken)
    if (t != n) close(t);
  if (n < 0) return -1;  // s stays open: the caller keeps it until a number comes free
  close(s);
  return n;
}

bool CSelectServer::AddAConnection(CIOCPContext* c, bool bAccepted) {
  CZUAutoMutex g(m_ConnectionListLock);
  if (!bAccepted && !RoomLocked()) return false;
  c->nSerial = m_nNextSerial++;
  m_ConnectionVector.push_back(c);
  m_liveBySocket[c->s.load()] = c;
  {
    std::lock_guard<std::mutex> sg(m_serialLock);
    m_liveBySerial[c->nSerial] = c;
  }
  ++m_nCurrentConnection;
  return true;
}

void CSelectServer::RemoveLive(CIOCPContext* c) {
  auto it = std::find(m_ConnectionVector.begin(), m_ConnectionVector.end(), c);
  if (it == m_ConnectionVector.end()) return;
  m_ConnectionVector.erase(it);
  if (c->bPeerClosed.load()) --m_nPeerClosedLive;
  auto m = m_liveBySocket.find(c->s.load());
  if (m != m_liveBySocket.end() && m->second == c) m_liveBySocket.erase(m);
  {
    std::lock_guard<std::mutex> sg(m_serialLock);
    m_liveBySerial.erase(c->nSerial);
  }
  --m_nCurrentConnection;
}

bool CSelectServer::RemoveSuspectConnections(CIOCPContext* pNew) {
  const uint32_t ip = pNew->addrRemote.sin_addr.s_addr;
  const int kSuspect = 100;
  CZUAutoMutex g(m_ConnectionListLock);
  std::vector<CIOCPContext*> same;
  for (CIOCPContext* c : m_ConnectionVector)
    if (c->addrRemote.sin_addr.s_addr == ip) same.push_back(c);
  if (static_cast<int>(same.size()) < kSuspect) {
    std::stable_partition(m_ConnectionVector.begin(), m_ConnectionVector.end(),
                          [ip](CIOCPContext* c) { return c->addrRemote.sin_addr.s_addr != ip; });
    return true;
  }
  for (CIOCPContext* c : same) {
    uint32_t s = c->s.load();
    if (c != pNew) {
      // Every connection reported accepted is reported closed once; the new one was never
      // reported. The report may itself close the connection.
      {
        CZUAutoMutex cg(c->Lock);
        OnConnectionClosing(c, nullptr);
      }
      auto live = m_liveBySocket.find(s);
      if (live == m_liveBySocket.end() || live->second != c) continue;
    }
    RemoveLive(c);
    if (m_pStatusMan) m_pStatusMan->OnSocketRemove(s);
    {
      CZUAutoMutex cg(c->Lock);
      DropPartial(c);
      CloseSocketOf(c);
    }
    if (m_pfnSocketGone) m_pfnSocketGone(m_pSocketGoneOwner, s);
    ReleaseContext(c);
  }
  return false;
}

int CSelectServer::FindContext(unsigned int s, CIOCPContext** ppContext) {
  CZUAutoMutex g(m_ConnectionListLock);
  auto it = m_liveBySocket.find(s);
  if (it == m_liveBySocket.end()) return 0;
  if (ppContext) *ppContext = it->second;
  return 1;
}

uint64_t CSelectServer::SerialOf(unsigned int s) {
  CZUAutoMutex g(m_ConnectionListLock);
  auto it = m_liveBySocket.find(s);
  return it == m_liveBySocket.end() ? 0 : it->second->nSerial;
}

void CSelectServer::LiveConnections(std::vector<std::pair<unsigned int, uint64_t> >& out) {
  CZUAutoMutex g(m_ConnectionListLock);
  out.clear();
  for (CIOCPContext* c : m_ConnectionVector) out.emplace_back(c->s.load(), c->nSerial);
}

bool CSelectServer::PeerFinished(const CIOCPContext* c) {
  const uint32_t s = c->s.load();
  if (s == kClosedSocket) return true;
  char b;
  ssize_t r;
  do {
    r = recv(static_cast<int>(s), &b, 1, MSG_PEEK | MSG_DONTWAIT);
  } while (r < 0 && errno == EINTR);
  return r == 0;
}

CIOCPContext* CSelectServer::PinContext(unsigned int s, uint64_t nSerial) {
  CZUAutoMutex g(m_ConnectionListLock);
  auto it = m_liveBySocket.find(s);
  if (it == m_liveBySocket.end()) return nullptr;
  CIOCPContext* c = it->second;
  if (nSerial != 0 && c->nSerial != nSerial) return nullptr;
  c->life.Pin();
  return c;
}

void CSelectServer::UnpinContext(CIOCPContext* c) {
  if (c == nullptr) return;
  Settle(c, c->life.Unpin());  // may free the record: nothing touches it afterwards
}

void CSelectServer::CloseAConnection(CIOCPContext* c) {
  if (c == nullptr) return;
  CZUAutoMutex g(m_ConnectionListLock);
  if (std::find(m_ConnectionVector.begin(), m_ConnectionVector.end(), c) == m_ConnectionVector.end())
    return;
  uint32_t s = c->s.load();
  RemoveLive(c);
  if (m_pStatusMan) m_pStatusMan->OnSocketRemove(s);
  {
    CZUAutoMutex cg(c->Lock);
    DropPartial(c);
    CloseSocketOf(c);
  }
  if (m_pfnSocketGone) m_pfnSocketGone(m_pSocketGoneOwner, s);
  ReleaseContext(c);
}

void CSelectServer::CloseAllConnections() {
  CZUAutoMutex g(m_ConnectionListLock);
  std::vector<CIOCPContext*> all;
  all.swap(m_ConnectionVector);
  m_liveBySocket.clear();
  {
    std::lock_guard<std::mutex> sg(m_serialLock);
    m_liveBySerial.clear();
  }
  m_nCurrentConnection = 0;
  m_nPeerClosedLive = 0;
  for (CIOCPContext* c : all) {
    uint32_t s = c->s.load();
    {
      CZUAutoMutex cg(c->Lock);
      DropPartial(c);
      CloseSocketOf(c);
    }
    if (m_pfnSocketGone) m_pfnSocketGone(m_pSocketGoneOwner, s);
    ReleaseContext(c);
  }
  if (m_pStatusMan) m_pStatusMan->OnSocketAllRemove();
}

void CSelectServer::ShutdownAllSockets() {
  CZUAutoMutex g(m_ConnectionListLock);
  for (CIOCPContext* c : m_ConnectionVector) {
    uint32_t s = c->s.load();
    if (s != kClosedSocket) shutdown(static_cast<int>(s), SHUT_RDWR);
  }
}

// ---------------------------------------------------------------- worker

void CSelectServer::_WorkerThreadProc(void* pParam) {
  CSelectServer* self = static_cast<CSelectServer*>(pParam);
  while (!self->m_bShutDown.load()) self->HandleIO();
  mylog("WorkerThread is exit");
  printf("Select:WorkerThread Exit \n");
}

void CSelectServer::StampActivity(CIOCPContext* c) {
  if (m_pStatusMan == nullptr || c->bClosing.load()) return;
  m_pStatusMan->SocketLastRecvTime_Set(c->s.load());
}

void CSelectServer::HandleIO() {
  m_pollFds.clear();
  m_watched.clear();
  m_maxSockNum = 0;
  if (m_wakeFd >= 0) m_pollFds.push_back(pollfd{m_wakeFd, POLLIN, 0});
  // Connections accepted earlier that wait for a number are placed first; at the cap, with a
  // connection still waiting for its number, or with no descriptor left, new connections
  // stay in the listener's queue (the listener is not watched meanwhile).
  PlaceParked();
  const bool listen = m_sListen >= 0 && m_bServerStarted.load() && m_parked.empty() &&
                      RoomForOneMore() && zuknet::NowMs() >= m_nAcceptPausedUntilMs;
  const size_t firstConn = m_pollFds.size() + (listen ? 1 : 0);
  if (firstConn > m_pollFds.size()) {
    m_pollFds.push_back(pollfd{m_sListen, POLLIN, 0});
    m_maxSockNum = m_sListen;
  }
  {
    // Past its share of the process's budget a connection is not read until deliveries made
    // room again (looked at every round: another object's deliveries do not wake this worker).
    CZUAutoMutex g(m_ConnectionListLock);
    for (CIOCPContext* c : m_ConnectionVector) {
      uint32_t s = c->s.load();
      // A connection whose received messages wait for delivery beyond its budget is not read
      // until they have gone; its peer is held back by TCP. Errors and hang-ups still show,
      // but for a socket that has hung up with data still to be read, which is left out
      // meanwhile (a hang-up shows at every poll; the data is read in the connection's turn).
      const bool own = !OverBudget(c) && !BodyWaits(c);
      const bool share = ShareAllowsRead(c);
      if (!share) m_bShareHeld.store(true);
      const bool mayRead = own && share;
      if (!mayRead && c->bHungUp && !NothingLeftToRead(s)) continue;
      // A connection not read still shows once that its peer has closed its side, so that it
      // no longer counts as open against the cap (see RoomForOneMore).
      short events = mayRead ? POLLIN | POLLRDHUP : (c->bPeerClosed.load() ? 0 : POLLRDHUP);
      if (c->nOutBytes.load() > 0) events |= POLLOUT;
      m_pollFds.push_back(pollfd{static_cast<int>(s), events, 0});
      m_watched.push_back(Watched{s, c, c->nSerial});
      if (static_cast<int>(s) > m_maxSockNum) m_maxSockNum = static_cast<int>(s);
    }
  }
  int n = poll(m_pollFds.data(), m_pollFds.size(), 100);
  if (n <= 0) {
    if (!m_bShutDown.load()) EndStalled(firstConn);
    return;
  }
  if (m_wakeFd >= 0 && (m_pollFds[0].revents & POLLIN)) {
    uint64_t v;
    ssize_t r = read(m_wakeFd, &v, sizeof(v));
    (void)r;
  }
  if (m_bShutDown.load()) return;
  if (firstConn > 0 && m_pollFds[firstConn - 1].fd == m_sListen &&
      (m_pollFds[firstConn - 1].revents & POLLIN)) {
    // Connections waiting in the listener's queue are taken many in a round: one a round
    // would leave a fresh peer behind every connection queued before it, at about a round
    // per delivery while the received backlog is full.
    for (int k = 0; k < kAcceptBurst && RoomForOneMore() && AcceptOne(); ++k) {
    }
  }

  {
    // Connections are read in turns: once the process's backlog is full within a round, the
    // next round begins with the first connection that was left unread. Connections whose
    // peer has closed its side (what it sent is still read and delivered before they end)
    // take their turns apart from the others, and the two kinds are read first in alternate
    // rounds that stop at the budget: however many connections came and went before it, a
    // peer that keeps its connection open waits for the other open ones only, and the closed
    // ones still get every other turn.
    CZUAutoMutex g(m_ConnectionListLock);
    const size_t n = m_watched.size();
    bool stoppedAny = false;
    for (int pass = 0; pass < 2; ++pass) {
      const int kind = (pass == 0) == m_bClosedFirst ? 1 : 0;  // 1: the peer has closed
      const size_t start = n != 0 ? m_nReadFrom[kind] % n : 0;
      bool stopped = false;
      for (size_t k = 0; k < n; ++k) {
        const size_t i = (start + k) % n;
        const short rev = m_pollFds[firstConn + i].revents;
        if (rev == 0) continue;
        if (((rev & (POLLRDHUP | POLLHUP | POLLERR)) != 0 ? 1 : 0) != kind) continue;
        const Watched& w = m_watched[i];
        auto it = m_liveBySocket.find(w.s);
        if (it == m_liveBySocket.end() || it->second != w.ctx || w.ctx->nSerial != w.serial)
          continue;
        if (kind == 1 && !w.ctx->bPeerClosed.exchange(true)) ++m_nPeerClosedLive;
        if (rev & POLLOUT) {
          std::lock_guard<std::mutex> og(w.ctx->outLock);
          FlushOut(w.ctx);
        }
        // Past a budget a socket that has hung up is read only when nothing is left to read
        // on it (which ends the connection); what it still holds waits like any other data.
        const bool hungUp = (rev & (POLLHUP | POLLERR)) != 0;
        if (hungUp) w.ctx->bHungUp = true;
        const bool drained = hungUp && NothingLeftToRead(w.s);
        if (hungUp && !drained && (OverBudget(w.ctx) || BodyWaits(w.ctx))) continue;
        if ((rev & (POLLIN | POLLHUP | POLLERR)) && !drained && !ShareAllowsRead(w.ctx)) {
          m_bShareHeld.store(true);
          if (!stopped) m_nReadFrom[kind] = i;
          stopped = true;
          continue;
        }
        if (rev & (POLLIN | POLLHUP | POLLERR)) {
          // The connection may be gone after a write error was noticed above.
          it = m_liveBySocket.find(w.s);
          if (it == m_liveBySocket.end() || it->second != w.ctx) continue;
          OnRecvData(w.ctx);
        }
      }
      stoppedAny = stoppedAny || stopped;
    }
    if (stoppedAny) m_bClosedFirst = !m_bClosedFirst;
  }
  EndStalled(firstConn);
}

bool CSelectServer::PeerTookMore(CIOCPContext* c) {
  // The socket may not take more for a long while after the peer has begun to read again
  // (it reports room only once a good part of its buffer is free); what the peer has
  // acknowledged shows every byte it takes.
  int unacked = 0;
  const uint32_t s = c->s.load();
  if (s == kClosedSocket || ioctl(static_cast<int>(s), SIOCOUTQ, &unacked) != 0 || unacked < 0)
    return false;
  const uint64_t written = c->nOutWritten.load();
  const uint64_t acked = written >= static_cast<uint64_t>(unacked) ? written - unacked : 0;
  if (acked <= c->nOutAckedSeen) return false;
  c->nOutAckedSeen = acked;
  return true;
}

bool CSelectServer::NothingLeftToRead(uint32_t s) {
  int n = 0;
  return ioctl(static_cast<int>(s), SIOCINQ, &n) == 0 && n == 0;
}

bool CSelectServer::BodyWaits(CIOCPContext* c) {
  const CFrameReassembler& r = c->recv;
  uint64_t waiting = 0;
  if (r.InBody() && r.BodyReceived() == 0) {
    // A body is read whole before it can be delivered: one that would pass the budget is
    // begun only once the connection's backlog has gone, so a connection holds at most its
    // budget or one body.
    const zuknet::CoreSettings& cfg = zuknet::Settings();
    const uint64_t backlog = c->nUndeliveredBytes.load();
    const uint64_t all = zuknet::g_recvBytes.load();
    if (backlog > 0 && backlog + r.BodyLength() > cfg.nRecvBudgetBytes) waiting = r.BodyLength();
    if (all > 0 && all + r.BodyLength() > cfg.nProcessRecvBytes) {
      waiting = r.BodyLength();
      // The first body waiting for the process's room holds the others back until it fits;
      // later ones wait their turn behind it.
      const void* none = nullptr;
      if (zuknet::g_bodyReservedBy.compare_exchange_strong(none, c))
        zuknet::g_bodyReserved.store(waiting);
    }
  }
  if (waiting == 0) ReleaseBodyReservation(c);
  c->nBodyWaiting.store(waiting);
  return waiting != 0;
}

void CSelectServer::ReleaseBodyReservation(const CIOCPContext* c) {
  if (zuknet::g_bodyReservedBy.load() != c) return;
  zuknet::g_bodyReserved.store(0);
  zuknet::g_bodyReservedBy.store(nullptr);
}

bool CSelectServer::ShareAllowsRead(const CIOCPContext* c) {
  const zuknet::CoreSettings& cfg = zuknet::Settings();
  const uint64_t bytes = zuknet::g_recvBytes.load();
  const uint64_t msgs = static_cast<uint64_t>(zuknet::g_recvMsgs.load());
  // Held back while a body of another connection waits for room that the backlog lacks.
  const uint64_t body = zuknet::g_bodyReserved.load();
  if (body != 0 && zuknet::g_bodyReservedBy.load() != c && bytes + body > cfg.nProcessRecvBytes)
    return false;
  std::lock_guard<std::mutex> wg(m_waitLock);
  const uint64_t budgetMsgs = static_cast<uint64_t>(cfg.nProcessRecvMsgs);
  using zuknet::RecvShareAllows;
  if (!RecvShareAllows(static_cast<uint64_t>(c->nQueuedMsgs), msgs, budgetMsgs) ||
      !RecvShareAllows(c->nQueuedBytes, bytes, cfg.nProcessRecvBytes))
    return false;
  // The object's share counts once another object has messages waiting.
  if (zuknet::g_recvObjects.load() <= (m_nRecvQueuedMsgs > 0 ? 1 : 0)) return true;
  return RecvShareAllows(static_cast<uint64_t>(m_nRecvQueuedMsgs), msgs, budgetMsgs) &&
         RecvShareAllows(m_nRecvQueuedBytes, bytes, cfg.nProcessRecvBytes);
}

bool CSelectServer::OverBudget(const CIOCPContext* c) {
  const zuknet::CoreSettings& cfg = zuknet::Settings();
  return c->nUndeliveredBytes.load() >= cfg.nRecvBudgetBytes ||
         c->nUndeliveredMsgs.load() >= cfg.nRecvBudgetMsgs;
}


void CSelectServer::BacklogAdded(CIOCPContext* c, unsigned long nLen, bool bQueued) {
  c->nUndeliveredMsgs.fetch_add(1);
  c->nUndeliveredBytes.fetch_add(nLen);
  if (!bQueued) return;
  std::lock_guard<std::mutex> wg(m_waitLock);
  ++c->nQueuedMsgs;
  c->nQueuedBytes += nLen;
  if (m_nRecvQueuedMsgs++ == 0) zuknet::g_recvObjects.fetch_add(1);
  m_nRecvQueuedBytes += nLen;
  zuknet::g_recvMsgs.fetch_add(1);
  zuknet::g_recvBytes.fetch_add(nLen);
}

void CSelectServer::BacklogDone(CIOCPContext* c, unsigned long nLen, bool bQueued) {
  if (bQueued) {
    {
      std::lock_guard<std::mutex> wg(m_waitLock);
      if (c->nQueuedMsgs > 0) {
        --c->nQueuedMsgs;
        c->nQueuedBytes -= nLen <= c->nQueuedBytes.load() ? nLen : c->nQueuedBytes.load();
        if (--m_nRecvQueuedMsgs == 0) zuknet::g_recvObjects.fetch_sub(1);
        m_nRecvQueuedBytes -= nLen <= m_nRecvQueuedBytes.load() ? nLen : m_nRecvQueuedBytes.load();
        zuknet::g_recvMsgs.fetch_sub(1);
        zuknet::g_recvBytes.fetch_sub(nLen);
      }
      if (c->nQueuedMsgs == 0 && c->bClosedWaiting) {
        c->bClosedWaiting = false;
        auto f = m_closedWaitingFds.find(c->nClosedFd);
        if (f != m_closedWaitingFds.end() && --f->second <= 0) m_closedWaitingFds.erase(f);
        c->nClosedFd = -1;
      }
    }
    // A connection held back for its share may be read again (the worker looks next round).
    if (m_bShareHeld.exchange(false)) WakeWorker();
  }
  const bool was = OverBudget(c);
  // Never below zero, whatever a layer above gives back.
  int msgs = c->nUndeliveredMsgs.load();
  while (msgs > 0 && !c->nUndeliveredMsgs.compare_exchange_weak(msgs, msgs - 1)) {
  }
  uint64_t bytes = c->nUndeliveredBytes.load();
  while (!c->nUndeliveredBytes.compare_exchange_weak(bytes, bytes >= nLen ? bytes - nLen : 0)) {
  }
  // Read again from the next round on.
  const uint64_t body = c->nBodyWaiting.load();
  const uint64_t left = c->nUndeliveredBytes.load();
  if ((was && !OverBudget(c)) ||
      (body != 0 && (left == 0 || left + body <= zuknet::Settings().nRecvBudgetBytes)))
    WakeWorker();
}

void CSelectServer::BacklogReleased(uint64_t nSerial, unsigned long nLen) {
  if (nSerial == 0) return;
  std::lock_guard<std::mutex> g(m_serialLock);
  auto it = m_liveBySerial.find(nSerial);
  if (it != m_liveBySerial.end()) BacklogDone(it->second, nLen, false);
}

void CSelectServer::UnpinMessage(CIOCPContext* c) {
  if (c == nullptr) return;
  Settle(c, c->life.UnpinRecord());  // may free the record: nothing touches it afterwards
}

void CSelectServer::EndStalled(size_t firstConn) {
  FreeIdleSpare();
  zuknet::ReturnFreeMemory();
  const uint64_t bound = static_cast<uint64_t>(zuknet::Settings().nStallCloseMs);
  const uint64_t now = zuknet::NowMs();
  CZUAutoMutex g(m_ConnectionListLock);
  for (size_t i = 0; i < m_watched.size(); ++i) {
    const Watched& w = m_watched[i];
    auto it = m_liveBySocket.find(w.s);
    if (it == m_liveBySocket.end() || it->second != w.ctx || w.ctx->nSerial != w.serial) continue;
    CIOCPContext* c = w.ctx;
    if (c->nOutBytes.load() == 0) continue;
    uint64_t since = c->nOutProgressMs.load();
    if (now >= since && now - since >= kPeerTookCheckMs && PeerTookMore(c)) {
      c->nOutProgressMs.store(now);
      continue;
    }
    if (now < since || now - since < bound) continue;
    mylog("KNet: the peer took nothing for too long, connection ended");
    if (m_pStatusMan) m_pStatusMan->OnSocketRemove(w.s);
    EndFromReceivePath(c);
  }
}

bool CSelectServer::AcceptOne() {
  sockaddr_in addr;
  socklen_t len = sizeof(addr);
  int s;
  do {
    s = accept4(m_sListen, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_CLOEXEC);
  } while (s < 0 && errno == EINTR);
  if (s < 0) {
    // The waiting connection stays in the listener's queue: trying again at once would only
    // spin until a descriptor comes free.
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
      m_nAcceptPausedUntilMs =
          zuknet::NowMs() + static_cast<uint64_t>(zuknet::Settings().nAcceptPauseMs);
      mylog("KNet: no descriptor left, accepting pauses");
    }
    return false;
  }
  SetNoDelay(s);
  if (Place(s, addr)) return true;
  m_parked.emplace_back(s, addr);  // waits for a number; accepting stops meanwhile
  return false;
}

bool CSelectServer::RoomForOneMore() {
  CZUAutoMutex g(m_ConnectionListLock);
  return RoomLocked();
}

bool CSelectServer::RoomLocked() const {
  return m_nCurrentConnection - m_nPeerClosedLive <= m_nMaxConnections &&
         m_nCurrentConnection <= 2 * m_nMaxConnections;
}

bool CSelectServer::Place(int s, const sockaddr_in& addr) {
  const int own = OwnNumber(s);
  if (own < 0) return false;
  CIOCPContext* c = AllocateContext(own);
  if (c == nullptr) {
    // Without memory for its record the connection cannot be kept.
    close(own);
    return true;
  }
  c->addrRemote = addr;
  AddAConnection(c, true);  // the cap was looked at before it was accepted
  if (RemoveSuspectConnections(c)) OnConnectionEstablished(c);
  return true;
}

void CSelectServer::PlaceParked() {
  while (!m_parked.empty() && RoomForOneMore() && Place(m_parked.front().first, m_parked.front().second))
    m_parked.pop_front();
}

// Called with the connection list held: one recv, and when it completed a head, one more
// that does not wait, so that a small message is read in one round (a round may be the last
// before the process's backlog is full again).
void CSelectServer::OnRecvData(CIOCPContext* c) {
  const uint32_t s = c->s.load();
  CFrameReassembler& r = c->recv;
  bool bClose = false;
  for (int pass = 0; pass < 2 && !bClose; ++pass) {
    char* dst = r.RecvPtr();
    uint32_t want = r.RecvWant();
    if (dst == nullptr || want == 0) {
      bClose = true;
      break;
    }
    if (pass == 1 && BodyWaits(c)) return;
    ssize_t got;
    if (pass == 0) {
      got = RecvRetry(static_cast<int>(s), dst, want);
    } else {
      do {
        got = recv(static_cast<int>(s), dst, want, MSG_DONTWAIT);
      } while (got < 0 && errno == EINTR);
    }
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (got <= 0) {
      bClose = true;
      break;
    }
    StampActivity(c);
    bool again = false;
    switch (r.Advance(static_cast<uint32_t>(got))) {
      case CFrameReassembler::kNeedMore:
        if (c->pBody) c->pBody->nLen = static_cast<int>(r.BodyReceived());
        break;
      case CFrameReassembler::kHeadReady: {
        CIOCPBuffer* b = AllocateBuffer(static_cast<int>(r.BodyLength()) + 1);
        if (b == nullptr) {
          bClose = true;
          break;
        }
        b->sClient = s;
        b->nMaxLen = static_cast<int>(r.BodyLength());
        b->nLen = 0;
        c->pBody = b;
        r.SetBody(b->buff);
        again = true;
        break;
      }
      case CFrameReassembler::kFrameDone: {
        CIOCPBuffer* b = c->pBody;
        b->nLen = static_cast<int>(r.BodyReceived());
        OnReadCompleted(c, b);
        CZUAutoMutex cg(c->Lock);
        DropPartial(c);
        break;
      }
      case CFrameReassembler::kBadHead:
        AppendLog("数据不符合传输协议\n");
        mylog("数据不符合传输协议");
        bClose = true;
        break;
      case CFrameReassembler::kTooLarge:
      case CFrameReassembler::kEmptyBody:
        bClose = true;
        break;
    }
    if (!again) break;
  }
  if (!bClose) return;
  if (m_pStatusMan) m_pStatusMan->OnSocketRemove(s);
  EndFromReceivePath(c);
}

void CSelectServer::EndFromReceivePath(CIOCPContext* c) {
  {
    CZUAutoMutex cg(c->Lock);
    OnConnectionClosing(c, nullptr);
  }
  CloseAConnection(c);
}

// ---------------------------------------------------------------- outgoing connections

int CSelectServer::Connect(unsigned long sIP, int nPort, unsigned int& sConnectedClient) {
  return DoConnect(sIP, nPort, sConnectedClient);
}

int CSelectServer::DoConnect(unsigned long sIP, int nPort, unsigned int& sConnectedClient) {
  if (m_bShutDown.load()) return 0;
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    char line[300];
    printf("Select Connect(): create socket error \n");
    snprintf(line, sizeof(line), "Select Connect(): create socket error: %s", strerror(errno));
    mylog(line);
    return 0;
  }
  sockaddr_in addr;
  memset(&addr, 0, sizeof(addr));
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = static_cast<in_addr_t>(sIP);
  addr.sin_port = htons(static_cast<uint16_t>(nPort));
  int flags = fcntl(s, F_GETFL, 0);
  fcntl(s, F_SETFL, flags | O_NONBLOCK);
  bool ok = false;
  int err = 0;
  if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
    ok = true;
  } else if (errno == EINPROGRESS || errno == EINTR) {
    // Made once the socket is writable and reports no error (data already sent by the
    // peer may make it readable as well). Waited for in short steps: a thread of the family
    // that is asked to stop meanwhile gives the connect up instead of being forced.
    uint64_t deadline = zuknet::NowMs() + static_cast<uint64_t>(zuknet::Settings().nConnectTimeoutMs);
    for (;;) {
      uint64_t now = zuknet::NowMs();
      int left = now >= deadline ? 0 : static_cast<int>(deadline - now);
      pollfd p{s, POLLOUT, 0};
      int r = poll(&p, 1, left < kConnectStepMs ? left : kConnectStepMs);
      if (r < 0 && errno == EINTR) continue;
      if (r == 0 && left > kConnectStepMs) {
        if (!zu::thread::StopRequested()) continue;
        err = ECANCELED;
        break;
      }
      if (r == 1 && (p.revents & (POLLOUT | POLLERR | POLLHUP))) {
        int soerr = 0;
        socklen_t l = sizeof(soerr);
        if (getsockopt(s, SOL_SOCKET, SO_ERROR, &soerr, &l) == 0 && soerr == 0) ok = true;
        else err = soerr;
      } else if (r == 0) {
        err = ETIMEDOUT;
      } else {
        err = errno;
      }
      break;
    }
  } else {
    err = errno;
  }
  fcntl(s, F_SETFL, flags & ~O_NONBLOCK);
  if (ok && ConnectedToItself(s)) {
    // A port nobody listens on, inside the range local ports are taken from, can be given
    // to this very socket: TCP then joins the socket to itself. There is no peer.
    ok = false;
    err = ECONNREFUSED;
  }
  if (ok) {
    SetNoDelay(s);
    const int own = OwnNumber(s);
    if (own < 0) {
      close(s);
      return 0;
    }
    s = own;
  }
  if (!ok) {
    close(s);
    printf("Select : connect error errno is %d \n", err);
    LogF("Select : connect error errno is %d", err);
    return 0;
  }
  CIOCPContext* c = AllocateContext(s);
  if (c == nullptr) {
    close(s);
    return 0;
  }
  c->addrRemote = addr;
  if (!AddAConnection(c)) {
    ReleaseContext(c);
    return 0;
  }
  WakeWorker();  // watched from the next round on, not only after the current poll times out
  sConnectedClient = static_cast<unsigned int>(s);
  return 1;
}
