// The three pixel depths, their pixel types and traits, and the one dispatch from a depth known at
// run time to code written once as a template over the pixel type.
//
// Every pixel is four channels in the order alpha, red, green, blue, straight (not premultiplied).
// White is 255 at 8 bits, 32768 at 16 bits (not 65535) and 1.0 in float.
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>

#include "host_api/ae_effect.h"

namespace ldw {
namespace pixels {

enum class Depth { k8, k16, kFloat };

// What each depth's traits say, from its channel type, depth, pixel format and white; integer
// depths are those with an integer channel.
template <class C, Depth D, PF_PixelFormat F, int White>
struct DepthTraits {
  using Channel = C;
  static constexpr Depth kDepth = D;
  static constexpr bool kInteger = std::is_integral<C>::value;
  static constexpr double kWhite = White;
  static constexpr PF_PixelFormat kFormat = F;
};

template <class P>
struct PixelTraits;
template <>
struct PixelTraits<PF_Pixel8> : DepthTraits<A_u_char, Depth::k8, PF_PixelFormat_ARGB32, 255> {
  static constexpr const char* kName = "8";
};
template <>
struct PixelTraits<PF_Pixel16> : DepthTraits<A_u_short, Depth::k16, PF_PixelFormat_ARGB64, 32768> {
  static constexpr const char* kName = "16";
};
template <>
struct PixelTraits<PF_PixelFloat>
    : DepthTraits<PF_FpShort, Depth::kFloat, PF_PixelFormat_ARGB128, 1> {
  static constexpr const char* kName = "float";
};

// A pixel type as a value, for generic lambdas: [](auto tag) { using P = typename
// decltype(tag)::Pixel; ... }.
template <class P>
struct PixelTag {
  using Pixel = P;
  using Traits = PixelTraits<P>;
};

// Calls f(PixelTag<P>{}) with P the pixel type of `depth`, and returns what it returns (every arm
// must return the same type).
template <class F>
decltype(auto) dispatch(Depth depth, F&& f) {
  switch (depth) {
    case Depth::k16:
      return std::forward<F>(f)(PixelTag<PF_Pixel16>{});
    case Depth::kFloat:
      return std::forward<F>(f)(PixelTag<PF_PixelFloat>{});
    case Depth::k8:
    default:
      return std::forward<F>(f)(PixelTag<PF_Pixel8>{});
  }
}

// PF_PixelFormat_ARGB32 / ARGB64 / ARGB128.
inline PF_PixelFormat pixel_format_of(Depth depth) {
  return dispatch(depth, [](auto tag) { return decltype(tag)::Traits::kFormat; });
}
// The depth whose pixel format is `format`; false for any other format.
inline bool depth_of_format(PF_PixelFormat format, Depth* depth) {
  for (Depth d : {Depth::k8, Depth::k16, Depth::kFloat})
    if (pixel_format_of(d) == format) {
      *depth = d;
      return true;
    }
  return false;
}
// 4, 8 or 16.
inline std::size_t bytes_per_pixel(Depth depth) {
  return dispatch(depth, [](auto tag) { return sizeof(typename decltype(tag)::Pixel); });
}
// "8", "16" or "float".
inline const char* depth_name(Depth depth) {
  return dispatch(depth, [](auto tag) { return decltype(tag)::Traits::kName; });
}
// 255, 32768 or 1.
inline double white_of(Depth depth) {
  return dispatch(depth, [](auto tag) { return decltype(tag)::Traits::kWhite; });
}

}  // namespace pixels
}  // namespace ldw
