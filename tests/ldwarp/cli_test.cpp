// The executable as a user runs it: output, exit status, messages and files left behind.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include "lens_model/lens_settings.h"
#include "lens_model/vorx_ldp_classic_zev_mixed.h"
#include "tests/support/test_lenses.h"
#include "tests/warp/expected_position.h"
#include "tool_fixture.h"

namespace {

using ldw_test::expect_one_error_line;
using ldw_test::run_result;
using Cli = ldw_test::ToolTest;

TEST_F(Cli, MapGivesWhatThePlugInGives) {
  const char* points = "0.1 0.2\n0.5 0.5\n0.9,0.05\n";
  std::ofstream(path("points.txt")) << points;
  const std::string sets =
      "--set Distortion=0.12 --set 'Curvature X=-0.03' --set vorx_filmback_width_cm=3.6 "
      "--set vorx_filmback_height_cm=2.4";

  for (bool inverse : {false, true}) {
    // The --set values on the lens data map starts from: focal length 33 mm, no offset, aspect 1.
    brax::lens_settings lens = test_lenses::identity();
    lens.distortion = 0.12;
    lens.curvature_x = -0.03;
    vorx_ldp_classic_zev_mixed<brax::vec2d, brax::mat2d> model;
    brax::set_lens(model, lens);
    std::string expected;
    for (auto [x, y] : {std::pair{0.1, 0.2}, {0.5, 0.5}, {0.9, 0.05}}) {
      double mx = 0, my = 0;
      if (inverse)
        model.distort(x, y, mx, my);
      else
        model.undistort(x, y, mx, my);
      char line[80];
      std::snprintf(line, sizeof line, "%.17g %.17g\n", mx, my);
      expected += line;
    }
    std::string flags = sets + (inverse ? " --inverse" : "");
    run_result from_file = run("map " + flags + " '" + path("points.txt") + "'");
    EXPECT_EQ(from_file.status, 0) << from_file.err;
    EXPECT_EQ(from_file.out, expected) << (inverse ? "distort" : "undistort");
    run_result from_stdin = run("map " + flags, points);
    EXPECT_EQ(from_stdin.status, 0) << from_stdin.err;
    EXPECT_EQ(from_stdin.out, expected);
  }
}

TEST_F(Cli, MapInverseUndoesMap) {
  run_result forward =
      run("map --set Distortion=0.2 --set 'Quartic Distortion=0.05'", "0.05 0.95\n0.3 0.6\n");
  ASSERT_EQ(forward.status, 0) << forward.err;
  run_result back =
      run("map --inverse --set Distortion=0.2 --set 'Quartic Distortion=0.05'", forward.out);
  ASSERT_EQ(back.status, 0) << back.err;
  std::istringstream values(back.out);
  double x, y;
  ASSERT_TRUE(values >> x >> y);
  EXPECT_NEAR(x, 0.05, 1e-9);
  EXPECT_NEAR(y, 0.95, 1e-9);
  ASSERT_TRUE(values >> x >> y);
  EXPECT_NEAR(x, 0.3, 1e-9);
  EXPECT_NEAR(y, 0.6, 1e-9);
}

// The effect's names, as render takes them: the values are rounded to 16.16 as the effect's sliders
// hold them, then go to the model as the effect gives them. With --pixels, whole output pixels go
// to their sample positions by the formulas of the kernels' arithmetic.
TEST_F(Cli, MapTakesTheEffectsNamesAndLayerPixels) {
  auto fixed = [](double v) { return std::round(v * 65536.0) / 65536.0; };
  brax::lens_settings lens;  // the effect's defaults
  lens.distortion = fixed(0.12);
  lens.curvature_x = fixed(-0.03);
  lens.filmback_width_cm = fixed(3.6);
  lens.filmback_height_cm = fixed(2.4);
  std::ofstream(path("lens.json")) << R"({"Filmback Width cm": 3.6, "Filmback Height cm": 2.4})";
  const std::string params =
      "--lens lens.json --param Distortion=0.12 --param 'Curvature X=-0.03' ";

  vorx_ldp_classic_zev_mixed<brax::vec2d, brax::mat2d> model;
  brax::set_lens(model, lens);
  double mx = 0, my = 0;
  model.undistort(0.1, 0.2, mx, my);
  char line[80];
  std::snprintf(line, sizeof line, "%.17g %.17g\n", mx, my);
  run_result unit = run("map " + params, "0.1 0.2\n");
  ASSERT_EQ(unit.status, 0) << unit.err;
  EXPECT_EQ(unit.out, line);

  const warp_test::view v{36, 0.0f, 0.0f, 64.0f, 36.0f};
  std::string expected;
  for (auto [x, y] : {std::pair{0, 0}, {10, 5}, {63, 35}, {32, 18}}) {
    PF_Fixed fx = 0, fy = 0;
    warp_test::apply_position(v, &lens, x, y, fx, fy);
    std::snprintf(line, sizeof line, "%.17g %.17g\n", fx / 65536.0, fy / 65536.0);
    expected += line;
  }
  run_result pixels =
      run("map --pixels 64x36 " + params + "--param 'Distortion Mode=Apply Distortion'",
          "0 0\n10,5\n63 35\n32 18\n");
  ASSERT_EQ(pixels.status, 0) << pixels.err;
  EXPECT_EQ(pixels.out, expected);
  // "Remove Distortion", the default, is the other direction: --inverse turns it back.
  run_result inverse = run("map --pixels 64x36 --inverse " + params, "0 0\n10,5\n63 35\n32 18\n");
  EXPECT_EQ(inverse.out, expected);
  // Through an identity lens every pixel is its own sample position, x and y alike.
  run_result identity = run("map --pixels 7x5", "0 0\n6 4\n3 1\n");
  EXPECT_EQ(identity.out, "0 0\n6 4\n3 1\n");

  // An unknown name is answered with the nearest one, by either spelling.
  for (const char* args : {"map --param Distorsion=0.1", "map --set Distorsion=0.1",
                           "render a.png b.png --param Distorsion=0.1"}) {
    SCOPED_TRACE(args);
    expect_one_error_line(run(args, "0 0\n"), "did you mean \"Distortion\"");
  }
  expect_one_error_line(run("map --pixels 8x6", "0.5 1\n"), "whole pixel");
  expect_one_error_line(run("map --pixels 8", "0 1\n"), "--pixels");
}

TEST_F(Cli, MapErrorsAreOneLineAndANonZeroExit) {
  struct bad_case {
    std::string args;
    std::string input;
    std::string what;
  };
  const bad_case cases[] = {
      {"map", "0 0\n0.5 half\n", "<stdin>:2"},
      // Far past the lens the model's arithmetic gives NaN, which is no result to print.
      {"map", "0 0\n1e300 1e300\n",
       "<stdin>:2: the model maps \"1e300 1e300\" to no finite point"},
      {"map --set Focus=3", "0 0\n", "\"Focus\""},
      {"map --set Distortion=lots", "0 0\n", "\"lots\""},
      {"map '" + path("none.txt") + "'", "", "none.txt"},
      {"map --frobnicate", "", "--frobnicate"},
      {"", "", "subcommand"},
  };
  for (const bad_case& c : cases) {
    SCOPED_TRACE(c.args);
    run_result r = run(c.args, c.input);
    expect_one_error_line(r, c.what);
  }
  EXPECT_EQ(run("map --bad-option").status, 2) << "a command line that does not parse";
}

TEST_F(Cli, ErrorsNameWhatIsWrongInOneLine) {
  std::filesystem::create_directories(path("folder"));
  std::ofstream(path("fake.so")) << "not a module";
  {
    // A PNG whose header chunk fails its checksum: the image library's own report must not appear
    // beside ours. (A PNG cut short would do as well, but the image library leaks on that path.)
    std::vector<unsigned char> px(16 * 16 * 3, 128);
    auto out = OIIO::ImageOutput::create(path("whole.png"));
    ASSERT_TRUE(out &&
                out->open(path("whole.png"), OIIO::ImageSpec(16, 16, 3, OIIO::TypeDesc::UINT8)));
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::UINT8, px.data()) && out->close());
    std::string bytes = ldw_test::slurp(path("whole.png"));
    bytes[16] = '\x80';  // the first byte of the width, inside IHDR (8 signature + 8 chunk head)
    std::ofstream(path("damaged.png"), std::ios::binary) << bytes;
  }
  struct bad_case {
    std::string args;
    std::string what;
  };
  const bad_case cases[] = {
      {"stmap o.exr --size 4x4 --lens folder", "cannot open lens file \"folder\": it is a folder"},
      {"params --plugin missing.so", "cannot load the effect module \"missing.so\": no such file"},
      {"params --plugin folder", "cannot load the effect module \"folder\": it is a folder"},
      {"about --plugin fake.so",
       "\"fake.so\": it is not an effect module: its property list \"fake.pipl\" is missing"},
      {"render damaged.png o.png", "cannot read \"damaged.png\": PNG read error: IHDR: CRC error"},
  };
  for (const bad_case& c : cases) {
    SCOPED_TRACE(c.args);
    expect_one_error_line(run(c.args), c.what);
  }
}

