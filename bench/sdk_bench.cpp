// The device SDK between two processes on loopback, next to raw KNet echoes in the same run:
// synchronous request/reply round trips (p50 and p99 as counters) and asynchronous messages a
// second; tunnelled round trips through a virtual network of the far end, against direct ones.
// The program starts a copy of itself as the far end ("--peer"), ended by its pid.
// Floors set by the transport and the SDK: KNet pauses 1 ms before each delivery and an idle
// SDK dispatch thread looks for messages every 10 ms.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BenchUtil.h"
#include "network/ZuKNet.h"
#include "raz/VID_IDE_SDK.h"
#include "types/CommonObj.h"

namespace {

using zubench::Counter;

// Compares SDK messages with raw KNet echoes, using a second process as the far end. main either
// becomes that far end through RunPeer or runs the benchmarks, which share one Rig that TheRig
// builds on first use. Callbacks record connections and count arrivals in the Rig; a benchmark
// reads a counter, sends, then waits for the counter to reach its target. Times come from the
// monotonic clock in microseconds, so changes to the wall clock do not disturb them.
double NowUs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

// ---------------------------------------------------------------- the far end

std::atomic<HKELM_NET> g_peerKnet{nullptr};  // stored after its threads start; they read it
// Set by the SIGTERM handler and polled by RunPeer, so the shutdown itself runs in normal code and
// not inside the handler.
std::atomic<bool> g_peerStop(false);

// Null data and one-byte messages get no echo. OnRawBack applies the same test, so both ends agree
// on what counts as a message.
void PeerRawEcho(unsigned long, unsigned int client, char* data, unsigned long len, void*) {
  if (data != nullptr && len > 1) zuNetSendMsg(g_peerKnet, client, data, len);
}

ZuErr PeerEcho(const char*, void* data, tagNetDataType, tagNetTransferData t, tagRAZConnHndl h,
               void*) {
  // Passing back the transfer data of the request marks this as its answer; both the synchronous
  // and the tunnelled round trips depend on that.
  VID_IDE_SendMsgFeedBack(h, "BENCH_EchoReply", t, NETDATA_TYPE_RAZ_PROTOCOL, data,
                          MSG_CATEGORY_DATAFEEDBACK);
  return ZU_ErrSuccess;
}

ZuErr PeerNote(const char*, void* data, tagNetDataType, tagNetTransferData, tagRAZConnHndl h,
               void*) {
  // A note is answered with a new message and not with feedback, so the sender counts notes coming
  // back instead of waiting on any one of them.
  VID_IDE_SendMsg(h, "BENCH_NoteBack", NETDATA_TYPE_RAZ_PROTOCOL, data, MSG_CATEGORY_NOTICE);
  return ZU_ErrSuccess;
}

// Runs the far end until SIGTERM. It returns 2 if the directory or the configuration cannot be
// prepared and 1 if the SDK or KNet does not start; in those cases READY is never printed and
// TheRig gives up.
int RunPeer(const char* dir, int sdkPort, int rawPort, int virPort) {
  signal(SIGTERM, [](int) { g_peerStop = true; });
  if (chdir(dir) != 0) return 2;
  FILE* fp = fopen("config.xml", "w");
  if (fp == nullptr) return 2;
  // Two listening connections are described, a direct one and a virtual one. The file is written
  // to the current directory before the SDK is initialised.
  fprintf(fp,
          "<CONFIG><CONN><IS_SERVER>1</IS_SERVER><IS_VIRTUAL>0</IS_VIRTUAL><IP>127.0.0.1</IP>"
          "<PORT>%d</PORT><DESC>bench</DESC><ServType></ServType></CONN>"
          "<CONN><IS_SERVER>1</IS_SERVER><IS_VIRTUAL>1</IS_VIRTUAL><IP>127.0.0.1</IP>"
          "<PORT>%d</PORT><DESC>vir</DESC><ServType></ServType></CONN></CONFIG>\n",
          sdkPort, virPort);
  fclose(fp);
  VAZ_UVE_Init(0, 0, nullptr);
  // Handlers are registered before the start so that the first command to arrive already finds
  // them.
  VID_IDE_RegisterCommandCB("BENCH_Echo", PeerEcho, nullptr);
  VID_IDE_RegisterCommandCB("BENCH_Note", PeerNote, nullptr);
  if (!VAZ_UVE_Start()) return 1;
  g_peerKnet = zuCreateKNet(PeerRawEcho, rawPort, nullptr);
  if (g_peerKnet == nullptr) return 1;
  // Printed once both servers are up, as TheRig connects as soon as it reads this. The flush is
  // needed because stdout is a pipe here and would otherwise hold the line in its buffer.
  printf("READY\n");
  fflush(stdout);
  while (!g_peerStop) usleep(10000);
  zuDestroyKNet(g_peerKnet);
  VAZ_UVE_UnInit();
  return 0;
}

// ---------------------------------------------------------------- this end

struct Rig {
  pid_t peer = -1;
  std::string dir;
  int sdkPort = 0;
  int rawPort = 0;
  int virPort = 0;
  // -1 means not connected yet. OnAdded stores the handle number while TheRig polls for it, hence
  // the atomics.
  std::atomic<int> conn{-1};
  std::atomic<int> relayConn{-1};  // the relay's connection to the virtual network
  Counter tunnelled;               // replies that came back through the tunnel
  Counter notesBack;
  HKELM_NET raw = nullptr;
  unsigned rawSock = 0;
  Counter rawBack;
  bool ok = false;
};
Rig* g_rig = nullptr;

// Both client connections announce themselves here and are told apart by port: virPort is the
// relay, anything else the direct connection.
ZuErr OnAdded(const char*, void*, tagNetDataType, tagNetTransferData, tagRAZConnHndl h, void*) {
  tagRAZConnInfo info;
  if (VID_IDE_GetConnInfo(h, &info) != ZU_ErrSuccess) return ZU_ErrSuccess;
  (info.nPort == g_rig->virPort ? g_rig->relayConn : g_rig->conn) = h.number;
  return ZU_ErrSuccess;
}
ZuErr OnTunnelled(const char*, void*, tagNetDataType, tagNetTransferData, tagRAZConnHndl,
                  void*) {
  g_rig->tunnelled.Add();
  return ZU_ErrSuccess;
}
ZuErr OnNoteBack(const char*, void*, tagNetDataType, tagNetTransferData, tagRAZConnHndl, void*) {
  g_rig->notesBack.Add();
  return ZU_ErrSuccess;
}
void OnRawBack(unsigned long, unsigned int, char* data, unsigned long len, void*) {
  if (data != nullptr && len > 1) g_rig->rawBack.Add();
}

std::string g_self;

// Starts the far end and connects to it the first time; later calls return the same Rig, even if
// the set-up failed. Each early return leaves ok false, which makes the benchmarks skip.
Rig& TheRig() {
  if (g_rig != nullptr) return *g_rig;
  g_rig = new Rig;  // lives to the end of the process; the peer is ended at exit
  Rig& r = *g_rig;
  // mkdtemp writes the final name into its argument, so this must be a writable array.
  char tmpl[] = "/tmp/zu_sdk_bench.XXXXXX";
  r.dir = mkdtemp(tmpl);
  r.sdkPort = zubench::FreePort();
  r.rawPort = zubench::FreePort();
  r.virPort = zubench::FreePort();
  int out[2];
  if (pipe(out) != 0) return r;
  std::string sdkPort = std::to_string(r.sdkPort), rawPort = std::to_string(r.rawPort);
  std::string virPort = std::to_string(r.virPort);
  std::string peerDir = r.dir + "/peer";
  mkdir(peerDir.c_str(), 0755);
  // The pointers refer to the strings above, which must stay alive and unchanged until execv. The
  // list ends with a null pointer, as execv requires.
  std::vector<char*> args = {&g_self[0], const_cast<char*>("--peer"), &peerDir[0], &sdkPort[0],
                             &rawPort[0], &virPort[0], nullptr};
  // The fork comes before this process starts the SDK, and the child does nothing but rearrange
  // descriptors and call execv.
  r.peer = fork();
  if (r.peer == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    execv(args[0], args.data());
    // Reached when execv fails. _exit avoids running the parent's exit handlers and flushing its
    // copied output buffers a second time.
    _exit(127);
  }
  // With the parent's copy of the write end closed, read returns 0 if the peer dies, and the loop
  // below ends instead of waiting out its limit.
  close(out[1]);
  std::string text;
  pollfd p = {out[0], POLLIN, 0};
  // READY may arrive in pieces, so the text is gathered until it is complete. The 20-second limit
  // applies to each wait, not to the whole loop.
  while (text.find("READY") == std::string::npos && poll(&p, 1, 20000) > 0) {
    char buf[128];
    ssize_t n = read(out[0], buf, sizeof(buf));
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  close(out[0]);
  if (text.find("READY") == std::string::npos) return r;
  // The order matters: this end's SDK stops first, then the peer is ended and waited for, and then
  // the directory it works in is removed.
  atexit([] {
    VAZ_UVE_UnInit();
    if (g_rig->peer > 0) {
      kill(g_rig->peer, SIGTERM);
      waitpid(g_rig->peer, nullptr, 0);
    }
    std::string rm = "rm -rf " + g_rig->dir;
    if (system(rm.c_str()) != 0) fprintf(stderr, "could not remove %s\n", g_rig->dir.c_str());
  });
  if (chdir(r.dir.c_str()) != 0) return r;
  VAZ_UVE_Init(0, 0, nullptr);
  // Registered before the SDK starts, since TheRig learns its connection handles from the ADDCONN
  // event alone.
  VID_IDE_RegisterCommandCB(RAZ_EVENT_COMMAND_ADDCONN, OnAdded, nullptr);
  VID_IDE_RegisterCommandCB("BENCH_NoteBack", OnNoteBack, nullptr);
  VID_IDE_RegisterCommandCB("VID_IDEWORK_VIR_SEND", OnTunnelled, nullptr);
  VAZ_UVE_Start();
  VAZ_UVE_StartNetWork("127.0.0.1", r.sdkPort, TYPE_CLIENT);
  VAZ_UVE_StartNetWork("127.0.0.1", r.virPort, TYPE_CLIENT);
  // Waits at most about 10 seconds, 1000 steps of 10 ms, for both connections.
  for (int i = 0; i < 1000 && (r.conn < 0 || r.relayConn < 0); ++i) usleep(10000);
  if (r.relayConn >= 0) {
    // The relay announces one remote peer, index 1, to the far end's virtual network.
    HCommonObj change = nullptr;
    CreateCommonObj(&change);
    int zero = 0, one = 1, type = TYPE_SERVER, sock = 0;
    bool add = true;
    char* ip = const_cast<char*>("127.0.0.1");
    AddKeyValue(change, "RAZ_VIR_MsgType_0", DC_TYPE_INT, &zero, 1);
    AddKeyValue(change, "IsAddConn", DC_TYPE_BOOL, &add, 1);
    AddKeyValue(change, "ConnIndex", DC_TYPE_INT, &one, 1);
    AddKeyValue(change, "ConnType", DC_TYPE_INT, &type, 1);
    AddKeyValue(change, "ConnPort", DC_TYPE_INT, &r.virPort, 1);
    // Binary values are given as the address of a pointer plus a length; 10 is the nine characters
    // of the address and the terminating zero.
    AddKeyValue(change, "ConnSrcIP", DC_TYPE_BINARY, &ip, 10);
    AddKeyValue(change, "ConnDstIP", DC_TYPE_BINARY, &ip, 10);
    AddKeyValue(change, "ConnSock", DC_TYPE_INT, &sock, 1);
    VID_IDE_SendMsg(tagRAZConnHndl{r.relayConn}, "RAZ_VIR_CHANGE", NETDATA_TYPE_RAZ_PROTOCOL,
                    change, MSG_CATEGORY_NOTICE);
    DestroyCommonObj(change);
    // Nothing confirms the notice, so the far end gets 100 ms to take in the new remote peer
    // before a tunnelled request names it.
    usleep(100000);
  }
  r.raw = zuCreateKNet(OnRawBack, -1, nullptr);
  // The raw connection is tried only if the direct SDK connection and the KNet object exist.
  // relayConn is not part of ok, so the direct benchmarks can run without the tunnel.
  r.ok = r.conn >= 0 && r.raw != nullptr &&
         zuNetConnect(r.raw, inet_addr("127.0.0.1"), r.rawPort, r.rawSock) != 0;
  return r;
}

// One request from the remote peer behind the relay, answered through the tunnel.
void TunnelRoundTrip_ours(benchmark::State& state) {
  Rig& r = TheRig();
  if (!r.ok || r.relayConn < 0) {
    state.SkipWithError("no peer");
    return;
  }
  HCommonObj obj = nullptr;
  CreateCommonObj(&obj);
  // remote is 1, the ConnIndex that TheRig announced to the virtual network.
  int v = 1, msgType = 1, remote = 1;
  char id[] = "remote-id";
  char* idp = id;
  tagRAZConnHndl h = {r.relayConn.load()};
  for (auto _ : state) {
    AddKeyValue(obj, "RAZ_VIR_MsgType_0", DC_TYPE_INT, &msgType, 1);
    AddKeyValue(obj, "RAZ_VIR_RECV_CONN_0", DC_TYPE_INT, &remote, 1);
    AddKeyValue(obj, "RAZ_VIR_RECV_Trans_0", DC_TYPE_BINARY, &idp, sizeof(id));
    AddKeyValue(obj, "v", DC_TYPE_INT, &v, 1);
    // The target is read before sending, so a reply that comes back before WaitFor begins still
    // counts: from 5, it waits for 6.
    uint64_t target = r.tunnelled.Now() + 1;
    VID_IDE_SendMsg(h, "BENCH_Echo", NETDATA_TYPE_RAZ_PROTOCOL, obj, MSG_CATEGORY_NOTICE);
    if (!r.tunnelled.WaitFor(target, 10000)) {
      state.SkipWithError("tunnelled reply lost");
      break;
    }
  }
  DestroyCommonObj(obj);
}

// Sorts in place and picks by index: the 300 samples of a full run give us[150] for p50 and
// us[297] for p99.
void Percentiles(benchmark::State& state, std::vector<double>& us) {
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  state.counters["p50_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

void RoundTrip_ours(benchmark::State& state) {
  Rig& r = TheRig();
  if (!r.ok) {
    state.SkipWithError("no peer");
    return;
  }
  HCommonObj obj = nullptr;
  CreateCommonObj(&obj);
  int v = 1;
  AddKeyValue(obj, "v", DC_TYPE_INT, &v, 1);
  tagRAZConnHndl h = {r.conn.load()};
  std::vector<double> us;
  for (auto _ : state) {
    void* reply = nullptr;
    tagNetDataType type = NETDATA_TYPE_MAX;
    double t0 = NowUs();
    // The call fills in both the reply and its type. The type is needed again to release the
    // reply, which happens after the time is taken.
    if (VID_IDE_SendSyncMsg(h, "BENCH_Echo", NETDATA_TYPE_RAZ_PROTOCOL, obj, MSG_CATEGORY_REQUEST,
                            nullptr, &reply, &type) != ZU_ErrSuccess) {
      state.SkipWithError("request failed");
      break;
    }
    us.push_back(NowUs() - t0);
    VID_IDE_ReleaseFeedBackNetData(reply, type);
  }
  DestroyCommonObj(obj);
  Percentiles(state, us);
}

void RoundTrip_base(benchmark::State& state) {
  Rig& r = TheRig();
  if (!r.ok) {
    state.SkipWithError("no peer");
    return;
  }
  std::vector<char> frame(300, 'x');  // about the size of a small SDK message
  std::vector<double> us;
  for (auto _ : state) {
    uint64_t target = r.rawBack.Now() + 1;
    double t0 = NowUs();
    zuNetSendMsg(r.raw, r.rawSock, frame.data(), frame.size());
    if (!r.rawBack.WaitFor(target)) {
      state.SkipWithError("no echo");
      break;
    }
    us.push_back(NowUs() - t0);
  }
  Percentiles(state, us);
}

const int kBatch = 200;

void AsyncMessages_ours(benchmark::State& state) {
  Rig& r = TheRig();
  if (!r.ok) {
    state.SkipWithError("no peer");
    return;
  }
  HCommonObj obj = nullptr;
  CreateCommonObj(&obj);
  int v = 1;
  AddKeyValue(obj, "v", DC_TYPE_INT, &v, 1);
  tagRAZConnHndl h = {r.conn.load()};
  for (auto _ : state) {
    // The 200 notes go out without waiting in between, and the batch ends when as many have come
    // back, so the rate covers both directions.
    uint64_t target = r.notesBack.Now() + kBatch;
    for (int i = 0; i < kBatch; ++i) {
      VID_IDE_SendMsg(h, "BENCH_Note", NETDATA_TYPE_RAZ_PROTOCOL, obj, MSG_CATEGORY_NOTICE);
    }
    if (!r.notesBack.WaitFor(target, 60000)) {
      state.SkipWithError("messages lost");
      break;
    }
  }
  DestroyCommonObj(obj);
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void AsyncMessages_base(benchmark::State& state) {
  Rig& r = TheRig();
  if (!r.ok) {
    state.SkipWithError("no peer");
    return;
  }
  std::vector<char> frame(300, 'x');
  for (auto _ : state) {
    uint64_t target = r.rawBack.Now() + kBatch;
    for (int i = 0; i < kBatch; ++i) zuNetSendMsg(r.raw, r.rawSock, frame.data(), frame.size());
    if (!r.rawBack.WaitFor(target, 60000)) {
      state.SkipWithError("echoes lost");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

}  // namespace

// Names "X/ours" and "X/base" are paired by bench/run.sh.
BENCHMARK(RoundTrip_ours)->Name("SdkRoundTrip/ours")->Iterations(300)->UseRealTime();
BENCHMARK(RoundTrip_base)->Name("SdkRoundTrip/base")->Iterations(300)->UseRealTime();
BENCHMARK(AsyncMessages_ours)->Name("SdkAsyncMessages/ours")->Iterations(3)->UseRealTime();
BENCHMARK(AsyncMessages_base)->Name("SdkAsyncMessages/base")->Iterations(3)->UseRealTime();
BENCHMARK(TunnelRoundTrip_ours)->Name("SdkTunnelRoundTrip/ours")->Iterations(300)->UseRealTime();
// The baseline of the tunnel is the direct SDK round trip and not raw KNet, so the pair shows what
// the tunnel itself adds.
BENCHMARK(RoundTrip_ours)->Name("SdkTunnelRoundTrip/base")->Iterations(300)->UseRealTime();

int main(int argc, char** argv) {
  // Checked before the benchmark library sees the arguments. Six entries are needed: the program,
  // the flag, the directory and three ports.
  if (argc >= 6 && strcmp(argv[1], "--peer") == 0) {
    return RunPeer(argv[2], atoi(argv[3]), atoi(argv[4]), atoi(argv[5]));
  }
  char self[4096];
  // readlink does not add a terminating zero, so the string is built from the returned length.
  // argv[0] is used if the link cannot be read.
  ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  g_self = n > 0 ? std::string(self, static_cast<size_t>(n)) : argv[0];
  // A write to a closed connection then returns an error instead of ending the process. The
  // setting survives execv, so it holds in the peer too, whose stdout pipe loses its reader once
  // READY has been read.
  signal(SIGPIPE, SIG_IGN);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
