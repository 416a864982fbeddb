/*
 * Finds earlier farm jobs on disk, asks Slurm whether their tasks are still active, and compares a
 * job's options with those of a new render. earlier_jobs builds the list that check_none_active
 * walks, while changed_options takes the job of a single entry. No state is kept between calls.
 */
#include "farm/earlier_jobs.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>

#include "base/file_read.h"
#include "farm/slurm.h"
#include "lens_files/param_values.h"

namespace ldw {

namespace {

namespace fs = std::filesystem;

// A lens file's bytes, or nothing when it cannot be read as one.
std::optional<std::string> lens_text(const std::string& path) {
  result<std::string> text = read_bounded_file(path, max_lens_file_bytes, path);
  if (!text) return std::nullopt;
  return std::move(text).value();
}

}  // namespace

std::vector<earlier_job> earlier_jobs(const std::string& output_folder, const std::string& dir,
                                      const std::string& out_pattern) {
  std::vector<earlier_job> jobs;
  std::error_code ec;
  fs::path base = fs::path(output_folder) / ".ldwarp-farm";
  // A missing folder, or one whose status cannot be read, gives an empty list, as ec takes the
  // error.
  if (!fs::is_directory(base, ec)) return jobs;
  for (const auto& entry : fs::directory_iterator(base, ec)) {
    // Only a job of this user's own counts: what another could have put there is passed over.
    std::string folder = entry.path().string();
    if (!check_own_folder(folder, folder)) continue;
    result<std::string> id_text =
        read_bounded_file(job_id_path(folder), 64, job_id_path(folder), file_trust::own);
    if (!id_text) continue;
    std::string id = id_text->substr(0, id_text->find('\n'));
    // At most 18 digits, so that stoll in the sort below cannot overflow: the largest long long
    // has 19.
    if (id.empty() || id.size() > 18 || id.find_first_not_of("0123456789") != std::string::npos)
      continue;
    result<farm_job> job = read_farm_job(job_file_path(folder), file_trust::own);
    // Each pattern is joined to its own folder first, so "out/a.exr" given in /shot matches
    // "a.exr" given in /shot/out. The comparison is of text alone and follows no links.
    if (!job || (fs::path(job->dir) / job->render.out).lexically_normal() !=
                    (fs::path(dir) / out_pattern).lexically_normal())
      continue;
    jobs.push_back({id, std::move(job.value())});
  }
  // Compared as numbers, because as text "1000" would come before "999".
  std::sort(jobs.begin(), jobs.end(), [](const earlier_job& a, const earlier_job& b) {
    return std::stoll(a.id) < std::stoll(b.id);
  });
  return jobs;
}

status check_none_active(const std::vector<earlier_job>& jobs, const std::string& out) {
  for (const earlier_job& e : jobs) {
    result<std::map<int, std::string>> states = array_task_states(e.id);
    // A failed query ends the check with its error, so that silence is not taken for an idle job.
    if (!states) return states.error();
    for (const auto& [task, state] : *states)
      if (task_state_active(state))
        return error{"job " + e.id + " is still rendering \"" + out + "\" (task " +
                     std::to_string(task) + " " + state +
                     "); wait for it to end or cancel it with scancel " + e.id};
  }
  return {};
}

// Outputs are complete by their shape alone, so frames of an earlier job with other options would
// be kept without this.
std::string changed_options(const farm_job& before, const std::string& dir,
                            const render_options& now) {
  using render_option::sameness;
  std::string text;
  render_option::for_each([&](const auto& line) {
    const auto& b = before.render.*line.member;
    const auto& n = now.*line.member;
    bool differ = false;
    // The path operations compile only for strings, hence if constexpr. Lens files are compared by
    // their bytes, wherever they lie. One that cannot be read counts as a difference, since two
    // nullopt values would otherwise compare equal.
    if constexpr (std::is_same_v<std::decay_t<decltype(b)>, std::string>) {
      if (line.same == sameness::path_in_folder)
        differ =
            (fs::path(before.dir) / b).lexically_normal() != (fs::path(dir) / n).lexically_normal();
      else if (line.same == sameness::file_content)
        differ = b.empty() != n.empty() || (!b.empty() && (lens_text(b) != lens_text(n) ||
                                                          !lens_text(b).has_value()));
    }
    if (line.same == sameness::value) differ = b != n;
    if (differ) text += (text.empty() ? "" : ", ") + std::string(line.name());
  });
  return text;
}

}  // namespace ldw
