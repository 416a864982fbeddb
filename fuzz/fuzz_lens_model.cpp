// The classic model plug-in alone: any sequence of setters (built-in lens values and model
// coefficients, any double: NaN, infinities, denormals, zero filmback) and mappings. The input is
// a program of one-byte operations followed by their operands.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <fuzzer/FuzzedDataProvider.h>

#include "lens_model/vorx_ldp_classic_zev_mixed.h"

namespace {

using classic_plugin = vorx_ldp_classic_zev_mixed<brax::vec2d, brax::mat2d>;

void check(bool condition) {
  if (!condition) std::abort();
}

// Mostly the fuzzer's raw bits (every double, NaN and infinities included), sometimes a value
// near the unit square where the model's interesting behaviour lives.
double any_double(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
      return in.ConsumeFloatingPointInRange<double>(-2.0, 2.0);
    case 1:
      return in.ConsumeProbability<double>();
    default: {
      const std::uint64_t bits = in.ConsumeIntegral<std::uint64_t>();
      double v;
      std::memcpy(&v, &bits, sizeof v);
      return v;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  classic_plugin model;
  int n = 0;
  check(model.get_num_parameters(n) && n == 5);
  // Sensible lens values first, as every client sets them; the program may overwrite any.
  model.set_parameter_value("vorx_focal_length_cm", 3.3);
  model.set_parameter_value("vorx_filmback_width_cm", 3.6);
  model.set_parameter_value("vorx_filmback_height_cm", 2.4);
  model.set_parameter_value("vorx_pixel_aspect", 1.0);
  model.initialize_parameters();

  int operations = 0;
  while (in.remaining_bytes() > 0 && ++operations < 64) {
    switch (in.ConsumeIntegralInRange<int>(0, 7)) {
      case 0: {  // a built-in lens value
        const int i = in.ConsumeIntegralInRange<int>(0, classic_plugin::num_builtin_parameters - 1);
        check(model.set_parameter_value(classic_plugin::builtin_identifiers[i], any_double(in)));
        break;
      }
      case 1: {  // a model coefficient
        char identifier[1000] = {};
        const int k = in.ConsumeIntegralInRange<int>(0, n - 1);
        check(model.get_parameter_name(k, identifier));
        check(model.set_parameter_value(identifier, any_double(in)));
        break;
      }
      case 2: {  // an identifier of the fuzzer's own
        const std::string identifier = in.ConsumeRandomLengthString(64);
        int type = 0;
        const bool known = model.get_parameter_type(identifier.c_str(), type);
        check(model.set_parameter_value(identifier.c_str(), any_double(in)) == known);
        break;
      }
      case 3:
        model.initialize_parameters();
        break;
      case 4: {
        const double x0 = any_double(in), y0 = any_double(in);
        double x = 0, y = 0;
        model.undistort(x0, y0, x, y);
        break;
      }
      case 5: {
        const double x0 = any_double(in), y0 = any_double(in);
        double x = 0, y = 0;
        model.distort(x0, y0, x, y);
        break;
      }
      case 6: {
        const double x0 = any_double(in), y0 = any_double(in);
        const double x_start = any_double(in), y_start = any_double(in);
        double x = 0, y = 0;
        model.distort(x0, y0, x_start, y_start, x, y);
        break;
      }
      case 7: {
        // A point of the unit square there and back again: the inverse starts from the grid.
        const double unit_x = in.ConsumeProbability<double>();
        const double unit_y = in.ConsumeProbability<double>();
        double x = 0, y = 0;
        if (model.undistort(unit_x, unit_y, x, y)) model.distort(x, y, x, y);
        break;
      }
    }
  }
  return 0;
}
