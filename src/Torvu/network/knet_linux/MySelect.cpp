#include "network/knet_linux/MySelect.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <new>

#include "ZuLargeBlock.h"

namespace {

const long long kPoolFreeAbove = 4194304;  // 4 MiB of copies of small messages kept for reuse
const int kThreadStopSec = 5;
const unsigned int kAllSockets = 0xFFFFFFFFu;
const int64_t kDeliveryGapNs = 1000000;  // 1 ms between deliveries
const int64_t kCatchUpNs = 10000000;     // lateness still made up by the schedule
// Received bodies from this size on are delivered from their receive buffer, not copied.
const unsigned long kHandOverMin = 102400;

int64_t MonoNs() { return zu::internal::MonotonicNs(); }

// The message the notifying thread is delivering, and to whom (see HoldDelivered).
thread_local const CMySelect* t_pDeliverer = nullptr;
thread_local const SMyNetMsg* t_pDelivering = nullptr;
// The connection whose close is being reported (see HoldDelivered).
thread_local CIOCPContext* t_pClosing = nullptr;
// Tickets of held closes carry this bit; those of messages (connection serials) never do.
const unsigned long long kCloseTicket = 1ull << 63;

void SemWait(sem_t* sem) {
  while (sem_wait(sem) != 0 && errno == EINTR) {
  }
}

}  // namespace

// ---------------------------------------------------------------- CMyMemPool

CMyMemPool::CMyMemPool() : m_cs(zuCreateMutex()) {}

CMyMemPool::~CMyMemPool() {
  FreeAll();
  zuDestroyMutex(m_cs);
}

std::list<SMyMem>& CMyMemPool::ListFor(int nSize) {
  if (nSize <= 999) return m_lsSmallMem;
  if (nSize < 102400) return m_lsBigMem;
  return m_lsHugeMem;
}

char* CMyMemPool::PopMem(int nSize, int& nRealSize) {
  if (nSize < 1) return nullptr;
  {
    CZUAutoMutex g(m_cs);
    std::list<SMyMem>& ls = ListFor(nSize);
    for (auto it = ls.begin(); it != ls.end(); ++it) {
      if (it->nSize >= nSize) {
        char* p = it->pBuf;
        nRealSize = it->nSize;
        ls.erase(it);
        return p;
      }
    }
  }
  char* p = new (std::nothrow) char[nSize];
  if (p != nullptr) nRealSize = nSize;
  return p;
}

void CMyMemPool::PushMem(char* pBuf, int nSize) {
  if (pBuf == nullptr) return;
  CZUAutoMutex g(m_cs);
  SMyMem m;
  m.pBuf = pBuf;
  m.nSize = nSize;
  ListFor(nSize).push_back(m);
  if (GetMemPoolSize() > kPoolFreeAbove) FreeAll();
}

long long CMyMemPool::GetMemPoolSize() {
  CZUAutoMutex g(m_cs);
  long long total = 0;
  for (const SMyMem& m : m_lsSmallMem) total += m.nSize;
  for (const SMyMem& m : m_lsBigMem) total += m.nSize;
  for (const SMyMem& m : m_lsHugeMem) total += m.nSize;
  return total;
}

void CMyMemPool::FreeAll() {
  CZUAutoMutex g(m_cs);
  for (std::list<SMyMem>* ls : {&m_lsSmallMem, &m_lsBigMem, &m_lsHugeMem}) {
    for (SMyMem& m : *ls) delete[] m.pBuf;
    ls->clear();
  }
}

// ---------------------------------------------------------------- CMySelectAssist

CMySelectAssist::CMySelectAssist() : m_cs(zuCreateMutex()) {}

CMySelectAssist::~CMySelectAssist() {
  RecvMsg_FreeAll();
  zuDestroyMutex(m_cs);
}

int CMySelectAssist::RecvMsg_Push(unsigned long sIP, unsigned int sClient, const char* pData,
                                  unsigned long nLen, CIOCPContext* pConn) {
  CZUAutoMutex g(m_cs);
  int real = 0;
  char* p = m_myMemPool.PopMem(static_cast<int>(nLen), real);
  if (p == nullptr) return 0;
  memcpy(p, pData, nLen);
  SMyNetMsg msg;
  msg.sIP = sIP;
  msg.sClient = sClient;
  msg.pData = p;
  msg.Length = nLen;
  msg.nBufSize = static_cast<unsigned long>(real);
  msg.nDestFlag_Single1All2Oth3 = 1;
  msg.bSendWithNetSequence = 1;
  msg.nSerial = 0;
  msg.pConn = pConn;
  PushLocked(msg);
  return 1;
}

