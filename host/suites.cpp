// The basic suite and every suite it serves, the ANSI callbacks, handles and worlds.
//
// Suite functions find their instance through the calling thread's context (see host.h): the
// basic suite's and the handle suite's functions take no context argument. The per-pixel path
// (AcquireSuite, the sampler, ReleaseSuite) touches only the thread's own counter slot and
// read-only tables: no lock, no shared write.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

#include "host/internal.h"
#include "host/sampler.h"

namespace ldw_host {

ThreadContext& thread_context() {
  thread_local ThreadContext context;
  return context;
}

namespace {
// `name` (of the literal's length, checked by the caller) equals the literal. The length is a
// constant, so the comparison compiles to a few wide loads.
template <std::size_t N>
inline bool equals(const char* name, const char (&literal)[N]) {
  return std::memcmp(name, literal, N - 1) == 0;
}
}  // namespace

// One strlen picks the candidate (only "PF iterate16 Suite" and "PF Sampling8 Suite" share a
// length), and a fixed-length comparison confirms it. This runs twice per pixel: the per-pixel
// sampling suites are tried first, and plain comparisons (no jump table) keep it cheap.
int suite_slot(const char* name) {
  if (name == nullptr) return -1;
  const std::size_t n = std::strlen(name);
  static_assert(sizeof(kPFIterate16Suite) == sizeof(kPFSampling8Suite), "shared length");
  if (n == sizeof(kPFSampling8Suite) - 1) {
    if (equals(name, kPFSampling8Suite)) return kSlotSampling8;
    return equals(name, kPFIterate16Suite) ? kSlotIterate16 : -1;
  }
  if (n == sizeof(kPFSamplingFloatSuite) - 1)
    return equals(name, kPFSamplingFloatSuite) ? kSlotSamplingFloat : -1;
  if (n == sizeof(kPFSampling16Suite) - 1)
    return equals(name, kPFSampling16Suite) ? kSlotSampling16 : -1;
  if (n == sizeof(kPFANSISuite) - 1) return equals(name, kPFANSISuite) ? kSlotANSI : -1;
  if (n == sizeof(kPFHandleSuite) - 1) return equals(name, kPFHandleSuite) ? kSlotHandle : -1;
  if (n == sizeof(kPFWorldSuite) - 1) return equals(name, kPFWorldSuite) ? kSlotWorld : -1;
  if (n == sizeof(kPFIterate8Suite) - 1) return equals(name, kPFIterate8Suite) ? kSlotIterate8 : -1;
  if (n == sizeof(kPFIterateFloatSuite) - 1)
    return equals(name, kPFIterateFloatSuite) ? kSlotIterateFloat : -1;
  return -1;
}

// ---- worlds ----------------------------------------------------------------------------------

namespace {
// The tag's address marks the worlds the host made.
const char kHostWorldTag = 'w';
}  // namespace

void mark_host_world(PF_EffectWorld* world, PF_PixelFormat format) {
  world->reserved1 = const_cast<char*>(&kHostWorldTag);
  world->reserved_long1 = A_long(format);
}

PF_PixelFormat host_world_format(const PF_EffectWorld* world) {
  if (world == nullptr || world->reserved1 != &kHostWorldTag) return PF_PixelFormat_INVALID;
  return PF_PixelFormat(A_u_long(world->reserved_long1));
}

namespace {

// ---- ANSI ------------------------------------------------------------------------------------

int ansi_sprintf(A_char* buffer, const A_char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = std::vsprintf(buffer, format, args);
  va_end(args);
  return n;
}

A_char* ansi_strcpy(A_char* dest, const A_char* src) {
  return std::strcpy(dest, src);
}

const PF_ANSICallbacksSuite1 kAnsiSuite = {ansi_sprintf, ansi_strcpy};

// ---- handles ---------------------------------------------------------------------------------

// A handle is the address of `memory` in its block; *handle is the memory. Every live handle is in
// the registry, with the instance that made it (null when made outside any command). Handles are
// made a few times per frame, so one mutex is cheap enough.
struct HandleBlock {
  void* memory;
  A_HandleSize size;
  EffectInstance::State* owner;
};

std::mutex& registry_mutex() {
  static std::mutex m;
  return m;
}
std::unordered_map<PF_Handle, HandleBlock*>& registry() {
  static std::unordered_map<PF_Handle, HandleBlock*> r;
  return r;
}

HandleBlock* find_block(PF_Handle handle) {
  std::lock_guard<std::mutex> lock(registry_mutex());
  auto it = registry().find(handle);
  return it == registry().end() ? nullptr : it->second;
}

PF_Handle new_handle(A_HandleSize size) {
  HandleBlock* block = new (std::nothrow) HandleBlock{nullptr, size, thread_context().state};
  if (block == nullptr) return nullptr;
  block->memory = std::calloc(1, size == 0 ? 1 : std::size_t(size));
  if (block->memory == nullptr) {
    delete block;
    return nullptr;
  }
  PF_Handle handle = &block->memory;
  {
    std::lock_guard<std::mutex> lock(registry_mutex());
    registry()[handle] = block;
  }
  if (block->owner != nullptr) block->owner->live_handles.fetch_add(1);
  return handle;
}

void* lock_handle(PF_Handle handle) {
  HandleBlock* block = find_block(handle);
  return block == nullptr ? nullptr : block->memory;
}

void unlock_handle(PF_Handle) {}

bool dispose(PF_Handle handle) {
  HandleBlock* block = nullptr;
  {
    std::lock_guard<std::mutex> lock(registry_mutex());
    auto it = registry().find(handle);
    if (it == registry().end()) return false;
    block = it->second;
    registry().erase(it);
    if (block->owner != nullptr) block->owner->live_handles.fetch_sub(1);
  }
  std::free(block->memory);
  delete block;
  return true;
}

void dispose_handle(PF_Handle handle) {
  dispose(handle);
}

A_HandleSize handle_size(PF_Handle handle) {
  HandleBlock* block = find_block(handle);
  return block == nullptr ? 0 : block->size;
}

const PF_HandleSuite2 kHandleSuite = {new_handle, lock_handle, unlock_handle, dispose_handle,
                                      handle_size};

// ---- world suite -----------------------------------------------------------------------------

PF_Err new_world(PF_ProgPtr, A_long width, A_long height, PF_Boolean clear_pix,
                 PF_PixelFormat format, PF_EffectWorld* world) {
  if (world == nullptr || width < 0 || height < 0) return PF_Err_BAD_CALLBACK_PARAM;
  std::size_t bpp = 0;
  if (format == PF_PixelFormat_ARGB32) bpp = 4;
  if (format == PF_PixelFormat_ARGB64) bpp = 8;
  if (format == PF_PixelFormat_ARGB128) bpp = 16;
  if (bpp == 0) return PF_Err_BAD_CALLBACK_PARAM;
  const std::size_t bytes = std::size_t(width) * std::size_t(height) * bpp;
  void* memory =
      clear_pix ? std::calloc(1, bytes == 0 ? 1 : bytes) : std::malloc(bytes == 0 ? 1 : bytes);
  if (memory == nullptr) return PF_Err_OUT_OF_MEMORY;
  *world = PF_EffectWorld{};
  world->reserved0 = memory;
  world->data = static_cast<PF_PixelPtr>(memory);
  world->world_flags = PF_WorldFlag_WRITEABLE | (bpp > 4 ? PF_WorldFlag_DEEP : 0);
  world->rowbytes = A_long(std::size_t(width) * bpp);
  world->width = width;
  world->height = height;
  world->extent_hint = PF_LRect{0, 0, width, height};
  world->pix_aspect_ratio = PF_RationalScale{1, 1};
  mark_host_world(world, format);
  return PF_Err_NONE;
}

PF_Err dispose_world(PF_ProgPtr, PF_EffectWorld* world) {
  if (world == nullptr || host_world_format(world) == PF_PixelFormat_INVALID ||
      world->reserved0 == nullptr)
    return PF_Err_BAD_CALLBACK_PARAM;
  std::free(world->reserved0);
  *world = PF_EffectWorld{};
  return PF_Err_NONE;
}

PF_Err get_pixel_format(const PF_EffectWorld* world, PF_PixelFormat* format) {
  if (world == nullptr || format == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  *format = host_world_format(world);
  if (world->reserved1 != &kHostWorldTag) return PF_Err_BAD_CALLBACK_PARAM;  // not the host's
  return PF_Err_NONE;
}

const PF_WorldSuite2 kWorldSuite = {new_world, dispose_world, get_pixel_format};

// ---- iteration -------------------------------------------------------------------------------

template <class P>
P* pixel_row(PF_EffectWorld* w, std::int64_t y) {
  return reinterpret_cast<P*>(reinterpret_cast<std::uint8_t*>(w->data) + y * w->rowbytes);
}

template <class P>
PF_PixelFormat format_of_pixel();
template <>
PF_PixelFormat format_of_pixel<PF_Pixel8>() {
  return PF_PixelFormat_ARGB32;
}
template <>
PF_PixelFormat format_of_pixel<PF_Pixel16>() {
  return PF_PixelFormat_ARGB64;
}
template <>
PF_PixelFormat format_of_pixel<PF_PixelFloat>() {
  return PF_PixelFormat_ARGB128;
}

// Destination pixel (x, y) of the area gets pix_fn(refcon, x + ox, y + oy, in, out), `in` the
// source pixel at (x + ox, y + oy) or a transparent one outside the source. The pool's threads take
// the area's rows one at a time; the first non-zero result of a pixel
// function stops every thread at its next row and is returned. This host shows no progress and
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
  const PF_PixelFormat dst_format = host_world_format(dst);
  if (dst_format != PF_PixelFormat_INVALID && dst_format != format_of_pixel<P>())
    return PF_Err_BAD_CALLBACK_PARAM;
  // An iteration started from inside a pixel function would wait for the pool it runs on.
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
      err = run_rows(state, state->frame_threads > 0 ? state->frame_threads : state->threads, r.top,
                     r.bottom, [&](int y, const std::atomic<int>&) -> PF_Err {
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

const PF_Iterate8Suite1 kIterate8 = {iterate_fn<PF_Pixel8>, iterate_origin_fn<PF_Pixel8>};
const PF_iterate16Suite1 kIterate16 = {iterate_fn<PF_Pixel16>, iterate_origin_fn<PF_Pixel16>};
const PF_iterateFloatSuite1 kIterateFloat = {iterate_fn<PF_PixelFloat>,
                                             iterate_origin_fn<PF_PixelFloat>};

// ---- sampling --------------------------------------------------------------------------------

template <class P>
using SampleFn = void (*)(const PF_EffectWorld&, PF_Fixed, PF_Fixed, P*);

// A sampling callback around one of the host's samplers. The sampler is a template argument, so it
// is inlined into the callback rather than called through a pointer for every pixel.
template <class P, SampleFn<P> Sample>
PF_Err sample_fn(PF_ProgPtr, PF_Fixed x, PF_Fixed y, const PF_SampPB* params, P* dst) {
  if (params == nullptr || params->src == nullptr || dst == nullptr)
    return PF_Err_BAD_CALLBACK_PARAM;
  Sample(*params->src, x, y, dst);
  return PF_Err_NONE;
}

// Stores (x, y) under the output pixel that `dst` points into. Each output pixel is written by the
// one thread that iterates it, so the slots need no synchronisation.
template <class P>
void record(PF_Fixed x, PF_Fixed y, const P* dst) {
  EffectInstance::State* state = thread_context().state;
  if (state == nullptr || state->recording == nullptr || state->recording_world == nullptr) return;
  const PF_EffectWorld& w = *state->recording_world;
  const std::intptr_t offset =
      reinterpret_cast<const std::uint8_t*>(dst) - reinterpret_cast<const std::uint8_t*>(w.data);
  if (offset < 0 || w.rowbytes <= 0) return;
  const std::intptr_t row = offset / w.rowbytes, in_row = offset % w.rowbytes;
  if (row >= w.height || in_row % std::intptr_t(sizeof(P)) != 0) return;
  const std::intptr_t col = in_row / std::intptr_t(sizeof(P));
  if (col >= w.width) return;
  RecordedPositions& rec = *state->recording;
  const std::size_t i = rec.index(int(col), int(row));
  rec.x[i] = x;
  rec.y[i] = y;
  rec.sampled[i] = 1;
}

// The same callback that first records where the effect sampled.
template <class P, SampleFn<P> Sample>
PF_Err sample_record_fn(PF_ProgPtr ref, PF_Fixed x, PF_Fixed y, const PF_SampPB* params, P* dst) {
  if (dst != nullptr) record(x, y, dst);
  return sample_fn<P, Sample>(ref, x, y, params, dst);
}

template <class P>
constexpr auto subpixel_fn = sample_fn<P, sampler::subpixel<P>>;
template <class P>
constexpr auto nn_fn = sample_fn<P, sampler::nearest<P>>;
template <class P>
constexpr auto subpixel_record_fn = sample_record_fn<P, sampler::subpixel<P>>;
template <class P>
constexpr auto nn_record_fn = sample_record_fn<P, sampler::nearest<P>>;

// area_sample is the subpixel sampler: the effect asks for no radius.
const PF_Sampling8Suite1 kSampling8 = {nn_fn<PF_Pixel8>, subpixel_fn<PF_Pixel8>,
                                       subpixel_fn<PF_Pixel8>};
const PF_Sampling16Suite1 kSampling16 = {nn_fn<PF_Pixel16>, subpixel_fn<PF_Pixel16>,
                                         subpixel_fn<PF_Pixel16>};
const PF_SamplingFloatSuite1 kSamplingFloat = {nn_fn<PF_PixelFloat>, subpixel_fn<PF_PixelFloat>,
                                               subpixel_fn<PF_PixelFloat>};
const PF_Sampling8Suite1 kSampling8Rec = {nn_record_fn<PF_Pixel8>, subpixel_record_fn<PF_Pixel8>,
                                          subpixel_record_fn<PF_Pixel8>};
const PF_Sampling16Suite1 kSampling16Rec = {
    nn_record_fn<PF_Pixel16>, subpixel_record_fn<PF_Pixel16>, subpixel_record_fn<PF_Pixel16>};
const PF_SamplingFloatSuite1 kSamplingFloatRec = {nn_record_fn<PF_PixelFloat>,
                                                  subpixel_record_fn<PF_PixelFloat>,
                                                  subpixel_record_fn<PF_PixelFloat>};

// ---- the basic suite -------------------------------------------------------------------------

// The function tables by slot, plain and recording (only the samplers differ).
const void* const kSuiteTables[2][kSlotCount] = {
    {&kAnsiSuite, &kHandleSuite, &kWorldSuite, &kIterate8, &kIterate16, &kIterateFloat, &kSampling8,
     &kSampling16, &kSamplingFloat},
    {&kAnsiSuite, &kHandleSuite, &kWorldSuite, &kIterate8, &kIterate16, &kIterateFloat,
     &kSampling8Rec, &kSampling16Rec, &kSamplingFloatRec},
};

SPErr acquire_suite(const char* name, std::int32_t version, const void** suite) {
  if (suite != nullptr) *suite = nullptr;
  const ThreadContext& context = thread_context();
  if (suite == nullptr || context.state == nullptr || context.counters == nullptr)
    return kSPSuiteNotFoundError;
  const int slot = suite_slot(name);
  if (slot < 0 || version != kSuiteNames[slot].version || ((context.state->refused >> slot) & 1))
    return kSPSuiteNotFoundError;
  ++context.counters->acquired[slot];
  *suite = kSuiteTables[context.state->recording != nullptr ? 1 : 0][slot];
  return kSPNoError;
}

SPErr release_suite(const char* name, std::int32_t version) {
  const ThreadContext& context = thread_context();
  if (context.state == nullptr || context.counters == nullptr) return kSPSuiteNotFoundError;
  const int slot = suite_slot(name);
  if (slot < 0 || version != kSuiteNames[slot].version) return kSPSuiteNotFoundError;
  ++context.counters->released[slot];
  return kSPNoError;
}

SPBoolean is_equal(const char* a, const char* b) {
  return a != nullptr && b != nullptr && std::strcmp(a, b) == 0;
}
SPErr allocate_block(size_t size, void** block) {
  if (block == nullptr) return kSPSuiteNotFoundError;
  *block = std::malloc(size == 0 ? 1 : size);
  return *block != nullptr ? kSPNoError : kSPSuiteNotFoundError;
}
SPErr free_block(void* block) {
  std::free(block);
  return kSPNoError;
}
SPErr reallocate_block(void* block, size_t size, void** new_block) {
  if (new_block == nullptr) return kSPSuiteNotFoundError;
  void* p = std::realloc(block, size == 0 ? 1 : size);
  if (p == nullptr) return kSPSuiteNotFoundError;
  *new_block = p;
  return kSPNoError;
}
SPErr undefined() {
  return kSPSuiteNotFoundError;
}

const SPBasicSuite kBasicSuite = {acquire_suite, release_suite,    is_equal, allocate_block,
                                  free_block,    reallocate_block, undefined};

}  // namespace

const SPBasicSuite* basic_suite_table() {
  return &kBasicSuite;
}

const PF_ANSICallbacks kAnsiCallbacks = {ansi_sprintf, ansi_strcpy};

bool dispose_handle_if_live(PF_Handle handle) {
  return dispose(handle);
}

void forget_handles_of(EffectInstance::State* state) {
  std::lock_guard<std::mutex> lock(registry_mutex());
  for (auto& entry : registry())
    if (entry.second->owner == state) entry.second->owner = nullptr;
}

}  // namespace ldw_host
