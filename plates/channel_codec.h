// Channel values between a file's layout and the pixel layer's images, written once over the file's
// data type and the image's pixel type (see image_io.h for the conversions and the alpha rules).
// For the image codecs only.
#ifndef LDWARP_CHANNEL_CODEC_H
#define LDWARP_CHANNEL_CODEC_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pixels/depth.h"
#include "pixels/image.h"
#include "base/overscan.h"

namespace ldw {
namespace codecs {

// NaN becomes 0 as well: an integer file has no place for it.
inline double clamp01(double u) {
  return u > 0.0 ? (u > 1.0 ? 1.0 : u) : 0.0;
}

// One table of channel conversions, selected by type. std::round rounds half away from zero.
template <class T>
struct channel;
template <>
struct channel<std::uint8_t> {
  static double to_unit(std::uint8_t v) { return v / 255.0; }
  static std::uint8_t from_unit(double u) {
    return static_cast<std::uint8_t>(std::round(clamp01(u) * 255.0));
  }
};
template <>
struct channel<float> {
  static double to_unit(float v) { return v; }
  static float from_unit(double u) { return static_cast<float>(u); }
};
// Files hold 16 bits as 0..65535, worlds as 0..32768; the two differ only in the scale.
struct file16 {
  static double to_unit(std::uint16_t v) { return v / 65535.0; }
  static std::uint16_t from_unit(double u) {
    return static_cast<std::uint16_t>(std::round(clamp01(u) * 65535.0));
  }
};
struct world16 {
  static double to_unit(std::uint16_t v) { return v / 32768.0; }
  static std::uint16_t from_unit(double u) {
    return static_cast<std::uint16_t>(std::round(clamp01(u) * 32768.0));
  }
};
template <class T, bool world>
struct codec {
  using type = T;
  using conv = channel<T>;
};
template <>
struct codec<std::uint16_t, false> {
  using type = std::uint16_t;
  using conv = file16;
};
template <>
struct codec<std::uint16_t, true> {
  using type = std::uint16_t;
  using conv = world16;
};

// The channel roles of a file: which file channel is red, green, blue (or grey) and alpha.
// Values go into the world as they are stored, premultiplied or not.
struct layout {
  int nchannels = 0;
  int colour[3] = {0, 0, 0};
  int alpha = -1;
};

// File pixels (all channels, type F) to world pixels (A, R, G, B of type W).
template <class F, class W>
void file_to_world(const layout& l, const typename F::type* in, typename W::type* out,
                   std::size_t pixels) {
  for (std::size_t p = 0; p < pixels; ++p, in += l.nchannels, out += 4) {
    double a = l.alpha >= 0 ? F::conv::to_unit(in[l.alpha]) : 1.0;
    double c[3];
    for (int k = 0; k < 3; ++k)
      c[k] = F::conv::to_unit(in[l.colour[k]]);
    out[0] = W::conv::from_unit(a);
    for (int k = 0; k < 3; ++k)
      out[k + 1] = W::conv::from_unit(c[k]);
  }
}

// What colour goes through on its way from the world to the file: nothing, a multiply by the
// world's alpha (straight colour into a premultiplied file; a file without alpha, whose colour
// is then over black where the warp covers a pixel only in part), or a divide by it (premultiplied
// colour into a straight file; colour 0 where alpha is 0).
enum class colour_out { as_is, multiply, divide };

// World pixels to the file's kept channels; `roles[j]` is 0 for alpha, 1..3 for red..blue (any
// range of ints: roles known when compiled, in an array of constants, compile for their channels).
template <class W, class F, class Roles>
void world_to_file(const Roles& roles, colour_out convert, const typename W::type* in,
                   typename F::type* out, std::size_t pixels) {
  for (std::size_t p = 0; p < pixels; ++p, in += 4) {
    double a = W::conv::to_unit(in[0]);
    for (int role : roles) {
      double v = W::conv::to_unit(in[role]);
      if (role != 0 && convert == colour_out::multiply) v *= a;
      if (role != 0 && convert == colour_out::divide) v = a != 0.0 ? v / a : 0.0;
      *out++ = F::conv::from_unit(v);
    }
  }
}

template <class F>
using file_codec = codec<F, false>;

// The world side of a conversion: the pixel type's channel, on the host's scale.
template <class P>
using world_codec = codec<typename pixels::PixelTraits<P>::Channel, true>;

// File pixels of rows [y, y_end) of a data window `data_width` wide (all channels, rows without
// padding) into `w`, whose pixel (at.x, at.y) is the data window's top-left.
template <class F>
void convert_in(const layout& l, const void* in, pixels::Image& w, padding at, int data_width,
                int y, int y_end) {
  const padding border = at;
  const auto* src = static_cast<const F*>(in);
  const std::size_t width = static_cast<std::size_t>(data_width);
  pixels::dispatch(w.depth(), [&](auto tag) {
    using P = typename decltype(tag)::Pixel;
    using C = typename pixels::PixelTraits<P>::Channel;
    for (int row = y; row < y_end; ++row, src += width * static_cast<std::size_t>(l.nchannels)) {
      auto* dst = reinterpret_cast<C*>(w.byte_row(row + border.y) +
                                       static_cast<std::size_t>(border.x) * sizeof(P));
      file_to_world<file_codec<F>, world_codec<P>>(l, src, dst, width);
    }
  });
}

// Rows [y, y_end) of `w` into the file's kept channels, row after row without padding.
template <class F>
void convert_out(const std::vector<int>& roles, colour_out convert, const pixels::ImageView& w,
                 int y, int y_end, void* out) {
  auto* dst = static_cast<F*>(out);
  const std::size_t row_values = static_cast<std::size_t>(w.width) * roles.size();
  const std::size_t n = static_cast<std::size_t>(w.width);
  pixels::dispatch(w.depth, [&](auto tag) {
    using P = typename decltype(tag)::Pixel;
    using C = typename pixels::PixelTraits<P>::Channel;
    for (int row = y; row < y_end; ++row, dst += row_values)
      world_to_file<world_codec<P>, file_codec<F>>(
          roles, convert, reinterpret_cast<const C*>(w.byte_row(row)), dst, n);
  });
}

}  // namespace codecs
}  // namespace ldw

#endif  // LDWARP_CHANNEL_CODEC_H
