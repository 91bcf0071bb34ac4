// GBK to UTF-8 conversion against an iconv converter that stays open.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <string>
#include <vector>

#include "os/ZuOs.h"

namespace {

// GBK text of the given length: Chinese characters with some ASCII.
std::string GbkText(size_t len) {
  // The space after \xb8 is needed: without it the letters a and b would be read as further hex
  // digits. A piece is 14 bytes long; whole pieces are added while they fit and x fills the rest,
  // so no two-byte character is cut. Length 32 gives two pieces and four x.
  static const char piece[] = "\xd6\xd0\xce\xc4\xc9\xe8\xb1\xb8 ab12 ";  // 中文设备 ab12
  std::string text;
  while (text.size() + sizeof(piece) - 1 <= len) text += piece;
  while (text.size() < len) text += 'x';
  return text;
}

void GbkToUtf8Ours(benchmark::State& state) {
  const std::string in = GbkText(static_cast<size_t>(state.range(0)));
  // Each piece grows from 14 bytes to 18 in UTF-8, so twice the input plus 16 leaves room to
  // spare.
  std::vector<unsigned char> out(in.size() * 2 + 16);
  for (auto _ : state) {
    // Both lengths are passed by address, so they are set afresh for each call.
    int inlen = static_cast<int>(in.size());
    int outlen = static_cast<int>(out.size());
    benchmark::DoNotOptimize(
        zuGBKToUTF8(reinterpret_cast<const unsigned char*>(in.data()), &inlen, out.data(), &outlen));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void GbkToUtf8Base(benchmark::State& state) {
  const std::string in = GbkText(static_cast<size_t>(state.range(0)));
  std::vector<char> out(in.size() * 2 + 16);
  iconv_t cd = iconv_open("UTF-8", "GBK");
  for (auto _ : state) {
    // iconv moves the pointers and counts the sizes down, so all four must be reset, or the second
    // pass would find no input left. GBK has no shift states, so the descriptor itself needs no
    // reset.
    char* pin = const_cast<char*>(in.data());
    size_t inleft = in.size();
    char* pout = out.data();
    size_t outleft = out.size();
    benchmark::DoNotOptimize(iconv(cd, &pin, &inleft, &pout, &outleft));
  }
  iconv_close(cd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

}  // namespace

BENCHMARK(GbkToUtf8Ours)->Name("GBKToUTF8/ours")->Arg(32)->Arg(4096);
BENCHMARK(GbkToUtf8Base)->Name("GBKToUTF8/base")->Arg(32)->Arg(4096);

BENCHMARK_MAIN();
