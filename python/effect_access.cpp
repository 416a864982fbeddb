#include "python/effect_access.h"

#include <dlfcn.h>

#include <filesystem>
#include <mutex>
#include <set>
#include <vector>

#include "python/errors.h"
#include "shot/effect_runner.h"

namespace ldw_python {
namespace fs = std::filesystem;

std::string effect_module_path() {
  Dl_info info{};
  fs::path self;
  if (::dladdr(reinterpret_cast<void*>(&effect_module_path), &info) != 0 && info.dli_fname)
    self = fs::absolute(info.dli_fname);
  const fs::path dir = self.parent_path();
  // Relative to this file: the package's own copy, the build tree's place, the installed tree's.
  for (const char* relative : {".", LDW_PYTHON_BUILD_MODULE_DIR, LDW_PYTHON_INSTALL_MODULE_DIR}) {
    const fs::path candidate = (dir / relative / "zev_classic_ld.so").lexically_normal();
    std::error_code ec;
    if (fs::exists(candidate, ec)) return candidate.string();
  }
  // None exists: name the installed place, so that the error says where it was looked for.
  return (dir / LDW_PYTHON_INSTALL_MODULE_DIR / "zev_classic_ld.so").lexically_normal().string();
}

namespace {

// The idle effects. Never destroyed: the process's exit does not wait on the effect's module
// being unloaded. Guarded by pool_mutex; effects are opened under open_mutex, one at a time.
std::mutex pool_mutex;
std::mutex open_mutex;
std::vector<std::unique_ptr<ldw::effect>>* idle = new std::vector<std::unique_ptr<ldw::effect>>;

ldw::result<std::unique_ptr<ldw::effect>> open_one() {
  std::lock_guard<std::mutex> hold(open_mutex);
  return ldw::effect::open({effect_module_path(), 0});
}

}  // namespace

ldw::result<effect_lease> effect_lease::take(int threads) {
  std::unique_ptr<ldw::effect> fx;
  {
    std::lock_guard<std::mutex> hold(pool_mutex);
    if (!idle->empty()) {
      fx = std::move(idle->back());
      idle->pop_back();
    }
  }
  if (!fx) {
    ldw::result<std::unique_ptr<ldw::effect>> opened = open_one();
    if (!opened) return opened.error();
    fx = std::move(opened.value());
  }
  fx->session().set_threads(threads);
  return effect_lease(std::move(fx));
}

effect_lease::~effect_lease() {
  if (!fx_) return;
  std::lock_guard<std::mutex> hold(pool_mutex);
  idle->push_back(std::move(fx_));
}

const ldw::param_table& parameter_table() {
  // Copied from the first effect, which goes to the pool.
  static const ldw::param_table* table = nullptr;
  static std::mutex table_mutex;
  std::lock_guard<std::mutex> hold(table_mutex);
  if (!table) {
    ldw::result<effect_lease> lease = effect_lease::take(0);
    if (!lease) raise(lease.error());
    table = new ldw::param_table(lease->fx().parameters());
  }
  return *table;
}

namespace {

// The bounds of the calls running now, and the setting from before the first of them. Guarded
// by bound_mutex.
std::mutex bound_mutex;
std::multiset<int>* bounds = new std::multiset<int>;
ldw::image_library_threads saved_setting;

void apply_bounds() {
  if (bounds->empty())
    ldw::restore_image_library_threads(saved_setting);
  else
    ldw::limit_image_library_threads(*bounds->begin());
}

}  // namespace

image_library_bound::image_library_bound(int threads) : threads_(threads) {
  if (threads_ <= 0) return;
  std::lock_guard<std::mutex> hold(bound_mutex);
  if (bounds->empty()) saved_setting = ldw::image_library_thread_settings();
  bounds->insert(threads_);
  apply_bounds();
}

image_library_bound::~image_library_bound() {
  if (threads_ <= 0) return;
  std::lock_guard<std::mutex> hold(bound_mutex);
  bounds->erase(bounds->find(threads_));
  apply_bounds();
}

}  // namespace ldw_python
