/*
 * Runs an OpenFX plug-in inside a test process: it loads the binary, hands it C tables of suite
 * functions, drives it with actions and keeps a list of the wrong calls it makes as faults. The
 * suite functions get no host argument, so they reach the host through g_host and the tile being
 * rendered through the thread-local t_render. Handles are plain addresses of the structs defined
 * here, which is why those structs sit behind unique_ptr and must not move. A test constructs the
 * host, calls load_and_describe, creates an instance, gives it a source and renders. Instances
 * must go before the host, since their destructor still sends an action through it.
 */
#include "test_host.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <set>
#include <stdexcept>
#include <thread>

#include "ofx_api/ofx_memory.h"
#include "ofx_api/ofx_message.h"
#include "ofx_api/ofx_multithread.h"
#include "ofx_api/ofx_property.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

using ofx_test::host;
using ofx_test::instance;

// ---- property sets ------------------------------------------------------------------------------

// One property: its type ('i', 'd', 's', 'p'), its dimension (0: any), its values and defaults.
struct property_value {
  // Picks which of the four vector pairs below holds the data. The def_ functions fill only that
  // pair, and find() refuses access under any other type.
  char type = 'i';
  // The upper limit for indices and counts on writes; reads are limited by the number of values
  // held now. With 0 the list grows as the plug-in writes to it.
  int dimension = 1;
  std::vector<int> i, i0;
  std::vector<double> d, d0;
  std::vector<std::string> s, s0;
  std::vector<void*> p, p0;
  // The number of values held now, not the declared dimension: a property of dimension 0 begins at
  // 0 and counts what has been set since.
  std::size_t size() const {
    return type == 'i' ? i.size() : type == 'd' ? d.size() : type == 's' ? s.size() : p.size();
  }
  // Copies the whole default vectors, so the length goes back too: a list that grew to three
  // entries from an empty default is empty again. The pairs not in use are empty on both sides.
  void reset() {
    i = i0;
    d = d0;
    s = s0;
    p = p0;
  }
};

// The object behind an OfxPropertySetHandle. The def_ functions take no lock and belong to the
// time before the handle is given out; the reads and writes after that lock the mutex. A property
// has to be defined here before the plug-in can touch it, because the suite refuses unknown names.
struct OfxPropertySetStruct {
  std::string what;  // which object, for the faults
  std::map<std::string, property_value> props;
  // Not recursive, so no method may call another locking one. The suite functions call fault()
  // with this lock held, and that takes the host's mutex next; code that holds the host's mutex
  // must therefore not lock a property set, or two threads could wait for each other.
  mutable std::mutex mutex;

  explicit OfxPropertySetStruct(std::string w = "") : what(std::move(w)) {}
  // Written by hand because a std::mutex cannot be copied; the new set gets its own. The source is
  // read without locking, so nobody may be writing to it meanwhile.
  OfxPropertySetStruct(const OfxPropertySetStruct& o) : what(o.what), props(o.props) {}
  // Takes over the label in `what` as well, so callers that copy a descriptor's properties set
  // `what` again afterwards to keep the fault texts right.
  OfxPropertySetStruct& operator=(const OfxPropertySetStruct& o) {
    what = o.what;
    props = o.props;
    return *this;
  }

  // Creates the property or redefines it, and sets value and default alike, so that a reset
  // returns to v. For example, def_i(name, 4, {0, 0, 64, 32}) gives four ints, of which propSetInt
  // accepts indices 0 to 3.
  void def_i(const char* name, int dim, std::vector<int> v) {
    property_value& pv = props[name];
    pv.type = 'i';
    pv.dimension = dim;
    pv.i = pv.i0 = std::move(v);
  }
  void def_d(const char* name, int dim, std::vector<double> v) {
    property_value& pv = props[name];
    pv.type = 'd';
    pv.dimension = dim;
    pv.d = pv.d0 = std::move(v);
  }
  void def_s(const char* name, int dim, std::vector<std::string> v) {
    property_value& pv = props[name];
    pv.type = 's';
    pv.dimension = dim;
    pv.s = pv.s0 = std::move(v);
  }
  void def_p(const char* name, int dim, std::vector<void*> v) {
    property_value& pv = props[name];
    pv.type = 'p';
    pv.dimension = dim;
    pv.p = pv.p0 = std::move(v);
  }
  // Host-side reads and writes.
  std::string str(const char* name, int index = 0) const {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = props.find(name);
    return it != props.end() && index < int(it->second.s.size()) ? it->second.s[index] : "";
  }
  std::vector<std::string> strs(const char* name) const {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = props.find(name);
    return it != props.end() ? it->second.s : std::vector<std::string>{};
  }
  // Returns a copy, so the caller can go on without the lock. An unknown name or another type
  // gives an empty vector, which callers that index the result must rule out by defining the
  // property first.
  std::vector<double> dbls(const char* name) const {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = props.find(name);
    return it != props.end() ? it->second.d : std::vector<double>{};
  }
  std::vector<int> ints(const char* name) const {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = props.find(name);
    return it != props.end() ? it->second.i : std::vector<int>{};
  }
  // The first pointer, or null where there is none. get_value and clipGetRegionOfDefinition use it
  // on "ofx_test_owner" to get from a bare handle to its instance; descriptors lack that property
  // and so yield null.
  void* ptr(const char* name) const {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = props.find(name);
    return it != props.end() && !it->second.p.empty() ? it->second.p[0] : nullptr;
  }
  // The host's own writes skip the type and dimension checks of prop_set and leave the default
  // alone. The property must exist: at() throws std::out_of_range otherwise.
  void put_s(const char* name, std::vector<std::string> v) {
    std::lock_guard<std::mutex> lock(mutex);
    props.at(name).s = std::move(v);
  }
  void put_d(const char* name, std::vector<double> v) {
    std::lock_guard<std::mutex> lock(mutex);
    props.at(name).d = std::move(v);
  }
  void put_i(const char* name, std::vector<int> v) {
    std::lock_guard<std::mutex> lock(mutex);
    props.at(name).i = std::move(v);
  }
  void put_p(const char* name, void* v) {
    std::lock_guard<std::mutex> lock(mutex);
    props.at(name).p = {v};
  }
};

// ---- the host's objects
// ---------------------------------------------------------------------------

struct param_object {  // OfxParamStruct
  // One of the OFX type strings. It decides how many values there are and how the variable
  // arguments of the get and set calls are read.
  std::string type;
  std::string name;
  OfxPropertySetStruct props;
  std::vector<double> value;  // for all time, when there are no keys
  // Sorted by time, which value_at and paramGetKeyTime rely on. Once there is a key, `value` is no
  // longer read.
  std::map<double, std::vector<double>> keys;
  bool user_set = false;  // a point without a value takes its default through the project
};
struct OfxParamStruct : param_object {};

struct OfxParamSetStruct {
  // Held by pointer because the plug-in keeps the addresses as handles; growing the vector moves
  // the pointers but not the parameters.
  std::vector<std::unique_ptr<OfxParamStruct>> params;
  OfxPropertySetStruct props{"parameter set"};
  // Names are unique within a set, since paramDefine refuses a second one, so the first match is
  // the only one. Null when there is none.
  OfxParamStruct* find(const std::string& name) const {
    for (const auto& p : params)
      if (p->name == name) return p.get();
    return nullptr;
  }
};

struct OfxImageClipStruct {
  std::string name;
  OfxPropertySetStruct props;
};

struct OfxImageEffectStruct {
  OfxPropertySetStruct props;
  OfxParamSetStruct params;
  std::vector<std::unique_ptr<OfxImageClipStruct>> clips;
  // Null marks a descriptor. clipDefine refuses effects that have an owner, and post() uses the
  // owner to choose whose message list a text goes to.
  instance::impl* owner = nullptr;  // instances only
  OfxImageClipStruct* clip(const std::string& name) const {
    for (const auto& c : clips)
      if (c->name == name) return c.get();
    return nullptr;
  }
};

struct OfxImageMemoryStruct {
  std::unique_ptr<std::uint8_t[]> bytes;
  // Counts nested locks. The block does not move, so a lock only adds one here and hands out the
  // same address; freeing with a count above zero is recorded as a fault.
  int locks = 0;
};

struct OfxMutex {
  // Recursive because mutexCreate may lock it several times in a row on the creating thread, and
  // because mutexTryLock then succeeds again for the thread that holds it.
  std::recursive_mutex mutex;
};

namespace {

// Pixels plus the way to walk them. With negative rows `data` points at the last row in memory and
// row_bytes is below zero, so at() works the same for both layouts. It is shared by pointer: an
// image handed out stays alive even after the instance has dropped it from its cache.
struct image_storage {
  std::vector<std::uint8_t> bytes;
  std::uint8_t* data = nullptr;  // the pixel at (x1, y1)
  OfxRectI bounds{};
  int row_bytes = 0;
};

// What a render on this thread hands out: set by the host around each tile's actions.
struct render_context {
  // The context lives on the stack of the render worker, and its policy points into the caller's
  // request; both outlast the render action, but no longer use is allowed.
  instance::impl* inst = nullptr;
  double scale = 1;
  const ofx_test::image_policy* policy = nullptr;
  bool have_roi = false;
  OfxRectD roi{};
  std::shared_ptr<image_storage> output;
};
// Per thread, so that tiles can render side by side, each with its own output. Threads started by
// multiThread do not inherit it, so an image request from one of them is a fault.
thread_local render_context* t_render = nullptr;
// 0 means that the machine's own count is reported, held between 1 and 8; see multiThreadNumCPUs.
// This setting and the two after it belong to the process, not to one host, and last until set
// again.
std::atomic<unsigned> g_cpus{0};
std::atomic<bool> g_multithread_suite{true};
std::atomic<bool> g_memory_pattern{true};
// Set only on threads started by multiThread; any other thread reports index 0 and not spawned.
thread_local unsigned t_thread_index = 0;
thread_local bool t_spawned = false;

}  // namespace

// What the suite functions share across threads. The mutex covers the registries, and it is held
// for single lookups and changes only, not while an action runs, because the plug-in calls back
// into functions that lock it.
struct host::impl {
  host* self = nullptr;
  OfxHost record{};
  OfxPropertySetStruct host_props{"host"};
  mutable std::mutex mutex;  // faults, messages, registries
  std::vector<std::string> faults;
  std::vector<ofx_test::message> messages;
  // Lets a handle be checked by address before it is dereferenced. An effect has to be entered
  // before the first action that names it, or effect_of refuses the plug-in's calls.
  std::set<const OfxImageEffectStruct*> effects;  // every live descriptor and instance
  // Owns the property set of each image handed out until clipReleaseImage. The key is the address
  // of the set itself.
  std::map<OfxPropertySetHandle, std::unique_ptr<OfxPropertySetStruct>> images;
  // Holds a share in the pixels for as long as the image is out, so that set_source may drop the
  // cached copy without pulling it from under the plug-in.
  std::map<OfxPropertySetHandle, std::shared_ptr<image_storage>> image_storages;
  // Blocks from both the image-memory calls and the memory suite, with the size asked for. What is
  // left here is what outstanding_memory counts.
  std::map<void*, std::size_t> memory;
  std::unique_ptr<OfxImageEffectStruct> descriptor;
  std::map<std::string, std::unique_ptr<OfxImageEffectStruct>> context_descriptors;

  // Locks the mutex itself, so code already holding it pushes to `faults` directly instead, as
  // clipReleaseImage and the free functions do.
  void fault(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex);
    faults.push_back(text);
  }
  // Compares addresses only and does not look at what e points to, which makes it usable on any
  // pointer the plug-in passes.
  bool known_effect(const void* e) const {
    std::lock_guard<std::mutex> lock(mutex);
    return effects.count(static_cast<const OfxImageEffectStruct*>(e)) != 0;
  }
};

