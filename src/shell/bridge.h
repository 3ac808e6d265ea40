#pragma once
// The native side of the page bridge, as pure functions: the request key,
// the check every call passes before it is dispatched, the script that
// delivers an event, the reply object, and the navigation policy.
#include <string>
#include <string_view>

#include "app/dispatch.h"
#include "platform/json.h"
#include "platform/result.h"

namespace quorvane::shell {

// The page's one origin. Local storage is keyed by it: it never changes.
inline constexpr std::string_view kScheme = "quorvane";
inline constexpr std::string_view kOrigin = "quorvane://app";
inline constexpr std::string_view kPageUrl = "quorvane://app/index.html";

// A fresh key from the system's secure random source: 256 bits as 64
// lower-case hex digits. Never logged.
Result<std::string> make_request_key();

// Equality that takes as long for a near miss as for a far one.
bool keys_equal(std::string_view a, std::string_view b);

// Whether `uri` belongs to the page's own origin (scheme, host, no port, no
// user part).
bool is_app_origin(std::string_view uri);

// The page URL with the key in its fragment.
std::string page_url_with_key(std::string_view key);

struct Call {
  std::string cmd;
  Json args;      // an object ({} when the page sent none)
  std::string id;  // the page's name for the call: its answer comes back under it
};

// How long a call's id may be, and its characters (letters, digits, "-",
// "_", ":", "."): the page makes it from a random prefix and a counter.
inline constexpr size_t kMaxCallIdLength = 128;

// Checks a message of the page (as app::parse_call_text read it) before
// anything runs: the page must be at our origin, the message must be {key,
// cmd, args, id} and the key must be this run's. The refusal text never holds the key.
Result<Call> accept_call(std::string_view page_uri, const Json& message, std::string_view key);

// The script that delivers an event to the page, built from JSON texts only
// (every non-ASCII character escaped), so no event name or payload can be
// read as code.
std::string event_script(std::string_view event, const Json& payload);

// The script that hands the page a command's answer: the reply object (see
// reply_object) as a JSON string under the call's id, for the page to parse.
// A reply comes back this way, never as the message's own reply value: that
// value must be made while the message is being handled, and a command may
// run for much longer than that.
std::string answer_script(std::string_view id, std::string_view reply_object_text);

// What the message itself is answered with when its command was queued:
// {"queued":true}. The answer follows through answer_script.
std::string queued_object();

// The object a call's promise resolves with: {"ok":true,"value":...} or
// {"ok":false,"error":"..."}.
std::string reply_object(const app::Reply& reply);
std::string refusal_object(std::string_view error);

// What happens to a navigation of the web view.
enum class NavigationDecision { Allow, Refuse, OpenExternally };

struct NavigationRequest {
  std::string_view uri;
  bool new_window = false;   // a target=_blank click and the like
  bool link_click = false;   // the user clicked a link (not a script, not a form)
  bool meta_or_alt = false;  // with Meta (Super) or Alt held
};

// Our own origin stays in the view; a clicked mail, telephone or web link
// goes to the system's handler; everything else is refused.
NavigationDecision decide_navigation(const NavigationRequest& request);

// The link opener's fixed scope: "mailto:", "tel:", "http://" or "https://".
bool opener_scheme_allowed(std::string_view url);

}  // namespace quorvane::shell
