// The wildcard matcher, directory enumeration, and the in-process delete and copy against
// what they replace (the C library's fnmatch, raw readdir, "rm -rf" and "cp").

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <ftw.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "file/ZuFile.h"
#include "file/ZuFileFinder.h"
#include "os/ZuSeams.h"

namespace {

// Pairs each file helper with the call or command it stands in for, on files made under /tmp. The
// enumerations share one large folder that BigDir builds on first use, while the delete and copy
// benchmarks make their own folder and remove it at the end. Preparation stays outside the timed
// part, either before the loop or between PauseTiming and ResumeTiming. Helpers that can't create
// their folder or source file abort the program, since no figure would mean anything after that.
struct Pair {
  const char* pattern;
  const char* name;
};

// Hits and misses are mixed, as they cost differently. "libTrafficModule.so.1" fails only at its
// end, and the last pair matches up to d and then finds no e, so the matcher has to try its stars
// again before giving up.
const Pair kPairs[] = {
    {"*Module*.so", "libTrafficModule.so"},
    {"*Module*.so", "libTrafficModule.so.1"},
    {"*.log", "20261212_alarm.log"},
    {"*.log", "20261212_alarm.log.bak"},
    {"rec_*_*.mp4", "rec_0001_20261212101010.mp4"},
    {"*", "anything"},
    {"a*b*c*d*e", "aXXbXXcXXdXXf"},
};

void MatchStarOurs(benchmark::State& state) {
  for (auto _ : state)
    for (const Pair& p : kPairs) benchmark::DoNotOptimize(matchstar(p.pattern, p.name));
}
void MatchStarBase(benchmark::State& state) {
  for (auto _ : state)
    for (const Pair& p : kPairs) benchmark::DoNotOptimize(fnmatch(p.pattern, p.name, 0));
}
BENCHMARK(MatchStarOurs)->Name("MatchStar/ours");
BENCHMARK(MatchStarBase)->Name("MatchStar/base");

std::string TempDir() {
  char templ[] = "/tmp/zubench.XXXXXX";
  if (!mkdtemp(templ)) abort();
  return templ;
}

// remove() handles both files and empty folders. A result other than 0 ends nftw's walk, so the
// first failure leaves the rest in place.
int RemoveEntry(const char* p, const struct stat*, int, struct FTW*) { return remove(p); }
// FTW_DEPTH visits the contents before their folder, which is empty by the time it is removed.
// FTW_PHYS keeps symbolic links from being followed, so only the link goes and not its target.
void Remove(const std::string& dir) { nftw(dir.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS); }

void Touch(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd >= 0) close(fd);
}

// One directory of 10,000 entries, a tenth of them "*.log", shared by the enumerations.
const std::string& BigDir() {
  // The initialiser runs on the first call only. Callers fetch the folder before their timed loop,
  // so creating the files isn't measured.
  static std::string dir = [] {
    std::string d = TempDir();
    for (int i = 0; i < 10000; ++i)
      Touch(d + "/entry_" + std::to_string(i) + (i % 10 == 0 ? ".log" : ".dat"));
    atexit([] { Remove(BigDir()); });
    return d;
  }();
  return dir;
}

