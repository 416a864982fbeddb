// The model sliders of parameter setup, driven with a model plug-in of our own making: the type
// codes the classic model does not use, defaults that must be cut toward zero, and identifiers too
// long for the host's name field.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "effect/params_setup.h"

namespace {

// Feeds add_model_sliders a scripted model plug-in and checks the slider definitions that reach
// the host's add_param callback. Each test builds a fake_model from fake_parameter rows, the call
// under test queries that model, and record, which the fixture installs in in_data, copies what it
// receives into the file-level vector added. The vector and the failure threshold outlive a test,
// so SetUp resets both before the next one.
struct fake_parameter {
  const char* identifier;
  int type;
  double double_default;
  int int_default;
};

// Answers from the rows in their given order. Lookups by name take the first match, so two rows
// with one identifier would both report the first row's type and default.
class fake_model : public vorx_ld_plugin {
 public:
  explicit fake_model(std::vector<fake_parameter> parameters) : parameters_(parameters) {}

  bool get_model_name(char* name) override {
    std::strcpy(name, "fake");
    return true;
  }
  bool get_num_parameters(int& n) override {
    n = int(parameters_.size());
    return true;
  }
  bool get_parameter_name(int i, char* identifier) override {
    // Copies without a length limit: the caller's buffer must hold 45 bytes for kLongIdentifier
    // and its terminator.
    std::strcpy(identifier, parameters_.at(i).identifier);
    return true;
  }
  bool get_parameter_type(const char* identifier, int& type) override {
    const fake_parameter* p = find(identifier);
    // Code 0 stands for a parameter whose type query fails, which the "No type" row uses; an
    // unknown identifier fails the same way.
    if (p == nullptr || p->type == 0) return false;
    type = p->type;
    return true;
  }
  bool get_parameter_default_value(const char* identifier, int& v) override {
    const fake_parameter* p = find(identifier);
    if (p == nullptr || p->type != param_type_int) return false;
    v = p->int_default;
    return true;
  }
  // Answers for every type but the integer one, type 9 included. The "Unknown type" row would
  // yield 4.0 here, so its expected default of 0 shows that this value is not taken for an
  // unrecognised type.
  bool get_parameter_default_value(const char* identifier, double& v) override {
    const fake_parameter* p = find(identifier);
    if (p == nullptr || p->type == param_type_int) return false;
    v = p->double_default;
    return true;
  }
  using vorx_ld_plugin::get_parameter_default_value;
  bool get_parameter_range(const char*, double&, double&) override { return false; }
  bool set_parameter_value(const char*, double) override { return false; }
  using vorx_ld_plugin::set_parameter_value;
  bool initialize_parameters() override { return true; }
  bool undistort(double, double, double&, double&) override { return false; }
  bool distort(double, double, double&, double&) override { return false; }
  using vorx_ld_plugin::distort;

