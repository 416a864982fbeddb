/*
 * Chooses where a render command goes, testing the options in a fixed order: a job file first,
 * then --farm, then a chunk, then the whole render. Contradictions come back as usage errors.
 * Nothing is submitted or rendered in route_render itself; the caller acts on the route.
 */
#include "farm/command.h"

#include <cstdlib>

#include "farm/task_render.h"

namespace ldw {

namespace {

std::optional<std::string> variable(const char* name) {
  const char* v = std::getenv(name);
  // An unset variable gives nullopt, but one set to nothing gives an empty string.
  return v ? std::optional<std::string>(v) : std::nullopt;
}

// A command line that contradicts itself, which the tool reports as one that does not parse.
error usage(const std::string& message) {
  return error{message, error_kind::usage};
}

}  // namespace

scheduler_environment scheduler_environment::of_process() {
  return {variable("SLURM_ARRAY_TASK_ID"), variable("SLURM_CPUS_PER_TASK"),
          variable("SLURM_CPUS_ON_NODE")};
}

result<render_route> route_render(const render_options& given, const farm_options& o,
                                          const scheduler_environment& env) {
  if (!o.settings.empty()) return job_task_render(given, o, env);
  if (!o.farm.empty()) {
    if (given.in.empty() || given.out.empty()) return usage("IN and OUT are required");
    if (!o.task.empty())
      return usage("--task renders one chunk here and --farm submits them all: give one of them");
    return render_route{render_route::kind::submit, given};
  }
  if (o.wait || o.force || o.group || !o.partition.empty())
    return usage("--wait, --force, --farm-group and --partition go with --farm slurm");
  if (given.in.empty()) return usage("IN is required");
  if (given.out.empty()) return usage("OUT is required");
  // Either option alone leads to chunk_render. The task is text, so "0" counts as given, whereas a
  // chunk of 0 does not.
  if (o.chunk || !o.task.empty()) {
    result<render_options> chunk = chunk_render(given, o, env);
    if (!chunk) return chunk.error();
    return render_route{render_route::kind::here, std::move(chunk).value()};
  }
  return render_route{render_route::kind::here, given};
}

}  // namespace ldw
