#include "shell/bridge.h"

#include <cerrno>
#include <sys/random.h>

#include "platform/text.h"

namespace quorvane::shell {

Result<std::string> make_request_key() {
  unsigned char bytes[32];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err{"the system's random source is not available"};
    }
    got += static_cast<size_t>(n);
  }
  static const char* hex = "0123456789abcdef";
  std::string key;
  for (unsigned char b : bytes) {
    key += hex[b >> 4];
    key += hex[b & 15];
  }
  return key;
}

bool keys_equal(std::string_view a, std::string_view b) {
  // The length of a key is no secret; its digits are.
  if (a.size() != b.size()) return false;
  volatile unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff = diff | (static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]));
  return diff == 0;
}

bool is_app_origin(std::string_view uri) {
  // "quorvane://app" followed by the path, query or fragment; anything else
  // after the host ("@", ":", ".", more letters) is another origin.
  if (!platform::starts_with(uri, kOrigin)) return false;
  std::string_view rest = uri.substr(kOrigin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

std::string page_url_with_key(std::string_view key) { return std::string(kPageUrl) + "#key=" + std::string(key); }

namespace {

bool valid_call_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxCallIdLength) return false;
  for (char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_' || c == ':' || c == '.';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

Result<Call> accept_call(std::string_view page_uri, const Json& message, std::string_view key) {
  if (!is_app_origin(page_uri)) return Err{"Refused: the call did not come from the application's page"};
  if (!message.is_object()) return Err{"Refused: a call must be an object with key, cmd and args"};
  auto k = message.find("key");
  if (k == message.end() || !k->is_string() || !keys_equal(k->get_ref<const std::string&>(), key)) {
    return Err{"Refused: the call does not carry this run's request key"};
  }
  auto c = message.find("cmd");
  if (c == message.end() || !c->is_string()) return Err{"Refused: the call names no command"};
  auto i = message.find("id");
  if (i == message.end() || !i->is_string() || !valid_call_id(i->get_ref<const std::string&>())) {
    return Err{"Refused: the call carries no valid id"};
  }
  Call call;
  call.cmd = c->get<std::string>();
  auto a = message.find("args");
  call.args = (a == message.end() || a->is_null()) ? Json::object() : *a;
  call.id = i->get<std::string>();
  return call;
}

namespace {

// JSON as pure ASCII: no raw line separators (U+2028, U+2029) or invalid
// bytes can reach the script source.
std::string ascii_json(const Json& j) { return j.dump(-1, ' ', true, nlohmann::detail::error_handler_t::replace); }

}  // namespace

std::string event_script(std::string_view event, const Json& payload) {
  return "window.dispatchEvent(new CustomEvent(\"quorvane:event\",{detail:{event:" +
         ascii_json(Json(platform::sanitize_utf8(event))) + ",payload:" + ascii_json(payload) + "}}))";
}

std::string answer_script(std::string_view id, std::string_view reply_object_text) {
  // A string the page parses: cheaper for the web process than a script
  // literal of the same size, and a reply that is not valid UTF-8 still
  // arrives (with replacement characters) instead of failing to compile.
  return "window.dispatchEvent(new CustomEvent(\"quorvane:answer\",{detail:{id:" +
         ascii_json(Json(platform::sanitize_utf8(id))) + ",reply:" + ascii_json(Json(std::string(reply_object_text))) +
         "}}))";
}

std::string queued_object() { return "{\"queued\":true}"; }

std::string reply_object(const app::Reply& reply) {
  // reply.json is already JSON: the value, or the error as a JSON string.
  return reply.object_text_open() + "}";
}

std::string refusal_object(std::string_view error) {
  return "{\"ok\":false,\"error\":" + dump_compact(Json(platform::sanitize_utf8(error))) + "}";
}

bool opener_scheme_allowed(std::string_view url) {
  return platform::starts_with(url, "mailto:") || platform::starts_with(url, "tel:") ||
         platform::starts_with(url, "http://") || platform::starts_with(url, "https://");
}

NavigationDecision decide_navigation(const NavigationRequest& r) {
  if (!r.new_window && is_app_origin(r.uri)) return NavigationDecision::Allow;
  if (r.link_click && !r.meta_or_alt && opener_scheme_allowed(r.uri)) return NavigationDecision::OpenExternally;
  return NavigationDecision::Refuse;
}

}  // namespace quorvane::shell
