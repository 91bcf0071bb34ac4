// KNet against a plain TCP send/recv loop over loopback, in the same run: bulk throughput
// for several body sizes, messages per second (the notifying thread pauses 1 ms before
// each delivery, so about 1,000 a second is the ceiling), and one-way latency.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BenchUtil.h"
#include "network/ZuKNet.h"

namespace {

using zubench::Counter;

// ---- KNet: a listening object and a client-only object connected to it.
struct KNetPair {
  HKELM_NET server = nullptr;
  HKELM_NET client = nullptr;
  // Filled in by zuNetConnect and passed with each send to name the connection.
  unsigned int sock = 0;
  Counter got;
  // inv is the pointer given to zuCreateKNet, here the pair itself. Calls without data are not
  // messages and must not be counted, or a wait would end early.
  static void OnRecv(unsigned long, unsigned int, char* pData, unsigned long, void* inv) {
    if (pData) static_cast<KNetPair*>(inv)->got.Add();
  }
  // The listening object must exist before the client connects to its port.
  KNetPair() {
    int port = zubench::FreePort();
    server = zuCreateKNet(OnRecv, port, this);
    client = zuCreateKNet(nullptr, -1, nullptr);
    zuNetConnect(client, inet_addr("127.0.0.1"), port, sock);
  }
};
KNetPair& Knet() {
  // Never deleted, so no destructor runs at exit while network threads may still call OnRecv.
  static KNetPair* p = new KNetPair;  // lives to the end of the process
  return *p;
}

// ---- Baseline: the same frames over one plain TCP connection, read by one thread.
struct RawPair {
  int tx = -1;
  Counter got;
  RawPair() {
    int l = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still 0 here, so the kernel picks a free one, which getsockname reads back for
    // the connect below.
    bind(l, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    listen(l, 1);
    socklen_t len = sizeof(a);
    getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
    tx = socket(AF_INET, SOCK_STREAM, 0);
    // One thread can connect and then accept, because the kernel completes the connection into the
    // listen queue.
    connect(tx, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    int rx = accept(l, nullptr, nullptr);
    close(l);
    // The detached thread uses this object without a join, which works because Raw() never deletes
    // it.
    std::thread([this, rx] { Reader(rx); }).detach();
  }
  // Collects exactly n bytes, since one recv may return fewer. False means the connection closed
  // or failed.
  static bool RecvAll(int s, char* p, size_t n) {
    while (n > 0) {
      ssize_t r = recv(s, p, n, 0);
      if (r <= 0) return false;
      p += r;
      n -= static_cast<size_t>(r);
    }
    return true;
  }
  void Reader(int rx) {
    // One buffer, large enough for the 30,000,000-byte case, is reused for each frame; bodies are
    // counted, not kept.
    std::vector<char> body(30000001);
    for (;;) {
      uint32_t head[2];
      if (!RecvAll(rx, reinterpret_cast<char*>(head), 8)) return;
      // The length includes the 8-byte header: a 100-byte body arrives as 108, leaving 100 bytes
      // to read. The second header word is read but not examined.
      uint32_t total = ntohl(head[0]);
      if (!RecvAll(rx, body.data(), total - 8)) return;
      got.Add();
    }
  }
  // Sends the header and then the body, returning early if the connection fails. Both header words
  // go out in network byte order.
  void Send(const std::string& body) {
    uint32_t head[2] = {htonl(static_cast<uint32_t>(body.size() + 8)),
                        htonl(static_cast<uint32_t>(body.size() + 8) ^ 0x1427D259u)};
    // MSG_NOSIGNAL turns a broken connection into an error return instead of a SIGPIPE that would
    // end the process.
    send(tx, head, 8, MSG_NOSIGNAL);
    size_t done = 0;
    // send may accept only part of a large body, so the loop continues from done.
    while (done < body.size()) {
      ssize_t r = send(tx, body.data() + done, body.size() - done, MSG_NOSIGNAL);
      if (r <= 0) return;
      done += static_cast<size_t>(r);
    }
  }
};
RawPair& Raw() {
  static RawPair* p = new RawPair;
  return *p;
}

// Messages per iteration, fewer as they grow: 100 bytes gives 500, 65,536 gives 300, 1,048,576
// gives 200 and 30,000,000 gives 5, which is 150 MB.
int BatchFor(size_t size) {
  if (size <= 100) return 500;
  if (size <= 65536) return 300;
  if (size <= 1048576) return 200;
  return 5;
}

void Throughput(benchmark::State& state, bool ours, size_t size) {
  std::string body(size, 'k');
  const int batch = BatchFor(size);
  for (auto _ : state) {
    if (ours) {
      KNetPair& k = Knet();
      // Taken before the first send, because messages may arrive while the batch is still going
      // out. The counter runs on across benchmarks, so the target is relative to its present
      // value.
      uint64_t target = k.got.Now() + batch;
      // A refused send is retried after 100 microseconds until it is accepted, so exactly batch
      // messages go out and the wait can be met.
      for (int i = 0; i < batch; ++i)
        while (!zuNetSendMsg(k.client, k.sock, &body[0], body.size())) usleep(100);
      k.got.WaitFor(target);
    } else {
      RawPair& r = Raw();
      uint64_t target = r.got.Now() + batch;
      for (int i = 0; i < batch; ++i) r.Send(body);
      r.got.WaitFor(target);
    }
  }
  // Only body bytes count, without headers: 500 messages of 100 bytes are 50,000 per iteration.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * batch * static_cast<int64_t>(size));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * batch);
}

// One message at a time, 2 ms apart (untimed): the time from the send call to the
// receiver holding the message.
void Latency(benchmark::State& state, bool ours) {
  std::string body(64, 'l');
  for (auto _ : state) {
    state.PauseTiming();
    usleep(2000);
    state.ResumeTiming();
    if (ours) {
      KNetPair& k = Knet();
      // The target is one above the present count, so the wait ends with this message.
      uint64_t target = k.got.Now() + 1;
      zuNetSendMsg(k.client, k.sock, &body[0], body.size());
      k.got.WaitFor(target);
    } else {
      RawPair& r = Raw();
      uint64_t target = r.got.Now() + 1;
      r.Send(body);
      r.got.WaitFor(target);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

}  // namespace

// Wall time is needed here, because the calling thread spends part of each iteration asleep while
// others deliver.
BENCHMARK_CAPTURE(Throughput, ours_100B, true, 100)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Throughput, base_100B, false, 100)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Throughput, ours_64KB, true, 65536)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Throughput, base_64KB, false, 65536)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Throughput, ours_1MB, true, 1048576)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Throughput, base_1MB, false, 1048576)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Throughput, ours_30MB, true, 30000000)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Throughput, base_30MB, false, 30000000)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Latency, ours, true)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Latency, base, false)->UseRealTime()->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
