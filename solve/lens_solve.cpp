/*
 * Turns one source of observations into a fitted lens with a summary and warnings. The three solve
 * functions share one path: check the input, build the fit's setup with setup_for, run
 * fit_straight_lines or fit_point_pairs, then let warn_of_fit judge the result. An input or a fit
 * that fails ends the call with an error and no outcome, while doubts about a finished fit are
 * only added to its warnings. Chessboard views alone can be held out, and those are measured after
 * the fit because they need the solved lens.
 */
#include "solve/lens_solve.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace ldw::solve {
namespace {

// Grid of OpenCV's mapping: positions across the frame, every 1/64 of its width or so.
constexpr int kOpenCVColumns = 65;

// `format` must hold exactly one conversion, for a double; text beyond 63 characters is cut off.
std::string number(const char* format, double v) {
  char text[64];
  std::snprintf(text, sizeof text, format, v);
  return text;
}

fit_setup setup_for(const pixel_frame& frame, const solve_choices& choices) {
  fit_setup setup;
  setup.frame = frame;
  setup.film = choices.film ? *choices.film : default_filmback(frame.width, frame.height);
  setup.start = choices.start;
  setup.free = choices.free;
  return setup;
}

// What the fit itself gives to warn of: free parameters the observations leave open, values on a
// bound, a lens beyond the model. `why` says what may lie beyond it.
void warn_of_fit(const fit_result& r, const std::string& why, std::vector<std::string>& out) {
  // Only a warning, because the solved values are still there: what the singular problem lacks is
  // the covariance.
  if (!r.determined)
    out.push_back(
        "the observations do not determine every free parameter: fit fewer (--fit), or add "
        "views of the board at other angles and places in the frame");
  for (lens_parameter p : r.at_bound)
    out.push_back(std::string("\"") + info(p).name + "\" ended on a bound of its range");
  // Judged by the largest residual, not the RMS, so one corner or pair is enough: an RMS of 0.1 px
  // with a maximum of 0.6 px still warns.
  if (r.max_px > representable_px)
    out.push_back("the lens lies outside what the model can represent: the residual reaches " +
                  number("%.3g", r.max_px) + " px" + why);
}

}  // namespace

result<std::vector<std::size_t>> held_out_ranks(std::size_t found, int holdout) {
  if (holdout < 0) return error{"--holdout takes a number of views, 0 or more"};
  // Holding out as many views as were found is refused too. With `holdout` below `found` the step
  // between ranks is above 1, so no rank comes up twice.
  if (holdout > 0 && std::size_t(holdout) >= found)
    return error{"--holdout " + std::to_string(holdout) + " leaves no view to fit: the board " +
                 "was found in " + std::to_string(found) + (found == 1 ? " view" : " views")};
  std::vector<std::size_t> ranks;
  // The middle of each of `holdout` equal shares, cut to a whole rank: 3 of 10 gives 1.67, 5 and
  // 8.33, so ranks 1, 5 and 8. The last one stays below `found`.
  for (int i = 0; i < holdout; ++i)
    ranks.push_back(std::size_t((i + 0.5) * double(found) / holdout));
  return ranks;
}

result<solve_outcome> solve_chessboard(const std::vector<board_view>& views,
                                       const board_size& board, const solve_choices& choices) {
  const std::string name = board_text(board);
  if (views.empty()) return error{"no images of the " + name + " board were given"};
  result<board_search> search = find_boards(views, board);
  if (!search) return search.error();
  // With no board anywhere the one error names the views; otherwise each one skipped gets a
  // warning of its own.
  if (search->boards.empty()) {
    std::string names;
    for (std::size_t i : search->not_found)
      names += (names.empty() ? "" : ", ") + views[i].label();
    return error{"no " + name + " board found in any of the " + std::to_string(views.size()) +
                 " images (" + names +
                 "); the count is of inner corners, and the whole board must show"};
  }
  // Comes after the test for no boards, so that a search that found nothing is reported as such
  // and not as too large a holdout.
  result<std::vector<std::size_t>> held = held_out_ranks(search->boards.size(), choices.holdout);
  if (!held) return held.error();
  solve_outcome out;
  for (std::size_t i : search->not_found)
    out.warnings.push_back("no " + name + " board found in " + views[i].label() + "; skipped");
  out.setup = setup_for({search->width, search->height}, choices);
  out.lines = true;
  // A rank counts the boards found, not the views given: if `found` is 0, 1, 3, 4, rank 2 is view
  // 3. `boards` and `found` run in parallel.
  for (std::size_t rank = 0; rank < search->boards.size(); ++rank) {
    if (std::find(held->begin(), held->end(), rank) != held->end()) {
      held_out_view h;
      h.view = search->found[rank];
      h.board = search->boards[rank];
      out.held_out.push_back(std::move(h));
    } else {
      out.boards.push_back(search->boards[rank]);
      out.fitted_views.push_back(search->found[rank]);
    }
  }
  // Views held out are not in `boards`, so both counts cover only what is fitted: 3 views of a
  // 13x7 board make 273 points.
  out.views = out.boards.size();
  out.points = out.views * static_cast<std::size_t>(board.columns) * board.rows;
  // Moved only now, since the warnings above read it. The boards were copied, so their number
  // still holds for the summary.
  out.skipped = std::move(search->not_found);
  out.summary = "chessboard " + name + ": found in " + std::to_string(search->boards.size()) +
                " of " + std::to_string(views.size()) + " images, " + std::to_string(out.points) +
                " corners";
  if (!out.held_out.empty())
    out.summary += " fitted (" + std::to_string(out.views) + " views), " +
                   std::to_string(out.held_out.size()) + " held out";
  result<fit_result> fitted = fit_straight_lines(out.setup, out.boards);
  if (!fitted) return fitted.error();
  // From here `fitted` is spent; the held-out views and the warnings read `out.fit`.
  out.fit = std::move(*fitted);
  // The views held out, through the lens the others gave.
  for (held_out_view& h : out.held_out)
    h.residual = straightness(out.fit.solved, out.setup.frame, h.board);
  warn_of_fit(out.fit, "", out.warnings);
  return out;
}

