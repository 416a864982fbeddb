// Fixtures of the host tests: property-list bytes built by hand, the test effect module set up
// beside a property list in a scratch folder, and running test code inside a command.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include "host/effect_instance.h"
#include "host/module.h"
#include "host/property_list.h"
#include "pixels/depth.h"
#include "pixels/image.h"
#include "tests/host/test_effect_protocol.h"

namespace host_test {

// Little-endian bytes of a property list.
class ListBytes {
 public:
  ListBytes& u16(std::uint16_t v) {
    b.push_back(std::uint8_t(v));
    b.push_back(std::uint8_t(v >> 8));
    return *this;
  }
  ListBytes& u32(std::uint32_t v) {
    u16(std::uint16_t(v));
    return u16(std::uint16_t(v >> 16));
  }
  // A property with vendor '8BIM', id 0, `data` padded with zeros to a multiple of 4.
  ListBytes& property(const char (&key)[5], const std::vector<std::uint8_t>& data) {
    u32(ldw_host::four_cc("8BIM"))
        .u32(ldw_host::four_cc(key))
        .u32(0)
        .u32(std::uint32_t(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    while (b.size() % 4 != 2)
      b.push_back(0);  // the 10-byte header leaves properties at 4n + 2
    return *this;
  }
  std::vector<std::uint8_t> b;
};

inline std::vector<std::uint8_t> le32(std::uint32_t v) {
  return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
}
inline std::vector<std::uint8_t> text(const std::string& s, bool terminate) {
  std::vector<std::uint8_t> v(s.begin(), s.end());
  if (terminate) v.push_back(0);
  return v;
}
inline std::vector<std::uint8_t> pascal(const std::string& s) {
  std::vector<std::uint8_t> v{std::uint8_t(s.size())};
  v.insert(v.end(), s.begin(), s.end());
  return v;
}

struct ListFields {
  std::string entry = "EntryPointFunc";
  std::uint32_t version = test_effect::kVersion;
  std::uint32_t outflags = std::uint32_t(test_effect::kOutFlags);
  std::uint32_t outflags2 = std::uint32_t(test_effect::kOutFlags2);
};

// A valid list of 6 properties: kind eFKT, name, 8664, eVER, eGLO, eGL2.
inline std::vector<std::uint8_t> valid_list(const ListFields& f = {}) {
  ListBytes l;
  l.u16(1).u32(0).u32(6);
  l.property("kind", le32(ldw_host::four_cc("eFKT")));
  l.property("name", pascal("Host Test Effect"));
  l.property("8664", text(f.entry, true));
  l.property("eVER", le32(f.version));
  l.property("eGLO", le32(f.outflags));
  l.property("eGL2", le32(f.outflags2));
  return l.b;
}

// A scratch folder holding a copy of the test effect module as <stem>.so and, unless `list` is
// null, <stem>.pipl with those bytes.
class ModuleDir {
 public:
  explicit ModuleDir(const std::vector<std::uint8_t>* list, const std::string& stem = "fx") {
    static int counter = 0;
    dir_ = std::filesystem::temp_directory_path() /
           ("ldw_host_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    std::filesystem::create_directories(dir_);
    module_ = (dir_ / (stem + ".so")).string();
    std::filesystem::copy_file(LDW_TEST_EFFECT_PATH, module_,
                               std::filesystem::copy_options::overwrite_existing);
    if (list != nullptr) {
      std::ofstream out(dir_ / (stem + ".pipl"), std::ios::binary);
      out.write(reinterpret_cast<const char*>(list->data()), std::streamsize(list->size()));
    }
  }
  ~ModuleDir() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  const std::string& module_path() const { return module_; }

 private:
  std::filesystem::path dir_;
  std::string module_;
};

// The test effect, loaded and set up.
struct Effect {
  explicit Effect(ldw_host::HostOptions options = {}, const ListFields& fields = {})
      : list(valid_list(fields)), dir(&list) {
    std::string error;
    module = ldw_host::Module::load(dir.module_path(), &error);
    if (!module) throw std::runtime_error(error);
    instance.reset(new ldw_host::EffectInstance(*module, options));
  }
  std::vector<std::uint8_t> list;
  ModuleDir dir;
  std::unique_ptr<ldw_host::Module> module;
  std::unique_ptr<ldw_host::EffectInstance> instance;
};

using InCommand = std::function<PF_Err(PF_InData* in, PF_OutData* out, PF_ParamDef* params[])>;

// Runs `body` inside a command of the instance, as effect code would run.
inline ldw_host::CommandResult run_in_command(ldw_host::EffectInstance& fx, const InCommand& body,
                                              const ldw::pixels::Image* layer = nullptr) {
  test_effect::Call call{[](void* user, PF_InData* in, PF_OutData* out, PF_ParamDef* params[]) {
                           return (*static_cast<const InCommand*>(user))(in, out, params);
                         },
                         const_cast<InCommand*>(&body)};
  return fx.send(PF_Cmd_COMPLETELY_GENERAL, &call, layer);
}

}  // namespace host_test
