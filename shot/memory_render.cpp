// Pixels a caller holds in memory, through the effect as the same pixels in a file would go: the
// file's conversions to the working depth and back (shot/channel_codec.h), the same overscan and
// field of view, and the STMap without a file.
#include <algorithm>
#include <climits>
#include <cstdint>

#include "plates/channel_codec.h"
#include "shot/effect_runner.h"
#include "plates/file_types.h"
#include "base/guarded.h"
#include "base/memory_budget.h"
#include "base/overscan.h"
#include "lens_files/overscan_measure.h"
#include "shot/shot.h"

namespace ldw {

struct pixels_plan::parsed {
  pixels_request request;
  pixels::Depth depth = pixels::Depth::k8;
  padding border;
  bool automatic_border = false;  // --overscan auto: the border comes from the lens
};

namespace {

std::size_t sample_bytes(sample_type t) {
  return t == sample_type::uint8 ? 1 : t == sample_type::uint16 ? 2 : 4;
}

// The channel roles a file of `channels` channels has when it is read (see image_io.cpp): grey or
// red, green, blue first, alpha last of two or four.
codecs::layout layout_of(int channels) {
  codecs::layout l;
  l.nchannels = channels;
  for (int k = 0; k < 3; ++k)
    l.colour[k] = channels >= 3 ? k : 0;
  l.alpha = channels == 2 || channels == 4 ? channels - 1 : -1;
  return l;
}

// The world's channel written to each channel of the output: 0 alpha, 1..3 red..blue; a grey
// layer's red is its grey.
std::vector<int> roles_of(int channels) {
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

template <class F>
void decode(const codecs::layout& l, const pixel_buffer& in, pixels::Image& world, padding border) {
  codecs::convert_in<F>(l, in.data, world, border, in.width, 0, in.height);
}

// Pixels are straight; without alpha, colour is over black where the warp covers a pixel in part,
// as in a file.
template <class F>
void encode(const std::vector<int>& roles, const pixels::ImageView& view, void* out) {
  const bool alpha = std::find(roles.begin(), roles.end(), 0) != roles.end();
  codecs::convert_out<F>(roles, alpha ? codecs::colour_out::as_is : codecs::colour_out::multiply,
                         view, 0, view.height, out);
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
    switch (in.type) {
      case sample_type::uint8:
        decode<std::uint8_t>(l, in, *layer, border);
        break;
      case sample_type::uint16:
        decode<std::uint16_t>(l, in, *layer, border);
        break;
      case sample_type::float32:
        decode<float>(l, in, *layer, border);
        break;
    }
    if (!p.request.overscan.empty()) {
      const brax::lens_settings lens = values.lens();
      status placed = place_field_of_view(fx.session(), lens.fov_min, lens.fov_max, border.x,
                                          border.y, in.width, in.height);
      if (!placed) return placed.error();
    }
    result<effect_session::frame> f =
        fx.session().render(*layer, p.request.path, false, p.request.filter);
    if (!f) return f.error();
    const pixels::ImageView covered = f->view();
    rendered_pixels out;
    out.width = covered.width;
    out.height = covered.height;
    out.channels = in.channels;
    out.type = in.type;
    out.data.resize(static_cast<std::size_t>(out.width) * out.height * out.channels *
                    sample_bytes(out.type));
    const std::vector<int> roles = roles_of(in.channels);
    switch (in.type) {
      case sample_type::uint8:
        encode<std::uint8_t>(roles, covered, out.data.data());
        break;
      case sample_type::uint16:
        encode<std::uint16_t>(roles, covered, out.data.data());
        break;
      case sample_type::float32:
        encode<float>(roles, covered, out.data.data());
        break;
    }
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

}  // namespace ldw
