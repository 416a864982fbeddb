// ldw_host: a standalone host that loads an effect module and drives it as After Effects would.
//
// What it does, in the order a caller meets it:
//   - Module::load reads and validates the module's property list, then loads the module and finds
//     its entry point by the name the list gives.
//   - EffectInstance runs global setup (checking my_version, out_flags and out_flags2 against the
//     list's eVER, eGLO and eGL2) and parameter setup, records every parameter the effect adds, and
//     lets the caller set parameter values.
//   - EffectInstance::render_frame renders one frame of a layer at a chosen depth on the smart path
//     (pre-render, smart render) or the plain path (frame setup, render, frame setdown; 8 bits).
//   - Every command is followed by accounting: parameter checkouts not checked in, live handles and
//     suites acquired and not released. A frame that leaves any is not clean.
//
// The host serves the suites "PF ANSI Suite" 1, "PF Handle Suite" 2, "PF World Suite" 2, the three
// iteration suites and the three sampling suites, version 1 each, by exact name and version.
//
// How the suite functions find their host. The basic suite's functions and the handle suite's take
// no context argument, so each EffectInstance marks the threads working for it: the thread that
// sends a command (for the span of the command) and the pool's worker threads (for the span of an
// iteration) hold a thread-local pointer to the instance and to that thread's own counter slot.
// AcquireSuite / ReleaseSuite called on any other thread are refused. Callbacks that take an
// effect_ref (checkout_param, add_param, the samplers, ...) find the instance through it. Several
// instances may work at the same time on different threads.
//
// Threads: an EffectInstance is driven by one thread at a time (its commands are not reentrant);
// during an iteration its pool runs the pixel function on `threads` threads, the calling thread
// included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host_api/ae_effect.h"
#include "host_api/ae_effect_suites.h"
#include "host_api/ae_smart_render.h"
#include "host_api/sp_basic_suite.h"

namespace ldw_host {

// ---- pixels and worlds -----------------------------------------------------------------------

enum class Depth { k8, k16, kFloat };

// PF_PixelFormat_ARGB32 / ARGB64 / ARGB128.
PF_PixelFormat pixel_format_of(Depth depth);
// 4, 8 or 16.
std::size_t bytes_per_pixel(Depth depth);
// "8", "16" or "float".
const char* depth_name(Depth depth);

// An owning world: a PF_EffectWorld and the storage of its pixels. Pixels are zero (transparent)
// when created. `rowbytes` may exceed width x bytes per pixel (padding at the end of every row);
// 0 picks the tight value. The PF_EffectWorld's extent_hint covers the whole world, origin_x/y are
// 0, pix_aspect_ratio 1/1. The world's pixel format is what "PF World Suite" PF_GetPixelFormat
// reports for it; tests may override it (set_reported_format) to hand the effect a world of a
// format it does not know. Moving a World keeps its pixel memory where it is.
class World {
 public:
  World() = default;
  World(int width, int height, Depth depth, A_long rowbytes = 0);
  World(World&& other) noexcept;
  World& operator=(World&& other) noexcept;
  World(const World&) = delete;
  World& operator=(const World&) = delete;
  // A deep copy (same size, depth, rowbytes, pixels and reported format).
  World clone() const;

  bool empty() const { return storage_.empty() && width() == 0; }
  int width() const { return world_.width; }
  int height() const { return world_.height; }
  Depth depth() const { return depth_; }
  A_long rowbytes() const { return world_.rowbytes; }

  PF_EffectWorld* get() { return &world_; }
  const PF_EffectWorld* get() const { return &world_; }

  // Typed pixel access; P must be the pixel type of depth() (PF_Pixel8, PF_Pixel16,
  // PF_PixelFloat), which is checked (std::logic_error otherwise).
  template <class P>
  P* row(int y);
  template <class P>
  const P* row(int y) const;
  template <class P>
  P& at(int x, int y) {
    return row<P>(y)[x];
  }
  template <class P>
  const P& at(int x, int y) const {
    return row<P>(y)[x];
  }

