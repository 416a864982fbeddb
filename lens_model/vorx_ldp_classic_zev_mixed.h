// The classic mixed distortion model behind the model plug-in interface: its name, its five
// parameters (types, defaults, ranges) and the model object. Everything else comes from the
// common lens base.
//
//   vorx_ld_plugin *p = new vorx_ldp_classic_zev_mixed<brax::vec2d, brax::mat2d>;
//   p->set_parameter_value("vorx_filmback_width_cm", 3.6); ... p->initialize_parameters();
//   p->distort(x, y, xd, yd); ... delete p;
#ifndef LENS_MODEL_VORX_LDP_CLASSIC_ZEV_MIXED_H
#define LENS_MODEL_VORX_LDP_CLASSIC_ZEV_MIXED_H

#include <cstddef>
#include <cstring>

#include "lens_model/brax_types.h"
#include "lens_model/classic_zev_mixed_batch.h"
#include "lens_model/classic_zev_mixed_distortion.h"
#include "lens_model/vorx_ldp_common_kul.h"

// Keeps a function a call (see distort).
#if defined(__GNUC__)
#define BRAX_CLASSIC_CALL __attribute__((noinline))
#else
#define BRAX_CLASSIC_CALL
#endif

template <class VEC2, class MAT2>
class vorx_ldp_classic_zev_mixed : public vorx_ldp_common_kul<VEC2, MAT2, 5> {
  typedef vorx_ldp_common_kul<VEC2, MAT2, 5> base;

 public:
  static constexpr const char* model_name = "ZEV Classic LD Model";
  static constexpr int squeeze_index = 1;
  // Index order is the model's coefficient order.
  static constexpr const char* parameter_names[5] = {
      "Distortion", "Anamorphic Squeeze", "Curvature X", "Curvature Y", "Quartic Distortion",
  };

  typedef brax::classic_zev_mixed_distortion<VEC2, MAT2> model_type;
  model_type model;

  using base::distort;
  using base::get_parameter_default_value;

  bool get_model_name(char* name) override {
    std::memcpy(name, model_name, std::strlen(model_name) + 1);
    return true;
  }

  // 1 for a built-in lens identifier, 5 for a model coefficient.
  bool get_parameter_type(const char* identifier, int& ptype) override {
    if (this->get_builtin_parameter_type(identifier, ptype)) return true;
    int i = 0;
    if (!this->find_parameter_index(identifier, i)) return false;
    ptype = param_type_coefficient;
    return true;
  }

  // The squeeze defaults to 1 and ranges over 0.25..4; every other coefficient is 0 for a lens
  // without distortion and ranges over -0.5..0.5. Lens parameters have neither.
  bool get_parameter_default_value(const char* identifier, double& v) override {
    int i = 0;
    if (!this->find_parameter_index(identifier, i)) return false;
    v = i == squeeze_index ? 1.0 : 0.0;
    return true;
  }

  bool get_parameter_range(const char* identifier, double& lower, double& upper) override {
    int i = 0;
    if (!this->find_parameter_index(identifier, i)) return false;
    lower = i == squeeze_index ? 0.25 : -0.5;
    upper = i == squeeze_index ? 4.0 : 0.5;
    return true;
  }

  const char* const* get_parameter_names() override { return parameter_names; }
  typename base::distortion_model* get_distortion_model() override { return &model; }

#if defined(__SSE2__)
  // The common base's two plain mappings on this class's own model, called directly and with both
  // axes in one register from the unit point in to the unit point out; with the grid's first steps
  // where they are current (grid_lens_points_refreshed). The same operations on the same values,
  // so the same bits, as the base's forms.
  bool undistort(double x0, double y0, double& x1, double& y1) override {
    const __m128d unit = undistort_lanes(_mm_set_pd(y0, x0));
    x1 = brax::classic_simd::low(unit);
    y1 = brax::classic_simd::high(unit);
    return true;
  }

  // Kept a call where the plug-in's class is known: inlined, its refusal (outputs untouched) would
  // make callers that map into uninitialised variables warn about them.
  BRAX_CLASSIC_CALL bool distort(double x0, double y0, double& x1, double& y1) override {
    __m128d unit;
    if (!distort_lanes(_mm_set_pd(y0, x0), unit)) return false;
    x1 = brax::classic_simd::low(unit);
    y1 = brax::classic_simd::high(unit);
    return true;
  }

