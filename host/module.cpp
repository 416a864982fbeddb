// Loading an effect module: its property list first, then the module and its entry point.
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>

#include "host/module.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#endif

namespace ldw_host {

// What a loaded module file shares between the Module objects that loaded it. `mutex` guards
// `set_up` and `setup_result`, and is held while global setup or setdown runs.
struct Module::Shared {
  // Not recursive: a command sent under it must not come back to setup or setdown for the same
  // file.
  std::mutex mutex;
  // True only after a setup that succeeded, until setdown begins.
  bool set_up = false;
  CommandResult setup_result;
};

namespace {

// The shared state of every module file loaded, by its system handle. The map holds weak
// references: the state lives as long as a Module of that file does. Neither the map nor its
// mutex is ever destroyed: a Module in a static object may go after them at exit.
std::mutex& registry_mutex_of() {
  // Created on first use, so a Module loaded during static initialisation finds it ready.
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}
// The system returns the same handle when a loaded file is loaded again, which makes the handle a
// fitting key. Callers hold the registry mutex.
std::map<void*, std::weak_ptr<Module::Shared>>& registry() {
  static auto* by_handle = new std::map<void*, std::weak_ptr<Module::Shared>>;
  return *by_handle;
}

std::shared_ptr<Module::Shared> shared_state_for(void* handle) {
  std::lock_guard<std::mutex> lock(registry_mutex_of());
  // An unknown handle gets an empty entry here; that and an expired one both fail to lock, and
  // both get fresh state below.
  std::weak_ptr<Module::Shared>& entry = registry()[handle];
  std::shared_ptr<Module::Shared> shared = entry.lock();
  if (!shared) {
    shared = std::make_shared<Module::Shared>();
    entry = shared;
  }
  return shared;
}

// A constant of the host's own image, by which ConstantMemory finds it.
const char kHostImage = 0;

// Returns false so that a failing function can report and return in one statement; a null error
// drops the message.
bool set_error(std::string* error, const std::string& message) {
  if (error != nullptr) *error = message;
  return false;
}

#if defined(_WIN32)

std::wstring widen(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  // The first call only measures. The length is passed explicitly, so no terminator is counted,
  // and the empty string is handled above because the call rejects length 0.
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
  std::wstring out(std::size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), &out[0], n);
  return out;
}

std::string last_error_text() {
  // Read first, before another system call can replace it.
  const DWORD code = GetLastError();
  char buffer[512] = {};
  // Inserts are ignored because no arguments are supplied for them. If no text is found, n is 0
  // and only the error number is reported.
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, buffer, sizeof buffer, nullptr);
  std::string text(buffer, n);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  return text + " (error " + std::to_string(code) + ")";
}

// Resource type "PIPL" (type names are not case-sensitive), id 16000, any language.
bool read_list(const std::string& path, std::vector<std::uint8_t>* bytes, std::string* error) {
  // Mapped as data, so none of the module's code runs before its list has been accepted.
  HMODULE data = LoadLibraryExW(widen(path).c_str(), nullptr,
                                LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (data == nullptr)
    return set_error(error,
                     "cannot open " + path + " to read its property list: " + last_error_text());
  bool ok = false;
  HRSRC res = FindResourceA(data, MAKEINTRESOURCEA(16000), "PIPL");
  if (res == nullptr) {
    set_error(error, path + " has no property list (resource PIPL 16000)");
  } else {
    HGLOBAL loaded = LoadResource(data, res);
    const DWORD size = SizeofResource(data, res);
    const void* p = loaded != nullptr ? LockResource(loaded) : nullptr;
    if (p == nullptr) {
      set_error(error, "cannot read the property list of " + path + ": " + last_error_text());
    } else {
      const auto* b = static_cast<const std::uint8_t*>(p);
      // Copied out because the resource memory belongs to the mapping that FreeLibrary ends.
      bytes->assign(b, b + size);
      ok = true;
    }
  }
  FreeLibrary(data);
  return ok;
}

#else

// "<dir>/<stem>.pipl" beside the module.
std::string list_path(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  const std::size_t dot = path.find_last_of('.');
  // A dot counts only in the file name: "a/warp.so" gives "a/warp.pipl", but "fx.d/warp" gives
  // "fx.d/warp.pipl".
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
    return path.substr(0, dot) + ".pipl";
  return path + ".pipl";
}

bool read_list(const std::string& path, std::vector<std::uint8_t>* bytes, std::string* error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return set_error(error, errno == ENOENT ? "no such file" : std::strerror(errno));
  // Checked explicitly, since a folder also passes stat.
  if (S_ISDIR(st.st_mode)) return set_error(error, "it is a folder");
  const std::string file = list_path(path);
  if (::stat(file.c_str(), &st) != 0)
    return set_error(error, "it is not an effect module: its property list \"" + file + "\"" +
                                (errno == ENOENT ? std::string(" is missing")
                                                 : ": " + std::string(std::strerror(errno))));
  if (S_ISDIR(st.st_mode))
    return set_error(
        error, "it is not an effect module: its property list \"" + file + "\"" + " is a folder");
  std::ifstream in(file, std::ios::binary);
  if (!in) return set_error(error, "cannot read its property list " + file);
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // Reaching the end of the file is not an error here; an empty file yields no bytes and is left
  // to the parser.
  if (in.bad()) return set_error(error, "cannot read " + file);
  return true;
}

#endif

}  // namespace

