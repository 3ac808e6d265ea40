// Go's module cache (and other tools) make the user's own folders read-only
// for their owner, mode 0555. Run as that user, a move of such a folder, a
// move of the folder holding it, the deletion and both purges all work, and
// a restore gives the modes back: nothing is ever stuck in the vault.
#include <sys/stat.h>

#include "support/as_user.h"
#include "vault/maintenance.h"
#include "vault/move.h"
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

}  // namespace
}  // namespace quorvane::vault::test
