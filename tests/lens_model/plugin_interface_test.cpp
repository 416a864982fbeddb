// What the interface itself answers for a model that implements nothing but the pure operations.
#include <gtest/gtest.h>

#include "lens_model/vorx_ld_plugin.h"
#include "tests/support/stub_plugin.h"

namespace {

// The plain distort writes a recognisable function of its input, so that the start-value form can
// be seen to forward to it unchanged.
class bare_plugin : public test_plugins::stub_plugin {
 public:
  bare_plugin() : stub_plugin("bare") {}
  int plain_distort_calls = 0;
  bool undistort(double x0, double y0, double& x1, double& y1) override {
    x1 = x0;
    y1 = y0;
    return true;
  }
  using stub_plugin::distort;
  bool distort(double x0, double y0, double& x1, double& y1) override {
    ++plain_distort_calls;
    x1 = 2 * x0 + 1;
    y1 = 3 * y0 - 1;
    return true;
  }
};

TEST(PluginInterfaceDefaults, NonDoubleDefaultsStoreZeroAndRefuse) {
  bare_plugin bare;
  vorx_ld_plugin& plugin = bare;
  int i = 77;
  EXPECT_FALSE(plugin.get_parameter_default_value("Distortion", i));
  EXPECT_EQ(i, 0);
  bool b = true;
  EXPECT_FALSE(plugin.get_parameter_default_value("Distortion", b));
  EXPECT_FALSE(b);
  char c = 'x';
  EXPECT_FALSE(plugin.get_parameter_default_value("Distortion", c));
  EXPECT_EQ(c, '\0');
}

TEST(PluginInterfaceDefaults, NonDoubleSettersRefuse) {
  bare_plugin bare;
  vorx_ld_plugin& plugin = bare;
  EXPECT_FALSE(plugin.set_parameter_value("Distortion", 3));
  EXPECT_FALSE(plugin.set_parameter_value("Distortion", true));
  EXPECT_FALSE(plugin.set_parameter_value("Distortion", 'a'));
}

TEST(PluginInterfaceDefaults, StartValueDistortIsThePlainOneWhateverTheStart) {
  bare_plugin bare;
  vorx_ld_plugin& plugin = bare;
  const double starts[][2] = {{0, 0}, {0.9, -4}, {1e300, -1e300}};
  for (const auto& s : starts) {
    double x = -1, y = -1;
    EXPECT_TRUE(plugin.distort(0.25, 0.5, s[0], s[1], x, y));
    EXPECT_EQ(x, 1.5);
    EXPECT_EQ(y, 0.5);
  }
  EXPECT_EQ(bare.plain_distort_calls, 3);
}

TEST(PluginInterfaceDefaults, NoParameterDerivatives) {
  bare_plugin bare;
  vorx_ld_plugin& plugin = bare;
  EXPECT_FALSE(plugin.provides_parameter_derivatives());
  double derivatives[3] = {7, 8, 9};
  EXPECT_FALSE(plugin.get_parameter_derivatives(0.5, 0.5, 3, derivatives));
  EXPECT_EQ(derivatives[0], 7);
  EXPECT_EQ(derivatives[1], 8);
  EXPECT_EQ(derivatives[2], 9);
}

TEST(PluginInterfaceDefaults, DestroyedThroughTheInterface) {
  vorx_ld_plugin* plugin = new bare_plugin;
  delete plugin;  // ASan reports a mismatch if the destructor is not virtual
}

}  // namespace
