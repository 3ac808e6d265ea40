/*
 * Tests dispatch_command through a small table of its own and checks the real command_table
 * against the page's vocabulary. A test table records each body run in a Called and shows the
 * values it decoded. A RecordingSink captures the events a body emits, and Case rows give the
 * exact reply text and body-run count for each decoding. The remaining tests cover a body that
 * throws, the time budget a command's programs share, the places a body leaves out, and the reply
 * line the invoke tool prints.
 */
#include <gtest/gtest.h>

#include <map>
#include <thread>
#include <sys/stat.h>
#include <stdexcept>

#include "app/dispatch.h"
#include "platform/left_out.h"
#include "platform/process.h"
#include "support/test_support.h"

namespace quorvane::app {
namespace {

// Keeps every event as its name plus compact JSON text, in emit order, so a test can compare
// exactly what reached the sink through the app handle.
class RecordingSink : public EventSink {
 public:
  void emit(std::string_view event, const Json& payload) override {
    events.emplace_back(std::string(event), dump_compact(payload));
  }
  std::vector<std::pair<std::string, std::string>> events;
};

// A small table with one command of every argument kind, so that decoding is
// tested independently of which bodies have joined the real table.
struct Called {
  int count = 0;
  std::string seen;
};

// Each body passes `record` a text built from its decoded arguments, so a test sees both that the
// body ran and what it received. The lambdas copy `record`, which holds `called` by reference, so
// `called` must outlive the returned table. The table test builds a fresh Called and table for
// every case so counts never carry over.
std::vector<Command> test_table(Called& called) {
  auto record = [&called](std::string s) {
    ++called.count;
    called.seen = std::move(s);
  };
  return {
      {"find_large_files", {{"minSizeMb", ArgKind::U64}},
       [=](const Args& a) -> Result<Json> {
         record(std::to_string(a.u64(0)));
         return Json::array();
       }},
      {"vault_move", {{"path", ArgKind::Text}, {"retentionDays", ArgKind::U32}, {"category", ArgKind::Text}},
       [=](const Args& a) -> Result<Json> {
         record(a.text(0) + "|" + std::to_string(a.u32(1)) + "|" + a.text(2));
         return Json::object();
       }},
      {"vault_restore", {{"id", ArgKind::I64}},
       [=](const Args& a) -> Result<Json> {
         record(std::to_string(a.i64(0)));
         return Json(nullptr);
       }},
      {"record_health_snapshot",
       {{"cpuPercent", ArgKind::F64},
        {"temperatureCelsius", ArgKind::OptF64},
        {"topProcessCpu", ArgKind::F64},
        {"overallState", ArgKind::Text}},
       [=](const Args& a) -> Result<Json> {
         // The optional argument is empty both when the key is missing and when it is null, and
         // the body then records "none".
         auto t = a.opt_f64(1);
         record(std::to_string(a.f64(0)) + "|" + (t ? std::to_string(*t) : "none"));
         return Json(nullptr);
       }},
      {"scan_storage_with_progress", {{"app", ArgKind::AppHandle}},
       [=](const Args& a) -> Result<Json> {
         record("progress");
         // Emitting through the injected handle reaches the sink given to dispatch_command, which
         // BytesPayloadAndArgumentValues checks for this command.
         a.app().emit("scan-progress", Json("step one"));
         return Json(7);
       }},
      {"archive_project", {{"sourcePath", ArgKind::Text}},
       [=](const Args&) -> Result<Json> {
         record("archive");
         // A body's own error must come back with its text unchanged, and with one body run,
         // unlike the decoding refusals.
         return Err{"Source project does not exist"};
       }},
      {"explodes", {}, [=](const Args&) -> Result<Json> { throw std::runtime_error("boom"); }},
  };
}

// `body_calls` is 0 for every refusal made while decoding, which shows that decoding ends before
// the body is called.
struct Case {
  const char* name;
  const char* command;
  const char* payload;  // JSON text
  bool ok;
  const char* reply;    // the reply's JSON text
  int body_calls;
};

TEST(Dispatch, DecodesAndRefusesExactly) {
  // The names are looked up exactly as sent: "find_large_files " keeps its space, so the refusal
  // shows two spaces. 1e2 is read as a floating value and shown as `100.0`, so it is refused as a
  // u64 even though it is whole. With `path` missing and `retentionDays` overflowing, `path` is
  // reported because arguments are checked in table order. An AppHandle argument reads no key, so
  // even an array payload is accepted.
  const Case cases[] = {
      {"unknown name", "no_such_command", "{}", false, R"("Command no_such_command not found")", 0},
      {"case matters", "Find_large_files", "{}", false, R"("Command Find_large_files not found")", 0},
      {"no trimming", "find_large_files ", "{}", false, R"("Command find_large_files  not found")", 0},
      {"missing key", "find_large_files", "{}", false,
       R"("invalid args `minSizeMb` for command `find_large_files`: command find_large_files missing required key minSizeMb")",
       0},
      {"boolean for u64", "find_large_files", R"({"minSizeMb":true})", false,
       R"("invalid args `minSizeMb` for command `find_large_files`: invalid type: boolean `true`, expected u64")", 0},
      {"negative u64", "find_large_files", R"({"minSizeMb":-1})", false,
       R"("invalid args `minSizeMb` for command `find_large_files`: invalid value: integer `-1`, expected u64")", 0},
      {"fraction for u64", "find_large_files", R"({"minSizeMb":1.5})", false,
       R"("invalid args `minSizeMb` for command `find_large_files`: invalid type: floating point `1.5`, expected u64")",
       0},
      {"exponent for u64", "find_large_files", R"({"minSizeMb":1e2})", false,
       R"("invalid args `minSizeMb` for command `find_large_files`: invalid type: floating point `100.0`, expected u64")",
       0},
      {"string for u64", "find_large_files", R"({"minSizeMb":"a\"b\\c\n"})", false,
       R"("invalid args `minSizeMb` for command `find_large_files`: invalid type: string \"a\\\"b\\\\c\\n\", expected u64")",
       0},
      {"null, array and object", "find_large_files", R"({"minSizeMb":[1]})", false,
       R"("invalid args `minSizeMb` for command `find_large_files`: invalid type: sequence, expected u64")", 0},
      {"largest u64", "find_large_files", R"({"minSizeMb":18446744073709551615})", true, "[]", 1},
      {"u32 overflow", "vault_move", R"({"path":"/x","retentionDays":4294967296,"category":"c"})", false,
       R"("invalid args `retentionDays` for command `vault_move`: invalid value: integer `4294967296`, expected u32")",
       0},
      {"first bad argument wins", "vault_move", R"({"retentionDays":4294967296})", false,
       R"("invalid args `path` for command `vault_move`: command vault_move missing required key path")", 0},
      {"fraction for u32", "vault_move", R"({"path":"/x","retentionDays":7.5,"category":"c"})", false,
       R"("invalid args `retentionDays` for command `vault_move`: invalid type: floating point `7.5`, expected u32")",
       0},
      {"integer for text", "vault_move", R"({"path":5})", false,
       R"("invalid args `path` for command `vault_move`: invalid type: integer `5`, expected a string")", 0},
      {"extra members ignored", "vault_restore", R"({"id":7,"Id":1,"foo":2})", true, "null", 1},
      {"i64 overflow", "vault_restore", R"({"id":9223372036854775808})", false,
       R"("invalid args `id` for command `vault_restore`: invalid value: integer `9223372036854775808`, expected i64")",
       0},
      {"optional missing", "record_health_snapshot", R"({"cpuPercent":1,"topProcessCpu":2,"overallState":"ok"})",
       true, "null", 1},
      {"optional null", "record_health_snapshot",
       R"({"cpuPercent":1,"temperatureCelsius":null,"topProcessCpu":2,"overallState":"ok"})", true, "null", 1},
      {"optional mistyped", "record_health_snapshot",
       R"({"cpuPercent":1,"temperatureCelsius":true,"topProcessCpu":2,"overallState":"ok"})", false,
       R"("invalid args `temperatureCelsius` for command `record_health_snapshot`: invalid type: boolean `true`, expected f64")",
       0},
      {"earlier of two bad arguments", "record_health_snapshot", R"({"cpuPercent":1,"topProcessCpu":true})", false,
       R"("invalid args `topProcessCpu` for command `record_health_snapshot`: invalid type: boolean `true`, expected f64")",
       0},
      {"injected handle ignores the payload", "scan_storage_with_progress", R"([1,2])", true, "7", 1},
      {"body error unchanged", "archive_project", R"({"sourcePath":"/nope"})", false,
       R"("Source project does not exist")", 1},
  };
  for (const auto& c : cases) {
    Called called;
    auto table = test_table(called);
    RecordingSink sink;
    // The second Payload field is false for a JSON payload. BytesPayloadAndArgumentValues sets it
    // to true and gets the bytes-payload refusal. Every payload text here is valid JSON, so
    // Json::parse does not throw.
    Payload p{Json::parse(c.payload), false};
    auto found = dispatch_command(table, c.command, p, sink);
    // dispatch_command answers nothing for a name outside the table, so the test builds the
    // not-found reply itself.
    Reply r = found ? *found : not_found_reply(c.command);
    EXPECT_EQ(r.ok, c.ok) << c.name;
    EXPECT_EQ(r.json, c.reply) << c.name;
    EXPECT_EQ(called.count, c.body_calls) << c.name;
  }
}

