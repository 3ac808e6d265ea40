// The bridge's checks as pure functions: the key, the origin, the message,
// the event script and the navigation policy.
#include <gtest/gtest.h>

#include "shell/bridge.h"

namespace {

using namespace quorvane;
using namespace quorvane::shell;

// Has the length of a real request key, 64 characters, so only the content decides whether
// keys_equal refuses.
const std::string kKey(64, 'a');

// A discarded value marks "leave this member out", which is distinct from JSON null; that is how
// message() can build both a call with no args and one with null args.
const Json kAbsent = Json(Json::value_t::discarded);

// Adds each member only when it is given, so one helper can build every malformed call used below;
// the id defaults to a valid one.
Json message(const Json& key, const Json& cmd, const Json& args, const Json& id = "c0ffee-1") {
  Json m = Json::object();
  if (!key.is_discarded()) m["key"] = key;
  if (!cmd.is_discarded()) m["cmd"] = cmd;
  if (!args.is_discarded()) m["args"] = args;
  if (!id.is_discarded()) m["id"] = id;
  return m;
}

// 64 lowercase hex characters carry 32 bytes; two calls in a row must differ.
TEST(Bridge, RequestKeysAreLongRandomHex) {
  auto a = make_request_key();
  auto b = make_request_key();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a.value().size(), 64u);  // 256 bits
  EXPECT_EQ(a.value().find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a.value(), b.value());
}

// Equal keys match; a difference in the last character, a shorter key, or an empty string on
// either side does not.
TEST(Bridge, KeysEqual) {
  EXPECT_TRUE(keys_equal(kKey, kKey));
  EXPECT_FALSE(keys_equal(kKey, std::string(63, 'a') + "b"));
  EXPECT_FALSE(keys_equal(kKey, std::string(63, 'a')));
  EXPECT_FALSE(keys_equal(kKey, ""));
  EXPECT_FALSE(keys_equal("", kKey));
}

// The scheme must be lowercase "quorvane" and the host exactly "app", followed only by the end,
// '/', '?' or '#'; a port, user info, a longer host or the app URI embedded in another URL all
// fail.
TEST(Bridge, OnlyTheAppOriginCounts) {
  const std::pair<const char*, bool> cases[] = {
      {"quorvane://app/index.html", true},
      {"quorvane://app/index.html#key=1", true},
      {"quorvane://app/", true},
      {"quorvane://app", true},
      {"quorvane://app?x", true},
      {"quorvane://app.evil/index.html", false},
      {"quorvane://app@evil/index.html", false},
      {"quorvane://app:8080/index.html", false},
      {"quorvane://apps/index.html", false},
      {"quorvane://other/index.html", false},
      {"QUORVANE://app/index.html", false},
      {"http://127.0.0.1/index.html", false},
      {"https://example.com/quorvane://app/", false},
      {"file:///index.html", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& [uri, ok] : cases) EXPECT_EQ(is_app_origin(uri), ok) << uri;
}

TEST(Bridge, AcceptsAWellFormedCallFromThePage) {
  // A well-formed call carries the current key, a text command, optional args and a text id, and
  // comes from the app origin.
  auto c = accept_call("quorvane://app/index.html", message(kKey, "scan_storage", Json{{"a", 1}}), kKey);
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c.value().cmd, "scan_storage");
  EXPECT_EQ(c.value().args, (Json{{"a", 1}}));
  EXPECT_EQ(c.value().id, "c0ffee-1");
  // An id of exactly kMaxCallIdLength characters is still accepted; one character more is refused
  // below.
  const std::string longest(kMaxCallIdLength, 'z');
  auto long_id = accept_call("quorvane://app/index.html", message(kKey, "x", kAbsent, longest), kKey);
  ASSERT_TRUE(long_id);
  EXPECT_EQ(long_id.value().id, longest);
  // Letters, digits and the characters _ . : - are all allowed in an id.
  EXPECT_TRUE(accept_call("quorvane://app/index.html", message(kKey, "x", kAbsent, "A_z.9:-"), kKey));
  // Both a missing args member and a null one come back as an empty object.
  auto no_args = accept_call("quorvane://app/index.html", message(kKey, "x", kAbsent), kKey);
  ASSERT_TRUE(no_args);
  EXPECT_EQ(no_args.value().args, Json::object());
  auto null_args = accept_call("quorvane://app/index.html", message(kKey, "x", nullptr), kKey);
  ASSERT_TRUE(null_args);
  EXPECT_EQ(null_args.value().args, Json::object());
}

