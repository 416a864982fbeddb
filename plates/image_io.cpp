// Image files decoded into the pixel layer's images and encoded from them, through OpenImageIO.
#include "plates/image_io.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <system_error>
#include <vector>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "plates/atomic_write.h"
#include "plates/bounded_memory_file.h"
#include "plates/channel_codec.h"
#include "plates/file_rows.h"
#include "plates/frame_memory.h"
#include "plates/image_library_types.h"
#include "base/memory_budget.h"

#include "plates/image_checks.h"

namespace ldw {
namespace fs = std::filesystem;
namespace {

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

// "cannot read "PATH": WHY", about `path`.
error cannot_read(const std::string& path, const std::string& why, error_kind kind) {
  return error{"cannot read " + in_quotes(path) + ": " + why, kind, path};
}
// The same before an error met while reading the file, which keeps its kind.
error cannot_read(const std::string& path, error why) {
  why.message = "cannot read " + in_quotes(path) + ": " + why.message;
  if (why.path.empty()) why.path = path;
  return why;
}

OIIO::TypeDesc transfer_type(OIIO::TypeDesc t) {
  if (t == OIIO::TypeDesc::UINT8) return OIIO::TypeDesc::UINT8;
  if (t == OIIO::TypeDesc::UINT16) return OIIO::TypeDesc::UINT16;
  return OIIO::TypeDesc::FLOAT;
}

codecs::layout layout_of(const image_source& s) {
  codecs::layout l;
  l.nchannels = description_of(s).spec.nchannels;
  for (int k = 0; k < 3; ++k)
    l.colour[k] = s.colour[s.colour.size() == 3 ? k : 0];
  l.alpha = s.alpha;
  l.associated = s.associated && s.alpha >= 0;
  return l;
}

// Formats whose files store colour premultiplied by alpha whatever the writer is told.
bool stores_associated_alpha(const std::string& format_name) {
  return format_name == "openexr";
}

// The writer's message is taken before close(), which may replace it.
error abandon_write(OIIO::ImageOutput& out, const std::string& path) {
  std::string message = one_line(out.geterror());
  out.close();
  return cannot_write(path, message);
}

// Writers whose files come out through an IOProxy byte for byte as they do through a file name.
// This version's TIFF and JPEG 2000 writers read back what they wrote, which the proxy of an
// output does not serve: their files come out damaged.
bool writes_through_proxy(const std::string& format_name) {
  static const char* const formats[] = {"openexr", "dpx",  "png", "jpeg", "targa",
                                        "bmp",     "webp", "gif", "iff"};
  return std::find(std::begin(formats), std::end(formats), format_name) != std::end(formats);
}

// Encodes the file into an anonymous file in memory with `encode` (which opens `out` on the name it
// is given and writes the pixels), then hands its bytes to the atomic writer. The image library
// writes into memory exactly as it would into a file, so its bytes are those it always wrote, and
// it never sees the disk: a write that does not reach the disk is our error with the file's name,
// whatever the format, never a message the library prints or a process it ends. The encoded file
// may grow to `bound` bytes (encoded_bound) and no further: writers that take an IOProxy
// (writes_through_proxy) are stopped at the bound as they write; the others, and a writer that
// opens the name after all, are checked once they are done.
status encode_atomically(
    OIIO::ImageOutput& out, const std::string& path, std::uint64_t bound,
    const std::function<status(OIIO::ImageOutput&, const std::string&)>& encode,
    const write_turn* turn = nullptr) {
  int memory = ::memfd_create("ldwarp-encode", MFD_CLOEXEC);
  if (memory < 0) {
    const int why = errno;
    return cannot_write(path, std::string("cannot encode in memory: ") + std::strerror(why), why);
  }
  struct closer {
    int fd;
    ~closer() { ::close(fd); }
  } close_memory{memory};
  const std::string memory_name = "/proc/self/fd/" + std::to_string(memory);
  bounded_memory_file bounded(memory, bound);
  const bool through_proxy = writes_through_proxy(out.format_name()) && out.set_ioproxy(&bounded);
  // The writer lets go of the file before it goes: the writer outlives this call. (A close that
  // fails here, as an exception passes, has nothing left to report.)
  struct unhook {
    OIIO::ImageOutput& out;
    bool hooked;
    ~unhook() {
      if (!hooked) return;
      try {
        out.close();
      } catch (...) {
      }
      out.set_ioproxy(nullptr);
    }
  } unhook_proxy{out, through_proxy};
  auto outgrown = [&] {
    return cannot_write(path,
                        "its encoding would take more than " + size_text(double(bound)) +
                            " (twice the image's raw pixels, its metadata and a margin); the "
                            "writer was stopped and nothing is written",
                        error_kind::damaged);
  };
  {
    // From here on only the encoded bytes are read, whichever way the encode ended.
    struct encode_over {
      const write_turn* turn;
      ~encode_over() {
        if (turn && turn->encoded) turn->encoded();
      }
    } over{turn};
    status encoded = encode(out, memory_name);
    if (bounded.outgrown()) {
      out.close();
      return outgrown();
    }
    if (!encoded) return encoded;
    const bool closed = out.close();
    if (bounded.outgrown()) return outgrown();
    if (!closed) return cannot_write(path, one_line(out.geterror()));
  }
  struct stat st {};
  if (::fstat(memory, &st) != 0) {
    const int why = errno;
    return cannot_write(path, std::strerror(why), why);
  }
  // The file's own size: a writer may open the name it is given instead of the proxy (this
  // version's multi-part OpenEXR writer does).
  if (std::uint64_t(st.st_size) > bound) return outgrown();
  return write_atomically(
      path,
      [&](const byte_sink& sink) -> status {
        if (turn && turn->before_bytes)
          if (status go = turn->before_bytes(); !go) return go;
        // The bytes are on their way: the next write in turn hears how it went.
        bool written = false;
        struct report {
          const write_turn* turn;
          const bool& written;
          ~report() {
            if (turn && turn->bytes_done) turn->bytes_done(written);
          }
        } reported{turn, written};
        std::vector<char> chunk(std::size_t{1} << 20);
        for (off_t at = 0; at < st.st_size;) {
          ssize_t n = ::pread(memory, chunk.data(), chunk.size(), at);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) return cannot_write(path, "the encoded file could not be read back");
          if (status s = sink(chunk.data(), static_cast<std::size_t>(n)); !s) return s;
          at += n;
        }
        written = true;
        return status{};
      },
      -1, turn ? turn->before_commit : nullptr);
}

// A stored value as a fraction of white (float as it is).
inline float unit_of(std::uint8_t v) {
  return float(v / 255.0);
}
inline float unit_of(std::uint16_t v) {
  return float(v / 65535.0);
}
inline float unit_of(float v) {
  return v;
}

// Rows [y, y_end) of one part's pixels (all `nchannels` channels of type T, a data window
// `data_width` wide) into that part's extra planes, whose data window starts at `at`. `alpha` is
// the part's alpha channel for the weight of straight files, -1 for a weight of 1.
template <class T>
void fill_planes(std::vector<extra_plane>& planes, int part, const void* in, int nchannels,
                 int data_width, padding at, int alpha, int y, int y_end) {
  const T* src = static_cast<const T*>(in);
  for (extra_plane& plane : planes) {
    if (plane.part != part) continue;
    for (int row = y; row < y_end; ++row) {
      const T* s = src + std::size_t(row - y) * std::size_t(data_width) * nchannels;
      PF_PixelFloat* d = plane.layer.row<PF_PixelFloat>(row + at.y) + at.x;
      for (int x = 0; x < data_width; ++x, s += nchannels, ++d) {
        d->alpha = alpha >= 0 ? unit_of(s[alpha]) : 1.0f;
        float* slots[3] = {&d->red, &d->green, &d->blue};
        for (std::size_t k = 0; k < plane.channels.size(); ++k)
          *slots[k] = unit_of(s[plane.channels[k]]);
      }
    }
  }
}

// An image of width x height at `depth`: one of `reuse` of that size and depth when there is one
// (`*reused` says so; its pixels are what it held), a new transparent one otherwise.
result<pixels::Image> take_image(reusable_images* reuse, int width, int height, pixels::Depth depth,
                                 const memory_budget& budget, bool* reused) {
  *reused = false;
  if (reuse != nullptr)
    for (auto it = reuse->images.begin(); it != reuse->images.end(); ++it)
      if (it->width() == width && it->height() == height && it->depth() == depth &&
          std::size_t(it->rowbytes()) == std::size_t(width) * pixels::bytes_per_pixel(depth)) {
        pixels::Image image = std::move(*it);
        reuse->images.erase(it);
        *reused = true;
        return image;
      }
  return make_image(width, height, depth, budget);
}

// The extra planes of one part, without their layers: its channels other than `skip`, three at a
// time, a nearest channel never beside a blended one.
void plan_planes(std::vector<extra_plane>& planes, int part, const OIIO::ImageSpec& spec,
                 const std::vector<int>& skip, const std::vector<std::string>& nearest,
                 bool associated) {
  for (int c = 0; c < spec.nchannels; ++c) {
    if (std::find(skip.begin(), skip.end(), c) != skip.end()) continue;
    const bool n = is_nearest_channel(spec.channel_name(c), nearest);
    if (planes.empty() || planes.back().part != part || planes.back().nearest != n ||
        planes.back().channels.size() == 3) {
      extra_plane p;
      p.part = part;
      p.nearest = n;
      p.multiply = !n && associated;
      planes.push_back(std::move(p));
    }
    planes.back().channels.push_back(c);
  }
}

// The planes' layers, of width x height. A layer taken from `reuse` is cleared unless the part's
// pixels (`covered`: its data window is the whole layer) set every value of it.
status allocate_planes(std::vector<extra_plane>& planes, int width, int height,
                       const memory_budget& budget, reusable_images* reuse, bool covered) {
  for (extra_plane& p : planes) {
    bool reused = false;
    result<pixels::Image> layer =
        take_image(reuse, width, height, pixels::Depth::kFloat, budget, &reused);
    if (!layer) return layer.error();
    p.layer = std::move(layer.value());
    // fill_planes sets alpha and the plane's channels inside the data window, nothing else.
    if (reused && (!covered || p.channels.size() < 3)) p.layer.fill_bytes(0);
  }
  return {};
}

// The descriptions of the parts after the first, in the file's order. Asking for the part past the
// last sets the reader's error, which is cleared.
std::vector<OIIO::ImageSpec> further_parts(OIIO::ImageInput& in) {
  std::vector<OIIO::ImageSpec> parts;
  for (int part = 1;; ++part) {
    OIIO::ImageSpec p = in.spec(part, 0);
    if (p.format == OIIO::TypeDesc::UNKNOWN) break;
    parts.push_back(std::move(p));
  }
  in.geterror();
  return parts;
}

bool same_windows(const OIIO::ImageSpec& a, const OIIO::ImageSpec& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height &&
         a.full_x == b.full_x && a.full_y == b.full_y && a.full_width == b.full_width &&
         a.full_height == b.full_height && a.depth == b.depth && !b.deep;
}

}  // namespace