struct instance::impl {
  host::impl* h = nullptr;
  std::unique_ptr<OfxImageEffectStruct> effect;
  // Source pictures by render scale. Lookups need the exact double, so a render at 0.5 finds only
  // a plate that was set with 0.5.
  std::map<double, ofx_test::plate> plates;
  bool rod_set = false;
  OfxRectD rod{};
  bool connected = true;
  double pixel_aspect = 1;
  int channels = 4;
  ofx_test::sample_type type = ofx_test::sample_type::byte;
  mutable std::mutex mutex;
  std::vector<ofx_test::message> messages;
  std::string persistent;
  // Whole-plate source images by render scale, made once and handed out again (the host's own
  // image of the source); and the output image kept for a render that reuses it.
  std::map<double, std::shared_ptr<image_storage>> whole_sources;
  std::shared_ptr<image_storage> kept_output;

  // The source's region in canonical coordinates, which do not depend on the render scale. An
  // explicit region wins; next comes the plate at scale 1, then the plate with the smallest scale,
  // divided back up. A lone 960 x 540 plate at 0.5 with square pixels gives 1920 x 1080; a
  // 720-wide plate at scale 1 with aspect 2 gives a width of 1440. Without plates the region is
  // empty.
  OfxRectD source_rod() const {
    if (rod_set) return rod;
    auto it = plates.find(1.0);
    if (it != plates.end())
      return OfxRectD{0, 0, it->second.width * pixel_aspect, double(it->second.height)};
    if (!plates.empty()) {
      const double s = plates.begin()->first;
      const ofx_test::plate& p = plates.begin()->second;
      return OfxRectD{0, 0, p.width * pixel_aspect / s, p.height / s};
    }
    return OfxRectD{0, 0, 0, 0};
  }
};

