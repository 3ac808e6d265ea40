/*
 * Builds the application context on a separate pthread whose stack size comes from the parts, then
 * hands the context and the shell hooks to the launcher. The job record is shared with that
 * thread, and run reads it only after pthread_join. A failure anywhere becomes one line on the
 * error stream and kFatalStatus; otherwise the launcher's exit status is returned.
 */
#include "app/startup.h"

#include <cstring>
#include <exception>
#include <iostream>
#include <pthread.h>
#include <string>

#include "app/tray.h"

namespace quorvane::app {

namespace {

// Written only by the builder thread and read only after the join, so no lock guards it.
struct ContextJob {
  const StartupParts* parts;
  shell::AssetTable assets;
  std::shared_ptr<const shell::BuiltInContext> context;
  std::string failure;
  bool failed = false;
};

// Catches every exception so none leaves the thread function and terminates the process. A null
// context also counts as a failure.
void* build_context(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  try {
    job->context = job->parts->create_context(job->assets);
    if (!job->context) {
      job->failed = true;
      job->failure = "no context was made";
    }
  } catch (const std::exception& e) {
    job->failed = true;
    job->failure = e.what();
  } catch (...) {
    job->failed = true;
    job->failure = "unknown error";
  }
  return nullptr;
}

// A fatal error is one line, whatever the error text holds.
int fatal(std::ostream& err, const std::string& message) {
  // For example, "bad\nthing" is written as "quorvane: bad thing".
  std::string line = "quorvane: " + message;
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  err << line << '\n' << std::flush;
  return kFatalStatus;
}

}  // namespace

int run(const StartupParts& parts) {
  std::ostream& err = parts.errors ? *parts.errors : std::cerr;

  shell::Hooks hooks;
  hooks.link_opener = true;
  hooks.setup = setup_tray;
  hooks.dispatch = parts.dispatch;

  ContextJob job{&parts, parts.assets ? parts.assets() : shell::AssetTable{}, nullptr, {}, false};

  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) {
    return fatal(err, std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  }
  pthread_t thread;
  int rc = pthread_attr_setstacksize(&attr, parts.context_stack_bytes);
  // pthread_create is tried only if the stack size was accepted, so rc holds the first error.
  if (rc == 0) rc = pthread_create(&thread, &attr, build_context, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) return fatal(err, std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_join(thread, nullptr);
  if (job.failed) return fatal(err, "creating the application context failed: " + job.failure);

  shell::Outcome outcome = parts.launch(std::move(job.context), std::move(hooks));
  // Only RunFailed falls through to the final fatal line.
  switch (outcome.kind) {
    case shell::Outcome::Kind::Exited: return outcome.status;
    case shell::Outcome::Kind::SetupFailed: return fatal(err, "Failed to setup app: " + outcome.error);
    case shell::Outcome::Kind::RunFailed: break;
  }
  return fatal(err, "running the application failed: " + outcome.error);
}

}  // namespace quorvane::app