int CMySelectAssist::KindOf(const SMyNetMsg& msg) {
  const CIOCPContext* c = msg.pConn;  // pinned by the message
  return c != nullptr && (c->bPeerClosed.load() || c->bClosing.load()) ? 1 : 0;
}

void CMySelectAssist::PushLocked(const SMyNetMsg& msg) {
  const uintptr_t key = msg.pConn != nullptr ? reinterpret_cast<uintptr_t>(msg.pConn)
                                             : static_cast<uintptr_t>(msg.sClient) * 2 + 1;
  std::deque<SMyNetMsg>& q = m_byConn[key];
  if (q.empty()) m_turns[KindOf(msg)].push_back(key);
  q.push_back(msg);
}

void CMySelectAssist::RecvMsg_PushBuffer(unsigned long sIP, unsigned int sClient, CIOCPBuffer* b,
                                         CIOCPContext* pConn) {
  SMyNetMsg msg;
  msg.sIP = sIP;
  msg.sClient = sClient;
  msg.pData = b->buff;
  msg.Length = static_cast<unsigned long>(b->nLen);
  msg.nBufSize = static_cast<unsigned long>(b->nBufferSize);
  msg.nDestFlag_Single1All2Oth3 = 1;
  msg.bSendWithNetSequence = 1;
  msg.nSerial = 0;
  msg.pConn = pConn;
  msg.pRecvBuf = b;
  CZUAutoMutex g(m_cs);
  PushLocked(msg);
}

int CMySelectAssist::RecvMsg_Pop(SMyNetMsg& msg) {
  CZUAutoMutex g(m_cs);
  int kind = m_nNextKind;
  if (m_turns[kind].empty()) kind = 1 - kind;
  if (m_turns[kind].empty()) return 0;
  m_nNextKind = 1 - kind;
  const uintptr_t key = m_turns[kind].front();
  m_turns[kind].pop_front();
  auto it = m_byConn.find(key);
  msg = it->second.front();
  it->second.pop_front();
  if (it->second.empty())
    m_byConn.erase(it);
  else  // its next message after one of every other connection of its kind
    m_turns[KindOf(it->second.front())].push_back(key);
  return 1;
}

void CMySelectAssist::RecvMsg_MemPool(SMyNetMsg& msg) {
  if (msg.pRecvBuf != nullptr) {
    zuknet::NoteLargeFree(static_cast<unsigned long>(msg.pRecvBuf->nBufferSize));
    zu::internal::LargeBlockFree(msg.pRecvBuf);  // one block (see CSelectServer)
    msg.pRecvBuf = nullptr;
  } else {
    m_myMemPool.PushMem(msg.pData, static_cast<int>(msg.nBufSize));
  }
  msg.pData = nullptr;
}

long long CMySelectAssist::TotalMemory() {
  CZUAutoMutex g(m_cs);
  long long total = 0;
  for (const auto& q : m_byConn)
    for (const SMyNetMsg& m : q.second)
      if (m.pData) total += static_cast<long long>(m.nBufSize);
  return total;
}

void CMySelectAssist::RecvMsg_FreeAll() {
  CZUAutoMutex g(m_cs);
  for (auto& q : m_byConn)
    for (SMyNetMsg& m : q.second) RecvMsg_MemPool(m);
  m_byConn.clear();
  m_turns[0].clear();
  m_turns[1].clear();
  m_myMemPool.FreeAll();
}

// ---------------------------------------------------------------- CMySelect

CMySelect::CMySelect()
    : m_nSendQueMaxLen(0),
      m_pInvoker(nullptr),
      m_bInited(0),
      m_bUnInited(0),
      m_bSendWithNetSequence(1),
      m_lkSendingMsgSock(zuCreateMutex()),
      m_bSendingThreadWork(0),
      m_SendingLock(zuCreateMutex()),
      m_bNotifyingThreadWork(0),
      m_hNotifyingThread(nullptr),
      m_pProcessRecvData(nullptr),
      m_nSendersRunning(0) {
  m_h_arrSendingThread[0] = m_h_arrSendingThread[1] = nullptr;
  sem_init(&m_semSending, 0, 0);
  sem_init(&m_semNotifying, 0, 0);
  SetSocketGoneHook(OnSocketGone, this);
}

