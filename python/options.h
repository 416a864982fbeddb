// The choices of the Python calls as the shot library's: texts and numbers to its enums and to the
// render options (shot/render_options.h), as the command line's options give them.
#ifndef LDWARP_PYTHON_OPTIONS_H
#define LDWARP_PYTHON_OPTIONS_H

#include <optional>
#include <string>

#include <pybind11/pybind11.h>

#include "shot/shot.h"

namespace ldw_python {

// "smart" or "plain".
ldw::render_path render_path_of(const std::string& path);
// None, 8, 16, "8", "16" or "float".
std::optional<ldw::image_depth> depth_of(const pybind11::object& depth);
// None, "1001-1100" (the text of --frames), one frame, or frames in order: the text of a frame
// list, empty for None. The errors name `key`.
std::string frames_of(const pybind11::object& frames, const char* key = "frames");
// None (no border), N pixels, or the text of --overscan ("24", "10%", "auto").
std::string overscan_of(const pybind11::object& overscan);
// "bilinear" (the effect's own sampling), "bicubic" or "lanczos3", as `ldwarp render --filter`.
ldw::sample_filter filter_of(const std::string& filter);
// `values` with "Distortion Mode" set from `mode` ("remove" or "apply"); None keeps the lens's.
ldw::settings with_mode(const ldw::settings& values, const pybind11::object& mode);

// "premultiplied" (true) or "straight" (false): how an image array holds its colour.
bool premultiplied_of(const std::string& alpha);
// None (all cores) or a whole number from 0 (all cores): the threads a call may use.
int threads_of(const pybind11::object& threads);
// A path as the os module takes it (str, bytes or os.PathLike), as text.
std::string path_of(const pybind11::object& path, const char* what);

// Sets the render option `key` of `options` from `value` when the option has a form of its own in
// Python (depth 8 or 16 as a number, None for no data type, threads from 0, ...), checked with its
// own message; false for an option that takes the plain form of its type.
bool set_own_form(ldw::render_options& options, const std::string& key,
                  const pybind11::object& value);

}  // namespace ldw_python

#endif  // LDWARP_PYTHON_OPTIONS_H
