// Network evaluation client and server over KNet.

#include "network/NetEvaluating/NetEvaluating.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <new>

#include "ZuInternal.h"
#include "time/ZuTime.h"

namespace {

const int kProbeNumberBytes = 4;
// Start value for the search of the smallest round trip; a connection without any echo is reported
// with it.
const int kMinStart = 2147483646;
// Threads sleep in steps of at most this many ms, checking their stop flag.
const unsigned kStepMs = 100;
// Joins wait this long before a thread is cancelled; a connect attempt ends in its own time.
const long kJoinWaitSec = 30;

using zu::internal::NowMs;

ZuSystemTime LocalNow() {
  ZuSystemTime t;
  memset(&t, 0, sizeof(t));
  zuGetLocalTime(&t);
  return t;
}

// A signal ends nanosleep early and leaves the remaining time in ts, so the loop sleeps on until
// the whole time has passed.
void SleepMs(unsigned ms) {
  struct timespec ts = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0) {
  }
}

}  // namespace

namespace zune {

Tunables& Settings() {
  static Tunables settings;
  return settings;
}

// Prints the bytes in memory order, so ip must be in network byte order. The longest text has 15
// characters and just fits with its terminator.
std::string IntToStr(uint32_t ip) {
  unsigned char b[4];
  memcpy(b, &ip, 4);
  char text[16];
  snprintf(text, sizeof(text), "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  return text;
}

// Grades count echoes out of n probes. The integer thresholds round down: for n = 7 they are 6, 4
// and 2, so 6 echoes give NETFLOW, 5 give NETCONGESTIVE, 3 give NETTERRIBLE and 1 gives
// NETBLOCKED.
NETSTATE Grade(int count, int n) {
  if (count >= 90 * n / 100) return NETFLOW;
  if (count >= 70 * n / 100) return NETCONGESTIVE;
  if (count >= 30 * n / 100) return NETTERRIBLE;
  return NETBLOCKED;
}

}  // namespace zune

// ---- client ----

CNEClient::CNEClient(const char* szServerIP, unsigned int uServerPort)
    : INEInterface(NEClient), m_sServerIP(szServerIP ? szServerIP : ""), m_uServerPort(uServerPort) {}

CNEClient::~CNEClient() { Stop(); }

// Does nothing when already running. The KNet object is created first because the reconnect thread
// connects through it; if the thread can't begin, everything is undone and Start may be called
// again.
bool CNEClient::Start() {
  std::lock_guard<std::mutex> guard(m_stopLock);
  if (m_bRunning) return true;
  m_bConnected = false;
  HKELM_NET h = zuCreateKNet(&CNEClient::OnKNet, 0, this);
  if (h == nullptr) return false;
  m_hKnet = h;
  // Must be set before the thread begins: ReconnectProc leaves its loop as soon as it finds this
  // false.
  m_bRunning = true;
  if (!m_thReConnect.Begin(&CNEClient::ReconnectProc, this)) {
    m_bRunning = false;
    m_hKnet = nullptr;
    zuDestroyKNet(h);
    return false;
  }
  return true;
}

void CNEClient::ReconnectProc(void* p) {
  CNEClient* self = static_cast<CNEClient*>(p);
  // inet_addr reads numeric dotted text only; a host name is not looked up.
  const unsigned long ip = inet_addr(self->m_sServerIP.c_str());
  while (self->m_bRunning && !self->m_thReConnect.GetStop()) {
    if (!self->m_bConnected) {
      unsigned int sock = 0;
      HKELM_NET h = self->m_hKnet;
      if (h != nullptr && zuNetConnect(h, ip, static_cast<int>(self->m_uServerPort), sock)) {
        self->m_uServerSocket = sock;
        self->m_bConnected = true;
      }
    }
    // The pause is cut into steps so that Stop is noticed early. It is rounded up to whole steps:
    // 250 ms becomes three sleeps of 100 ms, while a pause of 30 ms is a single sleep of 30.
    for (unsigned waited = 0; waited < zune::Settings().reconnectPauseMs && self->m_bRunning &&
                              !self->m_thReConnect.GetStop();
         waited += kStepMs) {
      SleepMs(kStepMs < zune::Settings().reconnectPauseMs ? kStepMs : zune::Settings().reconnectPauseMs);
    }
  }
}

// Without data the call reports a connection event, and only Length 0, a close, matters here. Data
// is sent back unchanged, because the server finds its probe by the number in the first bytes.
void CNEClient::OnKNet(unsigned long sIP, unsigned int sClient, char* pData, unsigned long Length,
                       void* pInvoker) {
  CNEClient* self = static_cast<CNEClient*>(pInvoker);
  if (pData == nullptr) {
    if (Length == 0) self->m_bConnected = false;  // the reconnect thread connects again
    return;
  }
  HKELM_NET h = self->m_hKnet;
  // Echoed on the connection it came by (the only one of this client-only object).
  if (h != nullptr) zuNetSendMsg(h, sClient, pData, Length);
}

void CNEClient::Stop() {
  std::lock_guard<std::mutex> guard(m_stopLock);
  if (!m_bRunning) return;
  m_bConnected = false;
  m_bRunning = false;
  // The thread is joined before the handle is taken away, since ReconnectProc may still be inside
  // zuNetConnect with it.
  m_thReConnect.End(kJoinWaitSec);
  HKELM_NET h = m_hKnet.exchange(nullptr);
  if (h != nullptr) {
    zuNetDisConnectClient(h, m_uServerSocket);
    zuDestroyKNet(h);
  }
}

// ---- server ----

CNEServer::CNEServer(unsigned int uPort, unsigned int nSendInterval, unsigned int uPackSize,
                     unsigned int uRunTime, NetRTInfo funRTInfo, NetCollect funCollect)
    : INEInterface(NEServer),
      m_uPort(uPort),
      m_uSendInterval(nSendInterval),
      // The probe carries its number in its first 4 bytes.
      m_uPackSize(uPackSize < kProbeNumberBytes ? kProbeNumberBytes : uPackSize),
      m_uRunTime(uRunTime),
      m_funRTInfo(funRTInfo),
      m_funCollect(funCollect) {}

CNEServer::~CNEServer() { Stop(); }

// Works once per object: m_started stays set after a stop or a failure, so later calls return
// false. When a thread can't begin, what was already opened stays until Stop, which the destructor
// also calls.
bool CNEServer::Start() {
  std::lock_guard<std::mutex> guard(m_stopLock);
  if (m_started) return false;
  m_started = true;
  m_nSendCount = 0;
  // Sized before the send thread begins, which copies the probe number into it; the constructor
  // keeps it at 4 bytes or more.
  m_pData.assign(m_uPackSize, 0);
  m_bSend = true;
  HKELM_NET h = zuCreateKNet(&CNEServer::OnKNet, static_cast<int>(m_uPort), this);
  if (h == nullptr) {
    m_bSend = false;
    return false;
  }
  m_hKnet = h;
  printf("success\n");
  if (!m_thRunProgram.Begin(&CNEServer::RunProc, this)) return false;
  if (!m_thSendMsg.Begin(&CNEServer::SendProc, this)) return false;
  return true;
}

// Returns true after the full time and false as soon as the thread is asked to stop. Sleeps are
// measured against a fixed end, so 250 ms is slept as about 100, 100 and 50.
bool CNEServer::Nap(CZUThread& thread, unsigned long long ms) {
  unsigned long long end = NowMs() + ms;
  for (;;) {
    if (thread.GetStop()) return false;
    unsigned long long now = NowMs();
    if (now >= end) return true;
    unsigned long long left = end - now;
    SleepMs(static_cast<unsigned>(left < kStepMs ? left : kStepMs));
  }
}

// Handles three events: a new connection (no data, Length 1), a closed one (no data, other
// lengths) and an echo, which completes the record SendProc made for that probe number.
void CNEServer::OnKNet(unsigned long sIP, unsigned int sClient, char* pData, unsigned long Length,
                       void* pInvoker) {
  CNEServer* self = static_cast<CNEServer*>(pInvoker);
  if (pData == nullptr) {
    std::lock_guard<std::mutex> guard(self->m_lock);
    if (Length == 1) {
      ClientNetInfo info;
      info.ulClientIP = static_cast<uint32_t>(sIP);
      info.sClient = sClient;
      info.open = true;
      self->m_listNetInfo.push_back(info);
    } else {
      // Closed: no more probes to it, and its socket number may come back for someone else.
      for (ClientNetInfo& c : self->m_listNetInfo) {
        // The entry is closed but not removed, so RunProc can still report what this connection
        // achieved.
        if (c.open && c.sClient == sClient) c.open = false;
      }
    }
    return;
  }
  if (Length < static_cast<unsigned long>(kProbeNumberBytes)) return;  // no probe number
  int number = 0;
  memcpy(&number, pData, kProbeNumberBytes);
  // Taken before the lock, so that waiting for it does not lengthen the round trip.
  const unsigned long long now = NowMs();
  const ZuSystemTime recvTime = LocalNow();
  std::string ip;
  ClientSendInfo done;
  {
    std::lock_guard<std::mutex> guard(self->m_lock);
    ClientNetInfo* client = nullptr;
    for (ClientNetInfo& c : self->m_listNetInfo) {
      if (c.open && c.sClient == sClient) client = &c;
    }
    if (client == nullptr) return;
    auto it = client->records.find(number);
    // An unknown number is dropped, and so is a repeated echo: each probe counts at most once per
    // connection.
    if (it == client->records.end() || it->second.bRecv) return;
    it->second.bRecv = true;
    it->second.SystimeRecv = recvTime;
    it->second.nMilliSenconds = static_cast<int>(now - it->second.sentMs);
    done = it->second;
    ip = zune::IntToStr(client->ulClientIP);
  }
  // Called with copies after the lock is released, so a slow callback holds up neither the send
  // thread nor OpenClients.
  if (self->m_funRTInfo != nullptr) {
    self->m_funRTInfo(ip.c_str(), static_cast<unsigned int>(Length), done.SystimeSend,
                      done.SystimeRecv, done.nMilliSenconds);
  }
}

// Closed entries stay in the list, so its size is not the number of open connections.
size_t CNEServer::OpenClients() {
  std::lock_guard<std::mutex> guard(m_lock);
  size_t n = 0;
  for (const ClientNetInfo& c : m_listNetInfo) n += c.open ? 1 : 0;
  return n;
}

void CNEServer::SendProc(void* p) {
  CNEServer* self = static_cast<CNEServer*>(p);
  std::vector<unsigned int> targets;
  while (self->m_bSend && !self->m_thSendMsg.GetStop()) {
    const int number = self->m_nSendCount;
    memcpy(self->m_pData.data(), &number, kProbeNumberBytes);
    printf("send %d\n", number);
    targets.clear();
    {
      // Records are made before anything is sent: an echo may arrive while later sends are still
      // going on, and OnKNet drops an echo that has no record.
      std::lock_guard<std::mutex> guard(self->m_lock);
      const ZuSystemTime sendTime = LocalNow();
      const unsigned long long sentMs = NowMs();
      for (ClientNetInfo& c : self->m_listNetInfo) {
        if (!c.open) continue;
        ClientSendInfo rec;
        memset(&rec, 0, sizeof(rec));
        rec.nSendCount = number;
        rec.SystimeSend = sendTime;
        rec.sentMs = sentMs;
        c.records[number] = rec;
        targets.push_back(c.sClient);
      }
    }
    HKELM_NET h = self->m_hKnet;
    // Sent without the lock, so that OnKNet can take it in the meantime.
    for (unsigned int s : targets) {
      if (h != nullptr) {
        zuNetSendMsg(h, s, self->m_pData.data(), static_cast<unsigned long>(self->m_pData.size()));
      }
    }
    // Raised after the sends, so it is both the next probe number and the count of finished
    // rounds, which RunProc uses as n.
    self->m_nSendCount = number + 1;
    if (!Nap(self->m_thSendMsg,
             static_cast<unsigned long long>(self->m_uSendInterval) * zune::Settings().msPerSecond)) {
      break;
    }
  }
}

// Waits for the run time, ends the sending, then reports one result per connection, closed ones
// included. When Stop cuts the wait short, NetCollect is not called.
void CNEServer::RunProc(void* p) {
  CNEServer* self = static_cast<CNEServer*>(p);
  // Minutes in 64 bits: a long run does not wrap.
  if (!Nap(self->m_thRunProgram,
           static_cast<unsigned long long>(self->m_uRunTime) * zune::Settings().msPerMinute)) {
    return;
  }
  self->m_bSend = false;
  // Joined first, so that m_nSendCount no longer changes when it is read below.
  self->m_thSendMsg.End(kJoinWaitSec);
  struct Result {
    std::string ip;
    int min, max, avg;
    NETSTATE state;
  };
  std::vector<Result> results;
  const int n = self->m_nSendCount;
  {
    std::lock_guard<std::mutex> guard(self->m_lock);
    for (const ClientNetInfo& c : self->m_listNetInfo) {
      int count = 0;
      int min = kMinStart;
      int max = 0;
      long long sum = 0;
      for (const auto& r : c.records) {
        if (!r.second.bRecv) continue;
        ++count;
        int ms = r.second.nMilliSenconds;
        if (ms < min) min = ms;
        if (ms > max) max = ms;
        sum += ms;
      }
      // Graded against all rounds of the run, not those the connection was open for: with n = 60
      // the thresholds are 54, 42 and 18, so a client that joined for the last 30 rounds and
      // echoed them all gets NETTERRIBLE.
      results.push_back(Result{zune::IntToStr(c.ulClientIP), min, max,
                               count > 0 ? static_cast<int>(sum / count) : 0,
                               zune::Grade(count, n)});
    }
  }
  if (self->m_funCollect == nullptr) return;
  // Runs on this thread without m_lock, working from the copied results, so NetCollect may call
  // back into the server.
  for (const Result& r : results) self->m_funCollect(r.ip.c_str(), r.min, r.max, r.avg, r.state);
}

void CNEServer::Stop() {
  std::lock_guard<std::mutex> guard(m_stopLock);
  if (!m_started || m_stopped) return;
  m_stopped = true;
  m_bSend = false;
  // Called from the run-time thread (inside NetCollect) End only flags and detaches it.
  m_thSendMsg.End(kJoinWaitSec);
  m_thRunProgram.End(kJoinWaitSec);
  // Taken after both threads were told to end, because SendProc sends through this handle.
  HKELM_NET h = m_hKnet.exchange(nullptr);
  if (h != nullptr) zuDestroyKNet(h);
}

// ---- plain functions ----

namespace {
// A handle must hold an INEInterface pointer; that is why the create functions cast to the base
// class before returning it.
INEInterface* Ne(void* h) { return static_cast<INEInterface*>(h); }
// Gives null for a null handle or one of the other kind, so the functions below then do nothing.
CNEClient* Client(void* h) {
  return h != nullptr && Ne(h)->GetNEType() == NEClient ? static_cast<CNEClient*>(Ne(h)) : nullptr;
}
CNEServer* Server(void* h) {
  return h != nullptr && Ne(h)->GetNEType() == NEServer ? static_cast<CNEServer*>(Ne(h)) : nullptr;
}
}  // namespace

// Only builds the object; connecting begins with zuNeClientStart. Returns null for a null address
// or when the object can't be allocated.
HNEC zuNeClientCreate(const char* szServerIP, unsigned int uServerPort) {
  if (szServerIP == nullptr) return nullptr;
  return static_cast<INEInterface*>(new (std::nothrow) CNEClient(szServerIP, uServerPort));
}
void zuNeClientStart(HNEC hNec) {
  if (CNEClient* c = Client(hNec)) c->Start();
}
void zuNeClientStop(HNEC hNec) {
  if (CNEClient* c = Client(hNec)) c->Stop();
}
// The destructor stops a running client first. A server handle is ignored here, not deleted.
void zuNeClientDestory(HNEC hNec) { delete Client(hNec); }

HNES zuNeServerCreate(unsigned int uPort, unsigned int nSendInterval, unsigned int uPackSize,
                      unsigned int uRunTime, NetRTInfo funRTInfo, NetCollect funRCollect) {
  return static_cast<INEInterface*>(
      new (std::nothrow) CNEServer(uPort, nSendInterval, uPackSize, uRunTime, funRTInfo, funRCollect));
}
// The result of Start is not passed on. A stopped server can't be started again; a new one has to
// be created.
void zuNeServerStart(HNES hNes) {
  if (CNEServer* s = Server(hNes)) s->Start();
}
void zuNeServerStop(HNES hNes) {
  if (CNEServer* s = Server(hNes)) s->Stop();
}
void zuNeServerDestory(HNES hNes) { delete Server(hNes); }
