#include "python/effect_access.h"

#include <dlfcn.h>

#include <filesystem>

#include "python/errors.h"

namespace ldw_python {
namespace fs = std::filesystem;

std::string effect_module_path() {
  Dl_info info{};
  fs::path self;
  if (::dladdr(reinterpret_cast<void*>(&effect_module_path), &info) != 0 && info.dli_fname)
    self = fs::absolute(info.dli_fname);
  const fs::path dir = self.parent_path();
  // Relative to this file: the build tree's place first, then the installed tree's.
  for (const char* relative : {LDW_PYTHON_BUILD_MODULE_DIR, LDW_PYTHON_INSTALL_MODULE_DIR}) {
    const fs::path candidate = (dir / relative / "zev_classic_ld.so").lexically_normal();
    std::error_code ec;
    if (fs::exists(candidate, ec)) return candidate.string();
  }
  // Neither exists: name the installed place, so that the error says where it was looked for.
  return (dir / LDW_PYTHON_INSTALL_MODULE_DIR / "zev_classic_ld.so").lexically_normal().string();
}

std::unique_ptr<ldw::effect> open_effect(int threads) {
  ldw::result<std::unique_ptr<ldw::effect>> fx = ldw::effect::open({effect_module_path(), threads});
  if (!fx) raise(fx.error());
  return std::move(fx.value());
}

namespace {

std::mutex open_mutex;
std::mutex use_mutex;
// Never destroyed: the process's exit does not wait on the effect's module being unloaded.
ldw::effect* shared = nullptr;

ldw::effect& shared_instance() {
  std::lock_guard<std::mutex> hold(open_mutex);
  if (!shared) shared = open_effect(0).release();
  return *shared;
}

}  // namespace

shared_effect use_shared_effect() {
  ldw::effect& fx = shared_instance();
  return shared_effect{std::unique_lock<std::mutex>(use_mutex), fx};
}

const ldw::param_table& parameter_table() {
  return shared_instance().parameters();
}

}  // namespace ldw_python