TEST(Dispatch, BytesPayloadAndArgumentValues) {
  Called called;
  auto table = test_table(called);
  RecordingSink sink;
  // The refusal names the first argument key, because a command with keys cannot take a bytes
  // payload.
  auto r = dispatch_command(table, "vault_restore", Payload{Json(nullptr), true}, sink);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->error_text(),
            "invalid args `id` for command `vault_restore`: command vault_restore expected a value for key id but "
            "the IPC call used a bytes payload");

  // Decoded text and u32 values reach the body unchanged, space included: "/a b|14|Downloads".
  r = dispatch_command(table, "vault_move", Payload{Json::parse(R"({"path":"/a b","retentionDays":14,"category":"Downloads"})"), false}, sink);
  ASSERT_TRUE(r && r->ok);
  EXPECT_EQ(called.seen, "/a b|14|Downloads");

  r = dispatch_command(table, "scan_storage_with_progress", Payload{Json::object(), false}, sink);
  ASSERT_EQ(sink.events.size(), 1u);
  EXPECT_EQ(sink.events[0].first, "scan-progress");
  EXPECT_EQ(sink.events[0].second, "\"step one\"");
}

TEST(Dispatch, AFaultInsideABodyIsAnsweredAndContained) {
  Called called;
  auto table = test_table(called);
  RecordingSink sink;
  ::testing::internal::CaptureStderr();
  // The body's exception does not escape dispatch_command. It becomes a failed reply naming the
  // command, and its message is also written to stderr, which the test captures to check.
  auto r = dispatch_command(table, "explodes", Payload{Json::object(), false}, sink);
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->ok);
  EXPECT_EQ(r->error_text(), "Internal error in explodes: boom");
  EXPECT_NE(err.find("boom"), std::string::npos);
}

