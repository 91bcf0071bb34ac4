// The message centre and the terminal interface over loopback ("ours") beside bare KNet
// echoes between the same two transport objects' kind ("base"): synchronous round trips with
// p50/p99, asynchronous messages per second (the delivery thread pauses 1 ms per record, and
// KNet's notifying thread 1 ms per message: that is the floor of both) and special-net
// throughput of a 5 MiB message in 64 KiB pieces against one 5 MiB body.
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
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "network/ZuKNet.h"
#include "raz/DozMC.h"
#include "raz/DozTI.h"

namespace {

// Times request and reply, one-way notices and large messages over loopback, each against bare
// KNet traffic. Central and KnetPair each take a port from FreePort and start a server in their
// constructor, so a benchmark builds one of them before it connects or sends. Replies and counts
// arrive through callbacks, which reach their object through the user pointer given at creation.
// Both servers answer the benchmarks' requests with a two-byte "ok", so the size under test
// travels in one direction.
int FreePort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a;
  memset(&a, 0, sizeof(a));
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  // sin_port is still zero from memset, so the kernel picks an unused port, which getsockname then
  // reads back.
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  // Closed before returning so that the server about to start can bind the number.
  close(s);
  return ntohs(a.sin_port);
}

// ---- the central side: echoes requests (text), counts notices
struct Central {
  // The port is stored before the server is created, and the benchmarks connect after this
  // constructor returns, so h is set by the time their requests reach OnMessage.
  Central() {
    port = FreePort();
    h = Vmc_Create(OnMessage, nullptr, nullptr, port, this);
  }
  ~Central() { Vmc_Destroy(h); }
  static void OnMessage(const char*, unsigned s, IDozMsg* msg, void* self) {
    Central* c = static_cast<Central*>(self);
    // Notices are counted and left unanswered; AsyncVmc watches this count to learn that its batch
    // has arrived.
    if (msg->GetMsgCategoray() == MSG_CATEGORY_NOTICE) {
      ++c->notices;
      return;
    }
    IDozMsgFactory* f = Vmc_GetIDozMsgFactory(c->h);
    char text[] = "ok";
    IDozMsg* reply = nullptr;
    // The reply repeats the request's id and command, which ties it to the request the sender is
    // waiting on.
    f->CreateFromContent(&reply, 16, msg->GetMsgId(), MSG_CATEGORY_DATAFEEDBACK,
                         msg->GetCommand(), nullptr, text, nullptr, nullptr, NETDATA_TYPE_CONFIG);
    Vmc_SendMsg(c->h, s, reply);
    // The reply belongs to this function, which made it, and is destroyed once it has been handed
    // to the send call.
    f->DestoryMsg(&reply);
  }
  int port;
  HVMC h;
  std::atomic<long> notices{0};
};

// Builds a message with a fresh id around the given text. The caller owns the result and gives it
// back with DestoryMsg on the same factory.
IDozMsg* Text(IDozMsgFactory* f, MsgCategoray cat, std::string& text) {
  char id[64];
  f->CreateMsgID(id);
  IDozMsg* msg = nullptr;
  f->CreateFromContent(&msg, 16, id, cat, "Bench", nullptr, &text[0], nullptr, nullptr,
                       NETDATA_TYPE_CONFIG);
  return msg;
}

