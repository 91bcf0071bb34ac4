/*
 * Runs the geometry functions on shapes small enough to work out by hand and, for polygons and
 * segments, on seeded random ones compared with double-precision references written here. Points,
 * lines and polygons mostly use relative coordinates between 0 and 1, while ZuRect holds pixels
 * with both borders included; the image size passed to a call links the two. Small helpers build
 * the inputs and the random polygons. Random inputs too close to an edge are left out of the
 * comparisons with double, because float may decide differently there.
 */
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <random>
#include <vector>

#include "alg/ZuGeometry.h"

namespace {

ZuPointF P(float x, float y) { return ZuPointF{x, y}; }

ZuPolygonF Polygon(std::initializer_list<ZuPointF> pts) {
  ZuPolygonF p{};
  for (ZuPointF v : pts) p.vetexes[p.nCountofPoints++] = v;
  return p;
}

ZuLineF Line(std::initializer_list<ZuPointF> pts) {
  ZuLineF l{};
  for (ZuPointF v : pts) l.vetexes[l.nCountofPoints++] = v;
  return l;
}

ZuLineSegmentF Seg(ZuPointF a, ZuPointF b) { return ZuLineSegmentF{a, b}; }

// Winding number in double: non-zero inside.
int Winding(double px, double py, const ZuPolygonF& poly) {
  int w = 0, n = poly.nCountofPoints;
  for (int i = 0; i < n; ++i) {
    const ZuPointF &a = poly.vetexes[i], &b = poly.vetexes[(i + 1) % n];
    double cross = (double(b.x) - a.x) * (py - a.y) - (px - a.x) * (double(b.y) - a.y);
    // An edge counts from its lower y up to but not including its higher y, so a vertex shared by
    // two edges is not counted twice. Rising edges add 1 when the point lies on their positive
    // side, falling ones take 1 off on the other.
    if (a.y <= py) {
      if (b.y > py && cross > 0) ++w;
    } else if (b.y <= py && cross < 0) {
      --w;
    }
  }
  return w;
}

double SegDist(double px, double py, const ZuPointF& a, const ZuPointF& b) {
  double dx = double(b.x) - a.x, dy = double(b.y) - a.y;
  // t is the foot of the perpendicular as a fraction of the way from a to b; the clamp that
  // follows moves a foot outside the segment to the nearer end. a and b must differ, because their
  // squared distance divides.
  double t = ((px - a.x) * dx + (py - a.y) * dy) / (dx * dx + dy * dy);
  t = t < 0 ? 0 : (t > 1 ? 1 : t);
  double ex = a.x + t * dx - px, ey = a.y + t * dy - py;
  return sqrt(ex * ex + ey * ey);
}

// A simple (star-shaped) random polygon around a centre.
ZuPolygonF RandomPolygon(std::mt19937& rng, int n) {
  std::uniform_real_distribution<float> r(0.1f, 0.45f);
  ZuPolygonF p{};
  for (int i = 0; i < n; ++i) {
    // The random part stays under half a slot, so the angles rise strictly, and even three
    // vertices lie less than half a turn apart (1.495 / 3). This keeps the edges from crossing.
    // With radii up to 0.45 around (0.5, 0.5) the vertices stay in the unit square.
    double a = 2 * M_PI * (i + 0.5 * (rng() % 100) / 100.0) / n;
    float rad = r(rng);
    p.vetexes[i] = P(0.5f + rad * static_cast<float>(cos(a)), 0.5f + rad * static_cast<float>(sin(a)));
  }
  p.nCountofPoints = n;
  return p;
}

TEST(GeometryTest, RectanglesAndConversions) {
  EXPECT_EQ(1, zuGetRectWidth(ZuRect{10, 0, 10, 0}));
  EXPECT_EQ(5, zuGetRectHeight(ZuRect{0, 2, 0, 6}));
  ZuRect r{100, 100, 109, 109};
  // Shrinking by 6 on each side would give 106 to 103; the right border is held at the left one,
  // so the rectangle does not turn inside out.
  zuRectInflate(&r, -6, 0);
  EXPECT_EQ(106, r.left);
  EXPECT_EQ(106, r.right);
  ZuRect g{0, 0, 9, 9};
  zuRectInflate(&g, 2, 3);
  EXPECT_EQ(-2, g.left);
  EXPECT_EQ(-3, g.top);
  EXPECT_EQ(11, g.right);
  EXPECT_EQ(12, g.bottom);
  zuRectInflate(nullptr, 1, 1);

  // Results are held within the last pixel: 1.0 * 640 gives 639, not 640. NaN and negative input
  // go to 0, infinity to the far border.
  ZuRect c = zuConvertRectF2Rect(ZuRectF{-0.2f, 0.5f, 1.0f, NAN}, 640, 480);
  EXPECT_EQ(0, c.left);
  EXPECT_EQ(240, c.top);
  EXPECT_EQ(639, c.right);
  EXPECT_EQ(0, c.bottom);
  ZuRect huge = zuConvertRectF2Rect(ZuRectF{1e30f, -1e30f, INFINITY, 0.25f}, 640, 480);
  EXPECT_EQ(639, huge.left);
  EXPECT_EQ(0, huge.top);
  EXPECT_EQ(639, huge.right);
  EXPECT_EQ(120, huge.bottom);
  // The way back is capped at 0.999, since 640 / 640 would reach 1. 479 / 480 is about 0.9979 and
  // passes unchanged.
  ZuRectF f = zuConvertRect2RectF(ZuRect{-5, 120, 640, 479}, 640, 480);
  EXPECT_EQ(0.0f, f.left);
  EXPECT_EQ(0.25f, f.top);
  EXPECT_EQ(0.999f, f.right);
  EXPECT_EQ(479.0f / 480.0f, f.bottom);

  ZuLineF box;
  zuConvertRect2Line(ZuRect{64, 48, 320, 240}, 640, 480, &box);
  ASSERT_EQ(4, box.nCountofPoints);
  EXPECT_EQ(0.1f, box.vetexes[0].x);
  EXPECT_EQ(0.1f, box.vetexes[0].y);
  EXPECT_EQ(0.5f, box.vetexes[2].x);
  EXPECT_EQ(0.5f, box.vetexes[2].y);
  EXPECT_EQ(0.1f, box.vetexes[3].x);
  ZuLineSegmentF seg{P(9, 9), P(9, 9)};
  ZuLineF one = Line({P(1, 1)});
  // A one-point line leaves the target untouched, hence the 9; a longer line is reduced to its
  // first and last points.
  zuConvertLine2LineSeg(&seg, &one);
  EXPECT_EQ(9.0f, seg.point1.x);
  ZuLineF three = Line({P(1, 2), P(3, 4), P(5, 6)});
  zuConvertLine2LineSeg(&seg, &three);
  EXPECT_EQ(1.0f, seg.point1.x);
  EXPECT_EQ(6.0f, seg.point2.y);

  EXPECT_EQ(1, zuIsRectIntersect(ZuRect{0, 0, 10, 10}, ZuRect{10, 10, 20, 20}));
  EXPECT_EQ(0, zuIsRectIntersect(ZuRect{0, 0, 10, 10}, ZuRect{11, 0, 20, 10}));
  ZuRect in = zuGetIntersectRect(ZuRect{0, 0, 10, 10}, ZuRect{5, -5, 20, 8});
  EXPECT_EQ(5, in.left);
  EXPECT_EQ(0, in.top);
  EXPECT_EQ(10, in.right);
  EXPECT_EQ(8, in.bottom);
}

TEST(GeometryTest, PointsInsideFollowTheCrossingRule) {
  // The left and top borders are inside and the right and bottom ones are not, so two squares
  // sharing a border do not both claim a point on it. The rectangle tests below do include the
  // right and bottom borders.
  ZuPolygonF sq = Polygon({P(0.2f, 0.2f), P(0.6f, 0.2f), P(0.6f, 0.6f), P(0.2f, 0.6f)});
  const struct {
    ZuPointF p;
    int in;
  } cases[] = {{P(0.4f, 0.4f), 1}, {P(0.2f, 0.4f), 1}, {P(0.6f, 0.4f), 0}, {P(0.4f, 0.2f), 1},
               {P(0.4f, 0.6f), 0}, {P(0.1f, 0.4f), 0}, {P(0.7f, 0.4f), 0}};
  for (const auto& c : cases) EXPECT_EQ(c.in, zuIsPointInPolygon(c.p, &sq)) << c.p.x << "," << c.p.y;
  ZuRect r{0, 0, 10, 10};
  EXPECT_EQ(1, zuIsPointInRect(ZuPoint{10, 0}, &r));
  EXPECT_EQ(0, zuIsPointInRect(ZuPoint{11, 0}, &r));
  EXPECT_EQ(1, zuIsPointFInRect(P(10.0f, 10.0f), &r));
  EXPECT_EQ(0, zuIsPointFInRect(P(10.01f, 10.0f), &r));
  ZuRectF rf{0.1f, 0.1f, 0.2f, 0.2f};
  EXPECT_EQ(1, zuIsPointFInRectF(P(0.15f, 0.2f), &rf));
  EXPECT_EQ(0, zuIsPointFInRectF(P(0.25f, 0.15f), &rf));
  EXPECT_EQ(0, zuIsPointInPolygon(P(0.4f, 0.4f), nullptr));

  std::mt19937 rng(99);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  int checked = 0;
  for (int iter = 0; iter < 300; ++iter) {
    ZuPolygonF poly = RandomPolygon(rng, 3 + iter % 18);
    for (int k = 0; k < 50; ++k) {
      ZuPointF p = P(u(rng), u(rng));
      double near = 1;
      for (int i = 0; i < poly.nCountofPoints; ++i)
        near = std::min(near, SegDist(p.x, p.y, poly.vetexes[i], poly.vetexes[(i + 1) % poly.nCountofPoints]));
      if (near < 1e-4) continue;
      ++checked;
      // The polygon is simple, so a non-zero winding number and an odd number of crossings mean
      // the same.
      ASSERT_EQ(Winding(p.x, p.y, poly) != 0 ? 1 : 0, zuIsPointInPolygon(p, &poly));
    }
  }
  EXPECT_GT(checked, 10000);
}

TEST(GeometryTest, SegmentsCrossOnlyProperly) {
  const struct {
    ZuPointF a, b, c, d;
    int cross;
  } cases[] = {
      {P(0, 0), P(1, 1), P(0, 1), P(1, 0), 1},
      {P(0, 0), P(1, 0), P(1, 0), P(2, 1), 0},        // meet at an end point
      {P(0, 0), P(2, 0), P(1, 0), P(1, 1), 0},        // end point on the other segment
      {P(0, 0), P(2, 0), P(1, 0), P(3, 0), 0},        // collinear overlap
      {P(0, 0), P(1, 0), P(0, 1), P(1, 1), 0},        // parallel
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.cross, IsLineSegmentsIntersectByPoint(c.a, c.b, c.c, c.d));
    EXPECT_EQ(c.cross, zuIsLineSegmentsIntersect(Seg(c.a, c.b), Seg(c.c, c.d)));
  }
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  // Twice the signed area of a, b, c: its sign tells the side of a-b on which c lies. Two segments
  // cross properly when each has its end points on opposite sides of the other.
  auto orient = [](ZuPointF a, ZuPointF b, ZuPointF c) {
    double v = (double(b.x) - a.x) * (double(c.y) - a.y) - (double(b.y) - a.y) * (double(c.x) - a.x);
    return v;
  };
  int tested = 0;
  for (int i = 0; i < 200000; ++i) {
    ZuPointF a = P(u(rng), u(rng)), b = P(u(rng), u(rng)), c = P(u(rng), u(rng)), d = P(u(rng), u(rng));
    double o1 = orient(a, b, c), o2 = orient(a, b, d), o3 = orient(c, d, a), o4 = orient(c, d, b);
    if (fabs(o1) < 1e-4 || fabs(o2) < 1e-4 || fabs(o3) < 1e-4 || fabs(o4) < 1e-4) continue;
    ++tested;
    int want = (o1 > 0) != (o2 > 0) && (o3 > 0) != (o4 > 0);
    ASSERT_EQ(want, IsLineSegmentsIntersectByPoint(a, b, c, d));
  }
  EXPECT_GT(tested, 100000);

