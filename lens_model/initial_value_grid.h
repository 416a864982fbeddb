// Storage and walk of the grid of start values for the inverse map.
//
// The grid covers the filmback with columns x rows cells; cell (c, r) stands for the unit point
// (c / (columns - 1), r / (rows - 1)) and holds the distorted position solved for it. Cells are
// handed out from the center outward, whole rows at a time, so that each can be solved from a
// neighbour nearer the center that was solved before it.
#ifndef LENS_MODEL_INITIAL_VALUE_GRID_H
#define LENS_MODEL_INITIAL_VALUE_GRID_H

#include <cmath>
#include <vector>

namespace brax {

// The index of the grid line nearest to a unit coordinate, out of `count` lines:
// floor((count - 1) u + 0.5), halves going to the higher index. Below 0 or NaN gives 0, above the
// last index the last index, so any query lands inside the grid. Written without floor: a negative
// or NaN v clamps to 0 either way, v >= count - 1 floors to at least count - 1, and on the rest,
// 0 <= v < count - 1, truncation is floor.
inline int nearest_grid_index(double unit, int count) {
  const double v = (count - 1) * unit + 0.5;
  if (!(v >= 0.0)) return 0;
  if (v >= count - 1) return count - 1;
  return static_cast<int>(v);
}

template <class VEC2>
struct grid_cell {
  // Handed out by the walk since the last reset.
  bool done = false;
  // Solution for the cell's own position, unit coordinates.
  VEC2 point = VEC2(0.0, 0.0);
  // The same point in lens coordinates, converted by the lens base whenever point or the lens data
  // change, so that the lookup starts its solve from exactly what converting point would give.
  VEC2 lens_point = VEC2(0.0, 0.0);
  // What the first Newton step from lens_point takes from lens_point alone, for a plug-in that
  // keeps it (it depends on the model's coefficients, not on the target): eval(lens_point) and the
  // step's two factors there, -(J01, J10) / det and (J11, J00) / det.
  VEC2 first_eval = VEC2(0.0, 0.0);
  VEC2 first_turned = VEC2(0.0, 0.0);
  VEC2 first_straight = VEC2(0.0, 0.0);
};

template <class VEC2>
struct initial_value_grid {
  // Row by row: cell (c, r) is cells[r * columns + c].
  std::vector<grid_cell<VEC2>> cells;
  int columns = 0;
  int rows = 0;
  // Where the walk starts, as a fraction of the grid's extent.
  double center_fraction_x = 0.5;
  double center_fraction_y = 0.5;
  int center_column = 0;
  int center_row = 0;
  int visited_count = 0;
  // The cell that next_cell handed out last.
  int current_column = 0;
  int current_row = 0;

  grid_cell<VEC2>& cell(int column, int row) { return cells[row * columns + column]; }
  const grid_cell<VEC2>& cell(int column, int row) const { return cells[row * columns + column]; }

  // Clears the walk. The center rounds halves up: 21 x 15 starts at column 10, row 7.
  void reset() {
    for (grid_cell<VEC2>& c : cells)
      c.done = false;
    visited_count = 0;
    center_column = static_cast<int>(std::floor((columns - 1) * center_fraction_x + 0.5));
    center_row = static_cast<int>(std::floor((rows - 1) * center_fraction_y + 0.5));
  }

  // Hands out the next cell in current_column/current_row; false once every cell has been handed
  // out. Count k = q columns + m takes row center_row - q for q <= center_row and row q above it
  // (the rows below the center first, then those above), and within the row column center_column -
  // m, or column m once m passes the center.
  bool next_cell() {
    if (visited_count >= columns * rows) return false;
    const int q = visited_count / columns;
    const int m = visited_count % columns;
    current_column = m > center_column ? m : center_column - m;
    current_row = q > center_row ? q : center_row - q;
    cell(current_column, current_row).done = true;
    ++visited_count;
    return true;
  }
};

}  // namespace brax

#endif  // LENS_MODEL_INITIAL_VALUE_GRID_H