const file_description& description_of(const image_source& source) {
  static const file_description none;
  return source.file ? *source.file : none;
}

pixel_window image_source::data_window() const {
  const OIIO::ImageSpec& spec = description_of(*this).spec;
  return {spec.x, spec.y, spec.width, spec.height};
}

pixel_window image_source::display_window() const {
  const OIIO::ImageSpec& spec = description_of(*this).spec;
  return {spec.full_x, spec.full_y, spec.full_width, spec.full_height};
}

std::vector<std::string> image_source::channel_names() const {
  const OIIO::ImageSpec& spec = description_of(*this).spec;
  std::vector<std::string> names;
  for (int c = 0; c < spec.nchannels; ++c)
    names.push_back(spec.channel_name(c));
  return names;
}

image_source plain_rgba8_source(int width, int height) {
  auto file = std::make_shared<file_description>();
  file->spec = OIIO::ImageSpec(width, height, 4, OIIO::TypeDesc::UINT8);
  image_source s;
  s.file = std::move(file);
  s.colour = {0, 1, 2};
  s.alpha = 3;
  return s;
}

const std::vector<std::string>& default_nearest_channels() {
  static const std::vector<std::string> names = {
      "Z",           "ZBack",   "depth",    "id",         "objectId",    "object_id", "materialId",
      "material_id", "matteId", "matte_id", "instanceId", "instance_id", "elementId", "element_id"};
  return names;
}