  ZuLineF l1 = Line({P(0, 0), P(1, 0), P(1, 1)}), l2 = Line({P(0.5f, 0.5f), P(2, 0.5f)}),
          l3 = Line({P(5, 5), P(6, 6)});
  EXPECT_EQ(1, zuIsLineIntersectLine(&l1, &l2));
  EXPECT_EQ(0, zuIsLineIntersectLine(&l1, &l3));
  EXPECT_EQ(0, zuIsLineIntersectLine(&l1, nullptr));
  ZuPolygonF sq = Polygon({P(0, 0), P(1, 0), P(1, 1), P(0, 1)});
  EXPECT_EQ(1, zuIsLineSegmentIntersectPolygon(Seg(P(0.5f, 0.5f), P(0.5f, 2)), &sq));
  EXPECT_EQ(1, zuIsLineSegmentIntersectPolygon(Seg(P(-1, 0.5f), P(0.5f, 0.5f)), &sq));  // closing edge
  EXPECT_EQ(0, zuIsLineSegmentIntersectPolygon(Seg(P(0.2f, 0.5f), P(0.8f, 0.5f)), &sq));

  ZuPointF x = zuGetIntersectPoint(Seg(P(0, 0), P(2, 2)), Seg(P(0, 2), P(2, 0)));
  EXPECT_FLOAT_EQ(1.0f, x.x);
  EXPECT_FLOAT_EQ(1.0f, x.y);
  // Parallel segments have a divisor of 0, which is replaced by 0.000001. The result is a point
  // about a million units away and no error, so the answer alone does not say that there is no
  // crossing.
  ZuPointF par = zuGetIntersectPoint(Seg(P(0, 0), P(1, 0)), Seg(P(0, 1), P(1, 1)));
  EXPECT_FLOAT_EQ(1.0f / 0.000001f, par.x);  // divided by 0.000001
  EXPECT_EQ(0.0f, par.y);
  ZuPointF cp = zuCalcCrossPoint(P(0, 0), P(4, 0), P(1, -1), P(1, 3));
  EXPECT_FLOAT_EQ(1.0f, cp.x);
  EXPECT_FLOAT_EQ(0.0f, cp.y);

