/*
 * Makes seeded test images, moves them to and from files through OpenImageIO, runs ldwarp on those
 * files and reports where two images differ. The render tests build a plate, write it, have ldwarp
 * render the file, read the result back and hold the plug-in's pixels against it. Colour must
 * therefore pass through the files without a hidden alpha conversion, which would change its
 * bytes. File errors throw, while a failed ldwarp run comes back as an exit status.
 */
#include "plates.h"

#include <sys/wait.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include <OpenImageIO/imageio.h>

namespace ofx_test {
namespace {

// A small linear congruential generator: the same plates on every machine.
struct lcg {
  std::uint32_t state;
  double next() {
    // The product wraps modulo 2^32. The low bits of such a generator repeat quickly, so only the
    // top 24 are used, giving a value from 0 up to but not including 1.
    state = state * 1664525u + 1013904223u;
    return (state >> 8) / double(1u << 24);
  }
};

OIIO::TypeDesc type_of(sample_type t) {
  return t == sample_type::byte     ? OIIO::TypeDesc::UINT8
         : t == sample_type::short_ ? OIIO::TypeDesc::UINT16
                                    : OIIO::TypeDesc::FLOAT;
}

// The index counts samples, not bytes. Integer types clamp and round to nearest, so 0.5 becomes
// 128 in a byte; float is stored unclamped, which lets 1.75 survive.
void put(plate& p, std::size_t index, double unit) {
  switch (p.type) {
    case sample_type::byte:
      p.bytes[index] = std::uint8_t(unit < 0 ? 0 : unit > 1 ? 255 : unit * 255.0 + 0.5);
      break;
    case sample_type::short_: {
      const std::uint16_t v = std::uint16_t(unit < 0 ? 0 : unit > 1 ? 65535 : unit * 65535.0 + 0.5);
      std::memcpy(&p.bytes[index * 2], &v, 2);
      break;
    }
    case sample_type::float_: {
      const float v = float(unit);
      std::memcpy(&p.bytes[index * 4], &v, 4);
      break;
    }
  }
}

}  // namespace

plate make_plate(int width, int height, int channels, sample_type type, unsigned seed,
                 bool premultiplied) {
  plate p;
  p.width = width;
  p.height = height;
  p.channels = channels;
  p.type = type;
  p.bytes.assign(p.row_bytes() * std::size_t(height), 0);
  lcg r{seed * 2654435761u + 12345u};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const std::size_t base = (std::size_t(y) * width + x) * std::size_t(channels);
      // Left third opaque, middle third random alpha, right third a little of everything.
      double a = 1.0;
      // For a width of 41 the bands are columns 0 to 12, 13 to 26 and 27 to 40. The number of
      // draws depends on the band, so moving a band changes the pixels after it too.
      if (x >= width / 3 && x < 2 * width / 3) a = r.next();
      if (x >= 2 * width / 3) {
        const double pick = r.next();
        a = pick < 0.25 ? 0.0 : pick < 0.5 ? 1.0 : pick < 0.75 ? 0.5 : r.next();
      }
      // A smooth ramp with noise on it, so that every filter has something to interpolate.
      double c[3];
      for (int k = 0; k < 3; ++k)
        c[k] = 0.5 + 0.35 * std::sin(0.31 * x + 0.17 * y + 2.1 * k) + 0.15 * (r.next() - 0.5);
      // Replaces the red value after its draw, so the random sequence is the same for every sample
      // type.
      if (type == sample_type::float_ && (x + 2 * y) % 11 == 0) c[0] = 1.75;  // above white
      for (int k = 0; k < 3; ++k)
        put(p, base + std::size_t(k), premultiplied && channels == 4 ? c[k] * a : c[k]);
      if (channels == 4) put(p, base + 3, a);
    }
  return p;
}

