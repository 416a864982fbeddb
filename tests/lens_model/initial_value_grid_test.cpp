// The grid of start values: its walk, its build and the lookup of the plain distort.
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

using brax::vec2d;
using lens_test::classic_plugin;
using lens_test::counting_plugin;
using lens_test::lens_setup;
using lens_test::same_bits;

typedef brax::initial_value_grid<vec2d> grid_type;

grid_type sized_grid(int columns, int rows) {
  grid_type grid;
  grid.columns = columns;
  grid.rows = rows;
  grid.cells.resize(columns * rows);
  grid.reset();
  return grid;
}

std::vector<std::pair<int, int>> walk(grid_type& grid) {
  std::vector<std::pair<int, int>> cells;
  while (grid.next_cell())
    cells.emplace_back(grid.current_column, grid.current_row);
  return cells;
}

TEST(GridWalk, CenterRoundsHalvesUp) {
  EXPECT_EQ(sized_grid(21, 15).center_column, 10);
  EXPECT_EQ(sized_grid(21, 15).center_row, 7);
  // (4 - 1) * 0.5 + 0.5 = 2; (3 - 1) * 0.5 + 0.5 = 1.5 -> 1.
  EXPECT_EQ(sized_grid(4, 3).center_column, 2);
  EXPECT_EQ(sized_grid(4, 3).center_row, 1);
}

TEST(GridWalk, SmallGridByHand) {
  grid_type grid = sized_grid(4, 3);
  // Center row 1, then row 0, then row 2; in each row column 2, 1, 0, then 3.
  const std::vector<std::pair<int, int>> expected = {
      {2, 1}, {1, 1}, {0, 1}, {3, 1}, {2, 0}, {1, 0},
      {0, 0}, {3, 0}, {2, 2}, {1, 2}, {0, 2}, {3, 2},
  };
  EXPECT_EQ(walk(grid), expected);
  EXPECT_FALSE(grid.next_cell());
}

TEST(GridWalk, FullGridCountsAndCells) {
  grid_type grid = sized_grid(21, 15);
  const std::vector<std::pair<int, int>> cells = walk(grid);
  ASSERT_EQ(cells.size(), 315u);
  const struct {
    int count, column, row;
  } table[] = {
      {0, 10, 7},  {1, 9, 7},  {2, 8, 7},  {10, 0, 7},  {11, 11, 7},  {12, 12, 7},  {20, 20, 7},
      {21, 10, 6}, {22, 9, 6}, {31, 0, 6}, {32, 11, 6}, {147, 10, 0}, {168, 10, 8}, {314, 20, 14},
  };
  for (const auto& t : table) {
    EXPECT_EQ(cells[t.count], (std::make_pair(t.column, t.row))) << "count " << t.count;
  }
  const std::set<std::pair<int, int>> distinct(cells.begin(), cells.end());
  EXPECT_EQ(distinct.size(), 315u);
  for (const auto& c : grid.cells)
    EXPECT_TRUE(c.done);
  EXPECT_EQ(grid.visited_count, 315);
  EXPECT_FALSE(grid.next_cell());
  EXPECT_EQ(grid.visited_count, 315);

  grid.reset();
  for (const auto& c : grid.cells)
    EXPECT_FALSE(c.done);
  EXPECT_EQ(walk(grid), cells);
}

// Records every solve the build asks for: target, start value and solution, in call order.
class recording_plugin : public classic_plugin {
 public:
  using classic_plugin::distort;
  struct solve {
    vec2d target, start, solution;
  };
  std::vector<solve> solves;

  bool distort(double x0, double y0, double x1_start, double y1_start, double& x1,
               double& y1) override {
    const bool ok = classic_plugin::distort(x0, y0, x1_start, y1_start, x1, y1);
    solves.push_back({vec2d(x0, y0), vec2d(x1_start, y1_start), vec2d(x1, y1)});
    return ok;
  }
};

TEST(GridBuild, EachCellStartsFromItsNeighbourNearerTheCenter) {
  recording_plugin p;
  lens_test::apply(p, lens_setup());
  double x, y;
  ASSERT_TRUE(p.distort(0.5, 0.5, x, y));
  ASSERT_EQ(p.solves.size(), 315u);

  grid_type order = sized_grid(21, 15);
  const std::vector<std::pair<int, int>> cells = walk(order);
  std::vector<std::vector<int>> call_of(21, std::vector<int>(15, -1));
  for (int k = 0; k < 315; ++k)
    call_of[cells[k].first][cells[k].second] = k;

  for (int k = 0; k < 315; ++k) {
    const int c = cells[k].first, r = cells[k].second;
    const auto& s = p.solves[k];
    EXPECT_EQ(s.target.x, c / 20.0);
    EXPECT_EQ(s.target.y, r / 14.0);
    int nc = c, nr = r;
    if (r != 7) {
      nr = r < 7 ? r + 1 : r - 1;
    } else if (c != 10) {
      nc = c < 10 ? c + 1 : c - 1;
    }
    if (nc == c && nr == r) {
      EXPECT_EQ(s.start.x, 0.5);
      EXPECT_EQ(s.start.y, 0.5);
      continue;
    }
    const int neighbour = call_of[nc][nr];
    ASSERT_LT(neighbour, k) << "cell " << c << "," << r << " solved before its neighbour";
    EXPECT_TRUE(same_bits(s.start.x, p.solves[neighbour].solution.x)) << c << "," << r;
    EXPECT_TRUE(same_bits(s.start.y, p.solves[neighbour].solution.y)) << c << "," << r;
    // The stored cell is the solution the solve returned.
    EXPECT_TRUE(same_bits(p.grid.cell(c, r).point.x, s.solution.x));
    EXPECT_TRUE(same_bits(p.grid.cell(c, r).point.y, s.solution.y));
  }
  // The lens is not the identity, so start values really were solutions, not targets.
  EXPECT_NE(p.grid.cell(0, 0).point.x, 0.0);
}

