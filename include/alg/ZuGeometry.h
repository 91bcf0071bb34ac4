#ifndef ZU_ALG_ZUGEOMETRY_H
#define ZU_ALG_ZUGEOMETRY_H

// Plane geometry over pixel rectangles and over points, segments, polylines and polygons in
// image fractions (0 .. 1 of the width and height), and the vehicle-on-line test. Plain
// functions with unmangled names; no allocation, no state.
//
// Vertex counts are clamped to 0 .. 20. Point-in-polygon uses the even-odd crossing rule:
// a left edge counts as inside, a right edge as outside. Segments intersect only when they
// cross properly (touching or collinear overlap is no intersection).

#include "os/ZuExport.h"

#define ZU_MAX_VETEXES 20

typedef struct _ZuPoint {
  int x;
  int y;
} ZuPoint;

// Both edges inclusive: width = right - left + 1.
typedef struct _ZuRect {
  int left;
  int top;
  int right;
  int bottom;
} ZuRect;

typedef struct _ZuPointF {
  float x;
  float y;
} ZuPointF;

typedef struct _ZuRectF {
  float left;
  float top;
  float right;
  float bottom;
} ZuRectF;

typedef struct _ZuLineSegmentF {
  ZuPointF point1;
  ZuPointF point2;
} ZuLineSegmentF;

// Open polyline: segments join consecutive vertices.
typedef struct _ZuLineF {
  ZuPointF vetexes[ZU_MAX_VETEXES];
  int nCountofPoints;
} ZuLineF;

// Closed polygon: the last vertex joins the first.
typedef struct _ZuPolygonF {
  ZuPointF vetexes[ZU_MAX_VETEXES];
  int nCountofPoints;
} ZuPolygonF;

ZU_BEGIN_C
ZU_API int zuGetRectWidth(ZuRect rect);
ZU_API int zuGetRectHeight(ZuRect rect);
// Grows by dx/dy on each side (shrinks for negative amounts, never past a zero-width box).
ZU_API void zuRectInflate(ZuRect* pRectL, int dx, int dy);
// Fractions to pixels, each coordinate rounded and clamped to 0 .. size - 1.
ZU_API ZuRect zuConvertRectF2Rect(ZuRectF rectf, int w, int h);
// Pixels to fractions, clamped to 0 .. 0.999.
ZU_API ZuRectF zuConvertRect2RectF(ZuRect rect, int w, int h);
// First and last vertex of a line of at least 2 vertices; otherwise pDst is unchanged.
ZU_API void zuConvertLine2LineSeg(ZuLineSegmentF* pDst, ZuLineF* pSrc);
// The box's corners (left-top, right-top, right-bottom, left-bottom) as a 4-vertex line.
ZU_API void zuConvertRect2Line(ZuRect rect, int nImageWidth, int nImageHeight, ZuLineF* pLine);
ZU_API int zuIsRectIntersect(ZuRect rect1, ZuRect rect2);
ZU_API ZuRect zuGetIntersectRect(ZuRect rect1, ZuRect rect2);

ZU_API float zuGetArea(ZuPolygonF* pPolygon);
// Mean of the vertices; 0 without vertices.
ZU_API float zuGetCenterX(ZuPolygonF* pPolygon);
ZU_API float zuGetCenterY(ZuPolygonF* pPolygon);
// Box of the vertices within (1, 1, 0, 0) as a start: an empty polygon gives that box.
ZU_API ZuRectF zuGetBoundingBox(ZuPolygonF* pPolygon);

ZU_API int zuIsPointInPolygon(ZuPointF point, ZuPolygonF* pPolygon);
ZU_API int zuIsPointInRect(ZuPoint point, ZuRect* pRect);
ZU_API int zuIsPointFInRectF(ZuPointF point, ZuRectF* pRect);
ZU_API int zuIsPointFInRect(ZuPointF point, ZuRect* pRect);
// Sets to 0xFF the bytes of the pixels (x / w, y / h) inside the polygon; others untouched.
ZU_API void zuSetPolygonMask(unsigned char* pMask, int w, int h, int stride, ZuPolygonF* pPolygon);

ZU_API int IsLineSegmentsIntersectByPoint(ZuPointF line1_point1, ZuPointF line1_point2,
                                          ZuPointF line2_point1, ZuPointF line2_point2);
ZU_API int zuIsLineSegmentsIntersect(ZuLineSegmentF line1, ZuLineSegmentF line2);
ZU_API int zuIsLineIntersectLine(ZuLineF* pLine1, ZuLineF* pLine2);
ZU_API int zuIsLineSegmentIntersectPolygon(ZuLineSegmentF lineSegment, ZuPolygonF* pPolygon);
// Crossing of the two infinite lines (a near-zero determinant is replaced by 0.000001).
ZU_API ZuPointF zuGetIntersectPoint(ZuLineSegmentF line1, ZuLineSegmentF line2);
ZU_API ZuPointF zuCalcCrossPoint(ZuPointF p1, ZuPointF p2, ZuPointF p3, ZuPointF p4);
// 1 when two crossings of the polygon's edges by the segment lie more than fltMinDist apart.
ZU_API int zuIsLineSegmentIntersectPolyLineWide2P(ZuLineSegmentF lineSegment, ZuPolygonF* pPolygon,
                                                  float fltMinDist);

// Squared distances.
ZU_API float zuSquareDist(ZuPointF* pPoint1, ZuPointF* pPoint2);
ZU_API float Normal(ZuPointF p);
ZU_API float Dot(ZuPointF p1, ZuPointF p2);
// To the infinite line through p1-p2.
ZU_API float Dist2Points(ZuPointF p, ZuPointF p1, ZuPointF p2);
// To the segment p1-p2.
ZU_API float Dist2PointsInLine(ZuPointF p, ZuPointF p1, ZuPointF p2);
// To the ray from p1 through p2 and beyond.
ZU_API float Dist2PointsDirection(ZuPointF p, ZuPointF p1, ZuPointF p2);
// To a polyline (extended by rays at both ends unless bMustOnLine); 10,000,000 when empty.
ZU_API float zuSquareDist2Line(ZuPointF point, ZuLineF* pLine, int bMustOnLine);
// x at which a mostly vertical polyline reaches height fltY; 0 without vertices.
ZU_API float zuGetXFromline(float fltY, ZuLineF line);
// Angle between the two directions in radians (0 .. pi); 0 for a zero-length segment.
ZU_API float zuGetDirectedLinAngle(ZuLineSegmentF line1, ZuLineSegmentF line2);

// 1 when the top, right or bottom side of the vehicle box (pixels), shrunk by the thresholds,
// crosses the counting line (fractions).
ZU_API int zuIsCarOnLine(ZuRect rect, ZuLineF* pLine, int nImageWidth, int nImageHeight,
                         float fltCrossThreshold);
ZU_API int zuIsCarOnLineEx(ZuRect rect, ZuLineF* pLine, int nImageWidth, int nImageHeight,
                           float fltCrossThreshold, float fltCrossUpThreshold,
                           float fltCrossDownThreshold);
ZU_END_C

#endif
