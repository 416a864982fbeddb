// Chessboard corners in images, found with OpenCV: findChessboardCorners, refined to a fraction
// of a pixel with cornerSubPix.
#ifndef LDWARP_SOLVE_CHESSBOARD_H
#define LDWARP_SOLVE_CHESSBOARD_H

#include <string>
#include <vector>

#include "shot/result.h"
#include "solve/lens_fit.h"

namespace ldw::solve {

struct board_size {
  int columns = 0;  // inner corners along a row
  int rows = 0;
};

// "COLSxROWS", counting inner corners (a board of 10 x 7 squares has 9 x 6), each at least 3.
result<board_size> parse_board_size(const std::string& text);

struct board_search {
  int width = 0;  // of every image
  int height = 0;
  std::vector<board_corners> boards;   // one per image that shows the whole board
  std::vector<std::string> found;      // their paths, in the same order
  std::vector<std::string> not_found;  // images where it is not found
};

// Reads each image (any format the image library reads; colour becomes its mean of red, green and
// blue, alpha is not looked at) and looks for the board in it. An image that cannot be read, or
// whose size differs from the first one's, is an error; one without the board is only listed.
result<board_search> find_boards(const std::vector<std::string>& paths, const board_size& size);

// The corners of the board in one grey image (0..1, `width` x `height`, rows unpadded), or an
// empty list when the whole board is not seen.
std::vector<layer_point> find_board(const std::vector<float>& grey, int width, int height,
                                    const board_size& size);

}  // namespace ldw::solve

#endif  // LDWARP_SOLVE_CHESSBOARD_H
