// The effect's other outputs: one image in memory, its sample positions as an STMap, and a line
// grid through it.
#include <cstring>

#include "shot/effect_runner.h"
#include "base/guarded.h"
#include "plates/image_io.h"
#include "shot/shot.h"

namespace ldw {
// Settings are applied before the render, because the session renders with whatever was last
// applied to it. The image returned owns its pixels and takes its size and depth from the covered
// part of the frame.
result<pixels::Image> render_image(effect& fx, const settings& values, const pixels::Image& layer,
                                   render_path path, sample_filter filter) {
  return guarded([&]() -> result<pixels::Image> {
    status configured = fx.configure(values);
    if (!configured) return configured.error();
    result<effect_session::frame> f = fx.session().render(layer, path, false, filter);
    if (!f) return f.error();
    // The part of the output that covers the layer (the plain path's has a border).
    const pixels::ImageView covered = f->view();
    pixels::Image out(covered.width, covered.height, covered.depth);
    // Counts pixel bytes only. Rows are copied one by one because the view is a window into a
    // frame whose rows can be longer than the window is wide.
    const std::size_t row_bytes = static_cast<std::size_t>(covered.width) * covered.pixel_bytes();
    for (int y = 0; y < covered.height; ++y)
      std::memcpy(out.byte_row(y), covered.byte_row(y), row_bytes);
    return out;
  });
}

status write_stmap(effect& fx, const settings& values, int width, int height,
                   const std::string& path, const std::string& software) {
  return guarded([&]() -> status {
    // Checked before anything is rendered, so a refused path costs no render.
    if (status s = check_float_format(path); !s) return s;
    if (status s = check_lens_gives_image(values.lens(), width, height); !s) return s;
    status configured = fx.configure(values);
    if (!configured) return configured;
    result<std::vector<float>> st = render_stmap(fx.session(), width, height);
    if (!st) return st.error();
    // Three names for three floats per pixel, in rows without padding, as write_float_image
    // expects.
    return write_float_image(path, width, height, {"R", "G", "B"}, st->data(), software);
  });
}

// Tests the spacing alone: 2 passes, while 1, 0 and negative values are refused.
status check_grid(const grid_request& request) {
  if (request.spacing < 2) return error{"--spacing must be at least 2 pixels"};
  return {};
}

status write_grid(effect& fx, const settings& values, const grid_request& request,
                  const std::string& path) {
  return guarded([&]() -> status {
    if (status s = check_lens_gives_image(values.lens(), request.width, request.height); !s)
      return s;
    result<pixels::Image> grid = make_grid(request.width, request.height, request.spacing);
    if (!grid) return grid.error();
    status configured = fx.configure(values);
    if (!configured) return configured;
    result<effect_session::frame> f = fx.session().render(*grid, render_path::smart, false);
    if (!f) return f.error();
    // The request's data type replaces that of the made-up source unless it is UNKNOWN. The origin
    // stays at 0, 0, as the grid is rendered without overscan.
    return write_image(path, f->view(), plain_rgba8_source(request.width, request.height),
                       request.data_type, request.software);
  });
}

}  // namespace ldw
