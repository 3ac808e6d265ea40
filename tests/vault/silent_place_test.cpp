// An item in a folder whose file system stopped answering: the move refuses
// it within a few seconds, names the place, and the next move runs. Run in a
// child with a time limit, so that a move that waits fails the test.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "app/dispatch.h"
#include "platform/json.h"
#include "platform/reach.h"
#include "support/stalled_mount.h"
#include "support/test_support.h"
#include "vault/lock.h"
#include "vault/recovery.h"

namespace fs = std::filesystem;

namespace quorvane::vault::test {
namespace {

// Long enough for a command that waits on the bound a few times over;
// one that waits on the share fails the test instead of holding it.
constexpr auto kLimit = std::chrono::duration_cast<std::chrono::seconds>(5 * quorvane::platform::kPlaceAnswerBound);

TEST(SilentPlaces, AnItemWhereNothingAnswersIsRefusedAndNamed) {
  testing::TempDir tmp;
  const fs::path home = tmp.path() / "home";
  const fs::path downloads = home / "Downloads";
  const fs::path shared = tmp.path() / "shared";
  testing::write_file(shared / "theirs.txt", "theirs");
  testing::write_file(downloads / "own.txt", "mine");
  const std::map<std::string, std::string> env{{"HOME", home.string()},
                                               {"QUORVANE_TEST_NOW", "2026-01-14T15:30:45+00:00"}};
  auto run = [&](const std::string& command, const std::string& args = "") {
    auto a = testing::answer_within(std::chrono::seconds(20), command, args, env);
    EXPECT_TRUE(a.answered) << command << " " << args << " did not answer within 20 s";
    return a.answered ? Json::parse(a.reply) : Json();
  };
  auto move_args = [](const fs::path& p) {
    return Json{{"path", p.string()}, {"retentionDays", 14}, {"category", "Downloads"}}.dump();
  };
  ASSERT_EQ(run("init_vault"), Json::parse(R"({"ok":true,"value":null})"));
  testing::StalledMount share(shared, downloads / "share");
  if (!share.stalled()) GTEST_SKIP() << share.reason();

  for (const fs::path& item : {downloads / "share" / "theirs.txt", downloads / "share" / "sub" / "deeper"}) {
    Json refused = run("vault_move", move_args(item));
    if (refused.is_null()) continue;
    EXPECT_EQ(refused, (Json{{"ok", false},
                             {"error", "Refusing to move " + item.string() + ": " +
                                           (downloads / "share").string() +
                                           " does not answer (the file system it lies on stopped responding)"}}));
  }
  // The next command runs, and moves what lies beside the share.
  Json moved = run("vault_move", move_args(downloads / "own.txt"));
  if (!moved.is_null()) EXPECT_EQ(moved["ok"], true) << moved.dump();
  EXPECT_FALSE(fs::exists(downloads / "own.txt"));
}


// A share that stopped answering where the vault needs none of it: a folder
// the scan looks at, the place of one recorded item, or the vault's own
// folders. Each vault command answers within a few bounds: it does what it
// can without the share, or refuses naming it; nothing hangs. Each case runs
// in a home of its own with two items in the vault, one of them from the
// folder the share is then mounted over.
struct SilentCase {
  const char* what;
  // Where the share is mounted, from the home (an empty one: the home).
  const char* mount;
  // The command and its arguments, with {own}, {far}, {id_own}, {id_far}
  // standing for the item beside the share, the one below it and their ids.
  const char* command;
  const char* args;
  // The answer: ok, or an error holding `{place} does not answer`, the place
  // named from the home ("" for the home itself).
  bool ok;
  const char* silent;
  // The vault holds the marks of the steps of the item below the share, as
  // a kill in each would leave them.
  bool marks = false;
};

constexpr SilentCase kSilentCases[] = {
    // A folder the scan looks at, with nothing of the command in it.
    {"a scanned folder", "Videos", "vault_move", R"({"path":"{own}","retentionDays":14,"category":"Downloads"})", true, nullptr},
    {"a scanned folder", "Videos", "vault_list", "", true, nullptr},
    {"a scanned folder", "Videos", "vault_purge", "", true, nullptr},
    {"a scanned folder", "Videos", "vault_restore", R"({"id":{id_far}})", true, nullptr},
    {"a scanned folder", "Videos", "vault_delete_permanently", R"({"id":{id_far}})", true, nullptr},
    {"a scanned folder", "Videos", "vault_purge_all", "", true, nullptr},
    // The recorded place of one item.
    {"an item's place", "Documents/nas", "vault_list", "", true, nullptr},
    {"an item's place", "Documents/nas", "vault_restore", R"({"id":{id_far}})", false, "Documents/nas"},
    {"an item's place", "Documents/nas", "vault_restore", R"({"id":{id_own}})", true, nullptr},
    {"an item's place", "Documents/nas", "vault_delete_permanently", R"({"id":{id_far}})", true, nullptr},
    {"an item's place", "Documents/nas", "vault_purge_all", "", true, nullptr},
    {"an item's place, with the steps' marks", "Documents/nas", "vault_list", "", true, nullptr, true},
    {"an item's place, with the steps' marks", "Documents/nas", "vault_purge_all", "", true, nullptr, true},
    // The vault's own folders and the home.
    {"the data folder", ".quorvane", "vault_list", "", false, ".quorvane"},
    {"the data folder", ".quorvane", "vault_move", R"({"path":"{own}","retentionDays":14,"category":"Downloads"})", false, ".quorvane"},
    {"the data folder", ".quorvane", "vault_purge", "", false, ".quorvane"},
    {"the vault folder", ".quorvane/vault", "vault_list", "", false, ".quorvane/vault"},
    {"the vault folder", ".quorvane/vault", "vault_move", R"({"path":"{own}","retentionDays":14,"category":"Downloads"})", false, ".quorvane/vault"},
    {"the vault folder", ".quorvane/vault", "vault_purge", "", false, ".quorvane/vault"},
    {"the home", "", "vault_list", "", false, ""},
    {"the home", "", "vault_move", R"({"path":"{own}","retentionDays":14,"category":"Downloads"})", false, ""},
    {"the home", "", "vault_purge", "", false, ""},
};

std::string filled(std::string text, const std::map<std::string, std::string>& values) {
  for (const auto& [key, value] : values) {
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size())) {
      text.replace(at, key.size(), value);
    }
  }
  return text;
}

