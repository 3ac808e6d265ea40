// The vault on a volume of another kind than the item's: every copy keeps a
// link's own times, and a volume that cannot keep what the move must keep
// (the permission bits on exFAT or FAT, the access lists on ramfs) is
// refused for the move, which then leaves the item whole where it was.
#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <functional>
#include <iostream>
#include <memory>

#include "platform/copy.h"
#include "platform/hold.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "support/access_lists.h"
#include "support/scoped_mount.h"
#include "vault/maintenance.h"
#include "vault/move.h"
#include "vault/vault_fixture.h"

extern char** environ;

namespace quorvane::vault::test {
namespace {

using testing::write_file;

// Runs `args` (the program's full path first) without a shell, its output
// dropped; true when it exits 0.
bool run_quietly(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool kernel_knows(const std::string& type) {
  std::ifstream in("/proc/filesystems");
  for (std::string line; std::getline(in, line);) {
    if (line.size() >= type.size() && line.compare(line.size() - type.size(), type.size(), type) == 0) return true;
  }
  return false;
}

// A volume that keeps no Unix permissions, mounted at `dir`: a FAT image
// on a loop device, as a USB stick is (every entry 0777, a chmod taken
// without a word), where the kernel and dosfstools allow it; and bindfs
// showing every entry 0777 and taking every chmod without keeping it, as
// exFAT mounted for everyone does.
class ModelessVolume {
 public:
  enum class Kind { Fat, Bindfs };
  ModelessVolume(Kind kind, const fs::path& backing, const fs::path& dir) : dir_(dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (::geteuid() != 0) {
      reason_ = "mounting needs root";
      return;
    }
    if (kind == Kind::Fat) {
      const auto mkfs = platform::find_program("mkfs.vfat");
      const auto mount = platform::find_program("mount");
      if (!kernel_knows("vfat")) {
        reason_ = "this kernel has no vfat";
        return;
      }
      if (!mkfs || !mount) {
        reason_ = "mkfs.vfat is not installed (scripts/install-deps.sh installs dosfstools)";
        return;
      }
      const fs::path image = backing.string() + ".img";
      {
        std::ofstream(image).close();
      }
      fs::resize_file(image, 64ull << 20, ec);
      if (ec || !run_quietly({mkfs->native(), image.native()}) ||
          !run_quietly({mount->native(), "-t", "vfat", "-o", "loop,umask=0000,quiet", image.native(), dir.native()})) {
        reason_ = "cannot make or mount a FAT image";
        return;
      }
      mounted_ = true;
      return;
    }
    const auto bindfs = platform::find_program("bindfs");
    if (!bindfs) {
      reason_ = "bindfs is not installed (scripts/install-deps.sh installs bindfs and fuse3)";
      return;
    }
    fs::create_directories(backing, ec);
    if (!run_quietly({bindfs->native(), "--perms=0777", "--chmod-ignore", backing.native(), dir.native()})) {
      reason_ = "bindfs could not mount";
      return;
    }
    mounted_ = true;
  }
  ~ModelessVolume() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  ModelessVolume(const ModelessVolume&) = delete;
  ModelessVolume& operator=(const ModelessVolume&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& reason() const { return reason_; }

 private:
  fs::path dir_;
  bool mounted_ = false;
  std::string reason_;
};

class VolumeKindsTest : public VaultTest {
 protected:
  MoveGuard guard() const { return MoveGuard{}; }
  fs::path item() const { return home() / "Downloads" / "item"; }
  // Moves the item into the vault and restores it: "" when both went, or
  // the first refusal.
  std::string move_and_restore(const std::function<void(const fs::path&, const std::string&)>& expect = {}) {
    if (auto s = init_vault(guard()); !s) return "init: " + s.error();
    auto moved = vault_move(item().string(), 14, "Downloads", guard());
    if (!moved) return moved.error();
    if (expect) expect(moved.value().vault_path, "in the vault");
    if (auto r = vault_restore(moved.value().id, guard()); !r) return "restore: " + r.error();
    if (expect) expect(item(), "restored");
    return "";
  }
  // Nothing moved: the item whole at home, no record, nothing in the vault.
  void expect_nothing_moved(const std::map<std::string, std::string>& access) {
    EXPECT_EQ(testing::access_snapshot(item()), access);
    EXPECT_EQ(read_all(item() / "sub" / "secret.txt"), "only mine");
    EXPECT_TRUE(records().empty());
    for (const auto& n : names_in(vault_dir())) EXPECT_EQ(n.front(), '.') << n << " stayed in the vault";
  }
};

// Across volumes every copy makes each link again: the link keeps its own
// times, not the moment it was made (as cp -a does), in the vault and back.
TEST_F(VolumeKindsTest, LinksKeepTheirOwnTimesInTheVaultAndBack) {
  testing::ScopedTmpfs volume(data_dir(), 64);
  if (!volume.mounted()) GTEST_SKIP() << "cannot mount a tmpfs: " << volume.error();
  write_file(item() / "bin" / "tool.js", "run");
  fs::create_symlink("tool.js", item() / "bin" / "tool");
  fs::create_symlink("/nowhere", item() / "SingletonLock");
  const struct timespec when[2] = {{1'500'000'000, 0}, {1'600'000'000, 987'654'321}};
  for (const auto& link : {item() / "bin" / "tool", item() / "SingletonLock"}) {
    ASSERT_EQ(::utimensat(AT_FDCWD, link.c_str(), when, AT_SYMLINK_NOFOLLOW), 0);
  }
  EXPECT_EQ(move_and_restore([&](const fs::path& at, const std::string& tag) {
              for (const auto& link : {at / "bin" / "tool", at / "SingletonLock"}) {
                struct stat st{};
                ASSERT_EQ(::lstat(link.c_str(), &st), 0) << tag;
                EXPECT_EQ(st.st_mtim.tv_sec, when[1].tv_sec) << link << " " << tag;
                EXPECT_EQ(st.st_mtim.tv_nsec, when[1].tv_nsec) << link << " " << tag;
              }
            }),
            "");
}

// With the data folder on a volume that keeps no permissions, a restore
// would bring a private file back open to everyone: the move is refused
// and says why; the item stays whole, its modes as they were.
TEST_F(VolumeKindsTest, AVaultVolumeThatKeepsNoPermissionsIsRefusedForTheMove) {
  for (const auto kind : {ModelessVolume::Kind::Fat, ModelessVolume::Kind::Bindfs}) {
    const char* name = kind == ModelessVolume::Kind::Fat ? "FAT" : "bindfs";
    SCOPED_TRACE(name);
    ModelessVolume volume(kind, tmp_.path() / "backing", data_dir());
    if (!volume.mounted()) {
      std::cout << "[ SKIPPED  ] " << name << ": " << volume.reason() << "\n";
      continue;
    }
    write_file(item() / "sub" / "secret.txt", "only mine");
    write_file(item() / "readme.txt", "anyone may read");
    ::chmod((item() / "sub" / "secret.txt").c_str(), 0600);
    ::chmod((item() / "sub").c_str(), 0700);
    const auto before = testing::access_snapshot(item());
    const std::string said = move_and_restore();
    // Refused for the move, or already as the data folder, which it cannot
    // make private.
    EXPECT_TRUE(said.find("its volume does not keep permissions") != std::string::npos ||
                said.rfind("init: Cannot restrict data folder", 0) == 0)
        << said;
    expect_nothing_moved(before);
    fs::remove_all(item());
  }
}

// With the vault on ramfs, which keeps no access lists, an item whose
// entries carry lists is refused (a file shared with another user would
// come back shared with no one); an item without lists moves and comes
// back as it was.
TEST_F(VolumeKindsTest, AVaultVolumeWithoutAccessListsRefusesAnItemThatHasThem) {
  testing::ScopedMount ramfs("ramfs", data_dir(), "ramfs", MS_NOSUID | MS_NODEV, "mode=0700");
  if (!ramfs.mounted()) GTEST_SKIP() << "cannot mount a ramfs: " << ramfs.error();
  const std::string spare = std::to_string(testing::kSpareUid);
  write_file(item() / "sub" / "secret.txt", "only mine");
  ::chmod((item() / "sub" / "secret.txt").c_str(), 0600);
  struct Case {
    const char* name;
    fs::path entry;
    std::string list;
    bool inherited;
  } cases[] = {
      {"a file's own list", item() / "sub" / "secret.txt", "u::rw-,u:" + spare + ":rw-,g::---,m::rw-,o::---", false},
      {"a folder's own list", item() / "sub", "u::rwx,u:" + spare + ":r-x,g::r-x,m::r-x,o::---", false},
      {"a folder's inherited list", item(), "u::rwx,u:" + spare + ":rwx,g::r-x,m::rwx,o::---", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(testing::set_access_list(c.entry, c.list, c.inherited));
    const auto before = testing::access_snapshot(item());
    const std::string said = move_and_restore();
    EXPECT_NE(said.find(platform::path_text(c.entry) + ": its access cannot be kept: the file system it is copied to "
                                                      "keeps no access lists"),
              std::string::npos)
        << said;
    expect_nothing_moved(before);
    if (c.inherited) {
      ASSERT_TRUE(testing::clear_inherited_list(c.entry));
    } else {
      const bool dir = fs::is_directory(c.entry);
      ASSERT_TRUE(testing::set_access_list(c.entry, dir ? "u::rwx,g::r-x,o::r-x" : "u::rw-,g::---,o::---"));
    }
  }
  const auto before = testing::access_snapshot(item());
  EXPECT_EQ(move_and_restore(), "");
  EXPECT_EQ(testing::access_snapshot(item()), before);
  EXPECT_EQ(read_all(item() / "sub" / "secret.txt"), "only mine");
}

// bindfs showing `backing` at `dir` with read and search added to every
// folder for everyone (-p 'ad+rx'): files keep the modes they are given,
// folders show more than they were given, as some shares and sticks do.
class WiderFolders {
 public:
  WiderFolders(const fs::path& backing, const fs::path& dir) : dir_(dir) {
    std::error_code ec;
    fs::create_directories(backing, ec);
    fs::create_directories(dir, ec);
    const auto bindfs = platform::find_program("bindfs");
    if (::geteuid() != 0) {
      reason_ = "mounting needs root";
    } else if (!bindfs) {
      reason_ = "bindfs is not installed (scripts/install-deps.sh installs bindfs and fuse3)";
    } else if (!run_quietly({bindfs->native(), "-p", "ad+rx", backing.native(), dir.native()})) {
      reason_ = "bindfs could not mount";
    } else {
      mounted_ = true;
    }
  }
  ~WiderFolders() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  WiderFolders(const WiderFolders&) = delete;
  WiderFolders& operator=(const WiderFolders&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& reason() const { return reason_; }

 private:
  fs::path dir_;
  bool mounted_ = false;
  std::string reason_;
};

mode_t mode_of(const fs::path& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The vault on a volume that keeps files' modes but shows folders with more
// bits: a private folder would come back from it open to everyone, so the
// move is refused for what the volume does to folders, and the item stays.
TEST_F(VolumeKindsTest, AVaultVolumeThatWidensFoldersIsRefusedForTheMove) {
  testing::ScopedTmpfs backing(tmp_.path() / "backing", 64);
  if (!backing.mounted()) GTEST_SKIP() << "cannot mount a tmpfs: " << backing.error();
  WiderFolders volume(tmp_.path() / "backing", data_dir());
  if (!volume.mounted()) GTEST_SKIP() << volume.reason();
  write_file(item() / "sub" / "secret.txt", "only mine");
  ::chmod((item() / "sub" / "secret.txt").c_str(), 0644);
  ::chmod((item() / "sub").c_str(), 0700);
  const auto before = testing::access_snapshot(item());
  const std::string said = move_and_restore();
  EXPECT_NE(said.find("its volume does not keep permissions (a folder given mode 0700 there shows 0755)"),
            std::string::npos)
      << said;
  expect_nothing_moved(before);
}

// Each entry a copy makes is checked for the mode it was given: onto a
// volume that shows a folder with more bits than it was given, a copy that
// must be exact (the vault's) fails there and leaves nothing; one that asks
// no more than its source's access (an archive's) takes what the volume
// shows.
TEST_F(VolumeKindsTest, EachCopiedEntrysModeIsCheckedAsSet) {
  testing::ScopedTmpfs backing(tmp_.path() / "backing", 64);
  if (!backing.mounted()) GTEST_SKIP() << "cannot mount a tmpfs: " << backing.error();
  const fs::path wide = tmp_.path() / "wide";
  WiderFolders volume(tmp_.path() / "backing", wide);
  if (!volume.mounted()) GTEST_SKIP() << volume.reason();
  write_file(item() / "sub" / "secret.txt", "only mine");
  ::chmod((item() / "sub" / "secret.txt").c_str(), 0644);
  ::chmod((item() / "sub").c_str(), 0700);
  auto held = platform::hold_entry(home(), item());
  ASSERT_TRUE(held) << held.error();
  platform::UniqueFd to(::open(wide.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_GE(to.get(), 0);
  auto exact = platform::copy_held(held.value(), to.get(), "copy", platform::Links::Keep);
  ASSERT_FALSE(exact) << "copied with its folder at mode 0" << std::oct << mode_of(wide / "copy" / "sub");
  EXPECT_NE(exact.error().find(platform::path_text(item() / "sub") +
                               ": its access cannot be kept: the file system it is copied to shows mode 0755 where "
                               "0700 was given"),
            std::string::npos)
      << exact.error();
  EXPECT_TRUE(names_in(wide).empty());
  auto loose = platform::copy_held(held.value(), to.get(), "copy", platform::Links::Keep, nullptr,
                                   platform::Access::NoMoreThanSource);
  ASSERT_TRUE(loose) << loose.error();
  EXPECT_EQ(read_all(wide / "copy" / "sub" / "secret.txt"), "only mine");
}

// The item's place shows folders with more bits by the time it is restored
// (across volumes): a copy there would make its private folder readable by
// anyone, so the restore refuses before it copies, and the vault keeps the
// item and its record.
TEST_F(VolumeKindsTest, ARestoreToAPlaceThatWidensFoldersRefusesBeforeItCopies) {
  OtherVolumeDir other(home());
  if (!other.available()) GTEST_SKIP() << "no second file system";
  const MoveGuard places{{other.path()}};
  const fs::path project = other.path() / "project";
  write_file(project / "sub" / "secret.txt", "only mine");
  ::chmod((project / "sub" / "secret.txt").c_str(), 0644);
  ::chmod((project / "sub").c_str(), 0700);
  ASSERT_TRUE(init_vault(places));
  auto moved = vault_move(project.string(), 14, "Downloads", places);
  ASSERT_TRUE(moved) << moved.error();
  ASSERT_EQ(mode_of(fs::path(moved.value().vault_path) / "sub"), 0700u);
  // The same folder, shown from here on through bindfs.
  WiderFolders volume(other.path(), other.path());
  if (!volume.mounted()) GTEST_SKIP() << volume.reason();
  auto restored = vault_restore(moved.value().id, places);
  ASSERT_FALSE(restored) << "restored with its folder at mode 0" << std::oct << mode_of(project / "sub");
  EXPECT_NE(restored.error().find("does not keep permissions (a folder given mode 0700 there shows 0755)"),
            std::string::npos)
      << restored.error();
  EXPECT_NE(restored.error().find("nothing was changed"), std::string::npos) << restored.error();
  EXPECT_FALSE(fs::exists(project));
  for (const auto& n : names_in(other.path())) ADD_FAILURE() << n << " was left at the place";
  ASSERT_EQ(records().size(), 1u);
  EXPECT_EQ(read_all(fs::path(moved.value().vault_path) / "sub" / "secret.txt"), "only mine");
}

// An entry the vault keeps on a volume that came to show folders with more
// bits than they have (the vault folder shown through bindfs after the
// move): a copy back would take the bits shown, so the restore refuses
// before it copies, and the vault keeps the item.
TEST_F(VolumeKindsTest, ARestoreFromAVaultThatWidensFoldersRefusesBeforeItCopies) {
  testing::ScopedTmpfs volume(data_dir(), 64);
  if (!volume.mounted()) GTEST_SKIP() << "cannot mount a tmpfs: " << volume.error();
  write_file(item() / "sub" / "secret.txt", "only mine");
  ::chmod((item() / "sub" / "secret.txt").c_str(), 0644);
  ::chmod((item() / "sub").c_str(), 0700);
  ASSERT_TRUE(init_vault(guard()));
  auto moved = vault_move(item().string(), 14, "Downloads", guard());
  ASSERT_TRUE(moved) << moved.error();
  WiderFolders shown(data_dir(), data_dir());
  if (!shown.mounted()) GTEST_SKIP() << shown.reason();
  ASSERT_EQ(mode_of(fs::path(moved.value().vault_path) / "sub"), 0755u);
  auto restored = vault_restore(moved.value().id, guard());
  ASSERT_FALSE(restored) << "restored with its folder at mode 0" << std::oct << mode_of(item() / "sub");
  EXPECT_EQ(restored.error(),
            "Failed to restore: the vault's volume does not keep permissions (a folder given mode 0700 there shows "
            "0755), so the item could not get back its own access; nothing was changed");
  EXPECT_FALSE(fs::exists(item()));
  EXPECT_TRUE(names_in(item().parent_path()).empty());
  ASSERT_EQ(records().size(), 1u);
  EXPECT_EQ(read_all(fs::path(moved.value().vault_path) / "sub" / "secret.txt"), "only mine");
}

}  // namespace
}  // namespace quorvane::vault::test
