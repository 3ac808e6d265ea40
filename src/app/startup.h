#pragma once
// The start-up: builds the application context once, on a thread of its own
// with an 8 MiB stack, then hands it to the window shell, whose event loop
// runs on the main thread until the application exits.
#include <cstddef>
#include <functional>
#include <memory>
#include <ostream>

#include "shell/shell.h"

namespace quorvane::app {

inline constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;
inline constexpr int kFatalStatus = 101;

struct StartupParts {
  std::function<shell::AssetTable()> assets;  // the embedded page
  std::function<std::shared_ptr<const shell::BuiltInContext>(shell::AssetTable)> create_context;
  shell::Launcher launch;
  shell::Dispatcher dispatch;
  std::size_t context_stack_bytes = kContextStackBytes;
  std::ostream* errors = nullptr;  // standard error when null
};

// Runs the application; the exit status it asked for, or 101 after a fatal
// error at start-up (one line on `errors`). Reads no command line.
int run(const StartupParts& parts);

}  // namespace quorvane::app
