// SDK modules against plain code doing the same work: logger lines into a day file, status
// broadcasts to subscribers over a loopback network.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "BenchUtil.h"
#include "file/ZuFile.h"
#include "raz/RAD_Izovid.h"
#include "raz/REV_Azadid.h"
#include "raz/VID_IDE_SDK.h"
#include "time/ZuTime.h"
#include "types/CommonObj.h"

namespace {

// Each benchmark works in a fresh temporary folder of its own.
std::string EnterTempDir() {
  // mkdtemp writes the chosen name over the X's, so the template has to be a writable array and
  // not a string literal.
  char tmpl[] = "/tmp/zusdkmods.XXXXXX";
  std::string dir = mkdtemp(tmpl);
  // The benchmarks use relative paths such as "logs" and "config.xml"; if the folder change
  // failed, they would write wherever the process was started.
  if (chdir(dir.c_str()) != 0) abort();
  return dir;
}

// Steps out of the folder before deleting it. The working directory belongs to the whole process,
// so this also keeps the next benchmark from starting in a deleted folder.
void Cleanup(const std::string& dir) {
  if (chdir("/tmp") != 0) abort();
  zuDeleteDir(dir.c_str(), 1);
}

// Logger_AddLog takes a va_list, so this wrapper builds one from the variable arguments. A va_list
// is used up by the call that reads it, which is why each line starts and ends its own.
ZuErr AddLog(HANDLE_RAD_Izovid h, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  ZuErr e = Logger_AddLog(h, LOGLEVEL_INFO, "", "bench", fmt, args);
  va_end(args);
  return e;
}

void LogLinesOurs(benchmark::State& state) {
  std::string dir = EnterTempDir();
  HANDLE_VID_IDE_SDK sdk = NET_Create();
  HANDLE_RAD_Izovid logger = Logger_Create(sdk, 10, 1 << 30, "logs");
  int n = 0;
  for (auto _ : state) AddLog(logger, "line %d of the benchmark", ++n);
  // The logger was created on the sdk handle, so it goes first. Both are gone before Cleanup
  // deletes the folder that holds the log files.
  Logger_Destroy(logger);
  NET_Destroy(sdk);
  Cleanup(dir);
  state.SetItemsProcessed(state.iterations());
}

// The same steps in a plain loop: time, day folder, size check, append, close.
void LogLinesBase(benchmark::State& state) {
  std::string dir = EnterTempDir();
  int n = 0;
  for (auto _ : state) {
    char content[2048];
    snprintf(content, sizeof content, "line %d of the benchmark", ++n);
    ZuSystemTime st;
    zuGetLocalTime(&st);
    char date[32];
    zuSystemTimeFormatYmd(st, date);
    char day[256];
    snprintf(day, sizeof day, "logs/%s", date);
    struct stat info;
    // A failed stat is taken to mean that the day folder is missing. This normally happens on the
    // first line; later iterations pay only for the stat.
    if (stat(day, &info) != 0) zuCreateDir(day);
    char path[256];
    snprintf(path, sizeof path, "%s/info.log", day);
    // Called for its cost alone: the result does not influence the append.
    stat(path, &info);
    // Opening and closing the file for every line makes each iteration pay for the open, the
    // append and the flush done by fclose.
    FILE* fp = fopen(path, "a");
    fprintf(fp, "[%d][%04d-%02d-%02d %02d:%02d:%02d] [%s] Content:%s\n", 1, st.wYear, st.wMonth,
            st.wDay, st.wHour, st.wMinute, st.wSecond, "bench", content);
    fclose(fp);
  }
  Cleanup(dir);
  state.SetItemsProcessed(state.iterations());
}

// A network SDK whose server network has a client connection from the same manager.
struct Loopback {
  std::string dir;
  HANDLE_VID_IDE_SDK sdk = nullptr;
  // The same port goes into the config file and into the client connection, so the client reaches
  // the server described there. The file is complete and closed before the SDK is created.
  Loopback() {
    dir = EnterTempDir();
    int port = zubench::FreePort();
    FILE* fp = fopen("config.xml", "w");
    fprintf(fp, "<CONFIG><CONN><IS_SERVER>1</IS_SERVER><IS_VIRTUAL>0</IS_VIRTUAL><IP>127.0.0.1</IP>"
                "<PORT>%d</PORT><DESC>b</DESC><ServType></ServType></CONN></CONFIG>", port);
    fclose(fp);
    sdk = NET_Create();
    NET_Start(sdk);
    NET_StartNetWork(sdk, "127.0.0.1", port, TYPE_CLIENT);
    // Connecting is asynchronous to this thread, so it polls until both ends are listed. The wait
    // is bounded: 500 rounds of 10 ms, about 5 seconds, after which it goes on with the
    // connections it has.
    for (int i = 0; i < 500 && Conns() < 2; ++i) usleep(10000);
  }
  ~Loopback() {
    NET_Destroy(sdk);
    Cleanup(dir);
  }
  // The list is borrowed from the SDK and handed back before returning, so only the count leaves
  // this method and polling it keeps nothing.
  int Conns() {
    tagRAZConnHndl* list = nullptr;
    int n = 0;
    NET_GetConnHndls(sdk, &list, &n);
    NET_PutConnHndls(sdk, list);
    return n;
  }
};

int Publish(const char*, const char*, void*, tagRAZConnHndl) { return 0; }

ZuErr SetValue(REV_AZADID_NAME::HANDLE_REV_AZADID h, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  ZuErr e = REV_AZADID_NAME::Status_SetValueFormat(h, tagRAZConnHndl{-1}, "wnd", "key", fmt, args);
  va_end(args);
  return e;
}

void StatusBroadcastOurs(benchmark::State& state) {
  Loopback net;
  auto status = REV_AZADID_NAME::Status_Create(net.sdk);
  REV_AZADID_NAME::Status_RegItemSend(status, "wnd", "key", Publish, nullptr);
  REV_AZADID_NAME::Status_RefreshItem(status, "wnd");  // both ends subscribe
  // The subscriptions travel over the network, so this pause gives them time to arrive before
  // timing starts.
  usleep(200000);
  int n = 0;
  for (auto _ : state) SetValue(status, "value %d", ++n);
  // The status object uses net.sdk, so it is destroyed here, before net's destructor takes the SDK
  // down at the end of the function.
  REV_AZADID_NAME::Status_Destroy(status);
  state.SetItemsProcessed(state.iterations());
}

// The same object built and sent to both connections.
void StatusBroadcastBase(benchmark::State& state) {
  Loopback net;
  tagRAZConnHndl* list = nullptr;
  int count = 0;
  // The handles are fetched once and held through the timed loop, so looking them up is not part
  // of the measured cost.
  NET_GetConnHndls(net.sdk, &list, &count);
  int n = 0;
  for (auto _ : state) {
    // One object is built per iteration and sent count times: building is paid once per broadcast,
    // sending once per connection.
    HCommonObj obj = nullptr;
    CreateCommonObj(&obj);
    char value[64];
    snprintf(value, sizeof value, "value %d", ++n);
    const char* texts[3][2] = {{"WndName", "wnd"}, {"Key", "key"}, {"Value", value}};
    for (auto& t : texts) {
      const char* p = t[1];
      // The value argument is the address of the text pointer, hence the local p. The length
      // includes the terminating zero: "wnd" is passed as 4 bytes.
      AddKeyValue(obj, t[0], DC_TYPE_BINARY, &p, static_cast<unsigned>(strlen(p) + 1));
    }
    ZuSystemTime st;
    zuGetLocalTime(&st);
    AddKeyValue(obj, "SENDTIME", DC_TYPE_TIME, &st, 1);
    for (int i = 0; i < count; ++i) {
      NET_SendMsg(net.sdk, list[i], "REV_AZADID_COMMOND_SETVALUE", NETDATA_TYPE_RAZ_PROTOCOL, obj,
                  MSG_CATEGORY_NOTICE);
    }
    DestroyCommonObj(obj);
  }
  NET_PutConnHndls(net.sdk, list);
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(LogLinesOurs)->Name("LogLines/ours");
BENCHMARK(LogLinesBase)->Name("LogLines/base");
// A fixed count makes both variants do the same work and spares the trial runs the library
// otherwise uses to choose one, each of which would set up a new Loopback.
BENCHMARK(StatusBroadcastOurs)->Name("StatusBroadcast/ours")->Iterations(20000);
BENCHMARK(StatusBroadcastBase)->Name("StatusBroadcast/base")->Iterations(20000);

BENCHMARK_MAIN();
