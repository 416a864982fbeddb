// A folder of rendered frames as the Windows check writes it, and the byte-for-byte comparison of
// two such folders (the frames rendered on Windows against those rendered on Linux).
//
// Layout: one raw file per frame, "<name>.raw", rows top to bottom with no padding, pixels in the
// host's memory order (alpha, red, green, blue), channels as the host stores them (8-bit, 16-bit or
// 32-bit float, little-endian); and "frames.txt", one line per frame: name, width, height, depth
// (8, 16 or 32). Depth 64 is a map of the lens model rather than an image: per pixel four doubles,
// the undistorted position (x, y), then the distorted one. Everything is written and read in
// binary mode, so the Windows runtime adds no carriage returns and both systems produce the same
// bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ldw_check {

struct frame {
  std::string name;  // letters, digits, '_' and '-' only: it is also the file name
  int width = 0;
  int height = 0;
  int depth = 8;  // bits per channel: 8, 16, 32 (float) or 64 (a model map of doubles)
  std::vector<uint8_t> bytes;
};

// Bytes of one channel, and of one pixel of four channels, at a depth (0 for an unknown depth).
int channel_bytes(int depth);
int pixel_bytes(int depth);

// Writes `frames` into `folder` (which must exist): the raw files and the list. False, with a
// message, when a file cannot be written or a frame's byte count does not match its size.
bool write_frame_set(const std::string& folder, const std::vector<frame>& frames,
                     std::string& message);

// Reads a folder written by write_frame_set. False, with a message, when the list or a raw file is
// missing, malformed, or of the wrong length.
bool read_frame_set(const std::string& folder, std::vector<frame>& frames, std::string& message);

struct comparison {
  bool identical = false;
  int frames_compared = 0;
  // When not identical: what differs first, naming the frame, and for a pixel difference the pixel
  // (x, y), the channel and the two values.
  std::string first_difference;
};

// Compares `candidate` with `reference` frame by frame, in the reference's order. Identical means:
// the same frames by name (none missing, none extra, at least one), the same sizes and depths, and
// the same bytes.
comparison compare_frame_sets(const std::vector<frame>& reference,
                              const std::vector<frame>& candidate);

}  // namespace ldw_check
