// Board views in memory (find_boards, solve_chessboard): pixels of every sample type and layout
// against a file holding the same pixels, which must give the same corners to the bit (memory is
// converted by the image library's own conversion, as its reads are), and the messages that name
// views by their labels.
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "solve/chessboard.h"
#include "solve/lens_solve.h"
#include "solve_fixture.h"

namespace {

using namespace ldw::solve;
using namespace solve_test;

constexpr int kWidth = 320;
constexpr int kHeight = 181;
const board_size kBoard = {7, 5};
const board_pose kPose = {158.0, 92.0, 30.0, 0.2, 0.0004, -0.0003};

class ChessboardViews : public ldw_test::ToolTest {};

// The board as 16-bit samples, `channels` a pixel: grey in the first three (or the one), seeded
// noise in the others, which must not be looked at.
std::vector<std::uint16_t> samples(const std::vector<float>& grey, int channels) {
  const int grey_channels = channels >= 3 ? 3 : 1;
  std::mt19937 random(11);
  std::vector<std::uint16_t> out;
  for (float g : grey) {
    const auto v = static_cast<std::uint16_t>(std::lround(g * 65535.0f));
    for (int c = 0; c < channels; ++c)
      out.push_back(c < grey_channels ? v : static_cast<std::uint16_t>(random()));
  }
  return out;
}

TEST_F(ChessboardViews, PixelsInMemoryGiveTheFilesCorners) {
  const std::vector<float> grey = render_board(kWidth, kHeight, kBoard.columns, kBoard.rows, kPose);
  write_grey(path("view.png"), kWidth, kHeight, grey, OIIO::TypeDesc::UINT16);
  const ldw::result<board_search> from_file =
      find_boards({{path("view.png"), std::nullopt, ""}}, kBoard);
  ASSERT_TRUE(from_file) << from_file.message();
  ASSERT_EQ(from_file->boards.size(), 1u);
  const std::vector<layer_point>& expected = from_file->boards[0].corners;

  // RGB as the file holds it, and RGBA and five channels whose extra channels are noise.
  for (int channels : {3, 4, 5}) {
    SCOPED_TRACE(channels);
    const std::vector<std::uint16_t> pixels = samples(grey, channels);
    const pixel_view view{pixels.data(), sample_kind::uint16, kWidth, kHeight, channels};
    const ldw::result<board_search> found = find_boards({{"", view, "images[0]"}}, kBoard);
    ASSERT_TRUE(found) << found.message();
    ASSERT_EQ(found->boards.size(), 1u);
    const std::vector<layer_point>& corners = found->boards[0].corners;
    ASSERT_EQ(corners.size(), expected.size());
    for (std::size_t i = 0; i < corners.size(); ++i) {
      EXPECT_EQ(corners[i].x, expected[i].x) << i;
      EXPECT_EQ(corners[i].y, expected[i].y) << i;
    }
  }
}

// Grey and grey with alpha, 8 bits and float: not the file's bits (other quantization, or grey
// not taken as a mean of three), but the same corners within the corner noise.
TEST_F(ChessboardViews, GreyViewsOfEveryType) {
  const std::vector<float> grey = render_board(kWidth, kHeight, kBoard.columns, kBoard.rows, kPose);
  std::vector<layer_point> reference;
  {
    const pixel_view view{grey.data(), sample_kind::float32, kWidth, kHeight, 1};
    const ldw::result<board_search> found = find_boards({{"", view, "grey"}}, kBoard);
    ASSERT_TRUE(found && found->boards.size() == 1u);
    reference = found->boards[0].corners;
  }
  std::vector<std::uint8_t> bytes;
  std::vector<float> with_alpha;
  for (std::size_t i = 0; i < grey.size(); ++i) {
    bytes.push_back(static_cast<std::uint8_t>(std::lround(grey[i] * 255.0f)));
    with_alpha.insert(with_alpha.end(), {grey[i], 0.0f});
  }
  const std::pair<const char*, pixel_view> views[] = {
      {"uint8", {bytes.data(), sample_kind::uint8, kWidth, kHeight, 1}},
      {"float grey and alpha", {with_alpha.data(), sample_kind::float32, kWidth, kHeight, 2}},
  };
  for (const auto& [label, view] : views) {
    SCOPED_TRACE(label);
    const ldw::result<board_search> found = find_boards({{"", view, label}}, kBoard);
    ASSERT_TRUE(found) << found.message();
    ASSERT_EQ(found->boards.size(), 1u);
    for (std::size_t i = 0; i < reference.size(); ++i) {
      EXPECT_NEAR(found->boards[0].corners[i].x, reference[i].x, 0.05) << i;
      EXPECT_NEAR(found->boards[0].corners[i].y, reference[i].y, 0.05) << i;
    }
  }
}

// NaN samples (a renderer's bad pixels) count as black: the corners are those of the view with
// 0 there, not NaN.
TEST_F(ChessboardViews, NotANumberCountsAsBlack) {
  std::vector<float> with_nan = render_board(kWidth, kHeight, kBoard.columns, kBoard.rows, kPose);
  std::vector<float> with_black = with_nan;
  for (std::size_t i = 0; i < with_nan.size(); i += 97) {
    with_nan[i] = std::numeric_limits<float>::quiet_NaN();
    with_black[i] = 0.0f;
  }
  std::vector<std::vector<layer_point>> corners;
  for (const std::vector<float>* grey : {&with_nan, &with_black}) {
    const pixel_view view{grey->data(), sample_kind::float32, kWidth, kHeight, 1};
    const ldw::result<board_search> found = find_boards({{"", view, "grey"}}, kBoard);
    ASSERT_TRUE(found) << found.message();
    ASSERT_EQ(found->boards.size(), 1u);
    corners.push_back(found->boards[0].corners);
  }
  for (std::size_t i = 0; i < corners[1].size(); ++i) {
    EXPECT_EQ(corners[0][i].x, corners[1][i].x) << i;
    EXPECT_EQ(corners[0][i].y, corners[1][i].y) << i;
  }
}

// Views are named by path in quotes, pixels by their name; a view without the board is listed by
// its position and warned of.
TEST_F(ChessboardViews, MessagesNameTheViews) {
  const std::vector<float> blank(std::size_t{kWidth} * kHeight, 0.5f);
  const std::vector<float> narrow(std::size_t{kWidth - 1} * kHeight, 0.5f);
  write_grey(path("blank.png"), kWidth, kHeight, blank, OIIO::TypeDesc::UINT8);
  const pixel_view blank_view{blank.data(), sample_kind::float32, kWidth, kHeight, 1};
  const pixel_view narrow_view{narrow.data(), sample_kind::float32, kWidth - 1, kHeight, 1};
  const std::vector<float> board =
      render_board(kWidth, kHeight, kBoard.columns, kBoard.rows, kPose);
  const pixel_view board_view{board.data(), sample_kind::float32, kWidth, kHeight, 1};

  const ldw::result<solve_outcome> none = solve_chessboard(
      {{path("blank.png"), std::nullopt, ""}, {"", blank_view, "images[1]"}}, kBoard, {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.message(), "no 7x5 board found in any of the 2 images (\"" + path("blank.png") +
                                "\", images[1]); the count is of inner corners, and the whole "
                                "board must show");
  const ldw::result<solve_outcome> sizes = solve_chessboard(
      {{path("blank.png"), std::nullopt, ""}, {"", narrow_view, "images[1]"}}, kBoard, {});
  ASSERT_FALSE(sizes);
  EXPECT_EQ(sizes.message().rfind("images[1] is 319x181, but \"" + path("blank.png") +
                                      "\" is 320x181: every view must come from the same camera "
                                      "format",
                                  0),
            0u)
      << sizes.message();
  const ldw::result<solve_outcome> empty = solve_chessboard({}, kBoard, {});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.message(), "no images of the 7x5 board were given");

  const ldw::result<solve_outcome> skipped = solve_chessboard(
      {{"", blank_view, "images[0]"}, {"", board_view, "images[1]"}, {"", board_view, "images[2]"}},
      kBoard, {});
  ASSERT_TRUE(skipped) << skipped.message();
  EXPECT_EQ(skipped->skipped, (std::vector<std::size_t>{0}));
  EXPECT_EQ(skipped->views, 2u);
  EXPECT_EQ(skipped->points, 70u);
  ASSERT_FALSE(skipped->warnings.empty());
  EXPECT_EQ(skipped->warnings[0], "no 7x5 board found in images[0]; skipped");
  EXPECT_EQ(skipped->summary, "chessboard 7x5: found in 2 of 3 images, 70 corners");
}

}  // namespace
