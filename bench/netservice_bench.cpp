// The SDK network service against a raw KNet echo over loopback, in the same run:
// synchronous request round trips (p50/p99 as counters) with the dispatch threads woken on
// arrival ("ours") or looking every 10 ms ("ours_polling"); asynchronous sends per second;
// and reassembling a frame of 1,025 pieces.
//
// KNet writes a frame's head and body in two writes, so every socket here runs without
// Nagle's delay: otherwise each round trip waits for a delayed TCP acknowledgement (40 ms)
// in both variants alike.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "BenchUtil.h"
#include "NetProtocol/RazNetMsgImpl.h"
#include "NetService/IVE_Package.h"
#include "NetService/NetWorkService.h"
#include "network/ZuKNet.h"

namespace {

// Measures a CNetWorkService and plain KNet against the same kind of far end. Echo is the KNet
// callback in both rigs: it counts bodies, answers them if told to, and lets a benchmark block
// until a count is reached. ServiceRig and RawRig finish construction only when the listening side
// has reported the connection, after which the benchmarks time round trips or batches of sends;
// the reassembly run uses no socket. Field cuts or zero-pads a text to a fixed width, which gives
// the hand-built frames their constant offsets.
std::string Field(const std::string& t, size_t width) {
  std::string f = t.substr(0, width);
  f.resize(width, '\0');
  return f;
}

// A text frame of a given id and category.
std::string TextFrame(const std::string& id, const char* category, const std::string& text) {
  // The header comes to 8 + 64 + 32 + 32 + 128 = 264 bytes, followed by the text and one closing
  // zero, so "ping" makes a frame of 269 bytes. The id starts at offset 8, where Echo::On reads it
  // back. The prefix holds zero bytes, so its length has to be passed explicitly.
  const char prefix[8] = {0, 0, 0, 16, 0, 0, 0, 0};
  return std::string(prefix, 8) + Field(id, 64) + Field("Ping", 32) + Field(category, 32) +
         std::string(128, '\0') + text + std::string(1, '\0');
}

// Counts bodies; with echo set, answers each one at once with a reply of the same id.
struct Echo {
  std::atomic<HKELM_NET> h{nullptr};  // stored after its threads start; they read it
  bool echo = true;
  std::atomic<uint64_t> n{0};
  std::mutex lock;
  std::condition_variable cv;
  // Stays at the largest unsigned value until On reports a connection; RawRig polls it for that
  // change.
  std::atomic<unsigned> accepted{static_cast<unsigned>(-1)};

