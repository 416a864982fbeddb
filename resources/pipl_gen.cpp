// Writes the effect's plug-in property list to the file named by its one argument.
#include <cstdio>

#include "resources/pipl_layout.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output file>\n", argv[0]);
    return 2;
  }
  const std::vector<std::uint8_t> list = pipl::build();
  // The length is checked before the output is opened, so a list of the wrong size leaves any
  // existing file at that path untouched.
  if (list.size() != pipl::kSize) {
    std::fprintf(stderr, "pipl_gen: the list is %zu bytes, not %zu\n", list.size(), pipl::kSize);
    return 1;
  }
  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  const bool written = std::fwrite(list.data(), 1, list.size(), out) == list.size();
  // fclose flushes buffered bytes, so a full disk may show only here; it stands first so the file
  // is closed even after a short write.
  if (std::fclose(out) != 0 || !written) {
    std::fprintf(stderr, "pipl_gen: could not write %s\n", argv[1]);
    std::remove(argv[1]);
    return 1;
  }
  return 0;
}