// The list comes first because it names the entry point to look up. Every failure returns null,
// and the destructor of the partly built Module releases whatever was loaded.
std::unique_ptr<Module> Module::load(const std::string& path, std::string* error) {
  std::vector<std::uint8_t> bytes;
  if (!read_list(path, &bytes, error)) return nullptr;
  std::unique_ptr<Module> module(new Module);
  module->path_ = path;
  std::string why;
  if (!parse_property_list(bytes.data(), bytes.size(), &module->list_, &why)) {
    set_error(error, "it is not an effect module: its property list does not parse: " + why);
    return nullptr;
  }
  const std::string& entry = module->list_.entry_point;
#if defined(_WIN32)
  HMODULE h = LoadLibraryW(widen(path).c_str());
  if (h == nullptr) {
    set_error(error, "cannot load " + path + ": " + last_error_text());
    return nullptr;
  }
  // Stored before the entry point lookup, so the early return below still unloads the library.
  module->handle_ = reinterpret_cast<void*>(h);
  FARPROC f = GetProcAddress(h, entry.c_str());
  if (f == nullptr) {
    set_error(error, path + " does not export its entry point " + entry);
    return nullptr;
  }
  module->entry_ = reinterpret_cast<PF_EntryPointFunc>(reinterpret_cast<void*>(f));
#else
  // A name without a slash would be searched for on the library path; "./" ties it to the current
  // folder. RTLD_NOW makes unresolved symbols fail here rather than in the middle of a command.
  void* h = dlopen(path.find('/') == std::string::npos ? ("./" + path).c_str() : path.c_str(),
                   RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) {
    const char* why_not = dlerror();
    set_error(error, why_not != nullptr ? why_not : "unknown");
    return nullptr;
  }
  module->handle_ = h;
  void* f = dlsym(h, entry.c_str());
  if (f == nullptr) {
    set_error(error, "it does not export its entry point " + entry);
    return nullptr;
  }
  module->entry_ = reinterpret_cast<PF_EntryPointFunc>(f);
#endif
  // Done while this Module holds the library loaded, so the handle cannot come to mean another
  // file meanwhile.
  module->shared_ = shared_state_for(module->handle_);
  module->constant_ = ConstantMemory::of_images_holding(
      {reinterpret_cast<const void*>(module->entry_), &kHostImage});
  return module;
}

CommandResult Module::global_setup_once(const std::function<CommandResult()>& send) const {
  // Held across send, so a second Module of the file waits and then receives the stored result
  // instead of sending again.
  std::lock_guard<std::mutex> lock(shared_->mutex);
  if (shared_->set_up) return shared_->setup_result;
  CommandResult r = send();
  // A failure is not remembered; the next caller sends setup anew.
  if (r.ok()) {
    shared_->set_up = true;
    shared_->setup_result = r;
  }
  return r;
}

// Must be called before the Module is destroyed, as the destructor sends no command. The locks are
// taken in the order shared, then registry; the registry lock is dropped before send runs.
CommandResult Module::global_setdown_if_last(const std::function<CommandResult()>& send) const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  {
    // Another Module of the file may be loaded (or be loading) while this one is checked.
    std::lock_guard<std::mutex> registry_lock(registry_mutex_of());
    // With two Modules of a file alive, the count is 2 and nothing is sent.
    if (shared_.use_count() > 1 || !shared_->set_up) return CommandResult{};
  }
  // Cleared before sending, so setdown is not repeated even if it fails, and a later setup is sent
  // afresh.
  shared_->set_up = false;
  return send();
}

Module::~Module() {
  if (handle_ == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(registry_mutex_of());
    auto it = registry().find(handle_);
    // A count of 1 means this is the last owner. After a failed entry point lookup shared_ is
    // empty and counts 0, so an entry belonging to other Modules stays.
    if (it != registry().end() && shared_.use_count() == 1) registry().erase(it);
    // Released under the lock: otherwise two Modules going at once could both see a count of 2 and
    // leave the entry behind.
    shared_.reset();
  }
#if defined(_WIN32)
  FreeLibrary(reinterpret_cast<HMODULE>(handle_));
#else
  // Unloaded last, because the system may reuse the handle value for another file, which must not
  // find the old entry.
  dlclose(handle_);
#endif
}

}  // namespace ldw_host
