// Image files decoded into the pixel layer's images and encoded from them, through OpenImageIO.
#include "shot/image_io.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <system_error>

#include "shot/atomic_write.h"
#include "shot/channel_codec.h"
#include "shot/memory_budget.h"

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
  // Trimming comes after the replacement, so that a trailing newline goes too: a message of
  // newlines alone ends up as "unknown error".
  std::replace(s.begin(), s.end(), '\n', ' ');
  while (!s.empty() && s.back() == ' ')
    s.pop_back();
  return s.empty() ? "unknown error" : s;
}

// The sample type exchanged with OpenImageIO. Unsigned 8 and 16 bit data pass unchanged; the
// library converts anything else, half included, to or from float, so the codecs are needed for
// three types only.
OIIO::TypeDesc transfer_type(OIIO::TypeDesc t) {
  if (t == OIIO::TypeDesc::UINT8) return OIIO::TypeDesc::UINT8;
  if (t == OIIO::TypeDesc::UINT16) return OIIO::TypeDesc::UINT16;
  return OIIO::TypeDesc::FLOAT;
}

// Maps file channels to red, green and blue. Three colour channels are taken one to one; otherwise
// all three point at the first, so colour {0} becomes {0, 0, 0}. Without an alpha channel
// `associated` is always false.
codecs::layout layout_of(const image_source& s) {
  codecs::layout l;
  l.nchannels = s.spec.nchannels;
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

// Ends a write whose data went out; a failed close() still loses the file.
status finish_write(OIIO::ImageOutput& out, const std::string& path) {
  if (!out.close()) return cannot_write(path, one_line(out.geterror()));
  return {};
}

}  // namespace

// Used when the caller names no depth. Half and the remaining types get float, so their values are
// not forced into an integer range.
pixels::Depth default_depth(OIIO::TypeDesc file_type) {
  if (file_type == OIIO::TypeDesc::UINT8) return pixels::Depth::k8;
  if (file_type == OIIO::TypeDesc::UINT16) return pixels::Depth::k16;
  return pixels::Depth::kFloat;
}

result<loaded_image> read_image(const std::string& path, std::optional<pixels::Depth> depth,
                                std::size_t memory_limit, const border_for& border,
                                pixels::Image* reuse) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return error{"cannot read " + in_quotes(path) + ": no such file"};
  if (fs::is_directory(path, ec))
    return error{"cannot read " + in_quotes(path) + ": it is a folder"};
  // Ask readers of straight-alpha formats to hand over the stored values rather than premultiply
  // them; the image description then says which convention the data is in.
  OIIO::ImageSpec config;
  config.attribute("oiio:UnassociatedAlpha", 1);
  // This check needs only the path and precedes the library's open; the next one takes the open
  // reader and precedes the allocations sized from its header.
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
  // An index outside the channel range becomes -1, which means no alpha from here on.
  src.alpha =
      spec.alpha_channel >= 0 && spec.alpha_channel < spec.nchannels ? spec.alpha_channel : -1;
  std::vector<int> others;
  for (int c = 0; c < spec.nchannels; ++c)
    if (c != src.alpha) others.push_back(c);
  if (others.empty()) {
    return error{"cannot read " + in_quotes(path) + ": it holds only an alpha channel"};
  }
  // One or two non-alpha channels give a single colour channel, three or more give the first
  // three. R, G, B, A, Z yields colour {0, 1, 2}, alpha 3 and dropped "Z"; a second channel beside
  // grey is dropped as well.
  src.colour.assign(others.begin(), others.begin() + (others.size() >= 3 ? 3 : 1));
  for (std::size_t i = src.colour.size(); i < others.size(); ++i)
    src.dropped.push_back(spec.channel_name(others[i]));
  // A missing attribute counts as associated, which is the library's own convention.
  src.associated = src.alpha >= 0 && spec.get_int_attribute("oiio:UnassociatedAlpha", 0) == 0;

  pixels::Depth d = depth ? *depth : default_depth(spec.format);
  if (border) out.border = border(spec.width, spec.height);
  // Summed in 64 bits because the border is added on both sides: 1920 with a border of 64 becomes
  // 2048. The limit below keeps the later casts to int from overflowing.
  const std::int64_t width = std::int64_t{spec.width} + 2 * std::int64_t{out.border.x};
  const std::int64_t height = std::int64_t{spec.height} + 2 * std::int64_t{out.border.y};
  if (width > INT32_MAX || height > INT32_MAX)
    return error{"cannot read " + in_quotes(path) + ": the image with its border is too large"};
  // The old image serves only when size, depth and row stride match a tightly packed world. Once
  // moved it is lost to the caller, even if reading the rows fails later.
  if (reuse != nullptr && reuse->width() == width && reuse->height() == height &&
      reuse->depth() == d &&
      reuse->get()->rowbytes == A_long(std::size_t(width) * pixels::bytes_per_pixel(d))) {
    out.world = std::move(*reuse);
    // The rows below cover the plate; a border keeps its transparent pixels.
    if (out.border.x != 0 || out.border.y != 0) out.world.fill_bytes(0);
  } else {
    result<pixels::Image> world = make_image(int(width), int(height), d, memory_limit);
    if (!world) return error{"cannot read " + in_quotes(path) + ": " + world.message()};
    out.world = std::move(world.value());
  }

  codecs::layout l = layout_of(src);
  OIIO::TypeDesc transfer = transfer_type(spec.format);
  // At 1920 pixels wide, 1048576 / 1920 gives chunks of 546 rows, so 1080 rows take two passes. A
  // row wider than a whole chunk is still read, one at a time.
  std::size_t rows = std::clamp<std::size_t>(chunk_pixels / static_cast<std::size_t>(spec.width), 1,
                                             static_cast<std::size_t>(spec.height));
  std::vector<unsigned char> buffer;
  try {
    buffer.resize(rows * static_cast<std::size_t>(spec.width) * spec.nchannels * transfer.size());
  } catch (const std::bad_alloc&) {
    return error{"cannot read " + in_quotes(path) + ": out of memory"};
  }
  for (int y = 0; y < spec.height; y += static_cast<int>(rows)) {
    int y_end = std::min(spec.height, y + static_cast<int>(rows));
    // File rows count from spec.y, which is not 0 when the data window is offset, while convert_in
    // gets rows counted from 0. All channels are read, dropped ones too; the layout picks from
    // them afterwards.
    if (!in->read_scanlines(0, 0, spec.y + y, spec.y + y_end, spec.z, 0, spec.nchannels, transfer,
                            buffer.data()))
      return error{"cannot read " + in_quotes(path) + ": " + one_line(in->geterror())};
    if (transfer == OIIO::TypeDesc::UINT8)
      codecs::convert_in<std::uint8_t>(l, buffer.data(), out.world, out.border, y, y_end);
    else if (transfer == OIIO::TypeDesc::UINT16)
      codecs::convert_in<std::uint16_t>(l, buffer.data(), out.world, out.border, y, y_end);
    else
      codecs::convert_in<float>(l, buffer.data(), out.world, out.border, y, y_end);
  }
  if (status checked = check_after_reading(*in, path); !checked) return error{checked.message()};
  in->close();
  return out;
}