CMySelect::~CMySelect() {
  UnInit();
  // The core outlives this part of the object: it must not call back into it.
  SetSocketGoneHook(nullptr, nullptr);
  InitSetStatusMan(nullptr);
  FreeSendQueue();
  sem_destroy(&m_semSending);
  sem_destroy(&m_semNotifying);
  zuDestroyMutex(m_lkSendingMsgSock);
  zuDestroyMutex(m_SendingLock);
}

int CMySelect::Init(KNetProcessRecvData* pProcessRecvData, int iListenPort, void* pInvoker) {
  if (m_bInited.load()) return 0;
  InitSetStatusMan(&m_myStatusMan);
  // Known before the worker runs, so that no early accept goes unreported.
  m_pProcessRecvData.store(pProcessRecvData);
  m_pInvoker = pInvoker;
  if (!Start(iListenPort, 2000, 200, 100)) return 0;
  m_bInited.store(1);
  m_bUnInited.store(0);
  m_bNotifyingThreadWork.store(1);
  m_hNotifyingThread = zuKNetThreadBegin(_NotifyingThreadPro, this, 0);
  if (m_hNotifyingThread == nullptr)
    printf("Notify Thread Creare Failed File:%s Line:%d\n", __FILE__, __LINE__);
  m_bSendingThreadWork.store(1);
  for (int i = 0; i < 2; ++i) {
    {
      std::lock_guard<std::mutex> g(m_sendersLock);
      ++m_nSendersRunning;
    }
    m_h_arrSendingThread[i] = zuKNetThreadBegin(_SendingThreadPro, this, 0);
    if (m_h_arrSendingThread[i] == nullptr) {
      SenderEnded();
      printf("Send Thread Creare Failed File:%s Line:%d\n", __FILE__, __LINE__);
    }
  }
  return 1;
}

void CMySelect::UnInit() {
  if (!m_bInited.load() || m_bUnInited.load()) return;
  m_bInited.store(0);
  m_bUnInited.store(1);

  m_bNotifyingThreadWork.store(0);
  sem_post(&m_semNotifying);
  if (m_hNotifyingThread != nullptr) {
    if (zuKNetThreadEnd(m_hNotifyingThread, kThreadStopSec) != ZU_ErrSuccess)
      printf("WARNING: m_hNotifyingThread quit timeout \n");
    m_hNotifyingThread = nullptr;
  }

  m_bSendingThreadWork.store(0);
  for (int i = 0; i < 2; ++i) sem_post(&m_semSending);
  // A sender stuck on a peer that reads nothing is freed by shutting the sockets down.
  bool sendersEnded;
  {
    std::unique_lock<std::mutex> lk(m_sendersLock);
    sendersEnded = m_sendersEnded.wait_for(lk, std::chrono::seconds(1),
                                           [this] { return m_nSendersRunning == 0; });
  }
  if (!sendersEnded) ShutdownAllSockets();
  for (int i = 0; i < 2; ++i) {
    if (m_h_arrSendingThread[i] == nullptr) continue;
    if (zuKNetThreadEnd(m_h_arrSendingThread[i], kThreadStopSec) != ZU_ErrSuccess)
      printf("WARNING: m_h_arrSendingThread %d quit timeout \n", i);
    m_h_arrSendingThread[i] = nullptr;
  }

  FreeSendQueue();
  SMyNetMsg left;
  while (m_assist.RecvMsg_Pop(left)) FinishRecv(left);
  m_assist.RecvMsg_FreeAll();
  ReleaseCloseHolds();
  CloseAllConnections();
  Shutdown();
  m_myMemPool.UnInit();
}

void CMySelect::FreeSendQueue() {
  std::list<SMyNetMsg> all;
  {
    CZUAutoMutex g(m_SendingLock);
    all.swap(m_lsSendingMsg);
  }
  // Their bodies go here; their counts went (or go) with their connections.
}

void CMySelect::FinishRecv(SMyNetMsg& msg) {
  GiveBackRecv(msg);
  if (msg.pConn) BacklogDone(msg.pConn, msg.Length, true);
  UnpinMessage(msg.pConn);
  msg.pConn = nullptr;
}

