/*
 * Keeps the host and its suites in one global, g_suites, and wraps the host's property and message
 * calls. The order is set_host, then fetch_suites, then everything else, because the property
 * accessors use the property suite without testing for it. A status passed to check comes back as
 * a failure exception carrying a line of text, while the get_..._or readers swallow it and return
 * their fallback. The global has no lock, so it must not be rewritten while other threads read it.
 */
#include "ofx/host_suites.h"

namespace ldw_ofx {
namespace {

host_suites g_suites;

// A missing host, a host without fetchSuite and a suite the host does not serve may all end as
// null; fetch_suites decides which nulls are errors.
const void* fetch(const char* name, int version) {
  if (g_suites.host == nullptr || g_suites.host->fetchSuite == nullptr) return nullptr;
  return g_suites.host->fetchSuite(g_suites.host->host, name, version);
}

// Words for the end of a failure's message; a status not listed keeps its number, so it can still
// be looked up.
std::string status_text(OfxStatus s) {
  switch (s) {
    case kOfxStatFailed:
      return "failed";
    case kOfxStatErrUnknown:
      return "unknown to the host";
    case kOfxStatErrBadHandle:
      return "bad handle";
    case kOfxStatErrBadIndex:
      return "bad index";
    case kOfxStatErrValue:
      return "bad value";
    case kOfxStatErrMemory:
      return "out of memory";
    case kOfxStatErrUnsupported:
      return "unsupported";
    default:
      return "status " + std::to_string(s);
  }
}

}  // namespace

const host_suites& suites() {
  return g_suites;
}

// Assigning a fresh struct drops suites fetched from an earlier host, so none of its pointers can
// be used with the new one. fetch_suites has to run again before any property access.
void set_host(OfxHost* host) {
  g_suites = host_suites{};
  g_suites.host = host;
}

void fetch_suites() {
  if (g_suites.host == nullptr) throw failure(kOfxStatErrMissingHostFeature, "no host was set");
  g_suites.property = static_cast<const OfxPropertySuiteV1*>(fetch(kOfxPropertySuite, 1));
  g_suites.effect = static_cast<const OfxImageEffectSuiteV1*>(fetch(kOfxImageEffectSuite, 1));
  g_suites.parameter = static_cast<const OfxParameterSuiteV1*>(fetch(kOfxParameterSuite, 1));
  g_suites.threads = static_cast<const OfxMultiThreadSuiteV1*>(fetch(kOfxMultiThreadSuite, 1));
  g_suites.memory = static_cast<const OfxMemorySuiteV1*>(fetch(kOfxMemorySuite, 1));
  g_suites.message2 = static_cast<const OfxMessageSuiteV2*>(fetch(kOfxMessageSuite, 2));
  // Version 2 of the message suite begins with the same message function as version 1, so its
  // pointer can be read as a version 1 suite. Version 1 is fetched only when version 2 is absent,
  // and message1 is therefore set whenever message2 is.
  g_suites.message1 = g_suites.message2 != nullptr
                          ? reinterpret_cast<const OfxMessageSuiteV1*>(g_suites.message2)
                          : static_cast<const OfxMessageSuiteV1*>(fetch(kOfxMessageSuite, 1));
  // Names the first required suite that is null, in the order property, effect, parameter. The
  // thread, memory and message suites may stay null without a failure.
  const char* missing = g_suites.property == nullptr    ? kOfxPropertySuite
                        : g_suites.effect == nullptr    ? kOfxImageEffectSuite
                        : g_suites.parameter == nullptr ? kOfxParameterSuite
                                                        : nullptr;
  if (missing != nullptr)
    throw failure(kOfxStatErrMissingHostFeature,
                  std::string("the host does not serve the ") + missing + " (version 1)");
}

// Tries the persistent message first, which needs version 2 and a handle. If that is not possible
// or the host refuses, it falls back to a plain message and returns false, even when that one was
// shown. The text goes through "%s" so that a percent sign in it, say from a path, is not read as
// a format.
bool post_error(void* handle, const std::string& text) {
  if (g_suites.message2 != nullptr && handle != nullptr &&
      g_suites.message2->setPersistentMessage(handle, kOfxMessageError, "", "%s", text.c_str()) ==
          kOfxStatOK)
    return true;
  if (g_suites.message1 != nullptr)
    g_suites.message1->message(handle, kOfxMessageError, "", "%s", text.c_str());
  return false;
}

void clear_persistent_message(void* handle) {
  if (g_suites.message2 != nullptr && handle != nullptr)
    g_suites.message2->clearPersistentMessage(handle);
}

// Only the out-of-memory status reaches the caller unchanged; others become kOfxStatFailed, with
// the original kept in the text. A bad index while reading property P gives "reading property P:
// bad index".
void check(OfxStatus status, const std::string& what) {
  if (status != kOfxStatOK)
    throw failure(status == kOfxStatErrMemory ? status : kOfxStatFailed,
                  what + ": " + status_text(status));
}

namespace {

std::string about(const char* name) {
  return std::string("property ") + name;
}

// Dereferences without a null test: valid only after fetch_suites has succeeded.
const OfxPropertySuiteV1& props() {
  return *g_suites.property;
}

}  // namespace

// The setters are const because they write to the host's property set, not to this object, which
// holds just the handle.
void property_set::set(const char* name, const char* value, int index) const {
  check(props().propSetString(handle_, name, index, value), "setting " + about(name));
}
void property_set::set(const char* name, int value, int index) const {
  check(props().propSetInt(handle_, name, index, value), "setting " + about(name));
}
void property_set::set(const char* name, double value, int index) const {
  check(props().propSetDouble(handle_, name, index, value), "setting " + about(name));
}
void property_set::set_pointer(const char* name, void* value, int index) const {
  check(props().propSetPointer(handle_, name, index, value), "setting " + about(name));
}
// Hands over the whole list in one call, the vector's size being the count.
void property_set::set_strings(const char* name, const std::vector<const char*>& values) const {
  check(props().propSetStringN(handle_, name, int(values.size()), values.data()),
        "setting " + about(name));
}
void property_set::set_doubles(const char* name, const std::vector<double>& values) const {
  check(props().propSetDoubleN(handle_, name, int(values.size()), values.data()),
        "setting " + about(name));
}

// The characters belong to the host, so they are copied into a string before returning. A null
// value with an OK status reads as empty.
std::string property_set::get_string(const char* name, int index) const {
  char* value = nullptr;
  check(props().propGetString(handle_, name, index, &value), "reading " + about(name));
  return value != nullptr ? std::string(value) : std::string();
}
int property_set::get_int(const char* name, int index) const {
  int value = 0;
  check(props().propGetInt(handle_, name, index, &value), "reading " + about(name));
  return value;
}
double property_set::get_double(const char* name, int index) const {
  double value = 0;
  check(props().propGetDouble(handle_, name, index, &value), "reading " + about(name));
  return value;
}
void* property_set::get_pointer(const char* name, int index) const {
  void* value = nullptr;
  check(props().propGetPointer(handle_, name, index, &value), "reading " + about(name));
  return value;
}
// Asks for four values in a single call, so the array is returned only if the host delivers them
// together.
std::array<int, 4> property_set::get_int4(const char* name) const {
  std::array<int, 4> v{};
  check(props().propGetIntN(handle_, name, 4, v.data()), "reading " + about(name));
  return v;
}
std::array<double, 4> property_set::get_double4(const char* name) const {
  std::array<double, 4> v{};
  check(props().propGetDoubleN(handle_, name, 4, v.data()), "reading " + about(name));
  return v;
}
std::array<double, 2> property_set::get_double2(const char* name) const {
  std::array<double, 2> v{};
  check(props().propGetDoubleN(handle_, name, 2, v.data()), "reading " + about(name));
  return v;
}
int property_set::dimension(const char* name) const {
  int n = 0;
  check(props().propGetDimension(handle_, name, &n), "reading " + about(name));
  return n;
}

// Does not go through check: whatever the reason for a status other than OK, the fallback is
// returned and nothing is thrown. A null value counts as absent too, but an empty string is
// returned as it is.
std::string property_set::get_string_or(const char* name, const std::string& fallback) const {
  char* value = nullptr;
  if (props().propGetString(handle_, name, 0, &value) != kOfxStatOK || value == nullptr)
    return fallback;
  return value;
}
// The status decides, not the value: a stored 0 is returned as 0 and does not trigger the
// fallback.
double property_set::get_double_or(const char* name, double fallback) const {
  double value = 0;
  return props().propGetDouble(handle_, name, 0, &value) == kOfxStatOK ? value : fallback;
}
int property_set::get_int_or(const char* name, int fallback) const {
  int value = 0;
  return props().propGetInt(handle_, name, 0, &value) == kOfxStatOK ? value : fallback;
}

}  // namespace ldw_ofx
