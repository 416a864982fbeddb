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

#include <OpenImageIO/half.h>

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
#include "base/outside_text.h"

#include "plates/image_checks.h"
#include "plates/image_library.h"

#include <nlohmann/json.hpp>

namespace ldw {
namespace fs = std::filesystem;
namespace {

std::string in_quotes(const std::string& s) {
  return "\"" + s + "\"";
}

// OIIO messages can span lines; the tool reports one line.
std::string one_line(const std::string& s) {
  return library_message(s);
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
  return l;
}

// What each format's writer takes: its compressions (those after which ":N" may give a level or
// quality, with its range) and the data types its files hold. Formats not here are not checked.
struct compression_choice {
  const char* name;
  int min_quality = 0, max_quality = 0;  // 0, 0: no ":N"
};
struct writer_choices {
  const char* format;
  const char* a_file;  // how messages name one of its files
  std::vector<compression_choice> compressions;
  std::vector<file_type> types;
};

const writer_choices* choices_of(const std::string& format) {
  using t = file_type;
  static const std::vector<writer_choices> table = {
      {"openexr",
       "an OpenEXR file",
       {{"none"},
        {"rle"},
        {"zip"},
        {"zips"},
        {"piz"},
        {"pxr24"},
        {"b44"},
        {"b44a"},
        {"dwaa", 1, 100000},
        {"dwab", 1, 100000}},
       {t::half, t::float32}},
      {"tiff",
       "a TIFF file",
       {{"none"}, {"lzw"}, {"zip", 1, 9}, {"packbits"}},
       {t::uint8, t::uint16, t::half, t::float32}},
      {"png", "a PNG file", {{"zip", 0, 9}}, {t::uint8, t::uint16}},
      {"dpx", "a DPX file", {}, {t::uint8, t::uint16, t::float32}},
      {"jpeg", "a JPEG file", {{"jpeg", 1, 100}}, {t::uint8}},
  };
  for (const writer_choices& c : table)
    if (format == c.format) return &c;
  return nullptr;
}

const char* type_name(file_type t) {
  switch (t) {
    case file_type::uint8:
      return "uint8";
    case file_type::uint16:
      return "uint16";
    case file_type::half:
      return "half";
    case file_type::float32:
      return "float";
    case file_type::as_input:
      break;
  }
  return "the input's";
}

// Whether `compression` ("name" or "name:N") is one of the format's; the error says which are.
status check_compression(const std::string& path, const writer_choices& c,
                         const std::string& compression) {
  const std::size_t colon = compression.find(':');
  const std::string name = compression.substr(0, colon);
  std::string list;
  for (const compression_choice& k : c.compressions)
    list += std::string(list.empty() ? "" : ", ") + k.name + (k.max_quality ? "[:N]" : "");
  const std::string choices = c.compressions.empty()
                                  ? std::string(c.a_file) + " has no compression to choose"
                                  : std::string(c.a_file) + " takes " + list;
  for (const compression_choice& k : c.compressions) {
    if (name != k.name) continue;
    if (colon == std::string::npos) return {};
    const std::string n = compression.substr(colon + 1);
    if (k.max_quality > 0 && !n.empty() && n.size() <= 6 &&
        n.find_first_not_of("0123456789") == std::string::npos && std::stoi(n) >= k.min_quality &&
        std::stoi(n) <= k.max_quality)
      return {};
    return cannot_write(path,
                        "--compression " + in_quotes(compression) + ": " +
                            (k.max_quality > 0 ? "after " + name + ": goes a number from " +
                                                     std::to_string(k.min_quality) + " to " +
                                                     std::to_string(k.max_quality)
                                               : name + " takes no number") +
                            "; " + choices,
                        error_kind::invalid_argument);
  }
  return cannot_write(
      path,
      "--compression " + in_quotes(compression) + " is not one of the " + "format's: " + choices,
      error_kind::invalid_argument);
}

// Whether a file of `format_name` stores colour premultiplied by alpha when the data written is
// (`associated`). OpenEXR's files are premultiplied by definition, and the image library reads
// every DPX so; a PNG is straight, and its writer would divide data it is not told is straight.
// TIFF (ExtraSamples) and the other formats store what they are given, flagged as such.
bool stores_associated(const std::string& format_name, bool associated) {
  if (format_name == "openexr" || format_name == "dpx") return true;
  if (format_name == "png") return false;
  return associated;
}

// What the colour of `like` goes through into a file of `format_name`, and how the output's
// description states its alpha (`spec`).
codecs::colour_out colour_into(const image_source& like, const std::string& format_name,
                               OIIO::ImageSpec& spec) {
  if (like.alpha < 0) {
    spec.erase_attribute("oiio:UnassociatedAlpha");
    return codecs::colour_out::multiply;  // over black
  }
  const bool stored = stores_associated(format_name, like.associated);
  if (stored)
    spec.erase_attribute("oiio:UnassociatedAlpha");
  else
    spec.attribute("oiio:UnassociatedAlpha", 1);
  if (stored == like.associated) return codecs::colour_out::as_is;
  return stored ? codecs::colour_out::multiply : codecs::colour_out::divide;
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
//
// `owner`, the writer's owner, lets it go once it is closed: its OpenEXR writer puts a MIP-mapped
// file's bytes out only as it goes.
status encode_atomically(
    OIIO::ImageOutput& out, const std::string& path, std::uint64_t bound,
    const std::function<status(OIIO::ImageOutput&, const std::string&)>& encode,
    const write_turn* turn, std::unique_ptr<OIIO::ImageOutput>& owner) {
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
    // Unhooked before its owner lets the writer go: nothing is left to touch it.
    if (unhook_proxy.hooked) out.set_ioproxy(nullptr);
    unhook_proxy.hooked = false;
    owner.reset();
  }
  struct stat st {};
  if (::fstat(memory, &st) != 0) {
    const int why = errno;
    return cannot_write(path, std::strerror(why), why);
  }
  // The file's own size: a writer may open the name it is given instead of the proxy (this
  // version's multi-part OpenEXR writer does).
  if (std::uint64_t(st.st_size) > bound) return outgrown();
  if (st.st_size == 0)
    return cannot_write(path, "the image library encoded nothing", error_kind::io_failed);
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

std::string lower(std::string s) {
  for (char& c : s)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool begins_with(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

// Whether `layer` is `name`, or `name` followed by digits (a Cryptomatte rank: CryptoObject00).
bool names_layer(const std::string& layer, const std::string& name) {
  if (!begins_with(layer, name)) return false;
  const std::string rest = layer.substr(name.size());
  return rest.find_first_not_of("0123456789") == std::string::npos;
}

// The layers a file's metadata names as Cryptomatte: the values of cryptomatte/<key>/name.
std::vector<std::string> cryptomatte_layers_of(const OIIO::ImageSpec& spec) {
  std::vector<std::string> layers;
  for (const OIIO::ParamValue& p : spec.extra_attribs) {
    const std::string name = p.name().string();
    if (p.type() == OIIO::TypeDesc::STRING && begins_with(lower(name), "cryptomatte/") &&
        name.size() > 5 && lower(name.substr(name.size() - 5)) == "/name")
      layers.push_back(p.get_string());
  }
  return layers;
}

// Channels stored as 32-bit integers, which a float holds only up to 2^24: warped as their bits.
bool is_integer_channel(const OIIO::ImageSpec& spec, int c) {
  const OIIO::TypeDesc t = spec.channelformat(c);
  return t == OIIO::TypeDesc::UINT32 || t == OIIO::TypeDesc::INT32;
}

// Rows [y, y_end) of the 32-bit integer channels of one part into its integer planes, as the
// stored bits, read again in their own type (the band's float values of them are not exact).
bool fill_integer_planes(OIIO::ImageInput& in, std::vector<extra_plane>& planes, int part,
                         int file_part, const OIIO::ImageSpec& spec, padding at, int y, int y_end,
                         std::vector<std::uint32_t>& values) {
  for (extra_plane& plane : planes) {
    if (plane.part != part || !plane.integer) continue;
    for (std::size_t k = 0; k < plane.channels.size(); ++k) {
      const int c = plane.channels[k];
      values.resize(std::size_t(y_end - y) * std::size_t(spec.width));
      if (!read_band(in, file_part, spec, y, y_end, spec.channelformat(c), values.data(), c, c + 1))
        return false;
      for (int row = y; row < y_end; ++row) {
        const std::uint32_t* s = values.data() + std::size_t(row - y) * std::size_t(spec.width);
        PF_PixelFloat* d = plane.layer.row<PF_PixelFloat>(row + at.y) + at.x;
        for (int x = 0; x < spec.width; ++x) {
          float* slots[3] = {&d[x].red, &d[x].green, &d[x].blue};
          std::memcpy(slots[k], &s[x], sizeof(float));
        }
      }
    }
  }
  return true;
}

// The channels of each extra plane of one part: its channels other than `skip`, three at a time,
// a nearest channel never beside a blended one, a 32-bit integer one only beside its kind.
struct plane_channels {
  bool nearest = false;
  bool integer = false;
  std::vector<int> channels;
};
std::vector<plane_channels> group_planes(const OIIO::ImageSpec& spec, const std::vector<int>& skip,
                                         const std::vector<std::string>& nearest) {
  std::vector<plane_channels> groups;
  const std::vector<std::string> cryptomatte = cryptomatte_layers_of(spec);
  for (int c = 0; c < spec.nchannels; ++c) {
    if (std::find(skip.begin(), skip.end(), c) != skip.end()) continue;
    const bool integer = is_integer_channel(spec, c);
    const bool n = integer || is_nearest_channel(spec.channel_name(c), nearest, cryptomatte);
    if (groups.empty() || groups.back().nearest != n || groups.back().integer != integer ||
        groups.back().channels.size() == 3)
      groups.push_back(plane_channels{n, integer, {}});
    groups.back().channels.push_back(c);
  }
  return groups;
}

// The extra planes of one part, grouped as group_planes() says: blended ones of colour stored
// premultiplied mixed linearly, of a file without alpha over black at the warp's edge. A plane's
// layer taken from `reuse` is cleared unless the part's pixels (`covered`: its data window is the
// whole layer) set every value of it.
status add_planes(std::vector<extra_plane>& planes, int part,
                  const std::vector<plane_channels>& groups, bool associated, bool has_alpha,
                  int width, int height, const memory_budget& budget, reusable_images* reuse,
                  bool covered) {
  std::vector<std::size_t> reused_planes;
  for (const plane_channels& g : groups) {
    bool reused = false;
    result<pixels::Image> layer =
        take_image(reuse, width, height, pixels::Depth::kFloat, budget, &reused);
    if (!layer) return layer.error();
    if (reused) reused_planes.push_back(planes.size());
    extra_plane p;
    p.part = part;
    p.nearest = g.nearest;
    p.linear = !g.nearest && associated;
    p.multiply = !g.nearest && !associated && !has_alpha;
    p.integer = g.integer;
    p.layer = std::move(layer.value());
    p.channels = g.channels;
    planes.push_back(std::move(p));
  }
  // fill_planes sets alpha and the plane's channels inside the data window, nothing else.
  for (std::size_t k : reused_planes)
    if (!covered || planes[k].channels.size() < 3) planes[k].layer.fill_bytes(0);
  return {};
}

// The frame that the record ldwarp:lens of a file without windows gives, in the file's pixels:
// "display_window" [x, y, width, height] from the image's top-left pixel, where the image is the
// recorded size. None when there is no such record.
std::optional<pixel_window> recorded_frame(const OIIO::ImageSpec& spec) {
  const std::string text = spec.get_string_attribute("ldwarp:lens");
  if (text.empty()) return std::nullopt;
  const nlohmann::json record = nlohmann::json::parse(text, nullptr, false);
  if (!record.is_object() || !record.contains("display_window") || !record.contains("image"))
    return std::nullopt;
  const nlohmann::json& w = record["display_window"];
  const nlohmann::json& image = record["image"];
  auto whole = [](const nlohmann::json& j, std::size_t n) {
    if (!j.is_array() || j.size() != n) return false;
    for (const nlohmann::json& v : j)
      if (!v.is_number_integer()) return false;
    return true;
  };
  if (!whole(w, 4) || !whole(image, 2)) return std::nullopt;
  if (image[0].get<int>() != spec.width || image[1].get<int>() != spec.height) return std::nullopt;
  const pixel_window frame{spec.x + w[0].get<int>(), spec.y + w[1].get<int>(), w[2].get<int>(),
                           w[3].get<int>()};
  if (frame.width < 1 || frame.height < 1) return std::nullopt;
  return frame;
}

// A part as messages name it: its name, or its place in the file.
std::string part_name(const OIIO::ImageSpec& spec, int part) {
  const std::string name = spec.get_string_attribute("name");
  return name.empty() ? "part " + std::to_string(part) : name;
}

// What a read takes of a file's further parts, and the frame of a file without windows.
struct parts_and_frame {
  std::vector<OIIO::ImageSpec> parts;  // the further parts written after the first
  std::vector<int> further;            // their subimages in the file
  std::vector<bool> mipmapped;         // of the first part, then of each further part
  std::vector<std::string> dropped;    // deep parts left out
  std::optional<pixel_window> found_frame;
};

// Every further part is warped with the first, over its own data window in the layer and the
// display window they share as the lens's frame; one that cannot be stops the read by name before
// anything is written, unless deep parts are to be left out. `in` is left at its first part.
result<parts_and_frame> scan_parts(OIIO::ImageInput& in, const OIIO::ImageSpec& spec,
                                   const std::string& path, const read_options& options) {
  parts_and_frame scan;
  scan.mipmapped.push_back(in.seek_subimage(0, 1));
  for (int part = 1; in.seek_subimage(part, 0); ++part) {
    const OIIO::ImageSpec p = in.spec();
    const std::string name = part_name(p, part);
    // A part of a form the warp does not take, as a first part of that form would be.
    auto refuse = [&](const std::string& why) {
      return cannot_read(path, "part " + in_quotes(name) + " " + why, error_kind::damaged);
    };
    if (p.deep) {
      if (options.skip_deep_parts) {
        scan.dropped.push_back(name);
        continue;
      }
      return refuse("holds deep data, which cannot be warped (--skip-deep-parts leaves it out)");
    }
    if (p.depth > 1) return refuse("is a volume, which cannot be warped");
    if (p.nchannels < 1) return refuse("has no channels");
    if (p.full_x != spec.full_x || p.full_y != spec.full_y || p.full_width != spec.full_width ||
        p.full_height != spec.full_height)
      return refuse("has a display window of its own; the lens's frame must be one for every part");
    scan.mipmapped.push_back(in.seek_subimage(part, 1));
    scan.parts.push_back(p);
    scan.further.push_back(part);
  }
  (void)in.geterror();  // the seek past the last part, and past the last level
  if (!in.seek_subimage(0, 0))
    return cannot_read(path, one_line(in.geterror()), error_kind::damaged);

  // A file without windows: the frame its record or the caller says it holds.
  if (in.format_name() != std::string("openexr")) {
    if (options.frame_overscan) {
      result<padding> b = border_within(*options.frame_overscan, spec.width, spec.height);
      if (!b) return cannot_read(path, prefixed("--frame-overscan: ", b.error()));
      scan.found_frame =
          pixel_window{spec.x + b->x, spec.y + b->y, spec.width - 2 * b->x, spec.height - 2 * b->y};
    } else {
      scan.found_frame = recorded_frame(spec);
    }
  }
  return scan;
}

// The layer of a read before its border: every part's data window and the display window (the
// frame) together; `windows` holds the display window (a reader that has none gives the data
// window).
struct layer_box {
  std::int64_t fx, fy, fw, fh;  // the frame
  std::int64_t x0, y0, x1, y1;  // the layer's corners, x1 and y1 past its last pixel
};
layer_box layer_of(const OIIO::ImageSpec& spec, const OIIO::ImageSpec& windows,
                   const std::vector<OIIO::ImageSpec>& parts) {
  layer_box b{};
  const bool has_display = windows.full_width > 0 && windows.full_height > 0;
  b.fx = has_display ? windows.full_x : spec.x;
  b.fy = has_display ? windows.full_y : spec.y;
  b.fw = has_display ? windows.full_width : spec.width;
  b.fh = has_display ? windows.full_height : spec.height;
  b.x0 = std::min<std::int64_t>(spec.x, b.fx);
  b.y0 = std::min<std::int64_t>(spec.y, b.fy);
  b.x1 = std::max<std::int64_t>(std::int64_t{spec.x} + spec.width, b.fx + b.fw);
  b.y1 = std::max<std::int64_t>(std::int64_t{spec.y} + spec.height, b.fy + b.fh);
  for (const OIIO::ImageSpec& p : parts) {
    b.x0 = std::min<std::int64_t>(b.x0, p.x);
    b.y0 = std::min<std::int64_t>(b.y0, p.y);
    b.x1 = std::max<std::int64_t>(b.x1, std::int64_t{p.x} + p.width);
    b.y1 = std::max<std::int64_t>(b.y1, std::int64_t{p.y} + p.height);
  }
  return b;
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
      "Z",          "ZBack",       "depth",   "id",         "objectId",   "object_id",
      "materialId", "material_id", "matteId", "matte_id",   "instanceId", "instance_id",
      "elementId",  "element_id",  "crypto*", "cryptomatte"};
  return names;
}

bool is_nearest_channel(const std::string& channel, const std::vector<std::string>& names,
                        const std::vector<std::string>& cryptomatte_layers) {
  const std::string whole = lower(channel);
  const std::size_t dot = whole.rfind('.');
  const std::string last = dot == std::string::npos ? whole : whole.substr(dot + 1);
  const std::string layer = dot == std::string::npos ? "" : whole.substr(0, dot);
  for (const std::string& n : names) {
    const std::string name = lower(n);
    if (!name.empty() && name.back() == '*') {
      const std::string prefix = name.substr(0, name.size() - 1);
      for (std::size_t at = 0; at <= whole.size();) {
        const std::size_t end = std::min(whole.find('.', at), whole.size());
        if (begins_with(whole.substr(at, end - at), prefix)) return true;
        at = end + 1;
      }
      continue;
    }
    if (name == whole || name == last) return true;
    if (name == "cryptomatte" && !layer.empty())
      for (const std::string& l : cryptomatte_layers)
        if (names_layer(layer, lower(l))) return true;
  }
  return false;
}

std::vector<std::string> nearest_channels_from(const std::vector<std::string>& given) {
  if (given.empty() || given.front().empty() || given.front()[0] != '+') return given;
  std::vector<std::string> names = default_nearest_channels();
  for (const std::string& g : given) {
    const std::string name = !g.empty() && g[0] == '+' ? g.substr(1) : g;
    if (!name.empty()) names.push_back(name);
  }
  return names;
}

pixels::Depth default_depth(OIIO::TypeDesc data_type) {
  if (data_type == OIIO::TypeDesc::UINT8) return pixels::Depth::k8;
  // 16-bit files render in float: the host's 16 bits (white 32768) cannot hold 65536 levels.
  return pixels::Depth::kFloat;
}

namespace {

// `path` opened for a read, its first part checked to be one the warp takes.
result<std::unique_ptr<OIIO::ImageInput>> open_plate(const std::string& path) {
  fit_image_library_threads();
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
  const bool alpha = spec.alpha_channel >= 0 && spec.alpha_channel < spec.nchannels;
  if (spec.nchannels == 1 && alpha)
    return cannot_read(path, "it holds only an alpha channel", error_kind::damaged);
  return in;
}

}  // namespace

result<loaded_image> read_image(const std::string& path, std::optional<pixels::Depth> depth,
                                const memory_budget& memory, const border_for& border,
                                const std::vector<std::string>& nearest, reusable_images* reuse,
                                const read_options& options) {
  result<std::unique_ptr<OIIO::ImageInput>> opened = open_plate(path);
  if (!opened) return opened.error();
  std::unique_ptr<OIIO::ImageInput>& in = *opened;
  const OIIO::ImageSpec spec = in->spec();  // a copy: seeking other parts changes in->spec()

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
  src.colour.assign(others.begin(), others.begin() + (others.size() >= 3 ? 3 : 1));
  src.associated = src.alpha >= 0 && spec.get_int_attribute("oiio:UnassociatedAlpha", 0) == 0;

  result<parts_and_frame> scan = scan_parts(*in, spec, path, options);
  if (!scan) return scan.error();
  file->mipmapped = scan->mipmapped;
  file->parts = scan->parts;
  src.dropped = scan->dropped;
  const std::vector<int>& further = scan->further;
  const std::optional<pixel_window>& found_frame = scan->found_frame;
  if (found_frame) {
    file->spec.full_x = found_frame->x;
    file->spec.full_y = found_frame->y;
    file->spec.full_width = found_frame->width;
    file->spec.full_height = found_frame->height;
  }
  const OIIO::ImageSpec& windows = file->spec;

  pixels::Depth d = depth ? *depth : default_depth(spec.format);
  const layer_box box = layer_of(spec, windows, file->parts);
  const std::int64_t fx = box.fx, fy = box.fy, fw = box.fw, fh = box.fh;
  if (border) out.border = border(int(fw), int(fh));
  // The layer, with the border round it.
  std::int64_t x0 = box.x0, y0 = box.y0, x1 = box.x1, y1 = box.y1;
  x0 -= out.border.x;
  y0 -= out.border.y;
  x1 += out.border.x;
  y1 += out.border.y;
  const std::int64_t width = x1 - x0, height = y1 - y0;
  if (width > INT32_MAX || height > INT32_MAX || x0 < INT32_MIN || y0 < INT32_MIN)
    return cannot_read(path, "the image with its border is too large",
                       error_kind::invalid_argument);
  // Every pixel of a layer that is the data window is set below; any other layer starts clear.
  const bool covered = x0 == spec.x && y0 == spec.y && width == spec.width && height == spec.height;
  // The world, the extra planes of every part and the buffers, counted together before any is
  // allocated.
  std::vector<int> roles_taken(src.colour);
  if (src.alpha >= 0) roles_taken.push_back(src.alpha);
  const std::vector<plane_channels> groups = group_planes(spec, roles_taken, nearest);
  const OIIO::TypeDesc transfer = transfer_type(spec.format);
  const std::size_t rows =
      std::size_t(rows_per_band(spec, band_pixels(spec.nchannels, transfer.size())));
  std::vector<std::vector<plane_channels>> part_groups;
  read_memory need;
  need.buffers = reader_buffer_bytes(spec, transfer);
  std::size_t plane_count = groups.size();
  for (const OIIO::ImageSpec& p : file->parts) {
    part_groups.push_back(group_planes(p, {}, nearest));
    plane_count += part_groups.back().size();
    need.buffers = std::max(need.buffers, reader_buffer_bytes(spec, transfer) +
                                              reader_buffer_bytes(p, OIIO::TypeDesc::FLOAT));
  }
  const std::uint64_t layer_pixels = std::uint64_t(width) * std::uint64_t(height);
  need.layer = layer_pixels * pixels::bytes_per_pixel(d);
  need.plane_count = plane_count;
  need.planes = need.plane_count * layer_pixels * pixels::bytes_per_pixel(pixels::Depth::kFloat);
  if (need.total() > memory.bytes)
    return cannot_read(
        path,
        "its " + std::to_string(spec.nchannels) + (spec.nchannels == 1 ? " channel" : " channels") +
            " of " + std::to_string(spec.width) + " x " + std::to_string(spec.height) + " pixels" +
            (file->parts.empty() ? std::string()
                                 : " and " + std::to_string(file->parts.size()) + " further part" +
                                       (file->parts.size() == 1 ? "" : "s")) +
            " are too large for memory: they need " + need.text() +
            " in memory to read (a layer of " + std::to_string(width) + " x " +
            std::to_string(height) + " pixels), " + beyond_budget_text(memory),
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

  // Every other channel, of this part and of the parts beside it.
  if (status s = add_planes(out.extras, 0, groups, src.associated, src.alpha >= 0, int(width),
                            int(height), memory, reuse, covered);
      !s)
    return cannot_read(path, s.error());
  const int plane_alpha = src.associated ? -1 : src.alpha;

  codecs::layout l = layout_of(src);
  std::vector<unsigned char> buffer;
  try {
    buffer.resize(rows * static_cast<std::size_t>(spec.width) * spec.nchannels * transfer.size());
  } catch (const std::bad_alloc&) {
    return cannot_read(path, "out of memory", error_kind::out_of_memory);
  }
  std::vector<std::uint32_t> integers;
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
    if (!fill_integer_planes(*in, out.extras, 0, 0, spec, out.data, y, y_end, integers))
      return cannot_read(path, one_line(in->geterror()), error_kind::damaged);
  }
  buffer = {};
  if (status checked = check_after_reading(*in, path); !checked) return checked.error();

  // The further parts, each at its own data window in the layer.
  for (std::size_t k = 0; k < further.size(); ++k) {
    const OIIO::ImageSpec& p = file->parts[k];
    const int part = further[k];
    const int index = int(k) + 1;  // the part's place among the written ones
    const padding at{int(p.x - x0), int(p.y - y0)};
    const bool part_covered = p.x == x0 && p.y == y0 && p.width == width && p.height == height;
    const std::size_t part_rows =
        std::size_t(rows_per_band(p, band_pixels(p.nchannels, sizeof(float))));
    if (status s = add_planes(out.extras, index, part_groups[k], src.associated, src.alpha >= 0,
                              int(width), int(height), memory, reuse, part_covered);
        !s)
      return cannot_read(path, s.error());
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
      fill_planes<float>(out.extras, index, part_buffer.data(), p.nchannels, p.width, at, -1, y,
                         y_end);
      if (!fill_integer_planes(*in, out.extras, index, part, p, at, y, y_end, integers))
        return cannot_read(path, one_line(in->geterror()), error_kind::damaged);
    }
  }
  if (status checked = check_after_reading(*in, path); !checked) return checked.error();
  in->close();
  // A frame found in a file without windows is where the file's pixels are counted from, as in a
  // file whose windows say so: an output of the frame alone starts at (0, 0).
  if (found_frame) {
    file->spec.x -= found_frame->x;
    file->spec.y -= found_frame->y;
    file->spec.full_x = file->spec.full_y = 0;
    out.origin_x -= found_frame->x;
    out.origin_y -= found_frame->y;
  }
  return out;
}

result<plate_windows> read_plate_windows(const std::string& path, const read_options& options) {
  result<std::unique_ptr<OIIO::ImageInput>> opened = open_plate(path);
  if (!opened) return opened.error();
  OIIO::ImageInput& in = **opened;
  const OIIO::ImageSpec spec = in.spec();
  result<parts_and_frame> scan = scan_parts(in, spec, path, options);
  if (!scan) return scan.error();
  OIIO::ImageSpec windows = spec;
  if (const std::optional<pixel_window>& f = scan->found_frame) {
    windows.full_x = f->x;
    windows.full_y = f->y;
    windows.full_width = f->width;
    windows.full_height = f->height;
  }
  const layer_box b = layer_of(spec, windows, scan->parts);
  if (b.x1 - b.x0 > INT32_MAX || b.y1 - b.y0 > INT32_MAX)
    return cannot_read(path, "the image with its border is too large",
                       error_kind::invalid_argument);
  plate_windows w;
  w.layer = pixel_window{int(b.x0), int(b.y0), int(b.x1 - b.x0), int(b.y1 - b.y0)};
  w.frame = pixel_window{int(b.fx), int(b.fy), int(b.fw), int(b.fh)};
  w.channels = spec.nchannels;
  in.close();
  return w;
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
  spec.tile_depth = 1;  // a tiled input is written in tiles of its size where the format has them
  spec.depth = spec.full_depth = 1;
  return spec;
}

// A format without windows keeps none apart: its display window is its image (a PNG keeps the
// origin alone, a TIFF or a DPX a size without one), and its record says where the frame is.
void fit_windows(OIIO::ImageSpec& spec, const OIIO::ImageOutput& out) {
  if (out.format_name() == std::string("openexr")) return;
  spec.full_x = spec.x;
  spec.full_y = spec.y;
  spec.full_width = spec.width;
  spec.full_height = spec.height;
}

// Tiles only where the output's format has them.
void fit_tiles(OIIO::ImageSpec& spec, const OIIO::ImageOutput& out) {
  if (!out.supports("tiles") || spec.tile_width <= 0 || spec.tile_height <= 0)
    spec.tile_width = spec.tile_height = 0;
}

// Rows of a band written at once: about `pixels` pixels (band_pixels), no more than the image's
// `height`, whole rows of tiles in a tiled file.
std::size_t rows_per_write(const OIIO::ImageSpec& written, int width, int height,
                           std::size_t pixels) {
  const std::size_t rows =
      std::clamp<std::size_t>(pixels / std::size_t(width), 1, std::size_t(std::max(1, height)));
  if (written.tile_width <= 0 || written.tile_height <= 0) return rows;
  const std::size_t tile = std::size_t(written.tile_height);
  return std::max(tile, rows / tile * tile);
}

// Rows [y, y_end) of the data window, in tiles or scanlines as the file is written.
bool write_rows(OIIO::ImageOutput& out, int y, int y_end, OIIO::TypeDesc type, const void* data) {
  const OIIO::ImageSpec& spec = out.spec();
  if (spec.tile_width > 0 && spec.tile_height > 0)
    return out.write_tiles(spec.x, spec.x + spec.width, spec.y + y, spec.y + y_end, 0, 1, type,
                           data);
  return out.write_scanlines(spec.y + y, spec.y + y_end, 0, type, data);
}

// An output part's description: `base` (a part of the input) with the image's data window.
OIIO::ImageSpec part_spec(const OIIO::ImageSpec& base, const pixels::ImageView& image,
                          const image_source& like, int origin_x, int origin_y,
                          OIIO::TypeDesc data_type, const std::string& software,
                          const output_extras& extras) {
  OIIO::ImageSpec spec = placed_spec(base, image, like, origin_x, origin_y);
  if (data_type != OIIO::TypeDesc::UNKNOWN) {
    // Channels of 32-bit integers keep their type: no other holds their values.
    std::vector<OIIO::TypeDesc> own(std::size_t(base.nchannels));
    bool integers = false;
    for (int c = 0; c < base.nchannels; ++c) {
      own[std::size_t(c)] = is_integer_channel(base, c) ? base.channelformat(c) : data_type;
      integers = integers || is_integer_channel(base, c);
    }
    spec.set_format(data_type);
    if (integers) spec.channelformats = own;
  }
  spec.attribute("Software", software);
  if (!extras.compression.empty()) spec.attribute("compression", extras.compression);
  for (const auto& [name, value] : extras.attributes)
    spec.attribute(name, value);
  spec.erase_attribute("oiio:subimages");  // the reader's count, not necessarily the output's
  if (data_type != OIIO::TypeDesc::UNKNOWN) spec.erase_attribute("oiio:BitsPerSample");
  return spec;
}

// The input's compression goes to an output of another format only where that format has it: the
// writer's default otherwise.
void fit_compression(OIIO::ImageSpec& spec, const std::string& format,
                     const output_extras& extras) {
  if (!extras.compression.empty()) return;
  const writer_choices* c = choices_of(format);
  const std::string kept = spec.get_string_attribute("compression");
  if (c == nullptr || kept.empty()) return;
  if (!check_compression("", *c, kept)) spec.erase_attribute("compression");
}

// Where each channel of an output part comes from: the image's colour or alpha (role 0 alpha,
// 1..3 red..blue), or slot 0..2 of a warped plane.
struct channel_source {
  int role = -1;
  const warped_plane* plane = nullptr;
  int slot = 0;
};

// Float rows of every channel (`values`, `pixels` pixels) in the channels' own types of `spec`,
// pixel after pixel. A channel from an integer plane holds its stored bits and gives them back.
void to_native(const OIIO::ImageSpec& spec, const float* values, std::size_t pixels,
               const std::vector<channel_source>& from, unsigned char* out) {
  const std::size_t n = std::size_t(spec.nchannels);
  for (std::size_t p = 0; p < pixels; ++p)
    for (std::size_t c = 0; c < n; ++c) {
      const float v = values[p * n + c];
      const OIIO::TypeDesc t = spec.channelformat(int(c));
      const bool bits = from[c].plane != nullptr && from[c].plane->plane->integer;
      if (t == OIIO::TypeDesc::HALF) {
        const half h(v);
        std::memcpy(out, &h, sizeof h);
      } else if (t == OIIO::TypeDesc::UINT32 || t == OIIO::TypeDesc::INT32) {
        std::uint32_t u = 0;
        if (bits)
          std::memcpy(&u, &v, sizeof u);
        else if (t == OIIO::TypeDesc::UINT32)
          u = v > 0.0f ? (v < 4294967040.0f ? std::uint32_t(v + 0.5f) : 4294967295u) : 0u;
        else
          u = std::uint32_t(
              std::int32_t(std::lround(std::clamp(v, -2147483648.0f, 2147483520.0f))));
        std::memcpy(out, &u, sizeof u);
      } else if (t == OIIO::TypeDesc::FLOAT) {
        std::memcpy(out, &v, sizeof v);
      } else {
        OIIO::convert_pixel_values(OIIO::TypeDesc::FLOAT, &v, t, out, 1);
      }
      out += t.size();
    }
}

// The MIP level of nw x nh below `level` (lw x lh pixels of n channels): each pixel the mean of
// the up to 2 x 2 pixels it covers, or, for a nearest channel, its top-left one.
std::vector<float> next_level(const std::vector<float>& level, int lw, int lh, int nw, int nh,
                              const std::vector<bool>& nearest) {
  const std::size_t n = nearest.size();
  std::vector<float> next(std::size_t(nw) * std::size_t(nh) * n);
  for (int y = 0; y < nh; ++y)
    for (int x = 0; x < nw; ++x)
      for (std::size_t c = 0; c < n; ++c) {
        const int x0 = std::min(2 * x, lw - 1), y0 = std::min(2 * y, lh - 1);
        auto at = [&](int u, int v) { return level[(std::size_t(v) * lw + u) * n + c]; };
        float v = at(x0, y0);
        if (!nearest[c]) {
          double sum = 0;
          int count = 0;
          for (int v1 = y0; v1 <= std::min(y0 + 1, lh - 1); ++v1)
            for (int u1 = x0; u1 <= std::min(x0 + 1, lw - 1); ++u1, ++count)
              sum += at(u1, v1);
          v = float(sum / count);
        }
        next[(std::size_t(y) * nw + x) * n + c] = v;
      }
  return next;
}

// Every channel of every part, as float rows that the writer converts to each channel's type.
status write_all_channels(std::unique_ptr<OIIO::ImageOutput>& owner, const std::string& path,
                          const pixels::ImageView& image, const image_source& like,
                          OIIO::TypeDesc data_type, const std::string& software, int origin_x,
                          int origin_y, const output_extras& extras,
                          const std::vector<warped_plane>& planes, const write_turn* turn) {
  OIIO::ImageOutput& out = *owner;
  const file_description& file = description_of(like);
  std::vector<OIIO::ImageSpec> specs;
  specs.push_back(
      part_spec(file.spec, image, like, origin_x, origin_y, data_type, software, extras));
  for (const OIIO::ImageSpec& p : file.parts)
    specs.push_back(part_spec(p, image, like, origin_x, origin_y, data_type, software, extras));
  const codecs::colour_out convert = colour_into(like, out.format_name(), specs[0]);
  for (OIIO::ImageSpec& spec : specs) {
    fit_tiles(spec, out);
    fit_windows(spec, out);
    fit_compression(spec, out.format_name(), extras);
  }
  const bool any_mip =
      out.supports("mipmap") &&
      std::find(file.mipmapped.begin(), file.mipmapped.end(), true) != file.mipmapped.end();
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
          // A MIP-mapped part is made in one band, from which its lower levels are made again.
          const bool mip = any_mip && part < file.mipmapped.size() && file.mipmapped[part] &&
                           out.spec().tile_width > 0;
          const std::size_t rows = mip ? std::size_t(image.height)
                                       : rows_per_write(out.spec(), image.width, image.height,
                                                        band_pixels(int(n), sizeof(float)));
          std::vector<float> colour(rows * std::size_t(image.width) * roles.size());
          std::vector<float> buffer(rows * std::size_t(image.width) * n);
          // A part with 32-bit integer channels goes to the writer in its channels' own types.
          const OIIO::ImageSpec& written = out.spec();
          bool native = false;
          for (int c = 0; c < written.nchannels; ++c)
            native = native || is_integer_channel(written, c);
          std::vector<unsigned char> native_rows;
          if (native)
            native_rows.resize(rows * std::size_t(image.width) * written.pixel_bytes(true));
          for (int y = 0; y < image.height; y += static_cast<int>(rows)) {
            int y_end = std::min(image.height, y + static_cast<int>(rows));
            if (part == 0)
              codecs::convert_out<float>(roles, convert, image, y, y_end, colour.data());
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
            if (native) {
              to_native(written, buffer.data(), std::size_t(y_end - y) * std::size_t(image.width),
                        from, native_rows.data());
              if (!write_rows(out, y, y_end, OIIO::TypeDesc::UNKNOWN, native_rows.data()))
                return abandon_write(out, path);
            } else if (!write_rows(out, y, y_end, OIIO::TypeDesc::FLOAT, buffer.data())) {
              return abandon_write(out, path);
            }
          }
          if (!mip) continue;
          std::vector<bool> nearest(n);
          for (std::size_t c = 0; c < n; ++c)
            nearest[c] = from[c].plane != nullptr && from[c].plane->plane->nearest;
          const bool round_up = out.spec().get_int_attribute("openexr:roundingmode", 0) == 1;
          std::vector<float> level = std::move(buffer);
          for (int lw = image.width, lh = image.height; lw > 1 || lh > 1;) {
            const int nw = std::max(1, round_up ? (lw + 1) / 2 : lw / 2);
            const int nh = std::max(1, round_up ? (lh + 1) / 2 : lh / 2);
            std::vector<float> next = next_level(level, lw, lh, nw, nh, nearest);
            OIIO::ImageSpec level_spec = out.spec();
            level_spec.width = nw;
            level_spec.height = nh;
            if (!out.open(temp, level_spec, OIIO::ImageOutput::AppendMIPLevel))
              return cannot_write(path, one_line(out.geterror()));
            if (native) {
              native_rows.resize(std::size_t(nw) * nh * out.spec().pixel_bytes(true));
              to_native(out.spec(), next.data(), std::size_t(nw) * nh, from, native_rows.data());
              if (!write_rows(out, 0, nh, OIIO::TypeDesc::UNKNOWN, native_rows.data()))
                return abandon_write(out, path);
            } else if (!write_rows(out, 0, nh, OIIO::TypeDesc::FLOAT, next.data())) {
              return abandon_write(out, path);
            }
            level = std::move(next);
            lw = nw;
            lh = nh;
          }
        }
        return status{};
      },
      turn, owner);
}

}  // namespace