namespace {

// The C signatures of the suites leave no room for a host pointer, hence this global and the limit
// to one host. The constructor sets it before the plug-in's first call and the destructor clears
// it after the last.
host::impl* g_host = nullptr;  // the host of the loaded plug-in (one at a time)

void fault(const std::string& text) {
  if (g_host != nullptr) g_host->fault(text);
}

// ---- the property suite -------------------------------------------------------------------------

OfxPropertySetStruct* set_of(OfxPropertySetHandle h) {
  // The handle is the struct's own address, so the cast is the exact inverse of handle_of. Null
  // stays null and has to be caught by the caller.
  return reinterpret_cast<OfxPropertySetStruct*>(h);
}

// The property `name` of type `type` in `h`, or the status refusing it (recorded as a fault).
OfxStatus find(OfxPropertySetHandle h, const char* name, char type, property_value** out,
               const char* call) {
  // Shared entry check of the get and set templates. The caller holds the set's mutex when h is
  // not null, and must keep it while using *out, which points into the map. *out is written only
  // on success.
  if (h == nullptr) {
    fault(std::string(call) + " on a null property set");
    return kOfxStatErrBadHandle;
  }
  if (name == nullptr) {
    fault(std::string(call) + " without a property name");
    return kOfxStatErrUnknown;
  }
  OfxPropertySetStruct* s = set_of(h);
  auto it = s->props.find(name);
  if (it == s->props.end()) {
    fault(std::string(call) + ": " + s->what + " has no property " + name);
    return kOfxStatErrUnknown;
  }
  // No conversion between types: reading an int property through propGetDouble is refused with
  // kOfxStatErrValue, even if the number would fit.
  if (it->second.type != type) {
    fault(std::string(call) + ": property " + name + " of " + s->what + " has type " +
          it->second.type + ", not " + type);
    return kOfxStatErrValue;
  }
  *out = &it->second;
  return kOfxStatOK;
}

// Maps a C++ type to its vector in property_value, so that one template body serves all four
// property types. Callers check the type tag first through find().
template <class T>
std::vector<T>& values_of(property_value& v);
template <>
std::vector<int>& values_of<int>(property_value& v) {
  return v.i;
}
template <>
std::vector<double>& values_of<double>(property_value& v) {
  return v.d;
}
template <>
std::vector<std::string>& values_of<std::string>(property_value& v) {
  return v.s;
}
template <>
std::vector<void*>& values_of<void*>(property_value& v) {
  return v.p;
}

// T is the stored type, Type its tag, V what the C call passes. The mutex is locked by hand
// because h may be null and find() is the one to report that; the single exit at the end keeps
// lock and unlock paired.
template <class T, char Type, class V>
OfxStatus prop_set(OfxPropertySetHandle h, const char* name, int index, V value) {
  property_value* p = nullptr;
  if (h != nullptr) set_of(h)->mutex.lock();
  OfxStatus s = find(h, name, Type, &p, "propSet");
  if (s == kOfxStatOK) {
    std::vector<T>& vals = values_of<T>(*p);
    // A dimension of 4 admits indices 0 to 3; a dimension of 0 has no upper limit, only the check
    // against negative ones.
    if (index < 0 || (p->dimension > 0 && index >= p->dimension)) {
      fault(std::string("propSet: index ") + std::to_string(index) + " of " + name);
      s = kOfxStatErrBadIndex;
    } else {
      // Grows an open list up to the index, filling any gap with empty values. With two options
      // held, writing index 2 appends one, while writing index 4 gives five, with 2 and 3 empty.
      if (index >= int(vals.size())) vals.resize(std::size_t(index) + 1);
      vals[std::size_t(index)] = T(value);
    }
  }
  if (h != nullptr) set_of(h)->mutex.unlock();
  return s;
}

// Writes the first `count` values. A fixed property keeps the values beyond them, while an open
// list takes `count` as its new length.
template <class T, char Type, class V>
OfxStatus prop_set_n(OfxPropertySetHandle h, const char* name, int count, const V* values) {
  property_value* p = nullptr;
  if (h != nullptr) set_of(h)->mutex.lock();
  OfxStatus s = find(h, name, Type, &p, "propSetN");
  if (s == kOfxStatOK) {
    // The checks come before any write, so a refused call changes nothing. A count of 0 with a
    // null array is accepted and empties an open list.
    if (count < 0 || (p->dimension > 0 && count > p->dimension) || (count > 0 && !values)) {
      fault(std::string("propSetN: count ") + std::to_string(count) + " of " + name);
      s = kOfxStatErrBadIndex;
    } else {
      std::vector<T>& vals = values_of<T>(*p);
      if (p->dimension == 0) vals.resize(std::size_t(count));
      for (int k = 0; k < count; ++k)
        vals[std::size_t(k)] = T(values[k]);
    }
  }
  if (h != nullptr) set_of(h)->mutex.unlock();
  return s;
}

// The bound is the number of values held, not the dimension, so an open list with nothing in it
// refuses index 0. conv turns the stored value into what the C caller receives: the value itself,
// or a char pointer for strings.
template <class T, char Type, class Out, class Conv>
OfxStatus prop_get(OfxPropertySetHandle h, const char* name, int index, Out* value, Conv conv) {
  property_value* p = nullptr;
  if (h != nullptr) set_of(h)->mutex.lock();
  OfxStatus s = find(h, name, Type, &p, "propGet");
  if (s == kOfxStatOK) {
    std::vector<T>& vals = values_of<T>(*p);
    if (value == nullptr || index < 0 || index >= int(vals.size())) {
      fault(std::string("propGet: index ") + std::to_string(index) + " of " + name + " (" +
            std::to_string(vals.size()) + " values)");
      s = kOfxStatErrBadIndex;
    } else {
      *value = conv(vals[std::size_t(index)]);
    }
  }
  if (h != nullptr) set_of(h)->mutex.unlock();
  return s;
}

template <class T, char Type, class Out, class Conv>
OfxStatus prop_get_n(OfxPropertySetHandle h, const char* name, int count, Out* values, Conv conv) {
  property_value* p = nullptr;
  if (h != nullptr) set_of(h)->mutex.lock();
  OfxStatus s = find(h, name, Type, &p, "propGetN");
  if (s == kOfxStatOK) {
    std::vector<T>& vals = values_of<T>(*p);
    // Asking for more values than there are fails as a whole and leaves the caller's array
    // untouched; asking for fewer gives the first ones.
    if (values == nullptr || count < 0 || count > int(vals.size())) {
      fault(std::string("propGetN: count ") + std::to_string(count) + " of " + name + " (" +
            std::to_string(vals.size()) + " values)");
      s = kOfxStatErrBadIndex;
    } else {
      for (int k = 0; k < count; ++k)
        values[k] = conv(vals[std::size_t(k)]);
    }
  }
  if (h != nullptr) set_of(h)->mutex.unlock();
  return s;
}

auto same = [](auto v) { return v; };
// Takes the string by reference on purpose: the pointer leads into the stored property and would
// dangle if it came from a copy. It holds until that property is written again or its set goes
// away.
auto c_str = [](std::string& v) { return const_cast<char*>(v.c_str()); };

OfxStatus propSetPointer(OfxPropertySetHandle h, const char* n, int i, void* v) {
  return prop_set<void*, 'p'>(h, n, i, v);
}
OfxStatus propSetString(OfxPropertySetHandle h, const char* n, int i, const char* v) {
  // A null string is stored as "", because std::string must not be built from a null pointer.
  return prop_set<std::string, 's'>(h, n, i, v != nullptr ? v : "");
}
OfxStatus propSetDouble(OfxPropertySetHandle h, const char* n, int i, double v) {
  return prop_set<double, 'd'>(h, n, i, v);
}
OfxStatus propSetInt(OfxPropertySetHandle h, const char* n, int i, int v) {
  return prop_set<int, 'i'>(h, n, i, v);
}
OfxStatus propSetPointerN(OfxPropertySetHandle h, const char* n, int c, void* const* v) {
  return prop_set_n<void*, 'p'>(h, n, c, v);
}
OfxStatus propSetStringN(OfxPropertySetHandle h, const char* n, int c, const char* const* v) {
  // Null entries are refused here, before prop_set_n would build a std::string from each. A null
  // array passes through, and prop_set_n refuses it when c is above 0.
  for (int k = 0; k < c; ++k)
    if (v != nullptr && v[k] == nullptr) return kOfxStatErrValue;
  return prop_set_n<std::string, 's'>(h, n, c, v);
}
OfxStatus propSetDoubleN(OfxPropertySetHandle h, const char* n, int c, const double* v) {
  return prop_set_n<double, 'd'>(h, n, c, v);
}
OfxStatus propSetIntN(OfxPropertySetHandle h, const char* n, int c, const int* v) {
  return prop_set_n<int, 'i'>(h, n, c, v);
}
OfxStatus propGetPointer(OfxPropertySetHandle h, const char* n, int i, void** v) {
  return prop_get<void*, 'p'>(h, n, i, v, same);
}
OfxStatus propGetString(OfxPropertySetHandle h, const char* n, int i, char** v) {
  return prop_get<std::string, 's'>(h, n, i, v, c_str);
}
OfxStatus propGetDouble(OfxPropertySetHandle h, const char* n, int i, double* v) {
  return prop_get<double, 'd'>(h, n, i, v, same);
}
OfxStatus propGetInt(OfxPropertySetHandle h, const char* n, int i, int* v) {
  return prop_get<int, 'i'>(h, n, i, v, same);
}
OfxStatus propGetPointerN(OfxPropertySetHandle h, const char* n, int c, void** v) {
  return prop_get_n<void*, 'p'>(h, n, c, v, same);
}
OfxStatus propGetStringN(OfxPropertySetHandle h, const char* n, int c, char** v) {
  return prop_get_n<std::string, 's'>(h, n, c, v, c_str);
}
OfxStatus propGetDoubleN(OfxPropertySetHandle h, const char* n, int c, double* v) {
  return prop_get_n<double, 'd'>(h, n, c, v, same);
}
OfxStatus propGetIntN(OfxPropertySetHandle h, const char* n, int c, int* v) {
  return prop_get_n<int, 'i'>(h, n, c, v, same);
}
OfxStatus propReset(OfxPropertySetHandle h, const char* name) {
  // A null argument gives only a status here and no fault, unlike the get and set calls. The test
  // must precede the lock, which dereferences the handle.
  if (h == nullptr || name == nullptr) return kOfxStatErrBadHandle;
  std::lock_guard<std::mutex> lock(set_of(h)->mutex);
  auto it = set_of(h)->props.find(name);
  if (it == set_of(h)->props.end()) {
    fault(std::string("propReset: no property ") + name);
    return kOfxStatErrUnknown;
  }
  it->second.reset();
  return kOfxStatOK;
}
// Reports the number of values held now. After the plug-in has set options 0, 1 and 2 of a choice,
// this gives 3, although the property was defined with dimension 0.
OfxStatus propGetDimension(OfxPropertySetHandle h, const char* name, int* count) {
  if (h == nullptr || name == nullptr || count == nullptr) return kOfxStatErrBadHandle;
  std::lock_guard<std::mutex> lock(set_of(h)->mutex);
  auto it = set_of(h)->props.find(name);
  if (it == set_of(h)->props.end()) {
    fault(std::string("propGetDimension: ") + set_of(h)->what + " has no property " + name);
    return kOfxStatErrUnknown;
  }
  *count = int(it->second.size());
  return kOfxStatOK;
}

// Filled by position: the entries must stand in the order of the suite struct's members, since the
// plug-in calls them through those slots. The same goes for the other suite tables.
const OfxPropertySuiteV1 kPropertySuite = {
    propSetPointer, propSetString,  propSetDouble,   propSetInt,     propSetPointerN,
    propSetStringN, propSetDoubleN, propSetIntN,     propGetPointer, propGetString,
    propGetDouble,  propGetInt,     propGetPointerN, propGetStringN, propGetDoubleN,
    propGetIntN,    propReset,      propGetDimension};

OfxPropertySetHandle handle_of(OfxPropertySetStruct* s) {
  // Gives out the address without any share in ownership, so the set has to outlive each use of
  // the handle. Argument sets on the stack satisfy this because send() returns before they go.
  return reinterpret_cast<OfxPropertySetHandle>(s);
}

// ---- what the host defines on each object -------------------------------------------------------

void define_effect_descriptor(OfxPropertySetStruct& s) {
  s.def_s(kOfxPropLabel, 1, {""});
  s.def_s(kOfxImageEffectPluginPropGrouping, 1, {""});
  s.def_s(kOfxPropPluginDescription, 1, {""});
  // Open and empty: the plug-in adds one entry for each context it supports, and load_and_describe
  // then describes it in each of them.
  s.def_s(kOfxImageEffectPropSupportedContexts, 0, {});
  s.def_s(kOfxImageEffectPropSupportedPixelDepths, 0, {});
  s.def_i(kOfxImageEffectPropSupportsTiles, 1, {1});
  s.def_i(kOfxImageEffectPropSupportsMultiResolution, 1, {1});
  s.def_i(kOfxImageEffectPropMultipleClipDepths, 1, {0});
  s.def_i(kOfxImageEffectPropTemporalClipAccess, 1, {0});
  s.def_s(kOfxImageEffectPluginRenderThreadSafety, 1, {kOfxImageEffectRenderInstanceSafe});
  s.def_i(kOfxImageEffectPluginPropHostFrameThreading, 1, {1});
}

// The label starts as the name and the component list starts empty, so a clip reports no
// components until the plug-in adds some.
void define_clip_descriptor(OfxPropertySetStruct& s, const std::string& name) {
  s.def_s(kOfxPropName, 1, {name});
  s.def_s(kOfxPropLabel, 1, {name});
  s.def_s(kOfxImageEffectPropSupportedComponents, 0, {});
  s.def_i(kOfxImageEffectPropSupportsTiles, 1, {1});
  s.def_i(kOfxImageClipPropOptional, 1, {0});
  s.def_i(kOfxImageClipPropIsMask, 1, {0});
}

// Gives a new parameter the properties of its type and returns false for a type it does not know.
// The common ones are set before the type is tested, so paramDefine has to discard the object on
// false. Groups and pages keep just the common properties.
bool define_param(OfxPropertySetStruct& s, const std::string& type, const std::string& name) {
  s.def_s(kOfxPropName, 1, {name});
  s.def_s(kOfxPropLabel, 1, {name});
  s.def_s(kOfxParamPropScriptName, 1, {name});
  s.def_s(kOfxParamPropHint, 1, {""});
  s.def_i(kOfxParamPropAnimates, 1, {1});
  if (type == kOfxParamTypeDouble) {
    s.def_d(kOfxParamPropDefault, 1, {0});
    // The widest finite range stands for no limit. These bounds are properties for the plug-in to
    // read; set_value and value_at do not clamp to them.
    s.def_d(kOfxParamPropMin, 1, {-DBL_MAX});
    s.def_d(kOfxParamPropMax, 1, {DBL_MAX});
    s.def_d(kOfxParamPropDisplayMin, 1, {-DBL_MAX});
    s.def_d(kOfxParamPropDisplayMax, 1, {DBL_MAX});
    s.def_d(kOfxParamPropIncrement, 1, {1});
    s.def_i(kOfxParamPropDigits, 1, {2});
    s.def_s(kOfxParamPropDoubleType, 1, {"OfxParamDoubleTypePlain"});
  } else if (type == kOfxParamTypeDouble2D) {
    // Two values, x then y, in the order in which get_value and set_value pass them.
    s.def_d(kOfxParamPropDefault, 2, {0, 0});
    s.def_d(kOfxParamPropMin, 2, {-DBL_MAX, -DBL_MAX});
    s.def_d(kOfxParamPropMax, 2, {DBL_MAX, DBL_MAX});
    s.def_d(kOfxParamPropDisplayMin, 2, {-DBL_MAX, -DBL_MAX});
    s.def_d(kOfxParamPropDisplayMax, 2, {DBL_MAX, DBL_MAX});
    s.def_d(kOfxParamPropIncrement, 1, {1});
    s.def_i(kOfxParamPropDigits, 1, {2});
    s.def_s(kOfxParamPropDoubleType, 1, {"OfxParamDoubleTypePlain"});
    // Canonical unless the plug-in says otherwise. default_of reads this to decide whether the
    // default is scaled by the project.
    s.def_s(kOfxParamPropDefaultCoordinateSystem, 1, {kOfxParamCoordinatesCanonical});
  } else if (type == kOfxParamTypeChoice) {
    s.def_i(kOfxParamPropDefault, 1, {0});
    // Each option is one entry, and the parameter's value is the index into this list, starting at
    // 0.
    s.def_s(kOfxParamPropChoiceOption, 0, {});
  } else if (type == kOfxParamTypeInteger || type == kOfxParamTypeBoolean) {
    // Booleans share the integer layout, so their value travels as an int in the variable
    // arguments.
    s.def_i(kOfxParamPropDefault, 1, {0});
    s.def_i(kOfxParamPropMin, 1, {INT32_MIN});
    s.def_i(kOfxParamPropMax, 1, {INT32_MAX});
  } else if (type != kOfxParamTypeGroup && type != kOfxParamTypePage) {
    return false;
  }
  return true;
}

// Adds to a copied clip descriptor what exists only on an instance. Source and output get the same
// depth and components, because the host does not convert between clips. A channel count other
// than 4 is reported as RGB.
void define_instance_clip(OfxPropertySetStruct& s, int channels, ofx_test::sample_type type,
                          const std::string& premultiplication, double pixel_aspect) {
  s.def_s(kOfxImageEffectPropComponents, 1,
          {channels == 4 ? kOfxImageComponentRGBA : kOfxImageComponentRGB});
  s.def_s(kOfxImageEffectPropPixelDepth, 1, {ofx_test::depth_name(type)});
  s.def_s(kOfxImageEffectPropPreMultiplication, 1, {premultiplication});
  s.def_d(kOfxImagePropPixelAspectRatio, 1, {pixel_aspect});
  s.def_i(kOfxImageClipPropConnected, 1, {1});
}

// ---- the image-effect suite ---------------------------------------------------------------------

OfxImageEffectStruct* effect_of(OfxImageEffectHandle h) {
  // Looks the pointer up among the live effects before anything reads through it, so a stale or
  // foreign handle ends in a fault and a status instead of a bad access. Null is not in the
  // registry and takes the same way.
  if (g_host == nullptr || !g_host->known_effect(h)) {
    fault("an image-effect call with a handle the host never gave");
    return nullptr;
  }
  return reinterpret_cast<OfxImageEffectStruct*>(h);
}

OfxStatus getPropertySet(OfxImageEffectHandle h, OfxPropertySetHandle* props) {
  OfxImageEffectStruct* e = effect_of(h);
  if (e == nullptr || props == nullptr) return kOfxStatErrBadHandle;
  *props = handle_of(&e->props);
  return kOfxStatOK;
}

OfxStatus getParamSet(OfxImageEffectHandle h, OfxParamSetHandle* params) {
  OfxImageEffectStruct* e = effect_of(h);
  if (e == nullptr || params == nullptr) return kOfxStatErrBadHandle;
  *params = reinterpret_cast<OfxParamSetHandle>(&e->params);
  return kOfxStatOK;
}

// Valid on descriptors only, as clips of an instance are copies made by create_instance. The
// handle is taken before push_back, since the move leaves `clip` null; the object itself keeps its
// address.
OfxStatus clipDefine(OfxImageEffectHandle h, const char* name, OfxPropertySetHandle* props) {
  OfxImageEffectStruct* e = effect_of(h);
  if (e == nullptr || name == nullptr) return kOfxStatErrBadHandle;
  if (e->owner != nullptr) {
    fault("clipDefine on an instance");
    return kOfxStatErrBadHandle;
  }
  if (e->clip(name) != nullptr) {
    fault(std::string("clipDefine: clip ") + name + " defined twice");
    return kOfxStatErrExists;
  }
  auto clip = std::make_unique<OfxImageClipStruct>();
  clip->name = name;
  clip->props.what = std::string("clip descriptor ") + name;
  define_clip_descriptor(clip->props, name);
  if (props != nullptr) *props = handle_of(&clip->props);
  e->clips.push_back(std::move(clip));
  return kOfxStatOK;
}

// Works on instances and descriptors alike. The property handle is optional, while the clip handle
// is required and is the clip's own address.
OfxStatus clipGetHandle(OfxImageEffectHandle h, const char* name, OfxImageClipHandle* clip,
                        OfxPropertySetHandle* props) {
  OfxImageEffectStruct* e = effect_of(h);
  if (e == nullptr || name == nullptr || clip == nullptr) return kOfxStatErrBadHandle;
  OfxImageClipStruct* c = e->clip(name);
  if (c == nullptr) {
    fault(std::string("clipGetHandle: no clip ") + name);
    return kOfxStatErrUnknown;
  }
  *clip = c;
  if (props != nullptr) *props = handle_of(&c->props);
  return kOfxStatOK;
}

OfxStatus clipGetPropertySet(OfxImageClipHandle clip, OfxPropertySetHandle* props) {
  if (clip == nullptr || props == nullptr) return kOfxStatErrBadHandle;
  *props = handle_of(&clip->props);
  return kOfxStatOK;
}

// For example, four channels of 16-bit samples take 8 bytes.
std::size_t pixel_bytes_of(int channels, ofx_test::sample_type t) {
  return std::size_t(channels) * ofx_test::sample_bytes(t);
}

// An image of `bounds` with the policy's row layout, all bytes `fill`.
std::shared_ptr<image_storage> new_storage(const OfxRectI& bounds, std::size_t pixel_bytes,
                                           const ofx_test::image_policy& policy,
                                           std::uint8_t fill) {
  // Take bounds 10 x 4 with 4-byte pixels and a padding of 8: the stride is 48 and the buffer 192
  // bytes. With negative rows `data` starts at byte 144, the last row in memory, and row_bytes is
  // -48, so row y1 + 1 lies at byte 96.
  auto s = std::make_shared<image_storage>();
  s->bounds = bounds;
  // Inverted bounds count as empty instead of giving a negative size, and the buffer below is
  // still sized for at least one row.
  const int w = std::max(0, bounds.x2 - bounds.x1), h = std::max(0, bounds.y2 - bounds.y1);
  const int stride = int(std::size_t(w) * pixel_bytes) + policy.row_padding;
  s->bytes.assign(std::size_t(stride) * std::size_t(std::max(h, 1)), fill);
  if (policy.negative_rows) {
    s->row_bytes = -stride;
    s->data = s->bytes.data() + std::size_t(stride) * std::size_t(std::max(h - 1, 0));
  } else {
    s->row_bytes = stride;
    s->data = s->bytes.data();
  }
  return s;
}

// The address of pixel (x, y), in the coordinates of the bounds rather than counted from 0. The
// arithmetic is signed so that a negative row_bytes steps backwards. There is no range check: x
// and y must lie within the bounds.
std::uint8_t* at(const image_storage& s, int x, int y, std::size_t pixel_bytes) {
  return s.data + std::ptrdiff_t(y - s.bounds.y1) * s.row_bytes +
         std::ptrdiff_t(x - s.bounds.x1) * std::ptrdiff_t(pixel_bytes);
}

// Ignores the time and the region argument: one plate stands for all frames, and the part handed
// out follows the region of interest the plug-in declared for this tile. It makes a new property
// set on each call, so each successful call needs its own clipReleaseImage.
OfxStatus clipGetImage(OfxImageClipHandle clip, OfxTime, const OfxRectD*,
                       OfxPropertySetHandle* image) {
  if (clip == nullptr || image == nullptr) return kOfxStatErrBadHandle;
  render_context* r = t_render;
  if (r == nullptr) {
    fault("clipGetImage outside a render");
    return kOfxStatFailed;
  }
  // The instance comes from the tile being rendered, not from the clip handle.
  instance::impl& inst = *r->inst;
  auto props = std::make_unique<OfxPropertySetStruct>(clip->name + " image");
  std::shared_ptr<image_storage> storage;
  if (clip->name == kOfxImageEffectOutputClipName) {
    // The output is the tile's own image, made by render() before the action; further requests in
    // the same tile share its pixels.
    storage = r->output;
    props->def_s(kOfxImageEffectPropPreMultiplication, 1,
                 {clip->props.str(kOfxImageEffectPropPreMultiplication)});
  } else if (clip->name == kOfxImageEffectSimpleSourceClipName) {
    // A disconnected source is a normal state that a plug-in may run into, so it gets a status but
    // no fault.
    if (!inst.connected) return kOfxStatFailed;
    auto it = inst.plates.find(r->scale);
    if (it == inst.plates.end()) {
      fault("clipGetImage: the test gave no source at render scale " + std::to_string(r->scale));
      return kOfxStatFailed;
    }
    const ofx_test::plate& p = it->second;
    // The plate must have exactly the size of the source's region at this scale. A region of 1920
    // x 1080 at scale 0.5 needs 960 x 540 pixels; anything else is a mistake in the test and is
    // reported as such.
    const OfxRectI plate_rect = ofx_test::pixels_of(inst.source_rod(), r->scale, inst.pixel_aspect);
    if (plate_rect.x2 - plate_rect.x1 != p.width || plate_rect.y2 - plate_rect.y1 != p.height) {
      fault("the source plate's size is not its region at the render scale");
      return kOfxStatFailed;
    }
    OfxRectI bounds = plate_rect;
    // Hands out just the requested part, so that a plug-in reading beyond its declared region can
    // be noticed. Along x, a region of 10 to 20 with margin 2 becomes 8 to 22, and a plate from 0
    // to 16 cuts that to 8 to 16.
    if (!r->policy->source_whole && r->have_roi) {
      OfxRectI roi = ofx_test::pixels_of(r->roi, r->scale, inst.pixel_aspect);
      const int m = r->policy->roi_margin;
      roi = OfxRectI{roi.x1 - m, roi.y1 - m, roi.x2 + m, roi.y2 + m};
      bounds = OfxRectI{std::max(roi.x1, plate_rect.x1), std::max(roi.y1, plate_rect.y1),
                        std::min(roi.x2, plate_rect.x2), std::min(roi.y2, plate_rect.y2)};
      // Without any overlap the maxima and minima cross; the zero rectangle gives an image with no
      // pixels, and the copy loop below does nothing.
      if (bounds.x1 >= bounds.x2 || bounds.y1 >= bounds.y2) bounds = OfxRectI{0, 0, 0, 0};
    }
    const std::size_t pb = p.pixel_bytes();
    // Only the plain layout is cached, because the cache is keyed by scale alone: an image with
    // padding or negative rows would otherwise be handed to a render that asked for a different
    // layout.
    const bool whole =
        r->policy->source_whole && r->policy->row_padding == 0 && !r->policy->negative_rows;
    {
      // The lock covers the lookup but not the copying. Two tiles that miss at the same time both
      // build the image and the later one stays in the cache; they hold the same pixels, so it
      // does not matter which.
      std::lock_guard<std::mutex> lock(inst.mutex);
      if (whole && inst.whole_sources.count(r->scale)) storage = inst.whole_sources[r->scale];
    }
    if (!storage) {
      storage = new_storage(bounds, pb, *r->policy, 0);
      for (int y = bounds.y1; y < bounds.y2; ++y) {
        // Plates are stored from the top row down, while OFX counts y upwards. In a plate of
        // height 1080 starting at y 0, row y 0 is plate row 1079 and y 1079 is plate row 0.
        const int row = plate_rect.y2 - 1 - y;
        std::memcpy(at(*storage, bounds.x1, y, pb),
                    p.bytes.data() + std::size_t(row) * p.row_bytes() +
                        std::size_t(bounds.x1 - plate_rect.x1) * pb,
                    std::size_t(bounds.x2 - bounds.x1) * pb);
      }
      if (whole) {
        std::lock_guard<std::mutex> lock(inst.mutex);
        inst.whole_sources[r->scale] = storage;
      }
    }
    props->def_s(kOfxImageEffectPropPreMultiplication, 1,
                 {clip->props.str(kOfxImageEffectPropPreMultiplication)});
  } else {
    fault("clipGetImage of clip " + clip->name);
    return kOfxStatErrUnknown;
  }
  props->def_p(kOfxImagePropData, 1, {storage->data});
  const OfxRectI& b = storage->bounds;
  // The region of definition repeats the bounds, so on a cropped source it describes the crop and
  // not the whole plate. The clip's true region comes from clipGetRegionOfDefinition.
  props->def_i(kOfxImagePropBounds, 4, {b.x1, b.y1, b.x2, b.y2});
  props->def_i(kOfxImagePropRegionOfDefinition, 4, {b.x1, b.y1, b.x2, b.y2});
  props->def_i(kOfxImagePropRowBytes, 1, {storage->row_bytes});
  props->def_s(kOfxImageEffectPropPixelDepth, 1, {clip->props.str(kOfxImageEffectPropPixelDepth)});
  props->def_s(kOfxImageEffectPropComponents, 1, {clip->props.str(kOfxImageEffectPropComponents)});
  props->def_d(kOfxImagePropPixelAspectRatio, 1, {inst.pixel_aspect});
  props->def_d(kOfxImageEffectPropRenderScale, 2, {r->scale, r->scale});
  props->def_s(kOfxImagePropField, 1, {kOfxImageFieldNone});
  props->def_s(kOfxImagePropUniqueIdentifier, 1, {clip->name});
  // Taken before the set moves into the registry, which leaves `props` null. The set itself stays
  // where it is, so the handle remains good.
  const OfxPropertySetHandle handle = handle_of(props.get());
  {
    std::lock_guard<std::mutex> lock(g_host->mutex);
    g_host->images[handle] = std::move(props);
    g_host->image_storages[handle] = storage;
  }
  *image = handle;
  return kOfxStatOK;
}

OfxStatus clipReleaseImage(OfxPropertySetHandle image) {
  // Holds the host's mutex throughout, so the fault is pushed directly; calling fault() here would
  // lock the same mutex twice.
  std::lock_guard<std::mutex> lock(g_host->mutex);
  if (g_host->images.erase(image) == 0) {
    g_host->faults.push_back("clipReleaseImage of an image the host never gave (or twice)");
    return kOfxStatErrBadHandle;
  }
  // Gives up the image's share in the pixels. They stay in memory if the render or the instance's
  // cache still holds them.
  g_host->image_storages.erase(image);
  return kOfxStatOK;
}

OfxStatus clipGetRegionOfDefinition(OfxImageClipHandle clip, OfxTime, OfxRectD* bounds) {
  if (clip == nullptr || bounds == nullptr) return kOfxStatErrBadHandle;
  // Finds the instance through the clip's own property and not through t_render, so this also
  // works outside a render. A descriptor's clip has no owner and ends in the fault below, as does
  // a clip other than the source.
  instance::impl* inst = reinterpret_cast<instance::impl*>(clip->props.ptr("ofx_test_owner"));
  if (inst == nullptr || clip->name != kOfxImageEffectSimpleSourceClipName) {
    fault("clipGetRegionOfDefinition of clip " + clip->name);
    return kOfxStatErrUnsupported;
  }
  if (!inst->connected) return kOfxStatFailed;
  *bounds = inst->source_rod();
  return kOfxStatOK;
}

int abortRender(OfxImageEffectHandle) {
  // Reports that no abort is wanted, so a plug-in polling this runs its render to the end.
  return 0;
}

OfxStatus imageMemoryAlloc(OfxImageEffectHandle, std::size_t bytes, OfxImageMemoryHandle* memory) {
  if (memory == nullptr) return kOfxStatErrBadHandle;
  // The nothrow form turns a lack of memory into a status, so no exception has to cross the C
  // interface into the plug-in.
  auto* m = new (std::nothrow) OfxImageMemoryStruct;
  if (m == nullptr) return kOfxStatErrMemory;
  // At least one byte, so a request for 0 still gives a block of its own. The array is left
  // uninitialised by new.
  m->bytes.reset(new (std::nothrow) std::uint8_t[std::max<std::size_t>(bytes, 1)]);
  if (!m->bytes) {
    delete m;
    return kOfxStatErrMemory;
  }
  // Fills the block with a fixed non-zero byte, so code that counts on zeroed memory gives visibly
  // wrong results instead of passing by luck. set_image_memory_pattern turns it off.
  if (g_memory_pattern) std::memset(m->bytes.get(), 0xCD, bytes);
  std::lock_guard<std::mutex> lock(g_host->mutex);
  g_host->memory[m] = bytes;
  *memory = m;
  return kOfxStatOK;
}
OfxStatus imageMemoryFree(OfxImageMemoryHandle memory) {
  std::lock_guard<std::mutex> lock(g_host->mutex);
  // The registry is asked before the pointer is used, so an unknown or already freed handle is
  // refused without being read. Locked memory is still freed, with a fault on record.
  if (g_host->memory.erase(memory) == 0) {
    g_host->faults.push_back("imageMemoryFree of memory the host never gave (or twice)");
    return kOfxStatErrBadHandle;
  }
  if (memory->locks != 0) g_host->faults.push_back("imageMemoryFree of locked memory");
  delete memory;
  return kOfxStatOK;
}
OfxStatus imageMemoryLock(OfxImageMemoryHandle memory, void** data) {
  if (memory == nullptr || data == nullptr) return kOfxStatErrBadHandle;
  // Locks nest: two locks need two unlocks before the block may be freed without a fault.
  ++memory->locks;
  *data = memory->bytes.get();
  return kOfxStatOK;
}
OfxStatus imageMemoryUnlock(OfxImageMemoryHandle memory) {
  if (memory == nullptr || memory->locks == 0) {
    fault("imageMemoryUnlock of memory not locked");
    return kOfxStatErrBadHandle;
  }
  --memory->locks;
  return kOfxStatOK;
}

const OfxImageEffectSuiteV1 kImageEffectSuite = {
    getPropertySet,     getParamSet,      clipDefine,       clipGetHandle,
    clipGetPropertySet, clipGetImage,     clipReleaseImage, clipGetRegionOfDefinition,
    abortRender,        imageMemoryAlloc, imageMemoryFree,  imageMemoryLock,
    imageMemoryUnlock};

// ---- the parameter suite ------------------------------------------------------------------------

OfxStatus paramDefine(OfxParamSetHandle set, const char* type, const char* name,
                      OfxPropertySetHandle* props) {
  if (set == nullptr || type == nullptr || name == nullptr) return kOfxStatErrBadHandle;
  // Keeps names unique within the set, which find() depends on. The first definition stays as it
  // was.
  if (set->find(name) != nullptr) {
    fault(std::string("paramDefine: ") + name + " defined twice");
    return kOfxStatErrExists;
  }
  auto p = std::make_unique<OfxParamStruct>();
  p->type = type;
  p->name = name;
  p->props.what = std::string("parameter ") + name;
  // On an unknown type the half-made parameter dies with its unique_ptr; it has not joined the set
  // and no handle to it was given out.
  if (!define_param(p->props, type, name)) {
    fault(std::string("paramDefine: unknown type ") + type);
    return kOfxStatErrUnknown;
  }
  if (props != nullptr) *props = handle_of(&p->props);
  set->params.push_back(std::move(p));
  return kOfxStatOK;
}

OfxStatus paramGetHandle(OfxParamSetHandle set, const char* name, OfxParamHandle* param,
                         OfxPropertySetHandle* props) {
  if (set == nullptr || name == nullptr || param == nullptr) return kOfxStatErrBadHandle;
  OfxParamStruct* p = set->find(name);
  if (p == nullptr) {
    fault(std::string("paramGetHandle: no parameter ") + name);
    return kOfxStatErrUnknown;
  }
  *param = p;
  if (props != nullptr) *props = handle_of(&p->props);
  return kOfxStatOK;
}

OfxStatus paramSetGetPropertySet(OfxParamSetHandle set, OfxPropertySetHandle* props) {
  if (set == nullptr || props == nullptr) return kOfxStatErrBadHandle;
  *props = handle_of(&set->props);
  return kOfxStatOK;
}

OfxStatus paramGetPropertySet(OfxParamHandle param, OfxPropertySetHandle* props) {
  if (param == nullptr || props == nullptr) return kOfxStatErrBadHandle;
  *props = handle_of(&param->props);
  return kOfxStatOK;
}

// Declared ahead because get_value needs it, while its definition stands further down next to
// default_of.
std::vector<double> value_at(const param_object& p, double time, const OfxRectD& project);

// Writes through the pointers in args, whose number and type follow from the parameter: one
// double*, two double* or one int*. The caller has to pass exactly these, since nothing in a
// variable argument list can be checked.
OfxStatus get_value(OfxParamHandle param, double time, va_list args) {
  if (param == nullptr) return kOfxStatErrBadHandle;
  instance::impl* inst = reinterpret_cast<instance::impl*>(param->props.ptr("ofx_test_owner"));
  // Parameters of a descriptor have no owner, so the project is empty and a normalised default
  // comes out as 0.
  const OfxRectD project = inst != nullptr ? inst->source_rod() : OfxRectD{0, 0, 0, 0};
  const std::vector<double> v = value_at(*param, time, project);
  if (param->type == kOfxParamTypeDouble) {
    *va_arg(args, double*) = v[0];
  } else if (param->type == kOfxParamTypeDouble2D) {
    *va_arg(args, double*) = v[0];
    *va_arg(args, double*) = v[1];
  } else if (param->type == kOfxParamTypeChoice || param->type == kOfxParamTypeInteger ||
             param->type == kOfxParamTypeBoolean) {
    *va_arg(args, int*) = int(v[0]);
  } else {
    return kOfxStatErrUnsupported;
  }
  return kOfxStatOK;
}

// The counterpart of get_value: it reads one double, two doubles or one int by value. Values of
// all types are kept as doubles, which hold a 32-bit int exactly.
OfxStatus set_value(OfxParamHandle param, bool keyed, double time, va_list args) {
  if (param == nullptr) return kOfxStatErrBadHandle;
  std::vector<double> v;
  if (param->type == kOfxParamTypeDouble) {
    v = {va_arg(args, double)};
  } else if (param->type == kOfxParamTypeDouble2D) {
    // x has to be taken off the list before y, because each va_arg moves on by one argument.
    const double x = va_arg(args, double);
    v = {x, va_arg(args, double)};
  } else if (param->type == kOfxParamTypeChoice || param->type == kOfxParamTypeInteger ||
             param->type == kOfxParamTypeBoolean) {
    v = {double(va_arg(args, int))};
  } else {
    return kOfxStatErrUnsupported;
  }
  // A keyed set adds a key or replaces the one at exactly that time. A plain set changes only
  // `value`, which value_at reads while there are no keys.
  if (keyed)
    param->keys[time] = v;
  else
    param->value = v;
  param->user_set = true;
  return kOfxStatOK;
}

// A parameter with keys is read at time 0 here; without keys the time makes no difference.
OfxStatus paramGetValue(OfxParamHandle param, ...) {
  va_list args;
  va_start(args, param);
  const OfxStatus s = get_value(param, 0, args);
  va_end(args);
  return s;
}
OfxStatus paramGetValueAtTime(OfxParamHandle param, OfxTime time, ...) {
  va_list args;
  va_start(args, time);
  const OfxStatus s = get_value(param, time, args);
  va_end(args);
  return s;
}
OfxStatus paramGetDerivative(OfxParamHandle, OfxTime, ...) {
  // Returns without touching the caller's arguments, so the output variables keep their old
  // content. The integral, key-index and copy calls answer the same way.
  return kOfxStatErrUnsupported;
}
OfxStatus paramGetIntegral(OfxParamHandle, OfxTime, OfxTime, ...) {
  return kOfxStatErrUnsupported;
}
OfxStatus paramSetValue(OfxParamHandle param, ...) {
  va_list args;
  va_start(args, param);
  const OfxStatus s = set_value(param, false, 0, args);
  va_end(args);
  return s;
}
OfxStatus paramSetValueAtTime(OfxParamHandle param, OfxTime time, ...) {
  va_list args;
  va_start(args, time);
  const OfxStatus s = set_value(param, true, time, args);
  va_end(args);
  return s;
}
OfxStatus paramGetNumKeys(OfxParamHandle param, unsigned int* n) {
  if (param == nullptr || n == nullptr) return kOfxStatErrBadHandle;
  *n = unsigned(param->keys.size());
  return kOfxStatOK;
}
OfxStatus paramGetKeyTime(OfxParamHandle param, unsigned int nth, OfxTime* time) {
  if (param == nullptr || time == nullptr) return kOfxStatErrBadHandle;
  // The test has to come first, since stepping past the end of the map is undefined. Keys are
  // numbered by time, so 0 is the earliest.
  if (nth >= param->keys.size()) return kOfxStatErrBadIndex;
  *time = std::next(param->keys.begin(), long(nth))->first;
  return kOfxStatOK;
}
OfxStatus paramGetKeyIndex(OfxParamHandle, OfxTime, int, int*) {
  return kOfxStatErrUnsupported;
}
OfxStatus paramDeleteKey(OfxParamHandle param, OfxTime time) {
  if (param == nullptr) return kOfxStatErrBadHandle;
  // Needs the exact time of the key; a time between two keys deletes nothing and gives
  // kOfxStatErrBadIndex.
  return param->keys.erase(time) ? kOfxStatOK : kOfxStatErrBadIndex;
}
OfxStatus paramDeleteAllKeys(OfxParamHandle param) {
  if (param == nullptr) return kOfxStatErrBadHandle;
  param->keys.clear();
  return kOfxStatOK;
}
OfxStatus paramCopy(OfxParamHandle, OfxParamHandle, OfxTime, const OfxRangeD*) {
  return kOfxStatErrUnsupported;
}
OfxStatus paramEditBegin(OfxParamSetHandle, const char*) {
  // Edit blocks are accepted and have no effect, as the host keeps no undo history to group.
  return kOfxStatOK;
}
OfxStatus paramEditEnd(OfxParamSetHandle) {
  return kOfxStatOK;
}

const OfxParameterSuiteV1 kParameterSuite = {
    paramDefine,      paramGetHandle,      paramSetGetPropertySet, paramGetPropertySet,
    paramGetValue,    paramGetValueAtTime, paramGetDerivative,     paramGetIntegral,
    paramSetValue,    paramSetValueAtTime, paramGetNumKeys,        paramGetKeyTime,
    paramGetKeyIndex, paramDeleteKey,      paramDeleteAllKeys,     paramCopy,
    paramEditBegin,   paramEditEnd};

// The default of a parameter, in canonical coordinates where it was given normalised: offset +
// default x size of the project, here the source's region.
std::vector<double> default_of(const param_object& p, const OfxRectD& project) {
  if (p.type == kOfxParamTypeDouble) return {p.props.dbls(kOfxParamPropDefault).at(0)};
  if (p.type == kOfxParamTypeDouble2D) {
    std::vector<double> d = p.props.dbls(kOfxParamPropDefault);
    // With a project from 100 to 300 in x, a normalised default of 0.25 becomes 100 + 0.25 * 200 =
    // 150. The region can change with set_source, which is why the result is worked out on each
    // read and not stored.
    if (p.props.str(kOfxParamPropDefaultCoordinateSystem) == kOfxParamCoordinatesNormalised) {
      d[0] = project.x1 + d[0] * (project.x2 - project.x1);
      d[1] = project.y1 + d[1] * (project.y2 - project.y1);
    }
    return d;
  }
  return {double(p.props.ints(kOfxParamPropDefault).at(0))};
}

std::vector<double> value_at(const param_object& p, double time, const OfxRectD& project) {
  // Without keys the time plays no part: the set value holds, or the default for the present
  // project if nothing was set.
  if (p.keys.empty()) return p.user_set ? p.value : default_of(p, project);
  // The first key strictly later than `time`. A time that falls right on a key therefore has that
  // key as `before`, and t becomes 0.
  auto after = p.keys.upper_bound(time);
  // Before the first key its value holds; after the last key the last value holds, through the
  // test below.
  if (after == p.keys.begin()) return after->second;
  auto before = std::prev(after);
  // Choices, integers and booleans step: they keep the earlier key's value until the next key, as
  // a value between two choices would mean nothing.
  if (after == p.keys.end() || p.type == kOfxParamTypeChoice || p.type == kOfxParamTypeInteger ||
      p.type == kOfxParamTypeBoolean)
    return before->second;
  // With keys 0 -> 10 and 10 -> 20, time 4 gives t = 0.4 and the value 14. Map keys are distinct,
  // so the divisor is not zero. The loop expects both keys to have the same number of values.
  const double t = (time - before->first) / (after->first - before->first);
  std::vector<double> v(before->second.size());
  for (std::size_t k = 0; k < v.size(); ++k)
    v[k] = before->second[k] + t * (after->second[k] - before->second[k]);
  return v;
}

// ---- the multi-thread suite ---------------------------------------------------------------------

OfxStatus multiThread(OfxThreadFunctionV1 func, unsigned int n, void* arg) {
  // Calls func once for each index from 0 to n - 1, each on a new thread, while the calling thread
  // only waits. Even n = 1 starts a thread, so func is not run on the caller's.
  if (func == nullptr) return kOfxStatErrBadHandle;
  if (n == 0) return kOfxStatOK;
  std::vector<std::thread> threads;
  for (unsigned k = 0; k < n; ++k)
    threads.emplace_back([=] {
      // Set before func runs, so that multiThreadIndex and multiThreadIsSpawnedThread answer
      // correctly from within it. They are thread-local and vanish with the thread.
      t_thread_index = k;
      t_spawned = true;
      func(k, n, arg);
    });
  // All threads have ended before the return, which lets the plug-in keep `arg` on its own stack.
  for (std::thread& t : threads)
    t.join();
  return kOfxStatOK;
}
OfxStatus multiThreadNumCPUs(unsigned int* n) {
  // With no count set, a machine with 16 threads reports 8. hardware_concurrency may return 0 when
  // it cannot tell, and the outer maximum turns that into 1.
  if (n == nullptr) return kOfxStatErrBadHandle;
  *n =
      g_cpus != 0 ? g_cpus.load() : std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
  return kOfxStatOK;
}
OfxStatus multiThreadIndex(unsigned int* index) {
  if (index == nullptr) return kOfxStatErrBadHandle;
  *index = t_thread_index;
  return kOfxStatOK;
}
int multiThreadIsSpawnedThread() {
  return t_spawned ? 1 : 0;
}
OfxStatus mutexCreate(OfxMutexHandle* mutex, int lock_count) {
  if (mutex == nullptr) return kOfxStatErrBadHandle;
  *mutex = new OfxMutex;
  // The calling thread takes the locks, so the same thread has to unlock as many times before
  // another can get the mutex. With a count of 0 the mutex starts free.
  for (int k = 0; k < lock_count; ++k)
    (*mutex)->mutex.lock();
  return kOfxStatOK;
}
OfxStatus mutexDestroy(const OfxMutexHandle mutex) {
  delete mutex;
  return kOfxStatOK;
}
OfxStatus mutexLock(const OfxMutexHandle mutex) {
  mutex->mutex.lock();
  return kOfxStatOK;
}
OfxStatus mutexUnLock(const OfxMutexHandle mutex) {
  mutex->mutex.unlock();
  return kOfxStatOK;
}
OfxStatus mutexTryLock(const OfxMutexHandle mutex) {
  // Fails only when the lock cannot be had at once; for the thread already holding it, the
  // recursive mutex is locked once more and needs one more unlock.
  return mutex->mutex.try_lock() ? kOfxStatOK : kOfxStatFailed;
}

const OfxMultiThreadSuiteV1 kMultiThreadSuite = {
    multiThread, multiThreadNumCPUs, multiThreadIndex, multiThreadIsSpawnedThread,
    mutexCreate, mutexDestroy,       mutexLock,        mutexUnLock,
    mutexTryLock};

// ---- the memory and message suites --------------------------------------------------------------

OfxStatus memoryAlloc(void*, std::size_t bytes, void** data) {
  // At least one byte is allocated, because malloc(0) may return null, which would look like a
  // lack of memory. The block is registered only once it exists.
  if (data == nullptr) return kOfxStatErrBadHandle;
  *data = std::malloc(std::max<std::size_t>(bytes, 1));
  if (*data == nullptr) return kOfxStatErrMemory;
  std::lock_guard<std::mutex> lock(g_host->mutex);
  g_host->memory[*data] = bytes;
  return kOfxStatOK;
}
OfxStatus memoryFree(void* data) {
  std::lock_guard<std::mutex> lock(g_host->mutex);
  // The entry goes before the block is freed. The other way round, another thread could be given
  // the same address by malloc while the old entry was still listed. A pointer not listed is not
  // passed to free; null counts as such.
  if (g_host->memory.erase(data) == 0) {
    g_host->faults.push_back("memoryFree of memory the host never gave");
    return kOfxStatErrBadHandle;
  }
  std::free(data);
  return kOfxStatOK;
}
const OfxMemorySuiteV1 kMemorySuite = {memoryAlloc, memoryFree};

// Texts longer than 4095 characters are cut, since vsnprintf keeps within the buffer and ends it
// with a zero. A null format gives an empty text.
std::string format(const char* fmt, va_list args) {
  if (fmt == nullptr) return "";
  char buf[4096];
  std::vsnprintf(buf, sizeof buf, fmt, args);
  return buf;
}

// Sends the text to the instance the handle belongs to. With a null handle, an unknown one or a
// descriptor it goes to the host's list instead. A persistent message is stored twice: in the
// list, which keeps growing, and as the current persistent text, which the next one replaces.
void post(void* handle, const char* type, const std::string& text, bool persistent) {
  const std::string kind = type != nullptr ? type : "";
  // The handle is compared with the registry before the cast is read through. known_effect has
  // released the host's mutex by the time the instance's is taken, so the two are not held
  // together.
  if (handle != nullptr && g_host->known_effect(handle)) {
    instance::impl* inst = static_cast<OfxImageEffectStruct*>(handle)->owner;
    if (inst != nullptr) {
      std::lock_guard<std::mutex> lock(inst->mutex);
      inst->messages.push_back({kind, text});
      if (persistent) inst->persistent = text;
      return;
    }
  }
  std::lock_guard<std::mutex> lock(g_host->mutex);
  g_host->messages.push_back({kind, text});
}

OfxStatus message(void* handle, const char* type, const char*, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  const std::string text = format(fmt, args);
  va_end(args);
  post(handle, type, text, false);
  return kOfxStatOK;
}
OfxStatus setPersistentMessage(void* handle, const char* type, const char*, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  const std::string text = format(fmt, args);
  va_end(args);
  post(handle, type, text, true);
  return kOfxStatOK;
}
OfxStatus clearPersistentMessage(void* handle) {
  if (handle != nullptr && g_host->known_effect(handle)) {
    instance::impl* inst = static_cast<OfxImageEffectStruct*>(handle)->owner;
    if (inst != nullptr) {
      std::lock_guard<std::mutex> lock(inst->mutex);
      // Clears the current persistent text only; the message list still shows that it was posted.
      inst->persistent.clear();
    }
  }
  return kOfxStatOK;
}
const OfxMessageSuiteV2 kMessageSuite = {message, setPersistentMessage, clearPersistentMessage};

// Null tells the plug-in that a suite or a version is not there. The tables are constants, so a
// pointer fetched once stays good as long as this code is loaded.
const void* fetchSuite(OfxPropertySetHandle, const char* name, int version) {
  if (name == nullptr) return nullptr;
  const std::string n = name;
  if (n == kOfxPropertySuite && version == 1) return &kPropertySuite;
  if (n == kOfxImageEffectSuite && version == 1) return &kImageEffectSuite;
  if (n == kOfxParameterSuite && version == 1) return &kParameterSuite;
  // Can be withheld through set_multithread_suite, to see how a plug-in gets by without it. A
  // plug-in that has fetched the table already is not affected.
  if (n == kOfxMultiThreadSuite && version == 1)
    return g_multithread_suite ? &kMultiThreadSuite : nullptr;
  if (n == kOfxMemorySuite && version == 1) return &kMemorySuite;
  // Version 1 gets the same table: its only member, message, comes first in version 2 as well.
  if (n == kOfxMessageSuite && (version == 1 || version == 2)) return &kMessageSuite;
  return nullptr;
}

// ---- loading ------------------------------------------------------------------------------------

void* open_library(const std::string& path, std::string* error) {
#if defined(_WIN32)
  std::wstring wide(path.begin(), path.end());
  HMODULE m = LoadLibraryW(wide.c_str());
  if (m == nullptr) *error = "LoadLibrary failed (error " + std::to_string(GetLastError()) + ")";
  return reinterpret_cast<void*>(m);
#else
  // RTLD_NOW resolves the symbols at once, so a missing one fails here with a text and not later
  // in the middle of a test. RTLD_LOCAL keeps the plug-in's symbols from serving libraries loaded
  // afterwards.
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) *error = dlerror();
  return h;
#endif
}

