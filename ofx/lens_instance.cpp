/*
 * Reads an instance's parameters into a checked frame_plan and turns that plan into one sample
 * position per layer pixel, kept for later renders of the same settings. plan() writes
 * effect_values in table order, cached() compares that list as its key, and lens_of() walks the
 * table again to read it back for layer_positions, so the two walks must stay in step. Working
 * memories are lent from the instance's spares and return there, so they must be gone before the
 * instance is. positions() takes making_mutex_ first and cache_mutex_ inside it; the reverse order
 * could deadlock.
 */
#include "ofx/lens_instance.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>

#include "ofx/host_suites.h"
#include "ofx/host_threads.h"
#include "ofx/layer_positions.h"

namespace ldw_ofx {
namespace {

// How many settings keep their positions: a frame and the next, rendered side by side.
constexpr std::size_t kKeptPositions = 2;
// The effect's positions are 16.16 layer pixels: a layer may be this many pixels across.
constexpr long long kLargestLayer = 32767;
// How many windows keep the reach of their positions: a few tiles of a frame, or its whole.
constexpr std::size_t kKeptReaches = 16;
// How many spare working memories an instance keeps: one for each thread that rendered at once.
constexpr std::size_t kSpareMemories = 64;

// Up to ten significant digits without trailing zeros, for the failure messages: 12.5 gives
// "12.5", where std::to_string would give "12.500000".
std::string number(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.10g", v);
  return buf;
}

// v in 16.16, rounded to the nearest 1/65536, half away from zero, as `ldwarp` rounds a value;
// false when it has no 16.16 value.
bool to_fixed(double v, std::int32_t* raw) {
  // 0.5 becomes 32768, and 1.5 / 65536 becomes 2.
  const double r = std::round(v * 65536.0);
  // Tested as "not inside" so that a NaN, for which both comparisons are false, is refused too.
  // What passes fits the cast below, which would be undefined outside the int32 range.
  if (!(r >= -2147483648.0 && r <= 2147483647.0)) return false;
  *raw = static_cast<std::int32_t>(r);
  return true;
}

}  // namespace

// Looks for an entry with the same window and the same tile size, field by field. The result
// shares ownership, so it stays valid when its entry is dropped later.
std::shared_ptr<const sample_positions::reaches> sample_positions::kept_reaches(
    const OfxRectI& window, OfxPointI tile) const {
  std::lock_guard<std::mutex> lock(reach_mutex_);
  for (std::size_t i = 0; i < reaches_.size(); ++i) {
    const window_reaches& k = reaches_[i];
    if (k.window.x1 == window.x1 && k.window.y1 == window.y1 && k.window.x2 == window.x2 &&
        k.window.y2 == window.y2 && k.tile.x == tile.x && k.tile.y == tile.y) {
      // The hit trades places with the front entry, [A, B, C] becoming [C, B, A] for a hit on C,
      // which keeps it away from the back, where keep_reaches() drops entries.
      if (i > 0) std::swap(reaches_[0], reaches_[i]);
      return reaches_[0].kept;
    }
  }
  return nullptr;
}

// Does not look for an entry with the same key: two renders that both missed may each add theirs.
// The search starts at the front and finds the later one.
void sample_positions::keep_reaches(const OfxRectI& window, OfxPointI tile,
                                    std::shared_ptr<const reaches> kept) const {
  std::lock_guard<std::mutex> lock(reach_mutex_);
  reaches_.insert(reaches_.begin(), window_reaches{window, tile, std::move(kept)});
  if (reaches_.size() > kKeptReaches) reaches_.pop_back();
}

// Takes a spare that is large enough, or else allocates from the host, then locks it for its
// address. A failure throws, and since the destructor does not run for an object whose constructor
// threw, the memory is freed here.
working_memory::working_memory(lens_instance& owner, std::size_t bytes) : owner_(owner) {
  const OfxImageEffectSuiteV1& fx = *suites().effect;
  lens_instance::spare_memory m = owner.take_memory(bytes);
  if (m.handle == nullptr) {
    if (fx.imageMemoryAlloc(owner.handle(), bytes, &m.handle) != kOfxStatOK) m.handle = nullptr;
    // A new allocation has exactly the size asked for; a spare keeps its own, possibly larger,
    // size.
    m.bytes = bytes;
  }
  if (m.handle == nullptr || fx.imageMemoryLock(m.handle, &data_) != kOfxStatOK ||
      data_ == nullptr) {
    // Memory that could not be locked goes back to the host and not to the spares, where the next
    // render would pick it up.
    if (m.handle != nullptr) fx.imageMemoryFree(m.handle);
    throw failure(kOfxStatErrMemory, "the host has no memory for the " + std::to_string(bytes) +
                                         " bytes of the source's pixels");
  }
  handle_ = m.handle;
  // The whole size of the memory, not the size asked for: give_back() records it, and
  // take_memory() chooses by it.
  bytes_ = m.bytes;
}

// Unlocked before it is given back: once among the spares, another thread may take and lock it at
// once.
working_memory::~working_memory() {
  suites().effect->imageMemoryUnlock(handle_);
  owner_.give_back(lens_instance::spare_memory{handle_, bytes_});
}

// Best fit: with spares of 4, 6 and 10 MB, a request for 5 MB takes the 6 and leaves the 10 for a
// larger one. Nothing is allocated here; the null handle tells working_memory to do that.
lens_instance::spare_memory lens_instance::take_memory(std::size_t bytes) {
  std::lock_guard<std::mutex> lock(memory_mutex_);
  auto best = spares_.end();
  for (auto it = spares_.begin(); it != spares_.end(); ++it)
    if (it->bytes >= bytes && (best == spares_.end() || it->bytes < best->bytes)) best = it;
  if (best == spares_.end()) return spare_memory{};
  const spare_memory m = *best;
  // Removed under the same lock that found it, so two threads cannot be lent the same memory.
  spares_.erase(best);
  return m;
}

// Adds the memory first and then trims, so the one dropped may be the one just given back.
void lens_instance::give_back(spare_memory memory) {
  spare_memory dropped;
  {
    std::lock_guard<std::mutex> lock(memory_mutex_);
    spares_.push_back(memory);
    if (spares_.size() <= kSpareMemories) return;
    // The smallest goes: the larger serve every render it served.
    auto smallest = std::min_element(
        spares_.begin(), spares_.end(),
        [](const spare_memory& a, const spare_memory& b) { return a.bytes < b.bytes; });
    // Copied out before the erase, which invalidates the iterator; the host's free call then runs
    // after the lock is released.
    dropped = *smallest;
    spares_.erase(smallest);
  }
  suites().effect->imageMemoryFree(dropped.handle);
}

// Takes the whole list under the lock and frees it outside, so other threads wait only for the
// swap. Memory lent out at this moment is not in the list; it comes back through give_back()
// later.
void lens_instance::free_spares() {
  std::vector<spare_memory> gone;
  {
    std::lock_guard<std::mutex> lock(memory_mutex_);
    gone.swap(spares_);
  }
  for (const spare_memory& m : gone)
    suites().effect->imageMemoryFree(m.handle);
}

lens_instance::~lens_instance() {
  free_spares();
}

// Holds `module` by reference, so the module must outlive the instance. A missing parameter or
// clip throws, and no half-made instance remains.
lens_instance::lens_instance(OfxImageEffectHandle handle, const effect_module& module)
    : handle_(handle), module_(module), params_(handle, module.params()) {
  const OfxImageEffectSuiteV1& fx = *suites().effect;
  check(fx.clipGetHandle(handle, kOfxImageEffectSimpleSourceClipName, &source_, nullptr),
        "fetching the Source clip");
  check(fx.clipGetHandle(handle, kOfxImageEffectOutputClipName, &output_, nullptr),
        "fetching the Output clip");
}

layer_geometry lens_instance::geometry(OfxTime time, OfxPointD scale,
                                       double overscan_percent) const {
  OfxRectD rod{0, 0, 0, 0};
  // An unconnected source has no region; its layer is empty.
  if (suites().effect->clipGetRegionOfDefinition(source_, time, &rod) != kOfxStatOK)
    rod = OfxRectD{0, 0, 0, 0};
  OfxPropertySetHandle clip = nullptr;
  check(suites().effect->clipGetPropertySet(source_, &clip), "reading the Source clip");
  double aspect = property_set(clip).get_double_or(kOfxImagePropPixelAspectRatio, 1.0);
  // The first test is also true for a NaN, so zero, negative, NaN and infinite aspects all fall
  // back to square pixels.
  if (!(aspect > 0) || !std::isfinite(aspect)) aspect = 1.0;
  return geometry_of(rod, scale, aspect, overscan_percent);
}

// Uses a render scale of 1, since the region is asked for without one, and turns the layer's pixel
// rectangle back into canonical coordinates.
OfxRectD lens_instance::region_of_definition(OfxTime time) const {
  const param_table& table = module_.params();
  const std::vector<param_reading> values = params_.at(time);
  const layer_geometry g = geometry(time, OfxPointD{1, 1}, values[table.overscan].value);
  return g.canonical(g.layer);
}

// Checks as it goes and throws at the first bad value, naming it. The overscan is checked before
// the geometry that is computed from it, and the layer's size before positions() narrows it to
// int.
frame_plan lens_instance::plan(OfxTime time, OfxPointD scale) const {
  if (!(scale.x > 0 && scale.y > 0 && scale.x <= 1e6 && scale.y <= 1e6))
    throw failure(kOfxStatFailed, "the render scale (" + number(scale.x) + ", " + number(scale.y) +
                                      ") is not a positive number");
  const param_table& table = module_.params();
  const std::vector<param_reading> values = params_.at(time);
  const double overscan = values[table.overscan].value;
  if (!(overscan >= 0 && overscan <= 1000))
    throw failure(kOfxStatFailed,
                  "Overscan: " + number(overscan) + " is outside its range 0 .. 1000 percent");

  frame_plan plan;
  plan.geometry = geometry(time, scale, overscan);
  const layer_geometry& g = plan.geometry;
  if (g.width() > kLargestLayer || g.height() > kLargestLayer)
    throw failure(kOfxStatFailed,
                  "the source with its overscan is " + std::to_string(g.width()) + " x " +
                      std::to_string(g.height()) + " pixels at this render scale; the effect's " +
                      "positions reach " + std::to_string(kLargestLayer) + " pixels");

  const int filter = values[table.filter].option;
  if (filter < 0 || filter >= ldw::pixels::kFilterCount)
    throw failure(kOfxStatFailed, "Filter: there is no option " + std::to_string(filter));
  // Kept apart from effect_values: a change of filter leaves the cache key as it was, so the
  // positions are reused.
  plan.filter = ldw::pixels::kFilters[filter];

  for (std::size_t i = 0; i < table.params.size(); ++i) {
    const ofx_param& p = table.params[i];
    // A negative index marks a parameter the effect does not have. It adds nothing to
    // effect_values, and lens_of() skips it by the same test.
    if (p.effect_index < 0) continue;
    const param_reading& v = values[i];
    switch (p.kind) {
      case param_kind::number: {
        std::int32_t raw = 0;
        // The range is tested on the rounded 16.16 value against the effect's raw limits, so with
        // a maximum of 10 a value of 10.000001 rounds to 655360 and passes.
        if (!to_fixed(v.value, &raw) || raw < p.raw_min || raw > p.raw_max)
          throw failure(kOfxStatFailed, p.label + ": " + number(v.value) +
                                            " is outside its range " + number(p.min) + " .. " +
                                            number(p.max));
        plan.effect_values.push_back(raw);
        break;
      }
      case param_kind::point: {
        std::int32_t x = 0, y = 0;
        // Points are converted to this frame's layer pixels before rounding, so the list, and with
        // it the cache key, holds what the effect sees and not the host's coordinates.
        if (!to_fixed(g.layer_x(v.x), &x) || !to_fixed(g.layer_y(v.y), &y))
          throw failure(kOfxStatFailed,
                        p.label + ": (" + number(v.x) + ", " + number(v.y) +
                            ") lies more than 32768 pixels from the corner of the source with "
                            "its overscan, beyond what the effect's positions hold");
        plan.effect_values.push_back(x);
        plan.effect_values.push_back(y);
        break;
      }
      case param_kind::choice:
        if (v.option < 0 || v.option >= int(p.options.size()))
          throw failure(kOfxStatFailed,
                        p.label + ": there is no option " + std::to_string(v.option));
        // The host counts options from 0 and the effect's popup from 1: option 1 is stored as 2,
        // the value lens_of() reads as remove.
        plan.effect_values.push_back(v.option + 1);
        break;
    }
  }

  // A field of view without width or height maps every pixel nowhere.
  const param_reading& lo = values[table.fov_min];
  const param_reading& hi = values[table.fov_max];
  const std::string corners = "FOV Min (" + number(lo.x) + ", " + number(lo.y) + ") and FOV Max (" +
                              number(hi.x) + ", " + number(hi.y) + ")";
  // Only equal coordinates are refused; a FOV Max to the left of FOV Min passes.
  if (lo.x == hi.x)
    throw failure(kOfxStatFailed, corners + " have the same x: the field of view has no width");
  if (lo.y == hi.y)
    throw failure(kOfxStatFailed, corners + " have the same y: the field of view has no height");
  return plan;
}

// The key is the layer's size and the full list of values, compared exactly. The pointer is copied
// under the lock, so the positions outlive a later eviction or purge while a render uses them.
std::shared_ptr<const sample_positions> lens_instance::cached(const frame_plan& plan) {
  std::lock_guard<std::mutex> lock(cache_mutex_);
  for (std::size_t i = 0; i < cache_.size(); ++i) {
    const kept_positions& k = cache_[i];
    if (k.width == plan.geometry.width() && k.height == plan.geometry.height() &&
        k.values == plan.effect_values) {
      if (i > 0) std::swap(cache_[0], cache_[i]);
      return cache_[0].positions;
    }
  }
  return nullptr;
}

// Reads back what plan() wrote: `next` moves by one for a number or a choice and by two for a
// point. For a number, a point and a choice the entries start at 0, 1 and 3.
brax::lens_settings lens_instance::lens_of(const frame_plan& plan) const {
  brax::lens_settings lens;
  std::size_t next = 0;
  for (const ofx_param& p : module_.params().params) {
    if (p.effect_index < 0) continue;
    // The effect's parameter indices start at 1 after its input layer, the fields at 0.
    const brax::lens_field field = brax::lens_field(p.effect_index - 1);
    switch (p.kind) {
      case param_kind::number:
        if (double* v = brax::number_of(lens, field))
          *v = brax::fixed_to_double(plan.effect_values[next]);
        // Moves on even when the field is no one-number setting; otherwise the later parameters
        // would read the wrong entries.
        ++next;
        break;
      case param_kind::point: {
        const brax::layer_point at{brax::fixed_to_double(plan.effect_values[next]),
                                   brax::fixed_to_double(plan.effect_values[next + 1])};
        if (field == brax::lens_field::fov_min) lens.fov_min = at;
        if (field == brax::lens_field::fov_max) lens.fov_max = at;
        next += 2;
        break;
      }
      case param_kind::choice:
        if (field == brax::lens_field::distortion_mode)
          lens.mode = plan.effect_values[next] == 2 ? brax::distortion_mode::remove
                                                    : brax::distortion_mode::apply;
        ++next;
        break;
    }
  }
  return lens;
}

// The first look takes no making lock, so a render whose positions are kept does not wait while
// another's are made.
std::shared_ptr<const sample_positions> lens_instance::positions(const frame_plan& plan) {
  if (auto p = cached(plan)) return p;
  // One set of positions made at a time; a render that waited here may find its own made
  // meanwhile.
  std::lock_guard<std::mutex> making(making_mutex_);
  if (auto p = cached(plan)) return p;

  // The narrowing loses nothing: plan() has refused layers beyond 32767 pixels either way.
  const int width = int(plan.geometry.width()), height = int(plan.geometry.height());
  // The positions are made in the storage of the oldest kept, when the cache is full and no
  // render holds that any more: at a new lens every frame their pages are then neither allocated
  // nor faulted in again, and no more are kept than before.
  ldw::pixels::RecordedPositions storage;
  {
    std::lock_guard<std::mutex> lock(cache_mutex_);
    if (cache_.size() >= kKeptPositions) {
      // Moved out of the entry, so that a use count of 1 means this pointer is the last owner. If
      // a render still holds the positions, they leave the cache untouched and die with that
      // render.
      std::shared_ptr<sample_positions> oldest = std::move(cache_.back().positions);
      cache_.pop_back();
      // Only the cache hands out positions, under this lock: no render can take these now.
      if (oldest.use_count() == 1) storage = oldest->take_storage();
    }
  }
  storage.resize(width, height);
  const layer_positions lens(lens_of(plan), width, height);
  // Rows in small runs taken in turn by the host's threads: Remove's Newton solve costs more in
  // some rows than in others.
  constexpr int kRowsATurn = 8;
  std::atomic<int> next_rows{0};
  host_threads::run(int(host_threads::most_bands()), [&](unsigned, unsigned, int, int) {
    for (;;) {
      // Hands out each run once, so no two threads write the same row: for 20 rows the runs are
      // 0-7, 8-15 and 16-19, and a thread that draws 24 stops.
      const int y = next_rows.fetch_add(kRowsATurn);
      if (y >= height) return;
      lens.rows(y, std::min(height, y + kRowsATurn), &storage);
    }
  });
  // The storage is moved, so the threads must all be done with it by now.
  auto made = std::make_shared<sample_positions>(std::move(storage));

  std::lock_guard<std::mutex> lock(cache_mutex_);
  cache_.insert(cache_.begin(), kept_positions{plan.geometry.width(), plan.geometry.height(),
                                               plan.effect_values, made});
  if (cache_.size() > kKeptPositions) cache_.pop_back();
  return made;
}

// Renders that hold positions keep them through their shared pointers. making_mutex_ is not taken,
// so positions being made right now enter the cache after the purge.
void lens_instance::purge() {
  {
    std::lock_guard<std::mutex> lock(cache_mutex_);
    cache_.clear();
  }
  free_spares();
}

}  // namespace ldw_ofx