TEST(GridBuild, IdentityLensHoldsEachCellsOwnPosition) {
  classic_plugin p;
  lens_test::apply(p, test_lenses::identity());
  double x, y;
  ASSERT_TRUE(p.distort(0.3, 0.3, x, y));
  EXPECT_EQ(p.grid.columns, 21);
  EXPECT_EQ(p.grid.rows, 15);
  for (int r = 0; r < 15; ++r) {
    for (int c = 0; c < 21; ++c) {
      EXPECT_NEAR(p.grid.cell(c, r).point.x, c / 20.0, 1e-15);
      EXPECT_NEAR(p.grid.cell(c, r).point.y, r / 14.0, 1e-15);
    }
  }
}

TEST(GridBuild, BuiltOncePerParameterSet) {
  counting_plugin p;
  brax::lens_settings lens = lens_setup();
  lens_test::apply(p, lens);
  double x, y;
  EXPECT_FALSE(p.grid_valid.load());
  p.distort(0.2, 0.2, x, y);
  EXPECT_EQ(p.start_value_calls.load(), 315);
  p.distort(0.7, 0.1, x, y);
  p.distort(0.2, 0.2, x, y);
  EXPECT_EQ(p.start_value_calls.load(), 315);

  lens_test::apply(p, lens);  // every value equal: no rebuild
  p.distort(0.2, 0.2, x, y);
  EXPECT_EQ(p.start_value_calls.load(), 315);

  lens.curvature_y = 0.04;
  lens_test::apply(p, lens);
  p.distort(0.2, 0.2, x, y);
  EXPECT_EQ(p.start_value_calls.load(), 630);

  lens.lens_center_offset_x_cm = 0.0;
  lens_test::apply(p, lens);
  p.distort(0.2, 0.2, x, y);
  EXPECT_EQ(p.start_value_calls.load(), 945);
  EXPECT_EQ(p.grid.cells.size(), 315u);
}

TEST(GridBuild, RebuildUsesTheNewParametersOnly) {
  // A plug-in rebuilt after a change holds exactly what a fresh plug-in builds for the new values.
  const brax::lens_settings first = lens_setup();
  brax::lens_settings second = first;
  second.distortion = -0.2;
  second.anamorphic_squeeze = 0.8;
  classic_plugin reused, fresh;
  lens_test::apply(reused, first);
  double x, y;
  reused.distort(0.5, 0.5, x, y);
  lens_test::apply(reused, second);
  reused.distort(0.5, 0.5, x, y);
  lens_test::apply(fresh, second);
  fresh.distort(0.5, 0.5, x, y);
  for (int i = 0; i < 315; ++i) {
    EXPECT_TRUE(same_bits(reused.grid.cells[i].point.x, fresh.grid.cells[i].point.x)) << i;
    EXPECT_TRUE(same_bits(reused.grid.cells[i].point.y, fresh.grid.cells[i].point.y)) << i;
  }
}