void* symbol(void* library, const char* name) {
#if defined(_WIN32)
  return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(library), name));
#else
  return dlsym(library, name);
#endif
}

void close_library(void* library) {
#if defined(_WIN32)
  FreeLibrary(reinterpret_cast<HMODULE>(library));
#else
  dlclose(library);
#endif
}

// Copies what the plug-in set on a property set into the maps of the described records.
template <class Strings, class Ints>
void collect(const OfxPropertySetStruct& s, Strings& strings, Ints& ints) {
  // Leaves out doubles and pointers; load_and_describe copies the doubles of parameters itself.
  // The copies are plain values, so tests can read them without holding any handle.
  for (const auto& [name, v] : s.props) {
    if (v.type == 's') strings[name] = v.s;
    if (v.type == 'i') ints[name] = v.i;
  }
}

}  // namespace

namespace ofx_test {

const char* depth_name(sample_type t) {
  return t == sample_type::byte     ? kOfxBitDepthByte
         : t == sample_type::short_ ? kOfxBitDepthShort
                                    : kOfxBitDepthFloat;
}

std::size_t sample_bytes(sample_type t) {
  // Must agree with depth_name, as the plug-in derives its pixel size from the depth name while
  // the host uses this number.
  return t == sample_type::byte ? 1 : t == sample_type::short_ ? 2 : 4;
}

OfxRectI pixels_of(const OfxRectD& c, double scale, double pixel_aspect) {
  // Converts a canonical rectangle to pixels, rounding outwards so that partly covered pixels are
  // included. Only x is divided by the pixel aspect: a width of 1440 at aspect 2 is 720 pixels.
  // The 1e-6 absorbs rounding noise: 960.0000001 still ends at 960, while 960.4 ends at 961.
  const double kx = scale / pixel_aspect;
  return OfxRectI{int(std::floor(c.x1 * kx + 1e-6)), int(std::floor(c.y1 * scale + 1e-6)),
                  int(std::ceil(c.x2 * kx - 1e-6)), int(std::ceil(c.y2 * scale - 1e-6))};
}

std::vector<OfxRectI> tiles_of(const OfxRectI& whole, int w, int h) {
  // Cuts the rectangle row by row from y1 upwards; the last tile of a row or column may be
  // smaller. A width of 10 with w = 4 gives 0-4, 4-8 and 8-10. w and h must be above 0, or the
  // loops would not advance. An empty rectangle gives no tiles.
  std::vector<OfxRectI> tiles;
  for (int y = whole.y1; y < whole.y2; y += h)
    for (int x = whole.x1; x < whole.x2; x += w)
      tiles.push_back(OfxRectI{x, y, std::min(x + w, whole.x2), std::min(y + h, whole.y2)});
  return tiles;
}

void host::set_cpus(unsigned cpus) {
  g_cpus = cpus;
}

void host::set_multithread_suite(bool served) {
  g_multithread_suite = served;
}

void host::set_image_memory_pattern(bool fill) {
  g_memory_pattern = fill;
}

std::string host::binary_of(const std::string& bundle_path) {
  // Turns "out/Foo.ofx.bundle/" into "out/Foo.ofx.bundle/Contents/Win64/Foo.ofx" on Windows, and
  // into the same path with Linux-x86-64 elsewhere. Trailing slashes go first, since the name is
  // what follows the last one.
  std::string bundle = bundle_path;
  while (!bundle.empty() && (bundle.back() == '/' || bundle.back() == '\\'))
    bundle.pop_back();
  const std::size_t slash = bundle.find_last_of("/\\");
  std::string name = slash == std::string::npos ? bundle : bundle.substr(slash + 1);
  const std::string suffix = ".bundle";
  // `<=` also refuses a folder called just ".bundle", which would leave an empty name.
  if (name.size() <= suffix.size() ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
    throw std::runtime_error("\"" + bundle_path + "\" is not a NAME.ofx.bundle folder");
  name.resize(name.size() - suffix.size());
#if defined(_WIN32)
  const char* arch = "Win64";
#else
  const char* arch = "Linux-x86-64";
#endif
  return bundle + "/Contents/" + arch + "/" + name;
}

host::host(const std::string& bundle_path) : impl_(std::make_unique<impl>()) {
  // Comes before the library is loaded, so a second host fails without disturbing the first. A
  // constructor that throws gets no destructor call, so each failure further down closes the
  // library itself.
  if (g_host != nullptr) throw std::runtime_error("one test host at a time");
  impl_->self = this;
  impl_->host_props.def_s(kOfxPropName, 1, {"org.ldwarp.ofx_test_host"});
  impl_->host_props.def_s(kOfxPropLabel, 1, {"ldwarp OpenFX test host"});
  // The record and the property set behind it live in impl_, because the plug-in keeps the pointer
  // for as long as it is loaded.
  impl_->record.host = handle_of(&impl_->host_props);
  impl_->record.fetchSuite = fetchSuite;
  const std::string binary = binary_of(bundle_path);
  std::string error;
  library_ = open_library(binary, &error);
  if (library_ == nullptr) throw std::runtime_error("cannot load \"" + binary + "\": " + error);
  auto count =
      reinterpret_cast<OfxGetNumberOfPluginsFunc>(symbol(library_, "OfxGetNumberOfPlugins"));
  auto get = reinterpret_cast<OfxGetPluginFunc>(symbol(library_, "OfxGetPlugin"));
  // An optional export: when it is missing, the plug-in gets the host through its own setHost
  // below. The other two exports are required.
  set_host_export_ = reinterpret_cast<OfxSetHostFunc>(symbol(library_, "OfxSetHost"));
  if (count == nullptr || get == nullptr) {
    close_library(library_);
    throw std::runtime_error("\"" + binary + "\" exports no OfxGetNumberOfPlugins or OfxGetPlugin");
  }
  // Set before the first call into the plug-in, since it may fetch suites or call them from there
  // on. The host is made known before the plug-ins are counted, so that the count can depend on
  // it.
  g_host = impl_.get();
  if (set_host_export_ != nullptr) set_host_export_(&impl_->record);
  plugin_count_ = count();
  plugin_ = plugin_count_ > 0 ? get(0) : nullptr;
  if (plugin_ == nullptr) {
    // g_host is taken back so that a later test can make another host after this failure.
    g_host = nullptr;
    close_library(library_);
    throw std::runtime_error("\"" + binary + "\" gives no plug-in 0");
  }
  if (plugin_->setHost != nullptr) plugin_->setHost(&impl_->record);
}

host::~host() {
  // Unload is sent first, while suites and descriptors still work, because the plug-in may free
  // memory through them. It is left out if the load action did not succeed. The library is closed
  // last, once nothing calls into it any more.
  if (loaded_) send(kOfxActionUnload, nullptr, nullptr, nullptr);
  impl_->context_descriptors.clear();
  impl_->descriptor.reset();
  g_host = nullptr;
  if (library_ != nullptr) close_library(library_);
}

OfxStatus host::send(const char* action, const void* handle, OfxPropertySetHandle in_args,
                     OfxPropertySetHandle out_args) {
  // The one way into the plug-in for all actions. Nothing is locked here, as the plug-in calls
  // back into the suites before it returns.
  return plugin_->mainEntry(action, handle, in_args, out_args);
}

// Runs the start of the OFX life cycle: load, describe once, then describe in each context the
// plug-in listed. create_instance depends on the context descriptors left here.
OfxStatus host::load_and_describe() {
  OfxStatus s = send(kOfxActionLoad, nullptr, nullptr, nullptr);
  // A default reply is good enough for load, whereas the describe actions must answer kOfxStatOK,
  // because without a description there is nothing to build on.
  if (s != kOfxStatOK && s != kOfxStatReplyDefault) return s;
  loaded_ = true;
  impl_->descriptor = std::make_unique<OfxImageEffectStruct>();
  OfxImageEffectStruct& d = *impl_->descriptor;
  d.props.what = "effect descriptor";
  define_effect_descriptor(d.props);
  {
    // Entered before the describe action, whose first suite call looks the handle up. The lock
    // ends with this block, since the action takes it again.
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->effects.insert(&d);
  }
  s = send(kOfxActionDescribe, &d, nullptr, nullptr);
  if (s != kOfxStatOK) return s;
  collect(d.props, effect_strings_, effect_ints_);
  for (const std::string& context : d.props.strs(kOfxImageEffectPropSupportedContexts)) {
    auto c = std::make_unique<OfxImageEffectStruct>();
    // Each context starts from a copy of the general description, so what the plug-in changes for
    // one context does not reach the others.
    c->props = d.props;
    c->props.what = "effect descriptor (" + context + ")";
    {
      std::lock_guard<std::mutex> lock(impl_->mutex);
      impl_->effects.insert(c.get());
    }
    OfxPropertySetStruct in("describe-in-context arguments");
    in.def_s(kOfxImageEffectPropContext, 1, {context});
    s = send(kOfxImageEffectActionDescribeInContext, c.get(), handle_of(&in), nullptr);
    if (s != kOfxStatOK) return s;
    described_context& dc = contexts_[context];
    for (const auto& clip : c->clips)
      collect(clip->props, dc.clip_strings[clip->name], dc.clip_ints[clip->name]);
    for (const auto& p : c->params.params) {
      described_param dp;
      dp.type = p->type;
      dp.name = p->name;
      collect(p->props, dp.strings, dp.ints);
      // Doubles are added here, as collect passes on only strings and ints.
      for (const auto& [name, v] : p->props.props)
        if (v.type == 'd') dp.doubles[name] = v.d;
      dc.params.push_back(std::move(dp));
    }
    // Moving the unique_ptr leaves the effect at its address, so the entry in `effects` stays
    // right.
    impl_->context_descriptors[context] = std::move(c);
  }
  return kOfxStatOK;
}

std::unique_ptr<instance> host::create_instance(const std::string& context, int channels,
                                                sample_type type,
                                                const std::string& premultiplication,
                                                OfxStatus* status, double pixel_aspect) {
  // Builds an instance by copying the context's descriptor, so that several instances do not share
  // values. It throws for a context that was not described, and returns null when the plug-in
  // refuses, with the reason in *status.
  auto it = impl_->context_descriptors.find(context);
  if (it == impl_->context_descriptors.end())
    throw std::runtime_error("the plug-in described no context " + context);
  const OfxImageEffectStruct& d = *it->second;
  std::unique_ptr<instance> inst(new instance(*this));
  instance::impl& in = *inst->impl_;
  in.h = impl_.get();
  in.channels = channels;
  in.type = type;
  in.pixel_aspect = pixel_aspect;
  in.effect = std::make_unique<OfxImageEffectStruct>();
  OfxImageEffectStruct& e = *in.effect;
  // Set before the create action, so that messages posted during it already reach this instance
  // and clipDefine is refused.
  e.owner = &in;
  // Copies `what` along with the properties, hence the new label right after it.
  e.props = d.props;
  e.props.what = "effect instance";
  e.props.def_s(kOfxImageEffectPropContext, 1, {context});
  e.props.def_p(kOfxPropInstanceData, 1, {nullptr});
  e.props.def_d(kOfxImageEffectPropProjectSize, 2, {0, 0});
  e.props.def_d(kOfxImageEffectPropProjectOffset, 2, {0, 0});
  e.props.def_d(kOfxImageEffectPropProjectExtent, 2, {0, 0});
  e.props.def_d(kOfxImageEffectPropPixelAspectRatio, 1, {pixel_aspect});
  for (const auto& c : d.clips) {
    auto clip = std::make_unique<OfxImageClipStruct>();
    clip->name = c->name;
    clip->props = c->props;
    clip->props.what = "clip " + c->name;
    define_instance_clip(clip->props, channels, type, premultiplication, pixel_aspect);
    // A property of this host's own that leads back to the instance, for suite calls that receive
    // only a clip or parameter handle. Parameters get the same one below.
    clip->props.def_p("ofx_test_owner", 1, {&in});
    e.clips.push_back(std::move(clip));
  }
  for (const auto& p : d.params.params) {
    auto copy = std::make_unique<OfxParamStruct>();
    copy->type = p->type;
    copy->name = p->name;
    copy->props = p->props;
    copy->props.def_p("ofx_test_owner", 1, {&in});
    // Just a starting value, worked out with an empty project. While user_set is false, value_at
    // ignores it and derives the default from the source's present region.
    copy->value = default_of(*p, OfxRectD{0, 0, 0, 0});
    e.params.params.push_back(std::move(copy));
  }
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->effects.insert(&e);
  }
  const OfxStatus s = send(kOfxActionCreateInstance, &e, nullptr, nullptr);
  if (status != nullptr) *status = s;
  if (s != kOfxStatOK && s != kOfxStatReplyDefault) {
    // The refused effect leaves the registry and is destroyed here. With `effect` null, the
    // instance's destructor returns at once and sends no destroy action for something that was not
    // created.
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->effects.erase(&e);
    inst->impl_->effect.reset();
    return nullptr;
  }
  return inst;
}

// Returns a copy made under the lock, as threads of the plug-in may be adding faults at the same
// time. The message getters do the same.
std::vector<std::string> host::faults() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->faults;
}

