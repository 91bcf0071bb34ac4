// Containers against plain baselines: queue push+pop with 4,096 slots against 16 slots (the
// free-slot search must not grow with the queue), the ring buffer against memcpy into a
// vector, the object pool against malloc/free.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "types/ZuQueue.h"

namespace {

struct Item {
  char bytes[64];
};

// Keeps the queue about half full so each push searches among many used slots.
void QueueCycle(benchmark::State& state, int slots) {
  QUEUEUEHANDLE q = zuCreateQueue(slots, sizeof(Item));
  Item it{};
  for (int i = 0; i < (slots - 2) / 2; ++i) zuQueuePush(q, &it);
  for (auto _ : state) {
    zuQueuePush(q, &it);
    zuQueuePop(q, &it);
  }
  zuDestroyQueue(q);
}
void Queue_ours(benchmark::State& state) { QueueCycle(state, 4096); }
void Queue_base(benchmark::State& state) { QueueCycle(state, 16); }

const int kChunk = 4096;

void Ring_ours(benchmark::State& state) {
  HZUCQueue q = zuCqCreate(64 * kChunk);
  std::vector<char> in(kChunk, 'r'), out(kChunk);
  for (auto _ : state) {
    zuCqPushData(q, in.data(), kChunk);
    int len = kChunk;
    zuCqPopData(q, out.data(), &len);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * kChunk);
  zuCqDestory(q);
}
void Ring_base(benchmark::State& state) {
  std::vector<char> in(kChunk, 'r'), buffer(64 * kChunk), out(kChunk);
  size_t pos = 0;
  for (auto _ : state) {
    memcpy(&buffer[pos], in.data(), kChunk);
    memcpy(out.data(), &buffer[pos], kChunk);
    pos = (pos + kChunk) % buffer.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * kChunk);
}

void* NewBlock(void*) { return malloc(256); }
int FreeBlock(void* p) {
  free(p);
  return 1;
}

void Pool_ours(benchmark::State& state) {
  HOBJPOOL pool = zuObjPoolCreate(NewBlock, FreeBlock, 64, nullptr);
  for (auto _ : state) {
    void* p = zuObjPoolGet(pool);
    benchmark::DoNotOptimize(p);
    zuObjPoolPut(pool, p);
  }
  zuObjPoolDestroy(pool);
}
void Pool_base(benchmark::State& state) {
  for (auto _ : state) {
    void* p = malloc(256);
    benchmark::DoNotOptimize(p);
    free(p);
  }
}

}  // namespace

BENCHMARK(Queue_ours)->Name("QueuePushPop/ours");
BENCHMARK(Queue_base)->Name("QueuePushPop/base");
BENCHMARK(Ring_ours)->Name("Ring4KiB/ours");
BENCHMARK(Ring_base)->Name("Ring4KiB/base");
BENCHMARK(Pool_ours)->Name("PoolGetPut/ours");
BENCHMARK(Pool_base)->Name("PoolGetPut/base");
BENCHMARK_MAIN();
