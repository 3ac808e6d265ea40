#pragma once
// The command layer: the table of named commands and the dispatcher that
// matches a page call, decodes its arguments and answers with JSON.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/json.h"
#include "platform/result.h"

namespace quorvane::app {

enum class ArgKind { Text, U32, U64, I64, F64, OptF64, AppHandle };

struct ArgSpec {
  const char* key;
  ArgKind kind;
};

// Where a body sends its events ("scan-progress"); the application handle of
// an injected argument.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view event, const Json& payload) = 0;
};

using ArgValue = std::variant<std::monostate, std::string, std::uint32_t, std::uint64_t, std::int64_t, double>;

class Args {
 public:
  Args(std::vector<ArgValue> values, EventSink& sink) : values_(std::move(values)), sink_(sink) {}
  const std::string& text(size_t i) const { return std::get<std::string>(values_.at(i)); }
  std::uint32_t u32(size_t i) const { return std::get<std::uint32_t>(values_.at(i)); }
  std::uint64_t u64(size_t i) const { return std::get<std::uint64_t>(values_.at(i)); }
  std::int64_t i64(size_t i) const { return std::get<std::int64_t>(values_.at(i)); }
  double f64(size_t i) const { return std::get<double>(values_.at(i)); }
  std::optional<double> opt_f64(size_t i) const {
    const auto& v = values_.at(i);
    if (std::holds_alternative<double>(v)) return std::get<double>(v);
    return std::nullopt;
  }
  EventSink& app() const { return sink_; }

 private:
  std::vector<ArgValue> values_;
  EventSink& sink_;
};

using Body = std::function<Result<Json>(const Args&)>;
// A body whose answer is already compact JSON text: a reply as large as a
// whole scan is then never held as a JSON tree and as its text at once.
using TextBody = std::function<Result<std::string>(const Args&)>;

struct Command {
  std::string_view name;
  std::vector<ArgSpec> args;
  Body body;
  TextBody text_body = {};  // used instead of `body` when set
};

// Every command the page can call, in one list.
const std::vector<Command>& command_table();

// What the page sent: a JSON value, or raw bytes.
struct Payload {
  Json value;
  bool is_bytes = false;
};

struct Reply {
  bool ok;
  std::string json;  // the result's compact JSON, or the error as a JSON string
  // For an answer that had to leave places out: the compact JSON list of
  // them, each {"place": ..., "reason": ...}, sent beside the value as
  // "left_out". Empty when nothing was left out.
  std::string left_out = {};
  // The plain error text, for a failure.
  std::string error_text() const;
  // The reply as the page reads it: {"ok":true,"value":...} (with
  // "left_out" when set) or {"ok":false,"error":...}, without its closing
  // brace, so that a transport can add members of its own.
  std::string object_text_open() const;
};

// Serves one call against `table`. Returns nullopt when the name matches no
// command; the caller then answers not_found_reply(name).
std::optional<Reply> dispatch_command(const std::vector<Command>& table, std::string_view name,
                                      const Payload& payload, EventSink& sink);

// The same against the program's own table, with the not-found answer folded in.
Reply serve(std::string_view name, const Payload& payload, EventSink& sink);

Reply not_found_reply(std::string_view name);

// For the test tools only (quorvane-invoke, the dev server), never the
// desktop program: QUORVANE_TEST_NOW (RFC 3339) pins the clock and
// QUORVANE_TEST_COMMAND_BUDGET_MS sets the length of each command's budget
// for its programs. The refusal names the variable that is not readable.
Status apply_test_environment();

// Helpers for table rows: a body's typed result as a JSON reply.
template <class T>
Result<Json> reply(Result<T> r) {
  if (!r) return Err{r.error()};
  return Json(std::move(r).value());
}
template <class T>
Result<Json> reply_value(T v) {
  return Json(std::move(v));
}

}  // namespace quorvane::app
