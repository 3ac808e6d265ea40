// Under a low soft limit on open files and on one or every processor, the
// scan, the drill-down and the duplicate search answer exactly what they
// answer with the usual limit, or fail with their text: never a smaller size
// or a shorter list taken for the whole.
#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "platform/process.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using quorvane::testing::make_sparse_file;
using quorvane::testing::TempDir;
using quorvane::testing::write_file;

namespace {

constexpr unsigned long long MiB = 1024 * 1024;

class ScarceHandles : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(bin);
    // Folders wide near the top and deeper than one walk's handles below.
    for (int w = 0; w < 3; ++w) {
      const fs::path wide = home / "Documents" / ("wide" + std::to_string(w));
      make_sparse_file(wide / "start.bin", MiB);
      for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b)
          for (int c = 0; c < 3; ++c) {
            fs::path p = wide / ("a" + std::to_string(a)) / ("b" + std::to_string(b)) / ("c" + std::to_string(c));
            write_file(p / "top.txt", std::string(static_cast<size_t>(a + b + c + 1), 't'));
            for (int level = 0; level < 14; ++level) {
              p /= "d";
              write_file(p / "f", std::string(static_cast<size_t>(level + 1), 'x'));
            }
          }
    }
    // Copies of several sizes, many of each.
    for (int s = 0; s < 5; ++s)
      for (int k = 0; k < 14; ++k)
        make_sparse_file(home / (k % 2 ? "Desktop" : "Downloads") / ("size" + std::to_string(s)) / ("copy" + std::to_string(k)),
                         MiB + static_cast<unsigned long long>(s));
  }

  // The reply line of one command, the scan's duration left out.
  std::string run(const std::string& command, const std::string& args, std::optional<unsigned> limit, bool one_cpu) {
    std::vector<std::string> argv;
    std::string program = QUORVANE_INVOKE;
    if (one_cpu || limit) {
      program = limit ? "/usr/bin/prlimit" : "/usr/bin/taskset";
      if (limit) argv.push_back("--nofile=" + std::to_string(*limit) + ":");
      if (limit && one_cpu) argv.push_back("/usr/bin/taskset");
      if (one_cpu) argv.insert(argv.end(), {"-c", "0"});
      argv.push_back(QUORVANE_INVOKE);
    }
    argv.push_back(command);
    if (!args.empty()) argv.push_back(args);
    quorvane::platform::RunOptions opts;
    opts.extra_env = {{"HOME", home.string()}, {"PATH", bin.string()}, {"QUORVANE_TEST_NOW", "2026-12-17T00:00:00Z"}};
    opts.time_limit = std::chrono::minutes(5);
    auto r = quorvane::platform::run_program(program, argv, opts);
    std::vector<std::string> lines = r.lines();
    std::string reply = lines.empty() ? std::string() : lines.back();
    return std::regex_replace(reply, std::regex("\"scan_duration_ms\":[0-9]+"), "\"scan_duration_ms\":0");
  }

  TempDir t;
  fs::path home = t.path() / "home";
  fs::path bin = t.path() / "bin";
};

TEST_F(ScarceHandles, EveryReplyIsTheOneOfTheUsualLimitOrAFailure) {
  struct rlimit lim{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &lim), 0);
  if (lim.rlim_cur < 1024) GTEST_SKIP() << "the usual limit is not available here";
  struct Command {
    std::string name;
    std::string args;
    std::string failure;  // the reply when handles ran out
  } commands[] = {
      {"scan_storage", "",
       R"({"ok":false,"error":"Not enough file handles to measure every folder; raise the open-file limit and scan again"})"},
      {"get_item_children", R"({"path":")" + (home / "Documents").string() + R"("})",
       R"({"ok":false,"error":"Not enough file handles to measure every child; raise the open-file limit and try again"})"},
      {"detect_duplicates", "",
       R"({"ok":false,"error":"Not enough file handles to compare every file; raise the open-file limit and try again"})"},
  };
  for (const Command& c : commands) {
    const std::string usual = run(c.name, c.args, std::nullopt, false);
    ASSERT_EQ(usual.rfind(R"({"ok":true,"value":)", 0), 0u) << c.name << ": " << usual;
    ASSERT_GT(usual.size(), 100u) << c.name << " found nothing to compare";
    for (unsigned limit : {16u, 24u, 64u}) {
      for (bool one_cpu : {true, false}) {
        const std::string reply = run(c.name, c.args, limit, one_cpu);
        const std::string row = c.name + " at " + std::to_string(limit) + (one_cpu ? " on one processor" : " on all");
        if (one_cpu) {
          EXPECT_EQ(reply, usual) << row;
        } else if (reply != c.failure) {
          EXPECT_EQ(reply, usual) << row;
        } else {
          std::cout << row << ": answered its failure\n";
        }
      }
    }
  }
}

}  // namespace

