// Base of every model plug-in: the six built-in lens parameters, the grid of start values for the
// inverse map and the flag that says whether that grid is current.
#ifndef LENS_MODEL_LDP_BUILTIN_H
#define LENS_MODEL_LDP_BUILTIN_H

#include <atomic>
#include <cstring>
#include <new>

#include "lens_model/initial_value_grid.h"
#include "lens_model/vorx_ld_plugin.h"

namespace brax {

template <class VEC2>
class ldp_builtin : public vorx_ld_plugin {
 public:
  static constexpr int num_builtin_parameters = 6;
  enum {
    builtin_focal_length = 0,
    builtin_filmback_width = 1,
    builtin_filmback_height = 2,
    builtin_lens_center_offset_x = 3,
    builtin_lens_center_offset_y = 4,
    builtin_pixel_aspect = 5,
  };
  static constexpr const char* builtin_identifiers[num_builtin_parameters] = {
      "vorx_focal_length_cm",         "vorx_filmback_width_cm",       "vorx_filmback_height_cm",
      "vorx_lens_center_offset_x_cm", "vorx_lens_center_offset_y_cm", "vorx_pixel_aspect",
  };

  static constexpr int grid_columns = 21;
  static constexpr int grid_rows = 15;

  // Indexed like builtin_identifiers; lengths in cm. They start at 0 (so an unset filmback makes
  // the mappings divide by zero and give non-finite points); clients set them before mapping.
  double builtin_values[num_builtin_parameters] = {};
  initial_value_grid<VEC2> grid;
  // True once the grid holds solutions for the current parameters. Published with release after the
  // last cell is written and read with acquire before any cell is read, so a reader that sees true
  // sees the whole grid. Cleared (by setters, with no mapping running) on any change of value.
  std::atomic<bool> grid_valid{false};

  // Index of a built-in identifier (exact, case-sensitive), or -1.
  int find_builtin_index(const char* identifier) const {
    for (int i = 0; i < num_builtin_parameters; ++i) {
      if (std::strcmp(identifier, builtin_identifiers[i]) == 0) return i;
    }
    return -1;
  }

  // Stores a built-in value. A value equal to the stored one keeps the grid; NaN on either side is
  // always a change. False for an identifier that is not built in.
  bool set_builtin_parameter_value(const char* identifier, double value) {
    const int i = find_builtin_index(identifier);
    if (i < 0) return false;
    if (!(builtin_values[i] == value)) {
      grid_valid.store(false, std::memory_order_release);
      builtin_values[i] = value;
    }
    return true;
  }

  bool get_builtin_parameter_type(const char* identifier, int& type) const {
    if (find_builtin_index(identifier) < 0) return false;
    type = param_type_double;
    return true;
  }

  // Solves every cell through the virtual distort with a start value, walking from the center out;
  // each cell starts from its neighbour one row nearer the center row, or, within the center row,
  // one column nearer the center column; the center cell starts from its own position. The walk
  // order guarantees that neighbour was solved earlier in the same build. Then publishes the grid.
  // False, with grid_valid still false, if the cells' storage cannot be had; the storage is kept
  // across builds, so only the first build allocates.
  bool build_grid() {
    try {
      grid.cells.resize(static_cast<size_t>(grid_columns) * grid_rows);
    } catch (const std::bad_alloc&) {
      return false;
    }
    grid.columns = grid_columns;
    grid.rows = grid_rows;
    grid.reset();
    const double column_spacing = grid.columns - 1;
    const double row_spacing = grid.rows - 1;
    while (grid.next_cell()) {
      const int c = grid.current_column;
      const int r = grid.current_row;
      const double unit_x = c / column_spacing;
      const double unit_y = r / row_spacing;
      VEC2 start(unit_x, unit_y);
      if (r != grid.center_row) {
        start = grid.cell(c, r < grid.center_row ? r + 1 : r - 1).point;
      } else if (c != grid.center_column) {
        start = grid.cell(c < grid.center_column ? c + 1 : c - 1, r).point;
      }
      double solved_x = 0.0;
      double solved_y = 0.0;
      this->distort(unit_x, unit_y, start.x, start.y, solved_x, solved_y);
      grid.cell(c, r).point = VEC2(solved_x, solved_y);
    }
    refresh_grid_lens_points();
    grid_valid.store(true, std::memory_order_release);
    return true;
  }

  // The lens base's conversion of a unit point to lens coordinates, for the grid's lens_point.
  virtual VEC2 grid_point_to_lens(const VEC2& unit_p) const = 0;

  // lens_point = grid_point_to_lens(point) in every cell: at the end of each build, and whenever
  // the lens data behind the conversion change while the grid stays valid. Like the build, only
  // with no lookup in progress.
  void refresh_grid_lens_points() {
    for (grid_cell<VEC2>& cell : grid.cells)
      cell.lens_point = grid_point_to_lens(cell.point);
    grid_lens_points_refreshed();
  }

  // Called after every refresh of the lens points, under the same conditions, for a plug-in that
  // derives more from them.
  virtual void grid_lens_points_refreshed() {}
};

}  // namespace brax

#endif  // LENS_MODEL_LDP_BUILTIN_H
