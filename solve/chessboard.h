// Chessboard corners in images, found with OpenCV: findChessboardCorners, refined to a fraction
// of a pixel with cornerSubPix.
#ifndef LDWARP_SOLVE_CHESSBOARD_H
#define LDWARP_SOLVE_CHESSBOARD_H

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "solve/lens_fit.h"

namespace ldw::solve {

struct board_size {
  int columns = 0;  // inner corners along a row
  int rows = 0;
};

// "COLSxROWS", counting inner corners (a board of 10 x 7 squares has 9 x 6), each at least 3.
result<board_size> parse_board_size(const std::string& text);

// "COLSxROWS" of `size`, as messages name the board.
std::string board_text(const board_size& size);

// Pixels in memory: `channels` samples a pixel, interleaved, rows unpadded. Integer samples span
// 0 .. their type's largest value; float samples 0 .. 1.
enum class sample_kind { uint8, uint16, float32 };
struct pixel_view {
  const void* data = nullptr;
  sample_kind type = sample_kind::uint8;
  int width = 0;
  int height = 0;
  int channels = 1;
};

// One view of the board: an image file, or pixels in memory that the caller keeps alive and
// unchanged until the search returns.
struct board_view {
  std::string path;                  // the file, when there are no `pixels`
  std::optional<pixel_view> pixels;  // the view itself, when given
  std::string name;                  // how messages name the pixels, e.g. "images[2]"

  // How messages name the view: the path in quotes, or the pixels' name.
  std::string label() const;
};

struct board_search {
  int width = 0;  // of every image
  int height = 0;
  std::vector<board_corners> boards;   // one per view that shows the whole board
  std::vector<std::size_t> found;      // their positions in the list of views, in the same order
  std::vector<std::size_t> not_found;  // positions of the views where it is not found
};

// Looks for the board in each view, taken as grey: colour as its mean of red, green and blue,
// grey as its one channel; alpha and further channels are not looked at, and a sample that is not
// a number counts as black. A file is read by the image library, as float. A file that cannot be
// read, or a view whose size differs from the first one's, is an error; one without the board is
// only listed.
result<board_search> find_boards(const std::vector<board_view>& views, const board_size& size);

// The corners of the board in one grey image (0..1, `width` x `height`, rows unpadded), or an
// empty list when the whole board is not seen.
std::vector<layer_point> find_board(const std::vector<float>& grey, int width, int height,
                                    const board_size& size);

}  // namespace ldw::solve

#endif  // LDWARP_SOLVE_CHESSBOARD_H
