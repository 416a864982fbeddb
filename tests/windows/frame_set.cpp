/*
 * Stores rendered frames as raw files plus a text list, loads them back, and finds the first byte
 * at which two sets differ. Writing checks a frame before its raw file goes out and leaves the
 * list for last, so a list is written only once the raw files it names are complete. Reading
 * starts from the list and holds a raw file to the length its listed size implies. Comparing
 * touches no files: it pairs frames by name and turns the offset of the first differing byte into
 * a pixel, a channel and two printed values.
 */
#include "frame_set.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>

namespace ldw_check {
namespace {

const char* const list_name = "frames.txt";
const char* const pixel_channel_names[4] = {"alpha", "red", "green", "blue"};
const char* const map_channel_names[4] = {"undistorted x", "undistorted y", "distorted x",
                                          "distorted y"};

// Drops fclose's result, which is enough for reading and for error paths; write_file closes by
// hand where the result matters.
struct file_closer {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

std::string join(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}

// Barring spaces, dots and slashes keeps a name one field in the list and its raw file inside the
// folder.
bool valid_name(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Widens before multiplying, so the product is not computed in int. Callers rule out negative
// sizes first, since a negative int would turn into a huge size_t. A 3 x 2 frame at 16 bits gives
// 3 * 2 * 8 = 48.
size_t expected_size(const frame& f) {
  return size_t(f.width) * size_t(f.height) * size_t(pixel_bytes(f.depth));
}

bool read_file(const std::string& path, std::vector<uint8_t>& bytes) {
  file_ptr f(std::fopen(path.c_str(), "rb"));
  if (!f) return false;
  bytes.clear();
  uint8_t buffer[1 << 16];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f.get())) > 0) {
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  // fread returns 0 both at the end and on an error; only ferror tells them apart.
  return !std::ferror(f.get());
}

bool write_file(const std::string& path, const void* data, size_t size) {
  file_ptr f(std::fopen(path.c_str(), "wb"));
  if (!f) return false;
  if (size > 0 && std::fwrite(data, 1, size, f.get()) != size) return false;
  // Buffered bytes may reach the disk only at fclose, so a full disk can first show here.
  // release() keeps the closer from closing the file a second time.
  return std::fclose(f.release()) == 0;
}

// One channel's value as text: an integer at 8 and 16 bits; at 32 and 64 bits the number and its
// bit pattern, since two that print alike may still differ (signed zero, NaN payloads).
std::string channel_text(const uint8_t* p, int depth) {
  char text[64];
  if (depth == 8) {
    std::snprintf(text, sizeof text, "%u", unsigned(p[0]));
  } else if (depth == 16) {
    unsigned v = unsigned(p[0]) | unsigned(p[1]) << 8;
    std::snprintf(text, sizeof text, "%u", v);
  } else if (depth == 64) {
    uint64_t bits = 0;
    // Starts at the highest byte because the value is stored little-endian.
    for (int b = 7; b >= 0; --b)
      bits = bits << 8 | p[b];
    double v;
    std::memcpy(&v, &bits, sizeof v);
    std::snprintf(text, sizeof text, "%.17g (0x%016" PRIx64 ")", v, bits);
  } else {
    uint32_t bits =
        uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    float v;
    std::memcpy(&v, &bits, sizeof v);
    std::snprintf(text, sizeof text, "%.9g (0x%08" PRIx32 ")", double(v), bits);
  }
  return text;
}

}  // namespace

int channel_bytes(int depth) {
  switch (depth) {
    case 8:
      return 1;
    case 16:
      return 2;
    case 32:
      return 4;
    case 64:
      return 8;
    default:
      return 0;
  }
}

int pixel_bytes(int depth) {
  return 4 * channel_bytes(depth);
}

bool write_frame_set(const std::string& folder, const std::vector<frame>& frames,
                     std::string& message) {
  std::string list;
  for (const frame& f : frames) {
    // The sign checks must stay ahead of expected_size, which relies on them.
    if (!valid_name(f.name) || pixel_bytes(f.depth) == 0 || f.width < 0 || f.height < 0 ||
        f.bytes.size() != expected_size(f)) {
      message = "frame '" + f.name + "' is malformed";
      return false;
    }
    std::string path = join(folder, f.name + ".raw");
    if (!write_file(path, f.bytes.data(), f.bytes.size())) {
      message = "cannot write " + path;
      return false;
    }
    list += f.name + " " + std::to_string(f.width) + " " + std::to_string(f.height) + " " +
            std::to_string(f.depth) + "\n";
  }
  std::string path = join(folder, list_name);
  if (!write_file(path, list.data(), list.size())) {
    message = "cannot write " + path;
    return false;
  }
  return true;
}

bool read_frame_set(const std::string& folder, std::vector<frame>& frames, std::string& message) {
  frames.clear();
  std::vector<uint8_t> list_bytes;
  std::string list_path = join(folder, list_name);
  if (!read_file(list_path, list_bytes)) {
    message = "cannot read " + list_path;
    return false;
  }
  std::istringstream list(std::string(list_bytes.begin(), list_bytes.end()));
  std::string line;
  int line_number = 0;
  while (std::getline(list, line)) {
    ++line_number;
    // Blank lines are skipped but still counted, so the number in a message matches the file.
    if (line.empty()) continue;
    std::istringstream fields(line);
    frame f;
    std::string rest;
    // The read into rest must fail: a fifth field makes the line malformed, while trailing white
    // space is accepted.
    if (!(fields >> f.name >> f.width >> f.height >> f.depth) || (fields >> rest) ||
        !valid_name(f.name) || pixel_bytes(f.depth) == 0 || f.width < 0 || f.height < 0) {
      message = list_path + ":" + std::to_string(line_number) + ": malformed line '" + line + "'";
      return false;
    }
    std::string path = join(folder, f.name + ".raw");
    if (!read_file(path, f.bytes)) {
      message = "cannot read " + path;
      return false;
    }
    if (f.bytes.size() != expected_size(f)) {
      message = path + " holds " + std::to_string(f.bytes.size()) + " bytes, " +
                std::to_string(expected_size(f)) + " expected";
      return false;
    }
    frames.push_back(std::move(f));
  }
  return true;
}

comparison compare_frame_sets(const std::vector<frame>& reference,
                              const std::vector<frame>& candidate) {
  comparison result;
  if (reference.empty()) {
    result.first_difference = "the reference holds no frames";
    return result;
  }
  std::map<std::string, const frame*> by_name;
  for (const frame& f : candidate)
    by_name[f.name] = &f;

  for (const frame& ref : reference) {
    auto found = by_name.find(ref.name);
    if (found == by_name.end()) {
      result.first_difference = "frame " + ref.name + ": missing";
      return result;
    }
    const frame& other = *found->second;
    // Matched names leave the map, so what remains after the loop is the extra frames. The
    // reference to the frame stays valid because the map holds only pointers into candidate.
    by_name.erase(found);
    if (other.width != ref.width || other.height != ref.height || other.depth != ref.depth) {
      result.first_difference = "frame " + ref.name + ": " + std::to_string(other.width) + " x " +
                                std::to_string(other.height) + " at " +
                                std::to_string(other.depth) + " bits, expected " +
                                std::to_string(ref.width) + " x " + std::to_string(ref.height) +
                                " at " + std::to_string(ref.depth) + " bits";
      return result;
    }
    // Sizes match, so both byte counts are width x height x pixel size (read_frame_set checks it).
    size_t n = std::min(ref.bytes.size(), other.bytes.size());
    for (size_t i = 0; i < n; ++i) {
      if (ref.bytes[i] == other.bytes[i]) continue;
      int pixel_size = pixel_bytes(ref.depth);
      int value_size = channel_bytes(ref.depth);
      // For example, byte 45 of a 16-bit frame 3 wide: pixel 45 / 8 = 5, so (2, 1); the value
      // starts at byte 44; the channel is (45 % 8) / 2 = 2, green.
      size_t pixel = i / size_t(pixel_size);
      size_t value_start = i - i % size_t(value_size);
      int channel = int(i % size_t(pixel_size)) / value_size;
      std::ostringstream text;
      text << "frame " << ref.name << ": pixel (" << pixel % size_t(ref.width) << ", "
           << pixel / size_t(ref.width) << ") "
           << (ref.depth == 64 ? map_channel_names : pixel_channel_names)[channel] << " is "
           << channel_text(&other.bytes[value_start], ref.depth) << ", expected "
           << channel_text(&ref.bytes[value_start], ref.depth);
      result.first_difference = text.str();
      return result;
    }
    // Reached when the shorter buffer equals the start of the longer one, which takes frames built
    // in memory with a wrong byte count.
    if (ref.bytes.size() != other.bytes.size()) {
      result.first_difference = "frame " + ref.name + ": byte count differs";
      return result;
    }
    ++result.frames_compared;
  }
  // The map is sorted, so the extra frame named is the first by name, not by position in
  // candidate.
  if (!by_name.empty()) {
    result.first_difference = "frame " + by_name.begin()->first + ": not in the reference";
    return result;
  }
  result.identical = true;
  return result;
}

}  // namespace ldw_check