  // Every pixel set to the given value (the overload of the world's depth must be used).
  void fill(const PF_Pixel8& p);
  void fill(const PF_Pixel16& p);
  void fill(const PF_PixelFloat& p);
  // Every byte of the storage (padding included) set to `byte`, e.g. to see what a render left
  // untouched.
  void fill_bytes(std::uint8_t byte);

  // The same size, depth and pixel values (row padding is not compared).
  bool same_pixels(const World& other) const;
  // Largest absolute channel difference, in the depth's own units (0..255, 0..32768, floats);
  // +infinity when sizes or depths differ.
  double max_difference(const World& other) const;

  // A copy of this world at another depth: 8 <-> 16 bits by v * 32768 / 255 and back, rounded to
  // nearest; to float by v / 255 or v / 32768; from float clamped to 0..1 and rounded.
  World converted(Depth depth) const;

  void set_reported_format(PF_PixelFormat format);
  PF_PixelFormat reported_format() const;

 private:
  void reset_pointers();
  Depth depth_ = Depth::k8;
  std::vector<std::uint8_t> storage_;
  PF_EffectWorld world_{};
};

// ---- the property list and the module --------------------------------------------------------

struct Property {
  std::uint32_t vendor = 0;  // '8BIM' (as the number 0x3842494D)
  std::uint32_t key = 0;     // e.g. 'kind' as 0x6B696E64
  std::uint32_t id = 0;
  std::vector<std::uint8_t> data;  // `length` bytes, without the padding
};

// What the host needs from a property list, and every property as read.
struct PropertyList {
  std::vector<Property> properties;
  std::uint32_t kind = 0;              // 'eFKT' for an effect
  std::string entry_point;             // from `8664`
  std::string name;                    // from `name` (Pascal string), empty if absent
  std::string category;                // from `catg`, empty if absent
  std::string match_name;              // from `eMNA`, empty if absent
  std::uint32_t version = 0;           // eVER
  std::uint32_t global_outflags = 0;   // eGLO
  std::uint32_t global_outflags2 = 0;  // eGL2
};

// A four-character code as the number whose most significant byte is the first character.
constexpr std::uint32_t four_cc(const char (&c)[5]) {
  return (std::uint32_t(std::uint8_t(c[0])) << 24) | (std::uint32_t(std::uint8_t(c[1])) << 16) |
         (std::uint32_t(std::uint8_t(c[2])) << 8) | std::uint32_t(std::uint8_t(c[3]));
}

// Parses and validates a property list: header (16-bit 1, 32-bit 0, 32-bit count), then `count`
// properties each with vendor '8BIM', key, id, length within the bytes, data padded with zeros to
// a multiple of 4, and nothing after the last one; required are `kind` = 'eFKT', `8664` holding a
// terminated, non-empty entry point name, and eVER, eGLO, eGL2 of 4 bytes each, none of them
// twice. Returns false with a message naming the fault (and its byte offset) in *error.
bool parse_property_list(const std::uint8_t* bytes, std::size_t size, PropertyList* list,
                         std::string* error);

// A loaded effect module. Linux: the property list is read from "<dir>/<stem>.pipl" beside the
// module, then the module is opened with dlopen and the entry point found with dlsym. Windows: the
// list is read from resource type "PIPL", id 16000, of the module opened as a data file, then the
// module is loaded with LoadLibrary and the entry point found with GetProcAddress.
class Module {
 public:
  // Null with a message in *error when the list is missing or malformed, the module does not load
  // or does not export the named entry point.
  static std::unique_ptr<Module> load(const std::string& path, std::string* error);
  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  PF_EntryPointFunc entry_point() const { return entry_; }
  const PropertyList& property_list() const { return list_; }
  const std::string& path() const { return path_; }

