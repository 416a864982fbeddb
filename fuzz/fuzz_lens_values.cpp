// Lens files and NAME=VALUE assignments against the effect's own parameter table. The whole input
// is read as a lens file, then each of its lines as one assignment. Whatever is accepted must lie
// within what the table allows; whatever is refused must say why, in a bounded message.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "shot/effect_runner.h"
#include "lens_files/param_values.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

std::unique_ptr<ldw::effect_session> session;
std::string lens_path;

// A refusal says why in a line of bounded length, however long the value it refuses.
void check_refusal(const ldw::status& s) {
  check(!s.message().empty() && s.message().size() <= 1024);
}

void check_settings(const ldw::param_table& table, const ldw::param_settings& settings) {
  for (const auto& [index, value] : settings) {
    const ldw::param_descriptor* d = nullptr;
    for (const ldw::param_descriptor& row : table)
      if (row.index == index) d = &row;
    check(d != nullptr && d->kind == value.kind);
    if (value.kind == ldw::param_kind::slider)
      check(value.slider >= d->valid_min && value.slider <= d->valid_max);
    if (value.kind == ldw::param_kind::popup)
      check(value.choice >= 1 && value.choice <= static_cast<int>(d->choices.size()));
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ldw::result<std::unique_ptr<ldw::effect_session>> opened =
      ldw::effect_session::open(ldw::default_module_path(), 1);
  if (!opened) {
    std::fprintf(stderr, "fuzz_lens_values: %s\n", opened.message().c_str());
    std::exit(1);
  }
  session = std::move(opened.value());
  // A folder of its own from scripts/fuzz, as in fuzz_image_read.cpp.
  if (const char* own = std::getenv("LDW_FUZZ_DIR")) {
    lens_path = std::string(own) + "/lens.json";
  } else {
    const char* dir = std::getenv("TMPDIR");
    lens_path = std::string(dir != nullptr ? dir : "/tmp") + "/fuzz_lens_values." +
                std::to_string(::getpid()) + ".json";
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ldw::param_table& table = session->table();
  {
    std::FILE* f = std::fopen(lens_path.c_str(), "wb");
    check(f != nullptr);
    check(std::fwrite(data, 1, size, f) == size);
    std::fclose(f);
  }
  ldw::param_settings settings;
  ldw::status lens = ldw::apply_lens_file(table, lens_path, settings);
  if (!lens) check_refusal(lens);
  if (lens) check_settings(table, settings);

  const std::string text(reinterpret_cast<const char*>(data), size);
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    ldw::param_settings one;
    ldw::status s = ldw::apply_assignment(table, text.substr(start, end - start), one);
    if (!s) check_refusal(s);
    if (s) check_settings(table, one);
    start = end + 1;
  }
  return 0;
}
