// Fixed-point vector, exponential, square root and trigonometric routines. Sums are formed in
// unsigned 32-bit arithmetic so that they wrap instead of overflowing.

#include <stdint.h>

#include "alg/ZuDesMath.h"

namespace {

// Sine of 0 to 90 degrees in 16 steps, scaled by 1,024.
const int aSin[17] = {0, 100, 200, 297, 392, 483, 569, 650, 724, 792, 851, 903, 946, 980, 1004, 1019, 1024};
// e^0 .. e^10 scaled by 2,048.
const int tableexpn[11] = {2048,    5567,    15133,    41135,    111817,  303950,
                           826222,  2245905, 6105002,  16595116, 45110202};
// 2,048 / k for k = 1 .. 5.
const int nProduct1[5] = {2048, 1024, 682, 512, 409};

// Interpolated sine of a folded angle 0 .. 1,024.
int SinQuarter(int a) {
  // The index is the 64-unit step and k the offset within it. An angle of 100 gives i = 1 and k =
  // 36, so (28 * 100 + 36 * 200 + 32) >> 6 = 156.
  int i = a >> 6, k = a & 63;
  int v = (64 - k) * aSin[i];
  // At 1,024 the index is 16 and k is 0, so this test keeps the read inside the table.
  if (k) v += k * aSin[i + 1];
  return (v + 32) >> 6;
}

// e^x for x of -1,024 and above (11 fraction bits).
int ExpNonNegativeRange(int64_t x) {
  // Splits x into n + f / 2,048 with f from -1,024 to 1,023, so the short series below stays
  // accurate.
  int64_t n = (x + 1024) >> 11;  // nearest integer, halves up
  if (n >= 11) return tableexpn[10];
  int f = static_cast<int>(x - 2048 * n);
  int af = f < 0 ? -f : f;
  int term = 2048, sum = 2048;
  for (int k = 0; k < 5; ++k) {
    // Each Taylor term is the previous one times af / k. For af = 1,024 the sum reaches 3,375,
    // which fits the 16-bit cast below.
    term = (nProduct1[k] * ((af * term) >> 11)) >> 11;
    sum += term;
  }
  sum = static_cast<short>(sum);
  int ni = static_cast<int>(n);
  if (f >= 0) return static_cast<int>((int64_t(tableexpn[ni] >> ni) * sum) >> (11 - ni));
  // A negative remainder divides by e^af. Splitting the shift around the division keeps the
  // dividend within int. For x = 1,024, n is 1 and f is -1,024, giving ((5567 << 10) / 3375) << 1
  // = 3,378.
  return ((tableexpn[ni] << (11 - ni)) / sum) << ni;
}

}  // namespace

void zuVecSub6(short* subs, const short* in1, const short* in2, unsigned int N) {
  for (unsigned i = 0; i < N; ++i) subs[i] = static_cast<short>(in1[i] - in2[i]);
}

void zuVecSub4(short* subs, const short* in1, const short* in2, unsigned int N) {
  for (unsigned i = 0; i < N; ++i) subs[i] = static_cast<short>(in1[i] - in2[i]);
}

void zuVecAdd6(short* sums, short* in1, const short* in2, unsigned int N) {
  for (unsigned i = 0; i < N; ++i) sums[i] = static_cast<short>(in1[i] + in2[i]);
}

void zuVecAdd6Char(short* sums, unsigned char* in1, unsigned char* in2, unsigned int N) {
  for (unsigned i = 0; i < N; ++i) sums[i] = static_cast<short>(in1[i] + in2[i]);
}

int zuDotProd(const short* a, const short* b, unsigned int N) {
  uint32_t sum = 0;
  // One product fits an int even for -32,768 squared, but two of those add up to 2^31 and wrap to
  // a negative result.
  for (unsigned i = 0; i < N; ++i) sum += static_cast<uint32_t>(a[i] * b[i]);
  return static_cast<int>(sum);
}