// The exit status follows the error's kind: 2 for a command line that does not parse or hold
// together, 1 for every other failure, whatever its kind.
TEST_F(Cli, TheExitStatusIsTwoForUsageAndOneForEveryOtherKind) {
  {
    std::vector<unsigned char> px(4 * 4 * 3, 128);
    auto out = OIIO::ImageOutput::create(path("in.png"));
    ASSERT_TRUE(out && out->open(path("in.png"), OIIO::ImageSpec(4, 4, 3, OIIO::TypeDesc::UINT8)));
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::UINT8, px.data()) && out->close());
  }
  std::ofstream(path("damaged.png")) << "not an image";
  std::ofstream(path("plain")) << "a file, not a folder";
  std::filesystem::create_directories(path("folder"));
  struct exit_case {
    std::string args;
    int status;
    std::string what;
  };
  const exit_case cases[] = {
      // usage
      {"map --bad-option", 2, "--bad-option"},
      {"", 2, "subcommand"},
      {"stmap o.exr", 2, "--size"},
      {"render in.png o.png --threads many", 2, "--threads"},
      {"render", 2, "IN is required"},
      {"render in.png o.png --wait", 2, "go with --farm slurm"},
      // invalid_argument
      {"render in.png o.png --param Distortion=abc", 1, "\"abc\""},
      {"grid o.png --size 8x8 --spacing 1", 1, "--spacing"},
      {"stmap o.exr --size 4", 1, "WIDTHxHEIGHT"},
      {"solve out.json", 1, "solve needs a source"},
      // not_found, not_a_directory, is_a_directory
      {"render none.png o.png", 1, "cannot read \"none.png\": no such file"},
      {"render in.png none/o.png", 1, "folder \"none\" does not exist"},
      {"params --plugin missing.so", 1, "missing.so"},
      {"map plain/points.txt", 1, "plain/points.txt"},
      {"stmap o.exr --size 4x4 --lens folder", 1, "it is a folder"},
      // damaged
      {"render damaged.png o.png", 1, "cannot read \"damaged.png\""},
  };
  for (const exit_case& c : cases) {
    SCOPED_TRACE(c.args);
    run_result r = run(c.args);
    expect_one_error_line(r, c.what);
    EXPECT_EQ(r.status, c.status) << r.err;
  }
}

