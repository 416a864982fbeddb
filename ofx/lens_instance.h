// One instance of the plug-in: its clips and parameters, and the sample positions of the settings
// it rendered last.
//
// Positions. The effect's sample position for every pixel of the layer depends only on the
// settings and the layer's size, never on the pixels. A frame's positions are made once for its
// settings by the effect's own position arithmetic (layer_positions: the kernels' function with
// the model fed as the effect's render feeds it), on the host's threads; every render window of
// those settings then samples the source at them, as `ldwarp render` replays a shot's later frames
// at the positions the effect recorded: the same bits as the effect's own render, and a tile costs
// only its own pixels.
//
// Working images. A render converts the source pixels each of its tiles reads into a world of host
// memory, one for each of its threads; the memory is kept when the render is done and lent to the
// next render that needs no more, so that a frame neither allocates its worlds nor faults in
// their pages.
//
// Threads. Renders may run on several threads at once, on one instance or many. `making_mutex_`
// lets one set of positions be made at a time; `cache_mutex_` guards `cache_`, whose positions
// are never changed once made and are shared by the renders that use them (their kept regions of
// interest under a lock of their own); `memory_mutex_` guards the spare memory.
#ifndef LDW_OFX_LENS_INSTANCE_H
#define LDW_OFX_LENS_INSTANCE_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "ofx/effect_module.h"
#include "lens_model/lens_settings.h"
#include "ofx/geometry.h"
#include "ofx/parameters.h"
#include "ofx_api/ofx_image_effect.h"
#include "pixels/filter.h"
#include "pixels/replay.h"

namespace ldw_ofx {

// The effect's sample positions over a layer, one per pixel, rows from the layer's top: 16.16
// layer pixels where the effect sampled, none where it did not (such a pixel is transparent).
class sample_positions {
 public:
  explicit sample_positions(ldw::pixels::RecordedPositions recorded) : p_(std::move(recorded)) {}
  int width() const { return p_.width; }
  int height() const { return p_.height; }
  // Row y, from its first column.
  const PF_Fixed* xs(int y) const { return p_.x.data() + p_.index(0, y); }
  const PF_Fixed* ys(int y) const { return p_.y.data() + p_.index(0, y); }
  const std::uint8_t* sampled(int y) const { return p_.sampled.data() + p_.index(0, y); }
  // The positions' storage, moved out for the next positions to be made in; only by their last
  // owner, which then holds none.
  ldw::pixels::RecordedPositions take_storage() { return std::move(p_); }

  // The reaches of the positions sampled in the tiles of `window` (layer pixels) cut into tiles of
  // `tile` pixels (x across, y down; 0 x 0: the window whole), row after row of tiles: of each, the
  // least and one past the greatest whole pixel of their x and y. As they were kept for that
  // window and those tiles (null when they were not): a render and its region of interest ask for
  // the same windows frame after frame.
  using reaches = std::vector<OfxRectI>;
  std::shared_ptr<const reaches> kept_reaches(const OfxRectI& window, OfxPointI tile) const;
  void keep_reaches(const OfxRectI& window, OfxPointI tile,
                    std::shared_ptr<const reaches> kept) const;

 private:
  ldw::pixels::RecordedPositions p_;
  struct window_reaches {
    OfxRectI window;
    OfxPointI tile;
    std::shared_ptr<const reaches> kept;
  };
  mutable std::mutex reach_mutex_;
  mutable std::vector<window_reaches> reaches_;  // the latest first
};

// What one frame renders with.
struct frame_plan {
  layer_geometry geometry;
  // The effect's values, in the table's order of its parameters: a slider's 16.16 value, a point's
  // x and y in 16.16 layer pixels, a popup's choice from 1.
  std::vector<std::int32_t> effect_values;
  ldw::pixels::Filter filter = ldw::pixels::Filter::kBilinear;
};

class lens_instance;

// Memory of the host's for a working image, locked while this lives, then given back to the
// instance that lent it.
class working_memory {
 public:
  working_memory(lens_instance& owner, std::size_t bytes);
  ~working_memory();
  working_memory(const working_memory&) = delete;
  working_memory& operator=(const working_memory&) = delete;
  void* data() const { return data_; }
  std::size_t size() const { return bytes_; }  // at least the bytes asked for

 private:
  lens_instance& owner_;
  OfxImageMemoryHandle handle_ = nullptr;
  std::size_t bytes_ = 0;
  void* data_ = nullptr;
};

class lens_instance {
 public:
  lens_instance(OfxImageEffectHandle handle, const effect_module& module);

  OfxImageEffectHandle handle() const { return handle_; }
  OfxImageClipHandle source() const { return source_; }
  OfxImageClipHandle output() const { return output_; }

  // The frame at `time` and render `scale`; a failure saying which parameter is wrong, when one is.
  frame_plan plan(OfxTime time, OfxPointD scale) const;
  // The output's region of definition: the source's, grown by the overscan.
  OfxRectD region_of_definition(OfxTime time) const;

  // The sample positions of `plan`'s layer, one per pixel, rows from the layer's top.
  std::shared_ptr<const sample_positions> positions(const frame_plan& plan);

  // Whether an error of this instance is shown as a persistent message.
  std::atomic<bool> message_shown{false};
  // Forgets every kept position and frees the spare memory (the host's PurgeCaches).
  void purge();
  ~lens_instance();
  lens_instance(const lens_instance&) = delete;
  lens_instance& operator=(const lens_instance&) = delete;

 private:
  friend class working_memory;
  struct spare_memory {
    OfxImageMemoryHandle handle = nullptr;
    std::size_t bytes = 0;
  };
  // The smallest spare memory of at least `bytes`, taken out of the spares (a null handle: none).
  spare_memory take_memory(std::size_t bytes);
  void give_back(spare_memory memory);
  void free_spares();

  layer_geometry geometry(OfxTime time, OfxPointD scale, double overscan_percent) const;
  std::shared_ptr<const sample_positions> cached(const frame_plan& plan);
  // The settings of `plan` as the effect reads them from its parameters.
  brax::lens_settings lens_of(const frame_plan& plan) const;

  OfxImageEffectHandle handle_;
  const effect_module& module_;
  OfxImageClipHandle source_ = nullptr;
  OfxImageClipHandle output_ = nullptr;
  instance_params params_;

  std::mutex making_mutex_;

  struct kept_positions {
    long long width = 0, height = 0;
    std::vector<std::int32_t> values;
    std::shared_ptr<sample_positions> positions;
  };
  std::mutex cache_mutex_;
  std::vector<kept_positions> cache_;  // the latest first

  std::mutex memory_mutex_;
  std::vector<spare_memory> spares_;
};

}  // namespace ldw_ofx

#endif  // LDW_OFX_LENS_INSTANCE_H
