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

// A run that ended on its own with status 0 and said nothing on standard
// error (needs RunOptions::watch_errors).
bool answered_in_full(const platform::RunResult& r) {
  return r.started && !no_answer(r) && r.exit_code == 0 && !r.printed_errors;
}

// What a listing of the containers or volumes an engine keeps showed: any
// line listed is something kept, whatever else the listing said; one that
// failed, complained or did not answer rules nothing out.
SystemState::Listed listed(const platform::RunResult& r) {
  if (r.started && !platform::trim(r.out).empty()) return SystemState::Listed::Something;
  return answered_in_full(r) ? SystemState::Listed::Nothing : SystemState::Listed::Unknown;
}

platform::RunResult run_watched(const std::string& program, const std::vector<std::string>& args) {
  platform::RunOptions options;
  options.watch_errors = true;
  return platform::run_program(program, args, options);
}

}  // namespace

bool docker_daemon_unreachable(std::string_view printed) {
  const std::string text = platform::to_lower(printed);
  if (platform::contains(text, "cannot connect to the docker daemon") ||
      platform::contains(text, "is the docker daemon running")) {
    return true;
  }
  // The socket (or, on Windows, the named pipe: docker_engine,
  // dockerDesktopLinuxEngine, ...) is not there at all.
  for (const std::string& line : platform::split_lines(text)) {
    const bool names_socket = platform::contains(line, "docker.sock") || platform::contains(line, "pipe/docker");
    if (names_socket && (platform::contains(line, "no such file or directory") ||
                         platform::contains(line, "cannot find the file specified"))) {
      return true;
    }
  }
  return false;
}

SystemState probe_system_state() {
  SystemState state;
  // Docker prints why it failed on either stream, depending on its version.
  const platform::RunResult info = run_watched("docker", {"info"});
  if (info.started && !no_answer(info) && info.exit_code == 0) {
    state.docker_running = true;
  } else if (no_answer(info) || (info.started && !docker_daemon_unreachable(info.out + "\n" + info.error_head))) {
    // Denied access to a daemon that runs, a daemon that failed, ...: no
    // answer about what runs.
    state.docker_running = true;
    state.containers_running = true;
    state.docker_answered = false;
  }
  if (state.docker_running && state.docker_answered) {
    const platform::RunResult ps = run_watched("docker", {"ps", "-q"});
    if (ps.started && !platform::trim(ps.out).empty()) {
      state.containers_running = true;
    } else if (no_answer(ps) || (ps.started && !answered_in_full(ps))) {
      state.containers_running = true;
      state.docker_answered = false;
    }
  }
  // Nothing runs, but stopped containers and volumes live in the engine's
  // data all the same.
  if (state.docker_running && state.docker_answered && !state.containers_running) {
    state.stopped_containers = listed(run_watched("docker", {"ps", "-a", "-q"}));
    state.volumes = listed(run_watched("docker", {"volume", "ls", "-q"}));
  }
  const platform::RunResult tasks = platform::run_program("tasklist", {});
  if (tasks.started) state.tasklist_lines = parse_tasklist(tasks.out);
  // A failed listing, or one that stops inside a line, was cut short.
  const bool whole = tasks.exit_code == 0 && (tasks.out.empty() || tasks.out.back() == '\n');
  state.tasklist_answered = !no_answer(tasks) && (!tasks.started || whole);
  return state;
}

}  // namespace quorvane::scanner