TEST(Bridge, RefusesWithoutTheKeyOrFromAnotherOrigin) {
  struct Case {
    const char* what;
    std::string uri;
    Json msg;
  };
  // Each case breaks one rule: a bad key, origin, message shape, command or id.
  const Case cases[] = {
      {"no key", "quorvane://app/index.html", message(kAbsent, "x", Json::object())},
      {"empty key", "quorvane://app/index.html", message("", "x", Json::object())},
      {"wrong key", "quorvane://app/index.html", message(std::string(64, 'b'), "x", Json::object())},
      {"key prefix", "quorvane://app/index.html", message(std::string(32, 'a'), "x", Json::object())},
      {"key not text", "quorvane://app/index.html", message(Json::array({kKey}), "x", Json::object())},
      {"other origin", "http://127.0.0.1:1420/index.html", message(kKey, "x", Json::object())},
      {"look-alike host", "quorvane://app.example/index.html", message(kKey, "x", Json::object())},
      {"no page", "", message(kKey, "x", Json::object())},
      {"not an object", "quorvane://app/index.html", Json("x")},
      {"no command", "quorvane://app/index.html", message(kKey, kAbsent, Json::object())},
      {"command not text", "quorvane://app/index.html", message(kKey, 7, Json::object())},
      {"no id", "quorvane://app/index.html", message(kKey, "x", Json::object(), kAbsent)},
      {"empty id", "quorvane://app/index.html", message(kKey, "x", Json::object(), "")},
      {"id not text", "quorvane://app/index.html", message(kKey, "x", Json::object(), 7)},
      {"id too long", "quorvane://app/index.html",
       message(kKey, "x", Json::object(), std::string(kMaxCallIdLength + 1, 'z'))},
      {"id with a quote", "quorvane://app/index.html", message(kKey, "x", Json::object(), "a\"b")},
      {"id with a space", "quorvane://app/index.html", message(kKey, "x", Json::object(), "a b")},
  };
  for (const Case& c : cases) {
    auto r = accept_call(c.uri, c.msg, kKey);
    ASSERT_FALSE(r) << c.what;
    // rfind(..., 0) == 0 tests for a prefix: every refusal begins "Refused: ", and none repeats
    // the expected key.
    EXPECT_EQ(r.error().rfind("Refused: ", 0), 0u) << c.what;
    EXPECT_EQ(r.error().find(kKey), std::string::npos) << c.what;
  }
}

// Splits a delivered script back into its two JSON texts, or fails.
bool split_script(const std::string& script, Json& event, Json& payload) {
  // The event script must begin with this head and end with this tail, both exactly as
  // event_script writes them.
  const std::string head = "window.dispatchEvent(new CustomEvent(\"quorvane:event\",{detail:{event:";
  const std::string tail = "}}))";
  // The size check makes sure the head and tail do not overlap before the tail is compared at the
  // end.
  if (script.rfind(head, 0) != 0 || script.size() < head.size() + tail.size() ||
      script.compare(script.size() - tail.size(), tail.size(), tail) != 0) {
    return false;
  }
  std::string middle = script.substr(head.size(), script.size() - head.size() - tail.size());
  // Every ",payload:" is tried in turn because the event text itself may contain that word; a
  // split inside the event's JSON string leaves an unterminated string that fails to parse, so
  // only the true boundary succeeds.
  for (size_t at = middle.find(",payload:"); at != std::string::npos; at = middle.find(",payload:", at + 1)) {
    // Parsing with exceptions turned off returns a discarded value on bad input instead of
    // throwing.
    Json e = Json::parse(middle.substr(0, at), nullptr, false);
    // 9 is the length of ",payload:".
    Json p = Json::parse(middle.substr(at + 9), nullptr, false);
    if (!e.is_discarded() && e.is_string() && !p.is_discarded()) {
      event = e;
      payload = p;
      return true;
    }
  }
  return false;
}

