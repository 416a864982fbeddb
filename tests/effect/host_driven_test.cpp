// The effect module as our host loads and drives it: by its property list, in the host's order of
// commands, with the host's faults injected.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/effect_instance.h"
#include "host/module.h"
#include "host/property_list.h"
#include "pixels/depth.h"
#include "pixels/image.h"
#include "tests/effect/module_host.h"

namespace effect_test {
namespace {

namespace fs = std::filesystem;
using ldw::pixels::Depth;
using ldw::pixels::Image;
using ldw_host::EffectInstance;
using ldw_host::Module;
using ldw_host::RenderPath;

std::unique_ptr<Module> load_module(const std::string& path) {
  std::string error;
  std::unique_ptr<Module> module = Module::load(path, &error);
  EXPECT_NE(module, nullptr) << error;
  return module;
}

class HostedEffect : public ::testing::Test {
 protected:
  void SetUp() override {
    module = load_module(ZEV_MODULE_PATH);
    ASSERT_NE(module, nullptr);
    effect = std::make_unique<EffectInstance>(*module);
  }
  std::unique_ptr<Module> module;
  std::unique_ptr<EffectInstance> effect;
};

TEST_F(HostedEffect, TheListNamesTheEffectAndItsEntryPoint) {
  const ldw_host::PropertyList& list = module->property_list();
  EXPECT_EQ(list.kind, ldw_host::four_cc("eFKT"));
  EXPECT_EQ(list.name, "ZEV Classic LD Model");
  EXPECT_EQ(list.category, "ZEV Lens Distortion Models");
  EXPECT_EQ(list.match_name, "ZEV Classic LD Model");
  EXPECT_EQ(list.entry_point, "EntryPointFunc");
  EXPECT_EQ(list.version, 0x80001u);
  EXPECT_EQ(list.global_outflags, 0u);
  EXPECT_EQ(list.global_outflags2, 0x1400u);
  EXPECT_EQ(list.properties.size(), 12u);
}

TEST_F(HostedEffect, UnhandledCommandsLeaveOutDataUntouched) {
  ASSERT_TRUE(effect->setup().ok());
  PF_OutData pattern;
  std::memset(&pattern, 0x5A, sizeof pattern);
  for (PF_Cmd cmd : {2, 3, 12, 18, 25, -1}) {
    const ldw_host::CommandResult r = effect->send(cmd, nullptr, nullptr, nullptr, &pattern);
    EXPECT_EQ(r.err, PF_Err_NONE) << "command " << cmd;
    EXPECT_EQ(std::memcmp(&r.out_data, &pattern, sizeof pattern), 0) << "command " << cmd;
  }
}

TEST_F(HostedEffect, AboutAndCompletelyGeneralWriteTheirTexts) {
  const ldw_host::CommandResult about = effect->about();
  ASSERT_EQ(about.err, PF_Err_NONE);
  EXPECT_EQ(about.return_msg,
            "ZEV Classic LD Model, v1.0\rCopyright 2026 the lens toolkit developers.");
  EXPECT_TRUE(about.accounting.clean()) << about.accounting.describe();

  char text[] = "abc";
  const ldw_host::CommandResult general = effect->send(PF_Cmd_COMPLETELY_GENERAL, text);
  EXPECT_EQ(general.err, PF_Err_NONE);
  EXPECT_EQ(general.return_msg, "abc");
}

TEST_F(HostedEffect, TextCommandsFailWith516WithoutTheirSuite) {
  struct fault_case {
    const char* what;
    std::function<void(ldw_host::Faults&)> set;
  };
  const fault_case cases[] = {
      {"no basic suite", [](ldw_host::Faults& f) { f.no_basic_suite = true; }},
      {"ANSI suite refused", [](ldw_host::Faults& f) { f.refuse_suites = {"PF ANSI Suite"}; }},
  };
  for (const fault_case& c : cases) {
    SCOPED_TRACE(c.what);
    effect->faults() = ldw_host::Faults{};
    c.set(effect->faults());
    const ldw_host::CommandResult about = effect->about();
    EXPECT_EQ(about.err, PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_EQ(about.return_msg, "");
    char text[] = "abc";
    const ldw_host::CommandResult general = effect->send(PF_Cmd_COMPLETELY_GENERAL, text);
    EXPECT_EQ(general.err, PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_EQ(general.return_msg, "");
    EXPECT_TRUE(general.accounting.clean()) << general.accounting.describe();
  }
}

TEST_F(HostedEffect, FrameSetupSizesTheOutputAndPrintsIt) {
  Image layer(1920, 1080, Depth::k8);
  stdout_capture out;
  const ldw_host::CommandResult r = effect->send(PF_Cmd_FRAME_SETUP, nullptr, &layer);
  // The host keeps the module's print off standard output and hands it over with the result.
  EXPECT_EQ(out.text(), "");
  EXPECT_EQ(r.module_output, "1924 1084\n");
  ASSERT_EQ(r.err, PF_Err_NONE);
  EXPECT_EQ(r.out_data.width, 1924);
  EXPECT_EQ(r.out_data.height, 1084);
  EXPECT_EQ(r.out_data.origin.h, 2);
  EXPECT_EQ(r.out_data.origin.v, 2);
}

// A host inside another program's process leaves that program's standard output alone: the print
// goes there, and the result holds none.
TEST_F(HostedEffect, WithoutTheCaptureThePrintGoesToStandardOutput) {
  ldw_host::HostOptions options;
  options.capture_output = false;
  EffectInstance uncaptured(*module, options);
  Image layer(640, 480, Depth::k8);
  stdout_capture out;
  const ldw_host::CommandResult r = uncaptured.send(PF_Cmd_FRAME_SETUP, nullptr, &layer);
  ASSERT_EQ(r.err, PF_Err_NONE);
  EXPECT_EQ(out.text(), "644 484\n");
  EXPECT_EQ(r.module_output, "");
}

// Only the 8-bit kernel reads the stored basic suite: a render after global setup without one
// fails, one after global setup with one succeeds, whichever came before. The module's global is
// shared by every instance, so the second global setup may come from another instance. The plain
// path keeps its frame record on the stack, so the failed frame leaves nothing behind.
TEST_F(HostedEffect, EveryGlobalSetupReplacesTheStoredBasicSuite) {
  ASSERT_TRUE(effect->setup().ok());
  Image layer(3, 2, Depth::k8);
  layer.fill(PF_Pixel8{255, 10, 20, 30});

  effect->faults().no_basic_suite = true;
  const ldw_host::CommandResult without = effect->global_setup();
  EXPECT_EQ(without.err, PF_Err_NONE);
  EXPECT_EQ(without.out_data.my_version, 0x80001u);
  EXPECT_EQ(without.out_data.out_flags, 0);
  EXPECT_EQ(without.out_data.out_flags2, 0x1400);
  effect->faults().no_basic_suite = false;
  EXPECT_EQ(effect->render_frame(layer, Depth::k8, RenderPath::kPlain).err,
            PF_Err_INTERNAL_STRUCT_DAMAGED);

  // The host sends global setup once per loaded module: another instance's setup sends parameter
  // setup alone, and the global stays as the last global setup left it.
  EffectInstance second(*module);
  ASSERT_TRUE(second.setup().ok());
  EXPECT_EQ(second.render_frame(layer, Depth::k8, RenderPath::kPlain).err,
            PF_Err_INTERNAL_STRUCT_DAMAGED);
  const ldw_host::CommandResult with = second.global_setup();
  EXPECT_TRUE(with.ok()) << with.err << " " << with.host_error << " " << with.accounting.describe();
  const ldw_host::FrameResult frame = second.render_frame(layer, Depth::k8, RenderPath::kPlain);
  EXPECT_TRUE(frame.ok()) << frame.err << " " << frame.host_error << " "
                          << frame.accounting.describe();
}

TEST_F(HostedEffect, ListsTheFifteenParameters) {
  const ldw_host::CommandResult r = effect->setup();
  ASSERT_TRUE(r.ok()) << r.err << " " << r.host_error << " " << r.accounting.describe();
  EXPECT_EQ(r.out_data.num_params, 15);
  struct listed {
    const char* name;
    PF_ParamType type;
    PF_Fixed dephault;   // slider default, point x default in percent, popup choice
    PF_Fixed low, high;  // slider: valid range; point: y default twice
  };
  // From the parameter tables, raw 16.16: 1000 = 65536000, 500 = 32768000, 10 = 655360,
  // 33 = 2162688, 3.14 cut = 205783.
  const listed expected[] = {
      {"Focal Length mm", PF_Param_FIX_SLIDER, 2162688, 0, 65536000},
      {"Filmback Width cm", PF_Param_FIX_SLIDER, 205783, 0, 32768000},
      {"Filmback Height cm", PF_Param_FIX_SLIDER, 205783, 0, 32768000},
      {"FOV Min", PF_Param_POINT, 0, 0, 0},
      {"FOV Max", PF_Param_POINT, 6553600, 6553600, 6553600},
      {"Lens Center Offset x cm", PF_Param_FIX_SLIDER, 0, -32768000, 32768000},
      {"Lens Center Offset y cm", PF_Param_FIX_SLIDER, 0, -32768000, 32768000},
      {"Pixel Aspect", PF_Param_FIX_SLIDER, 65536, 0, 655360},
      {"Distortion Mode", PF_Param_POPUP, 2, 0, 0},
      {"Distortion", PF_Param_FIX_SLIDER, 0, -655360, 655360},
      {"Anamorphic Squeeze", PF_Param_FIX_SLIDER, 65536, -655360, 655360},
      {"Curvature X", PF_Param_FIX_SLIDER, 0, -655360, 655360},
      {"Curvature Y", PF_Param_FIX_SLIDER, 0, -655360, 655360},
      {"Quartic Distortion", PF_Param_FIX_SLIDER, 0, -655360, 655360},
  };
  ASSERT_EQ(effect->num_params(), 15);
  EXPECT_EQ(effect->params()[0].type, PF_Param_LAYER);
  for (int i = 1; i < 15; ++i) {
    const listed& e = expected[i - 1];
    const ldw_host::ParamInfo& p = effect->params()[i];
    SCOPED_TRACE(e.name);
    EXPECT_EQ(p.index, i);
    EXPECT_EQ(p.name, e.name);
    EXPECT_EQ(p.type, e.type);
    EXPECT_EQ(p.def.uu.id, i);
    if (e.type == PF_Param_FIX_SLIDER) {
      EXPECT_EQ(p.def.u.fd.dephault, e.dephault);
      EXPECT_EQ(p.def.u.fd.valid_min, e.low);
      EXPECT_EQ(p.def.u.fd.valid_max, e.high);
    } else if (e.type == PF_Param_POINT) {
      EXPECT_EQ(p.def.u.td.x_dephault, e.dephault);
      EXPECT_EQ(p.def.u.td.y_dephault, e.high);
    } else {
      EXPECT_EQ(p.def.u.pd.dephault, e.dephault);
      EXPECT_EQ(p.popup_names, "Apply Distortion|Remove Distortion");
    }
  }
  EXPECT_EQ(effect->find_param("Quartic Distortion"), 14);
}

TEST_F(HostedEffect, AFailedAddParamLeavesTheParametersBeforeIt) {
  ASSERT_TRUE(effect->global_setup().ok());
  for (int index : {5, 10, 14}) {
    SCOPED_TRACE("add_param fails at index " + std::to_string(index));
    EffectInstance fresh(*module);
    ASSERT_TRUE(fresh.global_setup().ok());
    fresh.faults().fail_add_param_at = index;
    fresh.faults().injected_error = 0x7ead;
    const ldw_host::CommandResult r = fresh.params_setup();
    EXPECT_EQ(r.err, 0x7ead);
    EXPECT_EQ(fresh.num_params(), index);  // the layer and parameters 1 .. index - 1
    EXPECT_EQ(r.out_data.num_params, 0);   // not written
    EXPECT_TRUE(r.accounting.clean()) << r.accounting.describe();
  }
}

TEST_F(HostedEffect, ParameterSetupWithoutAnsiCallbacksFails) {
  ASSERT_TRUE(effect->global_setup().ok());
  effect->faults().no_utils = true;
  const ldw_host::CommandResult r = effect->params_setup();
  EXPECT_EQ(r.err, PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(effect->num_params(), 1);
}

// ---- the host refusing a damaged property list ------------------------------------------------

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in),
                                   std::istreambuf_iterator<char>());
}

// A copy of the module in a folder of its own, beside a property list of the test's choosing.
class ModuleCopy {
 public:
  explicit ModuleCopy(const std::string& tag) {
    dir_ =
        fs::temp_directory_path() / ("zev_effect_test_" + tag + "_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    fs::copy_file(ZEV_MODULE_PATH, module_path(), fs::copy_options::overwrite_existing);
  }
  ~ModuleCopy() {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  std::string module_path() const { return (dir_ / "zev_classic_ld.so").string(); }
  void write_list(const std::vector<std::uint8_t>& bytes) const {
    std::ofstream out(dir_ / "zev_classic_ld.pipl", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }

 private:
  fs::path dir_;
};

// Byte offsets in the 326-byte list: the count at 6; property 1 (kind) at 10, its vendor at 10 and
// data at 26; property 4 (8664) at 114, the entry point's name at 130..143; property 7 (eVER) at
// 186, its data at 202; property 8 (eINF, 2 bytes of data) at 206, its padding at 224..225.
TEST(HostRefusesDamagedList, TruncatedOrAlteredListsAreNotLoaded) {
  const std::vector<std::uint8_t> good = read_bytes(ZEV_PIPL_PATH);
  ASSERT_EQ(good.size(), 326u);
  struct damage {
    const char* what;
    std::function<void(std::vector<std::uint8_t>&)> apply;
  };
  const damage cases[] = {
      {"one byte short", [](std::vector<std::uint8_t>& b) { b.pop_back(); }},
      {"header only", [](std::vector<std::uint8_t>& b) { b.resize(10); }},
      {"empty", [](std::vector<std::uint8_t>& b) { b.clear(); }},
      {"count 13", [](std::vector<std::uint8_t>& b) { b[6] = 13; }},
      {"count 11, a property left over", [](std::vector<std::uint8_t>& b) { b[6] = 11; }},
      {"header's first number 2", [](std::vector<std::uint8_t>& b) { b[0] = 2; }},
      {"vendor not 8BIM", [](std::vector<std::uint8_t>& b) { b[10] = 'X'; }},
      {"kind not eFKT", [](std::vector<std::uint8_t>& b) { b[26] = 'X'; }},
      {"padding not zero", [](std::vector<std::uint8_t>& b) { b[224] = 1; }},
      {"entry point the module lacks", [](std::vector<std::uint8_t>& b) { b[143] = 'x'; }},
      {"a byte appended", [](std::vector<std::uint8_t>& b) { b.push_back(0); }},
  };
  ModuleCopy copy("damaged");
  copy.write_list(good);
  {
    std::string error;
    EXPECT_NE(Module::load(copy.module_path(), &error), nullptr) << "the intact copy: " << error;
  }
  for (const damage& d : cases) {
    SCOPED_TRACE(d.what);
    std::vector<std::uint8_t> bytes = good;
    d.apply(bytes);
    copy.write_list(bytes);
    std::string error;
    EXPECT_EQ(Module::load(copy.module_path(), &error), nullptr);
    EXPECT_FALSE(error.empty());
  }
}

TEST(HostRefusesDamagedList, AModuleWithoutAListIsNotLoaded) {
  ModuleCopy copy("missing");
  std::string error;
  EXPECT_EQ(Module::load(copy.module_path(), &error), nullptr);
  EXPECT_FALSE(error.empty());
}

// A list that parses but whose version differs from what global setup writes: the host loads the
// module and then reports the difference.
TEST(HostRefusesDamagedList, AVersionThatGlobalSetupDoesNotWriteIsReported) {
  std::vector<std::uint8_t> bytes = read_bytes(ZEV_PIPL_PATH);
  ASSERT_EQ(bytes.size(), 326u);
  bytes[202] = 2;  // eVER 0x80002
  ModuleCopy copy("version");
  copy.write_list(bytes);
  std::unique_ptr<Module> module = load_module(copy.module_path());
  ASSERT_NE(module, nullptr);
  EffectInstance effect(*module);
  const ldw_host::CommandResult r = effect.global_setup();
  EXPECT_EQ(r.err, PF_Err_NONE);
  EXPECT_FALSE(r.host_error.empty());
}

}  // namespace
}  // namespace effect_test
