/*
 * Checks fixed-point functions against libm and vector sums against 64-bit arithmetic. Angles
 * divide the full turn into 4096 and sines are scaled by 1024; the arctangent takes a ratio times
 * 128, and the exponential works in units of 1/2048. These scales are repeated in the expected
 * formulas, so a changed scale has to be changed there as well. Inputs at the limits of int are
 * tested next to the tolerances.
 */
#include <gtest/gtest.h>

#include <limits.h>
#include <math.h>
#include <stdint.h>

#include <random>
#include <vector>

#include "alg/ZuDesMath.h"

namespace {

TEST(FixMathTest, SineAndCosineFollowLibmForEveryAngleAndItsNegative) {
  const struct {
    int angle, sin, cos;
  } fixed[] = {{0, 0, 1024}, {1024, 1024, 0}, {2048, 0, -1024}, {3072, -1024, 0}, {512, 724, 724}, {4096, 0, 1024}};
  for (const auto& f : fixed) {
    EXPECT_EQ(f.sin, zuMathSin(f.angle)) << f.angle;
    EXPECT_EQ(f.cos, zuMathCos(f.angle)) << f.angle;
  }
  for (int a = -8192; a <= 8192; ++a) {
    double rad = a * 2 * M_PI / 4096;
    ASSERT_LE(fabs(zuMathSin(a) - 1024 * sin(rad)), 2.0) << a;
    ASSERT_LE(fabs(zuMathCos(a) - 1024 * cos(rad)), 2.0) << a;
    EXPECT_EQ(zuMathSin(-a), -zuMathSin(a)) << a;
    EXPECT_EQ(zuMathCos(-a), zuMathCos(a)) << a;
  }
  // These extremes stand apart because -INT_MIN does not fit an int, so the mirror test above
  // cannot take it. Masking with 4095 reduces negative angles too: -1 becomes 4095, one step short
  // of a full turn.
  for (int a : {INT_MIN, INT_MIN + 1, INT_MAX, -1, -4095}) {
    double rad = (static_cast<int64_t>(a) & 4095) * 2 * M_PI / 4096;
    EXPECT_LE(fabs(zuMathSin(a) - 1024 * sin(rad)), 2.0) << a;
    EXPECT_LE(fabs(zuMathCos(a) - 1024 * cos(rad)), 2.0) << a;
  }
}

// A half turn is 2048 here, so a ratio of 1 (input 128) is ideally 512, and 510 is within the
// tolerance of 6. From a ratio of 128 (input 16384) the result is a full quarter turn, 1024; the
// exact value one step earlier is about 1018.9.
TEST(FixMathTest, ArctangentFollowsLibmAndClampsBeyondItsRange) {
  EXPECT_EQ(0, zuMathAtan(0));
  EXPECT_EQ(510, zuMathAtan(128));
  const int clamped[][2] = {{16384, 1024}, {20000, 1024}, {INT_MAX, 1024}, {-16384, -1024}, {INT_MIN, -1024}};
  for (const auto& c : clamped) EXPECT_EQ(c[1], zuMathAtan(c[0])) << c[0];
  for (int r = -16383; r <= 16383; ++r) {
    double want = atan(r / 128.0) * 2048 / M_PI;
    ASSERT_LE(fabs(zuMathAtan(r) - want), 6.0) << r;
    ASSERT_EQ(-zuMathAtan(r), zuMathAtan(-r)) << r;
  }
}

TEST(FixMathTest, ExponentialStaysWithinAFifthOfAPercent) {
  EXPECT_EQ(2048, zuIntExp(0));
  EXPECT_NEAR(5567, zuIntExp(2048), 3);
  EXPECT_EQ(45110202, zuIntExp(21504));
  EXPECT_EQ(45110202, zuIntExp(INT_MAX));
  for (int x = -1024; x <= 21503; ++x) {
    double want = exp(x / 2048.0) * 2048;
    ASSERT_LE(fabs(zuIntExp(x) - want), want * 0.002) << x;
  }
  // Below -0.5: the reciprocal of the mirrored value, falling to 0.
  for (int x : {-1025, -2048, -4096, -10000}) {
    double want = exp(x / 2048.0) * 2048;
    // Results are small here, so one unit is added for integer rounding: at -10000 the value is
    // about 15.5, and 0.2% of it is only 0.03.
    EXPECT_LE(fabs(zuIntExp(x) - want), want * 0.002 + 1) << x;
  }
  EXPECT_EQ(0, zuIntExp(INT_MIN));
  for (int x = -30000; x <= 22000; x += 7) EXPECT_GE(zuIntExp(x), 0) << x;
}

TEST(FixMathTest, SquareRootIsExactOnSquaresAndTheirNeighbours) {
  EXPECT_EQ(4, zuSqt2(17));
  EXPECT_EQ(1000, zuSqt2(1000000));
  const int zero[] = {0, -1, INT_MIN};
  for (int z : zero) EXPECT_EQ(0, zuSqt2(z)) << z;
  // The double root is a starting guess; the two loops settle it to the largest r with r * r <= v.
  // The products need 64 bits, since 46341 squared is already above INT_MAX.
  auto isqrt = [](int64_t v) {
    int64_t r = static_cast<int64_t>(sqrt(static_cast<double>(v)));
    while (r * r > v) --r;
    while ((r + 1) * (r + 1) <= v) ++r;
    return static_cast<int>(r);
  };
  for (int64_t r = 1; r * r <= INT_MAX; ++r) {
    for (int64_t v : {r * r - 1, r * r, r * r + 1})
      if (v <= INT_MAX) ASSERT_EQ(isqrt(v), zuSqt2(static_cast<int>(v))) << v;
  }
  std::mt19937 rng(77);
  for (int i = 0; i < 100000; ++i) {
    int v = static_cast<int>(rng() & 0x7FFFFFFF);
    ASSERT_EQ(isqrt(v), zuSqt2(v)) << v;
  }
  EXPECT_EQ(46340, zuSqt2(INT_MAX));
}

TEST(FixMathTest, DotProductsAndVectorsWrapLikeTheTarget) {
  std::mt19937 rng(5);
  for (unsigned n : {0u, 1u, 3u, 4u, 5u, 64u, 1000u, 70000u}) {
    std::vector<short> a(n), b(n);
    std::vector<unsigned char> ca(n), cb(n);
    for (unsigned i = 0; i < n; ++i) {
      a[i] = static_cast<short>(rng());
      // The square of -32768 is 2^30, so in the longer arrays the indices 0 and 7 alone push the
      // sum of squares past INT_MAX.
      b[i] = i % 7 ? static_cast<short>(rng()) : -32768;
      ca[i] = static_cast<unsigned char>(rng());
      cb[i] = static_cast<unsigned char>(rng());
    }
    int64_t s = 0, scs = 0, sc = 0, sq = 0;
    for (unsigned i = 0; i < n; ++i) {
      s += int64_t(a[i]) * b[i];
      scs += int64_t(ca[i]) * b[i];
      int p = ca[i] * cb[i];
      // In whole groups of four a product is cut to its low 16 bits as a signed value; the up to
      // three products left over stay whole. So 200 * 200 = 40000 counts as -25536 in a group,
      // which gives the -102144 for four elements below and a full 40000 for the fifth.
      sc += i < (n & ~3u) ? static_cast<int16_t>(static_cast<uint16_t>(p)) : p;
      sq += int64_t(b[i]) * b[i];
    }
    auto wrap = [](int64_t v) { return static_cast<int>(static_cast<uint32_t>(v)); };
    EXPECT_EQ(wrap(s), zuDotProd(a.data(), b.data(), n)) << n;
    EXPECT_EQ(wrap(scs), zuDotProdCharShort(ca.data(), b.data(), n)) << n;
    EXPECT_EQ(wrap(sc), zuDotProdChar(ca.data(), cb.data(), n)) << n;
    EXPECT_EQ(wrap(sq), DSP_vecsumsq(b.data(), static_cast<int>(n))) << n;

    // Exactly n elements are written (a guard follows).
    std::vector<short> out(n + 1, 0x5A5A);
    zuVecAdd6Char(out.data(), ca.data(), cb.data(), n);
    for (unsigned i = 0; i < n; ++i) ASSERT_EQ(ca[i] + cb[i], out[i]);
    EXPECT_EQ(0x5A5A, out[n]);
    zuVecAdd6(out.data(), a.data(), b.data(), n);
    for (unsigned i = 0; i < n; ++i) ASSERT_EQ(static_cast<short>(a[i] + b[i]), out[i]);
    zuVecSub6(out.data(), a.data(), b.data(), n);
    for (unsigned i = 0; i < n; ++i) ASSERT_EQ(static_cast<short>(a[i] - b[i]), out[i]);
    zuVecSub4(out.data(), b.data(), a.data(), n);
    for (unsigned i = 0; i < n; ++i) ASSERT_EQ(static_cast<short>(b[i] - a[i]), out[i]);
    EXPECT_EQ(0x5A5A, out[n]);
  }
  const unsigned char twos[5] = {200, 200, 200, 200, 200};
  EXPECT_EQ(-102144, zuDotProdChar(twos, twos, 4));
  EXPECT_EQ(-102144 + 40000, zuDotProdChar(twos, twos, 5));
  EXPECT_EQ(0, DSP_vecsumsq(nullptr, -3));
}

}  // namespace
