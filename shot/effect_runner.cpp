/*
 * Runs one effect module through the ldw_host library and turns layers into frames. open() loads
 * the module, sets it up and copies its parameters into a table; apply() and set_fov() then give
 * the instance its values, which must happen before the render they are meant for. render()
 * returns the effect's output with a crop that places the layer in it. shot_renderer works on top
 * of a session: it keeps the positions of a recorded frame and warps later frames of equal size
 * and depth without calling the effect. render_stmap turns recorded positions into coordinates.
 */
#include "shot/effect_runner.h"

#include <climits>
#include <cstring>
#include <filesystem>

#include "plates/image_io.h"
#include "base/memory_budget.h"

#include <unistd.h>

namespace ldw {
namespace {

// Tests that a rectangle of the layer's size at (x0, y0) lies inside `w`. frame::view() makes no
// check of its own, so both renderers call this before handing a frame out. A layer 1920 wide at
// x0 = 10 fails in an output 1920 wide, since 1930 > 1920.
status check_covers(const pixels::Image& w, int x0, int y0, int width, int height) {
  if (x0 < 0 || y0 < 0 || x0 + width > w.width() || y0 + height > w.height())
    return error{"the effect's output (" + std::to_string(w.width()) + " x " +
                     std::to_string(w.height()) + ") does not cover the layer",
                 error_kind::internal};
  return {};
}

// Joins only the parts that are there, in a fixed order. With `what` "render failed", no host
// error, code 4 and message "bad", the text is: render failed: the effect returned error 4
// ("bad").
std::string describe_failure(const std::string& what, PF_Err err, const std::string& message,
                             const std::string& host_error) {
  std::string text = what;
  if (!host_error.empty()) text += ": " + host_error;
  if (err != PF_Err_NONE) text += ": the effect returned error " + std::to_string(err);
  if (!message.empty()) text += " (\"" + message + "\")";
  return text;
}

}  // namespace

pixels::Filter pixel_filter_of(sample_filter filter) {
  switch (filter) {
    case sample_filter::bicubic:
      return pixels::Filter::kBicubic;
    case sample_filter::lanczos3:
      return pixels::Filter::kLanczos3;
    case sample_filter::bilinear:
    default:
      return pixels::Filter::kBilinear;
  }
}

std::string default_module_path() {
  char buf[PATH_MAX];
  // readlink writes no terminating zero, so the string is built from the returned length. On
  // failure it returns -1 and the current folder is used.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  std::filesystem::path dir =
      n > 0 ? std::filesystem::path(std::string(buf, std::size_t(n))).parent_path()
            : std::filesystem::current_path();
  const std::filesystem::path beside = dir / "zev_classic_ld.so";
#if defined(LDW_MODULE_DIR_FROM_BIN)
  // An installed tree keeps the module in a folder of its own, not among the executables.
  std::error_code ec;
  if (!std::filesystem::exists(beside, ec)) {
    const std::filesystem::path installed = dir / LDW_MODULE_DIR_FROM_BIN / "zev_classic_ld.so";
    if (std::filesystem::exists(installed, ec)) return installed.lexically_normal().string();
  }
#endif
  return beside.string();
}

result<std::unique_ptr<effect_session>> effect_session::open(const std::string& module_path,
                                                             int threads) {
  auto s = std::unique_ptr<effect_session>(new effect_session);
  std::string load_error;
  s->module_ = ldw_host::Module::load(module_path, &load_error);
  // The host says why in words; the kind is the file's: not there, a folder, or not a module.
  if (!s->module_)
    return read_error("cannot load the effect module \"" + module_path + "\": " + load_error,
                      module_path);
  ldw_host::HostOptions options;
  options.threads = threads;
  s->threads_ = threads;
  // module_ is declared before instance_ in the class, so the instance is destroyed first, while
  // its module still exists. Keep that order.
  s->instance_ = std::make_unique<ldw_host::EffectInstance>(*s->module_, options);
  ldw_host::CommandResult setup = s->instance_->setup();
  // The host can fail on its own while the effect's code is PF_Err_NONE, so both are tested, here
  // and after later commands. On this return the destructor of `s` still runs close(), as
  // instance_ is already set.
  if (setup.err != PF_Err_NONE || !setup.host_error.empty())
    return error{describe_failure("the effect module \"" + module_path + "\" failed to set up",
                                  setup.err, setup.return_msg, setup.host_error),
                 error_kind::internal};

  // apply() resets only what is listed here. d.index is the host's index, not the place in table_:
  // the input layer and other kinds are skipped.
  for (const ldw_host::ParamInfo& p : s->instance_->params()) {
    if (p.index == 0) continue;  // the input layer
    param_descriptor d;
    d.index = p.index;
    d.name = p.name;
    if (p.type == PF_Param_FIX_SLIDER) {
      const PF_FixedSliderDef& fd = p.def.u.fd;
      d.kind = param_kind::slider;
      d.valid_min = fd.valid_min;
      d.valid_max = fd.valid_max;
      d.slider_min = fd.slider_min;
      d.slider_max = fd.slider_max;
      d.slider_default = fd.dephault;
      d.precision = fd.precision;
    } else if (p.type == PF_Param_POINT) {
      d.kind = param_kind::point;
      d.x_default_percent = p.def.u.td.x_dephault;
      d.y_default_percent = p.def.u.td.y_dephault;
    } else if (p.type == PF_Param_POPUP) {
      d.kind = param_kind::popup;
      d.popup_default = p.def.u.pd.dephault;
      std::size_t start = 0;
      // Splits at each bar: "Off|On" gives "Off" and "On". For the last piece `bar` is npos, and
      // substr cuts the huge count at the string's end. An empty string gives one empty choice.
      for (;;) {
        std::size_t bar = p.popup_names.find('|', start);
        d.choices.push_back(p.popup_names.substr(start, bar - start));
        if (bar == std::string::npos) break;
        start = bar + 1;
      }
    } else {
      continue;  // no other kind is set from the command line
    }
    s->table_.push_back(d);
  }
  return s;
}

status effect_session::close() {
  if (closed_ || !instance_) return {};
  // Set before the setdown runs, so that the destructor does not repeat a setdown that failed; a
  // second close() returns success.
  closed_ = true;
  ldw_host::CommandResult r = instance_->setdown_module();
  if (r.err != PF_Err_NONE || !r.host_error.empty())
    return error{describe_failure("global setdown", r.err, r.return_msg, r.host_error),
                 error_kind::internal};
  if (!r.accounting.clean())
    return error{"at global setdown the effect still held " + r.accounting.describe(),
                 error_kind::internal};
  return {};
}

effect_session::~effect_session() {
  close();
}

std::string effect_session::outstanding() const {
  if (!instance_) return "";
  ldw_host::Accounting a = instance_->outstanding();
  return a.clean() ? "" : a.describe();
}

result<std::string> effect_session::about() {
  ldw_host::CommandResult r = instance_->about();
  if (r.err != PF_Err_NONE || !r.host_error.empty())
    return error{describe_failure("about", r.err, r.return_msg, r.host_error),
                 error_kind::internal};
  return r.return_msg;
}

status effect_session::apply(const param_settings& settings) {
  // Parameters without a setting are reset so that values of an earlier apply() do not linger. An
  // error here or below returns at once, leaving the instance with part of the new values.
  for (const param_descriptor& d : table_)
    if (settings.count(d.index) == 0 && !instance_->reset_param(d.index))
      return error{"the host cannot reset parameter " + std::to_string(d.index),
                   error_kind::internal};
  for (const auto& [index, v] : settings) {
    bool ok = false;
    switch (v.kind) {
      case param_kind::slider:
        ok = instance_->set_slider(index, v.slider);
        break;
      case param_kind::point:
        ok = instance_->set_point(index, v.x, v.y);
        break;
      case param_kind::popup:
        ok = instance_->set_popup(index, v.choice);
        break;
    }
    if (!ok)
      return error{"the host refused a value for parameter " + std::to_string(index),
                   error_kind::internal};
  }
  return {};
}

status place_field_of_view(effect_session& session, const std::optional<brax::layer_point>& fov_min,
                           const std::optional<brax::layer_point>& fov_max, int border_x,
                           int border_y, int plate_width, int plate_height) {
  // The sums need 64 bits, as 32768 pixels times 65536 no longer fit 32. A border of 100 around a
  // 1920 pixel plate with no points given makes x0 = 6553600 and x1 = 132382720, that is 100 and
  // 2020 pixels.
  std::int64_t dx = std::int64_t{border_x} * 65536, dy = std::int64_t{border_y} * 65536;
  // The settings' points came from 16.16 values: times 65536 they are those integers again.
  auto raw = [](double v) { return static_cast<std::int64_t>(v * 65536.0); };
  std::int64_t x0 = fov_min ? raw(fov_min->x) + dx : dx;
  std::int64_t y0 = fov_min ? raw(fov_min->y) + dy : dy;
  std::int64_t x1 = fov_max ? raw(fov_max->x) + dx : dx + std::int64_t{plate_width} * 65536;
  std::int64_t y1 = fov_max ? raw(fov_max->y) + dy : dy + std::int64_t{plate_height} * 65536;
  // Has to come before the casts to int32 below, which would lose the high bits and move the
  // rectangle.
  for (std::int64_t v : {x0, y0, x1, y1})
    if (v > INT32_MAX || v < INT32_MIN)
      return error{"the field of view does not fit 16.16 with this overscan"};
  return session.set_fov(std::int32_t(x0), std::int32_t(y0), std::int32_t(x1), std::int32_t(y1));
}

status effect_session::set_fov(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1) {
  // Both parameters are found by their exact names. They are set one after the other, so if the
  // second is refused the first keeps its new value.
  int min = instance_->find_param("FOV Min");
  int max = instance_->find_param("FOV Max");
  if (min < 0 || max < 0)
    return error{"the effect has no \"FOV Min\" and \"FOV Max\"", error_kind::internal};
  if (!instance_->set_point(min, x0, y0) || !instance_->set_point(max, x1, y1))
    return error{"the host refused the field of view", error_kind::internal};
  return {};
}

result<effect_session::frame> effect_session::render(const pixels::Image& layer, render_path path,
                                                     bool record, sample_filter filter) {
  if (path == render_path::plain && layer.depth() != pixels::Depth::k8)
    return error{std::string("the plain path renders 8 bits only, not ") +
                 pixels::depth_name(layer.depth()) + "; use --depth 8 or --path smart"};
  ldw_host::RenderOptions options;
  options.threads = threads_;
  options.sampler = record ? ldw_host::SamplerMode::kRecording : ldw_host::SamplerMode::kNormal;
  options.filter = pixel_filter_of(filter);
  ldw_host::FrameResult r = instance_->render_frame(
      layer, layer.depth(),
      path == render_path::smart ? ldw_host::RenderPath::kSmart : ldw_host::RenderPath::kPlain,
      options);
  if (r.err != PF_Err_NONE || !r.host_error.empty())
    return error{describe_failure("render failed", r.err, r.return_msg, r.host_error),
                 error_kind::internal};
  frame f;
  // The plain path's output is frame setup's world, the layer at `origin` inside it.
  f.crop_x = path == render_path::plain ? r.origin.h : 0;
  f.crop_y = path == render_path::plain ? r.origin.v : 0;
  f.width = layer.width();
  f.height = layer.height();
  status covers = check_covers(r.output, f.crop_x, f.crop_y, f.width, f.height);
  if (!covers) return covers.error();
  f.output = std::move(r.output);
  f.positions = std::move(r.positions);
  f.module_output = std::move(r.module_output);
  // What the effect leaves behind does not fail a frame, while close() reports it as an error.
  if (!r.accounting.clean()) f.warning = "the effect left " + r.accounting.describe();
  return f;
}

pixels::ImageView effect_session::frame::view() const {
  return output.view(crop_x, crop_y, width, height);
}

result<effect_session::frame> shot_renderer::render(const pixels::Image& layer,
                                                    pixels::Image* spare, bool need_positions,
                                                    pixels::ReplaySampler sampler) {
  const bool linear = sampler == pixels::ReplaySampler::kLinear;
  // Recorded positions hold for one layer size and depth. A frame that differs goes through the
  // effect again and, with reuse_ on, replaces them.
  if (reuse_ && recorded_ && layer.width() == width_ && layer.height() == height_ &&
      layer.depth() == depth_) {
    replayed_ = true;
    const pixels::Depth depth = layer.depth();
    effect_session::frame f;
    // The output takes the size of the positions, not of the layer, since the effect's output can
    // be larger; the crop kept from the recorded frame finds the layer in it.
    if (spare != nullptr && spare->width() == positions_.width() &&
        spare->height() == positions_.height() && spare->depth() == depth)
      f.output = std::move(*spare);
    else
      f.output = pixels::Image(positions_.width(), positions_.height(), depth);
    // The sampler reads the layer's pixels where they are.
    pixels::warp_with_positions(*layer.get(), depth, positions_, &f.output, session_.threads(),
                                pixel_filter_of(filter_), sampler);
    f.crop_x = crop_x_;
    f.crop_y = crop_y_;
    f.width = layer.width();
    f.height = layer.height();
    status covers = check_covers(f.output, f.crop_x, f.crop_y, f.width, f.height);
    if (!covers) return covers.error();
    return f;
  }
  replayed_ = false;
  result<effect_session::frame> f =
      session_.render(layer, path_, reuse_ || need_positions || linear, filter_);
  if (!f) return f;
  if (reuse_ || need_positions || linear) {
    // Reached only after a render that succeeded, so a failed one leaves the earlier positions
    // with their own crop, size and depth.
    recorded_ = reuse_;
    positions_ = pixels::PackedPositions(f->positions);
    f->positions = {};  // the packed copy is all a later frame needs
    crop_x_ = f->crop_x;
    crop_y_ = f->crop_y;
    width_ = layer.width();
    height_ = layer.height();
    depth_ = layer.depth();
  }
  if (linear) {
    // The warp below overwrites the effect's output in place, so it must match the positions in
    // size and the layer in depth. Its source is the layer, so nothing it reads is overwritten.
    if (f->output.width() != positions_.width() || f->output.height() != positions_.height() ||
        f->output.depth() != layer.depth())
      return error{"the effect's output does not match its recorded positions",
                   error_kind::internal};
    pixels::warp_with_positions(*layer.get(), layer.depth(), positions_, &f->output,
                                session_.threads(), pixel_filter_of(filter_), sampler);
  }
  return f;
}

result<std::vector<float>> render_stmap(effect_session& session, int width, int height) {
  result<pixels::Image> layer =
      make_image(width, height, pixels::Depth::kFloat, physical_memory_bytes());
  if (!layer) return layer.error();
  // The plain path would refuse a float layer. Only the positions of this frame are used, not its
  // pixels.
  result<effect_session::frame> f = session.render(*layer, render_path::smart, true);
  if (!f) return f.error();
  const pixels::RecordedPositions& p = f->positions;
  if (p.width != width || p.height != height)
    return error{"the recorded positions do not cover the layer", error_kind::internal};
  std::vector<float> st(static_cast<std::size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Positions are 16.16, so 65536 is one pixel. At 100 x 100, a sample at (0, 0) gives s =
      // 0.005 and t = 0.995, and a pixel never sampled gives s = -0.995 and t = -1.005.
      std::size_t i = p.index(x, y);
      // A pixel the effect never sampled is transparent in the render; put it outside 0..1.
      double sx = p.sampled[i] ? p.x[i] / 65536.0 : -1.0 * width;
      double sy = p.sampled[i] ? p.y[i] / 65536.0 : 2.0 * height;
      st[3 * i + 0] = static_cast<float>((sx + 0.5) / width);
      st[3 * i + 1] = static_cast<float>(1.0 - (sy + 0.5) / height);
      st[3 * i + 2] = 0.0f;
    }
  return st;
}

result<pixels::Image> make_grid(int width, int height, int spacing) {
  // A spacing of 1 would turn every pixel white, and 0 would divide by zero in the remainders
  // below.
  if (spacing < 2) return error{"--spacing must be at least 2 pixels"};
  result<pixels::Image> w = make_image(width, height, pixels::Depth::k8, physical_memory_bytes());
  if (!w) return w;
  for (int y = 0; y < height; ++y) {
    PF_Pixel8* row = w->row<PF_Pixel8>(y);
    // Width 10 with spacing 4 has white columns 0, 4, 8 and 9; rows follow the same rule.
    bool line_row = y % spacing == 0 || y == height - 1;
    for (int x = 0; x < width; ++x) {
      bool on = line_row || x % spacing == 0 || x == width - 1;
      A_u_char v = on ? 255 : 0;
      // PF_Pixel8 holds alpha first, then red, green and blue, so the constant 255 keeps the black
      // cells opaque.
      row[x] = PF_Pixel8{255, v, v, v};
    }
  }
  return w;
}

}  // namespace ldw
