// quorvane-invoke: runs one command through the real command table, in this
// process, with the environment it is given. A developer and test tool; it is
// not part of the shipped program.
//
//   quorvane-invoke COMMAND [JSON-ARGS]
//
// Prints each emitted event as {"event":NAME,"payload":...}, then one reply
// line {"ok":true,"value":...} or {"ok":false,"error":"..."}; exits 0 or 1.
// Arguments beyond the window's bounds (depth, members, length) are refused
// with the window's text.
// QUORVANE_TEST_NOW (RFC 3339) pins the clock, for tests of time windows;
// QUORVANE_TEST_COMMAND_BUDGET_MS shortens the command's budget for programs.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <utility>

#include "app/call_text.h"
#include "app/dispatch.h"

namespace {

class PrintingSink : public quorvane::app::EventSink {
 public:
  void emit(std::string_view event, const quorvane::Json& payload) override {
    quorvane::Json line = quorvane::Json::object();
    line["event"] = std::string(event);
    line["payload"] = payload;
    std::cout << quorvane::dump_compact(line) << '\n' << std::flush;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: quorvane-invoke COMMAND [JSON-ARGS]\n";
    return 2;
  }
  if (auto settings = quorvane::app::apply_test_environment(); !settings) {
    std::cerr << "quorvane-invoke: " << settings.error() << '\n';
    return 2;
  }
  quorvane::app::Payload payload{quorvane::Json::object(), false};
  if (argc == 3) {
    // Read within the window's bounds, and refused as the window refuses.
    auto parsed = quorvane::app::parse_arguments_text(argv[2]);
    if (!parsed) {
      std::cout << "{\"ok\":false,\"error\":" << quorvane::dump_compact(quorvane::Json(parsed.error())) << "}\n";
      return 1;
    }
    payload.value = std::move(parsed).value();
    if (payload.value.is_discarded()) {
      std::cerr << "quorvane-invoke: the arguments are not JSON\n";
      return 2;
    }
  }
  PrintingSink sink;
  quorvane::app::Reply r = quorvane::app::serve(argv[1], payload, sink);
  std::cout << r.object_text_open() << "}\n";
  return r.ok ? 0 : 1;
}