int host::outstanding_images() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  // Counts images handed out and not yet released; a result above 0 after a render means that the
  // plug-in kept one.
  return int(impl_->images.size());
}

int host::outstanding_memory() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return int(impl_->memory.size());
}

std::vector<message> host::plugin_messages() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->messages;
}

// ---- instances ----------------------------------------------------------------------------------

instance::instance(host& h) : host_(h), impl_(std::make_unique<impl>()) {}

instance::~instance() {
  // The destroy action goes out while the effect is still registered, because the plug-in uses
  // suites on it to free its instance data. Only then is it struck off. The host must still exist
  // at this point.
  if (!impl_->effect) return;
  host_.send(kOfxActionDestroyInstance, impl_->effect.get(), nullptr, nullptr);
  std::lock_guard<std::mutex> lock(host_.impl_->mutex);
  host_.impl_->effects.erase(impl_->effect.get());
}

void instance::set_source(const plate& p, double scale) {
  impl_->plates[scale] = p;
  // Drops the cached image made from the old plate, or the next render would go on using those
  // pixels. Images at other scales stay. None of this is locked, so it has to happen between
  // renders.
  impl_->whole_sources.erase(scale);
  impl_->connected = true;
}

void instance::set_source_rod(const OfxRectD& rod) {
  // From now on the region no longer follows from the plates, but they must fit it: a region from
  // 100 to 300 in x at scale 0.5 covers pixels 50 to 150 and needs a plate 100 pixels wide.
  impl_->rod_set = true;
  impl_->rod = rod;
}

