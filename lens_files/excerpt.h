// Bounded excerpts of what a user gave, for error messages: a message shows the start of a value,
// never the whole of a value that may be megabytes long or nested without limit.
#ifndef LDWARP_EXCERPT_H
#define LDWARP_EXCERPT_H

#include <cstddef>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace ldw {

// Characters of a value an excerpt shows, before "...".
constexpr std::size_t excerpt_length = 64;

// `text`, or its first `length` characters followed by "..." when it is longer; printable
// (base/outside_text.h), with its control characters escaped.
std::string text_excerpt(const std::string& text, std::size_t length = excerpt_length);

// The JSON text of `value` as dump() writes it, or its first excerpt_length characters followed
// by "..." when it is longer. The work and the depth of recursion are bounded by the excerpt's
// length, not by the value's size or nesting.
std::string json_excerpt(const nlohmann::json& value);

}  // namespace ldw

#endif  // LDWARP_EXCERPT_H
