/*
 * Matches a page call to a row of a command table, turns the payload object's members into typed
 * arguments, and runs the row's body into a Reply. dispatch_command converts each declared key
 * through convert and refuses the first one that is missing, of the wrong kind or out of range,
 * with a message naming the key, the command and the reason. The helpers above convert word that
 * reason. The body then runs in a fitted pool under one program budget and a left-out record, and
 * its result, error or exception becomes the reply.
 */
#include "app/dispatch.h"

#include <charconv>
#include <cmath>
#include <exception>
#include <iostream>

#include "platform/folders.h"
#include "platform/left_out.h"
#include "platform/pool.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/time.h"
#include "platform/walk.h"

namespace quorvane::app {

namespace {

using platform::fill;

// This is the expected kind as refusals name it. AppHandle is never converted from the payload, so
// it names nothing.
const char* wanted(ArgKind k) {
  switch (k) {
    case ArgKind::Text: return "a string";
    case ArgKind::U32: return "u32";
    case ArgKind::U64: return "u64";
    case ArgKind::I64: return "i64";
    case ArgKind::F64:
    case ArgKind::OptF64: return "f64";
    case ArgKind::AppHandle: return "";
  }
  return "";
}

// A float as the JSON reader shows it: plain digits, never an exponent, and
// always a decimal point.
std::string float_text(double d) {
  std::string s;
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  char buf[400];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  s.assign(buf, ptr);
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

std::string escaped_string(const std::string& raw) {
  std::string s = platform::sanitize_utf8(raw);
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          static const char* hex = "0123456789abcdef";
          out += "\\u{";
          if (c >= 0x10) out += hex[c >> 4];
          out += hex[c & 15];
          out += "}";
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += "\"";
  return out;
}

std::string unexpected(const Json& v) {
  switch (v.type()) {
    case Json::value_t::string: return "string " + escaped_string(v.get_ref<const std::string&>());
    case Json::value_t::number_integer: return "integer `" + platform::format_int(v.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned: return "integer `" + platform::format_uint(v.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + float_text(v.get<double>()) + "`";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::null: return "null";
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

// These join into messages such as: invalid type: string "x", expected u64, when a number was
// wanted, or invalid value: integer `-1`, expected u32, when the type fits but the number does
// not.
std::string invalid_type(const Json& v, ArgKind k) { return fill("invalid type: {}, expected {}", {unexpected(v), wanted(k)}); }
std::string invalid_value(const Json& v, ArgKind k) {
  return fill("invalid value: {}, expected {}", {unexpected(v), wanted(k)});
}

// Converts one member; the reason of a refusal otherwise.
Result<ArgValue> convert(const Json& v, ArgKind kind) {
  // The JSON reader stores non-negative integers as unsigned, so only a signed one can be
  // negative. The unsigned test keeps a value above INT64_MAX from reading as negative through
  // get<int64_t>.
  const bool is_int = v.is_number_integer();  // signed or unsigned
  const bool is_neg = v.is_number_integer() && !v.is_number_unsigned() && v.get<std::int64_t>() < 0;
  switch (kind) {
    case ArgKind::Text:
      if (v.is_string()) return ArgValue(v.get<std::string>());
      return Err{invalid_type(v, kind)};
    case ArgKind::U32: {
      if (!is_int) return Err{invalid_type(v, kind)};
      if (is_neg) return Err{invalid_value(v, kind)};
      std::uint64_t u = v.get<std::uint64_t>();
      // 4294967295 is the largest value accepted. 4294967296 is refused as an invalid value, not
      // truncated.
      if (u > 0xFFFFFFFFull) return Err{invalid_value(v, kind)};
      return ArgValue(static_cast<std::uint32_t>(u));
    }
    case ArgKind::U64:
      if (!is_int) return Err{invalid_type(v, kind)};
      if (is_neg) return Err{invalid_value(v, kind)};
      return ArgValue(v.get<std::uint64_t>());
    case ArgKind::I64:
      if (!is_int) return Err{invalid_type(v, kind)};
      // Only an unsigned value can exceed the signed range, so 9223372036854775808 is refused,
      // while any signed integer fits as it is.
      if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
        return Err{invalid_value(v, kind)};
      return ArgValue(v.get<std::int64_t>());
    case ArgKind::F64:
      if (v.is_number()) return ArgValue(v.get<double>());
      return Err{invalid_type(v, kind)};
    case ArgKind::OptF64:
      // A null here is read like a missing key: it gives the empty alternative, which opt_f64
      // returns as nullopt.
      if (v.is_null()) return ArgValue(std::monostate{});
      if (v.is_number()) return ArgValue(v.get<double>());
      return Err{invalid_type(v, kind)};
    case ArgKind::AppHandle: return ArgValue(std::monostate{});
  }
  return Err{"unknown kind"};
}

// The error text is stored as a JSON string literal, so Reply::json is valid JSON on both paths;
// error_text turns it back into plain text.
Reply failure(const std::string& text) { return Reply{false, dump_compact(Json(text))}; }

}  // namespace

std::string Reply::object_text_open() const {
  if (!ok) return "{\"ok\":false,\"error\":" + json;
  std::string text = "{\"ok\":true,\"value\":" + json;
  if (!left_out.empty()) text += ",\"left_out\":" + left_out;
  return text;
}

std::string Reply::error_text() const {
  if (ok) return {};
  // The text is parsed without exceptions, so text that is not JSON comes back discarded and the
  // raw json is returned instead.
  Json j = Json::parse(json, nullptr, false);
  return j.is_string() ? j.get<std::string>() : json;
}

Reply not_found_reply(std::string_view name) {
  return failure(fill("Command {} not found", {platform::sanitize_utf8(name)}));
}

std::optional<Reply> dispatch_command(const std::vector<Command>& table, std::string_view name,
                                      const Payload& payload, EventSink& sink) {
  // The search is linear and stops at the first row with the name.
  const Command* cmd = nullptr;
  for (const auto& c : table) {
    if (c.name == name) {
      cmd = &c;
      break;
    }
  }
  if (cmd == nullptr) return std::nullopt;

  const std::string cname(cmd->name);
  std::vector<ArgValue> values;
  values.reserve(cmd->args.size());
  for (const ArgSpec& spec : cmd->args) {
    // The handle takes a slot of its own so that each value's index still equals its spec's
    // position, which the rows' accessors rely on. Args::app returns the sink, not this value.
    if (spec.kind == ArgKind::AppHandle) {
      values.emplace_back(std::monostate{});
      continue;
    }
    auto refuse = [&](const std::string& reason) {
      return failure(fill("invalid args `{}` for command `{}`: {}", {spec.key, cname, reason}));
    };
    // A bytes payload fails only at the first key that needs a value, so a command with no
    // arguments, or with only the handle, still runs on one.
    if (payload.is_bytes) {
      return refuse(fill("command {} expected a value for key {} but the IPC call used a bytes payload",
                         {cname, spec.key}));
    }
    const Json* member = nullptr;
    // A payload that is not an object finds no members, so its first required key is refused as
    // missing.
    if (payload.value.is_object()) {
      auto it = payload.value.find(spec.key);
      if (it != payload.value.end()) member = &*it;
    }
    if (member == nullptr) {
      if (spec.kind == ArgKind::OptF64) {
        values.emplace_back(std::monostate{});
        continue;
      }
      return refuse(fill("command {} missing required key {}", {cname, spec.key}));
    }
    auto converted = convert(*member, spec.kind);
    if (!converted) return refuse(converted.error());
    values.push_back(std::move(converted).value());
  }

  Args args(std::move(values), sink);
  // However many programs the body runs, together they get one budget: a
  // command with several hung tools still answers within it.
  platform::CommandBudget budget(platform::command_budget_length());
  // What the body leaves out, wherever it does, goes with its answer.
  platform::LeftOutRecord left_out;
  // Failures carry no left_out list: only a successful reply gets the places recorded while its
  // body ran.
  auto with_left_out = [&left_out](Reply reply) {
    if (!reply.ok) return reply;
    const auto places = left_out.places();
    if (places.empty()) return reply;
    Json list = Json::array();
    for (const auto& p : places) list.push_back(Json{{"place", p.place}, {"reason", p.reason}});
    reply.left_out = dump_compact(list);
    return reply;
  };
  // The handles the walks share, fitted to the open-file limit once for the command.
  platform::fit_handle_share();
  // A pool that could not start its threads would end the program: the
  // body runs on the threads that can be started.
  return platform::in_fitted_pool([&]() -> Reply {
    try {
      // When text_body is set, body is not called, and the text is sent unchanged as the value, so
      // it must already be compact JSON.
      if (cmd->text_body) {
        Result<std::string> text = cmd->text_body(args);
        if (!text) return failure(text.error());
        return with_left_out(Reply{true, std::move(text).value()});
      }
      Result<Json> result = cmd->body(args);
      if (!result) return failure(result.error());
      return with_left_out(Reply{true, dump_compact(result.value())});
    } catch (const std::exception& e) {
      // An exception escaping a body is logged and answered as a failure naming the command, with
      // its message made valid UTF-8, instead of propagating.
      std::cerr << "quorvane: command " << cname << " failed unexpectedly: " << e.what() << std::endl;
      return failure("Internal error in " + cname + ": " + platform::sanitize_utf8(e.what()));
    } catch (...) {
      std::cerr << "quorvane: command " << cname << " failed unexpectedly" << std::endl;
      return failure("Internal error in " + cname);
    }
  });
}

Status apply_test_environment() {
  // An empty variable counts as unset. A time that does not parse is refused before the budget
  // variable is read.
  if (auto pinned = platform::env("QUORVANE_TEST_NOW"); pinned && !pinned->empty()) {
    auto t = platform::parse_rfc3339(*pinned);
    if (!t) return Err{"QUORVANE_TEST_NOW is not an RFC 3339 time"};
    platform::set_test_now(*t);
  }
  if (auto budget = platform::env("QUORVANE_TEST_COMMAND_BUDGET_MS"); budget && !budget->empty()) {
    auto ms = platform::parse_unsigned(*budget);
    // The cap is one day: 24 × 3600 × 1000 = 86,400,000 ms. A larger or unreadable value is
    // refused with the same text.
    if (!ms || *ms > 24ull * 3600 * 1000) return Err{"QUORVANE_TEST_COMMAND_BUDGET_MS is not a number of milliseconds"};
    platform::set_command_budget_length(std::chrono::milliseconds(static_cast<long long>(*ms)));
  }
  return ok_status();
}

Reply serve(std::string_view name, const Payload& payload, EventSink& sink) {
  if (auto r = dispatch_command(command_table(), name, payload, sink)) return std::move(*r);
  return not_found_reply(name);
}

}  // namespace quorvane::app