void write_plate(const std::string& path, const plate& p) {
  OIIO::ImageSpec spec(p.width, p.height, p.channels, type_of(p.type));
  const bool exr = path.size() > 4 && path.compare(path.size() - 4, 4, ".exr") == 0;
  // Without the attribute OpenImageIO takes the pixels as premultiplied and would divide colour by
  // alpha for a PNG.
  if (p.channels == 4) {
    spec.alpha_channel = 3;
    // Straight formats are handed straight colour; OpenEXR always stores it premultiplied.
    if (!exr) spec.attribute("oiio:UnassociatedAlpha", 1);
  }
  // Zip is lossless, so float samples keep their exact bits.
  if (exr) spec.attribute("compression", "zip");
  auto out = OIIO::ImageOutput::create(path);
  if (!out) throw std::runtime_error("cannot write " + path + ": " + OIIO::geterror());
  if (!out->open(path, spec) || !out->write_image(type_of(p.type), p.bytes.data()) || !out->close())
    throw std::runtime_error("cannot write " + path + ": " + out->geterror());
}

plate read_plate(const std::string& path) {
  OIIO::ImageSpec config;
  // Asks the reader to hand over straight colour as stored instead of multiplying it by alpha.
  config.attribute("oiio:UnassociatedAlpha", 1);
  auto in = OIIO::ImageInput::open(path, &config);
  if (!in) throw std::runtime_error("cannot read " + path + ": " + OIIO::geterror());
  const OIIO::ImageSpec& spec = in->spec();
  plate p;
  p.width = spec.width;
  p.height = spec.height;
  p.channels = spec.nchannels;
  // Anything other than 8 or 16 bit unsigned samples is converted to float by the read below.
  p.type = spec.format == OIIO::TypeDesc::UINT8    ? sample_type::byte
           : spec.format == OIIO::TypeDesc::UINT16 ? sample_type::short_
                                                   : sample_type::float_;
  p.bytes.assign(p.row_bytes() * std::size_t(p.height), 0);
  if (!in->read_image(0, 0, 0, spec.nchannels, type_of(p.type), p.bytes.data()))
    throw std::runtime_error("cannot read " + path + ": " + in->geterror());
  return p;
}

int run_ldwarp(const std::string& folder, const std::string& args, std::string* err) {
  // The folder must be absolute: the shell opens this path after its cd, while this process opens
  // it from its own working directory. Each run overwrites the file.
  const std::string err_file = folder + "/ldwarp.err";
  const std::string cmd =
      "cd '" + folder + "' && '" LDWARP_EXE "' " + args + " > /dev/null 2> '" + err_file + "'";
  const int raw = std::system(cmd.c_str());
  std::ifstream in(err_file);
  if (err != nullptr) *err = std::string(std::istreambuf_iterator<char>(in), {});
  // A shell that could not be started or was ended by a signal gives -1.
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

std::string first_difference(const plate& e, const plate& a) {
  std::ostringstream out;
  // Equal layouts come first because the loop below uses one byte offset for both buffers.
  if (e.width != a.width || e.height != a.height || e.channels != a.channels || e.type != a.type) {
    out << "expected " << e.width << " x " << e.height << " x " << e.channels << " of "
        << depth_name(e.type) << ", got " << a.width << " x " << a.height << " x " << a.channels
        << " of " << depth_name(a.type);
    return out.str();
  }
  const std::size_t sb = sample_bytes(e.type);
  for (std::size_t i = 0; i < e.bytes.size(); i += sb) {
    // Compares bits, not values, so 0.0 and -0.0 count as different.
    if (std::memcmp(&e.bytes[i], &a.bytes[i], sb) == 0) continue;
    // With 41 four-channel float pixels a row, byte 672 is sample 168, pixel 42, hence (1, 1),
    // channel 0.
    const std::size_t sample = i / sb;
    const std::size_t pixel = sample / std::size_t(e.channels);
    auto value = [&](const plate& p) -> double {
      if (p.type == sample_type::byte) return p.bytes[i];
      if (p.type == sample_type::short_) {
        std::uint16_t v;
        std::memcpy(&v, &p.bytes[i], 2);
        return v;
      }
      float v;
      std::memcpy(&v, &p.bytes[i], 4);
      return v;
    };
    // Nine significant digits tell any two different floats apart.
    out.precision(9);
    out << "pixel (" << pixel % std::size_t(e.width) << ", " << pixel / std::size_t(e.width)
        << ") from the top-left, channel " << sample % std::size_t(e.channels) << ": expected "
        << value(e) << ", got " << value(a);
    return out.str();
  }
  return "";
}

}  // namespace ofx_test