TEST(Bridge, EventScriptIsBuiltFromJsonOnly) {
  // Each text is used both as the event name and inside the payload, so both places get the same
  // escaping.
  const std::string hostile[] = {
      "scan-progress",
      "\"}}));alert(1);//",
      "</script><script>alert(1)</script>",
      "line\nbreak\rand\ttab",
      "\xE2\x80\xA8 and \xE2\x80\xA9 separators",
      "back\\slash and ' quote and ` tick and ${x}",
      std::string("nul\0byte", 8),
      "\xff\xfe invalid UTF-8",
      ",payload:{}}}));alert(1);//",
  };
  for (const auto& text : hostile) {
    Json payload = Json{{"message", text}, {"list", Json::array({text, 1, nullptr})}};
    std::string script = event_script(text, payload);
    // Only printable ASCII, 0x20 to 0x7e, may reach the page, so line breaks, NUL, U+2028/U+2029
    // and every non-ASCII byte must come out escaped.
    for (unsigned char c : script) ASSERT_TRUE(c >= 0x20 && c < 0x7f) << "non-ASCII or control byte in " << script;
    Json e, p;
    ASSERT_TRUE(split_script(script, e, p)) << script;
    // Dumping with the replace handler turns invalid UTF-8 into U+FFFD, so parsing the result
    // gives the value the page will see, even for the "\xff\xfe" text.
    const std::string clean = Json(text).dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
    EXPECT_EQ(e, Json::parse(clean)) << script;
    EXPECT_EQ(p["message"], Json::parse(clean)) << script;
    EXPECT_EQ(p["list"][0], Json::parse(clean)) << script;
  }
  // With a null payload the script is fully fixed, which pins the exact text of the event script.
  EXPECT_EQ(event_script("trigger-scan", nullptr),
            "window.dispatchEvent(new CustomEvent(\"quorvane:event\",{detail:{event:\"trigger-scan\",payload:null}}))");
}

TEST(Bridge, AnswerScriptCarriesTheReplyAsText) {
  // The answer script wraps the JSON-encoded id and the reply, the reply passed as a JSON string
  // rather than spliced in as an object.
  const std::string head = "window.dispatchEvent(new CustomEvent(\"quorvane:answer\",{detail:{id:";
  const std::string tail = "}}))";
  // The replies cover a plain value, a hostile refusal text, a value holding script-breaking
  // characters, and a raw object holding an invalid byte.
  const std::string replies[] = {
      reply_object(app::Reply{true, "{\"a\":1}"}),
      refusal_object("\"}}));alert(1);//"),
      reply_object(app::Reply{true, Json("</script>\xE2\x80\xA8 \xff\xfe ${x}`").dump(-1, ' ', false,
                                                                                     nlohmann::detail::error_handler_t::replace)}),
      "{\"ok\":true,\"value\":\"\xff invalid\"}",
  };
  for (const auto& reply : replies) {
    std::string script = answer_script("c0ffee-7", reply);
    for (unsigned char c : script) ASSERT_TRUE(c >= 0x20 && c < 0x7f) << "non-ASCII or control byte in " << script;
    ASSERT_EQ(script.rfind(head, 0), 0u) << script;
    ASSERT_EQ(script.compare(script.size() - tail.size(), tail.size(), tail), 0) << script;
    std::string middle = script.substr(head.size(), script.size() - head.size() - tail.size());
    const std::string sep = ",reply:";
    size_t at = middle.find(sep);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(Json::parse(middle.substr(0, at)), Json("c0ffee-7"));
    Json text = Json::parse(middle.substr(at + sep.size()));
    ASSERT_TRUE(text.is_string());
    // What the page parses is the reply object, invalid bytes replaced.
    const std::string clean = Json(reply).dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
    EXPECT_EQ(text, Json::parse(clean));
    // Even after invalid bytes are replaced, the reply text must still parse into an object.
    Json parsed = Json::parse(text.get<std::string>(), nullptr, false);
    EXPECT_TRUE(parsed.is_object()) << text;
  }
  EXPECT_EQ(Json::parse(queued_object()), (Json{{"queued", true}}));
}