 private:
  // The pointer refers into parameters_, which does not change after construction, so it stays
  // valid as long as the model does.
  const fake_parameter* find(const char* identifier) const {
    for (const fake_parameter& p : parameters_)
      if (std::strcmp(p.identifier, identifier) == 0) return &p;
    return nullptr;
  }
  std::vector<fake_parameter> parameters_;
};

std::vector<PF_ParamDef> added;
PF_Err fail_code = 0;
// Far above the number of sliders a test here adds, so record accepts everything unless a test
// lowers it.
std::size_t fail_after = 1000;

PF_Err record(PF_ProgPtr, PF_ParamIndex, PF_ParamDefPtr def) {
  // Compares the count before adding: with fail_after = 1 the first call is stored and the second
  // refused. A refusal stores nothing, so later calls are refused too.
  if (added.size() == fail_after) return fail_code;
  added.push_back(*def);
  return PF_Err_NONE;
}

struct expected_slider {
  const char* name;
  PF_Fixed dephault;
  A_short precision;
};

class ModelSliders : public ::testing::Test {
 protected:
  void SetUp() override {
    added.clear();
    fail_after = 1000;
    utils.ansi.strcpy = &std::strcpy;
    utils.ansi.sprintf = &std::sprintf;
    // Leaves null each host field and callback that is not set below.
    std::memset(&in_data, 0, sizeof in_data);
    in_data.inter.add_param = &record;
    in_data.utils = &utils;
  }
  PF_UtilCallbacks utils{};
  PF_InData in_data;
};

const char kLongIdentifier[] = "An identifier of forty-four characters total";  // 44 characters

TEST_F(ModelSliders, EveryTypeCodeGetsASliderWithItsIdAndDefault) {
  fake_model model({
      {"Integer", param_type_int, 0.0, 3},
      {"Negative integer", param_type_int, 0.0, -7},
      {"Lens value", param_type_double, -2.5, 0},
      {"Coefficient", param_type_coefficient, 0.3, 0},
      {"Negative coefficient", param_type_coefficient, -0.3, 0},
      {"Unknown type", 9, 4.0, 4},
      {"No type", 0, 4.0, 4},
      {kLongIdentifier, param_type_coefficient, 1.0, 0},
  });
  // 16.16 by hand: 3 * 65536 = 196608; -7 * 65536 = -458752; -2.5 * 65536 = -163840;
  // 0.3 * 65536 = 19660.8, cut toward zero to 19660 (and -19660); a type without a value kind of
  // its own gets default 0 with 10 decimals; the long name keeps its first 31 characters.
  const expected_slider expected[] = {
      {"Integer", 196608, 0},
      {"Negative integer", -458752, 0},
      {"Lens value", -163840, 10},
      {"Coefficient", 19660, 10},
      {"Negative coefficient", -19660, 10},
      {"Unknown type", 0, 10},
      {"No type", 0, 10},
      {"An identifier of forty-four cha", 65536, 10},
  };
  // A start value that no successful call can leave behind, so the 8 below must have been written
  // by the call.
  int n = -1;
  ASSERT_EQ(add_model_sliders(&in_data, model, n), PF_Err_NONE);
  EXPECT_EQ(n, 8);
  ASSERT_EQ(added.size(), 8u);
  for (int k = 0; k < 8; ++k) {
    SCOPED_TRACE(expected[k].name);
    const PF_ParamDef& def = added[k];
    // Identifiers 1 to 9 belong to the fixed parameters, so the model's first slider is 10 and the
    // eighth, k = 7, is 17.
    EXPECT_EQ(def.uu.id, 10 + k);
    EXPECT_EQ(def.param_type, PF_Param_FIX_SLIDER);
    // strnlen keeps the read inside the field even if the terminator is missing; the next check
    // then reports that case by itself.
    EXPECT_EQ(std::string(def.name, strnlen(def.name, sizeof def.name)), expected[k].name);
    EXPECT_EQ(def.name[sizeof def.name - 1], '\0');
    EXPECT_EQ(def.flags, 0);  // the field right after the name
    EXPECT_EQ(def.u.fd.dephault, expected[k].dephault);
    EXPECT_EQ(def.u.fd.value, expected[k].dephault);
    EXPECT_EQ(def.u.fd.precision, expected[k].precision);
    EXPECT_EQ(def.u.fd.valid_min, -655360);
    EXPECT_EQ(def.u.fd.valid_max, 655360);
    // The slider starts at 0 although typed values may go down to -10 (-655360 / 65536), so the
    // two lower bounds differ on purpose.
    EXPECT_EQ(def.u.fd.slider_min, 0);
    EXPECT_EQ(def.u.fd.slider_max, 655360);
  }
}

// 16.16 cannot hold these defaults: they saturate instead of wrapping, and NaN gives 0.
TEST_F(ModelSliders, DefaultsBeyondFixedPointSaturate) {
  fake_model model({
      {"Huge", param_type_coefficient, 1e9, 0},
      {"Huge negative", param_type_coefficient, -1e9, 0},
      {"Not a number", param_type_coefficient, std::nan(""), 0},
      {"Largest integer", param_type_int, 0.0, 2147483647},
  });
  int n = 0;
  ASSERT_EQ(add_model_sliders(&in_data, model, n), PF_Err_NONE);
  ASSERT_EQ(added.size(), 4u);
  // 1e9 * 65536 is about 6.6e13, far past the largest 32-bit value, so the default stops at that
  // limit.
  EXPECT_EQ(added[0].u.fd.dephault, 2147483647);
  EXPECT_EQ(added[1].u.fd.dephault, -2147483647 - 1);
  EXPECT_EQ(added[2].u.fd.dephault, 0);
  EXPECT_EQ(added[3].u.fd.dephault, 2147483647);
}

TEST_F(ModelSliders, AFailedAddParamStopsAtOnce) {
  fake_model model({{"a", 5, 0.0, 0}, {"b", 5, 0.0, 0}, {"c", 5, 0.0, 0}});
  fail_after = 1;
  fail_code = 0x7ead;
  int n = 0;
  EXPECT_EQ(add_model_sliders(&in_data, model, n), 0x7ead);
  // Only "a" was accepted: the refused "b" is not stored, and its code comes back unchanged.
  ASSERT_EQ(added.size(), 1u);
  EXPECT_STREQ(added[0].name, "a");
}

}  // namespace
