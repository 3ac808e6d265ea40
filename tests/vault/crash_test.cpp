// The program ends (killed, the computer switched off) between the steps of a
// move or a restore: whatever the disk then holds, the user's data is whole at
// one place, the vault knows where, and trying again succeeds.
#include <atomic>
#include <csignal>
#include <dlfcn.h>
#include <fcntl.h>
#include <functional>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "scanner/locations.h"
#include "platform/files.h"
#include "vault/maintenance.h"
#include "vault/move.h"
#include "vault/recovery.h"
#include "vault/step_hooks.h"
#include "vault/vault_fixture.h"
#include "vault/volume_cases.h"

namespace quorvane::vault::test {
std::function<void()> g_before_step;
}  // namespace quorvane::vault::test

namespace {
bool g_end_after_rename = false;
// Runs before each rename (in a child process that is to be held there).
std::function<void()> g_before_rename;
// Runs before each rename, told where from and where to.
std::function<void(const char*, const char*)> g_before_rename_into;
// When positive, the process kills itself at that write of file data.
long g_kill_at_write = 0;
long g_writes = 0;
// When positive, the process kills itself before its step of that number:
// every call that changes a file or folder (SQLite's syncs and journal
// removal included) is a step, so that counting them up reaches every state
// a command passes through. The swap tests' swapper thread takes steps too.
long g_kill_at_step = 0;
std::atomic<long> g_steps{0};

void step() {
  if (quorvane::vault::test::g_before_step) quorvane::vault::test::g_before_step();
  ++g_steps;
  if (g_kill_at_step > 0 && g_steps >= g_kill_at_step) ::raise(SIGKILL);
}

template <class Fn>
Fn real_fn(const char* name) {
  return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}
}  // namespace

extern "C" int renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, unsigned int flags) {
  static auto real = real_fn<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
  step();
  if (g_before_rename) g_before_rename();
  if (g_before_rename_into) g_before_rename_into(oldpath, newpath);
  int rc = real(olddirfd, oldpath, newdirfd, newpath, flags);
  if (g_end_after_rename && rc == 0) ::_exit(0);
  return rc;
}

extern "C" ssize_t pwrite(int fd, const void* buf, size_t count, off_t offset) {
  static auto real = real_fn<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
  step();
  if (g_kill_at_write > 0 && ++g_writes >= g_kill_at_write) ::raise(SIGKILL);
  return real(fd, buf, count, offset);
}

extern "C" int rename(const char* from, const char* to) {
  static auto real = real_fn<int (*)(const char*, const char*)>("rename");
  step();
  return real(from, to);
}

extern "C" int unlink(const char* p) {
  static auto real = real_fn<int (*)(const char*)>("unlink");
  step();
  return real(p);
}

extern "C" int unlinkat(int dir_fd, const char* p, int flags) {
  static auto real = real_fn<int (*)(int, const char*, int)>("unlinkat");
  step();
  return real(dir_fd, p, flags);
}

extern "C" int rmdir(const char* p) {
  static auto real = real_fn<int (*)(const char*)>("rmdir");
  step();
  return real(p);
}

extern "C" int mkdir(const char* p, mode_t mode) {
  static auto real = real_fn<int (*)(const char*, mode_t)>("mkdir");
  step();
  return real(p, mode);
}

extern "C" int mkdirat(int dir_fd, const char* p, mode_t mode) {
  static auto real = real_fn<int (*)(int, const char*, mode_t)>("mkdirat");
  step();
  return real(dir_fd, p, mode);
}

extern "C" int symlinkat(const char* text, int dir_fd, const char* p) {
  static auto real = real_fn<int (*)(const char*, int, const char*)>("symlinkat");
  step();
  return real(text, dir_fd, p);
}

extern "C" int symlink(const char* text, const char* p) {
  static auto real = real_fn<int (*)(const char*, const char*)>("symlink");
  step();
  return real(text, p);
}

extern "C" int fdatasync(int fd) {
  static auto real = real_fn<int (*)(int)>("fdatasync");
  step();
  return real(fd);
}

extern "C" int fsync(int fd) {
  static auto real = real_fn<int (*)(int)>("fsync");
  step();
  return real(fd);
}

