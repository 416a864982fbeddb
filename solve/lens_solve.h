// A solve from start to end, as `ldwarp solve` and the Python module run it: the observations of
// one source (chessboard views, an OpenCV calibration, point pairs) fitted, with a line on what
// was observed and what the user should be warned of. Nothing is printed or written here.
#ifndef LDWARP_SOLVE_LENS_SOLVE_H
#define LDWARP_SOLVE_LENS_SOLVE_H

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "solve/chessboard.h"
#include "solve/lens_fit.h"
#include "solve/lens_parameters.h"
#include "solve/opencv_calibration.h"

namespace ldw::solve {

// What the user chooses: the free parameters, the values of the held ones (and where the free
// ones start), and the filmback (default_filmback of the image size when not given).
struct solve_choices {
  free_set free = default_free_set();
  lens_values start = neutral_values();
  std::optional<filmback> film;
  // Chessboard views left out of the fit and measured with the lens it gives (held_out_positions);
  // the other sources take none.
  int holdout = 0;
};

// A view left out of the fit: its board, and its straightness through the solved lens.
struct held_out_view {
  std::size_t view = 0;  // its position in the list of views
  board_corners board;
  board_residuals residual;
};

struct solve_outcome {
  fit_setup setup;  // as fitted: the frame, the filmback, the start and the free set
  fit_result fit;
  // One line on the observations, e.g. "chessboard 13x7: found in 4 of 5 images, 364 corners".
  std::string summary;
  bool lines = false;                 // the residuals are distances of corners from their lines
  std::size_t points = 0;             // corners of every board found, or pairs
  std::size_t views = 0;              // views the board was found in (0 for the other sources)
  std::vector<std::size_t> skipped;   // positions of the views without the board
  std::vector<std::string> warnings;  // each one line, in the order found
  // What was fitted: the boards of the views fitted, with their positions in the list of views
  // (chessboard), or the pairs (the other sources).
  std::vector<board_corners> boards;
  std::vector<std::size_t> fitted_views;
  std::vector<point_pair> pairs;
  // The views held out (solve_choices::holdout), in the order of the views.
  std::vector<held_out_view> held_out;
};

// Which of `found` views (the board found in each) are held out of the fit when `holdout` are:
// the views at ranks floor((i + 1/2) n / holdout), i = 0 .. holdout - 1, of the n found, in
// order, spread over the shoot rather than all from one end of it. An error when that leaves no
// view to fit, or `holdout` is negative.
result<std::vector<std::size_t>> held_out_ranks(std::size_t found, int holdout);

// Above this the fit is beyond what the model can represent: a careful chessboard shot leaves
// corner noise of a few tenths of a pixel at most.
constexpr double representable_px = 0.5;

// Straightens the board's lines in every view that shows it. No views, or the board in none of
// them, is an error; a view without it is skipped with a warning.
result<solve_outcome> solve_chessboard(const std::vector<board_view>& views,
                                       const board_size& board, const solve_choices& choices);

// Fits the model to OpenCV's mapping over the whole frame (opencv_mapping, every coefficient of
// `calibration` taking part). `source` names the calibration in messages, e.g. "\"camera.yml\"".
// An error when the calibration fails check_calibration, or OpenCV cannot invert its own
// distortion over most of the frame.
result<solve_outcome> solve_opencv(const opencv_calibration& calibration, const std::string& source,
                                   const solve_choices& choices);

// Fits the pairs of an image of `frame`'s size (each side 1 .. 100000); a position that is not
// finite is an error naming its pair's index.
result<solve_outcome> solve_points(const std::vector<point_pair>& pairs, const pixel_frame& frame,
                                   const solve_choices& choices);

}  // namespace ldw::solve

#endif  // LDWARP_SOLVE_LENS_SOLVE_H
