// quorvane-devserver: a test-only loopback server that serves the embedded
// page and carries its calls and events over HTTP, so that a headless browser
// can run the real page against the real commands. Never shipped.
//
// It listens on 127.0.0.1 at a port the system picks, makes a key for this
// run, prints one line on standard output,
//
//   http://127.0.0.1:PORT/index.html#key=KEY
//
// and serves until it is ended or its standard input (a pipe or terminal)
// closes. Commands run with the environment it was given; QUORVANE_TEST_NOW
// (RFC 3339) pins the clock and QUORVANE_TEST_COMMAND_BUDGET_MS shortens each
// command's budget for programs, as for quorvane-invoke.
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

#include "app/dispatch.h"
#include "shell/bridge.h"
#include "shell/devserver.h"

int main() {
  using namespace quorvane;
  std::signal(SIGPIPE, SIG_IGN);
  if (auto settings = quorvane::app::apply_test_environment(); !settings) {
    std::cerr << "quorvane-devserver: " << settings.error() << '\n';
    return 2;
  }
  auto key = shell::make_request_key();
  if (!key) {
    std::cerr << "quorvane-devserver: " << key.error() << '\n';
    return 1;
  }
  auto listener = shell::listen_loopback();
  if (!listener) {
    std::cerr << "quorvane-devserver: " << listener.error() << '\n';
    return 1;
  }
  shell::DevServerConfig config;
  config.assets = shell::page_assets();
  config.key = key.value();
  config.port = listener.value().port;
  config.dispatch = [](std::string_view name, const app::Payload& payload, app::EventSink& sink) {
    return app::serve(name, payload, sink);
  };
  // Standard input that can close (a pipe, a terminal) ends the server when
  // it does; /dev/null would end it at once.
  struct stat st{};
  bool watch = ::fstat(STDIN_FILENO, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || ::isatty(STDIN_FILENO));
  std::cout << "http://127.0.0.1:" << config.port << "/index.html#key=" << config.key << '\n' << std::flush;
  shell::serve_forever(listener.value(), config, watch);
  return 0;
}