int zuDotProdCharShort(const unsigned char* a, const short* b, unsigned int N) {
  uint32_t sum = 0;
  for (unsigned i = 0; i < N; ++i) sum += static_cast<uint32_t>(a[i] * b[i]);
  return static_cast<int>(sum);
}

int zuDotProdChar(const unsigned char* a, const unsigned char* b, unsigned int N) {
  uint32_t sum = 0;
  unsigned cut = N & ~3u, i = 0;
  // Products in whole groups of four are narrowed to 16 bits, so 200 * 200 counts as -25,536; the
  // up to three left over count in full.
  for (; i < cut; ++i) sum += static_cast<uint32_t>(static_cast<short>(a[i] * b[i]));
  for (; i < N; ++i) sum += static_cast<uint32_t>(a[i] * b[i]);
  return static_cast<int>(sum);
}

int DSP_vecsumsq(short* data, int length) {
  uint32_t sum = 0;
  for (int i = 0; i < length; ++i) sum += static_cast<uint32_t>(data[i] * data[i]);
  return static_cast<int>(sum);
}

int zuIntExp(int input1) {
  // Widening to 64 bits before the negation below keeps INT_MIN from overflowing. An input of
  // -2,048 gives 4,194,304 / 5,566 = 753.
  if (input1 >= -1024) return ExpNonNegativeRange(input1);
  // e^x = 1 / e^-x: 2,048^2 over the value of the mirrored input.
  return static_cast<int>(int64_t(2048) * 2048 / ExpNonNegativeRange(-int64_t(input1)));
}

int zuSqt2(int in1) {
  if (in1 <= 0) return 0;
  uint32_t x = static_cast<uint32_t>(in1), rem = 0, root = 0;
  for (int shift = 30; shift >= 0; shift -= 2) {
    rem = (rem << 2) | ((x >> shift) & 3);
    // Appending a 1 bit to root raises its square by 4 * root + 1, so the bit is set only if rem
    // can pay for it. The result is rounded down: 10 gives 3.
    uint32_t trial = 4 * root + 1;
    if (rem >= trial) {
      rem -= trial;
      root = 2 * root + 1;
    } else {
      root = 2 * root;
    }
  }
  return static_cast<int>(root);
}

int zuMathSin(int angle) {
  // A full turn is 4,096 units, and the mask also folds negative angles, so -1 becomes 4,095.
  int a = angle & 4095;
  bool neg = a > 2048;
  if (neg) a -= 2048;
  if (a > 1024) a = 2048 - a;
  int v = SinQuarter(a);
  return neg ? -v : v;
}

int zuMathCos(int angle) {
  int a = angle & 4095;
  if (a > 2048) a = 4096 - a;
  bool neg = a > 1024;
  if (neg) a = 2048 - a;
  // Cosine is the sine of the complement, once the angle is mirrored into the first quarter.
  int v = SinQuarter(1024 - a);
  return neg ? -v : v;
}

int zuMathAtan(int ratio) {
  // These limits also catch INT_MIN before the negation below, which would overflow on it.
  if (ratio > 16383) return 1024;
  if (ratio < -16383) return -1024;
  if (ratio == 0) return 0;
  int a = ratio < 0 ? -ratio : ratio;
  bool recip = a > 128;
  // The ratio has 7 fraction bits. Above 1.0 the series runs on the reciprocal and the result is
  // taken from a quarter turn: 256 gives t = 64, v = 475 and an angle of 723.
  int t = recip ? 16384 / a : a;
  int t3 = (t * ((t * t) >> 7)) >> 7;
  int t5 = (t * ((t * t3) >> 7)) >> 7;
  int v = (1020 * t - 299 * t3 + 85 * t5) >> 7;
  int r = recip ? (92160 - 57 * v) / 90 : 57 * v / 90;
  return ratio < 0 ? -r : r;
}