void CMySelect::GiveBackRecv(SMyNetMsg& msg) {
  if (msg.pRecvBuf != nullptr) {
    ReturnBuffer(msg.pRecvBuf);
    msg.pRecvBuf = nullptr;
    msg.pData = nullptr;
  } else {
    m_assist.RecvMsg_MemPool(msg);
  }
}

void CMySelect::OnSocketGone(void* pOwner, unsigned int s) {
  CMySelect* self = static_cast<CMySelect*>(pOwner);
  CZUAutoMutex g(self->m_SendingLock);
  for (auto it = self->m_lsSendingMsg.begin(); it != self->m_lsSendingMsg.end();) {
    if (it->nDestFlag_Single1All2Oth3 == 1 && it->sClient == s) {
      it = self->m_lsSendingMsg.erase(it);
    } else {
      ++it;
    }
  }
}

// ---------------------------------------------------------------- events

void CMySelect::ReportEvent(CIOCPContext* c, unsigned long nLength) {
  KNetProcessRecvData* cb = m_pProcessRecvData.load();
  if (cb == nullptr) return;
  // An exception out of the callback must not end the I/O thread.
  t_pClosing = nLength == 0 ? c : nullptr;
  zuknet::CallGuarded([&] { cb(c->addrRemote.sin_addr.s_addr, c->s.load(), nullptr, nLength, m_pInvoker); });
  t_pClosing = nullptr;
}

void CMySelect::OnConnectionEstablished(CIOCPContext* c) {
  if (m_bUnInited.load()) return;
  ReportEvent(c, 1);
}

void CMySelect::OnConnectionClosing(CIOCPContext* c, CIOCPBuffer* pBuffer) {
  if (m_bUnInited.load()) return;
  CZUAutoMutex g(m_ConnectionListLock);
  CIOCPContext* live = nullptr;
  if (!FindContext(c->s.load(), &live) || live != c) return;
  ReportEvent(c, 0);
}

void CMySelect::OnConnectionError(CIOCPContext* c, CIOCPBuffer* pBuffer, int nError) {
  OnConnectionClosing(c, pBuffer);
}

void CMySelect::OnReadCompleted(CIOCPContext* c, CIOCPBuffer* b) {
  if (m_bUnInited.load()) return;
  // The worker holds the list lock here, as a pin requires. The pin keeps the record for the
  // delivery; the descriptor goes as soon as the connection ends.
  c->life.PinRecord();
  const unsigned long len = static_cast<unsigned long>(b->nLen);
  BacklogAdded(c, len, true);  // before the message can be delivered
  if (len >= kHandOverMin) {
    // A large body is delivered from the buffer it arrived in: no copy.
    m_assist.RecvMsg_PushBuffer(c->addrRemote.sin_addr.s_addr, c->s.load(), TakeCompletedBody(c),
                                c);
    sem_post(&m_semNotifying);
  } else if (m_assist.RecvMsg_Push(c->addrRemote.sin_addr.s_addr, c->s.load(), b->buff, len, c)) {
    sem_post(&m_semNotifying);
  } else {
    c->life.NotReceived();
    BacklogDone(c, len, true);
    UnpinMessage(c);
  }
}

uint64_t CMySelect::HoldDelivered(unsigned int sClient, unsigned long nBytes) {
  CIOCPContext* closing = t_pClosing;
  if (closing != nullptr && closing->s.load() == sClient) {
    // The close is being reported under the list lock, before the connection's socket goes:
    // counted as a message waiting for delivery (of no bytes), it keeps the number from new
    // connections (and counts in the process's backlog) until it is given back.
    closing->life.PinRecord(false);
    BacklogAdded(closing, 0, true);
    std::lock_guard<std::mutex> g(m_closeHoldLock);
    const uint64_t ticket = kCloseTicket | ++m_nCloseHolds;
    m_closeHolds[ticket] = closing;
    return ticket;
  }
  if (t_pDeliverer != this || t_pDelivering == nullptr) return 0;
  const SMyNetMsg& msg = *t_pDelivering;
  // The message's connection stays pinned during the call, so its record is there.
  CIOCPContext* c = msg.pConn;
  if (c == nullptr || msg.sClient != sClient || c->bClosing.load()) return 0;
  BacklogAdded(c, nBytes, false);
  return c->nSerial;
}

