// Discovery responder and the ARP conflict check, both over the raw Ethernet endpoint.

#include <arpa/inet.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <new>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "file/ZuFile.h"
#include "network/ZuEthernet.h"
#include "network/ZuHostNet.h"
#include "network/linux/ZuNetPackets.h"
#include "time/ZuTime.h"

namespace {

const int kDiscoverProto = 0x6060;
const int kAnswerHead = zunetpkt::kDiscoverAnswerHead;           // zero bytes before the data
// The largest application data that still fits one Ethernet payload behind the zero head; Start
// and Refresh both refuse more, so an answer is always a single frame.
const int kMaxData = zunetpkt::kEthMaxPayload - kAnswerHead;     // 1,454
// With kNameMax at 99 the name and its ending zero take at most bytes 344 to 443 of the data.
const int kNameOffset = 344;                                     // in the application data
const int kNameMax = 99;
// The thread checks its stop flag at least this often.
const int kRecvSliceMs = 100;

}  // namespace

// The responder behind HDISCOVER. Lock: m_lock guards the answer buffer and its length and
// the start handshake; the callback and the sends run outside it.
class DiscoverServer {
 public:
  DiscoverServer() = default;
  ~DiscoverServer() { Stop(); }

  bool Start(const char* data, int datalen, DiscoverCBFun cb, void* param);
  void Stop();
  bool Refresh(const char* data, int datalen);

  int m_proto = kDiscoverProto;
  // The whole answer as sent: kAnswerHead zero bytes, then the application data. m_feeddatalen
  // counts both.
  unsigned char* m_pfeeddata = nullptr;
  int m_feeddatalen = 0;
  // Atomic because Stop clears it without m_lock while Run polls it; m_bRunUp is read and written
  // under m_lock.
  std::atomic<bool> m_bRun{false};
  bool m_bRunUp = false;
  bool m_bInit = false;
  HETHERNET m_hand = nullptr;
  unsigned char (*m_macs)[6] = nullptr;
  int m_macCount = 0;
  DiscoverCBFun m_cbFun = nullptr;
  void* m_cbParam = nullptr;

 private:
  void Run();

  std::mutex m_lock;
  std::condition_variable m_started;
  std::thread m_thread;
};

// On any failure it returns with whatever it had already obtained still in the fields; the
// destructor releases that through Stop.
bool DiscoverServer::Start(const char* data, int datalen, DiscoverCBFun cb, void* param) {
  if (data == nullptr || datalen < 1 || datalen > kMaxData) {
    printf("param error\n");
    return false;
  }
  m_pfeeddata = static_cast<unsigned char*>(calloc(1, static_cast<size_t>(datalen + kAnswerHead)));
  if (m_pfeeddata == nullptr) {
    printf("malloc error\n");
    return false;
  }
  m_feeddatalen = datalen + kAnswerHead;
  unsigned char* appData = m_pfeeddata + kAnswerHead;
  memcpy(appData, data, static_cast<size_t>(datalen));
  int first = 0;
  // Copied rather than cast, as data may be unaligned. Data shorter than four bytes leaves first
  // at 0, so no name is written.
  if (datalen >= 4) memcpy(&first, data, 4);
  if (first == 1) {
    char name[NAME_MAX + 1] = {0};
    if (zuGetModuleName(name) != ZU_ErrSuccess) {
      printf("GetModuleName error\n");
      return false;
    }
    name[kNameMax] = 0;
    // Only what fits in the application data is written.
    int room = datalen - kNameOffset;
    int want = static_cast<int>(strlen(name)) + 1;
    // With datalen 400 there is room for 56 bytes, so a 20-character name goes in with its zero as
    // 21 bytes. With datalen 344 or less nothing is written.
    if (room > 0) memcpy(appData + kNameOffset, name, static_cast<size_t>(want < room ? want : room));
  }
  // The first call only asks for the count. If the allocation then fails, m_macCount stays 0 and
  // the start is refused below.
  int count = zuGetLocalMacEx(nullptr, 0);
  if (count > 0) {
    m_macs = static_cast<unsigned char(*)[6]>(calloc(static_cast<size_t>(count), 6));
    if (m_macs != nullptr) m_macCount = zuGetLocalMacEx(m_macs, count);
  }
  if (m_macCount < 1) {
    printf("can get local MAC\n");
    return false;
  }
  char err[64] = {0};
  m_hand = zuEthernetCreate(static_cast<unsigned>(m_proto), err);
  if (m_hand == nullptr) {
    printf("%s\n", err);
    return false;
  }
  m_cbFun = cb;
  m_cbParam = param;
  // Must be set before the thread exists, or Run could find it false and end at once.
  m_bRun = true;
  try {
    m_thread = std::thread(&DiscoverServer::Run, this);
  } catch (...) {
    m_bRun = false;
    return false;
  }
  std::unique_lock<std::mutex> lock(m_lock);
  // The predicate covers a thread that signals before this wait begins.
  m_started.wait(lock, [this] { return m_bRunUp; });
  m_bInit = true;
  return true;
}

