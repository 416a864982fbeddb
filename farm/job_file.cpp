/*
 * Turns a farm job into JSON text and back, refusing text that departs from the expected form. The
 * table of render options drives both directions, so the members of "render" are not listed here a
 * second time. Reading runs from read_farm_job through parse_farm_job to parse_job_text, which
 * checks names before types and types before values, then the frame lists. The first problem found
 * ends the parse with an error that names the file.
 */
#include "farm/job_file.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>

#include <nlohmann/json.hpp>

#include "base/guarded.h"
#include "lens_files/excerpt.h"
#include "lens_files/json_document.h"

namespace ldw {

namespace {

using json = nlohmann::json;

constexpr const char* format_name = "ldwarp farm job";
constexpr int format_version = 1;

// Checks that `object` has exactly the members `names`, and perhaps those of `optional`.
std::string members_problem(const json& object, const std::vector<std::string>& names,
                            const std::vector<std::string>& optional = {}) {
  // Missing names are reported before unknown ones. The caller has to check first that `object` is
  // a JSON object, as its keys are read below.
  for (const std::string& n : names)
    if (!object.contains(n)) return "no member \"" + n + "\"";
  for (auto it = object.begin(); it != object.end(); ++it)
    if (std::find(names.begin(), names.end(), it.key()) == names.end() &&
        std::find(optional.begin(), optional.end(), it.key()) == optional.end())
      return "unknown member \"" + text_excerpt(it.key()) + "\"";
  return {};
}

// Uppercase digits are refused, so that two identities can be compared as plain text.
bool is_sha256(const std::string& text) {
  return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Whether a JSON value holds an option of type T, and what it is when it does not.
bool holds(const json& v, const std::string*) {
  // The pointer is never read: its type alone picks the overload, and the parser passes a null
  // one. A new option type needs both a holds and a kind.
  return v.is_string();
}
bool holds(const json& v, const bool*) {
  return v.is_boolean();
}
bool holds(const json& v, const int*) {
  return v.is_number_integer() && v.get<long long>() >= INT32_MIN &&
         v.get<long long>() <= INT32_MAX;
}
bool holds(const json& v, const std::vector<std::string>*) {
  if (!v.is_array()) return false;
  for (const json& item : v)
    if (!item.is_string()) return false;
  return true;
}
const char* kind(const std::string*) {
  return "a string";
}
const char* kind(const bool*) {
  return "true or false";
}
const char* kind(const int*) {
  return "a whole number";
}
const char* kind(const std::vector<std::string>*) {
  return "an array of strings";
}

// A kept line counts even when `render` lacks it, which is how members_problem comes to report it
// missing. An optional line counts only when present; otherwise the member keeps its default.
template <class Line>
bool in_file(const Line& line, const json& render) {
  return line.job == render_option::job_file::kept ||
         (line.job == render_option::job_file::optional && render.contains(line.key));
}

}  // namespace

std::string farm_job_text(const farm_job& job) {
  json render = json::object();
  render_option::for_each([&](const auto& line) {
    // Optional lines are written too, so a newly written file has them all.
    if (line.job != render_option::job_file::not_kept) render[line.key] = job.render.*line.member;
  });
  json doc = {{"format", format_name}, {"version", format_version}, {"dir", job.dir},
              {"render", render},      {"chunk", job.chunk},        {"tasks", job.tasks}};
  // Without a hash the whole member is left out, because the parser would refuse an empty
  // "sha256".
  if (!job.module.sha256.empty())
    doc["module"] = {{"size", job.module.size}, {"sha256", job.module.sha256}};
  return doc.dump(2) + "\n";
}

namespace {

result<farm_job> parse_job_text(const std::string& text, const std::string& origin) {
  auto bad = [&](const std::string& what) {
    return error{"farm job file \"" + origin + "\": " + what, error_kind::invalid_argument, origin};
  };
  // The tree is built only when it fits in memory (json_document.h), with the first key that an
  // object gives twice noted (the parser would keep the last one without a word).
  result<json_document> parsed = json_document::parse(text, memory_for_settings(), true);
  // Lack of memory says nothing about the file's form, so it is kept apart from the malformed
  // files below.
  if (!parsed && parsed.kind() == error_kind::out_of_memory)
    return prefixed("farm job file \"" + origin + "\": ", parsed.error());
  if (!parsed || !parsed->root().is_object()) return bad("not a JSON object");
  const std::optional<std::string>& repeated = parsed->repeated_key();
  if (repeated) return bad("the key \"" + text_excerpt(*repeated) + "\" is given twice");
  // Every member read below is there: members_problem checks that first.
  const json& doc = parsed->root();
  if (std::string p = members_problem(doc, {"format", "version", "dir", "render", "chunk", "tasks"},
                                      {"module"});
      !p.empty())
    return bad(p);
  // Reached only when the top-level names fit, so a file with another version and an extra member
  // is reported for the member.
  if (doc["format"] != format_name || doc["version"] != format_version)
    return bad("not a job file of this version of ldwarp");

  if (!doc["dir"].is_string() || doc["dir"].get<std::string>().empty() ||
      doc["dir"].get<std::string>().front() != '/')
    return bad("\"dir\" is not an absolute path");
  const json& r = doc["render"];
  if (!r.is_object()) return bad("\"render\" is not an object");

  // The members, their types and their values, each in the table's order.
  std::vector<std::string> names;
  // Collects exactly the names this file must have. A key of an option that is not kept is
  // therefore refused as unknown.
  render_option::for_each([&](const auto& line) {
    if (in_file(line, r)) names.push_back(line.key);
  });
  if (std::string p = members_problem(r, names); !p.empty()) return bad("\"render\": " + p);
  farm_job job;
  render_options& s = job.render;
  std::string problem;
  render_option::for_each([&](const auto& line) {
    using T = typename std::decay_t<decltype(line)>::value_type;
    // The lambda cannot stop for_each, so after a problem the remaining lines return at once and
    // the first problem is the one reported.
    if (!problem.empty() || !in_file(line, r)) return;
    const json& v = r[line.key];
    if (!holds(v, static_cast<const T*>(nullptr)))
      problem = "\"render\".\"" + std::string(line.key) + "\" is not " +
                kind(static_cast<const T*>(nullptr));
    else
      s.*line.member = v.get<T>();
  });
  if (!problem.empty()) return bad(problem);
  // Values are judged only once all types are right. Unlike the pass above, this one also tests
  // options the file lacks, so their defaults must be values the table allows.
  render_option::for_each([&](const auto& line) {
    if (problem.empty() && !render_option::allows(line, s.*line.member))
      problem = "\"render\".\"" + std::string(line.key) + "\" is not " +
                render_option::allowed_text(line);
  });
  if (!problem.empty()) return bad(problem);
  job.dir = doc["dir"];
  if (s.in.empty() || s.out.empty()) return bad("\"render\": \"in\" or \"out\" is empty");
  if (s.plugin.empty() || s.plugin.front() != '/')
    return bad("\"render\".\"plugin\" is not an absolute path");
  // The lens may be empty, unlike the plugin. The test for emptiness comes first because front()
  // on an empty string is undefined.
  if (!s.lens.empty() && s.lens.front() != '/')
    return bad("\"render\".\"lens\" is not an absolute path");

  const json& chunk = doc["chunk"];
  // A value written as 10.0 is a float to the JSON library and is refused.
  if (!chunk.is_number_integer() || chunk.get<long long>() < 1 ||
      chunk.get<long long>() > 1'000'000)
    return bad("\"chunk\" is not a whole number from 1 to 1000000");
  job.chunk = chunk.get<int>();

  const json& tasks = doc["tasks"];
  if (!tasks.is_array() || tasks.empty()) return bad("\"tasks\" is not a list of frame lists");
  // Two tasks never render the same frame: a frame named twice is an error, not a race.
  std::set<int> seen;
  for (const json& t : tasks) {
    // "chunk" is an upper bound, which is why it is read before the tasks: with 10, 25 frames may
    // be split into 10, 10 and 5.
    if (!t.is_array() || t.empty() || t.size() > std::size_t(job.chunk))
      return bad("\"tasks\" is not a list of frame lists of 1 to \"chunk\" frames");
    std::vector<int> frames;
    for (const json& f : t) {
      if (!f.is_number_integer() || f.get<long long>() < INT32_MIN ||
          f.get<long long>() > INT32_MAX)
        return bad("\"tasks\" holds something other than frame numbers");
      int frame = f.get<int>();
      // The set spans all the tasks, so [[1001, 1002], [1002]] fails at the second 1002, as a
      // repeat within one task would.
      if (!seen.insert(frame).second)
        return bad("frame " + std::to_string(frame) + " is in \"tasks\" twice");
      frames.push_back(frame);
    }
    job.tasks.push_back(std::move(frames));
  }

  // Without this member job.module keeps its size of 0 and empty hash, the state that
  // farm_job_text writes as no member.
  if (doc.contains("module")) {
    const json& m = doc["module"];
    // The order matters: the two members are read only after members_problem has found both, since
    // [] on a const JSON object requires the key to exist.
    if (!m.is_object() || !members_problem(m, {"size", "sha256"}).empty() ||
        !m["size"].is_number_unsigned() || !m["sha256"].is_string() ||
        !is_sha256(m["sha256"].get<std::string>()))
      return bad("\"module\" is not {\"size\": BYTES, \"sha256\": HEX}");
    job.module.size = m["size"].get<std::uint64_t>();
    job.module.sha256 = m["sha256"].get<std::string>();
  }
  return job;
}

}  // namespace

result<farm_job> parse_farm_job(const std::string& text, const std::string& origin) {
  return guarded([&] { return parse_job_text(text, origin); });
}

result<farm_job> read_farm_job(const std::string& path, file_trust trust) {
  return guarded([&]() -> result<farm_job> {
    result<std::string> text = read_bounded_file(
        path, max_job_file_bytes, "cannot read the farm job file \"" + path + "\"", trust);
    // A failed read returns here, before any parsing. Past it, the path serves as the origin, so
    // parse errors name the file.
    if (!text) return text.error();
    return parse_farm_job(*text, path);
  });
}

}  // namespace ldw
