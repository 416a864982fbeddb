/*
 * Locates the effect module in the folder of the binary that contains this code, loads it, and
 * takes the parameter table, name and about text from it. The path runs from own_binary through
 * folder_of and effect_module_path to load(), which returns a filled object or throws a failure.
 * The first instance lives as long as the object, because the destructor sends the module's
 * setdown through it.
 */
#include "ofx/effect_module.h"

#include <algorithm>

#include "ofx/host_suites.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace ldw_ofx {
namespace {

#if defined(_WIN32)
constexpr char kModuleFile[] = "zev_classic_ld.aex";
#else
constexpr char kModuleFile[] = "zev_classic_ld.so";
#endif

// Any function of this binary: its address finds the file the system loaded it from.
void anchor() {}

// Takes both separators: "/a/b.ofx" gives "/a" and "b.ofx" gives ".". "/b.ofx" gives an empty
// string, and effect_module_path then adds the "/" back.
std::string folder_of(std::string path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string own_binary() {
#if defined(_WIN32)
  HMODULE self = nullptr;
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(&anchor), &self))
    return "";
  std::wstring wide(32768, L'\0');
  const DWORD n = GetModuleFileNameW(self, &wide[0], DWORD(wide.size()));
  // A path too long for the buffer is cut and n equals the buffer size, so it is refused here
  // rather than returned shortened.
  if (n == 0 || n >= wide.size()) return "";
  // Measures first: with the length n passed in, no terminating zero is counted, so utf8 holds
  // exactly the path.
  const int bytes =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(n), nullptr, 0, nullptr, nullptr);
  std::string utf8(std::size_t(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(n), &utf8[0], bytes, nullptr, nullptr);
  return utf8;
#else
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&anchor), &info) == 0 || info.dli_fname == nullptr) return "";
  return info.dli_fname;
#endif
}

std::string describe(const ldw_host::CommandResult& r) {
  std::string text;
  if (!r.host_error.empty()) text += r.host_error;
  if (r.err != PF_Err_NONE)
    text += (text.empty() ? "" : "; ") + std::string("the effect returned error ") +
            std::to_string(r.err);
  if (!r.return_msg.empty()) text += " (\"" + r.return_msg + "\")";
  return text;
}

bool failed(const ldw_host::CommandResult& r) {
  return r.err != PF_Err_NONE || !r.host_error.empty();
}

}  // namespace

std::string effect_module_path() {
  const std::string binary = own_binary();
  return (binary.empty() ? std::string(".") : folder_of(binary)) + "/" + kModuleFile;
}

std::unique_ptr<effect_module> effect_module::load() {
#if defined(_WIN32)
  // The binary stays loaded when a host frees it: the pixel layer's worker threads, started by a
  // render, wait in its code for as long as the process runs (on Linux, -z nodelete).
  HMODULE self = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                     reinterpret_cast<LPCWSTR>(&anchor), &self);
#endif
  std::unique_ptr<effect_module> m(new effect_module);
  const std::string path = effect_module_path();
  std::string error;
  m->module_ = ldw_host::Module::load(path, &error);
  if (!m->module_)
    throw failure(kOfxStatFailed, "cannot load the effect module \"" + path + "\": " + error);
  // Inside a host's process, whose standard output is the host's: left alone.
  ldw_host::HostOptions options;
  options.capture_output = false;
  m->first_ = std::make_unique<ldw_host::EffectInstance>(*m->module_, options);
  const ldw_host::CommandResult setup = m->first_->setup();
  if (failed(setup))
    throw failure(kOfxStatFailed,
                  "the effect module \"" + path + "\" failed to set up: " + describe(setup));
  m->table_ = table_of(m->first_->params());
  m->name_ = m->module_->property_list().name;
  // A failed about call is not fatal: about_ stays empty and load still succeeds.
  const ldw_host::CommandResult about = m->first_->about();
  if (!failed(about)) {
    m->about_ = about.return_msg;
    std::replace(m->about_.begin(), m->about_.end(), '\r', '\n');
  }
  return m;
}

// Also runs when load throws, so first_ may still be null. The instance was built on *module_ and
// must go before it; module_ is released afterwards, as a member.
effect_module::~effect_module() {
  if (first_) first_->setdown_module();
  first_.reset();
}

}  // namespace ldw_ofx