  // The two with the unit points in lanes, x in lane 0 and y in lane 1; distort_lanes leaves
  // unit_out alone when it refuses.
  __m128d undistort_lanes(__m128d unit_in) {
    return this->lens_to_unit_lanes(model.eval_lanes(this->unit_to_lens_lanes(unit_in)));
  }

  bool distort_lanes(__m128d unit_in, __m128d& unit_out) {
    const __m128d lens_q = this->unit_to_lens_lanes(unit_in);
    if (!this->ensure_grid()) return false;
    int column, row;
    nearest_cell(unit_in, this->grid.columns, this->grid.rows, column, row);
    const brax::grid_cell<VEC2>& cell = this->grid.cell(column, row);
    const __m128d start = lanes_of(cell.lens_point);
    __m128d p;
    if (first_steps_version == model.coefficients_version) {
      typename model_type::step_factors factors;
      factors.turned = lanes_of(cell.first_turned);
      factors.straight = lanes_of(cell.first_straight);
      p = model.newton_solve_known(lens_q, start, factors, lanes_of(cell.first_eval),
                                   first_steps_table);
    } else {
      p = lanes_of(model.newton_solve(point_of(lens_q), cell.lens_point));
    }
    unit_out = this->lens_to_unit_lanes(p);
    return true;
  }

  // Each cell's first Newton step from its lens point, for the coefficients of this moment.
  void grid_lens_points_refreshed() override {
    for (brax::grid_cell<VEC2>& cell : this->grid.cells) {
      typename model_type::step_factors factors;
      __m128d e;
      model.first_step_at(lanes_of(cell.lens_point), factors, e);
      cell.first_eval = point_of(e);
      cell.first_turned = point_of(factors.turned);
      cell.first_straight = point_of(factors.straight);
    }
    model.newton_table_of(first_steps_table);
    first_steps_version = model.coefficients_version;
  }
#endif

  // Batches of points through this class's undistort and plain distort (without start value).
  //
  // unit_in and unit_out hold `count` points in unit coordinates, x then y: point i at [2 i] and
  // [2 i + 1]. unit_out may be unit_in itself (the points are mapped in place); any other overlap
  // is not allowed. count 0 maps nothing.
  //
  // Point i of unit_out is, to the bit, what undistort or distort(x, y, x1, y1) of this class
  // gives for point i, NaN and infinity included, also for points outside the grid and solves
  // that do not converge (they deliver their last iterate). Only a NaN's sign and payload may
  // differ, as they may between builds of the single call (see same_result in the tests).
  // distort_points builds the grid first if it is not current; if its storage cannot be had it
  // returns false and leaves unit_out untouched. Otherwise both return true.
  //
  // The model's statistics afterwards are those that the single calls, one after the other on
  // this thread, would have left: iteration_count of the last point's solve, max_iteration_count
  // raised to the largest count of the batch. undistort_points leaves them alone.
  //
  // Like the single calls, both may run on many threads at once on one plug-in once its
  // parameters are set and initialized; they read the lens data and the model, and distort_points
  // takes grid_lock only to build the grid. They do not go through the virtual mappings: a
  // subclass that overrides undistort or distort does not change them.
  bool undistort_points(const double* unit_in, double* unit_out, std::size_t count) {
    const brax::classic_batch::setup<VEC2> s = batch_setup(false);
#if defined(BRAX_CLASSIC_BATCH_AVX)
    if (__builtin_cpu_supports("avx")) {
      undistort_points_avx(s, unit_in, unit_out, count);
      return true;
    }
#endif
    brax::classic_batch::undistort_points<fallback_lanes>(s, unit_in, unit_out, count);
    return true;
  }

  bool distort_points(const double* unit_in, double* unit_out, std::size_t count) {
    if (!this->ensure_grid()) return false;
    const brax::classic_batch::setup<VEC2> s = batch_setup(true);
    int last = 0, most = 0;
#if defined(BRAX_CLASSIC_BATCH_AVX)
    if (__builtin_cpu_supports("avx")) {
      distort_points_avx(s, unit_in, unit_out, count, last, most);
    } else
#endif
    {
      brax::classic_batch::distort_points<fallback_lanes, fallback_vectors>(s, unit_in, unit_out,
                                                                            count, last, most);
    }
    if (count > 0) model.record_solves(last, most);
    return true;
  }