void CMySelect::ReleaseDelivered(uint64_t nTicket, unsigned long nBytes) {
  if ((nTicket & kCloseTicket) == 0) {
    BacklogReleased(nTicket, nBytes);
    return;
  }
  CIOCPContext* c = nullptr;
  {
    std::lock_guard<std::mutex> g(m_closeHoldLock);
    auto it = m_closeHolds.find(nTicket);
    if (it == m_closeHolds.end()) return;
    c = it->second;
    m_closeHolds.erase(it);
  }
  BacklogDone(c, 0, true);
  UnpinMessage(c);
}

void CMySelect::ReleaseCloseHolds() {
  std::map<uint64_t, CIOCPContext*> all;
  {
    std::lock_guard<std::mutex> g(m_closeHoldLock);
    all.swap(m_closeHolds);
  }
  for (auto& h : all) {
    BacklogDone(h.second, 0, true);
    UnpinMessage(h.second);
  }
}

// ---------------------------------------------------------------- threads

void CMySelect::_NotifyingThreadPro(void* pParam) { static_cast<CMySelect*>(pParam)->NotifyingLoop(); }

void CMySelect::NotifyingLoop() {
  // One delivery per millisecond at the most: each one is due 1 ms after the one before.
  // A delivery that starts a little late (the sleep's overshoot on a busy host) keeps the
  // schedule, so the rate holds over time; one that had to wait for work starts anew.
  int64_t due = MonoNs();
  while (m_bNotifyingThreadWork.load()) {
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(due / 1000000000LL);
    ts.tv_nsec = static_cast<long>(due % 1000000000LL);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
    SemWait(&m_semNotifying);
    if (!m_bNotifyingThreadWork.load()) break;
    int64_t start = MonoNs();
    due = (start - due < kCatchUpNs ? due : start) + kDeliveryGapNs;
    SMyNetMsg msg;
    if (!m_assist.RecvMsg_Pop(msg)) continue;
    // The buffer goes back to the pool also when the thread is cancelled in the callback.
    struct GiveBack {
      CMySelect& self;
      SMyNetMsg& msg;
      ~GiveBack() { self.FinishRecv(msg); }
    } giveBack{*this, msg};
    KNetProcessRecvData* cb = m_pProcessRecvData.load();
    if (cb != nullptr) {
      t_pDeliverer = this;
      t_pDelivering = &msg;
      zuknet::CallGuarded([&] { cb(msg.sIP, msg.sClient, msg.pData, msg.Length, m_pInvoker); });
      t_pDeliverer = nullptr;
      t_pDelivering = nullptr;
    }
  }
}

void CMySelect::_SendingThreadPro(void* pParam) {
  CMySelect* self = static_cast<CMySelect*>(pParam);
  self->SendingLoop();
  printf("_SendingThreadPro quit \n");
  self->SenderEnded();
}

void CMySelect::SenderEnded() {
  std::lock_guard<std::mutex> g(m_sendersLock);
  --m_nSendersRunning;
  m_sendersEnded.notify_all();
}

void CMySelect::SendingLoop() {
  while (m_bSendingThreadWork.load()) {
    SemWait(&m_semSending);
    if (!m_bSendingThreadWork.load()) break;
    SMyNetMsg msg;
    {
      CZUAutoMutex g(m_SendingLock);
      if (m_lsSendingMsg.empty()) continue;
      msg = m_lsSendingMsg.front();
      m_lsSendingMsg.pop_front();
    }
    if (msg.nDestFlag_Single1All2Oth3 == 1)
      WriteSingle(msg);
    else
      WriteMany(msg);
  }
}

bool CMySelect::AddSendingThreadSock(unsigned int s) {
  CZUAutoMutex g(m_lkSendingMsgSock);
  for (unsigned int x : m_lsSendMsgSock)
    if (x == s) return false;
  m_lsSendMsgSock.push_back(s);
  return true;
}

void CMySelect::RemoveSendingThreadSock(unsigned int s) {
  CZUAutoMutex g(m_lkSendingMsgSock);
  m_lsSendMsgSock.remove(s);
}

bool CMySelect::ClaimWaiting(CIOCPContext* c) {
  const unsigned int s = c->s.load();
  if (s == kAllSockets) return false;
  for (;;) {
    if (AddSendingThreadSock(s)) return true;
    if (c->bClosing.load()) return false;
    usleep(100);
  }
}

