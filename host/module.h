// A loaded effect module: its property list, then the module and its entry point.
#pragma once

#include <memory>
#include <string>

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

 private:
  Module() = default;
  std::string path_;
  PropertyList list_;
  void* handle_ = nullptr;
  PF_EntryPointFunc entry_ = nullptr;
};

}  // namespace ldw_host
