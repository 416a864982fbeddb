// Text from outside (a file's contents, a path, a library's message, the command line) in the
// messages the tool prints: never a control character that a terminal would act on, never a line
// that grows with the size of its input.
#ifndef LDWARP_OUTSIDE_TEXT_H
#define LDWARP_OUTSIDE_TEXT_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ldw {

// `text` with every control character written out: \n, \r, \t, \e, else \xNN for the other C0
// characters, DEL and bytes that are not UTF-8, \u00NN for the C1 controls (U+0080 to U+009F).
// Printable text, UTF-8 included, and backslashes stay as they are, so the function may be applied
// twice: what it gives back has nothing left to escape.
std::string printable(std::string_view text);

// A message of the image library (or another) as one line of a message: its lines joined with
// "; ", a line that repeats an earlier one but for its numbers counted instead of repeated
// ("... (and 4 more like it)"), at most `max_length` characters before "...", and printable.
// Empty: "unknown error".
constexpr std::size_t max_library_message = 400;
std::string library_message(std::string_view text, std::size_t max_length = max_library_message);

// Items shown in a list of a message before the rest are counted.
constexpr std::size_t list_items_shown = 5;

// The first `list_items_shown` of `items` joined with ", ", and " and N more" when `total` (the
// length of the whole list, at least items.size()) is more.
std::string bounded_list(const std::vector<std::string>& items, std::size_t total);

}  // namespace ldw

#endif  // LDWARP_OUTSIDE_TEXT_H
