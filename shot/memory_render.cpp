// Pixels a caller holds in memory, through the effect as the same pixels in a file would go: the
// file's conversions to the working depth and back (shot/channel_codec.h), the same overscan and
// field of view, and the STMap without a file.
#include <climits>
#include <cstdint>
#include <mutex>

#include "plates/channel_codec.h"
#include "shot/effect_runner.h"
#include "plates/file_types.h"
#include "base/guarded.h"
#include "base/memory_budget.h"
#include "base/overscan.h"
#include "lens_files/overscan_measure.h"
#include "pixels/replay.h"
#include "pixels/row_scheduler.h"
#include "pixels/thread_pool.h"
#include "shot/shot.h"

namespace ldw {

struct pixels_plan::parsed {
  pixels_request request;
  pixels::Depth depth = pixels::Depth::k8;
  padding border;
  bool automatic_border = false;  // --overscan auto: the border comes from the lens
};

namespace {

// Sizes the output buffer, so it must agree with the type that encode is instantiated with for the
// same sample type.
std::size_t sample_bytes(sample_type t) {
  return t == sample_type::uint8 ? 1 : t == sample_type::uint16 ? 2 : 4;
}

// The channel roles a file of `channels` channels has when it is read (see image_io.cpp): grey or
// red, green, blue first, alpha last of two or four. Values go in as they are, premultiplied or
// not.
constexpr codecs::layout layout_of(int channels) {
  codecs::layout l;
  l.nchannels = channels;
  for (int k = 0; k < 3; ++k)
    l.colour[k] = channels >= 3 ? k : 0;
  l.alpha = channels == 2 || channels == 4 ? channels - 1 : -1;
  return l;
}

// As a file's: colour premultiplied by alpha is warped as it is, every channel mixed linearly at
// the effect's positions; straight colour through the effect's own sampler.
pixels::ReplaySampler sampler_of(const pixel_buffer& in) {
  return in.premultiplied && layout_of(in.channels).alpha >= 0 ? pixels::ReplaySampler::kLinear
                                                               : pixels::ReplaySampler::kSubpixel;
}

// Colour goes out as it was stored; without alpha, over black where the warp covers a pixel only
// in part, as in a file.
codecs::colour_out colour_out_of(const pixel_buffer& in) {
  return layout_of(in.channels).alpha >= 0 ? codecs::colour_out::as_is
                                           : codecs::colour_out::multiply;
}

// The world's channel written to each channel of the output: 0 alpha, 1..3 red..blue; a grey
// layer's red is its grey.
std::vector<int> roles_of(int channels) {
  // The way back from layout_of, and the two must change together. The default case stands for
  // four channels, since plan_pixels lets through only one to four.
  switch (channels) {
    case 1:
      return {1};
    case 2:
      return {1, 0};
    case 3:
      return {1, 2, 3};
    default:
      return {1, 2, 3, 0};
  }
}

pixels::Depth default_depth_of(sample_type t) {
  // As for files: 16-bit values render in float, which holds each of their levels exactly.
  return t == sample_type::uint8 ? pixels::Depth::k8 : pixels::Depth::kFloat;
}

// Rows [y, y_end) of `in` into `world`, whose pixel (border.x, border.y) is the image's top-left.
void decode(const codecs::layout& l, const pixel_buffer& in, pixels::Image& world, padding border,
            int y, int y_end) {
  const std::size_t row_bytes =
      std::size_t(in.width) * std::size_t(in.channels) * sample_bytes(in.type);
  const void* first = static_cast<const unsigned char*>(in.data) + std::size_t(y) * row_bytes;
  switch (in.type) {
    case sample_type::uint8:
      codecs::convert_in<std::uint8_t>(l, first, world, padding{border.x, border.y + y}, in.width,
                                       0, y_end - y);
      break;
    case sample_type::uint16:
      codecs::convert_in<std::uint16_t>(l, first, world, padding{border.x, border.y + y}, in.width,
                                        0, y_end - y);
      break;
    case sample_type::float32:
      codecs::convert_in<float>(l, first, world, padding{border.x, border.y + y}, in.width, 0,
                                y_end - y);
      break;
  }
}

// Every row of `view` into `out`, in the layout of `type` and `roles`.
void encode(sample_type type, const std::vector<int>& roles, codecs::colour_out convert,
            const pixels::ImageView& view, void* out) {
  switch (type) {
    case sample_type::uint8:
      codecs::convert_out<std::uint8_t>(roles, convert, view, 0, view.height, out);
      break;
    case sample_type::uint16:
      codecs::convert_out<std::uint16_t>(roles, convert, view, 0, view.height, out);
      break;
    case sample_type::float32:
      codecs::convert_out<float>(roles, convert, view, 0, view.height, out);
      break;
  }
}

}  // namespace

result<pixels_plan> plan_pixels(const pixels_request& request, const pixel_buffer& in) {
  return guarded([&]() -> result<pixels_plan> {
    if (in.width < 1 || in.height < 1)
      return error{"the image is empty (" + std::to_string(in.width) + "x" +
                   std::to_string(in.height) + " pixels)"};
    if (in.channels < 1 || in.channels > 4)
      return error{"the image has " + std::to_string(in.channels) +
                   " channels; it takes 1 (grey), 2 (grey, alpha), 3 (RGB) or 4 (RGBA)"};
    auto p = std::make_shared<pixels_plan::parsed>();
    p->request = request;
    p->depth = request.depth ? pixel_depth_of(*request.depth) : default_depth_of(in.type);
    if (request.path == render_path::plain && p->depth != pixels::Depth::k8)
      return error{std::string("the plain path renders 8 bits only, not ") +
                   pixels::depth_name(p->depth) + "; use --depth 8 or --path smart"};
    if (!request.overscan.empty()) {
      result<overscan> o = parse_overscan(request.overscan);
      if (!o) return o.error();
      p->border = padding_for(*o, in.width, in.height);
      p->automatic_border = o->automatic;
    }
    return pixels_plan(std::move(p));
  });
}

result<rendered_pixels> render_pixels(effect& fx, const settings& values, const pixels_plan& plan,
                                      const pixel_buffer& in) {
  return guarded([&]() -> result<rendered_pixels> {
    const pixels_plan::parsed& p = plan.details();
    status configured = fx.configure(values);
    if (!configured) return configured.error();
    padding border = p.border;
    if (p.automatic_border) {
      result<padding> measured = auto_padding({values.lens()}, in.width, in.height);
      if (!measured) return prefixed("--overscan auto: ", measured.error());
      border = *measured;
    }
    const std::int64_t width = std::int64_t{in.width} + 2 * std::int64_t{border.x};
    const std::int64_t height = std::int64_t{in.height} + 2 * std::int64_t{border.y};
    if (width > INT32_MAX || height > INT32_MAX)
      return error{"the image with its border is too large"};
    result<pixels::Image> layer =
        make_image(int(width), int(height), p.depth, physical_memory_bytes() / 8);
    if (!layer) return layer.error();
    const codecs::layout l = layout_of(in.channels);
    decode(l, in, *layer, border, 0, in.height);
    if (!p.request.overscan.empty()) {
      const brax::lens_settings lens = values.lens();
      status placed = place_field_of_view(fx.session(), lens.fov_min, lens.fov_max, border.x,
                                          border.y, in.width, in.height);
      if (!placed) return placed.error();
    }
    shot_renderer renderer(fx.session(), p.request.path, false, p.request.filter);
    result<effect_session::frame> f = renderer.render(*layer, nullptr, false, sampler_of(in));
    if (!f) return f.error();
    const pixels::ImageView covered = f->view();
    rendered_pixels out;
    out.width = covered.width;
    out.height = covered.height;
    out.channels = in.channels;
    out.type = in.type;
    out.data.resize(static_cast<std::size_t>(out.width) * out.height * out.channels *
                    sample_bytes(out.type));
    encode(in.type, roles_of(in.channels), colour_out_of(in), covered, out.data.data());
    return out;
  });
}

result<std::vector<float>> stmap_values(effect& fx, const settings& values, int width, int height) {
  return guarded([&]() -> result<std::vector<float>> {
    if (status s = check_lens_gives_image(values.lens(), width, height); !s) return s.error();
    status configured = fx.configure(values);
    if (!configured) return configured.error();
    return render_stmap(fx.session(), width, height);
  });
}

// ---- recorded warps
// ------------------------------------------------------------------------------

// One row of an image into a layer row: the codec's own per-pixel conversion, called with a layout
// made of constants, so that it is compiled for each channel count (several times as fast as
// through a layout known only at run time; the same arithmetic, so the same bits as decode()).
template <class F, class P, int C>
void decode_row_as(const void* src, std::uint8_t* dst, int width) {
  using channel = typename pixels::PixelTraits<P>::Channel;
  codecs::file_to_world<codecs::file_codec<F>, codecs::world_codec<P>>(
      layout_of(C), static_cast<const F*>(src), reinterpret_cast<channel*>(dst),
      std::size_t(width));
}

using decode_row_fn = void (*)(const void* src, std::uint8_t* dst, int width);

template <class F, class P>
decode_row_fn decode_row_for(int channels) {
  static constexpr decode_row_fn table[4] = {decode_row_as<F, P, 1>, decode_row_as<F, P, 2>,
                                             decode_row_as<F, P, 3>, decode_row_as<F, P, 4>};
  return table[channels - 1];
}

// The row conversion of `in` into a layer of its default depth.
decode_row_fn decode_row_for(const pixel_buffer& in) {
  switch (in.type) {
    case sample_type::uint8:
      return decode_row_for<std::uint8_t, PF_Pixel8>(in.channels);
    case sample_type::uint16:
      return decode_row_for<std::uint16_t, PF_PixelFloat>(in.channels);
    case sample_type::float32:
      break;
  }
  return decode_row_for<float, PF_PixelFloat>(in.channels);
}

struct pixels_warp::parsed {
  pixels_request request;
  int width = 0;  // the images it takes
  int height = 0;
  padding border;
  pixels::PackedPositions positions;  // of the layer: the image inside its border
  // Layers of earlier warps, kept for later ones so that a warp neither allocates nor faults in a
  // layer's pages: one taken by each warp running, given back when it is done. Their borders stay
  // transparent, as only the image's own pixels are ever written. Guarded by `spare_mutex`.
  mutable std::mutex spare_mutex;
  mutable std::vector<pixels::Image> spare;
};

int pixels_warp::width() const {
  return parsed_->width;
}
int pixels_warp::height() const {
  return parsed_->height;
}
int pixels_warp::output_width() const {
  return parsed_->positions.width();
}
int pixels_warp::output_height() const {
  return parsed_->positions.height();
}

result<pixels_warp> record_pixels_warp(effect& fx, const settings& values,
                                       const pixels_request& request, int width, int height) {
  return guarded([&]() -> result<pixels_warp> {
    if (request.path != render_path::smart)
      return error{"a recorded warp renders on the smart path only"};
    // The plan of an image of this size checks the size and the overscan as render_pixels does.
    pixels_request float_request = request;
    float_request.depth = image_depth::f32;
    pixel_buffer like;
    like.width = width;
    like.height = height;
    like.channels = 4;
    like.type = sample_type::float32;
    result<pixels_plan> plan = plan_pixels(float_request, like);
    if (!plan) return plan.error();
    const padding border = plan->details().border;
    status configured = fx.configure(values);
    if (!configured) return configured.error();
    const std::int64_t layer_width = std::int64_t{width} + 2 * std::int64_t{border.x};
    const std::int64_t layer_height = std::int64_t{height} + 2 * std::int64_t{border.y};
    if (layer_width > INT32_MAX || layer_height > INT32_MAX)
      return error{"the image with its border is too large"};
    // The positions do not depend on the pixels or their depth: a transparent float layer
    // records those of every image of its size.
    result<pixels::Image> layer = make_image(int(layer_width), int(layer_height),
                                             pixels::Depth::kFloat, physical_memory_bytes() / 8);
    if (!layer) return layer.error();
    if (!request.overscan.empty()) {
      const brax::lens_settings lens = values.lens();
      status placed = place_field_of_view(fx.session(), lens.fov_min, lens.fov_max, border.x,
                                          border.y, width, height);
      if (!placed) return placed.error();
    }
    result<effect_session::frame> f =
        fx.session().render(*layer, render_path::smart, true, request.filter);
    if (!f) return f.error();
    if (f->crop_x != 0 || f->crop_y != 0 || f->positions.width != layer->width() ||
        f->positions.height != layer->height())
      return error{"the recorded positions do not cover the layer", error_kind::internal};
    auto p = std::make_shared<pixels_warp::parsed>();
    p->request = request;
    p->request.depth.reset();
    p->width = width;
    p->height = height;
    p->border = border;
    p->positions = pixels::PackedPositions(f->positions);
    return pixels_warp(std::move(p));
  });
}

status warp_pixels(const pixels_warp& warp, const pixel_buffer& in, void* out, int threads) {
  return guarded([&]() -> status {
    const pixels_warp::parsed& p = warp.details();
    if (in.width != p.width || in.height != p.height)
      return error{"the warp was made for images of " + std::to_string(p.width) + "x" +
                   std::to_string(p.height) + " pixels, not " + std::to_string(in.width) + "x" +
                   std::to_string(in.height)};
    if (in.channels < 1 || in.channels > 4)
      return error{"the image has " + std::to_string(in.channels) +
                   " channels; it takes 1 (grey), 2 (grey, alpha), 3 (RGB) or 4 (RGBA)"};
    if (threads < 0) return error{"threads must be 0 (all cores) or more"};
    const pixels::Depth depth = default_depth_of(in.type);
    const int layer_width = p.positions.width(), layer_height = p.positions.height();

    // A layer of this depth that no other warp is using, or a new one.
    pixels::Image layer;
    {
      std::lock_guard<std::mutex> hold(p.spare_mutex);
      for (auto it = p.spare.begin(); it != p.spare.end(); ++it)
        if (it->depth() == depth) {
          layer = std::move(*it);
          p.spare.erase(it);
          break;
        }
    }
    if (layer.empty()) {
      result<pixels::Image> made =
          make_image(layer_width, layer_height, depth, physical_memory_bytes() / 8);
      if (!made) return made.error();
      layer = std::move(*made);
    }
    struct give_back {
      const pixels_warp::parsed& p;
      pixels::Image& layer;
      ~give_back() {
        std::lock_guard<std::mutex> hold(p.spare_mutex);
        p.spare.push_back(std::move(layer));
      }
    } kept{p, layer};

    const pixels::ReplaySampler sampler = sampler_of(in);
    const codecs::colour_out convert = colour_out_of(in);
    const int n = pixels::resolve_threads(threads);
    const decode_row_fn decode_row = decode_row_for(in);
    const std::size_t in_row_bytes =
        std::size_t(in.width) * std::size_t(in.channels) * sample_bytes(in.type);
    pixels::run_rows(pixels::process_pool(), n, 0, in.height, [&](int y) {
      decode_row(static_cast<const std::uint8_t*>(in.data) + std::size_t(y) * in_row_bytes,
                 layer.byte_row(y + p.border.y) + std::size_t(p.border.x) * layer.pixel_bytes(),
                 in.width);
      return 0;
    });

    // Each output row warped into a row of the world's layout and converted out at once.
    const std::vector<int> roles = roles_of(in.channels);
    const std::size_t out_row_bytes =
        std::size_t(layer_width) * std::size_t(in.channels) * sample_bytes(in.type);
    const pixels::Filter filter = pixel_filter_of(p.request.filter);
    pixels::run_rows(pixels::process_pool(), n, 0, layer_height, [&](int y) {
      thread_local std::vector<float> row;  // float for the alignment; bytes of any depth
      const std::size_t floats = std::size_t(layer_width) * pixels::bytes_per_pixel(depth) / 4;
      if (row.size() < floats) row.resize(floats);
      pixels::warp_row_with_positions(*layer.get(), depth, p.positions.row(y), row.data(),
                                      layer_width, filter, sampler);
      pixels::ImageView view;
      view.width = layer_width;
      view.height = 1;
      view.depth = depth;
      view.data = reinterpret_cast<const std::uint8_t*>(row.data());
      view.rowbytes = std::size_t(layer_width) * pixels::bytes_per_pixel(depth);
      encode(in.type, roles, convert, view,
             static_cast<unsigned char*>(out) + std::size_t(y) * out_row_bytes);
      return 0;
    });
    return {};
  });
}

std::vector<float> pixels_warp_stmap(const pixels_warp& warp) {
  const pixels::PackedPositions& p = warp.details().positions;
  const int width = p.width(), height = p.height();
  std::vector<float> st(std::size_t(width) * std::size_t(height) * 3);
  for (int y = 0; y < height; ++y) {
    const pixels::PackedPositions::Position* row = p.row(y);
    for (int x = 0; x < width; ++x) {
      const std::size_t i = std::size_t(y) * std::size_t(width) + std::size_t(x);
      // As render_stmap: a pixel never sampled is put outside 0..1.
      const bool sampled = row[x].x != pixels::PackedPositions::kNowhere ||
                           row[x].y != pixels::PackedPositions::kNowhere;
      const double sx = sampled ? row[x].x / 65536.0 : -1.0 * width;
      const double sy = sampled ? row[x].y / 65536.0 : 2.0 * height;
      st[3 * i + 0] = static_cast<float>((sx + 0.5) / width);
      st[3 * i + 1] = static_cast<float>(1.0 - (sy + 0.5) / height);
      st[3 * i + 2] = 0.0f;
    }
  }
  return st;
}

}  // namespace ldw
