// Go's module cache (and other tools) make the user's own folders read-only
// for their owner, mode 0555. Run as that user, a move of such a folder, a
// move of the folder holding it, the deletion and both purges all work, and
// a restore gives the modes back: nothing is ever stuck in the vault.
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>

#include "support/as_user.h"
#include "vault/maintenance.h"
#include "vault/move.h"
#include "vault/step_hooks.h"
#include "vault/vault_fixture.h"

namespace quorvane::vault::test {
namespace {

using testing::write_file;

class LockedFoldersTest : public VaultTest {
 protected:
  void SetUp() override {
    VaultTest::SetUp();
    if (auto why = testing::spare_user_unavailable(); !why.empty()) GTEST_SKIP() << why;
  }
  MoveGuard guard() const {
    MoveGuard g;
    if (other_.available()) g.protected_folders.push_back(other_.path());
    return g;
  }
  // A module as the Go tool leaves it below `cache`: files 0444, folders 0555.
  static fs::path make_module(const fs::path& cache) {
    const fs::path module = cache / "example.com" / "lib@v1.2.3";
    write_file(module / "go.mod", "module example.com/lib");
    write_file(module / "inner" / "x.go", "package inner");
    for (const auto& f : {module / "go.mod", module / "inner" / "x.go"}) ::chmod(f.c_str(), 0444);
    for (const auto& d : {module / "inner", module}) ::chmod(d.c_str(), 0555);
    return module;
  }
  static mode_t mode_of(const fs::path& p) {
    struct stat st{};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }
  // Runs `piece` as a user who owns the home (and the second volume).
  std::string as_owner(const std::function<std::string()>& piece) {
    testing::give_to_spare_user(tmp_.path());
    if (other_.available()) testing::give_to_spare_user(other_.path());
    return testing::run_as_spare_user(piece);
  }
  OtherVolumeDir other_{fs::temp_directory_path()};
};

TEST_F(LockedFoldersTest, AReadOnlyFolderMovesAndIsRestoredWithItsModes) {
  const fs::path module = make_module(home() / "go" / "pkg" / "mod");
  EXPECT_EQ(as_owner([&]() -> std::string {
              if (auto s = init_vault(guard()); !s) return s.error();
              auto v = vault_move(module.string(), 14, "Downloads", guard());
              if (!v) return "move: " + v.error();
              if (mode_of(v.value().vault_path) != 0555) return "the entry lost its mode";
              if (auto r = vault_restore(v.value().id, guard()); !r) return "restore: " + r.error();
              return "";
            }),
            "");
  EXPECT_EQ(mode_of(module), 0555u);
  EXPECT_EQ(mode_of(module / "inner"), 0555u);
  EXPECT_EQ(read_all(module / "inner" / "x.go"), "package inner");
  EXPECT_TRUE(records().empty());
}

// The writable folder holding read-only ones moves; then the entry goes for
// good by each of the three ways, on this volume and from another one.
TEST_F(LockedFoldersTest, AnEntryHoldingReadOnlyFoldersIsNeverStuckInTheVault) {
  std::vector<fs::path> places{home() / "Downloads"};
  if (other_.available()) places.push_back(other_.path());
  for (const fs::path& place : places) {
    for (int k = 0; k < 3; ++k) make_module(place / ("cache" + std::to_string(k)));
  }
  EXPECT_EQ(as_owner([&]() -> std::string {
              if (auto s = init_vault(guard()); !s) return s.error();
              for (const fs::path& place : places) {
                std::vector<VaultItem> moved;
                for (int k = 0; k < 3; ++k) {
                  platform::set_test_now(at("2026-01-14T15:30:45+00:00"));
                  auto v = vault_move((place / ("cache" + std::to_string(k))).string(), k == 1 ? 0 : 14, "Downloads",
                                      guard());
                  if (!v) return place.string() + ": move: " + v.error();
                  moved.push_back(v.value());
                }
                if (auto d = vault_delete_permanently(moved[0].id, guard()); !d) return "delete: " + d.error();
                platform::set_test_now(at("2026-02-01T00:00:00+00:00"));
                if (auto p = vault_purge(guard()); !p) return "purge: " + p.error();
                if (auto p = vault_purge_all(guard()); !p) return "purge all: " + p.error();
              }
              return "";
            }),
            "");
  EXPECT_TRUE(records().empty());
  EXPECT_TRUE(names_in(vault_dir()).empty()) << "something is stuck in the vault";
  for (const fs::path& place : places) {
    for (int k = 0; k < 3; ++k) EXPECT_FALSE(fs::exists(place / ("cache" + std::to_string(k))));
  }
}

// Runs `op` in a child killed before its step `at` (0: never); true when it
// was killed.
bool killed_before_step(long at, const std::function<void()>& op) {
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    long steps = 0;
    g_before_step = [&] {
      if (at > 0 && ++steps >= at) ::raise(SIGKILL);
    };
    op();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFSIGNALED(status);
}

// A locked folder opened for one step gets its mode back on every way out:
// the step killed before any of its changes (the next command gives it
// back, wherever the folder is), the folder renamed away while the rename
// waits, a deletion that fails half-way. A restore then brings the modes back.
TEST_F(LockedFoldersTest, ALockedFolderGetsItsModeBackOnEveryWayOut) {
  const fs::path cache = home() / "go" / "pkg" / "mod";
  // Where the module is now: its vault entry while a record names it.
  auto where = [&](const fs::path& module) {
    auto listed = records();
    if (listed.empty()) return module;
    const std::string& r = listed[0];
    const size_t a = r.find('|'), b = r.find('|', a + 1), c = r.find('|', b + 1);
    return fs::path(r.substr(b + 1, c - b - 1));
  };
  // Runs `op` as the owner, killed before its step `at`, then the next
  // command: "killed" or "ran through", or what failed.
  auto killed_as_owner = [&](long at, const std::function<void()>& op, const std::function<bool()>& next) {
    return as_owner([&]() -> std::string {
      const bool killed = killed_before_step(at, op);
      if (!next()) return "the next command failed";
      return killed ? "killed" : "ran through";
    });
  };
  auto clear = [&] {
    g_before_step = nullptr;
    std::error_code ec;
    for (const fs::path& p : {home() / "go", vault_dir()}) {
      for (const auto& e : fs::recursive_directory_iterator(p, ec)) ::chmod(e.path().c_str(), 0755);
      ::chmod(p.c_str(), 0755);
    }
    fs::remove_all(home() / "go", ec);
    for (const auto& n : names_in(vault_dir())) fs::remove_all(vault_dir() / n, ec);
    sql("DELETE FROM vault_items");
  };
  ASSERT_EQ(as_owner([&]() -> std::string { return init_vault(guard()) ? "" : "init"; }), "");

  // Killed before each step of a move on one volume in turn.
  for (long at = 1;; ++at) {
    ASSERT_LT(at, 200) << "the move never ran through";
    const fs::path module = make_module(cache);
    const std::string said = killed_as_owner(
        at, [&] { (void)vault_move(module.string(), 14, "Downloads", guard()); },
        [&] { return static_cast<bool>(init_vault(guard())); });
    ASSERT_TRUE(said == "killed" || said == "ran through") << said;
    EXPECT_EQ(mode_of(where(module)), 0555u) << "killed before step " << at << " of the move, at " << where(module);
    clear();
    if (::testing::Test::HasFailure() || said == "ran through") break;
  }

  // Renamed away while the rename waits: the step given write permission.
  {
    const fs::path module = make_module(cache);
    const fs::path aside = module.parent_path() / "aside";
    EXPECT_EQ(as_owner([&]() -> std::string {
                bool renamed = false;
                g_before_step = [&] {
                  if (renamed || mode_of(module) != 0755) return;
                  renamed = true;
                  fs::rename(module, aside);
                };
                auto moved = vault_move(module.string(), 14, "Downloads", guard());
                g_before_step = nullptr;
                return moved ? "the move went on" : "";
              }),
              "");
    EXPECT_EQ(mode_of(aside), 0555u) << "renamed away while the rename waited";
    clear();
  }

  // A deletion that stops at a file it cannot remove, and killed before each
  // of its steps in turn.
  for (long at = 0;; ++at) {
    ASSERT_LT(at, 200) << "the deletion never ran through";
    const fs::path module = make_module(cache);
    ASSERT_EQ(as_owner([&]() -> std::string {
                auto v = vault_move(module.string(), 14, "Downloads", guard());
                return v ? "" : v.error();
              }),
              "");
    const fs::path entry = where(module);
    const std::int64_t id = std::stoll(records().at(0));
    std::string said;
    {
      Unremovable stuck(entry / "inner" / "x.go");
      if (!stuck.ok()) GTEST_SKIP() << "the file system has no immutable flag";
      said = killed_as_owner(
          at, [&] { (void)vault_delete_permanently(id, guard()); },
          [&] { return !vault_delete_permanently(id, guard()); });
      EXPECT_TRUE(said == "killed" || said == "ran through") << said;
      EXPECT_EQ(mode_of(entry), 0555u) << "deletion killed before step " << at;
      EXPECT_EQ(mode_of(entry / "inner"), 0555u) << "deletion killed before step " << at;
    }
    if (at == 0) {
      EXPECT_EQ(as_owner([&]() -> std::string {
                  auto r = vault_restore(id, guard());
                  return r ? "" : r.error();
                }),
                "");
      EXPECT_EQ(mode_of(module), 0555u);
      EXPECT_EQ(mode_of(module / "inner"), 0555u);
    }
    clear();
    if (::testing::Test::HasFailure() || (at > 0 && said == "ran through")) break;
  }
}

}  // namespace
}  // namespace quorvane::vault::test