void DiscoverServer::Run() {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_bRunUp = true;
  }
  m_started.notify_all();
  std::vector<char> frame(zunetpkt::kEthFrame);
  std::vector<char> answer;
  while (m_bRun) {
    unsigned char from[6];
    // Set anew each round, since the receive call overwrites it with the length received.
    int len = static_cast<int>(frame.size());
    // A timeout and a failed receive look the same here: both lead back to the check of m_bRun.
    if (!zuEthernetRecvData(m_hand, from, frame.data(), &len, nullptr, kRecvSliceMs)) continue;
    if (!m_bRun) break;
    // Answers of other responders and requests from group addresses get no answer.
    if (!zunetpkt::IsDiscoverRequest(from, frame.data(), len)) continue;
    // Called before the answer is copied and without m_lock, so the callback may call Refresh and
    // this very answer carries the new data. It must not stop the server, because Stop would join
    // the thread it runs on. It can also run before the starter has received the handle.
    if (m_cbFun != nullptr) m_cbFun(m_cbParam);
    {
      std::lock_guard<std::mutex> guard(m_lock);
      // A private copy lets Refresh replace or free the buffer while the send is under way.
      answer.assign(m_pfeeddata, m_pfeeddata + m_feeddatalen);
    }
    zuEthernetSendData(m_hand, nullptr, from, answer.data(), static_cast<int>(answer.size()),
                       nullptr);
  }
  std::lock_guard<std::mutex> guard(m_lock);
  m_bRunUp = false;
}

void DiscoverServer::Stop() {
  m_bRun = false;
  // The join comes before anything is released, because Run uses the endpoint and the answer
  // buffer until it ends. It waits for a receive slice, or for a callback or send in progress.
  if (m_thread.joinable()) m_thread.join();
  zuEthernetDestory(&m_hand);
  free(m_pfeeddata);
  m_pfeeddata = nullptr;
  m_feeddatalen = 0;
  free(m_macs);
  m_macs = nullptr;
  m_macCount = 0;
}

bool DiscoverServer::Refresh(const char* data, int datalen) {
  if (data == nullptr || datalen < 1 || datalen > kMaxData) return false;
  std::lock_guard<std::mutex> guard(m_lock);
  // Compared with the current length, not the allocated size: after shrinking from 1000 to 500
  // bytes, going back to 1000 allocates again. The zero head survives either way, as calloc clears
  // a new block and the copy starts behind the head.
  if (datalen + kAnswerHead > m_feeddatalen) {
    unsigned char* bigger =
        static_cast<unsigned char*>(calloc(1, static_cast<size_t>(datalen + kAnswerHead)));
    // The old buffer is still in place, so the responder goes on answering with the previous data.
    if (bigger == nullptr) return false;
    free(m_pfeeddata);
    m_pfeeddata = bigger;
  }
  m_feeddatalen = datalen + kAnswerHead;
  memcpy(m_pfeeddata + kAnswerHead, data, static_cast<size_t>(datalen));
  return true;
}

HDISCOVER zuDiscoverServerStart(const char* data, int datalen) {
  return zuDiscoverServerStartEx(data, datalen, nullptr, nullptr);
}

