#include "scanner/system_state.h"

#include "platform/process.h"
#include "platform/text.h"

namespace quorvane::scanner {

DriveTotals parse_disk_space(std::string_view wmic_output) {
  for (const std::string& line : platform::split_lines(wmic_output)) {
    const std::vector<std::string> fields = platform::split_commas(line);
    if (fields.size() < 3) continue;
    const auto total = platform::parse_unsigned(platform::trim(fields[2]));
    if (!total || *total == 0) continue;  // a header or a blank line
    const std::uint64_t free = platform::parse_unsigned(platform::trim(fields[1])).value_or(0);
    // Free above total would wrap around; a drive cannot use less than nothing.
    const std::uint64_t used = free <= *total ? *total - free : 0;
    return {*total, used, free};
  }
  return {};
}

DriveTotals query_disk_space() {
  const platform::RunResult run = platform::run_program(
      "wmic", {"logicaldisk", "where", "DeviceID='C:'", "get", "Size,FreeSpace", "/format:csv"});
  if (!run.started) return {};  // no wmic here: the scan goes on with zeros
  return parse_disk_space(run.out);
}

std::vector<std::string> parse_tasklist(std::string_view tasklist_output) {
  std::vector<std::string> lines;
  for (const std::string& line : platform::split_lines(tasklist_output)) {
    lines.push_back(platform::to_lower(platform::trim(line)));
  }
  return lines;
}

namespace {

// The program ran, or would have, but its answer did not come: ended at its
// time limit or the command's budget, cut off at the output bounds, killed,
// or never started for want of time or resources. A program that is not
// there, or that the system cannot run, is not installed as far as the
// rules go.
bool no_answer(const platform::RunResult& r) {
  if (!r.started) {
    return r.not_started != platform::NotStarted::NotFound && r.not_started != platform::NotStarted::CannotStart;
  }
  return r.timed_out || r.truncated || r.exit_code < 0;
}

}  // namespace

SystemState probe_system_state() {
  SystemState state;
  const platform::RunResult info = platform::run_program("docker", {"info"});
  if (no_answer(info)) {
    state.docker_running = true;
    state.containers_running = true;
  } else {
    state.docker_running = info.started && info.exit_code == 0;
  }
  if (state.docker_running && !state.containers_running) {
    const platform::RunResult ps = platform::run_program("docker", {"ps", "-q"});
    state.containers_running = no_answer(ps) || (ps.started && !platform::trim(ps.out).empty());
  }
  const platform::RunResult tasks = platform::run_program("tasklist", {});
  if (tasks.started) state.tasklist_lines = parse_tasklist(tasks.out);
  state.tasklist_answered = !no_answer(tasks);
  return state;
}

}  // namespace quorvane::scanner