// Sorts the samples in place and picks by index without interpolation: 200 samples give us[100]
// for p50 and us[198] for p99. An empty list returns early, as there is no element to read.
void Percentiles(benchmark::State& state, std::vector<double>& us) {
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  state.counters["p50_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

double Us(std::chrono::steady_clock::time_point a) {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - a).count();
}

void SyncVmc(benchmark::State& state) {
  Central central;
  HVMC c = Vmc_Create(nullptr, nullptr, nullptr, 0, nullptr);
  unsigned sock = 0;
  Vmc_Connect(c, "127.0.0.1", static_cast<unsigned short>(central.port), sock);
  IDozMsgFactory* f = Vmc_GetIDozMsgFactory(c);
  std::string text(static_cast<size_t>(state.range(0)), 'x');
  std::vector<double> us;
  for (auto _ : state) {
    IDozMsg* req = Text(f, MSG_CATEGORY_REQUEST, text);
    IDozMsg* reply = nullptr;
    // The clock starts after the request is built and stops before anything is released, so the
    // percentiles cover the exchange alone, while the benchmark's own time covers the whole body.
    auto t = std::chrono::steady_clock::now();
    // Zero means success here. SkipWithError does not leave the loop body, so the clean-up below
    // still runs and has to allow for a null reply.
    if (Vmc_SendSyncMsgEx(c, sock, req, &reply, 5) != 0) state.SkipWithError("no reply");
    us.push_back(Us(t));
    if (reply) f->Release(reply);
    f->DestoryMsg(&req);
  }
  Percentiles(state, us);
  // The client goes first; central is destroyed afterwards, when it leaves scope.
  Vmc_Destroy(c);
}

// The least an application must supply to DozTI_Create: it reports itself ready and ignores
// messages, events and transfer questions.
class App : public ITIUserApp {
 public:
  int TIU_IsAppReady() override { return 1; }
  void TIU_OnRecvMsg(IDozMsg*, const char*, unsigned, HVASTI) override {}
  void TIU_OnTIEvent(unsigned long, const char*, unsigned, HVASTI) override {}
  void TIU_OnAutoTransAsk(const char*, const char*, const char*, int, int&, unsigned&) override {}
};

void SyncDozTI(benchmark::State& state) {
  Central central;
  App app;
  HVASTI ti = DozTI_Create(0, &app);
  DozTI_ConnectServerSync(ti, "127.0.0.1", static_cast<unsigned short>(central.port));
  IDozMsgFactory* f = DozTI_GetIDozMsgFactory(ti);
  std::string text(static_cast<size_t>(state.range(0)), 'x');
  std::vector<double> us;
  for (auto _ : state) {
    IDozMsg* req = Text(f, MSG_CATEGORY_REQUEST, text);
    IDozMsg* reply = nullptr;
    auto t = std::chrono::steady_clock::now();
    // Success is 1 here, unlike the zero of Vmc_SendSyncMsgEx. No socket is passed, as the
    // connection belongs to the handle.
    if (DozTI_SendSyncMsg(ti, req, &reply) != 1) state.SkipWithError("no reply");
    us.push_back(Us(t));
    if (reply) f->Release(reply);
    f->DestoryMsg(&req);
  }
  Percentiles(state, us);
  DozTI_Destroy(ti);
}

// ---- bare KNet: an echo server and a client waiting for each answer
struct KnetPair {
  KnetPair() {
    port = FreePort();
    // The server must be listening before the client connects. The members are initialised before
    // this body runs, so the callbacks may use the lock and the counter from the start.
    server = zuCreateKNet(&Echo, port, this);
    client = zuCreateKNet(&Answer, 0, this);
    zuNetConnect(client, inet_addr("127.0.0.1"), port, sock);
  }
  ~KnetPair() {
    zuDestroyKNet(client);
    zuDestroyKNet(server);
  }
  static void Echo(unsigned long, unsigned s, char* data, unsigned long len, void* self) {
    KnetPair* p = static_cast<KnetPair*>(self);
    if (data == nullptr) return;
    // The smallest body sent in this program is 32 + 264 = 296 bytes, so the benchmarks take this
    // branch and get the same short answer as from Central.
    if (len > 64) {
      char ok[] = "ok";
      zuNetSendMsg(p->server, s, ok, 2);
    } else {
      zuNetSendMsg(p->server, s, data, len);
    }
  }
  static void Answer(unsigned long, unsigned, char* data, unsigned long, void* self) {
    KnetPair* p = static_cast<KnetPair*>(self);
    if (data == nullptr) return;
    std::lock_guard<std::mutex> g(p->lock);
    ++p->answers;
    p->cond.notify_all();
  }
  // Sends one body and waits up to five seconds for one more answer; false means none came. The
  // lock is held from reading the count until the wait releases it, so an answer cannot be counted
  // in between: with answers at 7 it waits for 8, even if the reply is very quick.
  bool RoundTrip(std::string& body) {
    std::unique_lock<std::mutex> g(lock);
    const long want = answers + 1;
    zuNetSendMsg(client, sock, &body[0], body.size());
    return cond.wait_for(g, std::chrono::seconds(5), [&] { return answers >= want; });
  }
  int port;
  std::atomic<HKELM_NET> server{nullptr};  // stored after its threads start; Echo reads it
  HKELM_NET client = nullptr;
  unsigned sock = 0;
  std::mutex lock;
  std::condition_variable cond;
  long answers = 0;
};

void SyncKnet(benchmark::State& state) {
  KnetPair pair;
  // An argument of 64 sends 328 bytes, and one of 4096 sends 4360.
  std::string body(static_cast<size_t>(state.range(0)) + 264, 'x');
  std::vector<double> us;
  for (auto _ : state) {
    auto t = std::chrono::steady_clock::now();
    if (!pair.RoundTrip(body)) state.SkipWithError("no echo");
    us.push_back(Us(t));
  }
  Percentiles(state, us);
}

void AsyncVmc(benchmark::State& state) {
  Central central;
  HVMC c = Vmc_Create(nullptr, nullptr, nullptr, 0, nullptr);
  unsigned sock = 0;
  Vmc_Connect(c, "127.0.0.1", static_cast<unsigned short>(central.port), sock);
  IDozMsgFactory* f = Vmc_GetIDozMsgFactory(c);
  std::string text(32, 'x');
  const long n = 200;
  for (auto _ : state) {
    // The count carries over between iterations, so the batch is measured from its present value:
    // from 400, the loop waits for 600.
    const long start = central.notices;
    for (long i = 0; i < n; ++i) {
      IDozMsg* msg = Text(f, MSG_CATEGORY_NOTICE, text);
      Vmc_SendMsg(c, sock, msg);
      f->DestoryMsg(&msg);
    }
    while (central.notices < start + n) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  state.SetItemsProcessed(state.iterations() * n);
  Vmc_Destroy(c);
}

void AsyncKnet(benchmark::State& state) {
  KnetPair pair;
  std::string body(32 + 264, 'x');
  const long n = 200;
  for (auto _ : state) {
    long start;
    {
      // The lock covers just the reading of the count. Holding it during the sends would block
      // Answer, and with it the delivery of the echoes.
      std::lock_guard<std::mutex> g(pair.lock);
      start = pair.answers;
    }
    for (long i = 0; i < n; ++i) zuNetSendMsg(pair.client, pair.sock, &body[0], body.size());
    std::unique_lock<std::mutex> g(pair.lock);
    pair.cond.wait_for(g, std::chrono::seconds(30), [&] { return pair.answers >= start + n; });
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void SpecialNetVmc(benchmark::State& state) {
  Central central;
  HVMC c = Vmc_Create(nullptr, nullptr, nullptr, 0, nullptr);
  unsigned sock = 0;
  Vmc_Connect(c, "127.0.0.1", static_cast<unsigned short>(central.port), sock);
  Vmc_SetNetConfig(c, 30, 64 * 1024, 1);
  IDozMsgFactory* f = Vmc_GetIDozMsgFactory(c);
  // 5 MiB in pieces of 64 KiB is 80 pieces per request.
  std::string text(5 * 1024 * 1024, 'x');
  for (auto _ : state) {
    IDozMsg* req = Text(f, MSG_CATEGORY_REQUEST, text);
    IDozMsg* reply = nullptr;
    if (Vmc_SendSyncMsgEx(c, sock, req, &reply, 30) != 0) state.SkipWithError("no reply");
    if (reply) f->Release(reply);
    f->DestoryMsg(&req);
  }
  // Counts the request's text alone; the short reply is left out.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
  Vmc_Destroy(c);
}

void SpecialNetKnet(benchmark::State& state) {
  KnetPair pair;
  std::string body(5 * 1024 * 1024 + 264, 'x');
  for (auto _ : state) {
    if (!pair.RoundTrip(body)) state.SkipWithError("no echo");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(body.size()));
}

}  // namespace

// Arg reaches the benchmark as state.range(0). Real time is used because the work is mostly
// waiting on other threads, which this thread's CPU time would not show.
BENCHMARK(SyncVmc)->Name("SyncRoundTrip/ours")->Arg(64)->Arg(4096)->UseRealTime();
BENCHMARK(SyncKnet)->Name("SyncRoundTrip/base")->Arg(64)->Arg(4096)->UseRealTime();
BENCHMARK(SyncDozTI)->Name("SyncRoundTripTerminal/ours")->Arg(64)->Arg(4096)->UseRealTime();
// The same baseline is registered again so that the terminal pair has a base under its own name.
BENCHMARK(SyncKnet)->Name("SyncRoundTripTerminal/base")->Arg(64)->Arg(4096)->UseRealTime();
BENCHMARK(AsyncVmc)->Name("Async/ours")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(AsyncKnet)->Name("Async/base")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(SpecialNetVmc)->Name("SpecialNet/ours")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(SpecialNetKnet)->Name("SpecialNet/base")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