namespace quorvane::vault::test {
namespace {

using testing::write_file;

class CrashTest : public VaultTest {
 protected:
  void SetUp() override {
    VaultTest::SetUp();
    ASSERT_TRUE(init_vault());
  }
};

TEST_F(CrashTest, AMoveEndingRightAfterTheRenameLeavesTheItemRecorded) {
  fs::path f = home() / "Downloads" / "big.iso";
  write_file(f, "disc image");
  MoveGuard guard;
  for (const auto& l : scanner::scan_locations(home())) guard.protected_folders.push_back(l.path);

  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    g_end_after_rename = true;
    (void)vault_move(f.string(), 14, "Downloads", guard);
    ::_exit(3);  // the rename never happened
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child did not end after the rename";

  ASSERT_FALSE(fs::exists(f));
  auto listed = vault_list();
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed.value().size(), 1u) << "the item lies in the vault folder, but no record knows of it";
  auto back = vault_restore(listed.value()[0].id);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(read_all(f), "disc image");
}

// A purge that another process starts while a move has written its record
// but not yet renamed the item must not take the record of an item about to
// arrive: it waits for the move and then purges the item it finds.
TEST_F(CrashTest, APurgeCannotLandBetweenAMovesRecordAndItsRename) {
  fs::path f = home() / "Downloads" / "expiring.bin";
  write_file(f, "12345");
  const std::uint64_t taken = on_disk(f);
  int at_rename[2], go_on[2];
  ASSERT_EQ(::pipe(at_rename), 0);
  ASSERT_EQ(::pipe(go_on), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(at_rename[0]);
    ::close(go_on[1]);
    g_before_rename = [&] {
      g_before_rename = nullptr;
      char c = 'r';
      (void)!::write(at_rename[1], &c, 1);
      (void)!::read(go_on[0], &c, 1);
    };
    auto r = vault_move(f.string(), 0, "Downloads", MoveGuard{});
    ::_exit(r ? 0 : 1);
  }
  ::close(at_rename[1]);
  ::close(go_on[0]);
  char c = 0;
  ASSERT_EQ(::read(at_rename[0], &c, 1), 1) << "the move never reached its rename";
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::close(go_on[1]);
  });
  platform::set_test_now(at("2026-01-14T15:31:00+00:00"));  // the item has expired
  auto purged = vault_purge();
  release.join();
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(purged) << purged.error();
  EXPECT_EQ(purged.value(), taken) << "the purge ran while the move was under way";
  EXPECT_TRUE(records().empty());
  EXPECT_TRUE(names_in(vault_dir()).empty()) << "an entry is left that no record knows of";
}

// ---- Killed at a random point, again and again ---------------------------

enum class Kill { AtAWrite, AfterADelay };
using KillCase = VolumeCase<Kill>;

// A case run on one volume or across two: where its item lies, and leave to
// move it from there.
template <class Case>
class VolumeCaseTest : public CrashTest, public ::testing::WithParamInterface<Case> {
 protected:
  void SetUp() override {
    CrashTest::SetUp();
    if (this->GetParam().other_volume && !other_.available()) GTEST_SKIP() << "no second file system";
  }
  fs::path place_dir() const { return this->GetParam().other_volume ? other_.path() : home() / "Downloads"; }
  MoveGuard guard() const {
    MoveGuard g;
    if (this->GetParam().other_volume) g.protected_folders.push_back(other_.path());
    return g;
  }

  OtherVolumeDir other_{fs::temp_directory_path()};
};

class KillLoopTest : public VolumeCaseTest<KillCase> {
 protected:

  // The item: a folder of a few files, big enough that a copy takes many writes.
  std::map<std::string, std::string> make_item(const fs::path& item, std::mt19937& rng) {
    std::map<std::string, std::string> files;
    if (GetParam().variation == Kill::AfterADelay) {
      files[""] = std::string(6 << 20, static_cast<char>('a' + rng() % 26));
      write_file(item, files[""]);
      return files;
    }
    for (int i = 0; i < 3; ++i) {
      std::string name = i == 2 ? "sub/c.bin" : std::string(1, static_cast<char>('a' + i)) + ".bin";
      files[name] = std::string((3 << 19) + i, static_cast<char>('a' + rng() % 26));
      write_file(item / name, files[name]);
    }
    return files;
  }
  static bool whole(const fs::path& item, const std::map<std::string, std::string>& files) {
    for (const auto& [name, content] : files) {
      fs::path p = name.empty() ? item : item / name;
      std::error_code ec;
      if (!fs::is_regular_file(p, ec) || read_all(p) != content) return false;
    }
    return true;
  }