 private:
  Module() = default;
  std::string path_;
  PropertyList list_;
  void* handle_ = nullptr;
  PF_EntryPointFunc entry_ = nullptr;
};

// ---- accounting, faults, options -------------------------------------------------------------

struct SuiteBalance {
  std::string name;
  std::int32_t version = 0;
  std::uint64_t acquired = 0;
  std::uint64_t released = 0;
};

// What a command (or a whole frame) left behind.
struct Accounting {
  int outstanding_checkouts = 0;  // checkout_param calls not balanced by checkin_param
  int live_handles = 0;           // handles of this instance not disposed of
  // Pre-render data with no delete_pre_render_data_func registered, which the host freed itself:
  // a handle the effect leaked.
  int leaked_pre_render_data = 0;
  // Per suite, the acquisitions and releases of the command or frame; `unbalanced` lists those
  // where the two differ.
  std::vector<SuiteBalance> suites;
  std::vector<SuiteBalance> unbalanced;
  bool clean() const {
    return outstanding_checkouts == 0 && live_handles == 0 && leaked_pre_render_data == 0 &&
           unbalanced.empty();
  }
  // One line, e.g. "2 checkouts outstanding, 1 live handle, PF Sampling8 Suite 1 acquired 5
  // released 4"; "clean" when there is nothing.
  std::string describe() const;
};

// Faults the host injects, for tests.
struct Faults {
  std::vector<std::string> refuse_suites;  // AcquireSuite refuses these names (every version)
  int fail_add_param_at = -1;       // add_param of the parameter that would get this index fails
  int fail_checkout_param_at = -1;  // checkout_param of this index fails
  PF_Err injected_error = PF_Err_OUT_OF_MEMORY;  // what the two failing callbacks return
  bool no_basic_suite = false;                   // in_data.pica_basicP is null
  bool no_utils = false;                         // in_data.utils is null (no ANSI callbacks)
};

struct HostOptions {
  int threads = 0;  // worker threads of an iteration, the calling one included; 0 = all cores
  Faults faults;
};

enum class RenderPath { kSmart, kPlain };
enum class SamplerMode {
  kNormal,
  // The sampling suites also store the 16.16 position asked for each output pixel.
  kRecording
};

struct RenderOptions {
  int threads = 0;  // 0 = the instance's setting
  SamplerMode sampler = SamplerMode::kNormal;
  // When given and of the frame's output size and depth, the frame is rendered into this world
  // (its pixels are not cleared first) and FrameResult::output stays empty: a shot then reuses one
  // output world instead of allocating and clearing one per frame. Otherwise ignored.
  World* into = nullptr;
};

// The 16.16 positions the sampler was asked for, one per output pixel, row-major. A pixel never
// sampled has `sampled` 0. When a kernel samples one pixel more than once, the last position wins.
struct RecordedPositions {
  int width = 0;
  int height = 0;
  std::vector<PF_Fixed> x;
  std::vector<PF_Fixed> y;
  std::vector<std::uint8_t> sampled;
  std::size_t index(int px, int py) const { return std::size_t(py) * std::size_t(width) + px; }
};

// ---- results ---------------------------------------------------------------------------------

struct CommandResult {
  PF_Err err = PF_Err_NONE;    // what the entry point returned
  std::string return_msg;      // read from out_data.return_msg; the host then clears it
  bool display_error = false;  // PF_OutFlag_DISPLAY_ERROR_MESSAGE was set in out_flags
  // A fault the host found itself (global setup's flags differ from the property list, num_params
  // differs from the parameters added, a depth the path cannot render, ...); empty when none.
  std::string host_error;
  PF_OutData out_data{};  // the record as the effect left it (return_msg not yet cleared)
  Accounting accounting;  // of this command
  bool ok() const { return err == PF_Err_NONE && host_error.empty() && accounting.clean(); }
};

struct FrameResult {
  PF_Err err = PF_Err_NONE;  // the render's result (the pre-render's if that failed)
  std::string return_msg;    // of the failing command, or of the render
  bool display_error = false;
  std::string host_error;
  // Smart path: the layer's size, origin (0, 0). Plain path: frame setup's size, and `origin` is
  // the place of the layer's top-left pixel in it (frame setup's origin).
  World output;
  PF_Point origin{0, 0};
  RecordedPositions positions;  // with SamplerMode::kRecording, indexed by output pixel
  Accounting accounting;        // of the whole frame
  bool ok() const { return err == PF_Err_NONE && host_error.empty() && accounting.clean(); }
};

// ---- parameters ------------------------------------------------------------------------------

struct ParamInfo {
  int index = 0;
  std::string name;
  PF_ParamType type = PF_Param_RESERVED;
  PF_ParamDef def{};  // as add_param received it (for a popup, namesptr points at `popup_names`)
  std::string popup_names;
};

// ---- the effect instance ---------------------------------------------------------------------

class EffectInstance {
 public:
  // The module must outlive the instance.
  explicit EffectInstance(const Module& module, HostOptions options = {});
  ~EffectInstance();
  EffectInstance(const EffectInstance&) = delete;
  EffectInstance& operator=(const EffectInstance&) = delete;

