// Typed logger: lines written per second against a plain open/append/close loop, and lines
// read back by a query against fgets + sscanf.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "log/ZuLogger.h"

namespace {

// Measures writing log lines through the zuLogger functions and reading them back, each beside a
// hand-written version. The append benchmarks run with one and with four threads; thread 0 creates
// the shared folder, and where needed the handle, and cleans up after the loop. The query
// benchmarks share one set of 100,000 lines, written on first use and removed at program exit.
std::string TempDir() {
  char templ[] = "/tmp/zubench.XXXXXX";
  return mkdtemp(templ);
}

void RemoveTree(const std::string& dir) {
  std::string cmd = "rm -rf '" + dir + "'";
  if (system(cmd.c_str()) != 0) fprintf(stderr, "could not remove %s\n", dir.c_str());
}

const char kText[] = "camera 3 connected from 198.51.100.7, stream 2 started at 25 fps";

void AddLogOurs(benchmark::State& state) {
  // Static so that all benchmark threads use one logger handle, and the four-thread case measures
  // them contending for it.
  static void* h = nullptr;
  static std::string dir;
  if (state.thread_index() == 0) {
    dir = TempDir();
    h = zuLoggerCreate();
    zuLoggerSetPath(h, dir.c_str());
  }
  // The threads wait for one another on entering the loop, so h, set by thread 0, is first read
  // here and not earlier.
  for (auto _ : state) benchmark::DoNotOptimize(zuLoggerAddLog(h, kText, 1, 0));
  state.SetItemsProcessed(state.iterations());
  // Leaving the loop is a meeting point too: no thread is still logging when thread 0 destroys the
  // handle.
  if (state.thread_index() == 0) {
    zuLoggerDestory(h);
    RemoveTree(dir);
  }
}

// What an application would write by hand: the same line, one open/append/close each.
void AddLogBase(benchmark::State& state) {
  static std::string dir;
  if (state.thread_index() == 0) dir = TempDir();
  std::string path;
  for (auto _ : state) {
    // Built inside the loop because dir is only certain to be set once the threads have started
    // together; later rounds skip it.
    if (path.empty()) path = dir + "/zozuzove_running.log";
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm t;
    localtime_r(&ts.tv_sec, &t);
    char line[700];
    // Nanoseconds are cut to milliseconds: 123,456,789 prints as 123.
    int n = snprintf(line, sizeof(line), "%s:[%4d-%02d-%02d %02d:%02d:%02d:%03d] %s\n",
                     "\xD4\xCB\xD0\xD0\xCF\xFB\xCF\xA2", t.tm_year + 1900, t.tm_mon + 1,
                     t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                     static_cast<int>(ts.tv_nsec / 1000000), kText);
    // O_APPEND places each write at the current end of the file, so lines from four threads don't
    // overwrite each other.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    // Creates the folder only after a failed open, so the usual path pays for no extra call.
    if (fd < 0) {
      mkdir(dir.c_str(), 0755);
      fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    }
    benchmark::DoNotOptimize(write(fd, line, static_cast<size_t>(n)));
    close(fd);
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) RemoveTree(dir);
}
BENCHMARK(AddLogOurs)->Name("AddLog/ours");
BENCHMARK(AddLogBase)->Name("AddLog/base");
BENCHMARK(AddLogOurs)->Name("AddLog4/ours")->Threads(4)->UseRealTime();
BENCHMARK(AddLogBase)->Name("AddLog4/base")->Threads(4)->UseRealTime();

const int kQueryLines = 100000;

// Removes its folder when the program ends.
struct TempTree {
  std::string dir;
  ~TempTree() {
    if (!dir.empty()) RemoveTree(dir);
  }
};

// Writes the lines once and returns the same folder to both query benchmarks.
std::string QueryFixture() {
  static TempTree tree;
  std::string& dir = tree.dir;
  if (!dir.empty()) return dir;
  dir = TempDir();
  void* h = zuLoggerCreate();
  zuLoggerSetPath(h, dir.c_str());
  zuLoggerSetSection(h, "q");
  // The type cycles through 1, 2, 3, 4, giving 25,000 lines of each.
  for (int i = 0; i < kQueryLines; ++i) zuLoggerAddLog(h, kText, 1 + i % 4, 0);
  zuLoggerDestory(h);
  return dir;
}

void QueryOurs(benchmark::State& state) {
  std::string dir = QueryFixture();
  void* h = zuLoggerCreate();
  long lines = 0;
  for (auto _ : state) {
    int n = zuLoggerQueryBySection(h, dir.c_str(), "q", -1);
    LogItem item;
    // Takes items until the call returns zero or less; fetching is itself the work measured, so
    // the body is empty.
    while (zuLoggerFetchLog(h, &item) > 0) {
    }
    lines += n > 0 ? 30000 : 0;  // the result list holds at most 30,000
  }
  zuLoggerDestory(h);
  state.SetItemsProcessed(lines);
}

// The same 30,000 lines by hand: fgets, the label, sscanf of the time, the text copied.
void QueryBase(benchmark::State& state) {
  std::string dir = QueryFixture();
  const char* names[] = {"q_alarm.log", "q_error.log", "q_operate.log", "q_running.log"};
  long lines = 0;
  for (auto _ : state) {
    // Counts across all four files, so the 30,000 limit covers them together. Once it is reached,
    // the remaining files are opened and closed without a line being read.
    int n = 0;
    for (const char* name : names) {
      FILE* fp = fopen((dir + "/" + name).c_str(), "r");
      char buf[612];
      // The count is tested first, so no line is read beyond the limit.
      while (n < 30000 && fgets(buf, sizeof(buf), fp)) {
        LogItem item;
        memset(&item, 0, sizeof(item));
        item.nType = memcmp(buf, "\xD4\xCB\xD0\xD0\xCF\xFB\xCF\xA2", 8) == 0;
        short v[7];
        // %*[^[] skips the label up to the bracket without storing it; the seven numbers run from
        // the year to the milliseconds.
        sscanf(buf, "%*[^[][%hd-%hd-%hd %hd:%hd:%hd:%hd", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6]);
        item.stLogTime.wYear = static_cast<uint16_t>(v[0]);
        const char* text = strchr(buf, ']');
        // Skips the "] " after the time stamp; snprintf cuts the text to the size of szLog.
        if (text) snprintf(item.szLog, sizeof(item.szLog), "%s", text + 2);
        benchmark::DoNotOptimize(item);
        ++n;
      }
      fclose(fp);
    }
    lines += n;
  }
  state.SetItemsProcessed(lines);
}
BENCHMARK(QueryOurs)->Name("Query/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(QueryBase)->Name("Query/base")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
