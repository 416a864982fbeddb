// Reading and validating an effect's plug-in property list.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <set>

#include "host/property_list.h"

namespace ldw_host {
namespace {

// Built byte by byte, so the result depends on neither the host's byte order nor alignment; the
// header's 32-bit fields sit at offsets 2 and 6.
std::uint16_t le16(const std::uint8_t* p) {
  return std::uint16_t(p[0] | (p[1] << 8));
}
std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
         (std::uint32_t(p[3]) << 24);
}

// The reverse of four_cc: 0x6B696E64 gives "kind". Bytes outside printable ASCII become '?', which
// keeps the message readable.
std::string code_text(std::uint32_t code) {
  std::string s;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const char c = char((code >> shift) & 0xFF);
    s += (c >= 32 && c < 127) ? c : '?';
  }
  return s;
}

// The result is false in every case, so a caller can report and leave in one return statement;
// `error` may be null.
bool fail(std::string* error, const std::string& message) {
  if (error != nullptr) *error = "malformed property list: " + message;
  return false;
}

// A Pascal string: a length byte and that many characters within the data.
bool pascal_string(const Property& p, std::string* out) {
  // The empty test comes first because data[0] is read next. A length byte of 4 needs at least 5
  // bytes of data; bytes beyond the string are ignored.
  if (p.data.empty() || std::size_t(p.data[0]) + 1 > p.data.size()) return false;
  out->assign(reinterpret_cast<const char*>(p.data.data() + 1), p.data[0]);
  return true;
}

}  // namespace

// Works in two passes: the first cuts the bytes into properties and checks their layout, the
// second interprets the known keys. Everything is gathered in `out`, so *list stays untouched on
// failure.
bool parse_property_list(const std::uint8_t* bytes, std::size_t size, PropertyList* list,
                         std::string* error) {
  constexpr std::size_t kHeader = 10, kPropertyHeader = 16;
  if (bytes == nullptr || size < kHeader)
    return fail(error, "only " + std::to_string(size) + " bytes, shorter than the 10-byte header");
  if (le16(bytes) != 1)
    return fail(error, "header starts with " + std::to_string(le16(bytes)) + ", not 1");
  if (le32(bytes + 2) != 0)
    return fail(error,
                "header's reserved 32-bit field is " + std::to_string(le32(bytes + 2)) + ", not 0");
  const std::uint32_t count = le32(bytes + 6);
  PropertyList out;
  std::size_t at = kHeader;
  // `count` comes from the data and reserves nothing; one that is too large ends at the first
  // header that does not fit.
  for (std::uint32_t n = 0; n < count; ++n) {
    const std::string which = "property " + std::to_string(n + 1) + " of " + std::to_string(count) +
                              " (offset " + std::to_string(at) + ")";
    // `at` never passes `size`, so the subtraction cannot wrap; the data check below keeps it that
    // way.
    if (size - at < kPropertyHeader) return fail(error, which + " is cut off in its header");
    Property p;
    p.vendor = le32(bytes + at);
    p.key = le32(bytes + at + 4);
    p.id = le32(bytes + at + 8);
    const std::uint32_t length = le32(bytes + at + 12);
    if (p.vendor != four_cc("8BIM"))
      return fail(error, which + " has vendor '" + code_text(p.vendor) + "', not '8BIM'");
    at += kPropertyHeader;
    // Rounds up to a multiple of 4: a length of 5 takes 8 bytes, a length of 4 takes 4.
    const std::size_t padded = (std::size_t(length) + 3) / 4 * 4;
    if (padded > size - at)
      return fail(error, which + " '" + code_text(p.key) + "' claims " + std::to_string(length) +
                             " bytes of data, beyond the end of the list");
    // Only `length` bytes are kept, so the size checks in the second pass see the stated length,
    // not the padded one.
    p.data.assign(bytes + at, bytes + at + length);
    for (std::size_t k = length; k < padded; ++k)
      if (bytes[at + k] != 0)
        return fail(error, which + " '" + code_text(p.key) + "' has non-zero padding");
    at += padded;
    out.properties.push_back(std::move(p));
  }
  if (at != size)
    return fail(error, std::to_string(size - at) + " bytes follow the last of the " +
                           std::to_string(count) + " properties");

  // Only required keys are checked for repeats. If 'name', 'catg' or 'eMNA' occurs again, the
  // later value replaces the earlier; unknown keys are just kept in `properties`.
  std::set<std::uint32_t> seen;
  const std::uint32_t required[] = {four_cc("kind"), four_cc("8664"), four_cc("eVER"),
                                    four_cc("eGLO"), four_cc("eGL2")};
  for (const Property& p : out.properties) {
    const bool is_required =
        std::find(std::begin(required), std::end(required), p.key) != std::end(required);
    if (is_required && !seen.insert(p.key).second)
      return fail(error, "property '" + code_text(p.key) + "' appears twice");
    // Reads the current property as one little-endian number, so a code is stored last character
    // first: the bytes "TKFe" give 'eFKT'.
    const auto u32 = [&](std::uint32_t* v) {
      if (p.data.size() != 4)
        return fail(error, "property '" + code_text(p.key) + "' has " +
                               std::to_string(p.data.size()) + " bytes of data, not 4");
      *v = le32(p.data.data());
      return true;
    };
    if (p.key == four_cc("kind")) {
      if (!u32(&out.kind)) return false;
    } else if (p.key == four_cc("8664")) {
      // The name ends at the first zero byte, and whatever follows it in the data is ignored.
      const auto end = std::find(p.data.begin(), p.data.end(), std::uint8_t(0));
      if (end == p.data.end())
        return fail(error, "the entry point name in '8664' is not terminated");
      out.entry_point.assign(p.data.begin(), end);
      if (out.entry_point.empty()) return fail(error, "the entry point name in '8664' is empty");
    } else if (p.key == four_cc("eVER")) {
      if (!u32(&out.version)) return false;
    } else if (p.key == four_cc("eGLO")) {
      if (!u32(&out.global_outflags)) return false;
    } else if (p.key == four_cc("eGL2")) {
      if (!u32(&out.global_outflags2)) return false;
    } else if (p.key == four_cc("name")) {
      if (!pascal_string(p, &out.name))
        return fail(error, "the Pascal string of 'name' overruns its data");
    } else if (p.key == four_cc("catg")) {
      if (!pascal_string(p, &out.category))
        return fail(error, "the Pascal string of 'catg' overruns its data");
    } else if (p.key == four_cc("eMNA")) {
      if (!pascal_string(p, &out.match_name))
        return fail(error, "the Pascal string of 'eMNA' overruns its data");
    }
  }
  // Checked after the loop because properties may come in any order; the first missing key in the
  // order of `required` is the one reported.
  for (std::uint32_t key : required)
    if (seen.count(key) == 0)
      return fail(error, "required property '" + code_text(key) + "' is missing");
  // By now 'kind' is known to be present, so this message shows a value that was read, not the
  // default 0.
  if (out.kind != four_cc("eFKT"))
    return fail(error, "'kind' is '" + code_text(out.kind) + "', not an effect ('eFKT')");
  // With a null `list` the call only validates.
  if (list != nullptr) *list = std::move(out);
  return true;
}

}  // namespace ldw_host
