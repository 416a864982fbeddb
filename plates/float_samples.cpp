// Float samples from files and from memory, through OpenImageIO.
#include "plates/float_samples.h"

#include <algorithm>
#include <climits>

#include <OpenImageIO/imageio.h>

#include "plates/image_library_types.h"

namespace ldw {

result<float_pixels> read_float_pixels(const std::string& path) {
  auto in = OIIO::ImageInput::open(path);
  if (!in) {
    // No reader came back to ask, so the reason is taken from the library's global error. Line
    // breaks turn into blanks to keep the message on one line.
    std::string why = OIIO::geterror();
    std::replace(why.begin(), why.end(), '\n', ' ');
    return read_error("cannot read image \"" + path + "\"" + (why.empty() ? "" : ": " + why), path);
  }
  const OIIO::ImageSpec& spec = in->spec();
  float_pixels p;
  p.width = spec.width;
  p.height = spec.height;
  p.channels = spec.nchannels;
  // The cast makes the whole product std::size_t: 32768 x 16384 pixels of 4 channels are 2^31
  // samples, one more than an int holds.
  p.samples.resize(static_cast<std::size_t>(p.width) * p.height * p.channels);
  if (!in->read_image(0, 0, 0, p.channels, OIIO::TypeDesc::FLOAT, p.samples.data())) {
    std::string why = in->geterror();
    std::replace(why.begin(), why.end(), '\n', ' ');
    return error{"cannot read image \"" + path + "\": " + why, error_kind::damaged, path};
  }
  return p;
}

void samples_to_float(file_type type, const void* samples, std::size_t count, float* out) {
  const OIIO::TypeDesc from =
      type == file_type::as_input ? OIIO::TypeDesc::FLOAT : oiio_type_of(type);
  // The conversion counts in int: a larger run goes in parts.
  const char* in = static_cast<const char*>(samples);
  for (std::size_t done = 0; done < count; done += INT_MAX) {
    const int part = static_cast<int>(std::min<std::size_t>(count - done, INT_MAX));
    // `in` steps in bytes and `out` in floats: for 2-byte samples the second part starts 2 *
    // INT_MAX bytes into `in` and INT_MAX floats into `out`.
    OIIO::convert_pixel_values(from, in + done * from.size(), OIIO::TypeDesc::FLOAT, out + done,
                               part);
  }
}

}  // namespace ldw