// Each cell's lens_point, from which the lookup starts, is its point through
// ((u - 0.5) size - offset) / R, bit for bit, for the lens data the lookup will use: after a build,
// after a rebuild for other lens data, and after initialize_parameters moves R under a grid that
// stays valid (a client that mapped before initializing).
TEST(GridBuild, LensPointsAreTheCellPointsInLensCoordinates) {
  const brax::lens_settings first = lens_setup();
  brax::lens_settings second = first;
  second.filmback_width_cm = 3.0;
  second.lens_center_offset_x_cm = -0.12;
  second.lens_center_offset_y_cm = 0.07;
  second.distortion = -0.15;
  classic_plugin p;
  const auto expect_converted = [&p](const brax::lens_settings& lens, double radius,
                                     const char* when) {
    for (int i = 0; i < 315; ++i) {
      const brax::grid_cell<vec2d>& cell = p.grid.cells[i];
      const double lens_x =
          ((cell.point.x - 0.5) * lens.filmback_width_cm - lens.lens_center_offset_x_cm) / radius;
      const double lens_y =
          ((cell.point.y - 0.5) * lens.filmback_height_cm - lens.lens_center_offset_y_cm) / radius;
      ASSERT_TRUE(same_bits(cell.lens_point.x, lens_x)) << when << ", cell " << i;
      ASSERT_TRUE(same_bits(cell.lens_point.y, lens_y)) << when << ", cell " << i;
    }
  };
  double x, y;
  lens_test::apply(p, first);
  p.distort(0.5, 0.5, x, y);
  expect_converted(first, 0.5 * std::sqrt(3.6 * 3.6 + 2.4 * 2.4), "first build");

  lens_test::apply(p, second);
  p.distort(0.5, 0.5, x, y);
  const double second_radius = 0.5 * std::sqrt(3.0 * 3.0 + 2.4 * 2.4);
  expect_converted(second, second_radius, "rebuild");

  // Built with the second radius, then initialized for a 4.0 cm width: the grid stays valid and
  // its lens points follow the new radius.
  brax::lens_settings wider = second;
  wider.filmback_width_cm = 4.0;
  brax::set_lens_data(p, wider);
  p.distort(0.5, 0.5, x, y);
  p.initialize_parameters();
  ASSERT_TRUE(p.grid_valid.load());
  expect_converted(wider, 0.5 * std::sqrt(4.0 * 4.0 + 2.4 * 2.4), "initialized after the build");
  // So the lookup still equals the start-value form from the cell's point.
  const vec2d start = p.grid.cell(3, 11).point;
  double expected_x = -1, expected_y = -1;
  p.distort(0.16, 0.77, start.x, start.y, expected_x, expected_y);
  p.distort(0.16, 0.77, x, y);
  EXPECT_TRUE(same_bits(x, expected_x));
  EXPECT_TRUE(same_bits(y, expected_y));
}

TEST(GridLookup, RoundsHalvesUpAndClamps) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    double unit;
    int count, index;
  } cases[] = {
      {0.375, 21, 8},  // 7.5 + 0.5 = 8: halfway goes up
      {0.5, 15, 7},    {0.5, 21, 10},   {0.999, 21, 20}, {0.0, 21, 0},
      {1.0, 15, 14},   {0.02, 21, 0},  // 0.4 + 0.5 floors to 0
      {-0.3, 21, 0},   {1.25, 15, 14},  {nan, 21, 0},    {-nan, 15, 0},
      {1e300, 21, 20}, {-1e300, 21, 0}, {inf, 15, 14},   {-inf, 21, 0},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(classic_plugin::nearest_index(k.unit, k.count), k.index)
        << k.unit << " of " << k.count;
  }
}

// The lookup's index is floor((count - 1) u + 0.5), clamped; compared here with that formula on
// values that crowd the halfway points and the edges.
TEST(GridLookup, IndexIsTheClampedFlooredRounding) {
  std::mt19937_64 rng(3);
  std::uniform_int_distribution<int> halfway(-4, 44);
  std::uniform_int_distribution<int> ulps(-2, 2);
  for (int count : {15, 21}) {
    for (int i = 0; i < 20000; ++i) {
      double unit = (halfway(rng) * 0.5) / (count - 1);
      for (int k = ulps(rng); k != 0; k += k > 0 ? -1 : 1) {
        unit = std::nextafter(unit, k > 0 ? 2.0 : -2.0);
      }
      const double rounded = std::floor((count - 1) * unit + 0.5);
      const int expected = rounded < 0 ? 0 : rounded > count - 1 ? count - 1 : int(rounded);
      ASSERT_EQ(classic_plugin::nearest_index(unit, count), expected) << unit << " of " << count;
    }
  }
}

TEST(GridLookup, SolvesFromTheNearestCellsSolution) {
  counting_plugin p;
  lens_test::apply(p, lens_setup());
  double x, y;
  p.distort(0.5, 0.5, x, y);
  const struct {
    double x0, y0;
    int column, row;
  } cases[] = {
      {0.375, 0.5, 8, 7},   {0.999, 0.2, 20, 3},   // 14 * 0.2 + 0.5 = 3.3
      {-0.3, 1.25, 0, 14},  {0.61, 0.93, 12, 13},  // 12.2 + 0.5, 13.02 + 0.5
      {0.024, 0.036, 0, 1},                        // 0.48 + 0.5, 0.504 + 0.5
  };
  for (const auto& k : cases) {
    const vec2d start = p.grid.cell(k.column, k.row).point;
    double expected_x = -1, expected_y = -1, lookup_x = -2, lookup_y = -2;
    ASSERT_TRUE(p.distort(k.x0, k.y0, start.x, start.y, expected_x, expected_y));
    ASSERT_TRUE(p.distort(k.x0, k.y0, lookup_x, lookup_y));
    EXPECT_TRUE(same_bits(lookup_x, expected_x)) << k.x0 << ", " << k.y0;
    EXPECT_TRUE(same_bits(lookup_y, expected_y)) << k.x0 << ", " << k.y0;
  }
  // The lookup's own solve goes around the virtual start-value form.
  EXPECT_EQ(p.start_value_calls.load(), 315 + 5);
}

TEST(GridLookup, NotANumberQueryIsAnsweredNonFinite) {
  classic_plugin p;
  lens_test::apply(p, lens_setup());
  double x = 0, y = 0;
  EXPECT_TRUE(p.distort(std::nan(""), 0.5, x, y));
  EXPECT_TRUE(std::isnan(x));
}

}  // namespace
