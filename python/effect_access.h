// The effect module for the Python module: where it lies, and the one effect that the in-memory
// calls share.
#ifndef LDWARP_PYTHON_EFFECT_ACCESS_H
#define LDWARP_PYTHON_EFFECT_ACCESS_H

#include <memory>
#include <mutex>
#include <string>

#include "shot/shot.h"

namespace ldw_python {

// The effect module of the tree this Python module belongs to: <build>/bin beside
// <build>/python, or <prefix>/lib/ldwarp in an installed prefix.
std::string effect_module_path();

// A newly opened effect; `threads` as effect_options.
std::unique_ptr<ldw::effect> open_effect(int threads);

// The process's shared effect, opened on first use and kept for the life of the process. One
// thread at a time renders with it: hold the lock for as long as the effect is in use.
struct shared_effect {
  std::unique_lock<std::mutex> lock;
  ldw::effect& fx;
};
shared_effect use_shared_effect();

// The effect's parameter table (read only; no lock needed once the effect is open).
const ldw::param_table& parameter_table();

}  // namespace ldw_python

#endif  // LDWARP_PYTHON_EFFECT_ACCESS_H