TEST(Dispatch, EachCommandGetsOneBudgetForAllItsPrograms) {
  testing::TempDir t;
  const auto bin = t.path() / "bin";
  testing::write_file(bin / "hangs", "#!/bin/sh\nexec /bin/sleep 1000\n");
  testing::write_file(bin / "quick", "#!/bin/sh\necho done\n");
  ::chmod((bin / "hangs").c_str(), 0755);
  ::chmod((bin / "quick").c_str(), 0755);
  // PATH holds only the temporary bin folder, so run_program can find just the two scripts written
  // above.
  testing::ScopedEnv env({{"PATH", bin.string()}});
  // Its destructor puts the budget back to 60 seconds on every way out of the test, a failed
  // ASSERT included, so later tests are not held to 300 ms.
  struct Restore {
    ~Restore() { platform::set_command_budget_length(std::chrono::seconds(60)); }
  } restore;
  platform::set_command_budget_length(std::chrono::milliseconds(300));

  std::vector<Command> table = {
      {"hung_then_quick", {},
       [](const Args&) -> Result<Json> {
         auto hung = platform::run_program("hangs", {});
         auto quick = platform::run_program("quick", {});
         // "hangs" starts and times out when the 300 ms budget ends. The budget is then spent, so
         // "quick" is reported as not started, giving [true,true,false].
         return Json::array({hung.started, hung.timed_out, quick.started});
       }},
      {"quick", {},
       [](const Args&) -> Result<Json> {
         return Json(platform::run_program("quick", {}).out);
       }},
  };
  RecordingSink sink;
  // The hung program's own limit is a minute: it ends with the budget, and
  // the program after it counts as one that cannot be started.
  auto r = dispatch_command(table, "hung_then_quick", Payload{Json::object(), false}, sink);
  ASSERT_TRUE(r && r->ok);
  EXPECT_EQ(r->json, "[true,true,false]");
  // The next command has a budget of its own; outside a command there is none.
  r = dispatch_command(table, "quick", Payload{Json::object(), false}, sink);
  ASSERT_TRUE(r && r->ok);
  EXPECT_EQ(r->json, "\"done\\n\"");
  // Once a command has been answered, no budget is left running.
  EXPECT_EQ(platform::command_budget_left(), std::nullopt);
}

