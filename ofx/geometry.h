// Where the effect's layer lies in an OpenFX render: the source's region of definition in pixels
// at the render scale, grown by the overscan border, and the conversions between canonical
// coordinates (pixels at full resolution with the pixel aspect applied, y up, origin bottom-left)
// and the effect's layer pixels (x right, y down, origin at the layer's top-left corner).
#ifndef LDW_OFX_GEOMETRY_H
#define LDW_OFX_GEOMETRY_H

#include "ofx_api/ofx_core.h"

namespace ldw_ofx {

struct layer_geometry {
  double scale_x = 1, scale_y = 1;  // the render scale
  double pixel_aspect = 1;          // the source clip's
  OfxRectI source{};                // the source's region of definition, pixels at the scale
  int border_x = 0, border_y = 0;   // overscan columns left and right, rows top and bottom
  OfxRectI layer{};                 // `source` grown by the border: what the effect renders

  long long width() const { return 0LL + layer.x2 - layer.x1; }
  long long height() const { return 0LL + layer.y2 - layer.y1; }

  // A canonical position in layer pixels.
  double layer_x(double canonical_x) const {
    return canonical_x * scale_x / pixel_aspect - layer.x1;
  }
  double layer_y(double canonical_y) const { return layer.y2 - canonical_y * scale_y; }

  // A pixel rectangle (y up) in canonical coordinates.
  OfxRectD canonical(const OfxRectI& pixels) const;
};

// Canonical to pixels at a scale, rounded outwards (a bound within 1e-6 of a whole pixel is that
// pixel, so that 1920 x 0.5 x 2 / 2 stays 960 whatever the rounding on the way).
OfxRectI pixel_rect(const OfxRectD& canonical, double scale_x, double scale_y, double pixel_aspect);

// The layer of a source whose region of definition is `source_rod` (canonical), at `scale`, with a
// border of `overscan_percent` of the source's size in pixels at that scale, rounded as
// `ldwarp render --overscan P%` rounds it for a plate of that size (P at most 1000, and no border
// round a source beyond a million pixels, which no render takes).
layer_geometry geometry_of(const OfxRectD& source_rod, OfxPointD scale, double pixel_aspect,
                           double overscan_percent);

OfxRectI intersection(const OfxRectI& a, const OfxRectI& b);
inline bool is_empty(const OfxRectI& r) {
  return r.x1 >= r.x2 || r.y1 >= r.y2;
}

}  // namespace ldw_ofx

#endif  // LDW_OFX_GEOMETRY_H