bool is_nearest_channel(const std::string& channel, const std::vector<std::string>& names) {
  auto lower = [](std::string s) {
    for (char& c : s)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  const std::string whole = lower(channel);
  const std::size_t dot = whole.rfind('.');
  const std::string last = dot == std::string::npos ? whole : whole.substr(dot + 1);
  for (const std::string& n : names) {
    const std::string name = lower(n);
    if (name == whole || name == last) return true;
  }
  return false;
}

pixels::Depth default_depth(OIIO::TypeDesc data_type) {
  if (data_type == OIIO::TypeDesc::UINT8) return pixels::Depth::k8;
  // 16-bit files render in float: the host's 16 bits (white 32768) cannot hold 65536 levels.
  return pixels::Depth::kFloat;
}

result<loaded_image> read_image(const std::string& path, std::optional<pixels::Depth> depth,
                                const memory_budget& memory, const border_for& border,
                                const std::vector<std::string>& nearest, reusable_images* reuse) {
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    const int why = stat_errno(path);
    return file_error("cannot read " + in_quotes(path) + ": no such file", path,
                      why != 0 ? why : ENOENT);
  }
  if (fs::is_directory(path, ec))
    return file_error("cannot read " + in_quotes(path) + ": it is a folder", path, EISDIR);
  // Ask readers of straight-alpha formats to hand over the stored values rather than premultiply
  // them; the image description then says which convention the data is in.
  OIIO::ImageSpec config;
  config.attribute("oiio:UnassociatedAlpha", 1);
  if (status checked = check_before_opening(path); !checked) return checked.error();
  auto in = OIIO::ImageInput::open(path, &config);
  if (!in)
    return read_error("cannot read " + in_quotes(path) + ": " + one_line(OIIO::geterror()), path);
  const OIIO::ImageSpec spec = in->spec();  // a copy: seeking other parts changes in->spec()
  if (status checked = check_before_reading(*in, path); !checked) return checked.error();
  if (spec.deep) return cannot_read(path, "deep images are not supported", error_kind::damaged);
  if (spec.depth > 1)
    return cannot_read(path, "volume images are not supported", error_kind::damaged);
  if (spec.nchannels < 1) return cannot_read(path, "no channels", error_kind::damaged);

  loaded_image out;
  image_source& src = out.source;
  auto file = std::make_shared<file_description>();
  file->spec = spec;
  src.file = file;
  src.alpha =
      spec.alpha_channel >= 0 && spec.alpha_channel < spec.nchannels ? spec.alpha_channel : -1;
  std::vector<int> others;
  for (int c = 0; c < spec.nchannels; ++c)
    if (c != src.alpha) others.push_back(c);
  if (others.empty()) {
    return cannot_read(path, "it holds only an alpha channel", error_kind::damaged);
  }
  src.colour.assign(others.begin(), others.begin() + (others.size() >= 3 ? 3 : 1));
  src.associated = src.alpha >= 0 && spec.get_int_attribute("oiio:UnassociatedAlpha", 0) == 0;

  pixels::Depth d = depth ? *depth : default_depth(spec.format);
  // The display window; a reader that has none gives the data window.
  const bool has_display = spec.full_width > 0 && spec.full_height > 0;
  const std::int64_t fx = has_display ? spec.full_x : spec.x;
  const std::int64_t fy = has_display ? spec.full_y : spec.y;
  const std::int64_t fw = has_display ? spec.full_width : spec.width;
  const std::int64_t fh = has_display ? spec.full_height : spec.height;
  if (border) out.border = border(int(fw), int(fh));
  // The layer: data and display windows together, with the border round them.
  const std::int64_t x0 = std::min<std::int64_t>(spec.x, fx) - out.border.x;
  const std::int64_t y0 = std::min<std::int64_t>(spec.y, fy) - out.border.y;
  const std::int64_t x1 =
      std::max<std::int64_t>(std::int64_t{spec.x} + spec.width, fx + fw) + out.border.x;
  const std::int64_t y1 =
      std::max<std::int64_t>(std::int64_t{spec.y} + spec.height, fy + fh) + out.border.y;
  const std::int64_t width = x1 - x0, height = y1 - y0;
  if (width > INT32_MAX || height > INT32_MAX || x0 < INT32_MIN || y0 < INT32_MIN)
    return cannot_read(path, "the image with its border is too large",
                       error_kind::invalid_argument);
  // Every pixel of a layer that is the data window is set below; any other layer starts clear.
  const bool covered = x0 == spec.x && y0 == spec.y && width == spec.width && height == spec.height;

  // Every other channel, of this part and of the parts beside it, is planned first: the layer,
  // every plane and the buffers are counted together before any of them is allocated.
  std::vector<int> roles_taken(src.colour);
  if (src.alpha >= 0) roles_taken.push_back(src.alpha);
  plan_planes(out.extras, 0, spec, roles_taken, nearest, src.associated);
  OIIO::TypeDesc transfer = transfer_type(spec.format);
  read_memory need;
  need.buffers = reader_buffer_bytes(spec, transfer);
  // Further parts of the same geometry are warped with the first; others cannot be.
  std::vector<int> kept_parts;  // their numbers in the file, in the order of file->parts
  {
    const std::vector<OIIO::ImageSpec> further = further_parts(*in);
    for (std::size_t k = 0; k < further.size(); ++k) {
      const OIIO::ImageSpec& p = further[k];
      const int part = int(k) + 1;
      if (!same_windows(spec, p) || p.nchannels < 1) {
        std::string name = p.get_string_attribute("name");
        src.dropped.push_back(name.empty() ? "part " + std::to_string(part) : name);
        continue;
      }
      file->parts.push_back(p);
      kept_parts.push_back(part);
      // The part's place among the written ones.
      plan_planes(out.extras, int(file->parts.size()), p, {}, nearest, src.associated);
      need.buffers = std::max(need.buffers, reader_buffer_bytes(spec, transfer) +
                                                reader_buffer_bytes(p, OIIO::TypeDesc::FLOAT));
    }
  }
  const std::uint64_t layer_pixels = std::uint64_t(width) * std::uint64_t(height);
  need.layer = layer_pixels * pixels::bytes_per_pixel(d);
  need.plane_count = out.extras.size();
  need.planes = need.plane_count * layer_pixels * pixels::bytes_per_pixel(pixels::Depth::kFloat);
  if (need.total() > memory.bytes)
    return cannot_read(
        path,
        "too large for memory: its " + std::to_string(width) + " x " + std::to_string(height) +
            " pixels of " + std::to_string(spec.nchannels) +
            (spec.nchannels == 1 ? " channel" : " channels") +
            (file->parts.empty() ? std::string()
                                 : " and " + std::to_string(file->parts.size()) + " further part" +
                                       (file->parts.size() == 1 ? "" : "s")) +
            " need " + need.text() + " in memory to read, " + beyond_budget_text(memory),
        error_kind::out_of_memory);

  bool reused = false;
  result<pixels::Image> world = take_image(reuse, int(width), int(height), d, memory, &reused);
  if (!world) return cannot_read(path, world.error());
  out.world = std::move(world.value());
  if (reused && !covered) out.world.fill_bytes(0);
  out.origin_x = int(x0);
  out.origin_y = int(y0);
  out.data = {int(spec.x - x0), int(spec.y - y0)};
  out.display = {int(fx - x0), int(fy - y0)};
  out.display_width = int(fw);
  out.display_height = int(fh);
  if (status s = allocate_planes(out.extras, int(width), int(height), memory, reuse, covered); !s)
    return cannot_read(path, s.error());
  const int plane_alpha = src.associated ? -1 : src.alpha;

  codecs::layout l = layout_of(src);
  const std::size_t rows =
      std::size_t(rows_per_band(spec, band_pixels(spec.nchannels, transfer.size())));
  std::vector<unsigned char> buffer;
  try {
    buffer.resize(rows * static_cast<std::size_t>(spec.width) * spec.nchannels * transfer.size());
  } catch (const std::bad_alloc&) {
    return cannot_read(path, "out of memory", error_kind::out_of_memory);
  }
  for (int y = 0; y < spec.height; y += static_cast<int>(rows)) {
    int y_end = std::min(spec.height, y + static_cast<int>(rows));
    if (!read_band(*in, 0, spec, y, y_end, transfer, buffer.data()))
      return cannot_read(path, one_line(in->geterror()), error_kind::damaged);
    if (transfer == OIIO::TypeDesc::UINT8) {
      codecs::convert_in<std::uint8_t>(l, buffer.data(), out.world, out.data, spec.width, y, y_end);
      fill_planes<std::uint8_t>(out.extras, 0, buffer.data(), spec.nchannels, spec.width, out.data,
                                plane_alpha, y, y_end);
    } else if (transfer == OIIO::TypeDesc::UINT16) {
      codecs::convert_in<std::uint16_t>(l, buffer.data(), out.world, out.data, spec.width, y,
                                        y_end);
      fill_planes<std::uint16_t>(out.extras, 0, buffer.data(), spec.nchannels, spec.width, out.data,
                                 plane_alpha, y, y_end);
    } else {
      codecs::convert_in<float>(l, buffer.data(), out.world, out.data, spec.width, y, y_end);
      fill_planes<float>(out.extras, 0, buffer.data(), spec.nchannels, spec.width, out.data,
                         plane_alpha, y, y_end);
    }
  }
  buffer = {};
  if (status checked = check_after_reading(*in, path); !checked) return checked.error();

  for (std::size_t k = 0; k < kept_parts.size(); ++k) {
    const OIIO::ImageSpec& p = file->parts[k];
    const int part = kept_parts[k];
    const int index = int(k) + 1;
    const std::size_t part_rows =
        std::size_t(rows_per_band(p, band_pixels(p.nchannels, sizeof(float))));
    std::vector<float> part_buffer;
    try {
      part_buffer.resize(part_rows * static_cast<std::size_t>(p.width) * p.nchannels);
    } catch (const std::bad_alloc&) {
      return cannot_read(path, "out of memory", error_kind::out_of_memory);
    }
    for (int y = 0; y < p.height; y += static_cast<int>(part_rows)) {
      int y_end = std::min(p.height, y + static_cast<int>(part_rows));
      if (!read_band(*in, part, p, y, y_end, OIIO::TypeDesc::FLOAT, part_buffer.data()))
        return cannot_read(path, one_line(in->geterror()), error_kind::damaged);
      fill_planes<float>(out.extras, index, part_buffer.data(), p.nchannels, p.width, out.data, -1,
                         y, y_end);
    }
  }
  if (status checked = check_after_reading(*in, path); !checked) return checked.error();
  in->close();
  return out;
}

