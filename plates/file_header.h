// An image file looked at without decoding it into the effect's worlds: what its header says of
// its first part, and whether all of its pixels read back.
#ifndef LDWARP_FILE_HEADER_H
#define LDWARP_FILE_HEADER_H

#include <string>

#include "base/result.h"

namespace ldw {

// A rectangle of pixels in a file's own coordinates (x to the right, y down).
struct pixel_window {
  int x = 0, y = 0;
  int width = 0, height = 0;
};

// The first part of a file as its header states it.
struct file_header {
  pixel_window data;     // the pixels the file holds
  pixel_window display;  // the frame they belong to; a reader that has none may leave it empty
  int channels = 0;
  int alpha = -1;  // the channel the reader takes for alpha, -1 for none (it may be out of range)
  bool deep = false;
  bool volume = false;  // more than one slice deep
};

// The header of `path` as the image library opens it, with no request of the reader's alpha
// convention. The error, "cannot read "PATH": ...", carries the library's reason.
result<file_header> read_file_header(const std::string& path);

// Whether `path` is a regular file that opens as a flat image (not deep, one slice) of width x
// height pixels and `channels` channels whose pixels all read back.
bool image_file_complete(const std::string& path, int width, int height, int channels);

}  // namespace ldw

#endif  // LDWARP_FILE_HEADER_H