void instance::disconnect_source() {
  // Two places have to agree: the flag makes the image and region calls fail, and the clip's
  // property is what the plug-in reads beforehand. The plug-in must have defined the source clip.
  impl_->connected = false;
  impl_->effect->clip(kOfxImageEffectSimpleSourceClipName)
      ->props.put_i(kOfxImageClipPropConnected, {0});
}

void instance::set_value(const std::string& name, const std::vector<double>& value) {
  OfxParamStruct* p = impl_->effect->params.find(name);
  if (p == nullptr) throw std::runtime_error("no parameter " + name);
  // Keys are removed, as they would win over the value. The vector needs as many entries as the
  // type has values, two for a 2D double; this is not checked.
  p->keys.clear();
  p->value = value;
  p->user_set = true;
}

void instance::set_key(const std::string& name, double time, const std::vector<double>& value) {
  OfxParamStruct* p = impl_->effect->params.find(name);
  if (p == nullptr) throw std::runtime_error("no parameter " + name);
  // Replaces a key at exactly the same time. From the first key on, the plain value is no longer
  // used.
  p->keys[time] = value;
  p->user_set = true;
}

std::vector<double> instance::value_at(const std::string& name, double time) const {
  OfxParamStruct* p = impl_->effect->params.find(name);
  if (p == nullptr) throw std::runtime_error("no parameter " + name);
  // The same function and region that serve the plug-in's own reads, so a test sees the number the
  // plug-in would get. The leading :: is needed because the member of the same name hides the free
  // function.
  return ::value_at(*p, time, impl_->source_rod());
}

