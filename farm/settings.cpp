/*
 * Turns a farm job into JSON text and back, with the reading side deciding what counts as a valid
 * job. parse_farm_job works from the outside in: syntax, member names, types, then values, and the
 * first problem ends it with an error naming the file. That order is needed, since later steps
 * index members and convert them without looking again. read_farm_job only fetches the text and
 * passes it on. A member added to the writer must also be added to the parser's name lists, or the
 * parser refuses the new files.
 */
#include "farm/settings.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>

#include <nlohmann/json.hpp>

namespace ldw {

namespace {

using json = nlohmann::json;

constexpr const char* format_name = "ldwarp farm job";
constexpr int format_version = 1;

const std::vector<std::string> path_choices = {"smart", "plain"};
// The empty text is a valid choice here and in the data types: the option was not given.
const std::vector<std::string> depth_choices = {"", "8", "16", "float"};
const std::vector<std::string> data_type_choices = {"", "uint8", "uint16", "half", "float"};

bool one_of(const std::string& v, const std::vector<std::string>& choices) {
  return std::find(choices.begin(), choices.end(), v) != choices.end();
}

// Checks that `object` has exactly the members `names`.
std::string members_problem(const json& object, const std::vector<std::string>& names) {
  for (const std::string& n : names)
    if (!object.contains(n)) return "no member \"" + n + "\"";
  for (auto it = object.begin(); it != object.end(); ++it)
    if (std::find(names.begin(), names.end(), it.key()) == names.end())
      return "unknown member \"" + it.key() + "\"";
  return {};
}

}  // namespace

// Writes what decides the picture, plus `stats`. The frame list text, thread count, quiet and
// verbose are left out, so a parsed job has their defaults.
std::string farm_job_text(const farm_job& job) {
  const render_settings& r = job.render;
  json render = {{"in", r.in},
                 {"out", r.out},
                 {"plugin", r.plugin},
                 {"lens", r.lens},
                 {"params", r.params},
                 {"path", r.path},
                 {"depth", r.depth},
                 {"data_type", r.data_type},
                 {"overscan", r.overscan},
                 {"filter", r.filter},
                 {"compression", r.compression},
                 {"nearest_channels", r.nearest_channels},
                 {"per_frame", r.per_frame},
                 {"stats", r.stats}};
  json doc = {{"format", format_name}, {"version", format_version}, {"dir", job.dir},
              {"render", render},      {"chunk", job.chunk},        {"tasks", job.tasks}};
  return doc.dump(2) + "\n";
}

result<farm_job> parse_farm_job(const std::string& text, const std::string& origin) {
  auto bad = [&](const std::string& what) {
    return error{"farm job file \"" + origin + "\": " + what, error_kind::invalid_argument, origin};
  };
  // The last argument turns exceptions off; broken JSON comes back as a discarded value, tested on
  // the next line.
  json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return bad("not a JSON object");
  // Must come before any doc["..."] below: on an object that can be changed, indexing a missing
  // member would add it as null.
  if (std::string p =
          members_problem(doc, {"format", "version", "dir", "render", "chunk", "tasks"});
      !p.empty())
    return bad(p);
  if (doc["format"] != format_name || doc["version"] != format_version)
    return bad("not a job file of this version of ldwarp");

  // The empty test guards front(), which needs at least one character.
  if (!doc["dir"].is_string() || doc["dir"].get<std::string>().empty() ||
      doc["dir"].get<std::string>().front() != '/')
    return bad("\"dir\" is not an absolute path");
  const json& r = doc["render"];
  if (!r.is_object()) return bad("\"render\" is not an object");
  // Members that must be strings. Of these, "overscan" and "compression" get no further check in
  // this parser; the others are tested by value below.
  const std::vector<std::string> texts = {"in",     "out",        "plugin",   "lens",
                                          "path",   "data_type",  "overscan", "depth",
                                          "filter", "compression"};
  std::vector<std::string> names = texts;
  names.insert(names.end(), {"params", "per_frame", "nearest_channels"});
  // Job files written before "stats" existed have none: false.
  if (r.is_object() && r.contains("stats")) names.push_back("stats");
  // `r` is const, and indexing a const object by a name it lacks is undefined, so presence is
  // settled before the type checks.
  if (std::string p = members_problem(r, names); !p.empty()) return bad("\"render\": " + p);
  for (const std::string& n : texts)
    if (!r[n].is_string()) return bad("\"render\".\"" + n + "\" is not a string");
  if (r["filter"] != "bilinear" && r["filter"] != "bicubic" && r["filter"] != "lanczos3")
    return bad("\"render\".\"filter\" is not bilinear, bicubic or lanczos3");
  if (!r["per_frame"].is_boolean()) return bad("\"render\".\"per_frame\" is not true or false");
  if (r.contains("stats") && !r["stats"].is_boolean())
    return bad("\"render\".\"stats\" is not true or false");
  if (!r["nearest_channels"].is_array())
    return bad("\"render\".\"nearest_channels\" is not an array of strings");
  for (const json& c : r["nearest_channels"])
    if (!c.is_string()) return bad("\"render\".\"nearest_channels\" is not an array of strings");
  if (!r["params"].is_array()) return bad("\"render\".\"params\" is not an array of strings");
  for (const json& p : r["params"])
    if (!p.is_string()) return bad("\"render\".\"params\" is not an array of strings");

  // From here on the types are known, so the conversions cannot throw for a wrong type.
  farm_job job;
  job.dir = doc["dir"];
  render_settings& s = job.render;
  s.in = r["in"];
  s.out = r["out"];
  s.plugin = r["plugin"];
  s.lens = r["lens"];
  s.path = r["path"];
  s.depth = r["depth"];
  s.data_type = r["data_type"];
  s.overscan = r["overscan"];
  s.filter = r["filter"];
  s.compression = r["compression"];
  s.nearest_channels = r["nearest_channels"].get<std::vector<std::string>>();
  s.per_frame = r["per_frame"];
  // contains() has to be asked first, as older job files lack the member.
  s.stats = r.contains("stats") && r["stats"].get<bool>();
  s.params = r["params"].get<std::vector<std::string>>();
  if (s.in.empty() || s.out.empty()) return bad("\"render\": \"in\" or \"out\" is empty");
  if (s.plugin.empty() || s.plugin.front() != '/')
    return bad("\"render\".\"plugin\" is not an absolute path");
  // An empty lens is allowed and means none; a relative one is refused because it would depend on
  // the folder the task runs in.
  if (!s.lens.empty() && s.lens.front() != '/')
    return bad("\"render\".\"lens\" is not an absolute path");
  if (!one_of(s.path, path_choices)) return bad("\"render\".\"path\" is not smart or plain");
  if (!one_of(s.depth, depth_choices)) return bad("\"render\".\"depth\" is not 8, 16 or float");
  if (!one_of(s.data_type, data_type_choices))
    return bad("\"render\".\"data_type\" is not uint8, uint16, half or float");

  const json& chunk = doc["chunk"];
  // Tested as long long before it is narrowed to int. A value written 10.0 or "10" is no JSON
  // integer and is refused as well.
  if (!chunk.is_number_integer() || chunk.get<long long>() < 1 ||
      chunk.get<long long>() > 1'000'000)
    return bad("\"chunk\" is not a whole number from 1 to 1000000");
  job.chunk = chunk.get<int>();

  // The order of the lists is kept, since a task finds its frames by its index in them.
  const json& tasks = doc["tasks"];
  if (!tasks.is_array() || tasks.empty()) return bad("\"tasks\" is not a list of frame lists");
  // Two tasks never render the same frame: a frame named twice is an error, not a race.
  std::set<int> seen;
  for (const json& t : tasks) {
    // With a chunk of 10, a list of 11 frames is refused and a shorter one passes; an empty list
    // would be a task with nothing to do.
    if (!t.is_array() || t.empty() || t.size() > std::size_t(job.chunk))
      return bad("\"tasks\" is not a list of frame lists of 1 to \"chunk\" frames");
    std::vector<int> frames;
    for (const json& f : t) {
      // The range is checked in the wide type: 3000000000 is reported as an error instead of
      // turning into some other frame when narrowed.
      if (!f.is_number_integer() || f.get<long long>() < INT32_MIN ||
          f.get<long long>() > INT32_MAX)
        return bad("\"tasks\" holds something other than frame numbers");
      int frame = f.get<int>();
      // insert reports false for a number already present. `seen` spans all tasks, so [[1, 2], [2,
      // 3]] fails at the second 2.
      if (!seen.insert(frame).second)
        return bad("frame " + std::to_string(frame) + " is in \"tasks\" twice");
      frames.push_back(frame);
    }
    job.tasks.push_back(std::move(frames));
  }
  return job;
}

result<farm_job> read_farm_job(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return read_error("cannot read the farm job file \"" + path + "\"", path);
  // The extra parentheses around the first iterator keep this from being read as a function
  // declaration. An empty file gives an empty text, which the parser then refuses as not being
  // JSON.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return parse_farm_job(text, path);
}

}  // namespace ldw