  // Two crossings 0.6 apart: wider than 0.5, not wider than 0.6.
  ZuPolygonF band = Polygon({P(0.2f, 0), P(0.8f, 0), P(0.8f, 1), P(0.2f, 1)});
  ZuLineSegmentF across = Seg(P(0, 0.5f), P(1, 0.5f));
  EXPECT_EQ(1, zuIsLineSegmentIntersectPolyLineWide2P(across, &band, 0.5f));
  EXPECT_EQ(0, zuIsLineSegmentIntersectPolyLineWide2P(across, &band, 0.61f));
  // This segment ends between the two sides and crosses one of them; without a second crossing
  // there is no width to compare, and even 0 is not met.
  EXPECT_EQ(0, zuIsLineSegmentIntersectPolyLineWide2P(Seg(P(0, 0.5f), P(0.5f, 0.5f)), &band, 0.0f));
}

TEST(GeometryTest, MeasuresAndDistances) {
  std::mt19937 rng(11);
  for (int iter = 0; iter < 2000; ++iter) {
    ZuPolygonF poly = RandomPolygon(rng, 1 + iter % 20);
    double s = 0, cx = 0;
    int n = poly.nCountofPoints;
    for (int i = 0; i < n; ++i) {
      const ZuPointF &a = poly.vetexes[i], &b = poly.vetexes[(i + 1) % n];
      s += double(a.x) * b.y - double(a.y) * b.x;
      cx += a.x;
    }
    ASSERT_NEAR(fabs(s) / 2, zuGetArea(&poly), 1e-5) << n;
    // The centre is the mean of the vertices, not the centroid of the area.
    ASSERT_NEAR(cx / n, zuGetCenterX(&poly), 1e-6);
  }
  ZuPolygonF tri = Polygon({P(0.1f, 0.2f), P(0.7f, 0.3f), P(0.4f, 0.9f)});
  EXPECT_FLOAT_EQ(1.4f / 3, zuGetCenterY(&tri));
  ZuRectF bb = zuGetBoundingBox(&tri);
  EXPECT_EQ(0.1f, bb.left);
  EXPECT_EQ(0.2f, bb.top);
  EXPECT_EQ(0.7f, bb.right);
  EXPECT_EQ(0.9f, bb.bottom);

  ZuPointF o = P(0, 0), e1 = P(1, 0), e2 = P(2, 0);
  EXPECT_FLOAT_EQ(5.0f, Normal(P(1, 2)));
  EXPECT_FLOAT_EQ(11.0f, Dot(P(1, 2), P(3, 4)));
  ZuPointF a = P(3, 4), b = P(0, 0);
  EXPECT_FLOAT_EQ(25.0f, zuSquareDist(&a, &b));
  // All distances are squared. At (1.5, 1) the vectors to both ends have the dot product -0.25 + 1
  // = 0.75, an acute angle, so inLine takes the nearer end: 0.25 + 1 = 1.25. At (1.5, 0.4) the
  // product is -0.25 + 0.16 = -0.09, an obtuse angle, and the perpendicular counts: 0.16.
  const struct {
    ZuPointF p;
    float line, inLine, direction;
  } dist[] = {
      {P(1.5f, 0.4f), 0.16f, 0.16f, 0.16f},  // close above the segment: all three
      {P(1.5f, 1), 1, 1.25f, 1},             // seen at an acute angle: not the segment
      {P(4, 1), 1, 5, 1},                    // beyond p2: line and ray
      {P(-2, 1), 1, 10, 10},                 // before p1: only the line
  };
  for (const auto& d : dist) {
    EXPECT_FLOAT_EQ(d.line, Dist2Points(d.p, e1, e2));
    EXPECT_FLOAT_EQ(d.inLine, Dist2PointsInLine(d.p, e1, e2));
    EXPECT_FLOAT_EQ(d.direction, Dist2PointsDirection(d.p, e1, e2));
  }
  EXPECT_FLOAT_EQ(1.0f, Dist2Points(P(0, 1), o, P(0.001f, 0)));  // too short for the line

  ZuLineF empty{}, one = Line({P(1, 1)}), two = Line({o, e1}), poly = Line({P(0, 0), P(1, 0), P(1, 1), P(2, 1)});
  // The last argument decides about the line's ends: with 0 the first and last segments run on as
  // rays, with 1 they stop. From (5, 2) the squared distance to the extended x-axis is 4, but to
  // the end (1, 0) it is 16 + 4 = 20. An empty line answers with a fixed large distance.
  EXPECT_EQ(10000000.0f, zuSquareDist2Line(P(5, 5), &empty, 0));
  EXPECT_FLOAT_EQ(2.0f, zuSquareDist2Line(P(2, 2), &one, 1));
  EXPECT_FLOAT_EQ(4.0f, zuSquareDist2Line(P(5, 2), &two, 0));
  EXPECT_FLOAT_EQ(20.0f, zuSquareDist2Line(P(5, 2), &two, 1));
  EXPECT_FLOAT_EQ(1.0f, zuSquareDist2Line(P(-5, 1), &poly, 0));  // ray beyond the first vertex
  EXPECT_FLOAT_EQ(26.0f, zuSquareDist2Line(P(-5, 1), &poly, 1));
  EXPECT_FLOAT_EQ(4.0f, zuSquareDist2Line(P(7, 3), &poly, 0));   // ray beyond the last vertex

  // The function finds x at a given y: 0.5 lies halfway from 0.4 to 0.6, so x is halfway from 0.5
  // to 0.7. The same points in reverse order must give the same answer, and an empty line gives 0.
  ZuLineF vert = Line({P(0.5f, 0), P(0.5f, 0.4f), P(0.7f, 0.6f), P(0.7f, 1)});
  EXPECT_NEAR(0.5f, zuGetXFromline(0.2f, vert), 1e-4);
  EXPECT_NEAR(0.6f, zuGetXFromline(0.5f, vert), 1e-4);
  EXPECT_NEAR(0.7f, zuGetXFromline(0.8f, vert), 1e-4);
  ZuLineF down = Line({P(0.7f, 1), P(0.7f, 0.6f), P(0.5f, 0.4f), P(0.5f, 0)});
  EXPECT_NEAR(0.6f, zuGetXFromline(0.5f, down), 1e-4);
  EXPECT_EQ(0.0f, zuGetXFromline(0.5f, empty));

  // The angle depends on direction and not on length; a segment without length has no direction
  // and gives 0.
  EXPECT_FLOAT_EQ(static_cast<float>(M_PI), zuGetDirectedLinAngle(Seg(o, e1), Seg(e1, o)));
  EXPECT_FLOAT_EQ(static_cast<float>(M_PI / 2), zuGetDirectedLinAngle(Seg(o, e1), Seg(o, P(0, 3))));
  EXPECT_EQ(0.0f, zuGetDirectedLinAngle(Seg(o, o), Seg(o, e1)));
  EXPECT_EQ(0.0f, zuGetDirectedLinAngle(Seg(P(0.3f, 0.7f), P(0.9f, 0.1f)), Seg(P(0.3f, 0.7f), P(0.9f, 0.1f))));
}