status write_image(const std::string& path, const pixels::ImageView& image,
                   const image_source& like, OIIO::TypeDesc file_type, const std::string& software,
                   int origin_x, int origin_y, const std::function<status()>& before_commit) {
  // The writer is chosen by the final path; open() below gets the temporary name.
  auto out = OIIO::ImageOutput::create(path);
  if (!out) return cannot_write(path, one_line(OIIO::geterror()));

  // The output keeps the file's colour and alpha channels, in the file's order.
  std::vector<int> kept(like.colour);
  if (like.alpha >= 0) kept.push_back(like.alpha);
  std::sort(kept.begin(), kept.end());
  // roles[j] says what output channel j receives: 0 for alpha, 1 to 3 for red, green and blue. A
  // file ordered R, G, B, A gives {1, 2, 3, 0}, one ordered A, R, G, B gives {0, 1, 2, 3}.
  std::vector<int> roles;
  OIIO::ImageSpec spec = like.spec;
  // The data window moves with the origin; the display window stays the input's.
  spec.width = image.width;
  spec.height = image.height;
  spec.x = like.spec.x + origin_x;
  spec.y = like.spec.y + origin_y;
  spec.z = 0;
  // A tile size of zero means scanlines, which write_scanlines below needs; the input may have
  // been tiled.
  spec.tile_width = spec.tile_height = 0;
  spec.tile_depth = 1;
  spec.depth = spec.full_depth = 1;
  spec.nchannels = static_cast<int>(kept.size());
  // The copied names and special indexes follow the input's channel numbers, which shift when
  // channels are dropped, so they are rebuilt from `kept`.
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
  // For a format that stores premultiplied colour, convert_out is told to associate, and a
  // straight-alpha mark copied from the input must go. For other formats the mark tells the
  // library that the values are already straight, so it does not divide them by alpha.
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
        codecs::convert_out<std::uint8_t>(roles, associate, image, y, y_end, buffer.data());
      else if (transfer == OIIO::TypeDesc::UINT16)
        codecs::convert_out<std::uint16_t>(roles, associate, image, y, y_end, buffer.data());
      else
        codecs::convert_out<float>(roles, associate, image, y, y_end, buffer.data());
      // Rows move into the data window here: with spec.y = -20, row 0 of the view is written as
      // row -20.
      if (!out->write_scanlines(spec.y + y, spec.y + y_end, 0, transfer, buffer.data()))
        return abandon_write(*out, path);
    }
    status finished = finish_write(*out, path);
    // Runs only once the file has closed without error, and its status then decides the result of
    // the write. An empty function is skipped.
    if (finished && before_commit) return before_commit();
    return finished;
  });
}

// Writes the floats as they are, with no colour or alpha conversion. `pixels` must hold width x
// height x channel count values, interleaved, row by row from the top.
status write_float_image(const std::string& path, int width, int height,
                         const std::vector<std::string>& channel_names, const float* pixels,
                         const std::string& software) {
  auto out = OIIO::ImageOutput::create(path);
  if (!out) return cannot_write(path, one_line(OIIO::geterror()));
  OIIO::ImageSpec spec(width, height, static_cast<int>(channel_names.size()),
                       OIIO::TypeDesc::FLOAT);
  spec.channelnames = channel_names;
  // The ImageSpec constructor marks the fourth of four channels as alpha; the mark is removed so
  // that only the given names say what a channel holds.
  spec.alpha_channel = -1;
  spec.attribute("Software", software);
  return write_atomically(path, [&](const std::string& temp) -> status {
    if (!out->open(temp, spec)) return cannot_write(path, one_line(out->geterror()));
    if (!out->write_image(OIIO::TypeDesc::FLOAT, pixels)) return abandon_write(*out, path);
    return finish_write(*out, path);
  });
}

}  // namespace ldw
