/*
 * Fits a lens from the parsed request, writes the lens file, prints the fit, and last, when asked,
 * runs the report script on the solve's data. The order matters: the printed report ends in "wrote
 * OUT", so the file must be written before it, and the page comes after so that its failure costs
 * neither the lens nor the printout. One solve_outcome feeds all these steps; failures travel as
 * results or statuses up to run_solve, which turns them into the exit status.
 */
#include "solve_command.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "messages.h"
#include "plates/atomic_write.h"
#include "solve/lens_file.h"
#include "solve/lens_parameters.h"
#include "solve/lens_solve.h"
#include "solve/solve_report.h"
#include "solve/solve_request.h"
#include "solve_report_runner.h"

namespace {

using namespace ldw::solve;
using ldw_cli::fail;
using ldw_cli::warn;

// `format` must take exactly one double. Text past 63 characters is cut: "%.10g" stays far below
// that, "%.4f" passes it from 1e58 on.
std::string number(const char* format, double v) {
  char text[64];
  std::snprintf(text, sizeof text, format, v);
  return text;
}

// `labels` is indexed by held_out_view::view, so it must hold a label for each view that can be
// held out, in the numbering the solve uses.
void report(const solve_outcome& s, const std::string& out,
            const std::vector<std::string>& labels) {
  const fit_result& r = s.fit;
  std::cout << s.summary << "\n";
  std::cout << "residual: RMS " << number("%.4f", r.rms_px) << " px, max "
            << number("%.4f", r.max_px) << " px over " << r.residual_count
            << (s.lines ? " distances of corners from their lines" : " positions") << "\n";
  // Pads name and value into columns, then trims the end, since an empty note leaves the value's
  // padding trailing: "3.14" would be followed by 16 blanks of its column and one separator. A
  // long name or value shifts the columns; the whole line is cut at 159 characters.
  auto row = [](const std::string& name, const std::string& value, const std::string& note) {
    char line[160];
    std::snprintf(line, sizeof line, "  %-24s %-20s %s", name.c_str(), value.c_str(), note.c_str());
    std::string text = line;
    text.erase(text.find_last_not_of(' ') + 1);
    std::cout << text << "\n";
  };
  row("Filmback Width cm", number("%.10g", r.solved.film.width_cm), "");
  row("Filmback Height cm", number("%.10g", r.solved.film.height_cm), "");
  for (int i = 0; i < num_lens_parameters; ++i) {
    const lens_parameter p = static_cast<lens_parameter>(i);
    std::string note = "held";
    // A free parameter gets its deviation only when the fit is determined; otherwise the row says
    // just "fitted". The same index reads `free`, `deviation` and `values`, so the three must keep
    // the order of lens_parameter.
    if (s.setup.free[i])
      note = r.determined ? "fitted, +/- " + number("%.2g", r.deviation[i]) : "fitted";
    row(info(p).name, number("%.10g", r.solved.values[i]), note);
  }
  // s.views does not count the held-out views, hence the sum: 3 held out and 12 fitted print "3 of
  // 15 views".
  if (!s.held_out.empty()) {
    std::cout << "held out: " << s.held_out.size() << " of " << s.held_out.size() + s.views
              << " views, through the lens the others gave\n";
    for (const held_out_view& h : s.held_out)
      std::cout << "  " << labels[h.view] << "  RMS " << number("%.4f", h.residual.rms_px)
                << " px, max " << number("%.4f", h.residual.max_px) << " px over "
                << h.residual.distances.size() << " distances\n";
  }
  std::cout << "wrote " << out << "\n";
}

// The names of the views as the report and the held-out lines give them.
std::vector<std::string> view_labels(const solve_request& o) {
  // One label per image in the order given, so a view's index finds its path; without images the
  // list is empty.
  std::vector<std::string> labels;
  for (const std::string& path : o.images)
    labels.push_back("\"" + path + "\"");
  return labels;
}

// The report of `solved`: its data written for the script (into --report-dir, or a temporary file
// beside the page, removed after), then the script run on it.
ldw::status write_report(const solve_request& o, const std::string& lens_file,
                         const solve_outcome& solved) {
  namespace fs = std::filesystem;
  // A copy, because the report's data takes both the paths as typed and their absolute forms.
  std::vector<std::string> paths = o.images;
  std::error_code ec;
  for (std::string& p : paths)
    p = fs::absolute(p, ec).string();
  const std::string data = solve_report_json(solved, o.images, paths, source_name(o), lens_file);
  fs::path data_path;
  bool temporary = false;
  if (!o.report_dir.empty()) {
    // The check of the folder decides, not `ec`, so one that already exists is accepted. When
    // there is none, the reason is ENOTDIR if something else has the name, else the error of
    // creating it, else EIO.
    fs::create_directories(o.report_dir, ec);
    std::error_code checked;
    if (!fs::is_directory(o.report_dir, checked)) {
      // A file of that name, or the error of making it.
      const int why = fs::exists(o.report_dir, checked) ? ENOTDIR : ec ? ec.value() : EIO;
      return ldw::file_error(
          "cannot make the report folder \"" + o.report_dir + "\": " + std::strerror(why),
          o.report_dir, why);
    }
    data_path = fs::path(o.report_dir) / "solve.json";
  } else {
    // Needs a non-empty o.report, which run_solve ensures by calling with at least one of the two
    // options set. The process id keeps solves running at once from sharing a file:
    // "out/page.html" under /work, in process 4711, gives /work/out/.solve-report-4711.json.
    const fs::path beside = fs::absolute(o.report, ec).parent_path();
    data_path = beside / (".solve-report-" + std::to_string(::getpid()) + ".json");
    temporary = true;
  }
  if (ldw::status s = ldw::write_file_atomically(data_path.string(), data); !s) return s;
  ldw::status ran = run_report_script(data_path.string(), o.report, o.report_dir);
  // Removed whether the script succeeded or not; an error here lands in `ec` and does not replace
  // the script's status.
  if (temporary) fs::remove(data_path, ec);
  return ran;
}

}  // namespace