HDISCOVER zuDiscoverServerStartEx(const char* data, int datalen, DiscoverCBFun cbFun,
                                  void* cbParam) {
  DiscoverServer* server = new (std::nothrow) DiscoverServer();
  if (server == nullptr) {
    printf("malloc error\n");
    return nullptr;
  }
  if (!server->Start(data, datalen, cbFun, cbParam)) {
    delete server;
    return nullptr;
  }
  return server;
}

// Blocks until the responder thread has ended, so no callback runs after it returns. No other call
// may be using the handle at that time.
void zuDiscoverServerStop(HDISCOVER handle) {
  if (handle == nullptr) return;
  delete static_cast<DiscoverServer*>(handle);
}

bool zuDiscoverRefreshData(HDISCOVER handle, const char* data, int datalen) {
  if (handle == nullptr) return false;
  return static_cast<DiscoverServer*>(handle)->Refresh(data, datalen);
}

// Returns 1 if another host answers for the address, 0 if none does or the address is already on
// the chosen adapter, and -1 if the check could not be made.
int zuCheckIpConflict(const char* ip) {
  if (ip == nullptr) return -1;
  unsigned char macs[10][6];
  int count = zuGetLocalMacEx2(macs, 10, 1);
  if (count < 1) return -1;
  int chosen = -1;
  for (int i = 0; i < count && chosen < 0; ++i) {
    if (!(macs[i][0] == 0x00 && macs[i][1] == 0x50 && macs[i][2] == 0x56)) chosen = i;
  }
  if (chosen < 0) return -1;
  IpPair pairs[10];
  int pairCount = 10;
  if (zuGetIPs(macs[chosen], pairs, &pairCount) != ZU_ErrSuccess || pairCount < 1) return -1;
  struct in_addr target;
  struct in_addr own;
  int a, b, c, d;
  if (sscanf(ip, "%d.%d.%d.%d", &a, &b, &c, &d) != 4 || inet_pton(AF_INET, ip, &target) != 1) {
    return -1;
  }
  if (sscanf(pairs[0].ip, "%d.%d.%d.%d", &a, &b, &c, &d) != 4 ||
      inet_pton(AF_INET, pairs[0].ip, &own) != 1) {
    return -1;
  }
  for (int i = 0; i < pairCount; ++i) {
    if (strcmp(pairs[i].ip, ip) == 0) return 0;
  }
  unsigned char request[zunetpkt::kArpPayload];
  zunetpkt::BuildArpRequest(request, macs[chosen], own.s_addr, target.s_addr);
  HETHERNET hand = zuEthernetCreate(0x0806, nullptr);
  if (hand == nullptr) return -1;
  int result = 0;
  // Milliseconds to listen after each request: with no reply the four rounds take about 500 ms in
  // all.
  const int waits[4] = {50, 100, 150, 200};
  for (int t = 0; t < 4 && result == 0; ++t) {
    if (!zuEthernetSendData(hand, macs[chosen], nullptr, reinterpret_cast<const char*>(request),
                            zunetpkt::kArpPayload, nullptr)) {
      result = -1;
      break;
    }
    unsigned long long start = 0;
    zuGetSafeRelativeTime(&start);
    for (;;) {
      unsigned long long now = 0;
      zuGetSafeRelativeTime(&now);
      if (now - start >= static_cast<unsigned long long>(waits[t])) break;
      char payload[zunetpkt::kEthMaxPayload];
      int len = sizeof(payload);
      // The short receive slice keeps a round from overrunning its wait by much; unrelated ARP
      // traffic does not extend it.
      if (!zuEthernetRecvData(hand, nullptr, payload, &len, nullptr, 10)) continue;
      if (zunetpkt::IsArpReplyFrom(reinterpret_cast<unsigned char*>(payload), len, target.s_addr)) {
        // Leaves the inner loop, and the nonzero result also ends the outer one, so no further
        // request is sent.
        result = 1;
        break;
      }
    }
  }
  zuEthernetDestory(&hand);
  return result;
}
