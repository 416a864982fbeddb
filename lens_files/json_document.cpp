#include "lens_files/json_document.h"

#include <new>
#include <utility>
#include <vector>

namespace ldw {
namespace {

using json = nlohmann::json;

// Counts what the tree of a text would hold, building nothing. The parser's own memory is a token
// at a time (the longest string) and a flag per level of nesting.
struct counter : nlohmann::json_sax<json> {
  json_document::counts counts;
  std::string error;

  void string_held(std::size_t length) {
    // Strings up to 15 characters live inside their std::string.
    if (length > 15) counts.string_bytes += length + 1 + 16;
  }
  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool string(string_t& s) override {
    ++counts.strings;
    string_held(s.size());
    return value();
  }
  bool binary(binary_t& b) override {
    string_held(b.size());
    return value();
  }
  bool start_object(std::size_t) override {
    ++counts.containers;
    return value();
  }
  bool key(string_t& k) override {
    ++counts.members;
    string_held(k.size());
    return true;
  }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override {
    ++counts.containers;
    return value();
  }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error = e.what();
    return false;
  }
  bool value() {
    ++counts.values;
    return true;
  }
};

// Builds the tree into `root`, which the caller owns: an exception from inside the parse leaves
// the half-built tree there to be destroyed once the memory set aside is given back. Notes the
// first key of the top-level object (of any object, with `nested_repeats`) seen before.
struct builder : nlohmann::json_sax<json> {
  builder(json& r, bool nested) : root(r), nested_repeats(nested) {}
  json& root;
  bool nested_repeats;
  std::vector<json*> open;  // the containers being filled, innermost last
  std::string next_key;
  std::optional<std::string> repeated;
  std::string error;

  // Puts `v` where the next value goes; the place it took.
  json* put(json&& v) {
    if (open.empty()) {
      root = std::move(v);
      return &root;
    }
    json& into = *open.back();
    if (into.is_array()) {
      into.push_back(std::move(v));
      return &into.back();
    }
    json& slot = into[next_key];
    slot = std::move(v);
    return &slot;
  }
  bool null() override { return put(json(nullptr)) != nullptr; }
  bool boolean(bool b) override { return put(json(b)) != nullptr; }
  bool number_integer(number_integer_t n) override { return put(json(n)) != nullptr; }
  bool number_unsigned(number_unsigned_t n) override { return put(json(n)) != nullptr; }
  bool number_float(number_float_t n, const string_t&) override { return put(json(n)) != nullptr; }
  bool string(string_t& s) override { return put(json(std::move(s))) != nullptr; }
  bool binary(binary_t& b) override {
    return put(json::binary(std::vector<std::uint8_t>(b.begin(), b.end()))) != nullptr;
  }
  bool start_object(std::size_t) override {
    open.push_back(put(json::object()));
    return true;
  }
  bool key(string_t& k) override {
    if (!repeated && (nested_repeats || (open.size() == 1 && &root == open.back())) &&
        open.back()->contains(k))
      repeated = k;
    next_key = std::move(k);
    return true;
  }
  bool end_object() override {
    open.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    open.push_back(put(json::array()));
    return true;
  }
  bool end_array() override {
    open.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error = e.what();
    return false;
  }
};

// What the destruction of a tree of `values` values allocates at most: the list it moves them
// into, 16 bytes a value, growing by doubling (the old list and the new side by side).
std::uint64_t destruction_bytes(std::uint64_t values) {
  return 48 * values + 4096;
}

}  // namespace

std::uint64_t json_document::tree_bytes(const counts& c) {
  // An element 16 bytes, three times over while its array grows by doubling; a member a node of
  // the map (links, key, value and the allocator's header, about 96 bytes); a container the vector
  // or map it points to (64); a string value the std::string it points to (48).
  return 48 * c.values + 96 * c.members + 64 * c.containers + 48 * c.strings + c.string_bytes +
         destruction_bytes(c.values);
}

result<json_document> json_document::parse(const std::string& text, const memory_budget& budget,
                                           bool nested_repeats) {
  counter count;
  if (!json::sax_parse(text, &count))
    return error{count.error.empty() ? "not valid JSON" : count.error};
  const std::uint64_t needed = tree_bytes(count.counts);
  if (needed > budget.bytes)
    return error{"its JSON needs about " + size_text(double(needed)) +
                     " in memory as the parser's tree, " + beyond_budget_text(budget),
                 error_kind::out_of_memory};
  json_document doc;
  try {
    doc.set_aside_.reset(new unsigned char[destruction_bytes(count.counts.values)]);
    builder build(doc.root_, nested_repeats);
    if (!json::sax_parse(text, &build)) {
      doc.set_aside_.reset();
      doc.root_ = nullptr;
      return error{build.error.empty() ? "not valid JSON" : build.error};
    }
    doc.repeated_ = std::move(build.repeated);
  } catch (const std::bad_alloc&) {
    // The half-built tree goes now, with the memory set aside for it given back.
    doc.set_aside_.reset();
    doc.root_ = nullptr;
    return error{"its JSON (" + std::to_string(count.counts.values) +
                     " values) could not be held in memory: out of memory",
                 error_kind::out_of_memory};
  }
  return doc;
}

}  // namespace ldw
