// Building and reading protocol frames against the bare binary form of the same object.
// Every binary content of a process is built in one shared scratch buffer under one mutex:
// the threaded runs show what that serialisation costs.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "raz/RazNetMsg.h"
#include "types/CommonObj.h"

namespace {

// Times framing an object as a protocol message and parsing such a frame back, beside
// CommonObjToBinary and BinaryToCommonObj on their own. Each benchmark takes its payload size from
// the run's argument and builds its input before the timed loop, so the loop holds the conversion
// plus creating and destroying what it yields. Bytes per second count the payload, not the frame
// around it, so both sides of a pair are measured by the same figure.
HCommonObj MakeObject(size_t bytes) {
  HCommonObj h = nullptr;
  CreateCommonObj(&h);
  std::string value(bytes, 'v');
  const char* p = value.data();
  AddKeyValue(h, "data", DC_TYPE_BINARY, &p, static_cast<unsigned>(value.size()));
  return h;
}

size_t SizeOf(const benchmark::State& state) { return static_cast<size_t>(state.range(0)); }

void CreateFromContentOurs(benchmark::State& state) {
  // One factory serves all threads of the 8-thread run. The static is initialised once however
  // many threads arrive together, so no thread may destroy it at the end of its own run.
  static INetMsgFactory* factory = RAZ_CreateNetMsgFactory();
  HCommonObj h = MakeObject(SizeOf(state));
  for (auto _ : state) {
    RAZ_INetMsg* msg = nullptr;
    factory->CreateFromContent(&msg, "id", MSG_CATEGORY_REQUEST, "CMD", nullptr, h, nullptr,
                               nullptr, NETDATA_TYPE_RAZ_PROTOCOL);
    factory->DestoryMsg(&msg);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(SizeOf(state)));
  DestroyCommonObj(h);
}

void CreateFromContentBase(benchmark::State& state) {
  HCommonObj h = MakeObject(SizeOf(state));
  // The extra 1,024 bytes leave room for the key and the encoding around the payload: 100 bytes of
  // data get a buffer of 1,124.
  std::vector<char> buf(SizeOf(state) + 1024);
  for (auto _ : state) {
    int len = 0;
    CommonObjToBinary(h, buf.data(), static_cast<int>(buf.size()), &len);
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(SizeOf(state)));
  DestroyCommonObj(h);
}

void ParseOurs(benchmark::State& state) {
  INetMsgFactory* factory = RAZ_CreateNetMsgFactory();
  HCommonObj h = MakeObject(SizeOf(state));
  RAZ_INetMsg* msg = nullptr;
  factory->CreateFromContent(&msg, "id", MSG_CATEGORY_REQUEST, "CMD", nullptr, h, nullptr, nullptr,
                             NETDATA_TYPE_RAZ_PROTOCOL);
  // The copy must be made before DestoryMsg ends the message that owns the buffer. It takes an
  // explicit length because a binary frame can hold zero bytes.
  std::string frame(msg->GetBuf(), msg->GetBufLen());
  factory->DestoryMsg(&msg);
  for (auto _ : state) {
    RAZ_INetMsg* in = nullptr;
    factory->CreateFromStream(&in, frame.data(), static_cast<long>(frame.size()));
    void* content = nullptr;
    in->GetMsgContent(&content);
    factory->DestoryMsg(&in);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(SizeOf(state)));
  DestroyCommonObj(h);
  RAZ_DestoryNetMsgFactory(factory);
}

void ParseBase(benchmark::State& state) {
  HCommonObj h = MakeObject(SizeOf(state));
  std::vector<char> buf(SizeOf(state) + 1024);
  int len = 0;
  CommonObjToBinary(h, buf.data(), static_cast<int>(buf.size()), &len);
  for (auto _ : state) {
    HCommonObj back = nullptr;
    CreateCommonObj(&back);
    BinaryToCommonObj(back, buf.data(), len);
    DestroyCommonObj(back);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(SizeOf(state)));
  DestroyCommonObj(h);
}

}  // namespace

// The largest payload is 10,484,736 bytes, 1 KiB short of 10 MiB. Real time is measured because a
// thread waiting for the mutex uses no CPU time.
BENCHMARK(CreateFromContentOurs)->Name("CreateFromContent/ours")->Arg(100)->Arg(1 << 20)->Arg((10 << 20) - 1024)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(CreateFromContentBase)->Name("CreateFromContent/base")->Arg(100)->Arg(1 << 20)->Arg((10 << 20) - 1024)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(ParseOurs)->Name("Parse/ours")->Arg(100)->Arg(1 << 20);
BENCHMARK(ParseBase)->Name("Parse/base")->Arg(100)->Arg(1 << 20);
BENCHMARK_MAIN();