OfxStatus instance::region_of_definition(double time, OfxRectD* rod) {
  OfxPropertySetStruct in("region-of-definition arguments"), out("region-of-definition results");
  in.def_d(kOfxPropTime, 1, {time});
  in.def_d(kOfxImageEffectPropRenderScale, 2, {1, 1});
  const OfxRectD src = impl_->source_rod();
  // The answer is filled in beforehand with the source's region. A plug-in that replies with the
  // default and writes nothing thus yields the right result, and r has four entries either way.
  out.def_d(kOfxImageEffectPropRegionOfDefinition, 4, {src.x1, src.y1, src.x2, src.y2});
  const OfxStatus s = host_.send(kOfxImageEffectActionGetRegionOfDefinition, impl_->effect.get(),
                                 handle_of(&in), handle_of(&out));
  const std::vector<double> r = out.dbls(kOfxImageEffectPropRegionOfDefinition);
  *rod = OfxRectD{r[0], r[1], r[2], r[3]};
  return s;
}

OfxStatus instance::region_of_interest(double time, double scale, const OfxRectD& region,
                                       OfxRectD* roi) {
  OfxPropertySetStruct in("regions-of-interest arguments"), out("regions-of-interest results");
  in.def_d(kOfxPropTime, 1, {time});
  in.def_d(kOfxImageEffectPropRenderScale, 2, {scale, scale});
  in.def_d(kOfxImageEffectPropRegionOfInterest, 4, {region.x1, region.y1, region.x2, region.y2});
  // The property's name is a prefix followed by the clip's name. Only the one for the source is
  // defined, so an attempt to set a region for another clip is recorded as a fault.
  const std::string roi_name =
      std::string(kOfxImageClipPropRoI_) + kOfxImageEffectSimpleSourceClipName;
  // The asked region itself is the default answer, for a plug-in that needs no pixels beyond it.
  out.def_d(roi_name.c_str(), 4, {region.x1, region.y1, region.x2, region.y2});
  const OfxStatus s = host_.send(kOfxImageEffectActionGetRegionsOfInterest, impl_->effect.get(),
                                 handle_of(&in), handle_of(&out));
  const std::vector<double> r = out.dbls(roi_name.c_str());
  *roi = OfxRectD{r[0], r[1], r[2], r[3]};
  return s;
}