  // Global setup, with the check of my_version, out_flags and out_flags2 against eVER, eGLO and
  // eGL2 (a difference is a host_error).
  CommandResult global_setup();
  // Parameter setup: parameter 0 (the input layer) is the host's; the effect adds the rest.
  // num_params written by the effect must equal the parameters then known (else a host_error).
  CommandResult params_setup();
  // Both, in the host's order; stops at the first that is not ok().
  CommandResult setup();
  CommandResult global_setdown();
  CommandResult about();

  // Any command, with the instance's in_data; params[0] holds `layer` (when given) and the other
  // parameters their current values for that layer. `out_data`, when given, is the record the
  // effect receives (for tests that check what a command leaves untouched); otherwise a zeroed one.
  CommandResult send(PF_Cmd cmd, void* extra = nullptr, const World* layer = nullptr,
                     PF_LayerDef* output = nullptr, const PF_OutData* out_data = nullptr);

  // Renders one frame of `layer`. The layer is converted to `depth` if it has another. The plain
  // path renders at 8 bits only; another depth there is a host_error.
  FrameResult render_frame(const World& layer, Depth depth, RenderPath path,
                           const RenderOptions& options = {});

  // Parameters: index 0 is the input layer, then every definition add_param recorded.
  const std::vector<ParamInfo>& params() const { return params_; }
  int num_params() const { return int(params_.size()); }
  // The index of the parameter of that name, -1 if none.
  int find_param(const std::string& name) const;

  // Parameter values. False when the index does not exist or has another type.
  bool set_slider(int index, PF_Fixed value);
  // Layer pixels, 16.16. A point that was never set takes its default percentages of the layer's
  // size: x = x_dephault / 100 x width (likewise y), rounded to the nearest 1/65536.
  bool set_point(int index, PF_Fixed x, PF_Fixed y);
  bool set_popup(int index, A_long value);
  // Back to the registered default.
  bool reset_param(int index);
  // The record checkout_param fills for this parameter on a layer of that size.
  PF_ParamDef param_value(int index, int layer_width, int layer_height) const;

  // Faults and threads may be changed between commands.
  Faults& faults();
  void set_threads(int threads);
  int threads() const;

  // The instance's input record (effect_ref, pica_basicP, utils, times, ...), for tests.
  const PF_InData& in_data() const;
  // The basic suite this host serves (whatever the faults).
  static const SPBasicSuite* basic_suite();

  // Marks the calling thread as working for this instance while it exists, as during one of its
  // commands: the suites of basic_suite() are then served and counted on it (in the scope's own
  // counters). For benchmarks and tools that call suite functions directly; commands need none.
  class ThreadScope {
   public:
    explicit ThreadScope(EffectInstance& instance);
    ~ThreadScope();
    ThreadScope(const ThreadScope&) = delete;
    ThreadScope& operator=(const ThreadScope&) = delete;
    // Acquisitions and releases on this thread since the scope began.
    Accounting accounting() const;

   private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
  };

  struct State;  // internal