void CMySelect::WriteSingle(SMyNetMsg& msg) {
  CIOCPContext* c = msg.nSerial != 0 ? PinContext(msg.sClient, msg.nSerial) : nullptr;
  if (c == nullptr) return;  // the connection is gone: the message is dropped (and uncounted)
  if (!AddSendingThreadSock(msg.sClient)) {
    // The other writer has this socket: try again later.
    UnpinContext(c);
    {
      CZUAutoMutex g(m_SendingLock);
      m_lsSendingMsg.push_back(msg);
    }
    sem_post(&m_semSending);
    usleep(100);
    return;
  }
  // Queued on the connection (written at once as far as the socket takes it): a peer that
  // reads nothing never holds this thread.
  QueueFrame(c, std::move(msg.body), msg.Length, msg.bSendWithNetSequence, nullptr,
             msg.bCounted ? kCounted : kWithinBound);
  RemoveSendingThreadSock(msg.sClient);
  UnpinContext(c);
}

void CMySelect::WriteMany(SMyNetMsg& msg) {
  // Every connection that accepted a copy gets the one body; a connection that has gone
  // since took its count with it.
  for (const auto& t : msg.targets) {
    CIOCPContext* c = PinContext(t.first, t.second);
    if (c == nullptr) continue;
    if (AddSendingThreadSock(t.first)) {
      QueueFrame(c, msg.body, msg.Length, msg.bSendWithNetSequence, nullptr, kCounted);
      RemoveSendingThreadSock(t.first);
    } else {
      // That socket is being written: its copy goes back to the queue as a single send.
      SMyNetMsg one = msg;
      one.targets.clear();
      one.sClient = t.first;
      one.nDestFlag_Single1All2Oth3 = 1;
      one.nSerial = t.second;
      one.bCounted = true;
      {
        CZUAutoMutex g(m_SendingLock);
        m_lsSendingMsg.push_back(std::move(one));
      }
      sem_post(&m_semSending);
    }
    UnpinContext(c);
  }
}

// ---------------------------------------------------------------- interface

int CMySelect::QueueMsg(unsigned int sClient, const char* pData, unsigned long Length, int nDest,
                        bool bLimit) {
  if (pData == nullptr || !m_bInited.load()) return 0;
  if (Length > zuknet::kMaxBody) return 0;  // every receiver would drop the connection
  SMyNetMsg msg;
  msg.sIP = 0;
  msg.sClient = sClient;
  msg.pData = nullptr;
  msg.Length = Length;
  msg.nBufSize = Length;
  msg.nDestFlag_Single1All2Oth3 = nDest;
  msg.bSendWithNetSequence = m_bSendWithNetSequence.load();
  msg.nSerial = nDest == 1 ? SerialOf(sClient) : 0;
  msg.pConn = nullptr;
  if (bLimit) {
    int limit = m_nSendQueMaxLen.load();
    CZUAutoMutex g(m_SendingLock);
    if (limit > 0 && static_cast<int>(m_lsSendingMsg.size()) + PendingOutFrames() >= limit)
      return 0;
  }
  // The bytes accepted for one connection and not yet written are bounded, and so are those
  // of all connections of the process together, wherever they wait: a send (or a copy of a
  // message for every connection) that would pass a bound is refused at once for its
  // connection, and what is accepted is written. It stays counted until its frame is written
  // or dropped, or its connection ends; the pin only covers the count.
  if (nDest == 1) {
    // No connection, a closed one, or one whose peer has closed its side and left nothing more
    // to read (it is about to end): the send fails.
    CIOCPContext* c = msg.nSerial != 0 ? PinContext(sClient, msg.nSerial) : nullptr;
    if (c == nullptr) return 0;
    msg.bCounted = !PeerFinished(c) && CountSend(c, Length);
    UnpinContext(c);
    if (!msg.bCounted) return 0;
  } else {
    std::vector<std::pair<unsigned int, uint64_t> > live;
    LiveConnections(live);
    bool refused = false;
    for (const auto& t : live) {
      if (nDest == 3 && t.first == sClient) continue;
      CIOCPContext* c = PinContext(t.first, t.second);
      if (c == nullptr) continue;
      if (CountSend(c, Length))
        msg.targets.push_back(t);
      else
        refused = true;
      UnpinContext(c);
    }
    if (msg.targets.empty()) return refused ? 0 : 1;  // nobody to send to is no failure
  }
  // Gives the counts back when the send goes no further than this call.
  auto refuse = [&]() {
    if (nDest == 1 && msg.bCounted) msg.targets.emplace_back(sClient, msg.nSerial);
    for (const auto& t : msg.targets) {
      CIOCPContext* c = PinContext(t.first, t.second);
      if (c == nullptr) continue;
      UncountSend(c, Length);
      UnpinContext(c);
    }
    return 0;
  };
  msg.body = NewSendBody(Length);
  if (!msg.body) return refuse();
  if (Length) memcpy(msg.body.get(), pData, Length);
  {
    CZUAutoMutex g(m_SendingLock);
    int limit = m_nSendQueMaxLen.load();
    if (bLimit && limit > 0 &&
        static_cast<int>(m_lsSendingMsg.size()) + PendingOutFrames() >= limit) {
      msg.body.reset();
      return refuse();
    }
    m_lsSendingMsg.push_back(msg);
  }
  sem_post(&m_semSending);
  return 1;
}