void EnumerateOurs(benchmark::State& state) {
  const std::string& dir = BigDir();
  char name[256];
  for (auto _ : state) {
    CZUFileFinder finder(dir.c_str());
    size_t n = 0;
    // FindFile already yields the first entry, so the body reads a name before FindNextFile is
    // called for the first time.
    for (int more = finder.FindFile(nullptr); more; more = finder.FindNextFile()) {
      finder.GetFileName(name);
      n += finder.IsDirectory();
    }
    benchmark::DoNotOptimize(n);
  }
}
void EnumerateBase(benchmark::State& state) {
  const std::string& dir = BigDir();
  char name[256];
  for (auto _ : state) {
    DIR* d = opendir(dir.c_str());
    size_t n = 0;
    while (struct dirent* e = readdir(d)) {
      // Copies the name with a bound and a terminator, to match the copy that GetFileName makes.
      // Linux names have at most 255 bytes, so they fit in the buffer whole.
      size_t len = strnlen(e->d_name, sizeof(name) - 1);
      memcpy(name, e->d_name, len);
      name[len] = 0;
      // Uses the type that readdir delivers, without a stat per entry. On file systems that fill
      // it in, "." and ".." are the folders counted here.
      n += e->d_type == DT_DIR;
    }
    closedir(d);
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(EnumerateOurs)->Name("Enumerate10000/ours");
BENCHMARK(EnumerateBase)->Name("Enumerate10000/base");

void EnumeratePatternOurs(benchmark::State& state) {
  const std::string& dir = BigDir();
  char name[256];
  for (auto _ : state) {
    void* h = zuFileFinderCreate(dir.c_str());
    size_t n = 0;
    if (zuFileFinderFind(h, "*.log"))
      while (zuFileFinderFindNext(h)) n += zuFileFinderGetName(h, name);
    zuFileFinderDestory(h);
    benchmark::DoNotOptimize(n);
  }
}
void EnumeratePatternBase(benchmark::State& state) {
  const std::string& dir = BigDir();
  for (auto _ : state) {
    DIR* d = opendir(dir.c_str());
    // fnmatch returns 0 for a match, so the comparison adds one for each hit: 1,000 of the 10,000
    // files.
    size_t n = 0;
    while (struct dirent* e = readdir(d)) n += fnmatch("*.log", e->d_name, 0) == 0;
    closedir(d);
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(EnumeratePatternOurs)->Name("Enumerate10000Pattern/ours");
BENCHMARK(EnumeratePatternBase)->Name("Enumerate10000Pattern/base");

// A recording-like tree: 10 folders of 50 files each.
void MakeTree(const std::string& root) {
  mkdir(root.c_str(), 0755);
  for (int d = 0; d < 10; ++d) {
    std::string sub = root + "/day " + std::to_string(d);
    mkdir(sub.c_str(), 0755);
    for (int f = 0; f < 50; ++f) Touch(sub + "/clip_" + std::to_string(f) + ".mp4");
  }
}

void DeleteTreeOurs(benchmark::State& state) {
  std::string base = TempDir();
  std::string tree = base + "/rec tree";
  for (auto _ : state) {
    // Deleting uses up the tree, so each pass needs a new one: 500 files in 10 folders. The clock
    // stands still while it is made.
    state.PauseTiming();
    MakeTree(tree);
    state.ResumeTiming();
    zuDeleteDir(tree.c_str(), 1);
  }
  Remove(base);
}
void DeleteTreeBase(benchmark::State& state) {
  std::string base = TempDir();
  std::string tree = base + "/rec tree";
  // The quotes are needed because the folder name contains a space; without them the shell would
  // pass rm two separate paths.
  std::string cmd = "rm -rf '" + tree + "'";
  for (auto _ : state) {
    state.PauseTiming();
    MakeTree(tree);
    state.ResumeTiming();
    zuRunSystem(cmd.c_str());
  }
  Remove(base);
}
BENCHMARK(DeleteTreeOurs)->Name("DeleteTree500/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(DeleteTreeBase)->Name("DeleteTree500/base")->Unit(benchmark::kMicrosecond);

std::string MakeSource(const std::string& dir, size_t size) {
  std::string src = dir + "/source file";
  std::string data(size, 'v');
  int fd = open(src.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // A short write aborts too, since the copies would then be smaller than the size given in the
  // benchmark's name.
  if (fd < 0 || write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) abort();
  close(fd);
  return src;
}

void CopyFileOurs(benchmark::State& state) {
  std::string dir = TempDir();
  std::string src = MakeSource(dir, static_cast<size_t>(state.range(0)));
  std::string dst = dir + "/copy";
  // The first pass creates the target and later ones find it already there; the cp baseline works
  // under the same conditions.
  for (auto _ : state) zuCopyFile(src.c_str(), dst.c_str());
  Remove(dir);
}
void CopyFileBase(benchmark::State& state) {
  std::string dir = TempDir();
  std::string src = MakeSource(dir, static_cast<size_t>(state.range(0)));
  std::string cmd = "cp '" + src + "' '" + dir + "/copy'";
  for (auto _ : state) zuRunSystem(cmd.c_str());
  Remove(dir);
}
// 4 KiB shows mainly the fixed cost of a copy, 8 MiB mainly the speed at which data moves.
BENCHMARK(CopyFileOurs)->Name("CopyFile/ours")->Arg(4096)->Arg(8 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(CopyFileBase)->Name("CopyFile/base")->Arg(4096)->Arg(8 << 20)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