status write_image(const std::string& path, const pixels::ImageView& image,
                   const image_source& like, file_type type, const std::string& software,
                   int origin_x, int origin_y, const output_extras& extras,
                   const std::vector<warped_plane>& planes, const write_turn* turn) {
  fit_image_library_threads();
  const OIIO::TypeDesc data_type = oiio_type_of(type);
  const file_description& file = description_of(like);
  auto out = OIIO::ImageOutput::create(path);
  if (!out) return cannot_write(path, one_line(OIIO::geterror()), error_kind::invalid_argument);
  if (!planes.empty() || !file.parts.empty() ||
      std::find(file.mipmapped.begin(), file.mipmapped.end(), true) != file.mipmapped.end())
    return write_all_channels(out, path, image, like, data_type, software, origin_x, origin_y,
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
  const codecs::colour_out convert = colour_into(like, out->format_name(), spec);
  fit_tiles(spec, *out);
  fit_windows(spec, *out);
  spec.attribute("Software", software);
  if (!extras.compression.empty()) spec.attribute("compression", extras.compression);
  for (const auto& [name, value] : extras.attributes)
    spec.attribute(name, value);
  fit_compression(spec, out->format_name(), extras);
  if (data_type != OIIO::TypeDesc::UNKNOWN) spec.erase_attribute("oiio:BitsPerSample");

  return encode_atomically(
      *out, path, encoded_bound({spec}),
      [&](OIIO::ImageOutput& o, const std::string& name) -> status {
        if (!o.open(name, spec)) return cannot_write(path, one_line(o.geterror()));
        // The writer may have changed the data type to one its format supports.
        OIIO::TypeDesc transfer = transfer_type(o.spec().format);
        const std::size_t rows = rows_per_write(o.spec(), image.width, image.height,
                                                band_pixels(int(roles.size()), transfer.size()));
        std::vector<unsigned char> buffer(rows * image.width * roles.size() * transfer.size());
        for (int y = 0; y < image.height; y += static_cast<int>(rows)) {
          int y_end = std::min(image.height, y + static_cast<int>(rows));
          if (transfer == OIIO::TypeDesc::UINT8)
            codecs::convert_out<std::uint8_t>(roles, convert, image, y, y_end, buffer.data());
          else if (transfer == OIIO::TypeDesc::UINT16)
            codecs::convert_out<std::uint16_t>(roles, convert, image, y, y_end, buffer.data());
          else
            codecs::convert_out<float>(roles, convert, image, y, y_end, buffer.data());
          if (!write_rows(o, y, y_end, transfer, buffer.data())) return abandon_write(o, path);
        }
        return status{};
      },
      turn, out);
}

status check_writer_options(const std::string& path, const std::string& compression) {
  fit_image_library_threads();
  auto out = OIIO::ImageOutput::create(path);
  if (!out) return cannot_write(path, one_line(OIIO::geterror()), error_kind::invalid_argument);
  const std::string format = out->format_name();
  const writer_choices* c = choices_of(format);
  if (c == nullptr) return {};
  if (!compression.empty())
    if (status s = check_compression(path, *c, compression); !s) return s;
  return {};
}

std::string data_type_note(const std::string& path, file_type type) {
  fit_image_library_threads();
  auto out = OIIO::ImageOutput::create(path);
  if (!out || type == file_type::as_input) return "";
  const writer_choices* c = choices_of(out->format_name());
  if (c == nullptr || std::find(c->types.begin(), c->types.end(), type) != c->types.end())
    return "";
  std::string list;
  for (file_type t : c->types)
    list += std::string(list.empty() ? "" : ", ") + type_name(t);
  // What the library's writer makes of it instead.
  const file_type instead = type == file_type::half && c->types.back() == file_type::float32
                                ? file_type::float32
                                : c->types.front();
  return std::string(c->a_file) + " cannot hold " + type_name(type) + " channels (-d " +
         type_name(type) + "), only " + list + ": \"" + path + "\" is written in " +
         type_name(instead);
}

result<padding> border_within(const overscan& o, int width, int height) {
  // The frame's size: the one whose border, as padding_for gives it, makes up the image.
  auto frame_of = [&](int image, bool across) -> std::optional<int> {
    const double scale = o.percent ? 1.0 + 2.0 * o.amount / 100.0 : 1.0;
    const int guess = o.percent ? int(image / scale) : image - 2 * int(o.amount);
    for (int f = std::max(1, guess - 2); f <= guess + 2; ++f) {
      const padding p = padding_for(o, f, f);
      if (f + 2 * (across ? p.x : p.y) == image) return f;
    }
    return std::nullopt;
  };
  const std::optional<int> fw = frame_of(width, true), fh = frame_of(height, false);
  if (!fw || !fh)
    return error{"no frame with that overscan round it makes an image of " + std::to_string(width) +
                 " x " + std::to_string(height) + " pixels"};
  return padding{(width - *fw) / 2, (height - *fh) / 2};
}

bool holds_windows(const std::string& path) {
  fit_image_library_threads();
  auto out = OIIO::ImageOutput::create(path);
  return out && out->format_name() == std::string("openexr");
}

status check_float_format(const std::string& path) {
  fit_image_library_threads();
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
  fit_image_library_threads();
  auto out = OIIO::ImageOutput::create(path);
  if (!out) return cannot_write(path, one_line(OIIO::geterror()), error_kind::invalid_argument);
  OIIO::ImageSpec spec(width, height, static_cast<int>(channel_names.size()),
                       OIIO::TypeDesc::FLOAT);
  spec.channelnames = channel_names;
  spec.alpha_channel = -1;
  spec.attribute("Software", software);
  return encode_atomically(
      *out, path, encoded_bound({spec}),
      [&](OIIO::ImageOutput& o, const std::string& name) -> status {
        if (!o.open(name, spec)) return cannot_write(path, one_line(o.geterror()));
        if (!o.write_image(OIIO::TypeDesc::FLOAT, pixels)) return abandon_write(o, path);
        return status{};
      },
      nullptr, out);
}

}  // namespace ldw
