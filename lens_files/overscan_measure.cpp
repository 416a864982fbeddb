#include "lens_files/overscan_measure.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>

#include <nlohmann/json.hpp>

#include "base/guarded.h"
#include "lens_files/lens_map.h"
#include "warp/sample_position.h"

namespace ldw {
namespace {

// A rectangle of plate coordinates, and the extremes of its edge through a lens.
struct rectangle {
  double x0, y0, x1, y1;
};
struct extremes {
  double min_x = std::numeric_limits<double>::infinity();
  double max_x = -std::numeric_limits<double>::infinity();
  double min_y = std::numeric_limits<double>::infinity();
  double max_y = -std::numeric_limits<double>::infinity();
};

// Golden-section steps on a bracket of one sample spacing (at most about a pixel): 0.618^60 of it
// is far below the 16.16 step the render rounds its positions to.
constexpr int kGoldenSteps = 60;

// A mapped point must map back to where it came from through the other direction, to this many
// pixels: where it does not, the model's Newton inverse has not converged (past the fold of a
// strong pincushion's polynomial), or the mapping folds, and the edge bounds nothing.
constexpr double kRoundTripPx = 1e-3;

enum class edge_outcome { bounded, not_finite, folded };

// Follows the edge of `r` through `frame` (and back through `inverse`, to check each sample): each
// side sampled about once a pixel (at least 16 times), and each coordinate's extreme refined by
// golden section between the samples either side of the best one.
edge_outcome follow_edge(const warp_context& frame, const warp_context& inverse, const rectangle& r,
                         extremes& e) {
  const double corners[5][2] = {
      {r.x0, r.y0}, {r.x1, r.y0}, {r.x1, r.y1}, {r.x0, r.y1}, {r.x0, r.y0}};
  for (int side = 0; side < 4; ++side) {
    const double ax = corners[side][0], ay = corners[side][1];
    const double dx = corners[side + 1][0] - ax, dy = corners[side + 1][1] - ay;
    const int n = std::max(16, int(std::ceil(std::max(std::fabs(dx), std::fabs(dy)))));
    // The mapped point at t (0 .. 1 along the side): coordinate c (0 x, 1 y).
    auto at = [&](double t, int c) {
      double x = 0, y = 0;
      warp_layer_position(frame, ax + t * dx, ay + t * dy, x, y);
      return c == 0 ? x : y;
    };
    std::vector<double> xs(n + 1), ys(n + 1);
    for (int k = 0; k <= n; ++k) {
      const double px = ax + dx * k / n, py = ay + dy * k / n;
      warp_layer_position(frame, px, py, xs[k], ys[k]);
      if (!std::isfinite(xs[k]) || !std::isfinite(ys[k])) return edge_outcome::not_finite;
      double bx = 0, by = 0;
      warp_layer_position(inverse, xs[k], ys[k], bx, by);
      if (!(std::hypot(bx - px, by - py) <= kRoundTripPx)) return edge_outcome::folded;
    }
    for (int c = 0; c < 2; ++c) {
      const std::vector<double>& v = c == 0 ? xs : ys;
      for (double sign : {-1.0, 1.0}) {
        int best = 0;
        for (int k = 1; k <= n; ++k)
          if (sign * v[k] > sign * v[best]) best = k;
        double peak = sign * v[best];
        // Golden section for the largest sign * coordinate on [lo, hi].
        double lo = double(std::max(0, best - 1)) / n, hi = double(std::min(n, best + 1)) / n;
        const double g = (std::sqrt(5.0) - 1.0) / 2.0;
        double t1 = hi - g * (hi - lo), t2 = lo + g * (hi - lo);
        double f1 = sign * at(t1, c), f2 = sign * at(t2, c);
        for (int i = 0; i < kGoldenSteps; ++i) {
          if (f1 < f2) {
            lo = t1;
            t1 = t2;
            f1 = f2;
            t2 = lo + g * (hi - lo);
            f2 = sign * at(t2, c);
          } else {
            hi = t2;
            t2 = t1;
            f2 = f1;
            t1 = hi - g * (hi - lo);
            f1 = sign * at(t1, c);
          }
        }
        if (!std::isfinite(f1) || !std::isfinite(f2)) return edge_outcome::not_finite;
        peak = std::max({peak, f1, f2});
        double& slot = c == 0 ? (sign < 0 ? e.min_x : e.max_x) : (sign < 0 ? e.min_y : e.max_y);
        slot = sign < 0 ? std::min(slot, -peak) : std::max(slot, peak);
      }
    }
  }
  return edge_outcome::bounded;
}

// Beyond this many pixels a side no layer could be made: a frame sent there has no bounds to pad.
constexpr double kFarthest = 1e6;

// A quarter of a 16.16 step: positions closer than this to a whole pixel count as on it (the
// render rounds them to 16.16, and the model's two directions agree to far better).
constexpr double kTolerance = 1.0 / 262144.0;

// Both rectangles of the plate through `frame`: the pixels' area, which decides the output pixels
// whose samples fall on the plate, and the pixel centres, whose bilinear taps the other direction
// reads; the box holds both.
void bounds_through(const warp_context& frame, const warp_context& inverse, int width, int height,
                    frame_bounds& b, bool first) {
  if (!first && !b.bounded) return;
  extremes area, centres;
  edge_outcome o = follow_edge(frame, inverse, {-0.5, -0.5, width - 0.5, height - 0.5}, area);
  if (o == edge_outcome::bounded)
    o = follow_edge(frame, inverse, {0.0, 0.0, width - 1.0, height - 1.0}, centres);
  if (o == edge_outcome::bounded &&
      std::max({-area.min_x, area.max_x - width, -area.min_y, area.max_y - height}) > kFarthest)
    o = edge_outcome::not_finite;
  if (o != edge_outcome::bounded) {
    b = frame_bounds{};
    b.bounded = false;
    b.problem = o == edge_outcome::folded
                    ? "the lens has no inverse at the frame's edge (its polynomial folds before "
                      "the edge, as a pincushion that strong does), so the frame has no bounds"
                    : "the lens sends the frame's edge beyond any layer";
    return;
  }
  frame_bounds f;
  f.min_x = area.min_x;
  f.max_x = area.max_x;
  f.min_y = area.min_y;
  f.max_y = area.max_y;
  f.x0 = int(std::min(std::ceil(area.min_x - kTolerance), std::floor(centres.min_x + kTolerance)));
  f.x1 = int(std::max(std::floor(area.max_x + kTolerance), std::ceil(centres.max_x - kTolerance)));
  f.y0 = int(std::min(std::ceil(area.min_y - kTolerance), std::floor(centres.min_y + kTolerance)));
  f.y1 = int(std::max(std::floor(area.max_y + kTolerance), std::ceil(centres.max_y - kTolerance)));
  if (first) {
    b = f;
  } else {
    b.min_x = std::min(b.min_x, f.min_x);
    b.max_x = std::max(b.max_x, f.max_x);
    b.min_y = std::min(b.min_y, f.min_y);
    b.max_y = std::max(b.max_y, f.max_y);
    b.x0 = std::min(b.x0, f.x0);
    b.x1 = std::max(b.x1, f.x1);
    b.y0 = std::min(b.y0, f.y0);
    b.y1 = std::max(b.y1, f.y1);
  }
}

std::string text_of(const char* format, double v) {
  char text[64];
  std::snprintf(text, sizeof text, format, v);
  return text;
}

struct sides {
  int left, right, top, bottom;
};
sides sides_of(const frame_bounds& f, int width, int height) {
  return {-f.x0, f.x1 - (width - 1), -f.y0, f.y1 - (height - 1)};
}

const char* mode_name(brax::distortion_mode mode) {
  return mode == brax::distortion_mode::remove ? "remove" : "apply";
}

}  // namespace

result<overscan_measure> measure_overscan(const std::vector<brax::lens_settings>& lenses, int width,
                                          int height) {
  return guarded([&]() -> result<overscan_measure> {
    if (width < 1 || height < 1 || width > 1000000 || height > 1000000)
      return error{"the plate size " + std::to_string(width) + "x" + std::to_string(height) +
                   " is not a size of an image"};
    if (lenses.empty()) return error{"no lens to measure"};
    overscan_measure m;
    m.width = width;
    m.height = height;
    const brax::lens_settings& lens = lenses.front();
    m.mode = lens.mode;
    m.filmback_width_cm = lens.filmback_width_cm;
    m.filmback_height_cm = lens.filmback_height_cm;
    m.fov_width = lens.fov_max ? lens.fov_max->x - (lens.fov_min ? lens.fov_min->x : 0.0) : width;
    m.fov_height = lens.fov_max ? lens.fov_max->y - (lens.fov_min ? lens.fov_min->y : 0.0) : height;
    m.pixel_aspect = lens.pixel_aspect;
    bool first = true;
    for (const brax::lens_settings& l : lenses) {
      result<std::unique_ptr<vorx_ld_plugin>> model = model_for_lens(l);
      if (!model) return model.error();
      // A Remove's output pixel q holds the plate's point p where Remove samples p, which is
      // where Apply's arithmetic takes p: each frame follows the plate's edge the other way.
      const warp_context to_undistorted =
          layer_frame(l, model->get(), width, height, brax::distortion_mode::apply);
      const warp_context to_distorted =
          layer_frame(l, model->get(), width, height, brax::distortion_mode::remove);
      bounds_through(to_undistorted, to_distorted, width, height, m.remove, first);
      bounds_through(to_distorted, to_undistorted, width, height, m.apply, first);
      first = false;
    }
    return m;
  });
}

const frame_bounds& frame_of(const overscan_measure& m, brax::distortion_mode mode) {
  return mode == brax::distortion_mode::remove ? m.remove : m.apply;
}

padding auto_padding(const overscan_measure& m, brax::distortion_mode mode) {
  if (!frame_of(m, mode).bounded) return {};
  const sides s = sides_of(frame_of(m, mode), m.width, m.height);
  return {std::max({0, s.left, s.right}), std::max({0, s.top, s.bottom})};
}

std::vector<brax::lens_settings> lenses_of(const settings& values, const std::vector<int>& frames) {
  std::vector<param_settings> seen;
  std::vector<brax::lens_settings> lenses;
  for (int frame : frames) {
    const settings now = values.at(frame);
    if (std::find(seen.begin(), seen.end(), now.values()) != seen.end()) continue;
    seen.push_back(now.values());
    lenses.push_back(now.lens());
  }
  return lenses;
}

result<padding> auto_padding(const std::vector<brax::lens_settings>& lenses, int width,
                             int height) {
  result<overscan_measure> m = measure_overscan(lenses, width, height);
  if (!m) return m.error();
  padding most;
  for (const brax::lens_settings& l : lenses) {
    if (const frame_bounds& f = frame_of(*m, l.mode); !f.bounded) return error{f.problem};
    const padding p = auto_padding(*m, l.mode);
    most.x = std::max(most.x, p.x);
    most.y = std::max(most.y, p.y);
  }
  return most;
}

namespace {

nlohmann::ordered_json frame_json(const overscan_measure& m, brax::distortion_mode mode) {
  const frame_bounds& f = frame_of(m, mode);
  nlohmann::ordered_json j;
  j["bounded"] = f.bounded;
  if (!f.bounded) {
    j["problem"] = f.problem;
    return j;
  }
  const sides s = sides_of(f, m.width, m.height);
  const padding pad = auto_padding(m, mode);
  const int w = m.width + 2 * pad.x, h = m.height + 2 * pad.y;
  auto percent = [](int px, int size) { return 100.0 * px / size; };
  j["bounds"] = {{"min_x", f.min_x}, {"max_x", f.max_x}, {"min_y", f.min_y}, {"max_y", f.max_y}};
  j["overscan_px"] = {{"left", s.left}, {"right", s.right}, {"top", s.top}, {"bottom", s.bottom}};
  j["overscan_percent"] = {{"left", percent(s.left, m.width)},
                           {"right", percent(s.right, m.width)},
                           {"top", percent(s.top, m.height)},
                           {"bottom", percent(s.bottom, m.height)}};
  j["size"] = {f.x1 - f.x0 + 1, f.y1 - f.y0 + 1};
  j["data_window"] = {f.x0, f.y0, f.x1, f.y1};
  j["auto"] = {{"padding_px", {pad.x, pad.y}},
               {"size", {w, h}},
               {"data_window", {-pad.x, -pad.y, m.width - 1 + pad.x, m.height - 1 + pad.y}},
               {"filmback_cm",
                {m.filmback_width_cm * w / m.fov_width, m.filmback_height_cm * h / m.fov_height}}};
  return j;
}

}  // namespace

std::string overscan_json(const overscan_measure& m) {
  nlohmann::ordered_json j;
  j["width"] = m.width;
  j["height"] = m.height;
  j["filmback_cm"] = {m.filmback_width_cm, m.filmback_height_cm};
  j["fov_px"] = {m.fov_width, m.fov_height};
  j["pixel_aspect"] = m.pixel_aspect;
  j["mode"] = mode_name(m.mode);
  j["remove"] = frame_json(m, brax::distortion_mode::remove);
  j["apply"] = frame_json(m, brax::distortion_mode::apply);
  return j.dump(2) + "\n";
}

std::string overscan_text(const overscan_measure& m) {
  const nlohmann::ordered_json j = nlohmann::ordered_json::parse(overscan_json(m));
  auto g = [](double v) { return text_of("%.10g", v); };
  auto size = [](const nlohmann::ordered_json& s) {
    return std::to_string(s[0].get<int>()) + "x" + std::to_string(s[1].get<int>());
  };
  auto window = [](const nlohmann::ordered_json& w) {
    return "(" + std::to_string(w[0].get<int>()) + "," + std::to_string(w[1].get<int>()) + ")-(" +
           std::to_string(w[2].get<int>()) + "," + std::to_string(w[3].get<int>()) + ")";
  };
  std::string out = "plate " + std::to_string(m.width) + "x" + std::to_string(m.height) +
                    ", filmback " + g(m.filmback_width_cm) + " x " + g(m.filmback_height_cm) +
                    " cm over " + g(m.fov_width) + " x " + g(m.fov_height) + " px, pixel aspect " +
                    g(m.pixel_aspect) + "\n";
  for (brax::distortion_mode mode : {brax::distortion_mode::remove, brax::distortion_mode::apply}) {
    const nlohmann::ordered_json& f = j[mode_name(mode)];
    const bool remove = mode == brax::distortion_mode::remove;
    out += std::string(remove ? "undistorted frame (Remove Distortion"
                              : "distorted frame (Apply Distortion") +
           (mode == m.mode ? ", the lens's mode)" : ")") + "\n";
    if (!f["bounded"].get<bool>()) {
      out += "  no bounds: " + f["problem"].get<std::string>() + "\n";
      continue;
    }
    const nlohmann::ordered_json& b = f["bounds"];
    out += "  bounds     x " + text_of("%.3f", b["min_x"].get<double>()) + " .. " +
           text_of("%.3f", b["max_x"].get<double>()) + ", y " +
           text_of("%.3f", b["min_y"].get<double>()) + " .. " +
           text_of("%.3f", b["max_y"].get<double>()) +
           " (plate pixels, centres at whole numbers)\n";
    out += "  overscan  ";
    for (const char* side : {"left", "right", "top", "bottom"})
      out += std::string(" ") + side + " " + std::to_string(f["overscan_px"][side].get<int>()) +
             " px (" + text_of("%.2f", f["overscan_percent"][side].get<double>()) + "%)" +
             (std::string(side) == "bottom" ? "" : ",");
    out += "\n";
    out += "  size       " + size(f["size"]) + ", data window " + window(f["data_window"]) + "\n";
    const nlohmann::ordered_json& a = f["auto"];
    out += "  auto       " + std::to_string(a["padding_px"][0].get<int>()) + " x " +
           std::to_string(a["padding_px"][1].get<int>()) + " px a side: " + size(a["size"]) +
           ", data window " + window(a["data_window"]) + "\n";
    out += "  render     " + size(a["size"]) + " on a filmback of " +
           g(a["filmback_cm"][0].get<double>()) + " x " + g(a["filmback_cm"][1].get<double>()) +
           " cm\n";
  }
  return out;
}

}  // namespace ldw
