// Another local user who can write a folder on the way to an item swaps that
// folder for a link to a folder outside the home while a move or a restore
// runs: at each step of the command in turn, and at random moments. Whatever
// the moment, nothing outside changes, and the user's item is whole in one
// place, which the vault's records agree with.
#include <chrono>
#include <map>
#include <random>
#include <thread>

#include "platform/files.h"
#include "vault/maintenance.h"
#include "vault/move.h"
#include "vault/step_hooks.h"
#include "vault/vault_fixture.h"
#include "vault/volume_cases.h"

namespace quorvane::vault::test {
namespace {

using testing::write_file;

enum class When { AtEachStep, AtRandomMoments };
using SwapCase = VolumeCase<When>;

class SwapTest : public VaultTest, public ::testing::WithParamInterface<SwapCase> {
 protected:
  void SetUp() override {
    VaultTest::SetUp();
    if (GetParam().other_volume && (!place_volume_.available() || !outside_volume_.available())) {
      GTEST_SKIP() << "no second file system";
    }
    ASSERT_TRUE(init_vault(guard()));
  }
  void TearDown() override {
    g_before_step = nullptr;
    VaultTest::TearDown();
  }
  fs::path root() const { return GetParam().other_volume ? place_volume_.path() : home() / "Downloads"; }
  fs::path outside() const { return GetParam().other_volume ? outside_volume_.path() : tmp_.path() / "outside"; }
  fs::path parent() const { return root() / "p"; }
  fs::path kept_parent() const { return root() / "p.real"; }  // where the swap puts the user's folder
  fs::path item() const { return parent() / "item"; }
  MoveGuard guard() const {
    MoveGuard g;
    if (GetParam().other_volume) g.protected_folders.push_back(place_volume_.path());
    return g;
  }

  // The user's item, and outside a mirror of it: the same names, sizes and
  // times, other bytes. A restore's outside folder is empty: an item put
  // back there would land outside.
  std::map<std::string, std::string> make_item(int round) {
    std::map<std::string, std::string> files;
    for (int i = 0; i < 4; ++i) {
      const std::string name = i == 3 ? "sub/d.bin" : std::string(1, static_cast<char>('a' + i)) + ".bin";
      files[name] = std::string((1 << 17) + i, static_cast<char>('a' + (round + i) % 26));
      write_file(item() / name, files[name]);
      testing::set_age_days(item() / name, 3, 3);
      if (GetParam().op == Op::Restore) {
        fs::create_directories(outside());
        continue;
      }
      write_file(outside() / "item" / name, std::string(files[name].size(), 'X'));
      testing::set_age_days(outside() / "item" / name, 3, 3);
      struct stat st{};
      ::stat((item() / name).c_str(), &st);
      struct timespec times[2] = {st.st_atim, st.st_mtim};
      ::utimensat(AT_FDCWD, (outside() / "item" / name).c_str(), times, 0);
    }
    return files;
  }

  // The swap: the user's folder goes aside, a link to the outside folder
  // takes its name.
  void swap() {
    std::error_code ec;
    fs::rename(parent(), kept_parent(), ec);
    if (!ec) fs::create_directory_symlink(outside(), parent(), ec);
  }
  bool swapped() const { return fs::is_symlink(parent()); }

  static bool whole(const fs::path& where, const std::map<std::string, std::string>& files) {
    for (const auto& [name, content] : files) {
      std::error_code ec;
      if (!fs::is_regular_file(fs::symlink_status(where / name, ec)) || read_all(where / name) != content) return false;
    }
    return true;
  }

  // After a round: outside unchanged; the item whole either at its place
  // (the user's folder, wherever the swap put it) or in the vault under its
  // only record.
  void expect_sound(const std::map<std::string, std::string>& files, const std::map<std::string, std::string>& before,
                    const std::string& tag) {
    ASSERT_TRUE(init_vault(guard())) << tag;
    EXPECT_EQ(testing::tree_snapshot(outside()), before) << tag << ": something outside the home changed";
    const fs::path place = (swapped() ? kept_parent() : parent()) / "item";
    auto listed = vault_list(guard());
    ASSERT_TRUE(listed) << tag << ": " << listed.error();
    std::vector<std::string> recorded;
    for (const auto& v : listed.value()) recorded.push_back(fs::path(v.vault_path).filename().string());
    std::sort(recorded.begin(), recorded.end());
    EXPECT_EQ(recorded, names_in(vault_dir())) << tag << ": entries and records differ";
    if (listed.value().empty()) {
      EXPECT_TRUE(whole(place, files)) << tag << ": the item is neither whole in its place nor in the vault";
    } else {
      ASSERT_EQ(listed.value().size(), 1u) << tag;
      EXPECT_TRUE(whole(listed.value()[0].vault_path, files)) << tag << ": the vault's entry is not the user's item";
      EXPECT_FALSE(platform::entry_exists(place)) << tag << ": the item is in the vault and still in its place";
    }
    for (const auto& n : names_in(place.parent_path())) {
      EXPECT_NE(n.rfind(".quorvane-", 0), 0u) << tag << ": a copy was left beside the place: " << n;
    }
  }