TEST(Bridge, ReplyObjects) {
  // On success the Reply's text is spliced in raw as "value", so it must already be valid JSON.
  EXPECT_EQ(reply_object(app::Reply{true, "{\"a\":1}"}), "{\"ok\":true,\"value\":{\"a\":1}}");
  EXPECT_EQ(reply_object(app::Reply{true, "null"}), "{\"ok\":true,\"value\":null}");
  // A third field of the Reply, when given, is spliced in raw as "left_out".
  EXPECT_EQ(reply_object(app::Reply{true, "[]", R"([{"place":"/mnt/nas","reason":"does not answer"}])"}),
            R"({"ok":true,"value":[],"left_out":[{"place":"/mnt/nas","reason":"does not answer"}]})");
  // On failure the text, already a JSON string, becomes "error".
  EXPECT_EQ(reply_object(app::Reply{false, "\"Command x not found\""}), "{\"ok\":false,\"error\":\"Command x not found\"}");
  // refusal_object takes plain text and encodes it itself, quotes and line breaks included.
  Json r = Json::parse(refusal_object("say \"no\"\n"));
  EXPECT_EQ(r, (Json{{"ok", false}, {"error", "say \"no\"\n"}}));
}

TEST(Bridge, NavigationPolicy) {
  using D = NavigationDecision;
  struct Case {
    const char* uri;
    bool new_window, click, meta_or_alt;
    D expected;
  };
  const Case cases[] = {
      {"quorvane://app/index.html", false, false, false, D::Allow},
      {"quorvane://app/index.html#frag", false, false, false, D::Allow},
      {"quorvane://app/index.html", true, true, false, D::Refuse},  // no second view, even of our page
      {"https://example.com/", false, false, false, D::Refuse},   // a script navigating away
      {"https://example.com/", false, true, false, D::OpenExternally},
      {"https://example.com/", true, true, false, D::OpenExternally},
      {"http://example.com/", true, true, false, D::OpenExternally},
      {"mailto:someone@example.com", true, true, false, D::OpenExternally},
      {"tel:+123456", false, true, false, D::OpenExternally},
      {"https://example.com/", true, true, true, D::Refuse},  // Meta or Alt: left alone
      {"https://example.com/", true, false, false, D::Refuse},  // window.open and the like
      {"file:///etc/passwd", true, true, false, D::Refuse},
      {"javascript:alert(1)", false, true, false, D::Refuse},
      {"ftp://example.com/", true, true, false, D::Refuse},
      {"quorvane://other/index.html", false, true, false, D::Refuse},
      {"HTTPS://example.com/", true, true, false, D::Refuse},
  };
  for (const Case& c : cases) {
    // The fields are given in declaration order: uri, new_window, click, meta_or_alt.
    NavigationRequest r{c.uri, c.new_window, c.click, c.meta_or_alt};
    EXPECT_EQ(decide_navigation(r), c.expected) << c.uri << " new_window=" << c.new_window << " click=" << c.click;
  }
}

}  // namespace