 private:
  std::unique_ptr<State> state_;
  std::vector<ParamInfo> params_;
  friend struct State;
};

// ---- inline definitions ----------------------------------------------------------------------

template <class P>
struct PixelTraits;
template <>
struct PixelTraits<PF_Pixel8> {
  static constexpr Depth kDepth = Depth::k8;
};
template <>
struct PixelTraits<PF_Pixel16> {
  static constexpr Depth kDepth = Depth::k16;
};
template <>
struct PixelTraits<PF_PixelFloat> {
  static constexpr Depth kDepth = Depth::kFloat;
};

[[noreturn]] void throw_wrong_pixel_type(Depth world, Depth asked);

template <class P>
P* World::row(int y) {
  if (PixelTraits<P>::kDepth != depth_) throw_wrong_pixel_type(depth_, PixelTraits<P>::kDepth);
  return reinterpret_cast<P*>(storage_.data() + std::size_t(y) * std::size_t(world_.rowbytes));
}
template <class P>
const P* World::row(int y) const {
  if (PixelTraits<P>::kDepth != depth_) throw_wrong_pixel_type(depth_, PixelTraits<P>::kDepth);
  return reinterpret_cast<const P*>(storage_.data() +
                                    std::size_t(y) * std::size_t(world_.rowbytes));
}

// ---- sampling and warping outside the effect -------------------------------------------------

// The host's samplers, the same code the sampling suites run. (x, y) are 16.16 source pixels;
// integer (i, j) is the centre of pixel (i, j). subpixel: alpha-weighted bilinear between the four
// neighbours, transparent outside, exact at integer positions, rounded to nearest at 8 and 16 bits.
// nn: the pixel nearest to (x, y) (halves go right and down).
void subpixel_sample(const PF_EffectWorld& src, PF_Fixed x, PF_Fixed y, PF_Pixel8* dst);
void subpixel_sample(const PF_EffectWorld& src, PF_Fixed x, PF_Fixed y, PF_Pixel16* dst);
void subpixel_sample(const PF_EffectWorld& src, PF_Fixed x, PF_Fixed y, PF_PixelFloat* dst);
void nn_sample(const PF_EffectWorld& src, PF_Fixed x, PF_Fixed y, PF_Pixel8* dst);
void nn_sample(const PF_EffectWorld& src, PF_Fixed x, PF_Fixed y, PF_Pixel16* dst);
void nn_sample(const PF_EffectWorld& src, PF_Fixed x, PF_Fixed y, PF_PixelFloat* dst);

// Recorded positions packed for replaying them frame after frame: one (x, y) pair per output
// pixel, row-major, 8 bytes a pixel in a single stream. A pixel never sampled holds
// (INT32_MIN, INT32_MIN): far outside any source, where the subpixel sampler returns the
// transparent pixel such a pixel has in the render.
class PackedPositions {
 public:
  struct Position {
    PF_Fixed x;
    PF_Fixed y;
  };
  static constexpr PF_Fixed kNowhere = PF_Fixed(-2147483647 - 1);

  PackedPositions() = default;
  // std::invalid_argument when the recorded vectors are shorter than width x height.
  explicit PackedPositions(const RecordedPositions& recorded);

  int width() const { return width_; }
  int height() const { return height_; }
  bool empty() const { return positions_.empty(); }
  const Position* row(int y) const {
    return positions_.data() + std::size_t(y) * std::size_t(width_);
  }

 private:
  int width_ = 0;
  int height_ = 0;
  std::vector<Position> positions_;
};

// Warps `src` through recorded positions with the subpixel sampler: output pixel i (of the
// positions' size, at src's depth) is the sample at position i, or transparent when never sampled.
// Bit-identical to the render that recorded them, given the same source pixels. `threads` 0 = all
// cores.
World warp_with_positions(const World& src, const RecordedPositions& positions, int threads = 0);

// The same into a world the caller keeps from frame to frame, so that a shot allocates nothing per
// frame. `src` is any world of `depth` (its data, width, height and rowbytes are read; it may be a
// header over the caller's own pixels). Every pixel of `into` is written. `into` must have the
// positions' size and its pixel format `depth`; std::invalid_argument otherwise. The rows are
// shared out over `threads` threads (0 = all cores) of a pool kept for these warps.
void warp_with_positions(const PF_EffectWorld& src, Depth depth, const PackedPositions& positions,
                         World* into, int threads = 0);

}  // namespace ldw_host
