// Memory pools against the system allocator, and one INI read on a 1,000-key file.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "os/ZuMemPool.h"
#include "os/ZuProfileIni.h"

namespace {

// Mixed request sizes: mostly small, some medium, a few large.
const std::vector<unsigned>& Sizes() {
  // Filled once with a fixed seed, so the pools and the system allocator face the same sequence of
  // sizes.
  static std::vector<unsigned> sizes = [] {
    std::mt19937 rng(7);
    std::vector<unsigned> v(4096);
    for (unsigned& n : v) {
      unsigned r = rng() % 100;
      // 70% of the sizes are 16 to 527 bytes, 25% are 512 to 16,895 and 5% are 16,384 to 278,527.
      n = r < 70 ? 16 + rng() % 512 : (r < 95 ? 512 + rng() % 16384 : 16384 + rng() % 262144);
    }
    return v;
  }();
  return sizes;
}

const int kLive = 256;  // blocks held at once

// Each iteration returns the oldest of kLive blocks and takes a new one.
template <typename Alloc, typename Free>
void MixedChurn(benchmark::State& state, Alloc alloc, Free release) {
  const std::vector<unsigned>& sizes = Sizes();
  std::vector<void*> live(kLive, nullptr);
  size_t i = 0;
  // Fills all slots before timing and leaves i at 256, so the first timed round takes slot 256 %
  // 256 = 0, the oldest block.
  for (int k = 0; k < kLive; ++k) live[k] = alloc(sizes[i++ % sizes.size()]);
  for (auto _ : state) {
    void*& slot = live[i % kLive];
    release(slot);
    slot = alloc(sizes[i % sizes.size()]);
    // Touches the new block, so the memory is really used and not just reserved.
    static_cast<char*>(slot)[0] = 1;
    ++i;
  }
  // Hands back all blocks still held, which has to happen before the caller destroys its pool.
  for (void* p : live) release(p);
}

void MpMixed_ours(benchmark::State& state) {
  HMEMPOOL h = zuMpCreate(1u << 30, 64u << 20, 64);
  MixedChurn(
      state, [h](unsigned n) { return zuMpMalloc(h, n, "bench", "mixed"); },
      [h](void* p) { zuMpFree(h, p); });
  // Safe to reach only after MixedChurn has returned its blocks, as they came from this pool.
  zuMpDestroy(h);
}
void MpMixed_base(benchmark::State& state) {
  MixedChurn(
      state, [](unsigned n) { return malloc(n); }, [](void* p) { free(p); });
}

// CSMemPool keeps the buffer size beside the pointer (SMyMem); the churn holds both.
void SMemPool_ours(benchmark::State& state) {
  CSMemPool pool;
  const std::vector<unsigned>& sizes = Sizes();
  std::vector<SMyMem> live(kLive);
  size_t i = 0;
  // PopMem fills in nSize, and the same value must go back with the pointer in PushMem, so the two
  // stay together in one SMyMem.
  for (SMyMem& m : live) m.pBuf = pool.PopMem(static_cast<int>(sizes[i++ % sizes.size()]), m.nSize);
  for (auto _ : state) {
    SMyMem& m = live[i % kLive];
    pool.PushMem(m.pBuf, m.nSize);
    m.pBuf = pool.PopMem(static_cast<int>(sizes[i % sizes.size()]), m.nSize);
    m.pBuf[0] = 1;
    ++i;
  }
  for (SMyMem& m : live) pool.PushMem(m.pBuf, m.nSize);
}
void SMemPool_base(benchmark::State& state) {
  const std::vector<unsigned>& sizes = Sizes();
  // Follows the same slot and size order as the pool version, so only the allocator differs.
  std::vector<char*> live(kLive);
  size_t i = 0;
  for (char*& p : live) p = new char[sizes[i++ % sizes.size()]];
  for (auto _ : state) {
    char*& p = live[i % kLive];
    delete[] p;
    p = new char[sizes[i % sizes.size()]];
    p[0] = 1;
    ++i;
  }
  for (char* p : live) delete[] p;
}

// A 1,000-key INI file; the key asked for is in the middle.
std::string MakeIniFile() {
  char templ[] = "/tmp/zubench_ini.XXXXXX";
  // mkstemp replaces the X characters in templ, which then holds the path that is returned; the
  // caller deletes the file.
  int fd = mkstemp(templ);
  std::string text = "[general]\n";
  for (int i = 0; i < 1000; ++i) {
    // A new section starts every 100 keys, so key512 lies in section5 (512 / 100 = 5) with the
    // value 512 * 7 = 3584.
    if (i % 100 == 0) text += "[section" + std::to_string(i / 100) + "]\n";
    text += "key" + std::to_string(i) + "=" + std::to_string(i * 7) + "\n";
  }
  if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) abort();
  close(fd);
  return templ;
}

void IniGetInt_ours(benchmark::State& state) {
  std::string path = MakeIniFile();
  // Constructed once before the loop, so the timing covers GetInt alone.
  ZUProfileIni ini(path.c_str(), 1);
  for (auto _ : state) benchmark::DoNotOptimize(ini.GetInt("section5", "key512", -1));
  // Checks the answer outside the timed loop, so a fast but wrong lookup can't pass as a result.
  if (ini.GetInt("section5", "key512", -1) != 512 * 7) state.SkipWithError("wrong value");
  unlink(path.c_str());
}

// Baseline: open the file and scan its lines for the section and the key.
int ScanInt(const char* path, const char* section, const char* key) {
  FILE* fp = fopen(path, "r");
  // -1 stands for a missing file as well as a key that isn't found.
  if (!fp) return -1;
  char line[1024];
  bool inSection = false;
  size_t keyLen = strlen(key);
  int result = -1;
  while (fgets(line, sizeof(line), fp)) {
    if (line[0] == '[') {
      // The test for ']' makes the name match in full: "section5" does not accept "[section50]".
      inSection = strncmp(line + 1, section, strlen(section)) == 0 && line[1 + strlen(section)] == ']';
    } else if (inSection && strncmp(line, key, keyLen) == 0 && line[keyLen] == '=') {
      result = atoi(line + keyLen + 1);
      // Stops at the first match, so with the key in the middle about half of the file is read.
      break;
    }
  }
  fclose(fp);
  return result;
}

void IniGetInt_base(benchmark::State& state) {
  std::string path = MakeIniFile();
  // The file is opened and scanned again in each round, with nothing kept between lookups.
  for (auto _ : state) benchmark::DoNotOptimize(ScanInt(path.c_str(), "section5", "key512"));
  unlink(path.c_str());
}

}  // namespace

BENCHMARK(MpMixed_ours)->Name("MpMixed/ours");
BENCHMARK(MpMixed_base)->Name("MpMixed/base");
BENCHMARK(SMemPool_ours)->Name("SMemPoolMixed/ours");
BENCHMARK(SMemPool_base)->Name("SMemPoolMixed/base");
BENCHMARK(IniGetInt_ours)->Name("IniGetInt1000Keys/ours");
BENCHMARK(IniGetInt_base)->Name("IniGetInt1000Keys/base");

BENCHMARK_MAIN();
