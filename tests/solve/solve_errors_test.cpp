// Bad input to `ldwarp solve`: one line on standard error, a non-zero exit, and the lens file
// neither written nor, where one was there already, touched.
#include <string>
#include <vector>

#include "solve_fixture.h"

namespace {

using ldw_test::ToolTest;
using namespace solve_test;

// Runs the solve command on input it must refuse and checks what it reports and what it leaves on
// disk. Failures that need no more than text files and arguments are rows of a table, and one loop
// writes each row's files, runs the command and checks the message, exit status and absent lens
// file. Failures that need real images have their own tests, which draw the images first with the
// shared fixture. A row gives just a fragment of the expected message, and omits the status when
// it is 1.
struct bad_case {
  const char* label;
  std::vector<std::pair<std::string, std::string>> files;  // name, content
  std::string args;                                        // after "solve out.json"
  std::string says;
  int status = 1;  // the exit status: 2 for a command line that does not parse
};

// Ends in a newline so that rows can append further YAML keys directly; the row that tests for a
// missing size writes its own header instead.
const std::string kCalibrationHead = "%YAML:1.0\n---\nimage_width: 640\nimage_height: 480\n";
// Row-major 3 x 3 matrix whose centre, 320, 240, is half of the 640 x 480 in the header above.
const std::string kCameraMatrix =
    "camera_matrix: !!opencv-matrix\n   rows: 3\n   cols: 3\n   dt: d\n"
    "   data: [ 560., 0., 320., 0., 560., 240., 0., 0., 1. ]\n";

// Builds a point file of n pairs whose undistorted point equals the distorted one: i = 2 gives "20
// 10 20 10". The leading # line is skipped by the reader, so pairs(3) really holds 3 pairs, one
// short of the 4 that six free parameters need.
std::string pairs(int n) {
  std::string text = "# xd yd xu yu\n";
  for (int i = 0; i < n; ++i)
    text += std::to_string(10 * i) + " " + std::to_string(5 * i) + " " + std::to_string(10 * i) +
            " " + std::to_string(5 * i) + "\n";
  return text;
}

const std::vector<bad_case>& bad_cases() {
  // Built once, on the first call, and kept until the program ends, so the returned reference
  // stays valid.
  static const std::vector<bad_case> cases = {
      {"no source", {}, "", "solve needs a source"},
      {"board size too small", {}, "--chessboard 2x5 a.png", "at least 3 inner corners"},
      {"board size not a size", {}, "--chessboard nine a.png", "expected COLSxROWS"},
      {"no images", {}, "--chessboard 9x6", "needs the images"},
      {"image missing", {}, "--chessboard 9x6 missing.png", "cannot read image \"missing.png\""},
      {"calibration does not parse",
       {{"cal.yml", kCalibrationHead + "camera_matrix: [ 1, 2\n"}},
       "--opencv cal.yml",
       "does not parse"},
      {"calibration JSON does not parse",
       {{"cal.json", "{\"image_width\": 640, \"image_height\": }"}},
       "--opencv cal.json",
       "does not parse"},
      {"calibration without camera matrix",
       {{"cal.yml", kCalibrationHead + "distortion_coefficients: [ 0.1, 0, 0, 0 ]\n"}},
       "--opencv cal.yml",
       "has no camera_matrix"},
      {"calibration with three coefficients",
       {{"cal.yml", kCalibrationHead + kCameraMatrix + "distortion_coefficients: [ 0.1, 0, 0 ]\n"}},
       "--opencv cal.yml",
       "has 3 numbers"},
      {"calibration without a size",
       {{"cal.yml",
         "%YAML:1.0\n---\n" + kCameraMatrix + "distortion_coefficients: [ 0, 0, 0, 0 ]\n"}},
       "--opencv cal.yml",
       "image_width and image_height"},
      {"calibration file missing", {}, "--opencv none.yml", "cannot be opened"},
      {"too few points",
       {{"p.txt", pairs(3)}},
       "--points p.txt --size 640x480",
       "3 pairs are too few to fit 6 parameters: at least 4 are needed"},
      {"a point line with three numbers",
       {{"p.txt", "1 2 3 4\n5 6 7\n"}},
       "--points p.txt --size 640x480",
       "line 2: expected four numbers"},
      {"points without a size", {{"p.txt", pairs(10)}}, "--points p.txt", "--size", 2},
      {"unknown parameter to fit",
       {{"p.txt", pairs(10)}},
       "--points p.txt --size 640x480 --fit \"Distortion,Barrel\"",
       "\"Barrel\" is not a parameter a solve can fit"},
      {"squeeze out of range",
       {{"p.txt", pairs(10)}},
       "--points p.txt --size 640x480 --param \"Anamorphic Squeeze=0.1\"",
       "outside 0.25 .. 4"},
      {"filmback of zero width",
       {{"p.txt", pairs(10)}},
       "--points p.txt --size 640x480 --filmback 0x2",
       "above 0"},
  };
  return cases;
}

class SolveErrors : public ToolTest {};

TEST_F(SolveErrors, OneLineAndNoLensFile) {
  for (const bad_case& c : bad_cases()) {
    SCOPED_TRACE(c.label);
    // Each row starts from an empty folder. An out.json left by one row would otherwise fail the
    // existence check of every later one.
    std::filesystem::remove_all(dir / "work");
    std::filesystem::create_directories(dir / "work");
    // The temporary stream is destroyed at the end of the statement, so the content is flushed and
    // closed before the command runs.
    for (const auto& [name, content] : c.files)
      std::ofstream(path(name)) << content;
    const ldw_test::run_result r = run("solve out.json " + c.args);
    ldw_test::expect_one_error_line(r, c.says);
    EXPECT_EQ(r.status, c.status);
    EXPECT_FALSE(std::filesystem::exists(path("out.json")));
  }
}

// With the board in no view, the one line names the views; a lens file already there stays as it
// was, with nothing written beside it.
TEST_F(SolveErrors, NoBoardInAnyImage) {
  // A flat grey has no edges, so both images can be read but hold no corners to find.
  const std::vector<float> grey(64 * 48, 0.5f);
  write_grey(path("a.png"), 64, 48, grey, OIIO::TypeDesc::UINT8);
  write_grey(path("b.png"), 64, 48, grey, OIIO::TypeDesc::UINT8);
  std::ofstream(path("out.json")) << "{\"Distortion\": 0.1}";
  ldw_test::expect_one_error_line(
      run("solve out.json --chessboard 9x6 a.png b.png"),
      "no 9x6 board found in any of the 2 images (\"a.png\", \"b.png\")");
  EXPECT_EQ(ldw_test::slurp(path("out.json")), "{\"Distortion\": 0.1}");
  // Comparing the whole listing also catches a temporary or backup file left in the folder.
  EXPECT_EQ(files(), (std::vector<std::string>{"a.png", "b.png", "out.json"}));
}

TEST_F(SolveErrors, ViewsOfDifferentSizes) {
  write_grey(path("a.png"), 64, 48, std::vector<float>(64 * 48, 0.5f), OIIO::TypeDesc::UINT8);
  // 64 x 48 and 48 x 64 both hold 3072 pixels, so the same buffer length fits; only the shape
  // differs, and a check of the pixel count alone would miss it.
  write_grey(path("b.png"), 48, 64, std::vector<float>(64 * 48, 0.5f), OIIO::TypeDesc::UINT8);
  ldw_test::expect_one_error_line(run("solve out.json --chessboard 9x6 a.png b.png"),
                                  "\"b.png\" is 48x64, but \"a.png\" is 64x48");
  EXPECT_FALSE(std::filesystem::exists(path("out.json")));
}

// A 3 x 3 board in one view: 9 corners on 6 lines give 18 distances for 12 line parameters and
// 6 lens parameters, nothing left over to measure a fit by.
TEST_F(SolveErrors, TooFewCorners) {
  // Four squares of 30 px make a board 120 px wide; turned by 0.1 radians about (100, 100) it
  // spans roughly 34 to 166, so it lies wholly inside the image with a white margin. The run must
  // get past finding the board for the message about corners to appear.
  write_grey(path("small.png"), 200, 200,
             render_board(200, 200, 3, 3, {100.0, 100.0, 30.0, 0.1, 0.0, 0.0}),
             OIIO::TypeDesc::UINT8);
  ldw_test::expect_one_error_line(run("solve out.json --chessboard 3x3 small.png"),
                                  "9 corners are too few to fit 6 parameters");
  EXPECT_FALSE(std::filesystem::exists(path("out.json")));
}

}  // namespace
