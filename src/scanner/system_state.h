#pragma once
// Two measurements taken before a scan walks anything: the size of drive C:
// and a few facts about running software that the classification consults.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::scanner {

struct DriveTotals {
  std::uint64_t total_bytes = 0;
  std::uint64_t used_bytes = 0;  // always total - free
  std::uint64_t free_bytes = 0;
};

// Facts about running software, probed once per scan and only read after.
struct SystemState {
  std::vector<std::string> tasklist_lines;  // trimmed, lower-cased, blank lines kept, in order
  // A Docker query that gave no answer (ended at its time limit or the
  // command's budget, cut off, killed, not started for want of time or
  // resources, or failed with anything but "the daemon cannot be reached";
  // a container listing that failed or only complained) sets both of these:
  // an engine whose state is unknown is treated as one with running
  // containers.
  bool docker_running = false;
  bool containers_running = false;
  // False when `tasklist` started but gave no whole answer (see above, or
  // it failed, or its output stopped inside a line): then every application
  // counts as running. A tasklist that is not installed leaves the list
  // empty and this true, as the rules read it.
  bool tasklist_answered = true;
  // False when containers_running is the cautious reading of a Docker query
  // that gave no answer, not something Docker said.
  bool docker_answered = true;
  // With the engine answering and no container running: whether it keeps
  // stopped containers (`docker ps -a -q`) and volumes (`docker volume ls
  // -q`) in its data. A listing that gave no answer, failed or only
  // complained is Unknown. Not asked (Nothing) in every other case.
  enum class Listed { Nothing, Something, Unknown };
  Listed stopped_containers = Listed::Nothing;
  Listed volumes = Listed::Nothing;
};

// Reads the CSV answer of the drive query (Node,FreeSpace,Size lines): the
// first line whose third field is a positive number decides; none gives zeros.
DriveTotals parse_disk_space(std::string_view wmic_output);

// Runs `wmic` for drive C:. When it cannot be started, or prints nothing
// usable, all three totals are 0 and the scan goes on.
DriveTotals query_disk_space();

// The process list as the classification reads it: every line trimmed and
// lower-cased, blank ones kept.
std::vector<std::string> parse_tasklist(std::string_view tasklist_output);

// Whether what a failed `docker info` printed says the daemon cannot be
// reached (nothing listens, or its socket or pipe is missing): the one
// failure that means Docker is not running.
bool docker_daemon_unreachable(std::string_view printed);

// Runs `docker info`, `docker ps -q` (only when the engine runs), `docker
// ps -a -q` and `docker volume ls -q` (only when it answered that nothing
// runs) and `tasklist`. A program that is not installed or cannot be run
// gives its empty or false value; one that did not answer gives the
// cautious one.
SystemState probe_system_state();

}  // namespace quorvane::scanner
