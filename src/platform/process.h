#pragma once
// The one program runner of the system. Programs start directly (never through
// a shell) with fixed arguments, an empty standard input and standard error
// dropped (or only watched: RunOptions::watch_errors); standard output is
// captured and decoded as UTF-8.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvane::platform {

// No tool this system runs prints anywhere near this much; a program that
// goes past either bound is ended and only its complete lines (ended by a
// line feed or a NUL) before the bound are kept, so a tool that prints
// without end cannot exhaust memory, and no cut-off line is parsed.
inline constexpr std::size_t kMaxOutputBytes = 4u << 20;      // decoded bytes
inline constexpr std::size_t kMaxOutputLines = 128u * 1024u;  // every kept line costs a string when split
inline constexpr std::size_t kMaxErrorHeadBytes = 4096;

struct RunOptions {
  std::optional<std::filesystem::path> working_dir;
  // Set (or replace) these variables for the child.
  std::vector<std::pair<std::string, std::string>> extra_env;
  // Remove these variables from the child's environment.
  std::vector<std::string> unset_env;
  // No program may hold a command forever: after this the child's whole
  // process group is killed and what it printed so far is kept. Within a
  // command the command's budget can end it sooner (CommandBudget).
  std::chrono::milliseconds time_limit{std::chrono::seconds(60)};
  // A program that belongs to no command (the link opener's handler) is not
  // held to the budget of whatever command happens to run meanwhile.
  bool outside_command = false;
  // Standard error is read (and dropped) instead of going to /dev/null, so
  // that `printed_errors` tells whether the program complained. For a tool
  // that exits 0 after warning it could not read everything.
  bool watch_errors = false;
};

// Why a program did not start. Most callers only need `started`; a caller
// for whom a missing program means something else than a start that failed
// for want of time or resources tells them apart.
enum class NotStarted {
  NotFound,         // no such program on PATH (or at the path given)
  CannotStart,      // found, but the system would not run it (not executable, bad format, ...)
  NoResources,      // no process, memory or descriptor to spare for it
  BudgetSpent,      // the command's budget for programs was spent before it
  NoWorkingFolder,  // the folder it was to run in cannot be entered
};

struct RunResult {
  bool started = false;    // false when the program could not be found or started, or the command's budget was spent
  std::optional<NotStarted> not_started;  // set exactly when `started` is false
  bool timed_out = false;
  int exit_code = -1;      // -1 when it ended by a signal or never started
  std::string out;         // standard output, invalid UTF-8 replaced
  // The output passed the bounds above: the program was ended, and `out`
  // holds its first complete lines (or NUL-ended records, for "-z" output).
  bool truncated = false;
  // With `watch_errors`: the program wrote something on standard error, and
  // the first kMaxErrorHeadBytes of it (invalid UTF-8 replaced), enough to
  // tell one complaint from another.
  bool printed_errors = false;
  std::string error_head;

  std::vector<std::string> lines() const;
};

// Looks the program up in the absolute entries of PATH (a name holding '/' is
// taken as it is).
std::optional<std::filesystem::path> find_program(const std::string& program);

RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const RunOptions& options = {});

// One time budget for all the programs a command runs, from whichever
// thread (the scan runs programs from its worker pool). The budget is spent
// while at least one of them runs, so programs side by side share it and the
// command's other work costs none of it. While it lasts, a running program
// ends when it is spent, as at its own time limit; a program started after
// that is not started at all (started == false). Process-wide, since each
// process serves one command at a time; within one, a second object changes
// nothing. Programs run with `outside_command` are not held to it.
class CommandBudget {
 public:
  explicit CommandBudget(std::chrono::milliseconds length);
  ~CommandBudget();
  CommandBudget(const CommandBudget&) = delete;
  CommandBudget& operator=(const CommandBudget&) = delete;

 private:
  bool owner_ = false;
};

// What is left of the current command's budget; none outside a command.
std::optional<std::chrono::milliseconds> command_budget_left();

// The length of a command's budget: 60 seconds, unless a test tool set
// another one for its process.
std::chrono::milliseconds command_budget_length();
void set_command_budget_length(std::chrono::milliseconds length);

}  // namespace quorvane::platform