namespace {

// `base` with the data window of `image`, placed at the input's data window moved by the origin
// (the display window stays the input's), scanlines of one plane.
OIIO::ImageSpec placed_spec(const OIIO::ImageSpec& base, const pixels::ImageView& image,
                            const image_source& like, int origin_x, int origin_y) {
  OIIO::ImageSpec spec = base;
  spec.width = image.width;
  spec.height = image.height;
  spec.x = description_of(like).spec.x + origin_x;
  spec.y = description_of(like).spec.y + origin_y;
  spec.z = 0;
  spec.tile_width = spec.tile_height = 0;
  spec.tile_depth = 1;
  spec.depth = spec.full_depth = 1;
  return spec;
}

// An output part's description: `base` (a part of the input) with the image's data window.
OIIO::ImageSpec part_spec(const OIIO::ImageSpec& base, const pixels::ImageView& image,
                          const image_source& like, int origin_x, int origin_y,
                          OIIO::TypeDesc data_type, const std::string& software,
                          const output_extras& extras) {
  OIIO::ImageSpec spec = placed_spec(base, image, like, origin_x, origin_y);
  if (data_type != OIIO::TypeDesc::UNKNOWN) spec.set_format(data_type);
  spec.attribute("Software", software);
  if (!extras.compression.empty()) spec.attribute("compression", extras.compression);
  for (const auto& [name, value] : extras.attributes)
    spec.attribute(name, value);
  spec.erase_attribute("oiio:subimages");  // the reader's count, not necessarily the output's
  return spec;
}

// Where each channel of an output part comes from: the image's colour or alpha (role 0 alpha,
// 1..3 red..blue), or slot 0..2 of a warped plane.
struct channel_source {
  int role = -1;
  const warped_plane* plane = nullptr;
  int slot = 0;
};

// Every channel of every part, as float rows that the writer converts to each channel's type.
status write_all_channels(OIIO::ImageOutput& out, const std::string& path,
                          const pixels::ImageView& image, const image_source& like,
                          OIIO::TypeDesc data_type, const std::string& software, int origin_x,
                          int origin_y, const output_extras& extras,
                          const std::vector<warped_plane>& planes, const write_turn* turn) {
  const file_description& file = description_of(like);
  std::vector<OIIO::ImageSpec> specs;
  specs.push_back(
      part_spec(file.spec, image, like, origin_x, origin_y, data_type, software, extras));
  for (const OIIO::ImageSpec& p : file.parts)
    specs.push_back(part_spec(p, image, like, origin_x, origin_y, data_type, software, extras));
  const bool associate = like.alpha >= 0 && stores_associated_alpha(out.format_name());
  if (like.alpha >= 0 && !associate)
    specs[0].attribute("oiio:UnassociatedAlpha", 1);
  else
    specs[0].erase_attribute("oiio:UnassociatedAlpha");
  if (specs.size() > 1 && !out.supports("multiimage"))
    return cannot_write(path,
                        "the input has " + std::to_string(specs.size()) + " parts and a " +
                            out.format_name() + " file holds one",
                        error_kind::invalid_argument);

  // The image's colour and alpha in the file's order, as in the one-part write.
  std::vector<int> kept(like.colour);
  if (like.alpha >= 0) kept.push_back(like.alpha);
  std::sort(kept.begin(), kept.end());
  std::vector<int> roles;
  for (int c : kept)
    roles.push_back(c == like.alpha ? 0
                                    : 1 + int(std::find(like.colour.begin(), like.colour.end(), c) -
                                              like.colour.begin()));

  return encode_atomically(
      out, path, encoded_bound(specs),
      [&](OIIO::ImageOutput&, const std::string& temp) -> status {
        for (std::size_t part = 0; part < specs.size(); ++part) {
          const OIIO::ImageSpec& spec = specs[part];
          const bool opened = part == 0 ? out.open(temp, int(specs.size()), specs.data())
                                        : out.open(temp, spec, OIIO::ImageOutput::AppendSubimage);
          if (!opened) return cannot_write(path, one_line(out.geterror()));
          std::vector<channel_source> from(std::size_t(spec.nchannels));
          for (std::size_t j = 0; part == 0 && j < kept.size(); ++j)
            from[std::size_t(kept[j])].role = roles[j];
          for (const warped_plane& w : planes)
            if (w.plane->part == int(part))
              for (std::size_t k = 0; k < w.plane->channels.size(); ++k) {
                from[std::size_t(w.plane->channels[k])].plane = &w;
                from[std::size_t(w.plane->channels[k])].slot = int(k);
              }
          const std::size_t n = std::size_t(spec.nchannels);
          const std::size_t rows =
              std::clamp<std::size_t>(band_pixels(int(n), sizeof(float)) / std::size_t(image.width),
                                      1, std::size_t(image.height));
          std::vector<float> colour(rows * std::size_t(image.width) * roles.size());
          std::vector<float> buffer(rows * std::size_t(image.width) * n);
          for (int y = 0; y < image.height; y += static_cast<int>(rows)) {
            int y_end = std::min(image.height, y + static_cast<int>(rows));
            if (part == 0)
              codecs::convert_out<float>(roles, associate, image, y, y_end, colour.data());
            for (int row = y; row < y_end; ++row)
              for (int x = 0; x < image.width; ++x) {
                const std::size_t px = std::size_t(row - y) * std::size_t(image.width) + x;
                std::size_t j = 0;
                for (std::size_t c = 0; c < n; ++c) {
                  float v = 0.0f;
                  const channel_source& s = from[c];
                  if (s.role >= 0) {
                    v = colour[px * roles.size() + j++];
                  } else if (s.plane != nullptr) {
                    const PF_PixelFloat& p = s.plane->view.row<PF_PixelFloat>(row)[x];
                    v = s.slot == 0 ? p.red : s.slot == 1 ? p.green : p.blue;
                    if (s.plane->plane->multiply) v *= p.alpha;
                  }
                  buffer[px * n + c] = v;
                }
              }
            if (!out.write_scanlines(spec.y + y, spec.y + y_end, 0, OIIO::TypeDesc::FLOAT,
                                     buffer.data()))
              return abandon_write(out, path);
          }
        }
        return status{};
      },
      turn);
}

}  // namespace

