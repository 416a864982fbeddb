// Parameter setup through the built module: every field of the 14 definitions, and the failures of
// add_param.
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "tests/effect/allocation_counter.h"
#include "tests/effect/module_host.h"

namespace effect_test {
namespace {

// Runs the parameter setup command through the built module's entry point and compares what the
// host recorded with definitions built by hand. The expected definitions start as zeroed memory,
// so whole structures can be compared byte by byte, padding included. The fixture's params_setup
// makes the call and measures the heap traffic around it, while module_host stores each accepted
// definition and can refuse a chosen one. The failure tests use the same path to check what
// remains after an early end.
PF_ParamDef blank() {
  PF_ParamDef def;
  std::memset(&def, 0, sizeof def);
  return def;
}

PF_ParamDef fixed_slider(A_long id, const char* name, PF_Fixed valid_min, PF_Fixed valid_max,
                         PF_Fixed slider_min, PF_Fixed slider_max, PF_Fixed dephault,
                         A_short precision) {
  PF_ParamDef def = blank();
  def.uu.id = id;
  def.param_type = PF_Param_FIX_SLIDER;
  // Writes only the name and its terminator. The rest of the field keeps the zeros from blank,
  // which the byte comparison relies on.
  std::strcpy(def.name, name);
  def.u.fd.value = dephault;
  def.u.fd.dephault = dephault;
  def.u.fd.valid_min = valid_min;
  def.u.fd.valid_max = valid_max;
  def.u.fd.slider_min = slider_min;
  def.u.fd.slider_max = slider_max;
  def.u.fd.precision = precision;
  return def;
}

// Coordinates are 16.16 percentages: 6553600 is 100 * 65536.
PF_ParamDef point(A_long id, const char* name, PF_Fixed x, PF_Fixed y) {
  PF_ParamDef def = blank();
  def.uu.id = id;
  def.param_type = PF_Param_POINT;
  std::strcpy(def.name, name);
  def.u.td.x_value = def.u.td.x_dephault = x;
  def.u.td.y_value = def.u.td.y_dephault = y;
  return def;
}

// The 14 definitions, worked out from the parameter tables: 16.16 raw values are whole * 65536,
// 3.14 * 65536 = 205783.04 cuts to 205783.
struct expected_param {
  PF_ParamDef def;
  // Kept apart from def because the address of the module's text cannot be known in advance; only
  // the text can be compared.
  const char* choices;  // popup only
};

// The order is the order of registration: entry i has identifier i + 1 and is compared with the
// definition the host recorded at i.
std::vector<expected_param> expected_params() {
  PF_ParamDef mode = blank();
  mode.uu.id = 9;
  mode.param_type = PF_Param_POPUP;
  std::strcpy(mode.name, "Distortion Mode");
  mode.flags = 2 | 4;
  mode.u.pd.num_choices = 2;
  // Choices count from 1, so 2 selects "Remove Distortion".
  mode.u.pd.dephault = 2;
  mode.u.pd.value = 2;
  return {
      {fixed_slider(1, "Focal Length mm", 0, 65536000, 0, 65536000, 2162688, 10), nullptr},
      {fixed_slider(2, "Filmback Width cm", 0, 32768000, 0, 32768000, 205783, 10), nullptr},
      {fixed_slider(3, "Filmback Height cm", 0, 32768000, 0, 32768000, 205783, 10), nullptr},
      {point(4, "FOV Min", 0, 0), nullptr},
      {point(5, "FOV Max", 6553600, 6553600), nullptr},
      {fixed_slider(6, "Lens Center Offset x cm", -32768000, 32768000, -32768000, 32768000, 0, 10),
       nullptr},
      {fixed_slider(7, "Lens Center Offset y cm", -32768000, 32768000, -32768000, 32768000, 0, 10),
       nullptr},
      {fixed_slider(8, "Pixel Aspect", 0, 655360, 0, 655360, 65536, 10), nullptr},
      {mode, "Apply Distortion|Remove Distortion"},
      {fixed_slider(10, "Distortion", -655360, 655360, 0, 655360, 0, 10), nullptr},
      {fixed_slider(11, "Anamorphic Squeeze", -655360, 655360, 0, 655360, 65536, 10), nullptr},
      {fixed_slider(12, "Curvature X", -655360, 655360, 0, 655360, 0, 10), nullptr},
      {fixed_slider(13, "Curvature Y", -655360, 655360, 0, 655360, 0, 10), nullptr},
      {fixed_slider(14, "Quartic Distortion", -655360, 655360, 0, 655360, 0, 10), nullptr},
  };
}

class EffectParams : public ::testing::Test {
 protected:
  // A fatal failure here makes the test framework skip the test body, so no test calls through a
  // null entry point.
  void SetUp() override { ASSERT_TRUE(host.loaded()) << dlerror(); }