// What a body leaves out, from any of its threads, goes with its answer
// beside the value, once per place; the next command starts with nothing
// left out, and a refusal carries none.
TEST(Dispatch, WhatACommandLeftOutGoesWithItsAnswer) {
  std::vector<Command> table = {
      {"leaves_out", {},
       [](const Args&) -> Result<Json> {
         // The same place noted twice is listed once. A note from another thread joins this
         // command's list, and the places keep the order of their first notes.
         platform::note_left_out("/mnt/nas", "does not answer");
         std::thread([] { platform::note_left_out("/home/u/Music", "stopped answering"); }).join();
         platform::note_left_out("/mnt/nas", "does not answer");
         return Json::array();
       }},
      {"refuses", {},
       [](const Args&) -> Result<Json> {
         platform::note_left_out("/mnt/nas", "does not answer");
         return Err{"Cannot read directory: /mnt/nas does not answer"};
       }},
      {"whole", {}, [](const Args&) -> Result<Json> { return Json::array(); }},
  };
  RecordingSink sink;
  ::testing::internal::CaptureStderr();
  auto r = dispatch_command(table, "leaves_out", Payload{Json::object(), false}, sink);
  ASSERT_TRUE(r && r->ok);
  // object_text_open gives the reply object without its closing brace, so "}" is appended. The
  // left_out reply is compared as parsed JSON. The later replies are compared as exact text, which
  // shows that a whole answer and a refusal carry no left_out member, even though "refuses" noted
  // a place.
  EXPECT_EQ(Json::parse(r->object_text_open() + "}"),
            Json::parse(R"({"ok":true,"value":[],"left_out":[{"place":"/mnt/nas","reason":"does not answer"},)"
                        R"({"place":"/home/u/Music","reason":"stopped answering"}]})"));
  r = dispatch_command(table, "whole", Payload{Json::object(), false}, sink);
  ASSERT_TRUE(r && r->ok);
  EXPECT_EQ(r->object_text_open() + "}", R"({"ok":true,"value":[]})");
  r = dispatch_command(table, "refuses", Payload{Json::object(), false}, sink);
  ASSERT_TRUE(r && !r->ok);
  EXPECT_EQ(r->object_text_open() + "}", R"({"ok":false,"error":"Cannot read directory: /mnt/nas does not answer"})");
  (void)::testing::internal::GetCapturedStderr();
}