  // What the batch forms read, gathered from the lens data, the model and, with_grid, the grid:
  // only once the grid is current (another thread may be building it until then, and undistort
  // has no use for it). Public so that each lane width can be run on its own.
  brax::classic_batch::setup<VEC2> batch_setup(bool with_grid) {
    brax::classic_batch::setup<VEC2> s;
    s.width = this->builtin_values[base::builtin_filmback_width];
    s.height = this->builtin_values[base::builtin_filmback_height];
    s.offset_x = this->builtin_values[base::builtin_lens_center_offset_x];
    s.offset_y = this->builtin_values[base::builtin_lens_center_offset_y];
    s.radius = this->filmback_radius_cm;
    model.copy_products(s.products);
    s.jacobian_step = base::distortion_model::jacobian_step;
    s.jacobian_divisor = base::distortion_model::jacobian_divisor;
    s.cells = with_grid ? this->grid.cells.data() : nullptr;
    s.columns = with_grid ? this->grid.columns : 0;
    s.rows = with_grid ? this->grid.rows : 0;
    return s;
  }

 private:
  // The model's coefficients_version for which the grid's first steps were made; none yet.
  unsigned long long first_steps_version = ~0ull;
#if defined(__SSE2__)
  // The coefficients as the solves from the first steps read them, made with the first steps.
  brax::classic_simd::newton_table first_steps_table;
#endif

#if defined(__SSE2__)
  static __m128d lanes_of(const VEC2& p) {
    return _mm_set_pd(p.y, p.x);
  }

  // nearest_grid_index of both axes at once, x in lane 0 out of `columns`, y in lane 1 out of
  // `rows`: v = (count - 1) u + 0.5 as there; min(v, count - 1), which is count - 1 also for a NaN
  // v, then 0 where !(v >= 0); what is left lies in [0, count - 1] and truncates as the scalar
  // form's conversion does.
  static void nearest_cell(__m128d unit, int columns, int rows, int& column, int& row) {
    const __m128d last = _mm_set_pd(double(rows - 1), double(columns - 1));
    const __m128d v = _mm_add_pd(_mm_mul_pd(last, unit), _mm_set1_pd(0.5));
    const __m128d clamped = _mm_and_pd(_mm_cmpge_pd(v, _mm_setzero_pd()), _mm_min_pd(v, last));
    const __m128i index = _mm_cvttpd_epi32(clamped);
    column = _mm_cvtsi128_si32(index);
    row = _mm_cvtsi128_si32(_mm_shuffle_epi32(index, 1));
  }
  static VEC2 point_of(__m128d v) {
    return VEC2(brax::classic_simd::low(v), brax::classic_simd::high(v));
  }
#endif

  // Lanes and vectors per distort block where AVX is not used: SSE2 pairs with GCC or Clang,
  // plain doubles elsewhere.
#if defined(BRAX_CLASSIC_BATCH_LANES)
  static constexpr int fallback_lanes = 2;
#else
  static constexpr int fallback_lanes = 1;
#endif
  static constexpr int fallback_vectors = 4;
  // Lanes and vectors per block of the AVX distort.
  static constexpr int avx_lanes = 4;
  static constexpr int avx_vectors = 3;

#if defined(BRAX_CLASSIC_BATCH_AVX)
  // The AVX forms, compiled for AVX with every helper inlined into them.
  __attribute__((target("avx"), flatten)) static void undistort_points_avx(
      const brax::classic_batch::setup<VEC2>& s, const double* unit_in, double* unit_out,
      std::size_t count) {
    brax::classic_batch::undistort_points<avx_lanes>(s, unit_in, unit_out, count);
  }
  __attribute__((target("avx"), flatten)) static void distort_points_avx(
      const brax::classic_batch::setup<VEC2>& s, const double* unit_in, double* unit_out,
      std::size_t count, int& last, int& most) {
    brax::classic_batch::distort_points<avx_lanes, avx_vectors>(s, unit_in, unit_out, count, last,
                                                                most);
  }
#endif
};

#endif  // LENS_MODEL_VORX_LDP_CLASSIC_ZEV_MIXED_H