// One case in a home of its own; `skipped` says why it could not be tried.
void try_case(const SilentCase& c, std::string* skipped) {
  SCOPED_TRACE(std::string(c.what) + ": " + c.command + " " + c.args);
  testing::TempDir tmp;
  // The home's own folders, kept where the share goes over the home.
  const fs::path real_home = tmp.path() / "home";
  const fs::path home = std::string(c.mount).empty() ? tmp.path() / "shown" : real_home;
  const fs::path own = home / "Downloads" / "own.txt";
  const fs::path far = home / "Documents" / "nas" / "far.txt";
  std::map<std::string, std::string> env{{"HOME", home.string()},
                                         {"QUORVANE_TEST_NOW", "2026-01-14T15:30:45+00:00"}};
  auto run = [&](const std::string& command, const std::string& args) -> std::optional<Json> {
    auto a = testing::answer_within(kLimit, command, args, env);
    if (!a.answered) return std::nullopt;
    return Json::parse(a.reply, nullptr, false);
  };
  // The share shows the home's own folders: what the vault made before
  // it stopped is there, and it serves the home when it is the home.
  const fs::path source = std::string(c.mount).empty() ? real_home : tmp.path() / "shared";
  const fs::path made = std::string(c.mount).empty() ? real_home : home;
  if (std::string(c.mount).empty()) env["HOME"] = real_home.string();
  testing::write_file(made / "Downloads" / "own.txt", "mine");
  testing::write_file(made / "Documents" / "nas" / "far.txt", "far");
  testing::write_file(made / "Downloads" / "kept.txt", "kept");
  ASSERT_EQ(run("init_vault", ""), Json::parse(R"({"ok":true,"value":null})"));
  auto move = [&](const fs::path& p) -> std::string {
    auto moved = run("vault_move", Json{{"path", p.string()}, {"retentionDays", 14}, {"category", "Downloads"}}.dump());
    if (!moved || (*moved)["ok"] != true) return "";
    return std::to_string((*moved)["value"]["id"].get<long long>());
  };
  const std::string id_far = move(made / "Documents" / "nas" / "far.txt");
  const std::string id_own = move(made / "Downloads" / "kept.txt");
  ASSERT_FALSE(id_far.empty());
  ASSERT_FALSE(id_own.empty());
  if (c.marks) {
    const std::int64_t id = std::stoll(id_far);
    // (A deletion's mark would take the item out of the vault first.)
    for (const std::string& mark : {moving_name(id), leaving_name(id), restore_renaming_name(id),
                                    restore_copying_name(id), restore_placing_name(id)}) {
      testing::write_file(made / ".quorvane" / "vault" / mark, "");
    }
  }
  std::optional<testing::StalledMount> share;
  if (std::string(c.mount).empty()) {
    env["HOME"] = home.string();
    share.emplace(source, home);
  } else {
    // The share holds what the folder held (a share is mounted only on
    // an empty folder).
    if (fs::exists(home / c.mount)) fs::rename(home / c.mount, source);
    share.emplace(source, home / c.mount);
  }
  if (!share->stalled()) {
    *skipped = share->reason();
    return;
  }
  const std::map<std::string, std::string> values{{"{own}", own.string()},
                                                  {"{far}", far.string()},
                                                  {"{id_own}", id_own},
                                                  {"{id_far}", id_far}};
  const auto started = std::chrono::steady_clock::now();
  const auto answer = run(c.command, filled(c.args, values));
  const auto took = std::chrono::steady_clock::now() - started;
  if (!answer) {
    ADD_FAILURE() << "no answer within the limit";
    return;
  }
  EXPECT_LT(took, 4 * platform::kPlaceAnswerBound);
  if (c.ok) {
    EXPECT_EQ((*answer)["ok"], true) << answer->dump();
  } else {
    EXPECT_EQ((*answer)["ok"], false) << answer->dump();
    const fs::path place = std::string(c.silent).empty() ? home : home / c.silent;
    const std::string error = (*answer)["error"].is_string() ? (*answer)["error"].get<std::string>() : "";
    EXPECT_NE(error.find(place.string() + " does not answer"), std::string::npos) << error;
  }
}

