// The effect's plug-in property list, built from the same identity constants as global setup and
// the about text.
//
// Layout, all numbers little-endian: a 16-bit 1, a 32-bit 0, the 32-bit property count; then each
// property as vendor code, key code, 32-bit id 0, 32-bit data length, and the data padded with zero
// bytes to a multiple of 4. Four-character codes are stored as the 32-bit number whose most
// significant byte is the first character, so 'kind' reads "dnik" in the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "effect/effect_identity.h"

namespace pipl {

constexpr std::size_t kSize = 326;
constexpr std::uint32_t kPropertyCount = 12;
// Resource type, id and language (US English) of the list inside a Windows module.
constexpr char kResourceType[] = "PIPL";
constexpr int kResourceId = 16000;
constexpr int kResourceLanguage = 1033;

constexpr std::uint32_t code(const char (&c)[5]) {
  return (std::uint32_t(std::uint8_t(c[0])) << 24) | (std::uint32_t(std::uint8_t(c[1])) << 16) |
         (std::uint32_t(std::uint8_t(c[2])) << 8) | std::uint32_t(std::uint8_t(c[3]));
}

class builder {
 public:
  void u16(std::uint16_t v) {
    bytes_.push_back(std::uint8_t(v));
    bytes_.push_back(std::uint8_t(v >> 8));
  }
  void u32(std::uint32_t v) {
    u16(std::uint16_t(v));
    u16(std::uint16_t(v >> 16));
  }

  // One property; `data` writes its bytes (at most `length`), then zeros pad the data to a
  // multiple of 4.
  template <class Data>
  void property(std::uint32_t key, std::uint32_t length, Data data) {
    u32(code("8BIM"));
    u32(key);
    u32(0);
    u32(length);
    const std::size_t start = bytes_.size();
    data(*this);
    while (bytes_.size() - start < length || (bytes_.size() - start) % 4 != 0)
      bytes_.push_back(0);
  }

  void raw(const char* text, std::size_t n) { bytes_.insert(bytes_.end(), text, text + n); }

  std::vector<std::uint8_t> take() { return std::move(bytes_); }
  std::size_t size() const { return bytes_.size(); }

 private:
  std::vector<std::uint8_t> bytes_;
};

// Data length of a Pascal string property: length byte and characters, padded to 4.
constexpr std::uint32_t pascal_length(std::size_t chars) {
  return std::uint32_t((1 + chars + 3) / 4 * 4);
}
// Data length of a C string property: characters and terminator, padded to 4.
constexpr std::uint32_t c_string_length(std::size_t chars) {
  return std::uint32_t((chars + 1 + 3) / 4 * 4);
}

inline std::vector<std::uint8_t> build() {
  using namespace effect_identity;
  const std::size_t name_len = std::strlen(kName);
  const std::size_t category_len = std::strlen(kCategory);
  const std::size_t match_len = std::strlen(kMatchName);
  const std::size_t entry_len = std::strlen(kEntryPoint);

  auto pascal = [](const char* text, std::size_t n) {
    return [text, n](builder& b) {
      const char length_byte = char(n);
      b.raw(&length_byte, 1);
      b.raw(text, n);
    };
  };

  builder b;
  b.u16(1);
  b.u32(0);
  b.u32(kPropertyCount);
  b.property(code("kind"), 4, [](builder& d) { d.u32(code("eFKT")); });
  b.property(code("name"), pascal_length(name_len), pascal(kName, name_len));
  b.property(code("catg"), pascal_length(category_len), pascal(kCategory, category_len));
  b.property(code("8664"), c_string_length(entry_len),
             [&](builder& d) { d.raw(kEntryPoint, entry_len); });
  // Property-list version 2.0 and effect API version 13.2.
  b.property(code("ePVR"), 4, [](builder& d) { d.u16(2), d.u16(0); });
  b.property(code("eSVR"), 4, [](builder& d) { d.u16(13), d.u16(2); });
  b.property(code("eVER"), 4, [](builder& d) { d.u32(kVersion); });
  b.property(code("eINF"), 2, [](builder& d) { d.u16(0); });
  b.property(code("eGLO"), 4, [](builder& d) { d.u32(std::uint32_t(kOutFlags)); });
  b.property(code("eGL2"), 4, [](builder& d) { d.u32(std::uint32_t(kOutFlags2)); });
  b.property(code("eMNA"), pascal_length(match_len), pascal(kMatchName, match_len));
  b.property(code("aeFL"), 4, [](builder& d) { d.u32(8); });
  return b.take();
}

}  // namespace pipl
