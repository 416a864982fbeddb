/*
 * Turns a library error into a pending Python exception and leaves by throwing error_already_set,
 * which pybind11 hands on to the interpreter. The kind alone picks the exception class; errno and
 * path only add arguments within the OSError family.
 */
#include "python/errors.h"

#include <pybind11/pybind11.h>

namespace ldw_python {
namespace {

PyObject* exception_of(ldw::error_kind kind) {
  switch (kind) {
    case ldw::error_kind::invalid_argument:
    case ldw::error_kind::usage:
      return PyExc_ValueError;
    case ldw::error_kind::not_found:
      return PyExc_FileNotFoundError;
    case ldw::error_kind::permission_denied:
      return PyExc_PermissionError;
    case ldw::error_kind::not_a_directory:
      return PyExc_NotADirectoryError;
    case ldw::error_kind::is_a_directory:
      return PyExc_IsADirectoryError;
    case ldw::error_kind::damaged:
    case ldw::error_kind::io_failed:
      return PyExc_OSError;
    case ldw::error_kind::out_of_memory:
      return PyExc_MemoryError;
    case ldw::error_kind::cancelled:
    case ldw::error_kind::internal:
      break;
  }
  return PyExc_RuntimeError;
}

}  // namespace

void raise(const ldw::error& e) {
  namespace py = pybind11;
  PyObject* type = exception_of(e.kind);
  // Bytes that are not UTF-8 become U+FFFD, so a message with a raw file name in it still gets
  // through. The call returns a new reference, hence reinterpret_steal.
  const py::str message = py::reinterpret_steal<py::str>(
      PyUnicode_DecodeUTF8(e.message.data(), py::ssize_t(e.message.size()), "replace"));
  if (!message) throw py::error_already_set();
  if (PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(type),
                       reinterpret_cast<PyTypeObject*>(PyExc_OSError)) &&
      e.errno_value != 0) {
    // A path as the os module gives it: undecodable bytes kept as surrogates.
    py::tuple args = py::make_tuple(e.errno_value, message);
    if (!e.path.empty()) {
      auto path = py::reinterpret_steal<py::object>(
          PyUnicode_DecodeFSDefaultAndSize(e.path.data(), py::ssize_t(e.path.size())));
      if (!path) throw py::error_already_set();
      args = py::make_tuple(e.errno_value, message, path);
    }
    // Python calls the type with the tuple's items as arguments, and OSError then picks its own
    // subclass: io_failed with errno 2 (ENOENT) arrives as FileNotFoundError.
    PyErr_SetObject(type, args.ptr());
  } else {
    PyErr_SetObject(type, message.ptr());
  }
  throw py::error_already_set();
}

void raise_value_error(const std::string& message) {
  raise(ldw::error{message, ldw::error_kind::invalid_argument});
}

}  // namespace ldw_python
