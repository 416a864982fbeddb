// A JSON text of settings (a lens file, a farm job file) parsed into the parser's tree only when
// the tree fits in memory.
//
// The tree takes many times the text's size: a value of two bytes ("1,") is a 16-byte element of
// its parent, a member of an object a node of about 100 bytes. And letting the tree go allocates:
// the parser's destructor moves the values into a list of their own to free them without
// recursion, so a tree destroyed while memory is short (a half-built one among them, as an
// out-of-memory exception passes) throws from a destructor and ends the process. So the text is
// walked once first without building anything, the tree's size counted and checked against the
// memory left, and the memory its destruction needs is set aside before the tree is built and given
// back just before it is destroyed.
#ifndef LDWARP_JSON_DOCUMENT_H
#define LDWARP_JSON_DOCUMENT_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/memory_budget.h"
#include "base/result.h"

namespace ldw {

class json_document {
 public:
  // The tree of `text`; or an error: out_of_memory when the tree would not fit within `budget`
  // (or the system refused it), invalid_argument with the parser's message (which names line and
  // column) when `text` is not JSON. Messages are for the caller to put its file's name before.
  // `nested_repeats`: a key given twice in any object counts, not only in the top-level one.
  static result<json_document> parse(const std::string& text, const memory_budget& budget,
                                     bool nested_repeats = false);

  json_document(json_document&&) = default;
  json_document& operator=(json_document&&) = delete;
  // The memory set aside is given back first, then the tree destroyed.
  ~json_document() = default;

  const nlohmann::json& root() const { return root_; }
  // The first key of the top-level object (of any object, with nested_repeats) that the text gives
  // more than once (the tree keeps its last value), if any.
  const std::optional<std::string>& repeated_key() const { return repeated_; }

  // Bytes the tree of a text of these counts takes at most while it is built and destroyed.
  struct counts {
    std::uint64_t values = 0;        // every value, containers included
    std::uint64_t members = 0;       // object members
    std::uint64_t containers = 0;    // arrays and objects
    std::uint64_t strings = 0;       // string values
    std::uint64_t string_bytes = 0;  // of strings and keys held outside their object
  };
  static std::uint64_t tree_bytes(const counts& c);

 private:
  json_document() = default;

  // Declared first, destroyed last: the tree after the memory set aside for it is given back.
  nlohmann::json root_;
  std::optional<std::string> repeated_;
  std::unique_ptr<unsigned char[]> set_aside_;
};

}  // namespace ldw

#endif  // LDWARP_JSON_DOCUMENT_H
