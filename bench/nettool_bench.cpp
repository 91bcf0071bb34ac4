// File transfer between two SDK handles of this process over loopback, next to the same bytes
// copied over a plain TCP connection (files written on the far side in both), and next to as
// many synchronous 1 MiB SDK round trips as the transfer has chunks:
//   File64MiB/ours      one 64 MiB file          File64MiB/base      the same over TCP
//   Files1000x4KiB/ours 1,000 files of 4 KiB     Files1000x4KiB/base the same over TCP
//   Chunks64MiB/base    64 round trips of 1 MiB through the SDK (the transfer's floor)

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BenchUtil.h"
#include "VID_IDE_Tool/NetTool/NetToolObj.h"
#include "VID_IDE_Tool/NetTool/NetToolUpDown.h"
#include "raz/VID_IDE_SDK.h"

namespace {

namespace fs = std::filesystem;
using VID_IDE_SDK_TOOL_USE::NetToolUpDown;

// Moves files and 1 MiB chunks between a server and a client handle that P() creates once and the
// benchmarks share. Building the Pair also sets g_base, the temporary folder, so the functions
// that make source files call P() first; the folder is removed when the Pair is destroyed at exit.
// SendWithTool passes a whole folder to the upload tool, while PlainCopy streams the single files
// to a receiver thread over a socket of its own. The chunk benchmark sends its requests one after
// another, each waiting for its answer.
const size_t kMiB = 1048576;

// Empty until the Pair is built. As a global it is constructed before that function-local static
// and destroyed after it, so the Pair's destructor can still use the path.
std::string g_base;

void WriteFile(const std::string& path, size_t size) {
  std::string data(size, 'x');
  // Marks the start of each 4,096-byte block with its number, cut to one byte: block 3 gets 3, and
  // block 256, at 1 MiB, starts again at 0.
  for (size_t i = 0; i < size; i += 4096) data[i] = static_cast<char>(i / 4096);
  FILE* fp = fopen(path.c_str(), "wb");
  fwrite(data.data(), 1, data.size(), fp);
  fclose(fp);
}

struct Side {
  HANDLE_VID_IDE_SDK net = nullptr;
  std::unique_ptr<NetToolUpDown> tool;
  std::mutex lock;
  int conn = -1;
};

ZuErr OnConn(const char*, void*, tagNetDataType, tagNetTransferData, tagRAZConnHndl c, void* s) {
  Side* side = static_cast<Side*>(s);
  std::lock_guard<std::mutex> g(side->lock);
  // Keeps the first connection only; later ones leave the number alone. The lock pairs with the
  // one taken by the loop in Pair's constructor.
  if (side->conn < 0) side->conn = c.number;
  return ZU_ErrSuccess;
}

// Answers with an empty object, so the payload travels one way only. The request's own transfer
// data t goes back with the answer, which ties it to the sender that is waiting.
ZuErr OnChunk(const char*, void*, tagNetDataType, tagNetTransferData t, tagRAZConnHndl c,
              void* s) {
  VID_IDE_SDK_TOOL::ObjPtr none = VID_IDE_SDK_TOOL::NewObj();
  NET_SendMsgFeedBack(static_cast<Side*>(s)->net, c, "RECV_OK", t, NETDATA_TYPE_RAZ_PROTOCOL,
                      none.get(), MSG_CATEGORY_DATAFEEDBACK);
  return ZU_ErrSuccess;
}

ZuErr AcceptInto(unsigned, char* path, void*) {
  // Writes at most 256 bytes including the terminator, so a longer path would be cut. ZU_ErrYes
  // accepts the upload.
  snprintf(path, 256, "%s/recv", g_base.c_str());
  return ZU_ErrYes;
}

// Server and client handles joined once for the whole program.
struct Pair {
  Side server, client;
  tagRAZConnHndl toServer = {-1};
  Pair() {
    // The process id in the name keeps the folders of two simultaneous runs apart.
    g_base = (fs::temp_directory_path() / ("nettool_bench_" + std::to_string(getpid()))).string();
    fs::create_directories(g_base + "/recv");
    int port = zubench::FreePort();
    // Both handles get their callbacks before any network is started, so the connection event
    // cannot arrive ahead of OnConn.
    for (Side* s : {&server, &client}) {
      s->net = NET_Create();
      NET_RegisterCommandCB(s->net, RAZ_EVENT_COMMAND_ADDCONN, OnConn, s);
      NET_RegisterCommandCB(s->net, "BENCH_Chunk", OnChunk, s);
      NET_Start(s->net);
      s->tool.reset(new NetToolUpDown(s->net));
    }
    server.tool->RegisterSetUpLoadPath(AcceptInto, nullptr);
    NET_StartNetWork(server.net, "127.0.0.1", port, TYPE_SERVER);
    NET_StartNetWork(client.net, "127.0.0.1", port, TYPE_CLIENT);
    // 2,000 turns of 5 ms give the connection about ten seconds to be reported. Without a report
    // the number stays at -1.
    for (int i = 0; i < 2000; ++i) {
      std::lock_guard<std::mutex> g(client.lock);
      if (client.conn >= 0) break;
      usleep(5000);
    }
    toServer.number = client.conn;
  }
  ~Pair() {
    for (Side* s : {&client, &server}) {
      // Each tool was built on its handle, so it has to go before NET_Destroy.
      s->tool.reset();
      NET_Destroy(s->net);
    }
    fs::remove_all(g_base);
  }
};

Pair& P() {
  static Pair pair;
  return pair;
}

void SendWithTool(benchmark::State& state, const std::string& src, size_t bytes) {
  Pair& p = P();
  for (auto _ : state) {
    // The list ends with a null pointer. Its one entry is a folder, so a single call covers the
    // 1,000 small files just as it does the big one.
    const char* paths[] = {src.c_str(), nullptr};
    if (p.client.tool->AskUpLoadSync(p.toServer, 0, 100, 1, paths, 600) != ZU_ErrSuccess) {
      state.SkipWithError("transfer failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// ---- plain TCP: [u32 name length][name][u64 size][bytes] per file, one byte back at the end

bool ReadFull(int fd, void* buf, size_t n) {
  char* p = static_cast<char*>(buf);
  while (n > 0) {
    // A read on a stream socket may return fewer bytes than asked for, so the loop goes on until n
    // is used up. False means an error or that the other end has closed.
    ssize_t r = read(fd, p, n);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

bool WriteFull(int fd, const void* buf, size_t n) {
  const char* p = static_cast<const char*>(buf);
  while (n > 0) {
    ssize_t r = write(fd, p, n);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

void PlainCopy(benchmark::State& state, const std::vector<std::string>& files, size_t bytes) {
  int lsock = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  // The port in the zeroed address is 0, so the system picks a free one; getsockname writes it
  // back into a, which connect uses below.
  bind(lsock, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  getsockname(lsock, reinterpret_cast<sockaddr*>(&a), &len);
  // Listening starts before the client connects, so the connection can complete in the backlog
  // even if the receiver thread has not reached accept yet.
  listen(lsock, 1);
  std::string out = g_base.empty() ? "/tmp" : g_base;
  std::thread receiver([&] {
    int c = accept(lsock, nullptr, nullptr);
    std::vector<char> buf(kMiB);
    for (;;) {
      uint32_t nameLen = 0;
      if (!ReadFull(c, &nameLen, 4)) break;
      // No file has an empty name, so length 0 is free to mark the end of a round. The connection
      // stays open for the next one.
      if (nameLen == 0) {  // end of one round
        char ack = 1;
        WriteFull(c, &ack, 1);
        continue;
      }
      std::string name(nameLen, '\0');
      uint64_t size = 0;
      if (!ReadFull(c, &name[0], nameLen) || !ReadFull(c, &size, 8)) break;
      FILE* fp = fopen((out + "/plain_" + name).c_str(), "wb");
      while (size > 0) {
        size_t n = size < buf.size() ? static_cast<size_t>(size) : buf.size();
        if (!ReadFull(c, buf.data(), n)) break;
        // The bytes are read from the socket even when the file could not be opened; if they were
        // left there, the next name length would be taken from file data.
        if (fp != nullptr) fwrite(buf.data(), 1, n, fp);
        size -= n;
      }
      if (fp != nullptr) fclose(fp);
    }
    close(c);
  });
  int s = socket(AF_INET, SOCK_STREAM, 0);
  connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  std::vector<char> buf(kMiB);
  for (auto _ : state) {
    for (const std::string& f : files) {
      std::string name = fs::path(f).filename().string();
      // The numbers go out in the machine's own byte order, which is enough because both ends are
      // in this process.
      uint32_t nameLen = static_cast<uint32_t>(name.size());
      uint64_t size = fs::file_size(f);
      WriteFull(s, &nameLen, 4);
      WriteFull(s, name.data(), name.size());
      WriteFull(s, &size, 8);
      FILE* fp = fopen(f.c_str(), "rb");
      size_t n;
      while ((n = fread(buf.data(), 1, buf.size(), fp)) > 0) WriteFull(s, buf.data(), n);
      fclose(fp);
    }
    // The receiver answers only after it has closed the last file, so the measured time includes
    // writing on the far side and not just filling socket buffers.
    uint32_t end = 0;
    char ack = 0;
    WriteFull(s, &end, 4);
    ReadFull(s, &ack, 1);
  }
  // Closing first makes the receiver's next read return 0, which ends its loop. Joining before the
  // close would wait forever.
  close(s);
  receiver.join();
  close(lsock);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

std::string BigFile() {
  // Builds the Pair before the static below reads g_base. The file is written on the first call
  // only, and the result is the folder, not the file.
  P();
  static std::string path = [] {
    std::string p = g_base + "/src_big";
    fs::create_directories(p);
    WriteFile(p + "/big.bin", 64 * kMiB);
    return p;
  }();
  return path;
}

std::string SmallFiles() {
  P();
  static std::string path = [] {
    std::string p = g_base + "/src_small";
    fs::create_directories(p);
    // 1,000 files of 4,096 bytes make the 4,096,000 bytes that the callers report.
    for (int i = 0; i < 1000; ++i) WriteFile(p + "/f" + std::to_string(i), 4096);
    return p;
  }();
  return path;
}

void BM_File64MiB_ours(benchmark::State& state) { SendWithTool(state, BigFile(), 64 * kMiB); }
void BM_File64MiB_base(benchmark::State& state) {
  PlainCopy(state, {BigFile() + "/big.bin"}, 64 * kMiB);
}
void BM_Files1000_ours(benchmark::State& state) { SendWithTool(state, SmallFiles(), 4096000); }
void BM_Files1000_base(benchmark::State& state) {
  std::vector<std::string> files;
  for (int i = 0; i < 1000; ++i) files.push_back(SmallFiles() + "/f" + std::to_string(i));
  PlainCopy(state, files, 4096000);
}
void BM_Chunks64MiB_base(benchmark::State& state) {
  Pair& p = P();
  std::string chunk(kMiB, 'c');
  // The object is built once and sent in each round trip, so filling it is not timed. 64 trips of
  // 1 MiB carry as much as the big file.
  VID_IDE_SDK_TOOL::ObjPtr obj = VID_IDE_SDK_TOOL::NewObj();
  VID_IDE_SDK_TOOL::ObjSetBytes(obj.get(), "NET_TOOL_FILE_DATA", chunk.data(),
                                static_cast<unsigned>(chunk.size()));
  for (auto _ : state) {
    for (int i = 0; i < 64; ++i) {
      char cmd[32] = {0};
      if (NET_SendSyncMsgEx(p.client.net, p.toServer, "BENCH_Chunk", NETDATA_TYPE_RAZ_PROTOCOL,
                            obj.get(), MSG_CATEGORY_REQUEST, cmd, nullptr, nullptr, 20) !=
          ZU_ErrSuccess) {
        state.SkipWithError("round trip failed");
        return;
      }
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 64 * kMiB));
}

// Much of the work is done by other threads, so CPU time of the calling thread would leave it out;
// real time covers both ends.
BENCHMARK(BM_File64MiB_ours)->Name("File64MiB/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_File64MiB_base)->Name("File64MiB/base")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Chunks64MiB_base)->Name("Chunks64MiB/base")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Files1000_ours)->Name("Files1000x4KiB/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Files1000_base)->Name("Files1000x4KiB/base")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