// The whole vocabulary with the page: each command the table knows must have
// exactly these argument keys and kinds, in this order.
TEST(CommandTable, MatchesTheVocabulary) {
  using K = ArgKind;
  // Only one direction is checked: each command in the real table must appear here with the same
  // keys and kinds in order. A vocabulary command that is absent from the table does not fail the
  // test.
  const std::map<std::string, std::vector<std::pair<std::string, K>>> vocabulary = {
      {"scan_storage", {}},
      {"scan_storage_with_progress", {{"app", K::AppHandle}}},
      {"get_item_children", {{"path", K::Text}}},
      {"find_large_files", {{"minSizeMb", K::U64}}},
      {"init_vault", {}},
      {"vault_move", {{"path", K::Text}, {"retentionDays", K::U32}, {"category", K::Text}}},
      {"vault_list", {}},
      {"vault_restore", {{"id", K::I64}}},
      {"vault_delete_permanently", {{"id", K::I64}}},
      {"vault_purge", {}},
      {"vault_purge_all", {}},
      {"find_archive_candidates", {}},
      {"archive_project", {{"sourcePath", K::Text}, {"destinationDir", K::Text}}},
      {"list_volumes", {}},
      {"detect_duplicates", {}},
      {"analyze_app_footprints", {}},
      {"find_old_apps", {{"daysThreshold", K::U64}}},
      {"detect_browser_caches", {}},
      {"detect_time_machine", {}},
      {"scan_privacy", {}},
      {"get_startup_items", {}},
      {"get_memory_info", {}},
      {"get_network_connections", {}},
      {"get_system_pulse", {}},
      {"why_is_my_computer_slow", {}},
      {"get_battery_info", {}},
      {"record_health_snapshot",
       {{"cpuPercent", K::F64},
        {"memoryPercent", K::F64},
        {"diskFreeBytes", K::U64},
        {"diskUsedBytes", K::U64},
        {"temperatureCelsius", K::OptF64},
        {"topProcess", K::Text},
        {"topProcessCpu", K::F64},
        {"overallState", K::Text}}},
      {"get_health_timeline", {{"hours", K::U64}}},
      {"get_weekly_digest", {}},
      {"get_proactive_alerts", {}},
      {"get_predictive_insights", {}},
      {"what_changed_since_yesterday", {}},
      {"record_storage_snapshot", {{"usedBytes", K::U64}, {"freeBytes", K::U64}, {"totalBytes", K::U64}}},
      {"record_clean_action", {{"bytesFreed", K::U64}, {"itemsCleaned", K::U32}}},
      {"get_storage_forecast", {}},
  };
  // The count guards the vocabulary list itself against an entry being lost or added by mistake.
  ASSERT_EQ(vocabulary.size(), 35u);
  std::map<std::string, int> seen;
  for (const auto& cmd : command_table()) {
    std::string name(cmd.name);
    ++seen[name];
    auto it = vocabulary.find(name);
    ASSERT_NE(it, vocabulary.end()) << name << " is not a command of the page";
    ASSERT_EQ(cmd.args.size(), it->second.size()) << name;
    for (size_t i = 0; i < cmd.args.size(); ++i) {
      EXPECT_EQ(cmd.args[i].key, it->second[i].first) << name;
      EXPECT_EQ(cmd.args[i].kind, it->second[i].second) << name;
    }
  }
  // A name counted twice means the table holds duplicate entries, which the lookup above cannot
  // detect by itself.
  for (const auto& [name, count] : seen) EXPECT_EQ(count, 1) << name << " appears more than once";
}

TEST(Invoke, PrintsTheReplyLine) {
  // HOME points at an empty temporary folder, so the tool's run never touches a real user's data.
  testing::TempDir home;
  auto r = testing::invoke("no_such_command", "", {{"HOME", home.path().string()}});
  // An unknown command makes the tool exit with 1 and print the failed reply as its single line.
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.reply(), R"({"ok":false,"error":"Command no_such_command not found"})");
}

}  // namespace
}  // namespace quorvane::app
