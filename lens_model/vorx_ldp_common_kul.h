// Everything of a model plug-in that does not depend on the particular model: parameters by
// identifier, the filmback radius, the one conversion between unit image coordinates and lens
// coordinates, and the mapping operations on top of the embedded distortion model object.
//
// Unit coordinates: the filmback spans 0..1 in x (width W) and y (height H). Lens coordinates:
// origin at the lens center, which sits (Ox, Oy) cm from the filmback center, unit length
// R = half the filmback diagonal.
//
// Concurrency: setters and initialize_parameters run on one thread with no mapping in progress.
// After that undistort and both distort forms may run on many threads at once: they only read the
// lens data, filmback_radius_cm and the model object, except the lazy grid build, which one thread
// runs under grid_lock (double-checked on the atomic grid_valid).
#ifndef LENS_MODEL_VORX_LDP_COMMON_KUL_H
#define LENS_MODEL_VORX_LDP_COMMON_KUL_H

#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "lens_model/generic_distortion_base.h"
#include "lens_model/grid_lock.h"
#include "lens_model/ldp_builtin.h"

// A rare path kept a call (see ensure_grid).
#if defined(__GNUC__)
#define BRAX_KUL_COLD_CALL __attribute__((noinline, cold))
#else
#define BRAX_KUL_COLD_CALL
#endif

template <class VEC2, class MAT2, int N>
class vorx_ldp_common_kul : public brax::ldp_builtin<VEC2> {
  typedef brax::ldp_builtin<VEC2> base;

 public:
  typedef brax::generic_distortion_base<VEC2, MAT2, N> distortion_model;

  // Guards the lazy grid build, and nothing else.
  brax::critical_section grid_lock;
  // R = 0.5 sqrt(W^2 + H^2), set by initialize_parameters; 0 until then.
  double filmback_radius_cm = 0.0;

  // The overloads this class leaves to the interface stay visible beside the ones it defines.
  using vorx_ld_plugin::distort;
  using vorx_ld_plugin::get_parameter_default_value;
  using vorx_ld_plugin::set_parameter_value;

  bool get_num_parameters(int& n) override {
    n = N;
    return true;
  }

  // Copies identifier i with its terminating zero. An index outside 0..n-1 is refused with false
  // and the buffer is left untouched.
  bool get_parameter_name(int i, char* identifier) override {
    int n = 0;
    get_num_parameters(n);
    if (i < 0 || i >= n) return false;
    const char* name = get_parameter_names()[i];
    std::memcpy(identifier, name, std::strlen(name) + 1);
    return true;
  }

  // Built-in identifiers go to the lens data, model identifiers to the model's set_coeff; a changed
  // value (NaN always counts as one) invalidates the grid. The coefficient is written even when
  // equal, so the model refreshes what it derives from it.
  bool set_parameter_value(const char* identifier, double value) override {
    if (this->set_builtin_parameter_value(identifier, value)) return true;
    int i = 0;
    if (!find_parameter_index(identifier, i)) return false;
    distortion_model* model = get_distortion_model();
    if (!(model->get_coeff(i) == value)) this->grid_valid.store(false, std::memory_order_release);
    model->set_coeff(i, value);
    return true;
  }

  bool initialize_parameters() override {
    const double w = width();
    const double h = height();
    filmback_radius_cm = 0.5 * std::sqrt(w * w + h * h);
    // The radius may change here without a value change that invalidates the grid (a client that
    // mapped before initializing); the cells' lens points follow it.
    if (this->grid_valid.load(std::memory_order_relaxed)) this->refresh_grid_lens_points();
    return true;
  }

  bool undistort(double x0, double y0, double& x1, double& y1) override {
    const VEC2 lens_q = get_distortion_model()->eval(map_unit_to_lens(VEC2(x0, y0)));
    const VEC2 unit_q = map_lens_to_unit(lens_q);
    x1 = unit_q.x;
    y1 = unit_q.y;
    return true;
  }

  bool distort(double x0, double y0, double x1_start, double y1_start, double& x1,
               double& y1) override {
    return solve_distort(x0, y0, x1_start, y1_start, x1, y1);
  }

  // Looks up the nearest grid cell (building the grid first if it is not current) and solves from
  // its solution. False only if the grid's storage cannot be had; the outputs are then untouched.
  // This is solve_distort from the cell's point, with the conversion of the start value done at
  // build time (the cell's lens_point, the same conversion of the same point) and that of the
  // target begun before the lookup, which does not need it.
  bool distort(double x0, double y0, double& x1, double& y1) override {
    const VEC2 lens_q = map_unit_to_lens(VEC2(x0, y0));
    if (!ensure_grid()) return false;
    const int column = nearest_index(x0, this->grid.columns);
    const int row = nearest_index(y0, this->grid.rows);
    const VEC2 lens_start = this->grid.cell(column, row).lens_point;
    // Non-virtual on purpose: the lookup is this base's computation whatever a subclass does to the
    // virtual form.
    const VEC2 unit_p = map_lens_to_unit(get_distortion_model()->map_inverse(lens_q, lens_start));
    x1 = unit_p.x;
    y1 = unit_p.y;
    return true;
  }

  VEC2 grid_point_to_lens(const VEC2& unit_p) const override { return map_unit_to_lens(unit_p); }

  bool get_parameter_derivatives(double x0, double y0, int n, double* derivatives) override {
    get_distortion_model()->derive(derivatives, n, map_unit_to_lens(VEC2(x0, y0)));
    return true;
  }