CLI::App* add_solve_command(CLI::App& app, solve_options& o) {
  CLI::App* cmd = app.add_subcommand(
      "solve",
      "Solve a lens file (effect parameters by name) from chessboard views, an OpenCV "
      "calibration or point pairs, and print the fit's residual and coefficients");
  // Positionals fill in the order they are added, so OUT must come before IMAGES: the first bare
  // word is the output, the rest are views.
  cmd->add_option("OUT", o.out, "Lens file to write (JSON), for render --lens")->required();
  cmd->add_option("IMAGES", o.request.images, "Views of the chessboard (with --chessboard)");
  CLI::Option* board =
      cmd->add_option("--chessboard", o.request.chessboard,
                      "Inner corners of the board, COLSxROWS (a board of 10 x 7 squares is 9x6); "
                      "its images follow OUT");
  CLI::Option* opencv = cmd->add_option(
      "--opencv", o.request.opencv,
      "OpenCV calibration (YAML or JSON: camera_matrix, distortion_coefficients, image_width, "
      "image_height)");
  CLI::Option* points =
      cmd->add_option("--points", o.request.points,
                      "Point pairs, \"XD YD XU YU\" a line: a distorted position and the "
                      "undistorted one, in pixels (pixel centres at whole numbers)");
  CLI::Option* size =
      cmd->add_option("--size", o.request.size, "Image size WIDTHxHEIGHT, for --points");
  // CLI11 applies an exclusion both ways, so these three calls cover the three pairs of sources.
  // Giving no source at all still parses and goes on to solve_from.
  board->excludes(opencv)->excludes(points);
  opencv->excludes(points);
  // Unlike an exclusion, a need holds one way, so it is stated twice: --points without --size is
  // refused, and --size without --points too.
  points->needs(size);
  size->needs(points);
  cmd->add_option("--filmback", o.request.filmback,
                  "Filmback WxH in cm (default: the effect's width, 3.14, and the image's aspect)");
  cmd->add_option("--fit", o.request.fit,
                  "Free parameters, comma-separated: Distortion, Anamorphic Squeeze, Curvature X, "
                  "Curvature Y, Quartic Distortion, Lens Center Offset (default: all but the "
                  "squeeze)");
  // Taking one value per flag leaves a bare word after it to OUT or IMAGES.
  cmd->add_option("--param", o.request.params,
                  "\"NAME=VALUE\": the value a held parameter keeps, or where a free one starts "
                  "(repeatable)")
      ->allow_extra_args(false);
  cmd->add_option("--holdout", o.request.holdout,
                  "Chessboard views to leave out of the fit and measure with the lens the others "
                  "give: the views at ranks floor((i + 1/2) N / K) of the N the board was found "
                  "in, i = 0 .. K-1");
  cmd->add_option("--report", o.request.report,
                  "Write a report of the solve, one self-contained HTML page: the views with "
                  "their corners and residuals, the residuals' spread, the frame's coverage, the "
                  "lens's distortion, the parameters and the undistortion's uncertainty");
  cmd->add_option("--report-dir", o.request.report_dir,
                  "Write the report's pictures as PNG files into this folder, with the data they "
                  "are drawn from (solve.json)");
  return cmd;
}

// Nothing is printed or written by this function until the solve has succeeded.
int run_solve(const solve_options& o) {
  ldw::result<solve_outcome> solved = solve_from(o.request);
  if (!solved) return fail(solved.error());
  ldw::status written = write_lens_file(o.out, solved->fit.solved);
  if (!written) return fail(written.error());
  report(*solved, o.out, view_labels(o.request));
  for (const std::string& w : solved->warnings)
    warn(w);
  const solve_request& r = o.request;
  // Either option alone runs the script. If that fails, the lens file stays and the exit status is
  // still non-zero, so the message says what was written.
  if (!r.report.empty() || !r.report_dir.empty()) {
    if (ldw::status made = write_report(r, o.out, *solved); !made)
      return fail(ldw::prefixed("wrote " + o.out + ", but not the report: ", made.error()));
    if (!r.report.empty()) std::cout << "wrote " << r.report << "\n";
    if (!r.report_dir.empty())
      std::cout << "wrote the report's pictures into " << r.report_dir << "\n";
  }
  return 0;
}
