// A fixture that loads the plug-in bundle into our test host, with the lens the render tests
// share and the way to hold a render against `ldwarp render` of the same plate.
#ifndef TESTS_OFX_OFX_FIXTURE_H
#define TESTS_OFX_OFX_FIXTURE_H

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plates.h"
#include "support/test_files.h"
#include "test_host.h"

namespace ofx_test {

// The bundle under test: the build's, or the one OFX_TEST_BUNDLE names (an installed tree's).
inline std::string bundle_path() {
  const char* installed = std::getenv("OFX_TEST_BUNDLE");
  return installed != nullptr && *installed != '\0' ? installed : LDW_OFX_BUNDLE;
}

// A lens with every term at work, by the effect's names (a lens file's) and the plug-in's script
// names.
struct lens_value {
  const char* label;
  const char* script;
  double value;
};
inline const std::vector<lens_value>& test_lens() {
  static const std::vector<lens_value> lens = {
      {"Focal Length mm", "focalLengthMm", 35},
      {"Filmback Width cm", "filmbackWidthCm", 3.6},
      {"Filmback Height cm", "filmbackHeightCm", 2.4},
      {"Lens Center Offset x cm", "lensCenterOffsetXCm", 0.05},
      {"Lens Center Offset y cm", "lensCenterOffsetYCm", -0.03},
      {"Distortion", "distortion", 0.12},
      {"Anamorphic Squeeze", "anamorphicSqueeze", 1.1},
      {"Curvature X", "curvatureX", 0.03},
      {"Curvature Y", "curvatureY", -0.02},
      {"Quartic Distortion", "quarticDistortion", 0.01},
  };
  return lens;
}

enum class mode { apply = 0, remove = 1 };  // the choice's options
inline const char* mode_label(mode m) {
  return m == mode::apply ? "Apply Distortion" : "Remove Distortion";
}

inline const char* filter_name(int filter) {
  return filter == 0 ? "bilinear" : filter == 1 ? "bicubic" : "lanczos3";
}

inline std::string number(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

class ofx_plugin_test : public test_files::folder_test {
 protected:
  ofx_plugin_test() : folder_test("ldw_ofx_") {}

  void SetUp() override {
    folder_test::SetUp();
    host_ = std::make_unique<host>(bundle_path());
    ASSERT_EQ(host_->load_and_describe(), kOfxStatOK);
  }
  void TearDown() override {
    if (host_) {
      std::string faults;
      for (const std::string& f : host_->faults())
        faults += f + "\n";
      EXPECT_EQ(faults, "") << "suite calls the host refused";
      EXPECT_EQ(host_->outstanding_images(), 0);
      EXPECT_EQ(host_->outstanding_memory(), 0);
      host_.reset();
    }
    folder_test::TearDown();
  }

  // An instance of the Filter context for `p`, with the test lens (by script name), `m`, `filter`
  // and `overscan`.
  std::unique_ptr<instance> lens_instance(const plate& p, const std::string& premultiplication,
                                          mode m, int filter, double overscan,
                                          const std::string& context = kOfxImageEffectContextFilter,
                                          double pixel_aspect = 1.0) {
    std::unique_ptr<instance> inst = host_->create_instance(
        context, p.channels, p.type, premultiplication, nullptr, pixel_aspect);
    if (!inst) return inst;
    inst->set_source(p);
    for (const lens_value& v : test_lens())
      inst->set_value(v.script, {v.value});
    inst->set_value("distortionMode", {double(int(m))});
    inst->set_value("filter", {double(filter)});
    inst->set_value("overscan", {overscan});
    return inst;
  }

  // Writes the test lens as a lens file with `extra` members ("\"NAME\": VALUE" each).
  std::string lens_file(const std::string& name, const std::vector<std::string>& extra = {}) {
    std::string text = "{";
    for (const lens_value& v : test_lens())
      text += std::string(text.size() > 1 ? ", " : "") + "\"" + v.label + "\": " + number(v.value);
    for (const std::string& e : extra)
      text += ", " + e;
    text += "}\n";
    std::ofstream(path(name)) << text;
    return name;
  }

  // `ldwarp render` of the file `in` to `out` with `lens`, `m`, `filter` and `overscan` percent;
  // the rendered file as stored.
  plate ldwarp_render(const std::string& in, const std::string& out, const std::string& lens,
                      mode m, int filter, double overscan, const std::string& more = "") {
    std::string args = "render '" + in + "' '" + out + "' --lens '" + lens + "' --filter " +
                       filter_name(filter) + " --param 'Distortion Mode=" + mode_label(m) + "'";
    if (overscan > 0) args += " --overscan " + number(overscan) + "%";
    std::string err;
    const int status = run_ldwarp(dir.string(), args + " " + more, &err);
    EXPECT_EQ(status, 0) << err;
    if (status != 0) return plate{};
    return read_plate(path(out));
  }

  std::unique_ptr<host> host_;
};

}  // namespace ofx_test

#endif  // TESTS_OFX_OFX_FIXTURE_H
