#include "shot/image_io.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>

#include <unistd.h>

#include "shot/image_checks.h"

namespace ldw {
namespace fs = std::filesystem;
namespace {

// Rows converted per chunk between the file's layout and the world.
constexpr std::size_t chunk_pixels = std::size_t{1} << 20;

std::string in_quotes(const std::string& s) {
  return "\"" + s + "\"";
}

// OIIO messages can span lines; the tool reports one line.
std::string one_line(std::string s) {
  std::replace(s.begin(), s.end(), '\n', ' ');
  while (!s.empty() && s.back() == ' ')
    s.pop_back();
  return s.empty() ? "unknown error" : s;
}

std::string size_text(double bytes) {
  char buf[64];
  if (bytes >= 1024.0 * 1024.0 * 1024.0)
    std::snprintf(buf, sizeof buf, "%.1f GiB", bytes / (1024.0 * 1024.0 * 1024.0));
  else
    std::snprintf(buf, sizeof buf, "%.1f MiB", bytes / (1024.0 * 1024.0));
  return buf;
}

// NaN becomes 0 as well: an integer file has no place for it.
double clamp01(double u) {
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
struct layout {
  int nchannels = 0;
  int colour[3] = {0, 0, 0};
  int alpha = -1;
  bool associated = false;
};

layout layout_of(const image_source& s) {
  layout l;
  l.nchannels = s.spec.nchannels;
  for (int k = 0; k < 3; ++k)
    l.colour[k] = s.colour[s.colour.size() == 3 ? k : 0];
  l.alpha = s.alpha;
  l.associated = s.associated && s.alpha >= 0;
  return l;
}

// File pixels (all channels, type F) to world pixels (A, R, G, B of type W).
template <class F, class W>
void file_to_world(const layout& l, const typename F::type* in, typename W::type* out,
                   std::size_t pixels) {
  for (std::size_t p = 0; p < pixels; ++p, in += l.nchannels, out += 4) {
    double a = l.alpha >= 0 ? F::conv::to_unit(in[l.alpha]) : 1.0;
    double c[3];
    for (int k = 0; k < 3; ++k)
      c[k] = F::conv::to_unit(in[l.colour[k]]);
    if (l.associated)
      for (double& v : c)
        v = a != 0.0 ? v / a : 0.0;
    out[0] = W::conv::from_unit(a);
    for (int k = 0; k < 3; ++k)
      out[k + 1] = W::conv::from_unit(c[k]);
  }
}

// World pixels to the file's kept channels; `roles[j]` is 0 for alpha, 1..3 for red..blue.
template <class W, class F>
void world_to_file(const std::vector<int>& roles, bool associate, const typename W::type* in,
                   typename F::type* out, std::size_t pixels) {
  for (std::size_t p = 0; p < pixels; ++p, in += 4) {
    double a = W::conv::to_unit(in[0]);
    for (int role : roles) {
      double v = W::conv::to_unit(in[role]);
      if (associate && role != 0) v *= a;
      *out++ = F::conv::from_unit(v);
    }
  }
}

template <class F>
using file_codec = codec<F, false>;

OIIO::TypeDesc transfer_type(OIIO::TypeDesc t) {
  if (t == OIIO::TypeDesc::UINT8) return OIIO::TypeDesc::UINT8;
  if (t == OIIO::TypeDesc::UINT16) return OIIO::TypeDesc::UINT16;
  return OIIO::TypeDesc::FLOAT;
}

template <class F>
void convert_in(world_depth depth, const layout& l, const void* in, world_image& w,
                std::size_t first_pixel, std::size_t pixels) {
  const auto* src = static_cast<const F*>(in);
  unsigned char* dst = w.data.data() + first_pixel * w.pixel_bytes();
  switch (depth) {
    case world_depth::u8:
      return file_to_world<file_codec<F>, codec<std::uint8_t, true>>(
          l, src, reinterpret_cast<std::uint8_t*>(dst), pixels);
    case world_depth::u16:
      return file_to_world<file_codec<F>, codec<std::uint16_t, true>>(
          l, src, reinterpret_cast<std::uint16_t*>(dst), pixels);
    case world_depth::f32:
      return file_to_world<file_codec<F>, codec<float, true>>(l, src, reinterpret_cast<float*>(dst),
                                                              pixels);
  }
}

// Rows [y, y_end) of `w` into the file's kept channels, row after row without padding.
template <class F>
void convert_out(const std::vector<int>& roles, bool associate, const image_view& w, int y,
                 int y_end, void* out) {
  auto* dst = static_cast<F*>(out);
  const std::size_t row_values = static_cast<std::size_t>(w.width) * roles.size();
  for (; y < y_end; ++y, dst += row_values) {
    const unsigned char* src = w.row(y);
    const std::size_t n = static_cast<std::size_t>(w.width);
    switch (w.depth) {
      case world_depth::u8:
        world_to_file<codec<std::uint8_t, true>, file_codec<F>>(
            roles, associate, reinterpret_cast<const std::uint8_t*>(src), dst, n);
        break;
      case world_depth::u16:
        world_to_file<codec<std::uint16_t, true>, file_codec<F>>(
            roles, associate, reinterpret_cast<const std::uint16_t*>(src), dst, n);
        break;
      case world_depth::f32:
        world_to_file<codec<float, true>, file_codec<F>>(
            roles, associate, reinterpret_cast<const float*>(src), dst, n);
        break;
    }
  }
}

// The temporary file being written, for the signal handler. Written by the one thread that writes
// images; the handler only reads it while `temp_active` is set.
char temp_path_buffer[4096];
volatile std::sig_atomic_t temp_active = 0;
std::atomic<unsigned> temp_counter{0};

extern "C" void remove_temp_and_die(int sig) {
  if (temp_active) ::unlink(temp_path_buffer);
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

// Formats whose files store colour premultiplied by alpha whatever the writer is told.
bool stores_associated_alpha(const std::string& format_name) {
  return format_name == "openexr";
}

error cannot_write(const std::string& path, const std::string& why) {
  return error{"cannot write " + in_quotes(path) + ": " + why};
}

// The writer's message is taken before close(), which may replace it.
error abandon_write(OIIO::ImageOutput& out, const std::string& path) {
  std::string message = one_line(out.geterror());
  out.close();
  return cannot_write(path, message);
}

// Ends a write whose data went out; a failed close() still loses the file.
status finish_write(OIIO::ImageOutput& out, const std::string& path) {
  if (!out.close()) return cannot_write(path, one_line(out.geterror()));
  return {};
}

}  // namespace

const char* depth_name(world_depth d) {
  switch (d) {
    case world_depth::u8:
      return "8";
    case world_depth::u16:
      return "16";
    case world_depth::f32:
      return "float";
  }
  return "?";
}

std::size_t bytes_per_channel(world_depth d) {
  return d == world_depth::u8 ? 1 : d == world_depth::u16 ? 2 : 4;
}

std::size_t physical_memory_bytes() {
  long pages = ::sysconf(_SC_PHYS_PAGES);
  long page_size = ::sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page_size <= 0) return std::size_t{1} << 32;
  return static_cast<std::size_t>(pages) * static_cast<std::size_t>(page_size);
}

result<world_image> make_world(int width, int height, world_depth depth, std::size_t memory_limit) {
  if (width <= 0 || height <= 0)
    return error{"image size " + std::to_string(width) + " x " + std::to_string(height) +
                 " is empty"};
  world_image w;
  w.width = width;
  w.height = height;
  w.depth = depth;
  // width * height < 2^62 always; the pixel bytes (at most 16) keep the product below 2^66, so
  // divide instead of multiplying to check.
  std::uint64_t pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
  std::uint64_t bytes_per_pixel = w.pixel_bytes();
  auto too_large = [&] {
    return error{"image of " + std::to_string(width) + " x " + std::to_string(height) +
                 " pixels is too large for memory: it needs " +
                 size_text(static_cast<double>(pixels) * static_cast<double>(bytes_per_pixel)) +
                 " at depth " + depth_name(depth) + ", and " + size_text(double(memory_limit)) +
                 " are available for it"};
  };
  if (pixels > memory_limit / bytes_per_pixel) return too_large();
  try {
    w.data.assign(static_cast<std::size_t>(pixels * bytes_per_pixel), 0);
  } catch (const std::bad_alloc&) {
    return too_large();
  } catch (const std::length_error&) {
    return too_large();
  }
  return w;
}

world_depth default_depth(OIIO::TypeDesc file_type) {
  if (file_type == OIIO::TypeDesc::UINT8) return world_depth::u8;
  if (file_type == OIIO::TypeDesc::UINT16) return world_depth::u16;
  return world_depth::f32;
}

result<loaded_image> read_image(const std::string& path, std::optional<world_depth> depth,
                                std::size_t memory_limit) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return error{"cannot read " + in_quotes(path) + ": no such file"};
  if (fs::is_directory(path, ec))
    return error{"cannot read " + in_quotes(path) + ": it is a folder"};
  // Ask readers of straight-alpha formats to hand over the stored values rather than premultiply
  // them; the image description then says which convention the data is in.
  OIIO::ImageSpec config;
  config.attribute("oiio:UnassociatedAlpha", 1);
  if (status checked = check_before_opening(path); !checked) return error{checked.message()};
  auto in = OIIO::ImageInput::open(path, &config);
  if (!in) return error{"cannot read " + in_quotes(path) + ": " + one_line(OIIO::geterror())};
  const OIIO::ImageSpec& spec = in->spec();
  if (status checked = check_before_reading(*in, path); !checked) return error{checked.message()};
  if (spec.deep) return error{"cannot read " + in_quotes(path) + ": deep images are not supported"};
  if (spec.depth > 1)
    return error{"cannot read " + in_quotes(path) + ": volume images are not supported"};
  if (spec.nchannels < 1) return error{"cannot read " + in_quotes(path) + ": no channels"};