OfxStatus instance::clip_preferences(std::string* premultiplication) {
  OfxPropertySetStruct out("clip-preferences results");
  OfxImageClipStruct* src = impl_->effect->clip(kOfxImageEffectSimpleSourceClipName);
  out.def_s(kOfxImageEffectPropPreMultiplication, 1,
            {src->props.str(kOfxImageEffectPropPreMultiplication)});
  // Defines the per-clip properties so that the plug-in may set them without a fault. The host
  // reads none of them back; premultiplication is the only preference taken over.
  for (const char* clip : {kOfxImageEffectSimpleSourceClipName, kOfxImageEffectOutputClipName}) {
    out.def_s(("OfxImageClipPropComponents_" + std::string(clip)).c_str(), 1,
              {src->props.str(kOfxImageEffectPropComponents)});
    out.def_s(("OfxImageClipPropDepth_" + std::string(clip)).c_str(), 1,
              {src->props.str(kOfxImageEffectPropPixelDepth)});
    out.def_d(("OfxImageClipPropPAR_" + std::string(clip)).c_str(), 1, {impl_->pixel_aspect});
  }
  const OfxStatus s = host_.send(kOfxImageEffectActionGetClipPreferences, impl_->effect.get(),
                                 nullptr, handle_of(&out));
  *premultiplication = out.str(kOfxImageEffectPropPreMultiplication);
  // Output images copy their premultiplication from this clip, so it has to be stored before any
  // tile is rendered.
  impl_->effect->clip(kOfxImageEffectOutputClipName)
      ->props.put_s(kOfxImageEffectPropPreMultiplication, {*premultiplication});
  return s;
}

namespace {

// Describes a sequence of a single frame: the range runs from `time` to `time` with step 1. The
// begin and end actions get the same content.
OfxPropertySetStruct sequence_args(double time, double scale) {
  OfxPropertySetStruct in("sequence-render arguments");
  in.def_d("OfxImageEffectPropFrameRange", 2, {time, time});
  in.def_d("OfxImageEffectPropFrameStep", 1, {1});
  in.def_i("OfxPropIsInteractive", 1, {0});
  in.def_d(kOfxImageEffectPropRenderScale, 2, {scale, scale});
  in.def_i(kOfxImageEffectPropSequentialRenderStatus, 1, {0});
  in.def_i(kOfxImageEffectPropInteractiveRenderStatus, 1, {0});
  return in;
}

}  // namespace

// Settles preferences and region first, then works through the tiles on one or more threads
// between the begin and end actions. For each tile it asks for the region of interest, checks for
// identity, renders and inspects the result. Returns the first tile error, or else the status of
// the end action.
OfxStatus instance::render(const render_request& request, frame* out) {
  std::string premultiplication;
  OfxStatus s = clip_preferences(&premultiplication);
  if (s != kOfxStatOK && s != kOfxStatReplyDefault) return s;
  OfxRectD rod{};
  s = region_of_definition(request.time, &rod);
  if (s != kOfxStatOK && s != kOfxStatReplyDefault) return s;
  const OfxRectI whole = pixels_of(rod, request.scale, impl_->pixel_aspect);
  out->bounds = whole;
  out->pixels.width = whole.x2 - whole.x1;
  out->pixels.height = whole.y2 - whole.y1;
  out->pixels.channels = impl_->channels;
  out->pixels.type = impl_->type;
  // Without keep_frame, out->pixels gets its size and type but no new bytes, and no tile is copied
  // or checked.
  if (request.keep_frame)
    out->pixels.bytes.assign(out->pixels.row_bytes() * std::size_t(out->pixels.height), 0);
  const std::vector<OfxRectI> tiles =
      request.tiles.empty() ? std::vector<OfxRectI>{whole} : request.tiles;

  OfxPropertySetStruct begin = sequence_args(request.time, request.scale);
  s = host_.send(kOfxImageEffectActionBeginSequenceRender, impl_->effect.get(), handle_of(&begin),
                 nullptr);
  if (s != kOfxStatOK && s != kOfxStatReplyDefault) return s;

  const std::size_t pb = pixel_bytes_of(impl_->channels, impl_->type);
  std::mutex frame_mutex;
  // The first failure to be reported in time, which with several threads need not be the one with
  // the lowest tile number.
  OfxStatus first = kOfxStatOK;
  std::atomic<std::size_t> next{0};
  auto worker = [&] {
    for (;;) {
      // The atomic increment gives each tile to exactly one worker, and a fast worker simply takes
      // more of them. Indices past the end tell the workers to stop.
      const std::size_t k = next++;
      if (k >= tiles.size()) return;
      const OfxRectI& tile = tiles[k];
      render_context ctx;
      ctx.inst = impl_.get();
      ctx.scale = request.scale;
      ctx.policy = &request.images;
      const double par = impl_->pixel_aspect;
      // Back from pixels to canonical units, the inverse of pixels_of: at scale 0.5 with square
      // pixels, a tile from x 480 to 960 covers 960 to 1920.
      const OfxRectD region{tile.x1 * par / request.scale, tile.y1 / request.scale,
                            tile.x2 * par / request.scale, tile.y2 / request.scale};
      OfxStatus ts = region_of_interest(request.time, request.scale, region, &ctx.roi);
      ctx.have_roi = ts == kOfxStatOK;
      // A default reply means that the region needed is the one to be rendered, so the tile goes
      // on as if the plug-in had said so.
      if (ts == kOfxStatReplyDefault) {
        ctx.roi = region;
        ctx.have_roi = true;
        ts = kOfxStatOK;
      }
      OfxPropertySetStruct identity_in("is-identity arguments"),
          identity_out("is-identity results");
      identity_in.def_d(kOfxPropTime, 1, {request.time});
      identity_in.def_s(kOfxImageEffectPropFieldToRender, 1, {kOfxImageFieldNone});
      identity_in.def_i(kOfxImageEffectPropRenderWindow, 4, {tile.x1, tile.y1, tile.x2, tile.y2});
      identity_in.def_d(kOfxImageEffectPropRenderScale, 2, {request.scale, request.scale});
      identity_out.def_s(kOfxPropName, 1, {""});
      identity_out.def_d(kOfxPropTime, 1, {request.time});
      const OfxStatus is = host_.send(kOfxImageEffectActionIsIdentity, impl_->effect.get(),
                                      handle_of(&identity_in), handle_of(&identity_out));
      // The render is meant to run, so only "no" and the default are accepted. A claim of identity
      // becomes kOfxStatErrValue and an error is passed on as it is, both without calling render.
      // An earlier error from the region of interest is not overwritten.
      if (is != kOfxStatReplyDefault && is != kOfxStatReplyNo && ts == kOfxStatOK)
        ts = is == kOfxStatOK ? kOfxStatErrValue : is;

      // The output image is larger than the tile by this margin on each side, which gives the
      // check below pixels in which to notice writes outside the window.
      const int m = request.images.output_margin;
      const OfxRectI bounds{tile.x1 - m, tile.y1 - m, tile.x2 + m, tile.y2 + m};
      {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        const std::shared_ptr<image_storage>& kept = impl_->kept_output;
        // Repeated single-tile renders whose pixels nobody reads use the same image again, which
        // saves allocating and filling it. Such an image still holds the previous result. With
        // keep_frame a new one is made, since the check below needs the sentinel bytes intact.
        if (!request.keep_frame && tiles.size() == 1 && kept && kept->bounds.x1 == bounds.x1 &&
            kept->bounds.y1 == bounds.y1 && kept->bounds.x2 == bounds.x2 &&
            kept->bounds.y2 == bounds.y2 &&
            kept->bytes.size() >= std::size_t(bounds.x2 - bounds.x1) * pb)
          ctx.output = kept;
      }
      if (!ctx.output) ctx.output = new_storage(bounds, pb, request.images, 0xA5);
      if (!request.keep_frame && tiles.size() == 1) {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->kept_output = ctx.output;
      }
      if (ts == kOfxStatOK) {
        OfxPropertySetStruct in("render arguments");
        in.def_d(kOfxPropTime, 1, {request.time});
        in.def_s(kOfxImageEffectPropFieldToRender, 1, {kOfxImageFieldNone});
        in.def_i(kOfxImageEffectPropRenderWindow, 4, {tile.x1, tile.y1, tile.x2, tile.y2});
        in.def_d(kOfxImageEffectPropRenderScale, 2, {request.scale, request.scale});
        in.def_i(kOfxImageEffectPropSequentialRenderStatus, 1, {0});
        in.def_i(kOfxImageEffectPropInteractiveRenderStatus, 1, {0});
        // Only the render action may fetch images. The pointer is cleared straight afterwards,
        // because ctx ends with this pass of the loop.
        t_render = &ctx;
        ts = host_.send(kOfxImageEffectActionRender, impl_->effect.get(), handle_of(&in), nullptr);
        t_render = nullptr;
      }
      // From here on one worker at a time: the lock covers `first`, the copying into the frame and
      // the check.
      std::lock_guard<std::mutex> lock(frame_mutex);
      if (ts != kOfxStatOK) {
        if (first == kOfxStatOK) first = ts;
        continue;
      }
      if (!request.keep_frame) continue;
      // Outside the window the output image must hold the sentinel still.
      const image_storage& o = *ctx.output;
      for (int y = bounds.y1; y < bounds.y2; ++y)
        for (int x = bounds.x1; x < bounds.x2; ++x) {
          const bool inside = x >= tile.x1 && x < tile.x2 && y >= tile.y1 && y < tile.y2;
          const std::uint8_t* px = at(o, x, y, pb);
          if (inside) {
            // A requested tile may reach past the region of definition; those pixels were rendered
            // but have no place in the frame. The copy turns rows over, so y = whole.y2 - 1 lands
            // in frame row 0.
            if (x >= whole.x1 && x < whole.x2 && y >= whole.y1 && y < whole.y2)
              std::memcpy(out->pixels.bytes.data() +
                              std::size_t(whole.y2 - 1 - y) * out->pixels.row_bytes() +
                              std::size_t(x - whole.x1) * pb,
                          px, pb);
          } else if (std::any_of(px, px + pb, [](std::uint8_t b) { return b != 0xA5; })) {
            host_.impl_->fault("the plug-in wrote pixel (" + std::to_string(x) + ", " +
                               std::to_string(y) + ") outside its render window");
            // Ends the outer loop together with the break, so a tile with many stray pixels
            // reports one fault and not thousands.
            y = bounds.y2;
            break;
          }
        }
    }
  };
  std::vector<std::thread> threads;
  // Starts at 1 because the calling thread works too: a request for 4 threads starts 3, and 0 or 1
  // starts none. All are joined before the locals they refer to go away.
  for (int t = 1; t < request.threads; ++t)
    threads.emplace_back(worker);
  worker();
  for (std::thread& t : threads)
    t.join();

  // Sent even when tiles have failed, so that each sequence the plug-in agreed to begin is also
  // ended.
  OfxPropertySetStruct end = sequence_args(request.time, request.scale);
  s = host_.send(kOfxImageEffectActionEndSequenceRender, impl_->effect.get(), handle_of(&end),
                 nullptr);
  // A tile's error takes precedence over the end action's status. A default reply counts as
  // success, so callers need to compare with kOfxStatOK only.
  if (first != kOfxStatOK) return first;
  return s == kOfxStatReplyDefault ? kOfxStatOK : s;
}

std::vector<message> instance::messages() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->messages;
}

std::string instance::persistent_message() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  // Empty when no persistent message was posted or when the plug-in has cleared it.
  return impl_->persistent;
}

}  // namespace ofx_test
