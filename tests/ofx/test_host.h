// Our OpenFX test host: loads a plug-in bundle from its path as a host does (the binary in
// Contents/<arch>/, its exported names, the plug-in record), sends the actions in a host's order,
// and serves the property, image-effect, parameter, multi-thread, memory and message suites.
//
// It is strict where a lenient host would hide a fault: every property set knows the properties a
// host defines for it, so a plug-in that sets or reads a name the standard does not have there, a
// wrong type, or an index beyond a fixed dimension gets the standard's error status, and the host
// records the call among its faults. Images are handed over with the bounds and row bytes a test
// chooses (padded, negative); output images are larger than the render window and filled with a
// sentinel that must be left alone outside it. Parameters hold keys, linear between them (choices
// step). Source images are taken from plates (rows from the top, a file's channels and scale),
// one per render scale, and rendered frames come back the same way, so that they compare byte for
// byte with image files.
#ifndef TESTS_OFX_TEST_HOST_H
#define TESTS_OFX_TEST_HOST_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ofx_api/ofx_core.h"
#include "ofx_api/ofx_image_effect.h"
#include "ofx_api/ofx_param.h"

namespace ofx_test {

enum class sample_type { byte, short_, float_ };  // OfxBitDepthByte, Short, Float
const char* depth_name(sample_type t);
std::size_t sample_bytes(sample_type t);

// Pixels as a file holds them: rows from the top, channels interleaved (3: RGB, 4: RGBA), on the
// file's scale (0..255, 0..65535, float as it is).
struct plate {
  int width = 0;
  int height = 0;
  int channels = 4;
  sample_type type = sample_type::byte;
  std::vector<std::uint8_t> bytes;
  std::size_t pixel_bytes() const { return std::size_t(channels) * sample_bytes(type); }
  std::size_t row_bytes() const { return std::size_t(width) * pixel_bytes(); }
};

// A rendered frame: the output's region of definition at the render scale, rows from the top.
struct frame {
  OfxRectI bounds{};  // pixels, y up
  plate pixels;
};

// How the host lays out the images it hands to the plug-in.
struct image_policy {
  // Source bounds: the whole plate, or the region of interest the plug-in asked for (rounded
  // outwards, within the plate) grown by `roi_margin` pixels on every side.
  bool source_whole = true;
  int roi_margin = 0;
  int row_padding = 0;         // bytes after each row, source and output
  bool negative_rows = false;  // rows downward in memory (row bytes below zero)
  int output_margin = 3;       // output image pixels beyond the window on every side
};

struct render_request {
  double time = 0;
  double scale = 1;
  std::vector<OfxRectI> tiles;  // render windows in pixels at the scale; empty: the whole output
  int threads = 1;              // tiles rendered at once, each render on its own host thread
  image_policy images;
  // false: the frame is not handed back, and an output image of the same bounds and layout as the
  // last one is reused as it is (as a host renders into its own buffers), for benchmarks.
  bool keep_frame = true;
};

struct message {
  std::string type;
  std::string text;
};

class instance;
struct param_object;

// The property values of one parameter descriptor, as the plug-in described it.
struct described_param {
  std::string type;  // kOfxParamType...
  std::string name;
  std::map<std::string, std::vector<std::string>> strings;
  std::map<std::string, std::vector<double>> doubles;
  std::map<std::string, std::vector<int>> ints;
};

// What the plug-in described: its effect properties, and per context its clips and parameters.
struct described_context {
  std::map<std::string, std::map<std::string, std::vector<std::string>>> clip_strings;  // by clip
  std::map<std::string, std::map<std::string, std::vector<int>>> clip_ints;
  std::vector<described_param> params;  // in the order defined
};

class host {
 public:
  // Loads the bundle at `bundle_path` (NAME.ofx.bundle): the binary Contents/<arch>/NAME.ofx, its
  // exported names, the plug-in record. Throws std::runtime_error saying what is missing.
  explicit host(const std::string& bundle_path);
  // Destroys what is left, sends Unload when Load succeeded, and lets the binary go.
  ~host();
  host(const host&) = delete;
  host& operator=(const host&) = delete;

