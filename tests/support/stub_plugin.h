// A model plug-in for tests that implements the interface's pure operations and nothing else: a
// model of the given name with no parameters, whose setters and mappings refuse, and whose
// initialize_parameters succeeds. Tests derive from it and override what they watch. It overrides
// no operation the interface itself defines, so the interface's own answers show through.
#ifndef TESTS_SUPPORT_STUB_PLUGIN_H
#define TESTS_SUPPORT_STUB_PLUGIN_H

#include <cstring>

#include "lens_model/vorx_ld_plugin.h"

namespace test_plugins {

class stub_plugin : public vorx_ld_plugin {
 public:
  explicit stub_plugin(const char* model_name) : model_name_(model_name) {}

  bool get_model_name(char* name) override {
    std::strcpy(name, model_name_);
    return true;
  }
  bool get_num_parameters(int& n) override {
    n = 0;
    return true;
  }
  bool get_parameter_name(int, char*) override { return false; }
  bool get_parameter_type(const char*, int&) override { return false; }
  using vorx_ld_plugin::get_parameter_default_value;
  bool get_parameter_default_value(const char*, double&) override { return false; }
  bool get_parameter_range(const char*, double&, double&) override { return false; }
  using vorx_ld_plugin::set_parameter_value;
  bool set_parameter_value(const char*, double) override { return false; }
  bool initialize_parameters() override { return true; }
  bool undistort(double, double, double&, double&) override { return false; }
  using vorx_ld_plugin::distort;
  bool distort(double, double, double&, double&) override { return false; }

 private:
  const char* model_name_;
};

}  // namespace test_plugins

#endif  // TESTS_SUPPORT_STUB_PLUGIN_H