  // Runs parameter setup, counting the allocations made during it.
  PF_Err params_setup() {
    // The counters are running totals, so only differences count. The host reserves room for 64
    // definitions beforehand, so recording 14 of them does not allocate and distort the result.
    const long a = allocation_counter::allocations, d = allocation_counter::deallocations;
    const PF_Err err = host.call(PF_Cmd_PARAMS_SETUP);
    allocated = allocation_counter::allocations - a;
    freed = allocation_counter::deallocations - d;
    return err;
  }

  module_host host;
  long allocated = 0;
  long freed = 0;
};

TEST_F(EffectParams, RegistersFourteenParametersWithEveryFieldAndCountsFifteen) {
  // Copies the host's 0xA5 pattern and changes one field, so a write to another byte of the output
  // shows up as a difference.
  PF_OutData expected_out = host.out_data;
  expected_out.num_params = 15;
  ASSERT_EQ(params_setup(), PF_Err_NONE);
  EXPECT_EQ(std::memcmp(&host.out_data, &expected_out, sizeof expected_out), 0)
      << "num_params " << host.out_data.num_params << "; nothing else may change";

  const std::vector<expected_param> expected = expected_params();
  // Fatal on mismatch, because the loop below indexes the recorded definitions by the expected
  // count.
  ASSERT_EQ(host.added.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].def.name);
    EXPECT_EQ(host.add_indices[i], -1);  // appended
    PF_ParamDef got = host.added[i];
    if (expected[i].choices != nullptr) {
      ASSERT_NE(got.u.pd.u.namesptr, nullptr);
      EXPECT_STREQ(got.u.pd.u.namesptr, expected[i].choices);
      // The expected definition has a null pointer here, so the checked text pointer is cleared in
      // the copy before the byte comparison.
      got.u.pd.u.namesptr = nullptr;
    }
    EXPECT_EQ(got.uu.id, expected[i].def.uu.id);
    EXPECT_EQ(got.param_type, expected[i].def.param_type);
    EXPECT_STREQ(got.name, expected[i].def.name);
    EXPECT_EQ(got.flags, expected[i].def.flags);
    // Every other byte too: value texts empty, display flags 0, restrict_bounds 0, padding clear.
    EXPECT_EQ(std::memcmp(&got, &expected[i].def, sizeof got), 0);
  }
  // The temporary model plug-in is gone when the command returns.
  EXPECT_GT(allocated, 0);
  // Equality alone would also hold for 0 and 0, hence the check above that something was
  // allocated.
  EXPECT_EQ(allocated, freed);
}

// A failing add_param ends the command with its code: what was added stays, num_params is not
// written, and the model plug-in exists only if the failure came after it was created.
TEST_F(EffectParams, FailingAddParamEndsTheCommandWithItsCode) {
  struct failure {
    int call;
    bool model_created;
  };
  // Calls 1, 5 and 9 fall among the fixed parameters; 10 and 14 are the first and last sliders
  // that come from the model.
  for (const failure& f : {failure{1, false}, failure{5, false}, failure{9, false},
                           failure{10, true}, failure{14, true}}) {
    SCOPED_TRACE("add_param fails at call " + std::to_string(f.call));
    host.added.clear();
    host.add_indices.clear();
    // The host compares this running total with fail_at_call. Left at 1 after the first round, it
    // would make the second round fail at its fourth call instead of its fifth.
    host.add_calls = 0;
    host.fail_at_call = f.call;
    host.fail_code = 0x7ead;  // not one of the effect's own codes: it must pass through unchanged
    std::memset(&host.out_data, 0xA5, sizeof host.out_data);
    const PF_OutData before = host.out_data;

    EXPECT_EQ(params_setup(), 0x7ead);
    // Equality shows that no further parameter was offered after the refusal.
    EXPECT_EQ(host.add_calls, f.call);
    ASSERT_EQ(host.added.size(), std::size_t(f.call - 1));
    for (int i = 0; i < f.call - 1; ++i)
      EXPECT_EQ(host.added[i].uu.id, i + 1);
    EXPECT_EQ(std::memcmp(&host.out_data, &before, sizeof before), 0);
    // Heap use serves as the sign that the model was created: a failure among the first nine
    // parameters must end the command before it allocates at all.
    if (f.model_created)
      EXPECT_GT(allocated, 0);
    else
      EXPECT_EQ(allocated, 0);
    EXPECT_EQ(allocated, freed);
  }
}

TEST_F(EffectParams, MissingHostCallbacksAreReportedBeforeAnythingIsAdded) {
  // Works on a copy, so the host's own table stays whole and strcpy is the only callback taken
  // away.
  PF_UtilCallbacks no_strcpy = *host.in_data.utils;
  no_strcpy.ansi.strcpy = nullptr;
  host.in_data.utils = &no_strcpy;
  EXPECT_EQ(params_setup(), PF_Err_BAD_CALLBACK_PARAM);
  host.in_data.utils = nullptr;
  EXPECT_EQ(params_setup(), PF_Err_BAD_CALLBACK_PARAM);
  // The count is not reset between the two calls, so 0 covers both the missing callback and the
  // missing table.
  EXPECT_EQ(host.add_calls, 0);
}

}  // namespace
}  // namespace effect_test