  static void On(unsigned long, unsigned int s, char* p, unsigned long len, void* inv) {
    Echo* e = static_cast<Echo*>(inv);
    // A null body is an event, not data. Length 1 is the case taken as a new connection, and its
    // socket number is kept.
    if (p == nullptr) {
      if (len == 1) e->accepted = s;
      return;
    }
    // 72 is the 8-byte prefix plus the 64-byte id field, the shortest body with a whole id.
    // strnlen stops at 64 because an id that fills its field has no terminator.
    if (e->echo && len >= 72) {
      std::string id(p + 8, strnlen(p + 8, 64));
      std::string r = TextFrame(id, "statusfeedback", "pong");
      zuNetSendMsgSync(e->h, s, &r[0], static_cast<unsigned long>(r.size()));
    }
    // The count changes under the lock although it is atomic: otherwise a waiter could test the
    // old value, miss the notification and then sleep on.
    std::lock_guard<std::mutex> g(e->lock);
    ++e->n;
    e->cv.notify_all();
  }
  // The target is a running total since the rig was made, not a count for this call, so callers
  // must keep raising it.
  void WaitFor(uint64_t target) {
    std::unique_lock<std::mutex> g(lock);
    cv.wait(g, [&] { return n.load() >= target; });
  }
};

struct Owner {
  static void OnEvent(unsigned long event, const char*, unsigned s, void* arg) {
    if (event == RAZ_NETEVENT_CONNECT) static_cast<Owner*>(arg)->sock = s;
  }
  static void OnMsg(RAZ_INetMsg*, const char*, unsigned, void*) {}
  std::atomic<unsigned> sock{static_cast<unsigned>(-1)};
};

// A service listening, with a KNet peer connected to it.
struct ServiceRig {
  INetMsgFactory* factory = RAZ_CreateNetMsgFactory();
  Owner owner;
  Echo peer;
  std::unique_ptr<CNetWorkService> svc;
  unsigned peerSock = 0;
  explicit ServiceRig(bool echo) {
    peer.echo = echo;
    // The service gets raw pointers to owner and the factory, so both have to outlive it.
    svc.reset(new CNetWorkService(Owner::OnEvent, &owner, Owner::OnMsg, &owner,
                                  reinterpret_cast<RAZ_CNetMsgFactoryImpl*>(factory), false));
    int port = zubench::FreePort();
    svc->OpenServer(port);
    peer.h = zuCreateKNet(Echo::On, -1, &peer);
    // peerSock is the peer's own number for the link. The service's number for it arrives through
    // Owner::OnEvent, and that is the one its send calls need.
    zuNetConnect(peer.h, inet_addr("127.0.0.1"), port, peerSock);
    while (owner.sock.load() == static_cast<unsigned>(-1)) usleep(1000);
  }
  ~ServiceRig() {
    // The service goes before the peer and the factory, because it was built on that factory and
    // may use it until it is gone.
    svc.reset();
    zuDestroyKNet(peer.h);
    RAZ_DestoryNetMsgFactory(factory);
  }
};

// Raw KNet: a listening echo and a client that waits for each reply itself.
struct RawRig {
  Echo server;
  Echo client;
  unsigned sock = 0;
  RawRig() {
    // The client must stay silent: a reply is longer than 72 bytes too, so two echoing ends would
    // send each other answers without end.
    client.echo = false;
    int port = zubench::FreePort();
    server.h = zuCreateKNet(Echo::On, port, &server);
    client.h = zuCreateKNet(Echo::On, -1, &client);
    zuNetConnect(client.h, inet_addr("127.0.0.1"), port, sock);
    while (server.accepted.load() == static_cast<unsigned>(-1)) usleep(1000);
  }
  ~RawRig() {
    zuDestroyKNet(client.h);
    zuDestroyKNet(server.h);
  }
};

// Sorts the samples in place and picks by index. With 1,000 samples p50 is element 500 and p99
// element 990; a single sample serves as both.
void Percentiles(benchmark::State& state, std::vector<double>& us) {
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  state.counters["p50_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

void SyncRoundTrip(benchmark::State& state, int mode) {  // 0 raw KNet, 1 service, 2 polling
  std::vector<double> us;
  if (mode == 0) {
    RawRig rig;
    uint64_t n = 0;
    for (auto _ : state) {
      auto t0 = std::chrono::steady_clock::now();
      std::string f = TextFrame("raw-" + std::to_string(n), "request", "ping");
      zuNetSendMsg(rig.client.h, rig.sock, &f[0], static_cast<unsigned long>(f.size()));
      // Only one request is under way at a time, so the n-th body to reach the client is the
      // answer to the n-th request.
      rig.client.WaitFor(++n);
      us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
  } else {
    // The switch takes no service handle, so it is set before the rig is built and put back after
    // the loop; otherwise later benchmarks would run with polling as well.
    NetServiceSetDispatchPolling(mode == 2);
    ServiceRig rig(true);
    unsigned s = rig.owner.sock.load();
    char id[128];
    for (auto _ : state) {
      auto t0 = std::chrono::steady_clock::now();
      rig.factory->CreateMsgID(id);
      RAZ_INetMsg* m = nullptr;
      rig.factory->CreateFromContent(&m, id, MSG_CATEGORY_REQUEST, "Ping", "Ping",
                                     const_cast<char*>("ping"), "", "", NETDATA_TYPE_CONFIG);
      RAZ_INetMsg* reply = nullptr;
      if (rig.svc->SendSync(m, &reply, s, 5) != ZU_ErrSuccess) state.SkipWithError("no reply");
      if (reply) rig.factory->DestoryMsg(&reply);
      rig.factory->DestoryMsg(&m);
      us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    NetServiceSetDispatchPolling(false);
  }
  Percentiles(state, us);
}

// A pass ends when the far end has counted the whole batch, not when the send calls return, so
// messages still queued cannot raise the rate. Echoing is off on both sides to keep the traffic
// one-way. The wait target grows by 200 a pass: 200, 400, 600.
void AsyncSends(benchmark::State& state, bool service) {
  const int kBatch = 200;
  std::string text(200, 'a');
  if (!service) {
    RawRig rig;
    rig.server.echo = false;
    uint64_t n = 0;
    for (auto _ : state) {
      for (int i = 0; i < kBatch; ++i) {
        std::string f = TextFrame("raw", "notice", text);
        zuNetSendMsg(rig.client.h, rig.sock, &f[0], static_cast<unsigned long>(f.size()));
      }
      n += kBatch;
      rig.server.WaitFor(n);
    }
  } else {
    ServiceRig rig(false);
    unsigned s = rig.owner.sock.load();
    uint64_t n = 0;
    char id[128];
    for (auto _ : state) {
      for (int i = 0; i < kBatch; ++i) {
        rig.factory->CreateMsgID(id);
        RAZ_INetMsg* m = nullptr;
        rig.factory->CreateFromContent(&m, id, MSG_CATEGORY_NOTICE, "Ping", "Ping",
                                       const_cast<char*>(text.c_str()), "", "", NETDATA_TYPE_CONFIG);
        rig.svc->SendASync(m, s);
        rig.factory->DestoryMsg(&m);
      }
      n += kBatch;
      rig.peer.WaitFor(n);
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void Reassemble1025(benchmark::State& state) {
  // 4,194,305 bytes are 1,024 times 4,096 plus one, so with pieces of 4,096 bytes the last of the
  // 1,025 carries a single byte.
  std::string frame(0x400001, 'r');
  CIVE_Package sender;
  sender.BreakDownNetPackToList("127.0.0.1", 1, frame.data(), static_cast<long>(frame.size()), "bench");
  std::vector<std::string> pieces;
  for (const tagSendNetNode& n : sender.m_SendList) {
    long len = 0;
    // The caller owns the array it gets back, so it is copied into pieces and then deleted. Doing
    // this ahead of the loop keeps the splitting out of the measured time.
    char* p = SubPackBuildPiece(n.packStruct, "request", &len);
    pieces.emplace_back(p, static_cast<size_t>(len));
    delete[] p;
  }
  for (auto _ : state) {
    // Each pass starts with a new receiver, so no piece of an earlier pass can count towards this
    // frame.
    CIVE_Package receiver;
    char* out = nullptr;
    long outLen = 0;
    for (const std::string& p : pieces)
      receiver.MakeUpSubPackToList(p.data(), static_cast<long>(p.size()), &out, &outLen);
    benchmark::DoNotOptimize(out);
    CIVE_Package::ReleaseMakeUp(out);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(frame.size()));
}

}  // namespace

BENCHMARK_CAPTURE(SyncRoundTrip, base, 0)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(SyncRoundTrip, ours, 1)->UseRealTime()->Unit(benchmark::kMicrosecond);
// The fixed count gives the percentiles exactly 100 samples: p50 is the 51st smallest and p99 the
// largest.
BENCHMARK_CAPTURE(SyncRoundTrip, ours_polling, 2)->UseRealTime()->Unit(benchmark::kMicrosecond)
    ->Iterations(100);
BENCHMARK_CAPTURE(AsyncSends, base, false)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(AsyncSends, ours, true)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Reassemble1025)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