  // Runs `op` in a child process that is killed at a random point.
  // A kill after a delay draws it from `window`, which shrinks whenever the
  // child finished first, so that the kills spread over the whole operation.
  void run_killed(const std::function<void()>& op, std::mt19937& rng, std::chrono::microseconds& window) {
    long at_write = GetParam().variation == Kill::AtAWrite ? 1 + static_cast<long>(rng() % 8) : 0;
    auto delay = std::chrono::microseconds(
        GetParam().variation == Kill::AfterADelay ? rng() % static_cast<unsigned>(window.count() + 1) : 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      g_writes = 0;
      g_kill_at_write = at_write;
      op();
      ::_exit(0);
    }
    if (GetParam().variation == Kill::AfterADelay) {
      std::this_thread::sleep_for(delay);
      ::kill(child, SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (!WIFSIGNALED(status)) window = window * 3 / 4;
  }

  // After a kill and the next command's look at the vault: the data is whole
  // either at its place (and the vault knows nothing of it) or in the vault
  // under its record (and gone from its place); nothing else is left over.
  // Answers whether it is in the vault.
  bool expect_whole_at_one_place(const fs::path& item, const std::map<std::string, std::string>& files,
                                 const std::string& round) {
    EXPECT_TRUE(init_vault(guard())) << round;
    auto listed = vault_list(guard());
    EXPECT_TRUE(listed) << round;
    std::vector<std::string> recorded;
    for (const auto& v : listed.value()) recorded.push_back(fs::path(v.vault_path).filename().string());
    std::sort(recorded.begin(), recorded.end());
    EXPECT_EQ(recorded, names_in(vault_dir())) << round << ": entries and records differ";
    for (const auto& n : names_in(item.parent_path())) {
      EXPECT_NE(n.rfind(".quorvane-", 0), 0u) << round << ": a copy was left beside the place: " << n;
    }
    const bool at_place = whole(item, files);
    if (listed.value().empty()) {
      EXPECT_TRUE(at_place) << round << ": the item is neither in its place nor in the vault";
      return false;
    }
    EXPECT_EQ(listed.value().size(), 1u) << round;
    EXPECT_TRUE(whole(listed.value()[0].vault_path, files)) << round << ": the vault's entry is not whole";
    EXPECT_FALSE(platform::entry_exists(item)) << round << ": the item is in the vault and (partly) still in its place";
    return true;
  }
};

TEST_P(KillLoopTest, TheDataIsWholeAtOnePlaceAndARetrySucceeds) {
  constexpr int kRounds = 20;
  std::mt19937 rng(20261216);
  std::chrono::microseconds window{0};
  for (int round = 0; round < kRounds; ++round) {
    const std::string tag = std::string(GetParam().name) + " round " + std::to_string(round);
    fs::path item = place_dir() / ("item" + std::to_string(round));
    auto files = make_item(item, rng);
    if (GetParam().op == Op::Restore) {
      auto moved = vault_move(item.string(), 14, "Downloads", guard());
      ASSERT_TRUE(moved) << tag << ": " << moved.error();
    }
    auto op = [&] {
      if (GetParam().op == Op::Move) {
        (void)vault_move(item.string(), 14, "Downloads", guard());
      } else {
        (void)vault_restore(vault_list(guard()).value().at(0).id, guard());
      }
    };
    if (round == 0) {
      // Once untouched, to learn how long the whole takes.
      auto start = std::chrono::steady_clock::now();
      pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        op();
        ::_exit(0);
      }
      int status = 0;
      ::waitpid(child, &status, 0);
      window = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    } else {
      run_killed(op, rng, window);
    }
    bool in_vault = expect_whole_at_one_place(item, files, tag);
    if (::testing::Test::HasFailure()) return;

    // Trying again finishes the job.
    if (GetParam().op == Op::Move && !in_vault) {
      auto again = vault_move(item.string(), 14, "Downloads", guard());
      ASSERT_TRUE(again) << tag << ": " << again.error();
      EXPECT_TRUE(whole(again.value().vault_path, files)) << tag;
    }
    if (GetParam().op == Op::Restore && in_vault) {
      auto again = vault_restore(vault_list(guard()).value().at(0).id, guard());
      ASSERT_TRUE(again) << tag << ": " << again.error();
    }
    if (GetParam().op == Op::Restore) {
      EXPECT_TRUE(whole(item, files)) << tag;
      EXPECT_TRUE(records().empty()) << tag;
      EXPECT_TRUE(names_in(vault_dir()).empty()) << tag;
      fs::remove_all(item);
    } else {
      EXPECT_FALSE(platform::entry_exists(item)) << tag;
      ASSERT_TRUE(vault_purge_all(guard())) << tag;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KillLoopTest,
    ::testing::Values(KillCase{"MoveAcrossVolumesKilledDuringTheCopy", Op::Move, true, Kill::AtAWrite},
                      KillCase{"RestoreAcrossVolumesKilledDuringTheCopy", Op::Restore, true, Kill::AtAWrite},
                      KillCase{"MoveAcrossVolumesKilledAnyTime", Op::Move, true, Kill::AfterADelay},
                      KillCase{"RestoreAcrossVolumesKilledAnyTime", Op::Restore, true, Kill::AfterADelay},
                      KillCase{"MoveOnOneVolumeKilledAnyTime", Op::Move, false, Kill::AfterADelay},
                      KillCase{"RestoreOnOneVolumeKilledAnyTime", Op::Restore, false, Kill::AfterADelay}),
    [](const ::testing::TestParamInfo<KillCase>& info) { return std::string(info.param.name); });

// ---- Killed before each step in turn -------------------------------------
// The random kills above may miss a short phase (a marker's rename, the
// original's removal); here the command is killed before its first change,
// then before its second, and so on until it runs through. The command that
// comes next is itself killed before each of its steps in turn, until it runs
// through.

// The variation: whether another program puts a file at the item's place
// just before the restore renames its copy there.
using StepCase = VolumeCase<bool>;

// Runs `op` in a child killed before its step `at` (0: never); true when
// the child was killed.
bool killed_at(long at, const std::function<void()>& op) {
  pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork");
  if (child == 0) {
    g_steps = 0;
    g_kill_at_step = at;
    op();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFSIGNALED(status);
}

// The next command, killed before each of its steps in turn.
void settle_under_kills(const std::string& tag, const MoveGuard& guard = MoveGuard{}) {
  for (long at = 1;; ++at) {
    if (!killed_at(at, [&] { (void)init_vault(guard); })) return;
    ASSERT_LT(at, 1000) << tag << ": the next command never ran through";
  }
}

class StepKillTest : public VolumeCaseTest<StepCase> {};

TEST_P(StepKillTest, TheDataIsWholeAtOnePlaceAfterAKillBeforeAnyStep) {
  const StepCase& c = GetParam();
  const bool with_intruder = c.variation;
  for (long at = 1;; ++at) {
    ASSERT_LT(at, 1000) << "the command never ran through";
    const std::string tag = std::string(c.name) + " killed before step " + std::to_string(at);
    fs::path item = place_dir() / ("item" + std::to_string(at));
    const std::map<std::string, std::string> files{
        {"a.txt", "first " + tag}, {"b.txt", "second " + tag}, {"sub/c.txt", "third " + tag}};
    for (const auto& [name, content] : files) write_file(item / name, content);
    std::int64_t id = 0;
    if (c.op == Op::Restore) {
      auto moved = vault_move(item.string(), 14, "Downloads", guard());
      ASSERT_TRUE(moved) << tag << ": " << moved.error();
      id = moved.value().id;
    }
    const std::string intruder = "someone else's " + tag;
    bool ran_through = !killed_at(at, [&] {
      if (c.op == Op::Move) {
        (void)vault_move(item.string(), 14, "Downloads", guard());
        return;
      }
      if (with_intruder) {
        g_before_rename_into = [&](const char* from, const char* to) {
          // The rename names entries of held folders by their own names: the
          // copy in the restore's staging folder, and the item's place.
          if (fs::path(to).filename() == item.filename() && fs::path(from).filename() == kRestoreCopyName) {
            write_file(item, intruder);
          }
        };
      }
      (void)vault_restore(id, guard());
    });
    settle_under_kills(tag, guard());
    if (::testing::Test::HasFatalFailure()) return;

    ASSERT_TRUE(init_vault(guard())) << tag;
    auto listed = vault_list(guard());
    ASSERT_TRUE(listed) << tag << ": " << listed.error();
    std::vector<std::string> recorded;
    for (const auto& v : listed.value()) recorded.push_back(fs::path(v.vault_path).filename().string());
    std::sort(recorded.begin(), recorded.end());
    EXPECT_EQ(recorded, names_in(vault_dir())) << tag << ": entries and records differ";
    for (const auto& n : names_in(item.parent_path())) {
      EXPECT_NE(n.rfind(".quorvane-", 0), 0u) << tag << ": a copy was left beside the place: " << n;
    }
    auto whole = [&](const fs::path& where) {
      for (const auto& [name, content] : files) {
        std::error_code ec;
        if (!fs::is_regular_file(where / name, ec) || read_all(where / name) != content) return false;
      }
      return true;
    };
    const bool at_place = !with_intruder && whole(item);
    if (with_intruder && platform::entry_exists(item) && !fs::is_directory(item)) {
      EXPECT_EQ(read_all(item), intruder) << tag << ": the other program's file was changed";
    }
    if (listed.value().empty()) {
      EXPECT_TRUE(at_place) << tag << ": the item is neither in its place nor in the vault";
    } else {
      ASSERT_EQ(listed.value().size(), 1u) << tag;
      EXPECT_TRUE(whole(listed.value()[0].vault_path)) << tag << ": the vault's entry is not whole";
      if (!with_intruder) {
        EXPECT_FALSE(platform::entry_exists(item)) << tag << ": the item is in the vault and still in its place";
      }
    }
    if (::testing::Test::HasFailure()) return;

    // Trying again finishes the job.
    if (c.op == Op::Move) {
      if (listed.value().empty()) {
        auto again = vault_move(item.string(), 14, "Downloads", guard());
        ASSERT_TRUE(again) << tag << ": " << again.error();
      }
      EXPECT_FALSE(platform::entry_exists(item)) << tag;
      ASSERT_TRUE(vault_purge_all(guard())) << tag;
    } else {
      if (with_intruder && !fs::is_directory(item)) fs::remove(item);
      if (!listed.value().empty()) {
        auto again = vault_restore(listed.value()[0].id, guard());
        ASSERT_TRUE(again) << tag << ": " << again.error();
      }
      EXPECT_TRUE(whole(item)) << tag;
      EXPECT_TRUE(records().empty()) << tag;
      fs::remove_all(item);
    }
    EXPECT_TRUE(names_in(vault_dir()).empty()) << tag;
    if (ran_through || ::testing::Test::HasFailure()) return;
  }
}

// A deletion for good or a purge killed before any of its steps: the entry
// and its record stay or go together, and trying again finishes the job.
TEST_F(CrashTest, ARemovalKilledBeforeAnyStepLeavesEntriesAndRecordsTogether) {
  struct Case {
    const char* name;
    std::function<bool(std::int64_t)> op;
  } cases[] = {
      {"delete", [](std::int64_t id) { return static_cast<bool>(vault_delete_permanently(id)); }},
      {"purge", [](std::int64_t) { return static_cast<bool>(vault_purge()); }},
      {"purge all", [](std::int64_t) { return static_cast<bool>(vault_purge_all()); }},
  };
  for (const auto& c : cases) {
    for (long kill_at = 1;; ++kill_at) {
      ASSERT_LT(kill_at, 1000) << c.name << ": the command never ran through";
      const std::string tag = std::string(c.name) + " killed before step " + std::to_string(kill_at);
      platform::set_test_now(at("2026-01-14T15:30:45.123456700+00:00"));
      fs::path item = home() / "Downloads" / ("item" + std::to_string(kill_at));
      write_file(item / "a.txt", "first " + tag);
      write_file(item / "sub" / "b.txt", "second " + tag);
      auto moved = vault_move(item.string(), 0, "Downloads", MoveGuard{});
      ASSERT_TRUE(moved) << tag << ": " << moved.error();
      platform::set_test_now(at("2026-01-14T15:31:00+00:00"));  // expired
      const std::int64_t id = moved.value().id;
      bool ran_through = !killed_at(kill_at, [&] { (void)c.op(id); });
      settle_under_kills(tag);
      if (::testing::Test::HasFatalFailure()) return;

      auto listed = vault_list();
      ASSERT_TRUE(listed) << tag << ": " << listed.error();
      const fs::path entry = moved.value().vault_path;
      if (listed.value().empty()) {
        EXPECT_TRUE(names_in(vault_dir()).empty()) << tag << ": an entry is left that no record knows of";
      } else {
        ASSERT_EQ(listed.value().size(), 1u) << tag;
        EXPECT_EQ(names_in(vault_dir()), std::vector<std::string>{entry.filename().string()}) << tag;
        EXPECT_EQ(read_all(entry / "a.txt"), "first " + tag) << tag << ": a recorded entry is not whole";
        EXPECT_EQ(read_all(entry / "sub" / "b.txt"), "second " + tag) << tag << ": a recorded entry is not whole";
        EXPECT_TRUE(c.op(id)) << tag << ": trying again failed";
      }
      EXPECT_TRUE(records().empty()) << tag;
      EXPECT_TRUE(names_in(vault_dir()).empty()) << tag;
      if (ran_through || ::testing::Test::HasFailure()) break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StepKillTest,
    ::testing::Values(StepCase{"MoveOnOneVolume", Op::Move, false, false},
                      StepCase{"MoveAcrossVolumes", Op::Move, true, false},
                      StepCase{"RestoreOnOneVolume", Op::Restore, false, false},
                      StepCase{"RestoreAcrossVolumes", Op::Restore, true, false},
                      StepCase{"RestoreAcrossVolumesIntoAPlaceTakenMeanwhile", Op::Restore, true, true}),
    [](const ::testing::TestParamInfo<StepCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvane::vault::test
