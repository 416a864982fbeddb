#include "python/errors.h"

#include <stdexcept>

#include <pybind11/pybind11.h>

namespace ldw_python {

void raise(error_kind kind, const std::string& message) {
  switch (kind) {
    case error_kind::argument:
      throw pybind11::value_error(message);
    case error_kind::file:
      // OSError takes no errno here: the message already says what went wrong.
      PyErr_SetString(PyExc_OSError, message.c_str());
      throw pybind11::error_already_set();
    case error_kind::effect:
      break;
  }
  throw std::runtime_error(message);
}

void raise_shot_error(const std::string& message) {
  std::string what = message;
  // "frame N: ..." for a sequence.
  if (what.compare(0, 6, "frame ") == 0) {
    const std::size_t colon = what.find(": ");
    if (colon != std::string::npos) what = what.substr(colon + 2);
  }
  // Files that cannot be read or written, and input frames that are not there.
  const bool file = what.compare(0, 12, "cannot read ") == 0 ||
                    what.compare(0, 13, "cannot write ") == 0 ||
                    what.find("missing: ") != std::string::npos;
  raise(file ? error_kind::file : error_kind::effect, message);
}

}  // namespace ldw_python
