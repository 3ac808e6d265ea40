#pragma once
// The one program runner of the system. Programs start directly (never through
// a shell) with fixed arguments, an empty standard input and standard error
// dropped; standard output is captured and decoded as UTF-8.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvane::platform {

struct RunOptions {
  std::optional<std::filesystem::path> working_dir;
  // Set (or replace) these variables for the child.
  std::vector<std::pair<std::string, std::string>> extra_env;
  // Remove these variables from the child's environment.
  std::vector<std::string> unset_env;
  // No program may hold a command forever: after this the child's whole
  // process group is killed and what it printed so far is kept.
  std::chrono::milliseconds time_limit{std::chrono::seconds(60)};
};

struct RunResult {
  bool started = false;    // false when the program could not be found or started
  bool timed_out = false;
  int exit_code = -1;      // -1 when it ended by a signal or never started
  std::string out;         // standard output, invalid UTF-8 replaced

  std::vector<std::string> lines() const;
};

// Looks the program up in the absolute entries of PATH (a name holding '/' is
// taken as it is).
std::optional<std::filesystem::path> find_program(const std::string& program);

RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const RunOptions& options = {});

}  // namespace quorvane::platform
