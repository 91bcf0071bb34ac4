// The same inputs must give bit-identical results on every target (x86_64 and the 32-bit ARM
// target): each sweep folds its results into a digest recorded once.

#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "AlgReference.h"
#include "alg/ZuDesMath.h"
#include "alg/ZuExpress.h"
#include "alg/ZuGeometry.h"

namespace {

// A running 64-bit hash in which order matters: the same values added in another sequence give
// another result. The multiplication wraps modulo 2^64, which is well defined for unsigned types.
class Digest {
 public:
  // Works on the bytes of the object, so equality means equal bits: 0.0 and -0.0 count as
  // different.
  void Add(const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; ++i) m_h = (m_h ^ b[i]) * 1099511628211ull;
  }
  void Int(int v) { Add(&v, sizeof(v)); }
  // NaNs are folded to one pattern: targets differ in the sign of the NaN they produce.
  void Float(float f) {
    if (f != f) f = 12345.0f;
    Add(&f, sizeof(f));
  }
  void Double(double d) {
    if (d != d) d = 12345.0;
    Add(&d, sizeof(d));
  }
  // Goes through Float for each coordinate instead of adding the array as bytes, so that NaNs are
  // folded here too.
  void Points(const ZuPointF* p, int n) {
    for (int i = 0; i < n; ++i) {
      Float(p[i].x);
      Float(p[i].y);
    }
  }
  uint64_t Value() const { return m_h; }

 private:
  uint64_t m_h = 14695981039346656037ull;
};

// Coordinates from the engine's integer output only.
float Coord(std::mt19937& rng) { return static_cast<float>(rng() % 20001) / 20000.0f - 0.25f; }
// Braces evaluate their items from left to right, so x always takes the first draw. Function-call
// arguments would leave that order open.
ZuPointF Point(std::mt19937& rng) { return ZuPointF{Coord(rng), Coord(rng)}; }

// Four separate digests show which area differs. The DES, square root and geometry parts share one
// engine, so an extra draw in an earlier loop changes the recorded values of the later ones too.
TEST(DigestTest, ResultsAreTheSameOnEveryTarget) {
  Digest expr, des, math, geo;

  zualg::Generator gen(555);
  for (int i = 0; i < 5000; ++i) {
    std::string s = gen.Expr(3, true);
    OPDATA v = zuCalculateExpress(s.c_str());
    expr.Int(v.type);
    expr.Int(v.nValue);
    // For a result of type 0 a constant takes the place of the floating member, so whatever that
    // member holds does not count.
    expr.Double(v.type ? v.dbValue : 0);
    expr.Int(zuCheckExpress(s.c_str()));
  }

  std::mt19937 rng(9);
  for (int i = 0; i < 300; ++i) {
    std::string key;
    // The length is drawn once in the loop's initializer. In the condition it would be drawn again
    // on each pass.
    for (unsigned k = 0, n = rng() % 21; k < n; ++k) key += static_cast<char>(1 + rng() % 255);
    std::vector<char> data(rng() % 101), out(data.size() + 8);
    for (char& c : data) c = static_cast<char>(rng());
    int n = zuDesEncrypt(data.data(), static_cast<int>(data.size()), out.data(), &key[0]);
    des.Int(n);
    des.Add(out.data(), n);
    // Decrypts the random data itself, not the ciphertext, so lengths that are no multiple of 8
    // are covered.
    des.Int(zuDesDecrypt(data.data(), static_cast<int>(data.size()), out.data(), &key[0]));
    // Rounds up to whole blocks, 13 to 16, to include bytes beyond the returned count. The 8 spare
    // bytes of out leave room for this.
    des.Add(out.data(), (data.size() + 7) & ~size_t(7));
  }

  for (int a = -5000; a <= 5000; ++a) {
    math.Int(zuMathSin(a));
    math.Int(zuMathCos(a));
  }
  for (int r = -17000; r <= 17000; ++r) math.Int(zuMathAtan(r));
  for (int x = -30000; x <= 22000; ++x) math.Int(zuIntExp(x));
  // The mask clears the top bit, so the argument is never negative.
  for (int i = 0; i < 20000; ++i) math.Int(zuSqt2(static_cast<int>(rng() & 0x7FFFFFFF)));

  for (int iter = 0; iter < 400; ++iter) {
    ZuPolygonF poly{};
    ZuLineF line{};
    poly.nCountofPoints = line.nCountofPoints = static_cast<int>(rng() % 21);
    // All 20 vertices are filled whatever the count is, so the number of draws does not depend on
    // it. Counts of 0 to 2 give degenerate shapes.
    for (int i = 0; i < 20; ++i) poly.vetexes[i] = line.vetexes[i] = Point(rng);
    geo.Float(zuGetArea(&poly));
    geo.Float(zuGetCenterX(&poly));
    ZuRectF bb = zuGetBoundingBox(&poly);
    // Reads the rectangle as two points, which relies on its four floats lying one after another.
    geo.Points(reinterpret_cast<ZuPointF*>(&bb), 2);
    for (int k = 0; k < 40; ++k) {
      ZuPointF p = Point(rng), q = Point(rng), r = Point(rng), s = Point(rng);
      geo.Int(zuIsPointInPolygon(p, &poly));
      geo.Int(IsLineSegmentsIntersectByPoint(p, q, r, s));
      ZuPointF x = zuGetIntersectPoint(ZuLineSegmentF{p, q}, ZuLineSegmentF{r, s});
      ZuPointF c = zuCalcCrossPoint(p, q, r, s);
      geo.Points(&x, 1);
      geo.Points(&c, 1);
      geo.Float(Dist2Points(p, q, r));
      geo.Float(Dist2PointsInLine(p, q, r));
      geo.Float(Dist2PointsDirection(p, q, r));
      geo.Float(zuSquareDist2Line(p, &line, k & 1));
      geo.Float(zuGetXFromline(p.y, line));
      geo.Float(zuGetDirectedLinAngle(ZuLineSegmentF{p, q}, ZuLineSegmentF{r, s}));
      geo.Int(zuIsLineSegmentIntersectPolyLineWide2P(ZuLineSegmentF{p, q}, &poly, 0.05f));
      int x0 = static_cast<int>(rng() % 900), y0 = static_cast<int>(rng() % 900);
      // The extents may be 0, so boxes without width or height occur as well.
      ZuRect box{x0, y0, x0 + static_cast<int>(rng() % 200), y0 + static_cast<int>(rng() % 200)};
      float thr = (rng() % 100) / 100.0f;
      float up = static_cast<float>(rng() % 40);
      float down = static_cast<float>(rng() % 40);
      geo.Int(zuIsCarOnLineEx(box, &line, 1000, 1000, thr, up, down));
      // The corners are not sorted, so the rectangle may be inverted.
      ZuRect cr = zuConvertRectF2Rect(ZuRectF{p.x, p.y, q.x, q.y}, 640, 480);
      geo.Add(&cr, sizeof(cr));
    }
    // The vector starts zeroed and is hashed whole, so pixels the call leaves untouched have a
    // defined value.
    std::vector<unsigned char> mask(64 * 48);
    zuSetPolygonMask(mask.data(), 64, 48, 64, &poly);
    geo.Add(mask.data(), mask.size());
  }

  // Recorded on x86_64; the ARM build must give the same.
  EXPECT_EQ(0xa4e2f74997558231ull, expr.Value());
  EXPECT_EQ(0xcfddb0318d7e92c4ull, des.Value());
  EXPECT_EQ(0x3d2f0f2c2db0e021ull, math.Value());
  EXPECT_EQ(0x49e5ceaa656a0f6dull, geo.Value());
}

}  // namespace