status write_image(const std::string& path, const pixels::ImageView& image,
                   const image_source& like, file_type type, const std::string& software,
                   int origin_x, int origin_y, const output_extras& extras,
                   const std::vector<warped_plane>& planes, const write_turn* turn) {
  const OIIO::TypeDesc data_type = oiio_type_of(type);
  const file_description& file = description_of(like);
  auto out = OIIO::ImageOutput::create(path);
  if (!out) return cannot_write(path, one_line(OIIO::geterror()), error_kind::invalid_argument);
  if (!planes.empty() || !file.parts.empty())
    return write_all_channels(*out, path, image, like, data_type, software, origin_x, origin_y,
                              extras, planes, turn);

  // The output keeps the file's colour and alpha channels, in the file's order.
  std::vector<int> kept(like.colour);
  if (like.alpha >= 0) kept.push_back(like.alpha);
  std::sort(kept.begin(), kept.end());
  std::vector<int> roles;
  OIIO::ImageSpec spec = placed_spec(file.spec, image, like, origin_x, origin_y);
  spec.nchannels = static_cast<int>(kept.size());
  spec.channelnames.clear();
  spec.alpha_channel = -1;
  spec.z_channel = -1;
  for (std::size_t j = 0; j < kept.size(); ++j) {
    spec.channelnames.push_back(file.spec.channel_name(kept[j]));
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
  spec.set_format(data_type != OIIO::TypeDesc::UNKNOWN ? data_type : file.spec.format);
  bool associate = like.alpha >= 0 && stores_associated_alpha(out->format_name());
  if (like.alpha >= 0 && !associate)
    spec.attribute("oiio:UnassociatedAlpha", 1);
  else
    spec.erase_attribute("oiio:UnassociatedAlpha");
  spec.attribute("Software", software);
  if (!extras.compression.empty()) spec.attribute("compression", extras.compression);
  for (const auto& [name, value] : extras.attributes)
    spec.attribute(name, value);

  return encode_atomically(
      *out, path, encoded_bound({spec}),
      [&](OIIO::ImageOutput& o, const std::string& name) -> status {
        if (!o.open(name, spec)) return cannot_write(path, one_line(o.geterror()));
        // The writer may have changed the data type to one its format supports.
        OIIO::TypeDesc transfer = transfer_type(o.spec().format);
        const std::size_t rows = std::clamp<std::size_t>(
            band_pixels(int(roles.size()), transfer.size()) / static_cast<std::size_t>(image.width),
            1, static_cast<std::size_t>(image.height));
        std::vector<unsigned char> buffer(rows * image.width * roles.size() * transfer.size());
        for (int y = 0; y < image.height; y += static_cast<int>(rows)) {
          int y_end = std::min(image.height, y + static_cast<int>(rows));
          if (transfer == OIIO::TypeDesc::UINT8)
            codecs::convert_out<std::uint8_t>(roles, associate, image, y, y_end, buffer.data());
          else if (transfer == OIIO::TypeDesc::UINT16)
            codecs::convert_out<std::uint16_t>(roles, associate, image, y, y_end, buffer.data());
          else
            codecs::convert_out<float>(roles, associate, image, y, y_end, buffer.data());
          if (!o.write_scanlines(spec.y + y, spec.y + y_end, 0, transfer, buffer.data()))
            return abandon_write(o, path);
        }
        return status{};
      },
      turn);
}

status check_float_format(const std::string& path) {
  auto out = OIIO::ImageOutput::create(path);
  if (!out) return cannot_write(path, one_line(OIIO::geterror()), error_kind::invalid_argument);
  const std::string format = out->format_name();
  // OpenEXR and TIFF store 32-bit float as it is; every other writer would convert it to integers
  // or to a shared exponent, which an STMap's positions do not survive.
  if (format == "openexr" || format == "tiff") return {};
  return cannot_write(path,
                      "a " + format +
                          " file cannot hold 32-bit float channels; an STMap needs them "
                          "(use .exr or .tif)",
                      error_kind::invalid_argument);
}

status write_float_image(const std::string& path, int width, int height,
                         const std::vector<std::string>& channel_names, const float* pixels,
                         const std::string& software) {
  auto out = OIIO::ImageOutput::create(path);
  if (!out) return cannot_write(path, one_line(OIIO::geterror()), error_kind::invalid_argument);
  OIIO::ImageSpec spec(width, height, static_cast<int>(channel_names.size()),
                       OIIO::TypeDesc::FLOAT);
  spec.channelnames = channel_names;
  spec.alpha_channel = -1;
  spec.attribute("Software", software);
  return encode_atomically(*out, path, encoded_bound({spec}),
                           [&](OIIO::ImageOutput& o, const std::string& name) -> status {
                             if (!o.open(name, spec))
                               return cannot_write(path, one_line(o.geterror()));
                             if (!o.write_image(OIIO::TypeDesc::FLOAT, pixels))
                               return abandon_write(o, path);
                             return status{};
                           });
}

}  // namespace ldw
