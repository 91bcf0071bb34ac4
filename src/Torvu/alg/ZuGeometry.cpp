// Plane geometry. Every expression is evaluated in the precision written (float unless a
// double is named), and this file is built without multiply-add contraction, so results at
// the edges are the same on every compiler and target.

#include "alg/ZuGeometry.h"

#include <limits.h>
#include <math.h>
#include <stddef.h>
#include <stdint.h>

#include <algorithm>

namespace {

// Every vertex loop takes its limit from here, so a negative or oversized count cannot push an
// index out of range.
int Count(int n) { return n < 0 ? 0 : (n > ZU_MAX_VETEXES ? ZU_MAX_VETEXES : n); }

// Double to int toward zero, saturating; NaN gives 0.
int ToInt(double d) {
  // Casting NaN or an out-of-range double to int is undefined, so those cases are settled before
  // the cast.
  if (!(d == d)) return 0;
  if (d >= 2147483647.0) return INT_MAX;
  if (d <= -2147483648.0) return INT_MIN;
  return static_cast<int>(d);
}

// Callers compute in 64 bits and keep the low 32 here, so extreme coordinates wrap instead of
// overflowing a signed int.
int Wrap(int64_t v) { return static_cast<int>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

// x of the crossing of edge (i, j) with the row py, the right-hand bound of the crossing rule.
inline float CrossX(const ZuPointF& vi, const ZuPointF& vj, float py) {
  return (vj.x - vi.x) * (py - vi.y) / (vj.y - vi.y) + vi.x;
}

inline bool Spans(const ZuPointF& vi, const ZuPointF& vj, float py) {
  // The lower end belongs to the edge and the upper end does not, so a vertex lying on the row
  // between a rising pair of edges counts once. Level edges never span, which keeps the division
  // in CrossX away from zero.
  return (vi.y <= py && py < vj.y) || (vj.y <= py && py < vi.y);
}

ZuPointF Sub(ZuPointF a, ZuPointF b) {
  ZuPointF r = {a.x - b.x, a.y - b.y};
  return r;
}

ZuLineSegmentF Segment(ZuPointF a, ZuPointF b) {
  ZuLineSegmentF s = {a, b};
  return s;
}

void ShrinkByThreshold(ZuRect* rect, float threshold) {
  // Each side moves in by half the threshold's share of the size. With 0.5 and columns 0 to 99, dx
  // is -25, leaving 25 to 74. Both amounts are measured before the rectangle changes.
  int dx = ToInt(-threshold * 0.5 * zuGetRectWidth(*rect));
  int dy = ToInt(-threshold * 0.5 * zuGetRectHeight(*rect));
  zuRectInflate(rect, dx, dy);
}

int BoxCrossesLine(ZuRect rect, ZuLineF* pLine, int w, int h) {
  if (!pLine) return 0;
  ZuLineF box;
  zuConvertRect2Line(rect, w, h, &box);
  return zuIsLineIntersectLine(&box, pLine);
}

}  // namespace

// Both edges belong to the rectangle, so equal left and right give 1, and right one below left
// gives 0.
int zuGetRectWidth(ZuRect rect) { return Wrap(int64_t(rect.right) - rect.left + 1); }

int zuGetRectHeight(ZuRect rect) { return Wrap(int64_t(rect.bottom) - rect.top + 1); }

void zuRectInflate(ZuRect* pRectL, int dx, int dy) {
  if (!pRectL) return;
  pRectL->left = Wrap(int64_t(pRectL->left) - dx);
  pRectL->top = Wrap(int64_t(pRectL->top) - dy);
  pRectL->right = Wrap(int64_t(pRectL->right) + dx);
  pRectL->bottom = Wrap(int64_t(pRectL->bottom) + dy);
  // A shrink that makes the edges cross leaves one column at the new left: 0 to 9 with dx = -6
  // becomes 6 to 6, not 6 to 3. The vertical case below works alike.
  if (dx < 0 && pRectL->right < pRectL->left) pRectL->right = pRectL->left;
  if (dy < 0 && pRectL->bottom < pRectL->top) pRectL->bottom = pRectL->top;
}

static int FractionToPixel(float c, int s) {
  float v = c * static_cast<float>(s) + 0.5f;
  float m = v > 0.0f ? v : 0.0f;  // NaN becomes 0
  // Clamping before the cast keeps large or infinite values out of it. With s = 100, 0.999 rounds
  // past the end and becomes 99.
  if (m >= static_cast<float>(s - 1)) return s - 1;
  return static_cast<int>(m);
}

ZuRect zuConvertRectF2Rect(ZuRectF rectf, int w, int h) {
  ZuRect r;
  r.left = FractionToPixel(rectf.left, w);
  r.top = FractionToPixel(rectf.top, h);
  r.right = FractionToPixel(rectf.right, w);
  r.bottom = FractionToPixel(rectf.bottom, h);
  return r;
}

static float PixelToFraction(int c, int s) {
  float q = static_cast<float>(c) / static_cast<float>(s);
  // The negated test also catches the NaN of 0 / 0. The cap below keeps fractions under 1, so a
  // round trip may lose a pixel: 1,999 of 2,000 comes back as 1,998.
  if (!(q > 0.0f)) return 0.0f;
  if (q >= 0.999f) return 0.999f;
  return q;
}

ZuRectF zuConvertRect2RectF(ZuRect rect, int w, int h) {
  ZuRectF r;
  r.left = PixelToFraction(rect.left, w);
  r.top = PixelToFraction(rect.top, h);
  r.right = PixelToFraction(rect.right, w);
  r.bottom = PixelToFraction(rect.bottom, h);
  return r;
}

void zuConvertLine2LineSeg(ZuLineSegmentF* pDst, ZuLineF* pSrc) {
  if (!pDst || !pSrc) return;
  int n = Count(pSrc->nCountofPoints);
  // With fewer than two points the destination is left as it was. Otherwise only the two ends are
  // used and any bends between them are ignored.
  if (n < 2) return;
  pDst->point1 = pSrc->vetexes[0];
  pDst->point2 = pSrc->vetexes[n - 1];
}

void zuConvertRect2Line(ZuRect rect, int nImageWidth, int nImageHeight, ZuLineF* pLine) {
  if (!pLine) return;
  float w = static_cast<float>(nImageWidth), h = static_cast<float>(nImageHeight);
  float l = rect.left / w, r = rect.right / w, t = rect.top / h, b = rect.bottom / h;
  // The corners run from left top through right top and right bottom to left bottom without
  // repeating the first. Read as a polyline, they give the top, right and bottom edges.
  pLine->vetexes[0].x = l;
  pLine->vetexes[0].y = t;
  pLine->vetexes[1].x = r;
  pLine->vetexes[1].y = t;
  pLine->vetexes[2].x = r;
  pLine->vetexes[2].y = b;
  pLine->vetexes[3].x = l;
  pLine->vetexes[3].y = b;
  pLine->nCountofPoints = 4;
}

int zuIsRectIntersect(ZuRect rect1, ZuRect rect2) {
  ZuRect r = zuGetIntersectRect(rect1, rect2);
  // Disjoint rectangles give an intersection with right below left or bottom below top, and so a
  // size under 1. Sharing one pixel column, as 0 to 5 and 5 to 9 do, is enough.
  return zuGetRectWidth(r) >= 1 && zuGetRectHeight(r) >= 1 ? 1 : 0;
}

ZuRect zuGetIntersectRect(ZuRect rect1, ZuRect rect2) {
  ZuRect r;
  r.left = std::max(rect1.left, rect2.left);
  r.top = std::max(rect1.top, rect2.top);
  r.right = std::min(rect1.right, rect2.right);
  r.bottom = std::min(rect1.bottom, rect2.bottom);
  return r;
}

float zuGetArea(ZuPolygonF* pPolygon) {
  if (!pPolygon) return 0;
  int n = Count(pPolygon->nCountofPoints);
  if (n == 0) return 0;
  const ZuPointF* v = pPolygon->vetexes;
  float s1 = 0, s2 = 0;
  for (int i = 0; i + 1 < n; ++i) {
    s1 += v[i].x * v[i + 1].y;
    s2 += v[i].y * v[i + 1].x;
  }
  // The shoelace sums need the closing edge from the last vertex to the first. The absolute value
  // then makes the area independent of winding; a unit square gives |2 - 0| / 2 = 1.
  s1 += v[n - 1].x * v[0].y;
  s2 += v[n - 1].y * v[0].x;
  return fabsf(s1 - s2) / 2;
}

float zuGetCenterX(ZuPolygonF* pPolygon) {
  if (!pPolygon) return 0;
  int n = Count(pPolygon->nCountofPoints);
  if (n == 0) return 0;
  float s = 0;
  for (int i = 0; i < n; ++i) s += pPolygon->vetexes[i].x;
  // This is the mean of the vertices, not the centroid of the area, so closely spaced vertices
  // pull it towards them.
  return s / n;
}

float zuGetCenterY(ZuPolygonF* pPolygon) {
  if (!pPolygon) return 0;
  int n = Count(pPolygon->nCountofPoints);
  if (n == 0) return 0;
  float s = 0;
  for (int i = 0; i < n; ++i) s += pPolygon->vetexes[i].y;
  return s / n;
}

ZuRectF zuGetBoundingBox(ZuPolygonF* pPolygon) {
  // The inverted start suits coordinates from 0 to 1, where the first vertex replaces it. It is
  // also what a null or empty polygon returns, so left above right means no box.
  ZuRectF r = {1.0f, 1.0f, 0.0f, 0.0f};
  if (!pPolygon) return r;
  int n = Count(pPolygon->nCountofPoints);
  for (int i = 0; i < n; ++i) {
    const ZuPointF& p = pPolygon->vetexes[i];
    if (p.x < r.left) r.left = p.x;
    if (p.x > r.right) r.right = p.x;
    if (p.y < r.top) r.top = p.y;
    if (p.y > r.bottom) r.bottom = p.y;
  }
  return r;
}

int zuIsPointInPolygon(ZuPointF point, ZuPolygonF* pPolygon) {
  if (!pPolygon) return 0;
  int n = Count(pPolygon->nCountofPoints);
  const ZuPointF* v = pPolygon->vetexes;
  int in = 0;
  for (int i = 0, j = n - 1; i < n; j = i++) {
    // Each edge crossing the row to the right of the point flips the answer, so an odd number
    // means inside. The strict comparison puts a point exactly on a crossing to the left of it.
    if (Spans(v[i], v[j], point.y) && point.x < CrossX(v[i], v[j], point.y)) in = !in;
  }
  return in;
}

int zuIsPointInRect(ZuPoint point, ZuRect* pRect) {
  if (!pRect) return 0;
  return pRect->left <= point.x && point.x <= pRect->right && pRect->top <= point.y &&
         point.y <= pRect->bottom;
}

int zuIsPointFInRectF(ZuPointF point, ZuRectF* pRect) {
  if (!pRect) return 0;
  return pRect->left <= point.x && point.x <= pRect->right && pRect->top <= point.y &&
         point.y <= pRect->bottom;
}

int zuIsPointFInRect(ZuPointF point, ZuRect* pRect) {
  if (!pRect) return 0;
  // The edges stay pixel indices, so x = 10.5 lies outside a rectangle whose right is 10.
  ZuRectF r = {static_cast<float>(pRect->left), static_cast<float>(pRect->top),
               static_cast<float>(pRect->right), static_cast<float>(pRect->bottom)};
  return zuIsPointFInRectF(point, &r);
}

// Row by row: for one row the crossing rule compares x with a fixed bound per spanning edge,
// so the bounds are computed once and sorted; walking x upwards, the number of bounds above
// x only falls. Each comparison is the one zuIsPointInPolygon makes, so the mask is the same.
void zuSetPolygonMask(unsigned char* pMask, int w, int h, int stride, ZuPolygonF* pPolygon) {
  if (!pMask || !pPolygon || w <= 0 || h <= 0) return;
  int n = Count(pPolygon->nCountofPoints);
  const ZuPointF* v = pPolygon->vetexes;
  float fw = static_cast<float>(w), fh = static_cast<float>(h);
  // An edge adds at most one bound and Count caps the edges, so this array cannot overflow.
  float bounds[ZU_MAX_VETEXES];
  for (int y = 0; y < h; ++y) {
    float py = static_cast<float>(y) / fh;
    int m = 0;
    for (int i = 0, j = n - 1; i < n; j = i++)
      if (Spans(v[i], v[j], py)) {
        float b = CrossX(v[i], v[j], py);
        // Leaving NaN out also matters for std::sort, which needs a consistent ordering.
        if (b == b) bounds[m++] = b;  // no x is below a NaN bound
      }
    if (m == 0) continue;
    std::sort(bounds, bounds + m);
    // Only covered pixels are written, so the caller must clear the mask beforehand, and calls for
    // several polygons add up. The cast keeps the row offset from overflowing int.
    unsigned char* row = pMask + static_cast<ptrdiff_t>(y) * stride;
    int k = 0;  // bounds[0 .. k) are <= px
    for (int x = 0; x < w; ++x) {
      float px = static_cast<float>(x) / fw;
      while (k < m && !(px < bounds[k])) ++k;
      if (k == m) break;
      // An odd number of bounds still above px means inside. With bounds 0.25 and 0.75 and w = 8,
      // pixels 2 to 5 are set, and at 6 the loop above has passed both bounds and the row ends.
      if ((m - k) & 1) row[x] = 0xFF;
    }
  }
}

int IsLineSegmentsIntersectByPoint(ZuPointF line1_point1, ZuPointF line1_point2, ZuPointF line2_point1,
                                   ZuPointF line2_point2) {
  float x1 = line1_point1.x, y1 = line1_point1.y, x2 = line1_point2.x, y2 = line1_point2.y;
  float x3 = line2_point1.x, y3 = line2_point1.y, x4 = line2_point2.x, y4 = line2_point2.y;
  float d1 = (x2 - x1) * (y4 - y1) - (y2 - y1) * (x4 - x1);
  float d2 = (x2 - x1) * (y3 - y1) - (y2 - y1) * (x3 - x1);
  float d3 = (x4 - x3) * (y2 - y3) - (y4 - y3) * (x2 - x3);
  float d4 = (x4 - x3) * (y1 - y3) - (y4 - y3) * (x1 - x3);
  // Each pair holds cross products of one segment's ends against the other's line, and opposite
  // signs mean the ends lie on both sides. Touching or collinear segments give 0 and do not count.
  // Multiplying in double keeps tiny values from underflowing to 0 and hiding a crossing.
  return static_cast<double>(d1) * d2 < 0 && static_cast<double>(d3) * d4 < 0 ? 1 : 0;
}

int zuIsLineSegmentsIntersect(ZuLineSegmentF line1, ZuLineSegmentF line2) {
  return IsLineSegmentsIntersectByPoint(line1.point1, line1.point2, line2.point1, line2.point2);
}

int zuIsLineIntersectLine(ZuLineF* pLine1, ZuLineF* pLine2) {
  if (!pLine1 || !pLine2) return 0;
  int n1 = Count(pLine1->nCountofPoints), n2 = Count(pLine2->nCountofPoints);
  for (int i = 0; i + 1 < n1; ++i)
    for (int j = 0; j + 1 < n2; ++j)
      if (IsLineSegmentsIntersectByPoint(pLine1->vetexes[i], pLine1->vetexes[i + 1],
                                         pLine2->vetexes[j], pLine2->vetexes[j + 1]))
        return 1;
  return 0;
}

int zuIsLineSegmentIntersectPolygon(ZuLineSegmentF lineSegment, ZuPolygonF* pPolygon) {
  if (!pPolygon) return 0;
  int n = Count(pPolygon->nCountofPoints);
  const ZuPointF* v = pPolygon->vetexes;
  // Starting j at the last vertex includes the closing edge. Only crossings of the outline count,
  // so a segment wholly inside gives 0.
  for (int i = 0, j = n - 1; i < n; j = i++)
    if (IsLineSegmentsIntersectByPoint(lineSegment.point1, lineSegment.point2, v[i], v[j])) return 1;
  return 0;
}

ZuPointF zuGetIntersectPoint(ZuLineSegmentF line1, ZuLineSegmentF line2) {
  float x1 = line1.point1.x, y1 = line1.point1.y, x2 = line1.point2.x, y2 = line1.point2.y;
  float x3 = line2.point1.x, y3 = line2.point1.y, x4 = line2.point2.x, y4 = line2.point2.y;
  float d = (x1 - x2) * (y4 - y3) - (y1 - y2) * (x4 - x3);
  // Nearly parallel lines get a small fixed divisor instead of zero, so the result may lie far
  // away. Callers that need a real crossing must test for one first, as
  // zuIsLineSegmentIntersectPolyLineWide2P does.
  if (-0.000001 < d && d < 0.000001) d = 0.000001f;
  ZuPointF r;
  // The numerators and d share the same sign convention, so reordering the differences in one
  // requires the same change in the others. The lines are treated as endless.
  r.x = ((x1 - x2) * (x3 * y4 - y3 * x4) - (x1 * y2 - y1 * x2) * (x3 - x4)) / d;
  r.y = ((y1 - y2) * (x3 * y4 - y3 * x4) - (x1 * y2 - y1 * x2) * (y3 - y4)) / d;
  return r;
}

ZuPointF zuCalcCrossPoint(ZuPointF p1, ZuPointF p2, ZuPointF p3, ZuPointF p4) {
  float d = (p2.x - p1.x) * (p4.y - p3.y) - (p4.x - p3.x) * (p2.y - p1.y);
  if (-0.000001 < d && d < 0.000001) d = 0.000001f;
  // t is the position along p1 to p2, and values outside 0 to 1 lie beyond those ends. For (0,0)
  // to (2,2) and (0,2) to (2,0), d is -8 and t is 0.5, giving (1,1).
  float t = ((p3.x - p1.x) * (p4.y - p3.y) - (p4.x - p3.x) * (p3.y - p1.y)) / d;
  ZuPointF r;
  r.x = p1.x + t * (p2.x - p1.x);
  r.y = p1.y + t * (p2.y - p1.y);
  return r;
}

int zuIsLineSegmentIntersectPolyLineWide2P(ZuLineSegmentF lineSegment, ZuPolygonF* pPolygon,
                                           float fltMinDist) {
  if (!pPolygon) return 0;
  int n = Count(pPolygon->nCountofPoints);
  const ZuPointF* v = pPolygon->vetexes;
  bool haveRef = false;
  ZuPointF ref = {0, 0};
  // Distances are compared squared to avoid a square root.
  float limit = fltMinDist * fltMinDist;
  for (int i = 0, j = n - 1; i < n; j = i++) {
    if (!IsLineSegmentsIntersectByPoint(lineSegment.point1, lineSegment.point2, v[i], v[j])) continue;
    ZuPointF p = zuGetIntersectPoint(lineSegment, Segment(v[i], v[j]));
    if (!haveRef) {
      ref = p;
      haveRef = true;
    } else if (zuSquareDist(&p, &ref) > limit) {
      return 1;
    }
  }
  return 0;
}

float zuSquareDist(ZuPointF* pPoint1, ZuPointF* pPoint2) {
  if (!pPoint1 || !pPoint2) return 0;
  float dx = pPoint1->x - pPoint2->x, dy = pPoint1->y - pPoint2->y;
  return dx * dx + dy * dy;
}

float Normal(ZuPointF p) { return p.x * p.x + p.y * p.y; }

float Dot(ZuPointF p1, ZuPointF p2) { return p1.x * p2.x + p1.y * p2.y; }

namespace {

enum PerpRule { kLine, kSegment, kRay };

float Dist(ZuPointF p, ZuPointF p1, ZuPointF p2, PerpRule rule) {
  // All values are squared lengths: a and b from p to the two ends, c between the ends.
  float a = Normal(Sub(p, p1)), b = Normal(Sub(p, p2)), c = Normal(Sub(p2, p1));
  float dot = Dot(Sub(p, p1), Sub(p2, p1));
  float r = a < b ? a : b;
  // Ends at nearly the same place define no direction, so the distance to the nearer one is used
  // and the division by c is avoided.
  if (!(static_cast<double>(c) > 0.0001)) return r;
  // For a segment, a + b <= c holds while p is inside the circle that has the segment as its
  // diameter; elsewhere the nearer end decides. A ray accepts any p not behind p1.
  bool perp = rule == kLine || a + b <= c || (rule == kRay && dot >= 0);
  if (perp) {
    // Pythagoras: the squared projection onto the line is taken from a. For p = (1,1) and ends
    // (0,0) and (2,0), a is 2, dot is 2 and c is 4, so d = 1.
    float d = a - dot * dot / c;
    if (d < r) r = d;
  }
  return r;
}

}  // namespace

float Dist2Points(ZuPointF p, ZuPointF p1, ZuPointF p2) { return Dist(p, p1, p2, kLine); }

float Dist2PointsInLine(ZuPointF p, ZuPointF p1, ZuPointF p2) { return Dist(p, p1, p2, kSegment); }

float Dist2PointsDirection(ZuPointF p, ZuPointF p1, ZuPointF p2) { return Dist(p, p1, p2, kRay); }

float zuSquareDist2Line(ZuPointF point, ZuLineF* pLine, int bMustOnLine) {
  // This value stands for no distance when the line is null or empty, and it caps the result for
  // lines of two or more points.
  float r = 10000000.0f;
  if (!pLine) return r;
  int n = Count(pLine->nCountofPoints);
  const ZuPointF* v = pLine->vetexes;
  if (n == 0) return r;
  if (n == 1) return zuSquareDist(&point, const_cast<ZuPointF*>(&v[0]));
  if (bMustOnLine) {
    for (int i = 0; i + 1 < n; ++i) r = std::min(r, Dist2PointsInLine(point, v[i], v[i + 1]));
    return r;
  }
  if (n == 2) return std::min(r, Dist2Points(point, v[0], v[1]));
  // Without bMustOnLine the line runs on past both ends. The first ray therefore starts at v[1]
  // and goes through v[0], while inner pieces stay segments.
  r = std::min(r, Dist2PointsDirection(point, v[1], v[0]));
  for (int i = 1; i + 2 < n; ++i) r = std::min(r, Dist2PointsInLine(point, v[i], v[i + 1]));
  r = std::min(r, Dist2PointsDirection(point, v[n - 2], v[n - 1]));
  return r;
}

float zuGetXFromline(float fltY, ZuLineF line) {
  int n = Count(line.nCountofPoints);
  if (n == 0) return 0;
  const ZuPointF* v = line.vetexes;
  ZuPointF start = v[0], end = v[n - 1];
  if (start.y <= end.y) {
    // The two walks close in on fltY from both ends and stop at a vertex that passes it or turns
    // back beyond the end point. For heights 0, 0.3, 0.6 and 1 and fltY = 0.5, they settle on 0.3
    // and 0.6.
    for (int i = 1; i <= n - 2 && v[i].y < fltY && v[i].y >= start.y; ++i) start = v[i];
    for (int i = n - 2; i >= 1 && fltY < v[i].y && v[i].y <= end.y; --i) end = v[i];
  } else {
    for (int i = 1; i <= n - 2 && fltY < v[i].y && v[i].y <= start.y; ++i) start = v[i];
    for (int i = n - 2; i >= 1 && v[i].y < fltY && v[i].y >= end.y; --i) end = v[i];
  }
  // A fltY beyond the line is extrapolated. The small addend keeps equal heights from dividing by
  // zero, and a single point returns its own x.
  double x = (static_cast<double>(start.x) - end.x) / ((static_cast<double>(start.y) - end.y) + 0.00001) *
                 (static_cast<double>(fltY) - end.y) +
             end.x;
  return static_cast<float>(x);
}

float zuGetDirectedLinAngle(ZuLineSegmentF line1, ZuLineSegmentF line2) {
  ZuPointF u = Sub(line1.point2, line1.point1), v = Sub(line2.point2, line2.point1);
  float nu = Normal(u), nv = Normal(v);
  // Segments too short to have a usable direction give 0, the same as parallel ones. Otherwise the
  // result is from 0 to pi, and swapping the two lines does not change it.
  if (!(static_cast<double>(std::min(nu, nv)) > 0.000001)) return 0;
  double q = static_cast<double>(Dot(u, v)) / sqrt(static_cast<double>(nu) * nv);
  if (q > 1) q = 1;  // rounding must not push the quotient outside acos's domain
  if (q < -1) q = -1;
  return static_cast<float>(acos(q));
}

int zuIsCarOnLine(ZuRect rect, ZuLineF* pLine, int nImageWidth, int nImageHeight, float fltCrossThreshold) {
  ShrinkByThreshold(&rect, fltCrossThreshold);
  return BoxCrossesLine(rect, pLine, nImageWidth, nImageHeight);
}

int zuIsCarOnLineEx(ZuRect rect, ZuLineF* pLine, int nImageWidth, int nImageHeight, float fltCrossThreshold,
                    float fltCrossUpThreshold, float fltCrossDownThreshold) {
  if (fltCrossThreshold != 0) ShrinkByThreshold(&rect, fltCrossThreshold);
  if (fltCrossUpThreshold != 0 || fltCrossDownThreshold != 0) {
    // Both sides move in by 30 percent of the width, so columns 0 to 99 become 30 to 69. This
    // happens only when an up or down threshold is set.
    zuRectInflate(&rect, ToInt(zuGetRectWidth(rect) * -0.3), 0);
    // The height is taken after the general shrink and before either edge moves, so both
    // thresholds refer to the same size. A value of 69 moves its edge by half the height.
    double h = zuGetRectHeight(rect);
    int top = ToInt(rect.top + (fltCrossUpThreshold / 138.0) * h);
    int bottom = ToInt(rect.bottom - (fltCrossDownThreshold / 138.0) * h);
    // Thresholds that would make the edges meet or cross leave two rows. The INT_MAX test keeps
    // top + 1 from overflowing.
    if (bottom < top + 1 && top != INT_MAX) bottom = top + 1;
    rect.top = top;
    rect.bottom = bottom;
  }
  return BoxCrossesLine(rect, pLine, nImageWidth, nImageHeight);
}