TEST_F(Cli, AFullStandardOutputIsAnError) {
  for (const char* args : {"params", "params --json", "about", "map"}) {
    SCOPED_TRACE(args);
    const std::string err = (dir / "full.txt").string();
    const std::string cmd = "echo '0.5 0.5' | '" + std::string(LDWARP_EXE) + "' " + args +
                            " > /dev/full 2> '" + err + "'";
    int raw = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 1);
    run_result r{1, "", ldw_test::slurp(err)};
    expect_one_error_line(r, "cannot write");
  }
}

// A closed standard output (`>&-`) is not a success: a file opened later would otherwise take its
// number and the results would go there, or nowhere.
TEST_F(Cli, AClosedStandardOutputIsAnError) {
  for (const char* args : {"params", "params --json", "about", "map"}) {
    SCOPED_TRACE(args);
    const std::string err = (dir / "closed.txt").string();
    const std::string cmd = "cd '" + (dir / "work").string() + "' && echo '0.5 0.5' | '" +
                            std::string(LDWARP_EXE) + "' " + args + " >&- 2> '" + err + "'";
    int raw = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 1);
    run_result r{1, "", ldw_test::slurp(err)};
    expect_one_error_line(r, "cannot write");
    EXPECT_EQ(files(), std::vector<std::string>{}) << "nothing written in place of the output";
  }
  // A closed standard input is no empty list of points.
  const std::string err = (dir / "closed.txt").string();
  int raw = std::system(("'" + std::string(LDWARP_EXE) + "' map <&- 2> '" + err + "'").c_str());
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 1);
  EXPECT_EQ(ldw_test::slurp(err), "ldwarp: cannot read the points: standard input is closed\n");
}

