// The three iteration suites: a pixel function over an area of a world, its rows shared out over
// the process pool.
#include <algorithm>
#include <cstdint>

#include "host/instance_state.h"
#include "host/served_suites.h"
#include "host/thread_scopes.h"
#include "pixels/depth.h"
#include "pixels/image.h"

namespace ldw_host {
namespace {

template <class P>
using PixelFunc = PF_Err (*)(void* refcon, A_long x, A_long y, P* in, P* out);

template <class P>
P* pixel_row(PF_EffectWorld* w, std::int64_t y) {
  return reinterpret_cast<P*>(reinterpret_cast<std::uint8_t*>(w->data) + y * w->rowbytes);
}

// Destination pixel (x, y) of the area gets pix_fn(refcon, x + ox, y + oy, in, out), `in` the
// source pixel at (x + ox, y + oy) or a transparent one outside the source. The process pool's
// threads take the area's rows one at a time; the first non-zero result of a pixel function stops
// every thread at its next row and is returned. This host shows no progress and
// is never aborted, so progress_base / progress_final are accepted and not used.
template <class P>
PF_Err iterate_impl(PF_InData*, A_long progress_base, A_long progress_final, PF_EffectWorld* src,
                    const PF_Rect* area, const PF_Point* origin, void* refcon, PixelFunc<P> pix_fn,
                    PF_EffectWorld* dst) {
  (void)progress_base;
  (void)progress_final;
  EffectInstance::State* state = thread_context().state;
  if (state == nullptr || dst == nullptr || pix_fn == nullptr || dst->data == nullptr)
    return PF_Err_BAD_CALLBACK_PARAM;
  const PF_PixelFormat dst_format = ldw::pixels::marked_format(dst);
  if (dst_format != PF_PixelFormat_INVALID && dst_format != ldw::pixels::PixelTraits<P>::kFormat)
    return PF_Err_BAD_CALLBACK_PARAM;
  // Not reentrant: an iteration started from inside a pixel function would count in the running
  // iteration's counter slots.
  if (state->iterating.exchange(true)) return PF_Err_BAD_CALLBACK_PARAM;
  PF_Rect r = area != nullptr ? *area : PF_Rect{0, 0, dst->width, dst->height};
  r.left = std::max<A_long>(r.left, 0);
  r.top = std::max<A_long>(r.top, 0);
  r.right = std::min<A_long>(r.right, dst->width);
  r.bottom = std::min<A_long>(r.bottom, dst->height);
  const std::int64_t ox = origin != nullptr ? origin->h : 0;
  const std::int64_t oy = origin != nullptr ? origin->v : 0;
  const auto fits = [](std::int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; };
  PF_Err err = PF_Err_NONE;
  if (r.left < r.right && r.top < r.bottom) {
    if (!fits(r.left + ox) || !fits(r.right + ox) || !fits(r.top + oy) || !fits(r.bottom + oy)) {
      err = PF_Err_BAD_CALLBACK_PARAM;
    } else {
      err = run_instance_rows(
          state, state->frame_threads > 0 ? state->frame_threads : state->threads, r.top, r.bottom,
          [&](int y) -> PF_Err {
            // Everything the pixel loop needs, in locals: the pixel function is
            // opaque, so whatever the loop read through the captures would be loaded
            // again after every call.
            P* const out = pixel_row<P>(dst, y);
            const PixelFunc<P> fn = pix_fn;
            void* const ref = refcon;
            const std::int64_t dx = ox, sy = y + oy;
            const A_long left = r.left, right = r.right;
            P* in_row = nullptr;
            std::int64_t src_width = 0;
            if (src != nullptr && src->data != nullptr && sy >= 0 && sy < src->height) {
              in_row = pixel_row<P>(src, sy);
              src_width = src->width;
            }
            for (A_long x = left; x < right; ++x) {
              const std::int64_t sx = x + dx;
              P outside{};
              P* in = (sx >= 0 && sx < src_width) ? in_row + sx : &outside;
              const PF_Err e = fn(ref, A_long(sx), A_long(sy), in, out + x);
              if (e != PF_Err_NONE) return e;
            }
            return PF_Err_NONE;
          });
    }
  }
  state->iterating.store(false);
  return err;
}

template <class P>
PF_Err iterate_fn(PF_InData* in_data, A_long progress_base, A_long progress_final,
                  PF_EffectWorld* src, const PF_Rect* area, void* refcon, PixelFunc<P> pix_fn,
                  PF_EffectWorld* dst) {
  return iterate_impl<P>(in_data, progress_base, progress_final, src, area, nullptr, refcon, pix_fn,
                         dst);
}

template <class P>
PF_Err iterate_origin_fn(PF_InData* in_data, A_long progress_base, A_long progress_final,
                         PF_EffectWorld* src, const PF_Rect* area, const PF_Point* origin,
                         void* refcon, PixelFunc<P> pix_fn, PF_EffectWorld* dst) {
  return iterate_impl<P>(in_data, progress_base, progress_final, src, area, origin, refcon, pix_fn,
                         dst);
}

}  // namespace

const PF_Iterate8Suite1 kIterate8Suite = {iterate_fn<PF_Pixel8>, iterate_origin_fn<PF_Pixel8>};
const PF_iterate16Suite1 kIterate16Suite = {iterate_fn<PF_Pixel16>, iterate_origin_fn<PF_Pixel16>};
const PF_iterateFloatSuite1 kIterateFloatSuite = {iterate_fn<PF_PixelFloat>,
                                                  iterate_origin_fn<PF_PixelFloat>};

}  // namespace ldw_host
