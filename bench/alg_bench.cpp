// Expression evaluator, DES, fixed-point trigonometry and polygon masks against plain
// baselines: a recursive-descent evaluator, a bit-array DES, libm and a per-pixel loop.

#include <benchmark/benchmark.h>
#include <math.h>

#include <random>
#include <string>
#include <vector>

#include "AlgReference.h"
#include "alg/ZuDesMath.h"
#include "alg/ZuExpress.h"
#include "alg/ZuGeometry.h"

namespace {

// Times five routines in ours/base pairs, where both halves of a pair walk the same inputs and so
// can be compared row by row in the report. Expressions and polygon come from fixed seeds and are
// built before the timed loop, which keeps runs repeatable and the set-up out of the figures.
// Results go through DoNotOptimize so that the compiler can't drop the work being measured.
std::vector<std::string> Expressions() {
  zualg::Generator gen(1);
  std::vector<std::string> v;
  for (int i = 0; i < 256; ++i) v.push_back(gen.Expr(3, true));
  return v;
}

void Express_ours(benchmark::State& state) {
  auto ex = Expressions();
  size_t i = 0;
  // The mask wraps the counter over the 256 expressions and works only because that count is a
  // power of two; a new count in Expressions needs a new mask here and in the baseline.
  for (auto _ : state) benchmark::DoNotOptimize(zuCalculateExpress(ex[i++ & 255].c_str()));
}
void Express_base(benchmark::State& state) {
  auto ex = Expressions();
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(zualg::Reference(ex[i++ & 255]).Run());
}

const int kDesBytes = 4096;

void Des_ours(benchmark::State& state) {
  std::vector<char> in(kDesBytes, 'x'), out(kDesBytes);
  char key[] = "bench key";
  for (auto _ : state) benchmark::DoNotOptimize(zuDesEncrypt(in.data(), kDesBytes, out.data(), key));
  state.SetBytesProcessed(state.iterations() * kDesBytes);
}
void Des_base(benchmark::State& state) {
  std::vector<uint8_t> in(kDesBytes, 'x'), out(kDesBytes);
  const char* text = "bench key";
  for (auto _ : state) {
    // The key is folded again in each pass, as the other side also receives it as text on each
    // call. "bench key" has nine characters, so the ninth wraps round: kb[0] becomes 'b' ^ 'y' =
    // 0x1B.
    uint8_t kb[8] = {0};
    for (size_t i = 0; text[i]; ++i) kb[i % 8] ^= static_cast<uint8_t>(text[i]);
    zualg::ReferenceDes des(kb, true, true);
    // Blocks of eight bytes, 512 in all; kDesBytes must stay a multiple of eight or the last block
    // would run past both buffers.
    for (int b = 0; b < kDesBytes; b += 8) des.Block(&in[b], &out[b], false);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * kDesBytes);
}

void Sin_ours(benchmark::State& state) {
  int a = 0;
  for (auto _ : state) benchmark::DoNotOptimize(zuMathSin(a++));
}
void Sin_base(benchmark::State& state) {
  int a = 0;
  // A full turn is 4096 steps and the result is scaled by 1024, so a = 1024 is a quarter turn and
  // gives about 1024.
  for (auto _ : state) benchmark::DoNotOptimize(static_cast<int>(1024 * sinf(a++ * (6.2831853f / 4096))));
}
void Atan_ours(benchmark::State& state) {
  int r = -16383;
  for (auto _ : state) {
    benchmark::DoNotOptimize(zuMathAtan(r));
    if (++r > 16383) r = -16383;
  }
}
void Atan_base(benchmark::State& state) {
  int r = -16383;
  for (auto _ : state) {
    // r is the tangent in 1/128 steps and half a turn is 2048 units: r = 128 means a tangent of 1,
    // an eighth of a turn, or about 512.
    benchmark::DoNotOptimize(static_cast<int>(atanf(r / 128.0f) * (2048 / 3.14159265f)));
    if (++r > 16383) r = -16383;
  }
}

ZuPolygonF MaskPolygon() {
  ZuPolygonF p{};
  std::mt19937 rng(2);
  for (int i = 0; i < 20; ++i) {
    // Angles grow evenly while radii vary from 0.2 to 0.4475, so the outline is jagged but doesn't
    // cross itself and stays within the unit square around (0.5, 0.5).
    double a = 2 * M_PI * i / 20;
    float r = 0.2f + 0.25f * (rng() % 100) / 100.0f;
    p.vetexes[i] = ZuPointF{0.5f + r * static_cast<float>(cos(a)), 0.5f + r * static_cast<float>(sin(a))};
  }
  p.nCountofPoints = 20;
  return p;
}

void Mask_ours(benchmark::State& state) {
  ZuPolygonF p = MaskPolygon();
  std::vector<unsigned char> mask(1920 * 1080);
  for (auto _ : state) {
    zuSetPolygonMask(mask.data(), 1920, 1080, 1920, &p);
    benchmark::DoNotOptimize(mask.data());
  }
}
void Mask_base(benchmark::State& state) {
  ZuPolygonF p = MaskPolygon();
  std::vector<unsigned char> mask(1920 * 1080);
  for (auto _ : state) {
    // Pixels are scaled to the polygon's unit coordinates, so x = 960 becomes 0.5. Pixels outside
    // are left alone; the mask starts zeroed and the polygon never changes, so no clearing is
    // needed between passes.
    for (int y = 0; y < 1080; ++y)
      for (int x = 0; x < 1920; ++x)
        if (zuIsPointInPolygon(ZuPointF{static_cast<float>(x) / 1920, static_cast<float>(y) / 1080}, &p))
          mask[y * 1920 + x] = 0xFF;
    benchmark::DoNotOptimize(mask.data());
  }
}

}  // namespace

BENCHMARK(Express_ours)->Name("Express/ours");
BENCHMARK(Express_base)->Name("Express/base");
BENCHMARK(Des_ours)->Name("DesEncrypt4KiB/ours");
BENCHMARK(Des_base)->Name("DesEncrypt4KiB/base");
BENCHMARK(Sin_ours)->Name("Sin/ours");
BENCHMARK(Sin_base)->Name("Sin/base");
BENCHMARK(Atan_ours)->Name("Atan/ours");
BENCHMARK(Atan_base)->Name("Atan/base");
BENCHMARK(Mask_ours)->Name("PolygonMask1080p/ours");
BENCHMARK(Mask_base)->Name("PolygonMask1080p/base");
BENCHMARK_MAIN();