TEST(SilentPlaces, NoVaultCommandWaitsForAShareItNeedsNothingOfOrNamesTheOneItNeeds) {
  // Side by side, a few at a time: each case waits the bound at least once.
  std::vector<std::string> skipped(std::size(kSilentCases));
  std::atomic<size_t> next{0};
  std::vector<std::thread> runners;
  for (int r = 0; r < 6; ++r) {
    runners.emplace_back([&] {
      for (size_t i; (i = next++) < std::size(kSilentCases);) try_case(kSilentCases[i], &skipped[i]);
    });
  }
  for (auto& t : runners) t.join();
  for (const std::string& why : skipped)
    if (!why.empty()) GTEST_SKIP() << why;
}

// A share mounted at the very name the move's entry would take in the vault
// is passed by: the move takes the next free name and never waits on it.
TEST(SilentPlaces, AShareAtTheEntrysOwnNameIsPassedBy) {
  testing::TempDir tmp;
  const fs::path home = tmp.path() / "home";
  const fs::path own = home / "Downloads" / "own.txt";
  testing::write_file(own, "mine");
  const std::map<std::string, std::string> env{{"HOME", home.string()},
                                               {"QUORVANE_TEST_NOW", "2026-01-14T15:30:45+00:00"}};
  auto first = testing::answer_within(kLimit, "init_vault", "", env);
  ASSERT_TRUE(first.answered);
  testing::StalledMount share(tmp.path() / "shared", home / ".quorvane" / "vault" / "20260114_153045_own.txt");
  if (!share.stalled()) GTEST_SKIP() << share.reason();
  auto a = testing::answer_within(kLimit, "vault_move",
                                  Json{{"path", own.string()}, {"retentionDays", 14}, {"category", "Downloads"}}.dump(),
                                  env);
  ASSERT_TRUE(a.answered) << "vault_move did not answer within the limit";
  const Json moved = Json::parse(a.reply);
  ASSERT_EQ(moved["ok"], true) << a.reply;
  EXPECT_EQ(moved["value"]["vault_path"], (home / ".quorvane" / "vault" / "20260114_153045-2_own.txt").string());
  EXPECT_FALSE(fs::exists(own));
}