// Settings that give no image render black, or map to NaN, without a word: each is refused by
// name, by every command, before anything is written.
TEST_F(Cli, SettingsThatGiveNoImageAreRefusedByName) {
  {
    std::vector<unsigned char> px(6 * 4 * 3, 128);
    auto out = OIIO::ImageOutput::create(path("in.png"));
    ASSERT_TRUE(out && out->open(path("in.png"), OIIO::ImageSpec(6, 4, 3, OIIO::TypeDesc::UINT8)));
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::UINT8, px.data()) && out->close());
  }
  struct tcase {
    std::string params;
    std::string message;
  };
  const tcase cases[] = {
      {"--param 'Filmback Width cm=0'",
       "\"Filmback Width cm\" is 0: a filmback of no width gives no image; it must be more than 0"},
      {"--param 'Filmback Height cm=0'", "\"Filmback Height cm\" is 0: a filmback of no height"},
      {"--param 'Anamorphic Squeeze=0'",
       "\"Anamorphic Squeeze\" is 0: a squeeze of 0 gives no image; it must not be 0"},
      {"--param 'FOV Min=2,1' --param 'FOV Max=2,3'",
       "\"FOV Min\" and \"FOV Max\" have the same x (2): a field of view of no width gives no "
       "image"},
      {"--param 'FOV Min=1,3' --param 'FOV Max=5,3'",
       "\"FOV Min\" and \"FOV Max\" have the same y (3): a field of view of no height"},
      // The layer's own corner, 6 x 4, where FOV Max is not given.
      {"--param 'FOV Min=6,0'", "have the same x (6, the layer's corner)"},
  };
  const std::string commands[] = {"render in.png out.png", "stmap out.exr --size 6x4",
                                  "grid out.png --size 6x4", "map --pixels 6x4"};
  for (const tcase& c : cases)
    for (const std::string& command : commands) {
      const bool fov = c.params.find("FOV") != std::string::npos;
      SCOPED_TRACE(command + " " + c.params);
      run_result r = run(command + " " + c.params, "1 1\n");
      expect_one_error_line(r, c.message);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(files(), std::vector<std::string>{"in.png"});
      // Points in unit coordinates do not pass through the field of view.
      if (!fov) expect_one_error_line(run("map " + c.params, "0.5 0.5\n"), c.message);
    }
  // The model's own identifier, as --set gives it, is named as given.
  run_result r = run("map --set vorx_filmback_width_cm=0", "0.5 0.5\n");
  expect_one_error_line(r, "--set \"vorx_filmback_width_cm=0\": \"Filmback Width cm\" is 0");
  EXPECT_EQ(r.out, "");
}

TEST_F(Cli, MessagesAreBoundedAndShowControlCharactersEscaped) {
  // A hundred thousand frames, none there: the first few and a count, not a line of megabytes
  // (frame_sequence_test counts ten million).
  run_result missing = run("render x.%04d.png o.%04d.png --frames 1-100000");
  expect_one_error_line(missing,
                        "100000 input frames are missing: 1 (\"x.0001.png\"), 2 (\"x.0002.png\"), "
                        "3 (\"x.0003.png\"), 4 (\"x.0004.png\"), 5 (\"x.0005.png\") and 99995 "
                        "more\n");
  EXPECT_LT(missing.err.size(), 300u);

  // An escape sequence in a lens file's key reaches the terminal written out.
  std::ofstream(path("lens.json")) << "{\"Dist\\u001b[2Jortion\": 1}";
  run_result key = run("stmap o.exr --size 4x4 --lens lens.json");
  expect_one_error_line(key, "unknown parameter \"Dist\\e[2Jortion\"");
  EXPECT_EQ(key.err.find('\x1b'), std::string::npos);
  // And one in a file name.
  run_result name = run("render 'a\x1b]0;owned\x07.png' o.png");
  expect_one_error_line(name, "cannot read \"a\\e]0;owned\\x07.png\": no such file");
  EXPECT_EQ(name.err.find('\x1b'), std::string::npos);

  // A size past the limit says the limit.
  expect_one_error_line(run("grid o.png --size 1000000x1000000"),
                        "--size \"1000000x1000000\": expected WIDTHxHEIGHT, whole numbers from 1 "
                        "to 999999, e.g. 1920x1080");
}

}  // namespace
