// An effect's plug-in property list: what the host needs from it, and every property as read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ldw_host {

struct Property {
  std::uint32_t vendor = 0;  // '8BIM' (as the number 0x3842494D)
  std::uint32_t key = 0;     // e.g. 'kind' as 0x6B696E64
  std::uint32_t id = 0;
  std::vector<std::uint8_t> data;  // `length` bytes, without the padding
};

struct PropertyList {
  std::vector<Property> properties;
  std::uint32_t kind = 0;              // 'eFKT' for an effect
  std::string entry_point;             // from `8664`
  std::string name;                    // from `name` (Pascal string), empty if absent
  std::string category;                // from `catg`, empty if absent
  std::string match_name;              // from `eMNA`, empty if absent
  std::uint32_t version = 0;           // eVER
  std::uint32_t global_outflags = 0;   // eGLO
  std::uint32_t global_outflags2 = 0;  // eGL2
};

// A four-character code as the number whose most significant byte is the first character.
constexpr std::uint32_t four_cc(const char (&c)[5]) {
  return (std::uint32_t(std::uint8_t(c[0])) << 24) | (std::uint32_t(std::uint8_t(c[1])) << 16) |
         (std::uint32_t(std::uint8_t(c[2])) << 8) | std::uint32_t(std::uint8_t(c[3]));
}

// Parses and validates a property list: header (16-bit 1, 32-bit 0, 32-bit count), then `count`
// properties each with vendor '8BIM', key, id, length within the bytes, data padded with zeros to
// a multiple of 4, and nothing after the last one; required are `kind` = 'eFKT', `8664` holding a
// terminated, non-empty entry point name, and eVER, eGLO, eGL2 of 4 bytes each, none of them
// twice. Returns false with a message naming the fault (and its byte offset) in *error.
bool parse_property_list(const std::uint8_t* bytes, std::size_t size, PropertyList* list,
                         std::string* error);

}  // namespace ldw_host