namespace {

// A user id that no account has and no process on the machine runs as: a
// limit on processes counts every process of its user, so only a user of its
// own leaves the limit to the scan alone. Unique to this test process.
std::optional<uid_t> unused_user_id() {
  for (uid_t id = 2'100'000'000u + static_cast<uid_t>(::getpid()); id < 2'140'000'000u; id += 4'200'000u) {
    if (::getpwuid(id) != nullptr || ::getgrgid(id) != nullptr) continue;
    bool running = false;
    for (const auto& e : fs::directory_iterator("/proc", fs::directory_options::skip_permission_denied)) {
      struct stat st{};
      if (::stat(e.path().c_str(), &st) == 0 && st.st_uid == id) running = true;
    }
    if (!running) return id;
  }
  return std::nullopt;
}

// Under a limit on processes (which counts threads) of 3 to 8, the scan's
// pool starts the threads it can and works with those, answering exactly
// what it answers without the limit: the program never ends from inside the
// pool. The limit binds only a user other than root, so the scan runs as a
// user of its own on a home it may read, from a copy of the program in a
// folder of the test's own (the build folder may be closed to other users),
// and always the same way, through prlimit, with the limit or without.
TEST(ScarceProcesses, TheScanWorksWithTheThreadsItCanStart) {
  if (::geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
  const auto user = unused_user_id();
  if (!user) GTEST_SKIP() << "no user id free of accounts and processes";
  const std::string id = std::to_string(*user);
  TempDir t;
  const fs::path home = t.path() / "home";
  for (int w = 0; w < 6; ++w) {
    for (int k = 0; k < 4; ++k) {
      make_sparse_file(home / "Documents" / ("tree" + std::to_string(w)) / ("a" + std::to_string(k)) / "b" / "c" / "d" / "blob",
                       MiB + static_cast<unsigned long long>(w * 10 + k));
    }
  }
  make_sparse_file(home / "Downloads" / "setup.iso", 3 * MiB);
  const fs::path program = t.path() / "bin" / "quorvane-invoke";
  fs::create_directories(program.parent_path());
  fs::copy_file(QUORVANE_INVOKE, program);
  const auto readable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec;
  for (const fs::path& p : {t.path(), program.parent_path(), program}) fs::permissions(p, readable);
  for (const auto& e : fs::recursive_directory_iterator(home)) (void)::lchown(e.path().c_str(), *user, *user);
  (void)::lchown(home.c_str(), *user, *user);

  // Without a limit of its own the run keeps the one it has (a user other
  // than root may lower a limit, never raise it).
  struct rlimit current{};
  ASSERT_EQ(::getrlimit(RLIMIT_NPROC, &current), 0);
  auto limit_text = [](rlim_t v) { return v == RLIM_INFINITY ? std::string("unlimited") : std::to_string(v); };
  const std::string usual_limit = limit_text(current.rlim_cur) + ":" + limit_text(current.rlim_max);
  auto run = [&](std::optional<int> nproc) {
    const std::vector<std::string> argv = {"--reuid=" + id,
                                           "--regid=" + id,
                                           "--clear-groups",
                                           "/usr/bin/prlimit",
                                           "--nproc=" + (nproc ? std::to_string(*nproc) : usual_limit),
                                           program.string(),
                                           "scan_storage"};
    quorvane::platform::RunOptions opts;
    opts.extra_env = {{"HOME", home.string()}, {"PATH", "/nonexistent"}, {"QUORVANE_TEST_NOW", "2026-12-17T00:00:00Z"}};
    opts.time_limit = std::chrono::minutes(2);
    auto r = quorvane::platform::run_program("/usr/bin/setpriv", argv, opts);
    std::vector<std::string> lines = r.lines();
    std::string reply = lines.empty() ? std::string() : lines.back();
    return std::regex_replace(reply, std::regex("\"scan_duration_ms\":[0-9]+"), "\"scan_duration_ms\":0");
  };
  const std::string usual = run(std::nullopt);
  if (usual.rfind(R"({"ok":true,"value":)", 0) != 0) GTEST_SKIP() << "cannot run as another user here: " << usual;
  ASSERT_NE(usual.find("setup.iso"), std::string::npos) << usual;
  for (int round = 0; round < 3; ++round) {
    for (int nproc = 3; nproc <= 8; ++nproc) {
      EXPECT_EQ(run(nproc), usual) << "with a limit of " << nproc << " processes";
    }
  }
}

}  // namespace
