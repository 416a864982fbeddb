/*
 * Has the caller's function fill a temporary file beside the target, then renames it over the
 * target, so a failed write leaves the target alone. The temporary name is watched for interrupts
 * from before the write until the file is renamed or removed.
 */
#include "shot/atomic_write.h"

#include <atomic>
#include <filesystem>
#include <system_error>

#include <unistd.h>

#include "shot/interrupt_cleanup.h"

namespace ldw {
namespace fs = std::filesystem;
namespace {

std::atomic<unsigned> temp_counter{0};

std::string in_quotes(const std::string& s) {
  return "\"" + s + "\"";
}

}  // namespace

error cannot_write(const std::string& path, const std::string& why) {
  return error{"cannot write " + in_quotes(path) + ": " + why};
}

status write_atomically(const std::string& path,
                        const std::function<status(const std::string& temp_path)>& write) {
  fs::path target(path);
  fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::error_code ec;
  if (!fs::is_directory(folder, ec))
    return cannot_write(path, "folder " + in_quotes(folder.string()) + " does not exist");
  if (fs::is_directory(target, ec)) return cannot_write(path, "it is a folder");
  if (!target.has_filename()) return cannot_write(path, "no file name");

  fs::path temp;
  do {
    // For plate.exr in process 41 the first name is .plate.ldwarp-41-0.exr; the counter separates
    // threads, the process id separates processes.
    temp = folder / ("." + target.stem().string() + ".ldwarp-" + std::to_string(::getpid()) + "-" +
                     std::to_string(temp_counter++) + target.extension().string());
  } while (fs::exists(temp, ec));
  std::string temp_text = temp.string();
  watched_temp_file watched(temp_text);
  auto discard = [&] {
    std::error_code ignore;
    fs::remove(temp, ignore);
    // Released only after the removal, so an interrupt in between still finds the file watched.
    watched.release();
  };
  status s = write(temp_text);
  if (!s) {
    discard();
    return s;
  }
  fs::rename(temp, target, ec);
  if (ec) {
    discard();
    return cannot_write(path, ec.message());
  }
  watched.release();
  return {};
}

}  // namespace ldw