  static std::string binary_of(const std::string& bundle_path);
  // The threads the multi-thread suite gives (multiThreadNumCPUs); default: the machine's cores,
  // at most 8.
  void set_cpus(unsigned cpus);
  // Whether the host serves the multi-thread suite (default), or is a host without one; read when
  // the plug-in fetches its suites, at load_and_describe.
  static void set_multithread_suite(bool served);
  // Whether image memory comes filled with a pattern (0xCD), so that a plug-in that counts on
  // zeroed memory shows it (default), or as the system gives it, for benchmarks.
  void set_image_memory_pattern(bool fill);
  int plugin_count() const { return plugin_count_; }
  const OfxPlugin& plugin() const { return *plugin_; }
  bool exports_set_host() const { return set_host_export_ != nullptr; }

  // Load, Describe, DescribeInContext for each context the plug-in supports (Filter and General
  // where it lists them): each status, the first that is not OK returned.
  OfxStatus load_and_describe();
  const std::map<std::string, std::vector<std::string>>& effect_strings() const {
    return effect_strings_;
  }
  const std::map<std::string, std::vector<int>>& effect_ints() const { return effect_ints_; }
  const std::map<std::string, described_context>& contexts() const { return contexts_; }

  // An instance in `context` for a source with these components, depth and alpha convention.
  // Null when CreateInstance fails (its status in *status).
  std::unique_ptr<instance> create_instance(const std::string& context, int channels,
                                            sample_type type, const std::string& premultiplication,
                                            OfxStatus* status = nullptr, double pixel_aspect = 1.0);

  // Suite calls the plug-in made that the standard refuses (unknown property, wrong type, bad
  // index, unknown parameter), and messages without an instance.
  std::vector<std::string> faults() const;
  std::vector<message> plugin_messages() const;
  // Images, image memory and memory the plug-in holds now.
  int outstanding_images() const;
  int outstanding_memory() const;

  // Sends an action to the plug-in (for tests that drive it by hand).
  OfxStatus send(const char* action, const void* handle, OfxPropertySetHandle in_args,
                 OfxPropertySetHandle out_args);

  struct impl;
  impl& internals() { return *impl_; }

 private:
  friend class instance;
  std::unique_ptr<impl> impl_;
  void* library_ = nullptr;
  int plugin_count_ = 0;
  OfxPlugin* plugin_ = nullptr;
  OfxSetHostFunc set_host_export_ = nullptr;
  bool loaded_ = false;
  std::map<std::string, std::vector<std::string>> effect_strings_;
  std::map<std::string, std::vector<int>> effect_ints_;
  std::map<std::string, described_context> contexts_;
};

class instance {
 public:
  ~instance();  // DestroyInstance
  instance(const instance&) = delete;
  instance& operator=(const instance&) = delete;

  // The source at render scale `scale` (1: full resolution). The source's region of definition is
  // that of the scale-1 plate unless set.
  void set_source(const plate& p, double scale = 1.0);
  void set_source_rod(const OfxRectD& rod);
  void disconnect_source();

  // Parameter values: one value (or two, a point's x and y) for all time, or a key at `time`.
  void set_value(const std::string& name, const std::vector<double>& value);
  void set_key(const std::string& name, double time, const std::vector<double>& value);
  // The value the plug-in reads at `time`.
  std::vector<double> value_at(const std::string& name, double time) const;

  // The output's region of definition (GetRegionOfDefinition), and the source's region of
  // interest for `region` (GetRegionsOfInterest), canonical.
  OfxStatus region_of_definition(double time, OfxRectD* rod);
  OfxStatus region_of_interest(double time, double scale, const OfxRectD& region, OfxRectD* roi);
  // What the plug-in asks of the output's alpha (GetClipPreferences).
  OfxStatus clip_preferences(std::string* premultiplication);

  // A frame as a host renders it: clip preferences, region of definition, then for each tile its
  // regions of interest, IsIdentity and Render, between Begin and EndSequenceRender. The first
  // status that is not OK (or ReplyDefault where that is allowed) is returned; *out holds the
  // frame (transparent where nothing was rendered).
  OfxStatus render(const render_request& request, frame* out);

  // Messages posted about this instance, and its persistent message ("" when cleared).
  std::vector<message> messages() const;
  std::string persistent_message() const;

  struct impl;

 private:
  friend class host;
  explicit instance(host& h);
  host& host_;
  std::unique_ptr<impl> impl_;
};

// Tiles of `whole`, `w` x `h` pixels each (the last of a row or column smaller).
std::vector<OfxRectI> tiles_of(const OfxRectI& whole, int w, int h);
// The canonical rectangle at a scale in pixels, rounded outwards.
OfxRectI pixels_of(const OfxRectD& canonical, double scale, double pixel_aspect = 1.0);

}  // namespace ofx_test

#endif  // TESTS_OFX_TEST_HOST_H