int CMySelect::SendMsg(unsigned int sClient, char* pData, unsigned long Length) {
  return QueueMsg(sClient, pData, Length, 1, true);
}

int CMySelect::SendMsgToAll(char* pData, unsigned long Length) {
  return QueueMsg(kAllSockets, pData, Length, 2, false);
}

int CMySelect::SendMsgToOther(unsigned int ExceptSocket, char* pData, unsigned long Length) {
  return QueueMsg(ExceptSocket, pData, Length, 3, false);
}

int CMySelect::SendMsgSync(unsigned int sClient, char* pData, unsigned long Length) {
  if (pData == nullptr || !m_bInited.load()) return 0;
  if (Length > zuknet::kMaxBody) return 0;
  CIOCPContext* c = PinContext(sClient);
  if (c == nullptr) return 0;
  int r = 0;
  // Take the socket's claim first, so no sending thread writes a frame into this one.
  if (!PeerFinished(c) && ClaimWaiting(c)) {
    r = SendFrame(c, pData, Length, m_bSendWithNetSequence.load());
    RemoveSendingThreadSock(sClient);
  }
  UnpinContext(c);
  return r;
}

void CMySelect::SendWithNetSequence(int bSendWithNetSequence) {
  m_bSendWithNetSequence.store(bSendWithNetSequence);
}

void CMySelect::SetSendQueueMaxLength(int nMaxLength) { m_nSendQueMaxLen.store(nMaxLength); }

int CMySelect::Connect(unsigned long sIP, int nPort, unsigned int& sConnectedClient) {
  int r = 0;
  if (!zuknet::CallGuarded([&] { r = CSelectServer::Connect(sIP, nPort, sConnectedClient); })) return 0;
  return r;
}

int CMySelect::DisConnectClient(unsigned int sClient) {
  CZUAutoMutex g(m_ConnectionListLock);
  CIOCPContext* c = nullptr;
  if (!FindContext(sClient, &c)) return 0;
  CloseAConnection(c);
  return 1;
}

int CMySelect::GetStatus(int nStatusType, void* pValueBuf, int nValueBufSize, int& nValueBytes,
                         int& nValueDataType, unsigned int sClient) {
  if (nStatusType == ZU_KNET_STATUS_CONN && pValueBuf != nullptr && nValueBufSize >= 16) {
    // The connection of the close being reported or of the message being delivered, else the
    // live one.
    CIOCPContext* c = t_pClosing != nullptr && t_pClosing->s.load() == sClient ? t_pClosing : nullptr;
    if (c == nullptr && t_pDeliverer == this && t_pDelivering != nullptr &&
        t_pDelivering->sClient == sClient)
      c = t_pDelivering->pConn;
    CIOCPContext* pinned = c == nullptr ? PinContext(sClient, 0) : nullptr;
    if (pinned != nullptr) c = pinned;
    if (c == nullptr) return 0;
    const uint64_t v[2] = {c->nSerial, c->life.Received()};
    UnpinContext(pinned);
    memcpy(pValueBuf, v, sizeof(v));
    nValueBytes = 16;
    nValueDataType = 2;
    return 1;
  }
  if (nStatusType != 1 || pValueBuf == nullptr || nValueBufSize < 16) return 0;
  ZuSystemTime t;
  if (!m_myStatusMan.SocketLastRecvTime_Get(sClient, t)) return 0;
  static_assert(sizeof(ZuSystemTime) == 16, "activity time is 16 bytes");
  memcpy(pValueBuf, &t, sizeof(t));
  nValueBytes = 16;
  nValueDataType = 1;
  return 1;
}