// The files of a tree, relative to it, with their contents.
std::map<std::string, std::string> files_in(const fs::path& top) {
  std::map<std::string, std::string> found;
  std::error_code ec;
  if (!fs::is_directory(top, ec)) return found;
  for (auto it = fs::recursive_directory_iterator(top, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (it->is_regular_file(ec)) found[fs::relative(it->path(), top, ec).string()] = testing::read_all(it->path());
  }
  return found;
}

// In one long-lived process, as the window runs its commands.
Json in_process(const std::string& command, const Json& args = Json::object()) {
  struct Quiet : app::EventSink {
    void emit(std::string_view, const Json&) override {}
  };
  auto reply = std::make_shared<std::promise<std::string>>();
  auto answered = reply->get_future();
  std::thread([reply, command, args] {
    Quiet sink;
    reply->set_value(app::serve(command, app::Payload{args, false}, sink).object_text_open() + "}");
  }).detach();
  if (answered.wait_for(kLimit) != std::future_status::ready) {
    ADD_FAILURE() << command << " " << args.dump() << " did not answer within " << kLimit.count() << " s";
    return Json();
  }
  return Json::parse(answered.get(), nullptr, false);
}

// A share that answers the move's first look and stops when the move opens
// a folder deep inside the item: while it sizes the item, while it copies
// it into the vault, while it removes the original. The move answers within
// the bound from its last progress, saying that it waits for the share; the
// next vault command waits its bounded time for the vault and says why it
// cannot go on; once the share answers again, the move goes on and the item
// is whole in the vault, nothing left in its place or lost.
TEST(SilentPlaces, AMoveCutOffDeepInsideAnswersAndKeepsTheVaultUntilTheShareAnswers) {
  for (int stop_at = 1; stop_at <= 3; ++stop_at) {
    SCOPED_TRACE("the share stops at the opening " + std::to_string(stop_at) + " of the deep folder");
    testing::TempDir tmp;
    const fs::path home = tmp.path() / "home";
    const fs::path downloads = home / "Downloads";
    const fs::path shared = tmp.path() / "shared";
    const fs::path deep = shared / "project" / "a" / "b" / "c" / "deep";
    for (int k = 0; k < 10; ++k) testing::write_file(shared / "project" / "a" / ("f" + std::to_string(k)), "a" + std::to_string(k));
    // Much is left to read below the deep folder once the share stops there.
    for (int k = 0; k < 5; ++k)
      for (int f = 0; f < 5; ++f)
        testing::write_file(deep / ("s" + std::to_string(k)) / ("d" + std::to_string(f)), "d" + std::to_string(k * 5 + f));
    const auto whole = files_in(shared / "project");
    testing::ScopedEnv env{{{"HOME", home.string()}, {"QUORVANE_TEST_NOW", "2026-01-14T15:30:45+00:00"}}};
    ASSERT_EQ(in_process("init_vault"), Json::parse(R"({"ok":true,"value":null})"));
    testing::StalledMount share(shared, downloads / "share", false);
    if (!share.mounted_and_answering()) GTEST_SKIP() << share.reason();
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch < 0 || ::inotify_add_watch(watch, deep.c_str(), IN_OPEN) < 0) GTEST_SKIP() << "inotify is not available here";
    std::atomic<bool> quit{false};
    std::thread watcher([&] {
      int opened = 0;
      while (!quit) {
        struct pollfd p{watch, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        alignas(struct inotify_event) char buf[4096];
        const ssize_t n = ::read(watch, buf, sizeof buf);
        for (ssize_t at = 0; at < n;) {
          const auto* ev = reinterpret_cast<const struct inotify_event*>(buf + at);
          // The folder's own opening, not that of a file in it.
          if (ev->len == 0 && ++opened == stop_at) {
            share.stop();
            return;
          }
          at += static_cast<ssize_t>(sizeof(struct inotify_event) + ev->len);
        }
      }
    });
    const fs::path item = downloads / "share" / "project";
    const auto started = std::chrono::steady_clock::now();
    const Json moved = in_process("vault_move", {{"path", item.string()}, {"retentionDays", 14}, {"category", "Downloads"}});
    const auto took = std::chrono::steady_clock::now() - started;
    quit = true;
    watcher.join();
    ::close(watch);
    ASSERT_TRUE(share.stalled()) << "the move never opened the deep folder " << stop_at << " times";
    const std::string place = (downloads / "share").string();
    if (!moved.is_null()) {
      EXPECT_LT(took, 2 * platform::kPlaceAnswerBound);
      EXPECT_EQ(moved["ok"], false) << moved.dump();
      EXPECT_EQ(moved.value("error", "").rfind("The move of " + item.string() + " waits for " + place +
                                                   ", which does not answer",
                                               0),
                0u)
          << moved.dump();
    }
    // The next vault command waits its bounded time, then says why.
    const Json listed = in_process("vault_list");
    EXPECT_EQ(listed, (Json{{"ok", false},
                            {"error", vault_waits_text("the move of " + item.string() + " waits for " + place)}}));
    // The share answers again: the move goes on and lets the vault go.
    share.resume();
    Json after;
    for (auto until = std::chrono::steady_clock::now() + kLimit; std::chrono::steady_clock::now() < until;) {
      after = in_process("vault_list");
      if (after["ok"] == true) break;
    }
    ASSERT_EQ(after["ok"], true) << after.dump();
    ASSERT_EQ(after["value"].size(), 1u) << after.dump();
    EXPECT_EQ(files_in(after["value"][0]["vault_path"].get<std::string>()), whole) << "the item is not whole in the vault";
    std::uint64_t bytes = 0;
    for (const auto& [file, text] : whole) bytes += text.size();
    EXPECT_EQ(after["value"][0]["size_bytes"], bytes) << after.dump();
    EXPECT_FALSE(fs::exists(item)) << "the item is in the vault and still in its place";
    EXPECT_EQ(files_in(home / ".quorvane" / "vault").size(), whole.size()) << "the vault keeps leftovers of the move";
  }
}

// The same move, cut off in a process that then ends (the command-line
// tool answers and exits; a kill): what it left is settled by the vault's
// own recovery once the share answers, and the item is whole in one place.
TEST(SilentPlaces, AMoveCutOffDeepInsideInAProcessThatEndsLosesNothing) {
  for (int stop_at = 1; stop_at <= 3; ++stop_at) {
    SCOPED_TRACE("the share stops at the opening " + std::to_string(stop_at) + " of the deep folder");
    testing::TempDir tmp;
    const fs::path home = tmp.path() / "home";
    const fs::path downloads = home / "Downloads";
    const fs::path shared = tmp.path() / "shared";
    const fs::path deep = shared / "project" / "a" / "b" / "c" / "deep";
    for (int k = 0; k < 10; ++k) testing::write_file(shared / "project" / "a" / ("f" + std::to_string(k)), "a" + std::to_string(k));
    // Much is left to read below the deep folder once the share stops there.
    for (int k = 0; k < 5; ++k)
      for (int f = 0; f < 5; ++f)
        testing::write_file(deep / ("s" + std::to_string(k)) / ("d" + std::to_string(f)), "d" + std::to_string(k * 5 + f));
    const auto whole = files_in(shared / "project");
    const std::map<std::string, std::string> env{{"HOME", home.string()},
                                                 {"QUORVANE_TEST_NOW", "2026-01-14T15:30:45+00:00"}};
    ASSERT_TRUE(testing::answer_within(kLimit, "init_vault", "", env).answered);
    testing::StalledMount share(shared, downloads / "share", false);
    if (!share.mounted_and_answering()) GTEST_SKIP() << share.reason();
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch < 0 || ::inotify_add_watch(watch, deep.c_str(), IN_OPEN) < 0) GTEST_SKIP() << "inotify is not available here";
    std::atomic<bool> quit{false};
    std::thread watcher([&] {
      int opened = 0;
      while (!quit) {
        struct pollfd p{watch, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        alignas(struct inotify_event) char buf[4096];
        const ssize_t n = ::read(watch, buf, sizeof buf);
        for (ssize_t at = 0; at < n;) {
          const auto* ev = reinterpret_cast<const struct inotify_event*>(buf + at);
          if (ev->len == 0 && ++opened == stop_at) {
            share.stop();
            // The command is killed a bound and a half later, wherever it is.
            std::this_thread::sleep_for(platform::kPlaceAnswerBound * 3 / 2);
            share.resume();
            return;
          }
          at += static_cast<ssize_t>(sizeof(struct inotify_event) + ev->len);
        }
      }
    });
    const fs::path item = downloads / "share" / "project";
    // Killed past the bound: a move that answered has ended with it.
    (void)testing::answer_within(std::chrono::duration_cast<std::chrono::seconds>(platform::kPlaceAnswerBound * 2),
                                 "vault_move",
                                 Json{{"path", item.string()}, {"retentionDays", 14}, {"category", "Downloads"}}.dump(),
                                 env);
    quit = true;
    watcher.join();
    ::close(watch);
    share.resume();
    const auto after = testing::answer_within(kLimit, "vault_list", "", env);
    ASSERT_TRUE(after.answered);
    const Json listed = Json::parse(after.reply, nullptr, false);
    ASSERT_EQ(listed["ok"], true) << after.reply;
    if (listed["value"].empty()) {
      EXPECT_EQ(files_in(item), whole) << "the item is not whole in its place";
      EXPECT_TRUE(files_in(home / ".quorvane" / "vault").empty()) << "the vault keeps leftovers of the move";
    } else {
      ASSERT_EQ(listed["value"].size(), 1u) << after.reply;
      EXPECT_EQ(files_in(listed["value"][0]["vault_path"].get<std::string>()), whole) << "the item is not whole in the vault";
      EXPECT_FALSE(fs::exists(item)) << "the item is in the vault and still in its place";
    }
  }
}

}  // namespace
}  // namespace quorvane::vault::test
