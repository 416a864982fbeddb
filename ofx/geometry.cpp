/*
 * Turns a source region in canonical coordinates into the pixel rectangle the effect renders.
 * geometry_of rounds the region with pixel_rect, asks padding_for for the border and grows the
 * source by it on all four sides. Bounds too large for an int are clamped, not wrapped.
 */
#include "ofx/geometry.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "base/overscan.h"

namespace ldw_ofx {
namespace {

constexpr double kSlack = 1e-6;
constexpr long long kLargest = 1000000;

// Converting an out-of-range double to int is undefined, so infinite bounds are clamped first. The
// negated comparison sends NaN to INT_MIN.
int to_int(double v) {
  if (!(v > double(INT_MIN))) return INT_MIN;
  if (!(v < double(INT_MAX))) return INT_MAX;
  return int(v);
}

int saturated(long long v) {
  return v < INT_MIN ? INT_MIN : v > INT_MAX ? INT_MAX : int(v);
}

}  // namespace

// Undoes the scaling of pixel_rect, without rounding: at scale 0.5 and aspect 2, pixel x 480
// becomes 480 * 2 / 0.5 = 1920.
OfxRectD layer_geometry::canonical(const OfxRectI& p) const {
  return OfxRectD{p.x1 * pixel_aspect / scale_x, p.y1 / scale_y, p.x2 * pixel_aspect / scale_x,
                  p.y2 / scale_y};
}

OfxRectI pixel_rect(const OfxRectD& c, double scale_x, double scale_y, double pixel_aspect) {
  const double kx = scale_x / pixel_aspect;
  return OfxRectI{
      to_int(std::floor(c.x1 * kx + kSlack)), to_int(std::floor(c.y1 * scale_y + kSlack)),
      to_int(std::ceil(c.x2 * kx - kSlack)), to_int(std::ceil(c.y2 * scale_y - kSlack))};
}

layer_geometry geometry_of(const OfxRectD& source_rod, OfxPointD scale, double pixel_aspect,
                           double overscan_percent) {
  layer_geometry g;
  g.scale_x = scale.x;
  g.scale_y = scale.y;
  g.pixel_aspect = pixel_aspect;
  g.source = pixel_rect(source_rod, scale.x, scale.y, pixel_aspect);
  if (is_empty(g.source)) g.source = OfxRectI{0, 0, 0, 0};
  // Widened before subtracting, since the difference of two clamped bounds can exceed an int.
  const long long w = 0LL + g.source.x2 - g.source.x1, h = 0LL + g.source.y2 - g.source.y1;
  // The size limit also keeps the int casts below exact; a NaN percentage fails the first test and
  // gives no border.
  if (overscan_percent > 0 && w <= kLargest && h <= kLargest) {
    ldw::overscan o;
    o.percent = true;
    o.amount = std::min(overscan_percent, 1000.0);
    const ldw::padding p = ldw::padding_for(o, int(w), int(h));
    g.border_x = p.x;
    g.border_y = p.y;
  }
  g.layer = OfxRectI{
      saturated(0LL + g.source.x1 - g.border_x), saturated(0LL + g.source.y1 - g.border_y),
      saturated(0LL + g.source.x2 + g.border_x), saturated(0LL + g.source.y2 + g.border_y)};
  return g;
}

// Rectangles that only touch, such as x 0..10 and 10..20, count as disjoint and give the all-zero
// rectangle.
OfxRectI intersection(const OfxRectI& a, const OfxRectI& b) {
  OfxRectI r{std::max(a.x1, b.x1), std::max(a.y1, b.y1), std::min(a.x2, b.x2),
             std::min(a.y2, b.y2)};
  if (is_empty(r)) return OfxRectI{0, 0, 0, 0};
  return r;
}

}  // namespace ldw_ofx
