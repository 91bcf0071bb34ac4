// Common object: binary form writing/reading against a plain copy of the same bytes, and
// set/get/copy at growing key counts.
#include <benchmark/benchmark.h>
#include <string.h>

#include <string>
#include <vector>

#include "types/CommonObj.h"

namespace {

// Times the binary form of a common object in both directions, with a plain copy of the same
// serialised bytes as the yardstick, and then a mix of set, get and copy. Make supplies the filled
// object for each benchmark, with the key count taken from the benchmark argument, and the caller
// must destroy it. Serialised lengths are kept from the conversion call and turned into bytes per
// second after the loop, so that ours and base report on the same amount of data.
HCommonObj Make(int keys, int valueBytes) {
  HCommonObj h = nullptr;
  CreateCommonObj(&h);
  std::string value(static_cast<size_t>(valueBytes), 'v');
  for (int i = 0; i < keys; ++i) {
    std::string key = "key" + std::to_string(i);
    // A binary value is passed as the address of a pointer to its bytes, together with the byte
    // count. SetGetCopy differs: there the address of the int itself is passed, with a length of
    // 1.
    const char* p = value.data();
    AddKeyValue(h, key.c_str(), DC_TYPE_BINARY, &p, static_cast<unsigned>(value.size()));
  }
  return h;
}

void ToBinaryOurs(benchmark::State& state) {
  HCommonObj h = Make(static_cast<int>(state.range(0)), 64);
  // A trial call without a buffer decides the size: 1 MiB if it returns 0, otherwise nothing. At
  // 1000 keys the values take 64,000 bytes, so 1 MiB leaves ample room for the keys.
  std::vector<char> buf(static_cast<size_t>(CommonObjToBinary(h, nullptr, 0, nullptr) == 0 ? 1 << 20 : 0));
  int len = 0;
  for (auto _ : state) {
    CommonObjToBinary(h, buf.data(), static_cast<int>(buf.size()), &len);
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(state.iterations() * len);
  DestroyCommonObj(h);
}

void ToBinaryBase(benchmark::State& state) {
  HCommonObj h = Make(static_cast<int>(state.range(0)), 64);
  std::vector<char> src(1 << 20), dst(1 << 20);
  int len = 0;
  // Serialised once outside the loop; the timed part copies just the len bytes that were written,
  // not the whole 1 MiB buffer.
  CommonObjToBinary(h, src.data(), static_cast<int>(src.size()), &len);
  for (auto _ : state) {
    memcpy(dst.data(), src.data(), static_cast<size_t>(len));
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetBytesProcessed(state.iterations() * len);
  DestroyCommonObj(h);
}

void FromBinaryOurs(benchmark::State& state) {
  HCommonObj h = Make(static_cast<int>(state.range(0)), 64);
  std::vector<char> buf(1 << 20);
  int len = 0;
  CommonObjToBinary(h, buf.data(), static_cast<int>(buf.size()), &len);
  for (auto _ : state) {
    // Each pass reads into a new object, so creating and destroying it are part of the measured
    // time.
    HCommonObj back = nullptr;
    CreateCommonObj(&back);
    BinaryToCommonObj(back, buf.data(), len);
    DestroyCommonObj(back);
  }
  state.SetBytesProcessed(state.iterations() * len);
  DestroyCommonObj(h);
}

void FromBinaryBase(benchmark::State& state) {
  HCommonObj h = Make(static_cast<int>(state.range(0)), 64);
  std::vector<char> buf(1 << 20);
  int len = 0;
  CommonObjToBinary(h, buf.data(), static_cast<int>(buf.size()), &len);
  for (auto _ : state) {
    // A new vector in each pass gives the baseline an allocation and a release as well, to set
    // against the object's life cycle on the other side.
    std::vector<char> copy(buf.begin(), buf.begin() + len);
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed(state.iterations() * len);
  DestroyCommonObj(h);
}

void SetGetCopy(benchmark::State& state) {
  const int keys = static_cast<int>(state.range(0));
  HCommonObj h = Make(keys, 16);
  HCommonObj dst = nullptr;
  CreateCommonObj(&dst);
  int v = 1;
  for (auto _ : state) {
    for (int i = 0; i < keys; ++i) {
      // At most 64 names are in use however many keys there are: with 1000 keys, "n0" is set at i
      // = 0, 64, ... 960, sixteen times a pass. They come on top of the keys from Make.
      std::string key = "n" + std::to_string(i % 64);
      AddKeyValue(h, key.c_str(), DC_TYPE_INT, &v, 1);
      unsigned type, len;
      int out;
      GetValueByKey(h, key.c_str(), &type, &out, &len);
    }
    // The target is kept between passes, so from the second pass on the copy goes into an object
    // that has been filled before.
    CommomObjCopy(h, dst);
  }
  DestroyCommonObj(dst);
  DestroyCommonObj(h);
}

}  // namespace

BENCHMARK(ToBinaryOurs)->Name("ToBinary/ours")->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(ToBinaryBase)->Name("ToBinary/base")->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(FromBinaryOurs)->Name("FromBinary/ours")->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(FromBinaryBase)->Name("FromBinary/base")->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(SetGetCopy)->Name("SetGetCopy")->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK_MAIN();