  // The model's identifiers, get_num_parameters entries long.
  virtual const char* const* get_parameter_names() = 0;
  // The embedded model object.
  virtual distortion_model* get_distortion_model() = 0;

  // Position of a model identifier in get_parameter_names (exact, case-sensitive, first match).
  bool find_parameter_index(const char* identifier, int& i) {
    int n = 0;
    get_num_parameters(n);
    const char* const* names = get_parameter_names();
    for (int k = 0; k < n; ++k) {
      if (std::strcmp(identifier, names[k]) == 0) {
        i = k;
        return true;
      }
    }
    return false;
  }

  // lens = ((unit - 0.5) W - O) / R, per axis (H and Oy for y).
  VEC2 map_unit_to_lens(const VEC2& unit_p) const {
#if defined(__SSE2__)
    return to_point(unit_to_lens_lanes(_mm_set_pd(unit_p.y, unit_p.x)));
#else
    return map_unit_to_lens_scalar(unit_p);
#endif
  }

  // unit = (0.5 W + O + lens R) / W, per axis.
  VEC2 map_lens_to_unit(const VEC2& lens_p) const {
#if defined(__SSE2__)
    return to_point(lens_to_unit_lanes(_mm_set_pd(lens_p.y, lens_p.x)));
#else
    return map_lens_to_unit_scalar(lens_p);
#endif
  }

#if defined(__SSE2__)
  // The two conversions with both axes in one register, x in lane 0 and y in lane 1: the scalar
  // forms' operations, lane by lane.
  __m128d unit_to_lens_lanes(__m128d unit) const {
    const __m128d size = _mm_set_pd(height(), width());
    const __m128d offset = _mm_set_pd(offset_y(), offset_x());
    const __m128d centered = _mm_sub_pd(unit, _mm_set1_pd(0.5));
    return _mm_div_pd(_mm_sub_pd(_mm_mul_pd(centered, size), offset),
                      _mm_set1_pd(filmback_radius_cm));
  }
  __m128d lens_to_unit_lanes(__m128d lens) const {
    const __m128d size = _mm_set_pd(height(), width());
    const __m128d offset = _mm_set_pd(offset_y(), offset_x());
    const __m128d numerator = _mm_add_pd(_mm_add_pd(_mm_mul_pd(_mm_set1_pd(0.5), size), offset),
                                         _mm_mul_pd(lens, _mm_set1_pd(filmback_radius_cm)));
    return _mm_div_pd(numerator, size);
  }
#endif

  // The readable forms; the SSE2 paths above equal them to the bit.
  VEC2 map_unit_to_lens_scalar(const VEC2& unit_p) const {
    const double r = filmback_radius_cm;
    return VEC2(((unit_p.x - 0.5) * width() - offset_x()) / r,
                ((unit_p.y - 0.5) * height() - offset_y()) / r);
  }
  VEC2 map_lens_to_unit_scalar(const VEC2& lens_p) const {
    const double r = filmback_radius_cm;
    return VEC2((0.5 * width() + offset_x() + lens_p.x * r) / width(),
                (0.5 * height() + offset_y() + lens_p.y * r) / height());
  }

  // Newton inversion from a start value, all in unit coordinates outside and lens coordinates
  // inside. Always true; a solve that does not converge delivers its last iterate.
  bool solve_distort(double x0, double y0, double x1_start, double y1_start, double& x1,
                     double& y1) {
    const VEC2 lens_q = map_unit_to_lens(VEC2(x0, y0));
    const VEC2 lens_start = map_unit_to_lens(VEC2(x1_start, y1_start));
    const VEC2 unit_p = map_lens_to_unit(get_distortion_model()->map_inverse(lens_q, lens_start));
    x1 = unit_p.x;
    y1 = unit_p.y;
    return true;
  }

  // The nearest grid line to a unit coordinate (brax::nearest_grid_index).
  static int nearest_index(double unit, int count) {
    return brax::nearest_grid_index(unit, count);
  }

  // Builds the grid unless it is current (double-checked under grid_lock). False only if the
  // grid's storage cannot be had.
  bool ensure_grid() {
    return this->grid_valid.load(std::memory_order_acquire) || build_grid_locked();
  }

 private:
#if defined(__SSE2__)
  static VEC2 to_point(__m128d v) {
    return VEC2(_mm_cvtsd_f64(v), _mm_cvtsd_f64(_mm_unpackhi_pd(v, v)));
  }
#endif
  double width() const {
    return this->builtin_values[base::builtin_filmback_width];
  }
  double height() const {
    return this->builtin_values[base::builtin_filmback_height];
  }
  double offset_x() const {
    return this->builtin_values[base::builtin_lens_center_offset_x];
  }
  double offset_y() const {
    return this->builtin_values[base::builtin_lens_center_offset_y];
  }

  // ensure_grid's slow path, kept out of line: inlined, the build would make every mapping that
  // checks the grid save registers and spill its values as if it might build.
  BRAX_KUL_COLD_CALL bool build_grid_locked() {
    brax::scoped_critical_section hold(grid_lock);
    // Another thread may have built it while this one waited.
    return this->grid_valid.load(std::memory_order_acquire) || build_grid_nothrow();
  }

  // No exception leaves the interface: a failed build (storage, or a subclass's distort that
  // throws) reports false and leaves the grid invalid; the scoped lock is released by unwinding.
  bool build_grid_nothrow() {
    try {
      return this->build_grid();
    } catch (...) {
      return false;
    }
  }
};

#endif  // LENS_MODEL_VORX_LDP_COMMON_KUL_H
