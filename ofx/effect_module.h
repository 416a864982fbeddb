// The effect module whose parameters the plug-in has: the After Effects module of this toolkit,
// shipped beside the plug-in's binary in the bundle (Contents/Linux-x86-64/zev_classic_ld.so with
// its property list zev_classic_ld.pipl; Contents/Win64/zev_classic_ld.aex), loaded through our
// standalone host as `ldwarp` loads it. Loaded at the plug-in's Load action, let go at Unload.
#ifndef LDW_OFX_EFFECT_MODULE_H
#define LDW_OFX_EFFECT_MODULE_H

#include <memory>
#include <string>

#include "host/effect_instance.h"
#include "host/module.h"
#include "ofx/parameters.h"

namespace ldw_ofx {

class effect_module {
 public:
  // Loads the module beside the plug-in's binary and sets up a first instance of it, whose
  // parameters make the table. A failure saying why when the module is missing or does not set up.
  static std::unique_ptr<effect_module> load();
  // Global setdown (every other instance must be gone), then the module is let go.
  ~effect_module();
  effect_module(const effect_module&) = delete;
  effect_module& operator=(const effect_module&) = delete;

  const param_table& params() const { return table_; }
  // The effect's name and about text, as it gives them.
  const std::string& name() const { return name_; }
  const std::string& about() const { return about_; }
  const std::string& path() const { return module_->path(); }

 private:
  effect_module() = default;
  std::unique_ptr<ldw_host::Module> module_;
  std::unique_ptr<ldw_host::EffectInstance> first_;
  param_table table_;
  std::string name_;
  std::string about_;
};

// Where the plug-in expects the effect module: beside its own binary.
std::string effect_module_path();

}  // namespace ldw_ofx

#endif  // LDW_OFX_EFFECT_MODULE_H
