// Storage housekeeping: one cleaner pass over 1,000 leaves of 200 files against an nftw walk
// of the same tree; 10,000 new files seen through the path monitor against a raw inotify loop;
// dated log lines against fopen/fputs/fclose.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BenchUtil.h"
#include "file/ZuDatedLog.h"
#include "file/ZuPathMonitor.h"
#include "file/cleaner/ZuRecordCleaner.h"

namespace {

// Times storage chores next to hand-written equivalents: a cleaner pass over a large tree, reports
// of new files in a folder, and appending a dated log line. The cleaner pair shares one tree that
// is built on first use, while the other benchmarks make their own folders and remove them when
// done. The monitor benchmarks pass in a Counting client and wait on its counter, so a file is
// finished only when its report has arrived. Around the cleaner and monitor work, descriptor 1
// points at /dev/null and is put back afterwards.
std::string TempDir() {
  char templ[] = "/tmp/zubench.XXXXXX";
  return mkdtemp(templ);
}

// The quotes keep a path with spaces as one shell argument. A failure is only reported, so the
// benchmark run goes on.
void RemoveTree(const std::string& dir) {
  std::string cmd = "rm -rf '" + dir + "'";
  if (system(cmd.c_str()) != 0) fprintf(stderr, "could not remove %s\n", dir.c_str());
}

// 1,000 leaves of 200 files: rec/dNN/lNNN/fNNN, all young enough to stay.
// Removes its folder when the program ends.
struct TempTree {
  std::string dir;
  ~TempTree() {
    if (!dir.empty()) RemoveTree(dir);
  }
};

// Builds the tree on the first call and returns the same path afterwards: 10 * 100 * 200 = 200,000
// empty files. The static TempTree removes it at program exit.
const std::string& Tree() {
  static TempTree tree;
  std::string& dir = tree.dir;
  // A non-empty path doubles as the mark that the tree has been built.
  if (!dir.empty()) return dir;
  dir = TempDir();
  mkdir((dir + "/rec").c_str(), 0755);
  for (int d = 0; d < 10; ++d) {
    std::string day = dir + "/rec/d" + std::to_string(d);
    mkdir(day.c_str(), 0755);
    for (int l = 0; l < 100; ++l) {
      std::string leaf = day + "/l" + std::to_string(l);
      mkdir(leaf.c_str(), 0755);
      for (int f = 0; f < 200; ++f) {
        int fd = open((leaf + "/f" + std::to_string(f)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        close(fd);
      }
    }
  }
  return dir;
}

void CleanerPassOurs(benchmark::State& state) {
  CSmartRecordCleaner cleaner;
  // Calling Tree() here, ahead of the loop, keeps the creation of the files out of the measured
  // passes.
  cleaner.AddPath((Tree() + "/rec").c_str(), 100000, 0);
  // Keeps a second descriptor for the real standard output, because dup2 below replaces descriptor
  // 1.
  int saved = dup(1);
  int null = open("/dev/null", O_WRONLY);
  dup2(null, 1);  // the pass announces itself on standard output
  for (auto _ : state) cleaner.DoMyWork();
  // Text still in the stdio buffer must go to /dev/null now; flushed after the next line, it would
  // land in the benchmark's own output.
  fflush(stdout);
  dup2(saved, 1);
  close(null);
  close(saved);
}

// Lives at file scope because nftw gives its callback no user pointer.
std::atomic<long> g_entries{0};
int CountEntry(const char*, const struct stat*, int, struct FTW*) {
  ++g_entries;
  // Zero tells nftw to go on; another value would end the walk early.
  return 0;
}

void CleanerPassBase(benchmark::State& state) {
  // At most 64 folders are held open at a time, and FTW_PHYS reports symbolic links without
  // following them.
  for (auto _ : state) nftw((Tree() + "/rec").c_str(), &CountEntry, 64, FTW_PHYS);
  benchmark::DoNotOptimize(g_entries.load());
}
BENCHMARK(CleanerPassOurs)->Name("CleanerPass/ours")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(CleanerPassBase)->Name("CleanerPass/base")->Unit(benchmark::kMillisecond)->Iterations(5);

const int kNewFiles = 10000;

// Receives the monitor's reports and counts those with the new-file status; reports with another
// status leave the counter unchanged, so waiting for n means n new files.
class Counting : public IRecordProcessor {
 public:
  void ProcessRecordFile(const char*, int status) override {
    if (status == RECORD_STATUS_NEW) counter.Add();
  }
  zubench::Counter counter;
};

void CreateFiles(const std::string& dir, int n) {
  for (int i = 0; i < n; ++i) {
    int fd = open((dir + "/n" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    close(fd);
  }
}

void MonitorOurs(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::string dir = TempDir();
    // Declared before the monitor and still alive when it is destroyed, since the monitor holds a
    // pointer to it.
    Counting client;
    IRecordPathMonitor* mon = zuCreatePathMonitor(&client);
    mon->MonitorRecordPath(dir.c_str());
    int saved = dup(1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    mon->Start();
    // Gives the monitor 200 ms to get going before files appear; the pause is untimed.
    usleep(200000);
    state.ResumeTiming();
    CreateFiles(dir, kNewFiles);
    // The timed part ends when the reports are in, not when the files have been created.
    if (!client.counter.WaitFor(kNewFiles)) state.SkipWithError("reports missing");
    state.PauseTiming();
    // The monitor goes first, while its folder still exists and output is still diverted, so
    // removing 10,000 files is not reported to client.
    zuDestroyPathMonitor(mon);
    fflush(stdout);
    dup2(saved, 1);
    close(null);
    close(saved);
    RemoveTree(dir);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kNewFiles);
}

void MonitorBase(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::string dir = TempDir();
    int fd = inotify_init1(IN_CLOEXEC);
    // The watch is in place before the thread starts and before a file is made, so early events
    // wait in the kernel queue.
    inotify_add_watch(fd, dir.c_str(), IN_CREATE);
    std::atomic<int> seen{0};
    std::thread reader([&] {
      std::vector<char> buf(8192);
      // The reader ends by itself after kNewFiles creations, which lets join() mark the end of the
      // timed part.
      while (seen < kNewFiles) {
        ssize_t n = read(fd, buf.data(), buf.size());
        for (ssize_t p = 0; p < n;) {
          const inotify_event* e = reinterpret_cast<const inotify_event*>(buf.data() + p);
          if (e->mask & IN_CREATE) ++seen;
          // Events vary in length: a 16-byte header plus a padded name field. "n0" takes 16 + 16 =
          // 32 bytes, so one 8192-byte read can carry up to 256 such events.
          p += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
      }
    });
    state.ResumeTiming();
    CreateFiles(dir, kNewFiles);
    reader.join();
    state.PauseTiming();
    close(fd);
    RemoveTree(dir);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kNewFiles);
}
// Wall time is used because much of the work and waiting happens outside the calling thread.
BENCHMARK(MonitorOurs)->Name("Monitor/ours")->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(MonitorBase)->Name("Monitor/base")->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Time from a file's creation to its report, one file at a time; the median is shown.
void MonitorLatency(benchmark::State& state) {
  std::string dir = TempDir();
  Counting client;
  IRecordPathMonitor* mon = zuCreatePathMonitor(&client);
  mon->MonitorRecordPath(dir.c_str());
  int saved = dup(1);
  int null = open("/dev/null", O_WRONLY);
  dup2(null, 1);
  mon->Start();
  usleep(200000);
  std::vector<double> us;
  int i = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    int fd = open((dir + "/l" + std::to_string(i++)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    close(fd);
    // i was already incremented and the counter is never reset, so the wait is for the running
    // total: 1 after the first file, 2 after the second.
    client.counter.WaitFor(static_cast<uint64_t>(i));
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  zuDestroyPathMonitor(mon);
  fflush(stdout);
  dup2(saved, 1);
  close(null);
  close(saved);
  RemoveTree(dir);
  std::sort(us.begin(), us.end());
  // With 200 sorted samples this picks index 100, the upper of the two middle values; an empty
  // list gives 0.
  state.counters["p50_us"] = us.empty() ? 0 : us[us.size() / 2];
}
BENCHMARK(MonitorLatency)->Name("MonitorLatency")->Iterations(200)->UseRealTime();

void DatedLogOurs(benchmark::State& state) {
  std::string dir = TempDir();
  // One logger object serves all iterations, so its construction is not part of the time per line.
  CLogger log(dir.c_str());
  for (auto _ : state) benchmark::DoNotOptimize(log.WriteLogByIP("198.51.100.7", "conn", "frame %d lost", 12));
  state.SetItemsProcessed(state.iterations());
  RemoveTree(dir);
}

void DatedLogBase(benchmark::State& state) {
  std::string dir = TempDir();
  std::string path = dir + "/conn.log";
  for (auto _ : state) {
    time_t now = time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    char line[128];
    snprintf(line, sizeof(line), "[%02d:%02d:%02d] frame %d lost\n", t.tm_hour, t.tm_min, t.tm_sec, 12);
    // Append mode creates the file on the first round and extends it later; opening and closing it
    // per line is part of the measured cost.
    FILE* fp = fopen(path.c_str(), "a");
    fputs(line, fp);
    fclose(fp);
  }
  state.SetItemsProcessed(state.iterations());
  RemoveTree(dir);
}
BENCHMARK(DatedLogOurs)->Name("DatedLog/ours");
BENCHMARK(DatedLogBase)->Name("DatedLog/base");

}  // namespace

BENCHMARK_MAIN();