TEST(GeometryTest, MaskEqualsThePerPixelTest) {
  std::mt19937 rng(21);
  // The stride is wider than the image, so three bytes at the end of each row must keep their
  // 0x11. Pixels outside the polygon keep it too: the function sets 0xFF and does not clear, so a
  // caller who needs zeros has to write them first.
  const int w = 97, h = 61, stride = 100;
  for (int iter = 0; iter < 40; ++iter) {
    ZuPolygonF poly = RandomPolygon(rng, 3 + iter % 18);
    std::vector<unsigned char> mask(stride * h, 0x11);
    zuSetPolygonMask(mask.data(), w, h, stride, &poly);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < stride; ++x) {
        unsigned char want = 0x11;
        // Pixel (x, y) stands for the point (x / w, y / h), its corner and not its centre.
        if (x < w && zuIsPointInPolygon(P(static_cast<float>(x) / w, static_cast<float>(y) / h), &poly)) want = 0xFF;
        ASSERT_EQ(want, mask[y * stride + x]) << x << "," << y;
      }
  }
  zuSetPolygonMask(nullptr, w, h, stride, nullptr);
}

TEST(GeometryTest, VehicleOnLine) {
  // Box 200..399 x 100..299 in a 1000 x 1000 image.
  ZuRect box{200, 100, 399, 299};
  ZuLineF leftOnly = Line({P(0.1f, 0.2f), P(0.25f, 0.2f)});     // through the left side, ends inside
  ZuLineF top = Line({P(0.3f, 0.05f), P(0.3f, 0.15f)});          // through the top only
  ZuLineF horizontal = Line({P(0.1f, 0.2f), P(0.5f, 0.2f)});     // through left and right
  ZuLineF highCut = Line({P(0.1f, 0.12f), P(0.5f, 0.12f)});      // near the top
  ZuLineF lowCut = Line({P(0.1f, 0.28f), P(0.5f, 0.28f)});       // near the bottom
  // thr narrows the box to its middle part: at 0.5 the top border moves from 100 to about 150,
  // past the line at y 120. up and down go to zuIsCarOnLineEx alone and take a strip off the top
  // or bottom; 20 is enough to lose the lines at y 120 and 280. Crossing the left side alone does
  // not count, while crossing the top alone does.
  const struct {
    const char* name;
    ZuLineF* line;
    float thr, up, down;
    int onLine, onLineEx;
  } cases[] = {
      {"left side only", &leftOnly, 0, 0, 0, 0, 0},
      {"through the top", &top, 0, 0, 0, 1, 1},
      {"top outside the middle half", &top, 0.5f, 0, 0, 0, 0},
      {"horizontal through the middle", &horizontal, 0.5f, 0, 0, 1, 1},
      {"near the top, middle half", &highCut, 0.5f, 0, 0, 0, 0},
      {"near the top, whole box", &highCut, 0, 0, 0, 1, 1},
      {"near the top, top cut", &highCut, 0, 20, 0, 1, 0},
      {"near the bottom, bottom cut", &lowCut, 0, 0, 20, 1, 0},
      {"near the bottom, top cut only", &lowCut, 0, 20, 0, 1, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.onLine, zuIsCarOnLine(box, c.line, 1000, 1000, c.thr)) << c.name;
    EXPECT_EQ(c.onLineEx, zuIsCarOnLineEx(box, c.line, 1000, 1000, c.thr, c.up, c.down)) << c.name;
  }
  EXPECT_EQ(0, zuIsCarOnLine(box, nullptr, 1000, 1000, 0));
  EXPECT_EQ(1, zuIsCarOnLine(box, &top, 1000, 1000, NAN));  // no shrinking
  // All thresholds 0 behave as the plain test with threshold 0.
  std::mt19937 rng(8);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  for (int i = 0; i < 5000; ++i) {
    ZuLineF l = Line({P(u(rng), u(rng)), P(u(rng), u(rng)), P(u(rng), u(rng))});
    int x = static_cast<int>(u(rng) * 800), y = static_cast<int>(u(rng) * 800);
    ZuRect r{x, y, x + 10 + static_cast<int>(u(rng) * 190), y + 10 + static_cast<int>(u(rng) * 190)};
    ASSERT_EQ(zuIsCarOnLine(r, &l, 1000, 1000, 0), zuIsCarOnLineEx(r, &l, 1000, 1000, 0, 0, 0));
  }
}

