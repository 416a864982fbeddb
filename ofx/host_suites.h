// The host's suites as the plug-in fetched them, typed access to property sets, and the one kind of
// error the plug-in's actions raise: a status for the host with a line of text for the user.
#ifndef LDW_OFX_HOST_SUITES_H
#define LDW_OFX_HOST_SUITES_H

#include <array>
#include <stdexcept>
#include <string>
#include <vector>

#include "ofx_api/ofx_core.h"
#include "ofx_api/ofx_image_effect.h"
#include "ofx_api/ofx_memory.h"
#include "ofx_api/ofx_message.h"
#include "ofx_api/ofx_multithread.h"
#include "ofx_api/ofx_param.h"
#include "ofx_api/ofx_property.h"

namespace ldw_ofx {

// What an action ends with when it cannot do its work. The entry point turns it into `status`
// and, for an instance, a message the host shows.
class failure : public std::runtime_error {
 public:
  failure(OfxStatus status, const std::string& message)
      : std::runtime_error(message), status_(status) {}
  OfxStatus status() const { return status_; }

 private:
  OfxStatus status_;
};

// The suites of the host that loaded the plug-in. Written by setHost and at Load, before any
// other action; only read afterwards, from any thread.
struct host_suites {
  const OfxHost* host = nullptr;
  const OfxPropertySuiteV1* property = nullptr;
  const OfxImageEffectSuiteV1* effect = nullptr;
  const OfxParameterSuiteV1* parameter = nullptr;
  const OfxMultiThreadSuiteV1* threads = nullptr;  // optional: without it, renders on one thread
  const OfxMemorySuiteV1* memory = nullptr;        // optional
  const OfxMessageSuiteV2* message2 = nullptr;     // optional, like version 1
  const OfxMessageSuiteV1* message1 = nullptr;
};

const host_suites& suites();
void set_host(OfxHost* host);
// Fetches the suites from the host set; a failure naming a required suite the host lacks.
void fetch_suites();

// An error message about `handle` (an effect instance or descriptor, or null): persistent where
// the host has version 2 of the message suite, so that it stays shown until the next good render.
// Returns whether a persistent message was set.
bool post_error(void* handle, const std::string& text);
void clear_persistent_message(void* handle);

// One property set, every access checked: a status other than OK becomes a failure naming the
// property.
class property_set {
 public:
  explicit property_set(OfxPropertySetHandle handle) : handle_(handle) {}
  OfxPropertySetHandle handle() const { return handle_; }

  void set(const char* name, const char* value, int index = 0) const;
  void set(const char* name, const std::string& value, int index = 0) const {
    set(name, value.c_str(), index);
  }
  void set(const char* name, int value, int index = 0) const;
  void set(const char* name, double value, int index = 0) const;
  void set_pointer(const char* name, void* value, int index = 0) const;
  void set_strings(const char* name, const std::vector<const char*>& values) const;
  void set_doubles(const char* name, const std::vector<double>& values) const;

  std::string get_string(const char* name, int index = 0) const;
  int get_int(const char* name, int index = 0) const;
  double get_double(const char* name, int index = 0) const;
  void* get_pointer(const char* name, int index = 0) const;
  std::array<int, 4> get_int4(const char* name) const;
  std::array<double, 4> get_double4(const char* name) const;
  std::array<double, 2> get_double2(const char* name) const;
  int dimension(const char* name) const;

  // The value when the set has the property, `fallback` when it has not.
  std::string get_string_or(const char* name, const std::string& fallback) const;
  double get_double_or(const char* name, double fallback) const;
  int get_int_or(const char* name, int fallback) const;

 private:
  OfxPropertySetHandle handle_;
};

// Raises a failure for a status other than OK, saying what was being done.
void check(OfxStatus status, const std::string& what);

}  // namespace ldw_ofx

#endif  // LDW_OFX_HOST_SUITES_H
