// The text of a call, read within its bounds: by the window, the dev server
// and the test tool alike.
#include "app/call_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace quorvane::app {
namespace {

// A call whose arguments nest `depth` arrays deep, as text.
std::string nested_call(size_t depth) {
  return "{\"cmd\":\"x\",\"args\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
}

// `count` members "k0":0, "k1":0, ... as the inside of an object.
std::string members(size_t count, const std::string& prefix = "k") {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += (i ? ",\"" : "\"") + prefix + std::to_string(i) + "\":0";
  return out;
}

// A call that holds `total` members in all: "cmd", "args" and the arguments'.
std::string call_with_members(size_t total) { return "{\"cmd\":\"x\",\"args\":{" + members(total - 2) + "}}"; }

const std::string kTooDeep = "Refused: the call's arguments are nested more than 512 levels deep";
const std::string kTooMany = "Refused: the call holds more than 10000 members";
const std::string kTooLong = "Refused: the call is longer than 262144 bytes";

TEST(CallText, NestingBeyondTheBoundIsRefusedBeforeItIsBuilt) {
  auto deepest = parse_call_text(nested_call(kMaxArgumentDepth));
  ASSERT_TRUE(deepest) << deepest.error();
  // Copying what was read is what recursed; the deepest allowed call copies.
  Json copy = deepest.value().at("args");
  EXPECT_TRUE(copy.is_array());
  for (size_t depth : {size_t(kMaxArgumentDepth) + 1, size_t(60'000), size_t(100'000)}) {
    auto r = parse_call_text(nested_call(depth));
    ASSERT_FALSE(r) << depth;
    EXPECT_EQ(r.error(), kTooDeep);
    // Unclosed brackets count as much as closed ones.
    auto open = parse_call_text(std::string(depth + 1, '['));
    ASSERT_FALSE(open) << depth;
  }
  // The arguments alone have no call around them.
  const std::string args_at_bound = std::string(kMaxArgumentDepth, '[') + std::string(kMaxArgumentDepth, ']');
  EXPECT_TRUE(parse_arguments_text(args_at_bound));
  EXPECT_EQ(parse_arguments_text("[" + args_at_bound + "]").error(), kTooDeep);
  // Brackets inside strings are text, escaped quotes included.
  const std::string in_string = "{\"cmd\":\"x\",\"args\":{\"a\":\"\\\"" + std::string(60'000, '[') + "\"}}";
  auto text = parse_call_text(in_string);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(text.value()["args"]["a"].get<std::string>().size(), 60'001u);
  auto not_json = parse_call_text("{\"cmd\":");
  ASSERT_TRUE(not_json);
  EXPECT_TRUE(not_json.value().is_discarded());
}

TEST(CallText, MembersAndLengthBeyondTheirBoundsAreRefused) {
  const std::string pad_head = "{\"cmd\":\"x\",\"args\":{\"a\":\"";
  const std::string pad_tail = "\"}}";
  const std::string at_length = pad_head + std::string(kMaxCallBytes - pad_head.size() - pad_tail.size(), 'p') + pad_tail;
  struct Case {
    const char* what;
    std::string text;
    std::string refusal;  // empty: read
  };
  const std::vector<Case> cases = {
      {"members at the bound", call_with_members(kMaxCallMembers), ""},
      {"one member more", call_with_members(kMaxCallMembers + 1), kTooMany},
      {"members over several levels count together",
       "{\"cmd\":\"x\",\"args\":{\"a\":{" + members(5'000) + "},\"b\":[{" + members(5'000) + "}]}}", kTooMany},
      {"a repeated name is a member each time",
       "{\"args\":{" + members(kMaxCallMembers - 1, "") + ",\"0\":1}}", kTooMany},
      {"colons inside strings are text", "{\"cmd\":\"x\",\"args\":{\"a\":\"" + std::string(20'000, ':') + "\"}}", ""},
      {"text that is not JSON is bounded too", std::string(kMaxCallMembers + 1, ':'), kTooMany},
      {"length at the bound", at_length, ""},
      {"one byte longer", at_length + " ", kTooLong},
  };
  for (const Case& c : cases) {
    auto r = parse_call_text(c.text);
    if (c.refusal.empty()) {
      ASSERT_TRUE(r) << c.what << ": " << r.error();
      EXPECT_FALSE(r.value().is_discarded()) << c.what;
    } else {
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error(), c.refusal) << c.what;
    }
  }
  // The largest call keeps every member, in the order sent.
  auto largest = parse_call_text(call_with_members(kMaxCallMembers));
  ASSERT_TRUE(largest);
  const Json& args = largest.value().at("args");
  ASSERT_EQ(args.size(), kMaxCallMembers - 2);
  size_t i = 0;
  for (const auto& [name, value] : args.items()) {
    ASSERT_EQ(name, "k" + std::to_string(i++));
    ASSERT_EQ(value, 0);
  }
}

// Members are read without a lookup each, yet the value is the one the JSON
// library builds: a repeated name keeps its first place and its last value.
TEST(CallText, ReadsEveryTextAsTheJsonLibraryDoes) {
  const std::vector<std::string> texts = {
      R"({"b":1,"a":2})",
      R"({"a":1,"b":2,"a":3})",
      R"({"a":{"x":1,"x":[2]},"a":[{"y":null},{"y":1,"y":2}],"c":"d","a":{"z":{}}})",
      R"([1,-2,3.5,1e3,true,false,null,"s\u00e9\n",{},[],[[{"k":[]}]]])",
      "18446744073709551615",
      "-9223372036854775808",
      R"("\ud83d\ude00")",
      "  {\"a\" : [ 1 , 2 ] }\n",
      // Not JSON:
      "",
      "{",
      R"({"a":})",
      "[1,]",
      R"({"a":1,})",
      R"({"a":1}x)",
      R"({"a" 1})",
      "1e999",
      "\"\xff\"",
      R"("\ud800")",
      "{'a':1}",
      "/*c*/{}",
      "nul",
      "[1]]",
  };
  for (const std::string& t : texts) {
    auto ours = parse_arguments_text(t);
    ASSERT_TRUE(ours) << t;
    const Json theirs = Json::parse(t, nullptr, false);
    ASSERT_EQ(ours.value().is_discarded(), theirs.is_discarded()) << t;
    if (!theirs.is_discarded()) EXPECT_EQ(dump_compact(ours.value()), dump_compact(theirs)) << t;
  }
}

// The test tool reads its arguments as the window does: what would have
// crashed it (copying a value 60,000 levels deep) is refused, and the
// largest call is served.
TEST(Invoke, ArgumentsAreReadWithinTheWindowsBounds) {
  testing::TempDir home;
  const std::map<std::string, std::string> env = {{"HOME", home.path().string()}};
  const std::string rest = "\"bytesFreed\":5,\"itemsCleaned\":1";
  struct Case {
    const char* what;
    std::string args;
    int exit_code;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {"deep, then another member", "{\"x\":" + std::string(60'000, '[') + std::string(60'000, ']') + "," + rest + "}",
       1, R"({"ok":false,"error":")" + kTooDeep + "\"}"},
      {"one member more", "{" + members(kMaxCallMembers - 1) + "," + rest + "}", 1,
       R"({"ok":false,"error":")" + kTooMany + "\"}"},
      {"members at the bound", "{" + members(kMaxCallMembers - 2) + "," + rest + "}", 0, R"({"ok":true,"value":null})"},
  };
  for (const Case& c : cases) {
    auto r = testing::invoke("record_clean_action", c.args, env);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.what;
    EXPECT_EQ(r.reply(), c.reply) << c.what;
  }
}

}  // namespace
}  // namespace quorvane::app