  loaded_image out;
  image_source& src = out.source;
  src.spec = spec;
  src.alpha =
      spec.alpha_channel >= 0 && spec.alpha_channel < spec.nchannels ? spec.alpha_channel : -1;
  std::vector<int> others;
  for (int c = 0; c < spec.nchannels; ++c)
    if (c != src.alpha) others.push_back(c);
  if (others.empty()) {
    return error{"cannot read " + in_quotes(path) + ": it holds only an alpha channel"};
  }
  src.colour.assign(others.begin(), others.begin() + (others.size() >= 3 ? 3 : 1));
  for (std::size_t i = src.colour.size(); i < others.size(); ++i)
    src.dropped.push_back(spec.channel_name(others[i]));
  src.associated = src.alpha >= 0 && spec.get_int_attribute("oiio:UnassociatedAlpha", 0) == 0;

  world_depth d = depth ? *depth : default_depth(spec.format);
  result<world_image> world = make_world(spec.width, spec.height, d, memory_limit);
  if (!world) return error{"cannot read " + in_quotes(path) + ": " + world.message()};
  out.world = std::move(world.value());

  layout l = layout_of(src);
  OIIO::TypeDesc transfer = transfer_type(spec.format);
  std::size_t rows = std::max<std::size_t>(1, chunk_pixels / static_cast<std::size_t>(spec.width));
  std::vector<unsigned char> buffer;
  try {
    buffer.resize(rows * static_cast<std::size_t>(spec.width) * spec.nchannels * transfer.size());
  } catch (const std::bad_alloc&) {
    return error{"cannot read " + in_quotes(path) + ": out of memory"};
  }
  for (int y = 0; y < spec.height; y += static_cast<int>(rows)) {
    int y_end = std::min(spec.height, y + static_cast<int>(rows));
    if (!in->read_scanlines(0, 0, spec.y + y, spec.y + y_end, spec.z, 0, spec.nchannels, transfer,
                            buffer.data()))
      return error{"cannot read " + in_quotes(path) + ": " + one_line(in->geterror())};
    std::size_t first = static_cast<std::size_t>(y) * spec.width;
    std::size_t count = static_cast<std::size_t>(y_end - y) * spec.width;
    if (transfer == OIIO::TypeDesc::UINT8)
      convert_in<std::uint8_t>(d, l, buffer.data(), out.world, first, count);
    else if (transfer == OIIO::TypeDesc::UINT16)
      convert_in<std::uint16_t>(d, l, buffer.data(), out.world, first, count);
    else
      convert_in<float>(d, l, buffer.data(), out.world, first, count);
  }
  if (status checked = check_after_reading(*in, path); !checked) return error{checked.message()};
  in->close();
  return out;
}

status write_atomically(const std::string& path,
                        const std::function<status(const std::string& temp_path)>& write) {
  fs::path target(path);
  fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::error_code ec;
  if (!fs::is_directory(folder, ec))
    return cannot_write(path, "folder " + in_quotes(folder.string()) + " does not exist");
  if (fs::is_directory(target, ec)) return cannot_write(path, "it is a folder");
  if (!target.has_filename()) return cannot_write(path, "no file name");

  fs::path temp;
  do {
    temp = folder / ("." + target.stem().string() + ".ldwarp-" + std::to_string(::getpid()) + "-" +
                     std::to_string(temp_counter++) + target.extension().string());
  } while (fs::exists(temp, ec));
  std::string temp_text = temp.string();
  if (temp_text.size() < sizeof temp_path_buffer) {
    std::memcpy(temp_path_buffer, temp_text.c_str(), temp_text.size() + 1);
    temp_active = 1;
  }
  auto discard = [&] {
    std::error_code ignore;
    fs::remove(temp, ignore);
    temp_active = 0;
  };
  status s = write(temp_text);
  if (!s) {
    discard();
    return s;
  }
  fs::rename(temp, target, ec);
  if (ec) {
    discard();
    return cannot_write(path, ec.message());
  }
  temp_active = 0;
  return {};
}

status write_image(const std::string& path, const image_view& image, const image_source& like,
                   OIIO::TypeDesc file_type, const std::string& software, int origin_x,
                   int origin_y) {
  auto out = OIIO::ImageOutput::create(path);
  if (!out) return cannot_write(path, one_line(OIIO::geterror()));

  // The output keeps the file's colour and alpha channels, in the file's order.
  std::vector<int> kept(like.colour);
  if (like.alpha >= 0) kept.push_back(like.alpha);
  std::sort(kept.begin(), kept.end());
  std::vector<int> roles;
  OIIO::ImageSpec spec = like.spec;
  // The data window moves with the origin; the display window stays the input's.
  spec.width = image.width;
  spec.height = image.height;
  spec.x = like.spec.x + origin_x;
  spec.y = like.spec.y + origin_y;
  spec.z = 0;
  spec.tile_width = spec.tile_height = 0;
  spec.tile_depth = 1;
  spec.depth = spec.full_depth = 1;
  spec.nchannels = static_cast<int>(kept.size());
  spec.channelnames.clear();
  spec.alpha_channel = -1;
  spec.z_channel = -1;
  for (std::size_t j = 0; j < kept.size(); ++j) {
    spec.channelnames.push_back(like.spec.channel_name(kept[j]));
    if (kept[j] == like.alpha) {
      spec.alpha_channel = static_cast<int>(j);
      roles.push_back(0);
    } else {
      int k = static_cast<int>(std::find(like.colour.begin(), like.colour.end(), kept[j]) -
                               like.colour.begin());
      roles.push_back(1 + k);
    }
  }
  // A grey file is read into red, green and blue alike, and the warp keeps them equal, so red
  // (role 1) gives the grey value back.
  spec.channelformats.clear();
  spec.set_format(file_type != OIIO::TypeDesc::UNKNOWN ? file_type : like.spec.format);
  bool associate = like.alpha >= 0 && stores_associated_alpha(out->format_name());
  if (like.alpha >= 0 && !associate)
    spec.attribute("oiio:UnassociatedAlpha", 1);
  else
    spec.erase_attribute("oiio:UnassociatedAlpha");
  spec.attribute("Software", software);

  return write_atomically(path, [&](const std::string& temp) -> status {
    if (!out->open(temp, spec)) return cannot_write(path, one_line(out->geterror()));
    // The writer may have changed the data type to one its format supports.
    OIIO::TypeDesc transfer = transfer_type(out->spec().format);
    std::size_t rows =
        std::max<std::size_t>(1, chunk_pixels / static_cast<std::size_t>(image.width));
    std::vector<unsigned char> buffer(rows * image.width * roles.size() * transfer.size());
    for (int y = 0; y < image.height; y += static_cast<int>(rows)) {
      int y_end = std::min(image.height, y + static_cast<int>(rows));
      if (transfer == OIIO::TypeDesc::UINT8)
        convert_out<std::uint8_t>(roles, associate, image, y, y_end, buffer.data());
      else if (transfer == OIIO::TypeDesc::UINT16)
        convert_out<std::uint16_t>(roles, associate, image, y, y_end, buffer.data());
      else
        convert_out<float>(roles, associate, image, y, y_end, buffer.data());
      if (!out->write_scanlines(spec.y + y, spec.y + y_end, 0, transfer, buffer.data()))
        return abandon_write(*out, path);
    }
    return finish_write(*out, path);
  });
}

status write_float_image(const std::string& path, int width, int height,
                         const std::vector<std::string>& channel_names, const float* pixels,
                         const std::string& software) {
  auto out = OIIO::ImageOutput::create(path);
  if (!out) return cannot_write(path, one_line(OIIO::geterror()));
  OIIO::ImageSpec spec(width, height, static_cast<int>(channel_names.size()),
                       OIIO::TypeDesc::FLOAT);
  spec.channelnames = channel_names;
  spec.alpha_channel = -1;
  spec.attribute("Software", software);
  return write_atomically(path, [&](const std::string& temp) -> status {
    if (!out->open(temp, spec)) return cannot_write(path, one_line(out->geterror()));
    if (!out->write_image(OIIO::TypeDesc::FLOAT, pixels)) return abandon_write(*out, path);
    return finish_write(*out, path);
  });
}

void install_interrupt_cleanup() {
  for (int sig : {SIGINT, SIGTERM, SIGHUP})
    std::signal(sig, remove_temp_and_die);
}

}  // namespace ldw