result<solve_outcome> solve_opencv(const opencv_calibration& calibration, const std::string& source,
                                   const solve_choices& choices) {
  if (choices.holdout != 0)
    return error{"--holdout leaves out chessboard views; it takes no other source"};
  if (status s = check_calibration(calibration); !s) return s.error();
  std::size_t grid = 0;
  // `grid` receives the number of positions tried, against which the pairs are counted. Exactly
  // half is still accepted: 50 pairs of 100 pass.
  std::vector<point_pair> pairs = opencv_mapping(calibration, kOpenCVColumns, &grid);
  // Where OpenCV cannot invert its own distortion over most of the frame, no fit says much.
  if (2 * pairs.size() < grid)
    return error{"OpenCV's distortion in " + source + " cannot be inverted over most of the " +
                 "frame (" + std::to_string(pairs.size()) + " of " + std::to_string(grid) +
                 " positions)"};
  solve_outcome out;
  out.setup = setup_for({calibration.width, calibration.height}, choices);
  out.points = pairs.size();
  out.summary = "OpenCV calibration " + std::to_string(calibration.width) + "x" +
                std::to_string(calibration.height) + ": its mapping at " +
                std::to_string(pairs.size()) + " positions over the frame";
  result<fit_result> fitted = fit_point_pairs(out.setup, pairs);
  if (!fitted) return fitted.error();
  out.fit = std::move(*fitted);
  // Handed over last, once the summary and the fit have used the pairs.
  out.pairs = std::move(pairs);
  std::string why;
  if (calibration.tangential())
    why =
        "; the calibration has tangential terms (p1 = " + number("%g", calibration.distortion[2]) +
        ", p2 = " + number("%g", calibration.distortion[3]) + "), which the model does not have";
  // `why` shows up only if the residual is too large; tangential terms alone give no warning.
  warn_of_fit(out.fit, why, out.warnings);
  return out;
}

result<solve_outcome> solve_points(const std::vector<point_pair>& pairs, const pixel_frame& frame,
                                   const solve_choices& choices) {
  if (choices.holdout != 0)
    return error{"--holdout leaves out chessboard views; it takes no other source"};
  if (frame.width < 1 || frame.height < 1 || frame.width > 100000 || frame.height > 100000)
    return error{"the image size " + std::to_string(frame.width) + "x" +
                 std::to_string(frame.height) + " is not a size of an image"};
  // Caught here so that the message can name the pair, counted from 0. In the fit, a NaN target
  // would only make pair_residuals return false, with no hint of which pair it was.
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const point_pair& p = pairs[i];
    if (!std::isfinite(p.distorted.x) || !std::isfinite(p.distorted.y) ||
        !std::isfinite(p.undistorted.x) || !std::isfinite(p.undistorted.y))
      return error{"the pair at index " + std::to_string(i) + " has a position that is not finite"};
  }
  solve_outcome out;
  out.setup = setup_for(frame, choices);
  out.points = pairs.size();
  out.summary = "points: " + std::to_string(pairs.size()) + " pairs";
  // An empty list gets this far and is refused by the fit, as 2 * 0 equations never outnumber the
  // parameters.
  result<fit_result> fitted = fit_point_pairs(out.setup, pairs);
  if (!fitted) return fitted.error();
  out.fit = std::move(*fitted);
  out.pairs = pairs;
  warn_of_fit(out.fit, "", out.warnings);
  return out;
}

}  // namespace ldw::solve
