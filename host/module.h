// A loaded effect module: its property list, then the module and its entry point.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "host/command_result.h"
#include "host/constant_memory.h"
#include "host/property_list.h"
#include "host_api/ae_effect.h"

namespace ldw_host {

// Linux: the property list is read from "<dir>/<stem>.pipl" beside the module, then the module is
// opened with dlopen and the entry point found with dlsym. Windows: the list is read from resource
// type "PIPL", id 16000, of the module opened as a data file, then the module is loaded with
// LoadLibrary and the entry point found with GetProcAddress.
class Module {
 public:
  // Null with a message in *error when the list is missing or malformed, the module does not load
  // or does not export the named entry point.
  static std::unique_ptr<Module> load(const std::string& path, std::string* error);
  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  PF_EntryPointFunc entry_point() const { return entry_; }
  const PropertyList& property_list() const { return list_; }
  const std::string& path() const { return path_; }
  // Whether [p, p + n) lies in a read-only part of the module's image or of the host's own, both
  // loaded for as long as this Module lives: the basic suite keeps suite names found there by
  // their pointers.
  bool holds_constant(const void* p, std::size_t n) const { return constant_.holds(p, n); }

  // Global setup and setdown run once per loaded module file, as the real host runs them: Module
  // objects of one file (the system loads it once) share one state, behind one mutex. `send`
  // sends the command through an instance of this module.
  //   - global_setup_once sends global setup unless it has succeeded for the file and no setdown
  //     followed; then it returns that first result. Two instances opening at once wait for each
  //     other here, so the module's globals that setup writes are written once.
  //   - global_setdown_if_last sends global setdown when this object is the last Module of its
  //     file and setup has run; otherwise it sends nothing and returns a clean result.
  CommandResult global_setup_once(const std::function<CommandResult()>& send) const;
  CommandResult global_setdown_if_last(const std::function<CommandResult()>& send) const;

  struct Shared;  // host/module.cpp

 private:
  Module() = default;
  std::shared_ptr<Shared> shared_;
  std::string path_;
  PropertyList list_;
  void* handle_ = nullptr;
  PF_EntryPointFunc entry_ = nullptr;
  ConstantMemory constant_;
};

}  // namespace ldw_host