TEST(GeometryTest, VertexCountsOutsideTheArrayAreClamped) {
  // Counts of 0 or less leave no vertices, and counts above 20 are read as 20, so 21 and a million
  // must give the results of the copy with 20.
  for (int n : {-1, 0, 21, 1000000}) {
    ZuPolygonF poly{};
    for (int i = 0; i < ZU_MAX_VETEXES; ++i) poly.vetexes[i] = P(0.5f + 0.4f * cosf(i * 0.3f), 0.5f + 0.4f * sinf(i * 0.3f));
    poly.nCountofPoints = n;
    ZuLineF line{};
    memcpy(line.vetexes, poly.vetexes, sizeof(line.vetexes));
    line.nCountofPoints = n;
    float area = zuGetArea(&poly), cx = zuGetCenterX(&poly), cy = zuGetCenterY(&poly);
    float x = zuGetXFromline(0.5f, line);
    if (n <= 0) {
      EXPECT_EQ(0.0f, area);
      EXPECT_EQ(0.0f, cx);
      EXPECT_EQ(0.0f, cy);
      EXPECT_EQ(0.0f, x);
    } else {
      ZuPolygonF twenty = poly;
      twenty.nCountofPoints = 20;
      EXPECT_EQ(zuGetArea(&twenty), area);
      EXPECT_EQ(zuGetCenterX(&twenty), cx);
    }
    // The results of these calls are not compared. They let each function meet the odd count,
    // where reading past the array could show as a crash or in a memory checker.
    zuIsPointInPolygon(P(0.5f, 0.5f), &poly);
    zuGetBoundingBox(&poly);
    zuSquareDist2Line(P(0.5f, 0.5f), &line, 0);
    zuSquareDist2Line(P(0.5f, 0.5f), &line, 1);
    zuIsLineIntersectLine(&line, &line);
    zuIsLineSegmentIntersectPolygon(Seg(P(0, 0), P(1, 1)), &poly);
    zuIsLineSegmentIntersectPolyLineWide2P(Seg(P(0, 0), P(1, 1)), &poly, 0.1f);
    unsigned char mask[16 * 16] = {0};
    zuSetPolygonMask(mask, 16, 16, 16, &poly);
  }
}

}  // namespace