  void reset() {
    g_before_step = nullptr;
    ASSERT_TRUE(vault_purge_all(guard()));
    std::error_code ec;
    fs::remove(parent(), ec);  // the link, when swapped
    fs::remove_all(parent(), ec);
    fs::remove_all(kept_parent(), ec);
    fs::remove_all(outside(), ec);
  }

  // One round: the item made (and for a restore, moved), then the command
  // with `arm` set up to swap during it.
  void round(const std::string& tag, int n, const std::function<void(std::function<void()>)>& run) {
    auto files = make_item(n);
    std::int64_t id = 0;
    if (GetParam().op == Op::Restore) {
      auto moved = vault_move(item().string(), 14, "Downloads", guard());
      ASSERT_TRUE(moved) << tag << ": " << moved.error();
      id = moved.value().id;
    }
    const auto before = testing::tree_snapshot(outside());
    run([&] {
      if (GetParam().op == Op::Move) {
        (void)vault_move(item().string(), 14, "Downloads", guard());
      } else {
        (void)vault_restore(id, guard());
      }
    });
    g_before_step = nullptr;
    expect_sound(files, before, tag);
  }

  OtherVolumeDir place_volume_{fs::temp_directory_path()};
  OtherVolumeDir outside_volume_{fs::temp_directory_path()};
};

TEST_P(SwapTest, NothingOutsideChangesAndTheItemIsWholeInOnePlace) {
  if (GetParam().variation == When::AtEachStep) {
    for (long at = 1;; ++at) {
      ASSERT_LT(at, 2000) << "the command never ran through";
      const std::string tag = std::string(GetParam().name) + ", swapped before step " + std::to_string(at);
      bool fired = false;
      round(tag, static_cast<int>(at), [&](const std::function<void()>& op) {
        long steps = 0;
        g_before_step = [&] {
          if (++steps == at && !fired) {
            fired = true;
            swap();
          }
        };
        op();
      });
      if (::testing::Test::HasFailure()) return;
      reset();
      if (!fired) return;  // the command ran through before the swap
    }
  }
  std::mt19937 rng(20261217);
  std::chrono::microseconds window{0};
  for (int n = 0; n < 30; ++n) {
    const std::string tag = std::string(GetParam().name) + ", random round " + std::to_string(n);
    round(tag, n, [&](const std::function<void()>& op) {
      if (n == 0) {
        auto start = std::chrono::steady_clock::now();
        op();
        window = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
        return;
      }
      const auto delay = std::chrono::microseconds(rng() % static_cast<unsigned>(window.count() + 1));
      std::thread swapper([&] {
        std::this_thread::sleep_for(delay);
        swap();
      });
      op();
      swapper.join();
    });
    if (::testing::Test::HasFailure()) return;
    reset();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SwapTest,
    ::testing::Values(SwapCase{"MoveOnOneVolumeAtEachStep", Op::Move, false, When::AtEachStep},
                      SwapCase{"MoveAcrossVolumesAtEachStep", Op::Move, true, When::AtEachStep},
                      SwapCase{"RestoreOnOneVolumeAtEachStep", Op::Restore, false, When::AtEachStep},
                      SwapCase{"RestoreAcrossVolumesAtEachStep", Op::Restore, true, When::AtEachStep},
                      SwapCase{"MoveOnOneVolumeAtRandomMoments", Op::Move, false, When::AtRandomMoments},
                      SwapCase{"MoveAcrossVolumesAtRandomMoments", Op::Move, true, When::AtRandomMoments},
                      SwapCase{"RestoreOnOneVolumeAtRandomMoments", Op::Restore, false, When::AtRandomMoments},
                      SwapCase{"RestoreAcrossVolumesAtRandomMoments", Op::Restore, true, When::AtRandomMoments}),
    [](const ::testing::TestParamInfo<SwapCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvane::vault::test
