// A move across volumes removes the original only after its copy is in the
// vault; when that removal stops half-way, what went is put back. The
// put-back fills the item's own folder wherever it is by then, and the
// vault's copy goes only once the item is checked whole there: a folder
// renamed mid-removal, with another made at its old name, never costs the
// user a file. Copies and put-backs keep what a restore must give back.
#include <sys/stat.h>
#include <sys/xattr.h>

#include <csignal>
#include <functional>
#include <map>
#include <memory>
#include <sys/wait.h>

#include "platform/files.h"
#include "support/access_lists.h"
#include "support/as_user.h"
#include "support/scoped_mount.h"
#include "vault/maintenance.h"
#include "vault/move.h"
#include "vault/step_hooks.h"
#include "vault/vault_fixture.h"

namespace quorvane::vault::test {
namespace {

using testing::write_file;

class PutBackTest : public VaultTest {
 protected:
  void SetUp() override {
    VaultTest::SetUp();
    if (!other_.available()) GTEST_SKIP() << "no second file system";
    ASSERT_TRUE(init_vault(guard()));
  }
  void TearDown() override {
    g_before_step = nullptr;
    VaultTest::TearDown();
  }
  MoveGuard guard() const { return MoveGuard{{other_.path()}}; }
  fs::path project() const { return other_.path() / "project"; }
  bool leaving() const {
    for (const auto& n : names_in(vault_dir()))
      if (n.rfind(".leaving-", 0) == 0) return true;
    return false;
  }
  // The three copies a restore relies on, of the item `make` makes at
  // project(): into the vault, back by a restore, and back by a put-back
  // after a removal that stopped at a file it cannot remove (after it took
  // the others); `expect` looks at each.
  void through_every_copy(const std::function<void()>& make,
                          const std::function<void(const fs::path&, const std::string&)>& expect) {
    make();
    auto r = vault_move(project().string(), 14, "Downloads", guard());
    ASSERT_TRUE(r) << r.error();
    expect(r.value().vault_path, "in the vault");
    ASSERT_TRUE(vault_restore(r.value().id, guard()));
    expect(project(), "restored");
    fs::remove_all(project());
    make();
    write_file(project() / "zz-stuck.txt", "stuck");
    Unremovable stuck(project() / "zz-stuck.txt");
    if (!stuck.ok()) GTEST_SKIP() << "the file system has no immutable flag";
    auto failed = vault_move(project().string(), 14, "Downloads", guard());
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().find("nothing was moved"), std::string::npos) << failed.error();
    expect(project(), "put back");
    EXPECT_TRUE(records().empty());
  }
  OtherVolumeDir other_{fs::temp_directory_path()};
};

// As a file manager or a build tool does: when the removal of the original
// has begun, the folder is renamed and a new one made under the old name.
TEST_F(PutBackTest, AFolderRenamedMidRemovalIsPutBackIntoItselfAndNoFileIsLost) {
  std::map<std::string, std::string> files;
  for (int i = 0; i < 300; ++i) {
    const std::string name = (i % 3 == 0 ? "sub/" : "") + ("f" + std::to_string(i) + ".txt");
    files[name] = "file " + std::to_string(i);
  }
  for (int round = 0; round < 6; ++round) {
    const std::string tag = "round " + std::to_string(round);
    const fs::path renamed = other_.path() / "project.old";
    for (const auto& [name, content] : files) write_file(project() / name, content);
    int removals = 0;
    bool swapped = false;
    g_before_step = [&] {
      if (swapped || !leaving()) return;
      // The removal's unlinks come one by one: rename after a few of them.
      if (removals++ < round * 17) return;
      swapped = true;
      fs::rename(project(), renamed);
      write_file(project() / "new.txt", "someone else's");
    };
    auto r = vault_move(project().string(), 14, "Downloads", guard());
    g_before_step = nullptr;
    ASSERT_TRUE(swapped) << tag << ": the removal never began";
    ASSERT_FALSE(r) << tag << ": the move claims the item went";
    EXPECT_EQ(read_all(project() / "new.txt"), "someone else's") << tag;
    EXPECT_EQ(names_in(project()), std::vector<std::string>{"new.txt"}) << tag << ": the newcomer was filled";
    auto listed = vault_list(guard());
    ASSERT_TRUE(listed) << tag << ": " << listed.error();
    // Whole in one place at least: in the item's own folder, or in the
    // vault under a record, and the answer says which.
    const fs::path whole_at = listed.value().empty() ? renamed : fs::path(listed.value()[0].vault_path);
    if (!listed.value().empty()) {
      EXPECT_NE(r.error().find("so the item is kept in the Recovery Vault"), std::string::npos) << tag << ": " << r.error();
    } else {
      EXPECT_NE(r.error().find("nothing was moved"), std::string::npos) << tag << ": " << r.error();
    }
    for (const auto& [name, content] : files) {
      EXPECT_EQ(read_all(whole_at / name), content) << tag << ": " << name << " is lost; " << r.error();
    }
    ASSERT_TRUE(vault_purge_all(guard())) << tag;
    fs::remove_all(project());
    fs::remove_all(renamed);
  }
}

// What a restore must give back: one file under two names stays one file,
// extended attributes and (as root) owners stay, through the copy into the
// vault, the restore, and a put-back after a removal that stopped.
TEST_F(PutBackTest, CopiesAndPutBacksKeepHardLinksAttributesAndOwners) {
  const bool root_user = ::geteuid() == 0;
  auto make = [&](const fs::path& dir) {
    write_file(dir / "a.bin", "one file, two names");
    fs::create_directories(dir / "sub");
    fs::create_hard_link(dir / "a.bin", dir / "sub" / "a-again.bin");
    write_file(dir / "sub" / "z.txt", "z");
    if (root_user) {
      ::lchown((dir / "a.bin").c_str(), 4242, 4343);
      ::lchown((dir / "sub").c_str(), 4244, 4345);
    }
    return ::lsetxattr((dir / "a.bin").c_str(), "user.origin", "web", 3, 0) == 0;
  };
  auto expect_kept = [&](const fs::path& dir, bool xattrs, const std::string& tag) {
    struct stat a{}, b{}, sub{};
    ASSERT_EQ(::lstat((dir / "a.bin").c_str(), &a), 0) << tag;
    ASSERT_EQ(::lstat((dir / "sub" / "a-again.bin").c_str(), &b), 0) << tag;
    ASSERT_EQ(::lstat((dir / "sub").c_str(), &sub), 0) << tag;
    EXPECT_EQ(a.st_ino, b.st_ino) << tag << ": two names of one file became two files";
    EXPECT_EQ(a.st_nlink, 2u) << tag;
    if (xattrs) {
      char v[16];
      const ssize_t n = ::lgetxattr((dir / "a.bin").c_str(), "user.origin", v, sizeof v);
      EXPECT_EQ(n < 0 ? std::string("(none)") : std::string(v, static_cast<size_t>(n)), "web") << tag;
    }
    if (root_user) {
      EXPECT_EQ(a.st_uid, 4242u) << tag;
      EXPECT_EQ(a.st_gid, 4343u) << tag;
      EXPECT_EQ(sub.st_uid, 4244u) << tag;
    }
  };
  bool xattrs = false;
  through_every_copy([&] { xattrs = make(project()); },
                     [&](const fs::path& copy, const std::string& tag) {
                       expect_kept(copy, xattrs, tag);
                       EXPECT_EQ(read_all(copy / "sub" / "z.txt"), "z") << tag;
                     });
}

// Every copy gives each entry exactly the access of its source: its own
// access list, or none, never one inherited from the folder it was made in.
// Here every folder a copy is made in hands a list to what is made there
// that lets another user read it; the item holds a file made before its
// folder got such a list (so none of its own), and a file with a list of its
// own.
TEST_F(PutBackTest, EveryCopyGivesEachEntryExactlyTheAccessOfItsSource) {
  if (auto why = testing::spare_user_unavailable(); !why.empty()) GTEST_SKIP() << why;
  const std::string lets_in = "u::rwx,u:" + std::to_string(testing::kSpareUid) + ":r-x,g::r-x,m::r-x,o::---";
  std::map<std::string, std::string> source;
  auto make = [&] {
    ASSERT_TRUE(testing::clear_inherited_list(other_.path()));
    write_file(project() / "old.txt", "made before the folder's list");
    write_file(project() / "shared.txt", "shared with one user");
    write_file(project() / "sub" / "deep.txt", "deep");
    ::chmod((project() / "old.txt").c_str(), 0640);
    ::chmod((project() / "sub" / "deep.txt").c_str(), 0600);
    ASSERT_TRUE(testing::set_access_list(project() / "shared.txt",
                                         "u::rw-,u:" + std::to_string(testing::kSpareUid) + ":r--,g::---,m::r--,o::---"));
    ASSERT_TRUE(testing::set_access_list(project(), lets_in));
    ASSERT_TRUE(testing::set_access_list(project(), lets_in, true));
    ASSERT_TRUE(testing::set_access_list(other_.path(), lets_in, true));
    ASSERT_TRUE(testing::set_access_list(vault_dir(), lets_in, true));
    source = testing::access_snapshot(project());
    ASSERT_EQ(testing::spare_user_opens(project(), "old.txt"), "Permission denied");
  };
  through_every_copy(make, [&](const fs::path& copy, const std::string& tag) {
    auto now = testing::access_snapshot(copy);
    now.erase("zz-stuck.txt");
    EXPECT_EQ(now, source) << tag;
    EXPECT_EQ(testing::spare_user_opens(copy, "old.txt"), "Permission denied") << tag;
    EXPECT_EQ(testing::spare_user_opens(copy, "shared.txt"), "reads") << tag;
    EXPECT_EQ(testing::spare_user_opens(copy / "sub", "deep.txt"), "Permission denied") << tag;
  });
}

// While the original is removed, a folder of the item is renamed and a link
// put at its name. Whatever the moment, the answer says where the item is:
// whole at home (the renamed folder filled where it now is), and then the
// vault keeps nothing of it; or whole in the vault under its record.
TEST_F(PutBackTest, AFolderRenamedAndALinkPutAtItsNameLeaveTheItemWholeWhereTheAnswerSays) {
  const fs::path outside = other_.path() / "outside";
  fs::create_directories(outside);
  for (int round = 0; round < 6; ++round) {
    const std::string tag = "round " + std::to_string(round);
    std::map<std::string, std::string> files;
    for (int i = 0; i < 40; ++i) {
      files[(i % 2 ? "sub/" : "") + ("f" + std::to_string(i))] = "file " + std::to_string(i);
    }
    for (const auto& [name, content] : files) write_file(project() / name, content);
    int steps = 0;
    bool swapped = false;
    g_before_step = [&] {
      if (swapped || !leaving() || steps++ < round * 5 || !fs::is_directory(project() / "sub")) return;
      swapped = true;
      fs::rename(project() / "sub", project() / "sub.real");
      fs::create_directory_symlink(outside, project() / "sub");
    };
    auto r = vault_move(project().string(), 14, "Downloads", guard());
    g_before_step = nullptr;
    if (round == 0) ASSERT_TRUE(swapped) << tag << ": the removal never began";
    if (!swapped) {  // the removal took the folder before the swap came
      ASSERT_TRUE(vault_purge_all(guard())) << tag;
      fs::remove_all(project());
      continue;
    }
    ASSERT_FALSE(r) << tag;
    auto listed = vault_list(guard());
    ASSERT_TRUE(listed) << tag << ": " << listed.error();
    bool whole_at_home = true;
    for (const auto& [name, content] : files) {
      const fs::path at = name.rfind("sub/", 0) == 0 ? project() / "sub.real" / name.substr(4) : project() / name;
      whole_at_home = whole_at_home && read_all(at) == content;
    }
    if (listed.value().empty()) {
      EXPECT_TRUE(whole_at_home) << tag << ": the item is neither whole at home nor in the vault; " << r.error();
      EXPECT_NE(r.error().find("nothing was moved"), std::string::npos) << tag << ": " << r.error();
      EXPECT_NE(r.error().find((project() / "sub").string() + " is now " + (project() / "sub.real").string()),
                std::string::npos)
          << tag << ": " << r.error();
    } else {
      EXPECT_FALSE(whole_at_home) << tag << ": the item is whole at home, and the vault still keeps it";
      EXPECT_NE(r.error().find("so the item is kept in the Recovery Vault"), std::string::npos) << tag << ": " << r.error();
      for (const auto& [name, content] : files) EXPECT_EQ(read_all(fs::path(listed.value()[0].vault_path) / name), content);
    }
    EXPECT_TRUE(testing::tree_snapshot(outside).empty()) << tag << ": something went outside";
    ASSERT_TRUE(vault_purge_all(guard())) << tag;
    fs::remove(project() / "sub");
    fs::remove_all(project());
  }
}

// The user edits a file of the item, or adds one, while the original is
// removed: by the move itself, or by the next command after the move was
// killed. The user's newest data stays at home. The vault's copy goes only
// when it holds nothing that home lacks and the answer can say so: an
// edited file keeps it (it holds the version the edit replaced), and so does
// any change after a kill, edit or addition alike, since no answer is there
// to tell of it.
TEST_F(PutBackTest, AnItemChangedDuringTheRemovalKeepsTheUsersNewestDataAndSaysWhereTheCopyIs) {
  enum class Change { Edit, Add };
  struct Case {
    const char* name;
    bool killed;
    Change change;
    bool vault_keeps;
    const char* answer;
  } cases[] = {
      {"killed, then edited", true, Change::Edit, true, ""},
      {"killed, then added to", true, Change::Add, true, ""},
      {"edited meanwhile", false, Change::Edit, true, "changed after the move began: the item stays there as it is now, "
                                                      "and the Recovery Vault keeps its copy of the item as it was before"},
      {"added to meanwhile", false, Change::Add, false, "was made meanwhile) and nothing was moved"},
  };
  for (const Case& c : cases) {
    std::map<std::string, std::string> files;
    for (int i = 0; i < 12; ++i) files["f" + std::to_string(i)] = "file " + std::to_string(i);
    for (const auto& [name, content] : files) write_file(project() / name, content);
    std::string edited;
    // The user's change, to a file that the removal has not taken yet.
    auto change = [&] {
      if (c.change == Change::Add) {
        write_file(project() / "added.txt", "the user's new file");
        return;
      }
      for (const auto& [name, content] : files) {
        if (!fs::exists(project() / name)) continue;
        edited = name;
        write_file(project() / name, "the user's newer version, longer than before");
        return;
      }
    };
    int steps = 0;
    std::string answer;
    if (c.killed) {
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        g_before_step = [&] {
          if (leaving() && steps++ == 4) ::raise(SIGKILL);
        };
        (void)vault_move(project().string(), 14, "Downloads", guard());
        ::_exit(0);
      }
      int status = 0;
      ::waitpid(child, &status, 0);
      ASSERT_TRUE(WIFSIGNALED(status)) << c.name << ": the move was not killed during the removal";
      change();
    } else {
      bool changed = false;
      g_before_step = [&] {
        if (changed || !leaving() || steps++ < 4) return;
        changed = true;
        change();
      };
      auto r = vault_move(project().string(), 14, "Downloads", guard());
      g_before_step = nullptr;
      ASSERT_FALSE(r) << c.name << ": the move claims the changed item went";
      answer = r.error();
    }
    auto listed = vault_list(guard());
    ASSERT_TRUE(listed) << c.name << ": " << listed.error();
    // The user's newest data, whole at home.
    for (const auto& [name, content] : files) {
      EXPECT_EQ(read_all(project() / name), name == edited ? "the user's newer version, longer than before" : content)
          << c.name << ": " << name << "; " << answer;
    }
    if (c.change == Change::Add) EXPECT_EQ(read_all(project() / "added.txt"), "the user's new file") << c.name;
    ASSERT_EQ(listed.value().size(), c.vault_keeps ? 1u : 0u) << c.name << ": " << answer;
    if (c.vault_keeps) {
      for (const auto& [name, content] : files) {
        EXPECT_EQ(read_all(fs::path(listed.value()[0].vault_path) / name), content) << c.name << ": " << name;
      }
    }
    EXPECT_NE(answer.find(c.answer), std::string::npos) << c.name << ": " << answer;
    ASSERT_TRUE(vault_purge_all(guard())) << c.name;
    fs::remove_all(project());
  }
}

// The files of the item, as they stand at `dir`, by their paths below it.
std::map<std::string, std::string> files_below(const fs::path& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(dir, ec)) {
    if (e.is_regular_file(ec)) out[fs::relative(e.path(), dir).string()] = read_all(e.path());
  }
  return out;
}

// While the removal of the original is inside one of the item's folders, a
// file system is mounted on that folder: an empty tmpfs, or a bind of a
// folder outside the item. Whether the move itself meets the mount or the
// next command does after a kill, nothing is written into the mount, and
// the vault keeps its copy and its record until the item is whole again in
// the item's own folders.
TEST_F(PutBackTest, AMountMadeOnAFolderOfTheItemMidRemovalIsNeverWrittenInto) {
  enum class Mount { Tmpfs, Bind };
  struct Case {
    const char* name;
    Mount mount;
    bool killed;
  } cases[] = {
      {"tmpfs, live", Mount::Tmpfs, false},
      {"bind, live", Mount::Bind, false},
      {"tmpfs, after a kill", Mount::Tmpfs, true},
      {"bind, after a kill", Mount::Bind, true},
  };
  const fs::path outside = other_.path() / "outside";
  write_file(outside / "theirs.txt", "not the item's");
  for (const Case& c : cases) {
    std::map<std::string, std::string> files;
    for (int i = 0; i < 40; ++i) {
      files["sub0/f" + std::to_string(i)] = "in sub0 " + std::to_string(i);
      files["g" + std::to_string(i)] = "beside " + std::to_string(i);
    }
    for (const auto& [name, content] : files) write_file(project() / name, content);
    const fs::path sub0 = project() / "sub0";
    const auto outside_before = testing::tree_snapshot(outside);
    struct stat outside_st{};
    ASSERT_EQ(::stat(outside.c_str(), &outside_st), 0);
    auto inside_sub0 = [&] {
      if (!leaving()) return false;
      const size_t left = names_in(sub0).size();
      return left > 0 && left < 40;
    };
    std::optional<testing::ScopedMount> mount;
    auto mount_now = [&] {
      if (c.mount == Mount::Tmpfs) {
        mount.emplace("tmpfs", sub0, "tmpfs", MS_NOSUID | MS_NODEV, "size=4m,mode=0755");
      } else {
        mount.emplace(outside.c_str(), sub0, nullptr, MS_BIND, "");
      }
    };
    std::string answer;
    if (c.killed) {
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        g_before_step = [&] {
          if (inside_sub0()) ::raise(SIGKILL);
        };
        (void)vault_move(project().string(), 14, "Downloads", guard());
        ::_exit(0);
      }
      int status = 0;
      ::waitpid(child, &status, 0);
      ASSERT_TRUE(WIFSIGNALED(status)) << c.name << ": the move was not killed inside sub0";
      mount_now();
    } else {
      g_before_step = [&] {
        if (!mount && inside_sub0()) mount_now();
      };
      auto r = vault_move(project().string(), 14, "Downloads", guard());
      g_before_step = nullptr;
      ASSERT_FALSE(r) << c.name << ": the move claims the item went";
      answer = r.error();
    }
    ASSERT_TRUE(mount.has_value()) << c.name;
    if (!mount->mounted()) GTEST_SKIP() << "cannot mount here: " << mount->error();
    // The next command (after a kill, the one that finishes the move).
    auto listed = vault_list(guard());
    ASSERT_TRUE(listed) << c.name << ": " << listed.error();
    if (c.mount == Mount::Tmpfs) {
      EXPECT_TRUE(names_in(sub0).empty()) << c.name << ": the put-back wrote into the mount; " << answer;
    } else {
      EXPECT_EQ(testing::tree_snapshot(outside), outside_before) << c.name << ": the put-back wrote into the mount";
      struct stat now{};
      ASSERT_EQ(::stat(outside.c_str(), &now), 0);
      EXPECT_EQ(now.st_mode, outside_st.st_mode) << c.name;
      EXPECT_EQ(now.st_mtim.tv_sec, outside_st.st_mtim.tv_sec) << c.name << ": the mounted folder's times changed";
    }
    ASSERT_EQ(listed.value().size(), 1u) << c.name << ": the vault dropped the only whole copy; " << answer;
    EXPECT_EQ(files_below(listed.value()[0].vault_path), files) << c.name;
    if (!c.killed) {
      EXPECT_NE(answer.find("so the item is kept in the Recovery Vault"), std::string::npos) << c.name << ": " << answer;
      EXPECT_NE(answer.find(sub0.string() + " is where another file system is mounted"), std::string::npos)
          << c.name << ": " << answer;
    }
    mount.reset();
    ASSERT_TRUE(vault_purge_all(guard())) << c.name;
    fs::remove_all(project());
  }
}

// The program is killed at any step of a put-back: no file of the item
// stands at home under its name but whole, and the next command leaves the
// item whole at home, with nothing the put-back made on the way.
TEST_F(PutBackTest, APutBackCutShortLeavesNoPartialFile) {
  std::map<std::string, std::string> files;
  for (int i = 0; i < 6; ++i) {
    files["f" + std::to_string(i)] = std::string(1000, static_cast<char>('a' + i));
    files["sub/s" + std::to_string(i)] = std::string(1000 + i, static_cast<char>('k' + i));
  }
  auto make = [&] {
    for (const auto& [name, content] : files) write_file(project() / name, content);
    write_file(project() / "zz-stuck.txt", "stuck");
  };
  const std::vector<std::string> names{"f0", "f1", "f2", "f3", "f4", "f5", "sub", "zz-stuck.txt"};
  // The steps from the removal's beginning to the end of the move.
  long total = 0;
  {
    make();
    Unremovable stuck(project() / "zz-stuck.txt");
    if (!stuck.ok()) GTEST_SKIP() << "the file system has no immutable flag";
    g_before_step = [&] {
      if (leaving()) ++total;
    };
    auto r = vault_move(project().string(), 14, "Downloads", guard());
    g_before_step = nullptr;
    ASSERT_FALSE(r);
    ASSERT_NE(r.error().find("nothing was moved"), std::string::npos) << r.error();
  }
  ASSERT_GT(total, 20);
  for (long k = 1; k <= total; ++k) {
    const std::string tag = "killed at step " + std::to_string(k);
    fs::remove_all(project());
    make();
    Unremovable stuck(project() / "zz-stuck.txt");
    ASSERT_TRUE(stuck.ok());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      long steps = 0;
      g_before_step = [&] {
        if (leaving() && ++steps == k) ::raise(SIGKILL);
      };
      (void)vault_move(project().string(), 14, "Downloads", guard());
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFSIGNALED(status)) continue;  // this run took fewer steps
    for (const auto& [name, content] : files) {
      if (!fs::exists(project() / name)) continue;
      const std::string now = read_all(project() / name);
      EXPECT_TRUE(now == content) << tag << ": " << name << " stands at home with " << now.size() << " of "
                                  << content.size() << " bytes";
    }
    auto listed = vault_list(guard());
    ASSERT_TRUE(listed) << tag << ": " << listed.error();
    EXPECT_TRUE(listed.value().empty()) << tag << ": the vault keeps a copy of an item whole at home";
    for (const auto& [name, content] : files) EXPECT_TRUE(read_all(project() / name) == content) << tag << ": " << name;
    EXPECT_EQ(names_in(project()), names) << tag;
    EXPECT_EQ(names_in(project() / "sub").size(), 6u) << tag;
    ASSERT_TRUE(vault_purge_all(guard())) << tag;
  }
}

// The entries of `dir` and its folder "sub" whose names a put-back gives
// what it makes, by path.
std::vector<fs::path> put_back_leftovers(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& folder : {dir, dir / "sub"}) {
    if (!fs::is_directory(folder)) continue;
    for (const auto& n : names_in(folder)) {
      if (n.rfind(".quorvane-putback-", 0) == 0) out.push_back(folder / n);
    }
  }
  return out;
}

// A put-back killed half-way leaves what it was making under a name of its
// own. The next command knows that leftover by the put-back's own record of
// it, never by its name: a file the user then saves under that very name is
// theirs and stays; and when the user has saved the real name instead, so
// that nothing is put back there any more, the leftover goes all the same.
TEST_F(PutBackTest, APutBacksLeftoverIsKnownByItsRecordNeverByItsName) {
  std::map<std::string, std::string> files;
  for (int i = 0; i < 4; ++i) {
    files["f" + std::to_string(i)] = std::string(3000, static_cast<char>('a' + i));
    files["sub/s" + std::to_string(i)] = std::string(2000 + i, static_cast<char>('k' + i));
  }
  auto make = [&] {
    for (const auto& [name, content] : files) write_file(project() / name, content);
    write_file(project() / "zz-stuck.txt", "stuck");
  };
  long total = 0;
  {
    make();
    Unremovable stuck(project() / "zz-stuck.txt");
    if (!stuck.ok()) GTEST_SKIP() << "the file system has no immutable flag";
    g_before_step = [&] {
      if (leaving()) ++total;
    };
    ASSERT_FALSE(vault_move(project().string(), 14, "Downloads", guard()));
    g_before_step = nullptr;
  }
  int users_name = 0, real_name = 0;
  for (long k = 1; k <= total; ++k) {
    const std::string tag = "killed at step " + std::to_string(k);
    fs::remove_all(project());
    make();
    auto stuck = std::make_unique<Unremovable>(project() / "zz-stuck.txt");
    ASSERT_TRUE(stuck->ok());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      long steps = 0;
      g_before_step = [&] {
        if (leaving() && ++steps == k) ::raise(SIGKILL);
      };
      (void)vault_move(project().string(), 14, "Downloads", guard());
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    const std::vector<fs::path> left = put_back_leftovers(project());
    if (!WIFSIGNALED(status) || left.empty()) {
      stuck.reset();
      ASSERT_TRUE(vault_purge_all(guard())) << tag;
      continue;
    }
    std::map<fs::path, std::string> saved;
    if (users_name <= real_name) {
      // The user saves a file of their own under the leftover's very name.
      ++users_name;
      for (const auto& p : left) {
        fs::remove_all(p);
        saved[p] = "the user's own " + p.filename().string();
      }
    } else {
      // The user saves every name of the item that is missing at home.
      ++real_name;
      for (const auto& [name, content] : files) {
        if (!fs::exists(project() / name)) saved[project() / name] = "saved by the user as " + name;
      }
    }
    for (const auto& [p, content] : saved) write_file(p, content);
    auto listed = vault_list(guard());
    ASSERT_TRUE(listed) << tag << ": " << listed.error();
    for (const auto& [p, content] : saved) EXPECT_EQ(read_all(p), content) << tag << ": " << p;
    for (const auto& p : put_back_leftovers(project())) {
      EXPECT_TRUE(saved.count(p)) << tag << ": " << p << " stayed";
    }
    // The item is whole at home, the user's files included.
    for (const auto& [name, content] : files) {
      if (!saved.count(project() / name)) EXPECT_TRUE(read_all(project() / name) == content) << tag << ": " << name;
    }
    stuck.reset();
    ASSERT_TRUE(vault_purge_all(guard())) << tag;
  }
  EXPECT_GT(users_name, 0) << "no kill left a leftover";
  EXPECT_GT(real_name, 0) << "no kill left a leftover";
}

// A folder of the item that the program may not change: immutable,
// append-only, or another user's (root's, when run as the user). The
// removal stops there, the put-back cannot give that folder its access
// again, but it never lost it: home holds the whole item, modes included,
// so the vault's copy goes and the answer says nothing was moved.
TEST_F(PutBackTest, AFolderWhoseAccessCannotBeGivenAgainButNeverChangedLeavesTheItemWholeAtHome) {
  enum class Lock { Immutable, AppendOnly, RootsAsUser };
  struct Case {
    const char* name;
    Lock lock;
  } cases[] = {{"immutable", Lock::Immutable}, {"append-only", Lock::AppendOnly}, {"root's", Lock::RootsAsUser}};
  auto set_flag = [](const fs::path& p, int flag, bool on) {
    int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
      flags = on ? (flags | flag) : (flags & ~flag);
      done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
  };
  for (const Case& c : cases) {
    std::map<std::string, std::string> files{{"a.txt", "a"}, {"locked/x.txt", "x"}, {"open/y.txt", "y"}};
    for (const auto& [name, content] : files) write_file(project() / name, content);
    ::chmod((project() / "locked").c_str(), 0750);
    ::chmod((project() / "open").c_str(), 0710);
    const auto modes = testing::access_snapshot(project());
    std::string answer;
    const int flag = c.lock == Lock::Immutable ? FS_IMMUTABLE_FL : FS_APPEND_FL;
    if (c.lock == Lock::RootsAsUser) {
      if (auto why = testing::spare_user_unavailable(); !why.empty()) GTEST_SKIP() << why;
      testing::give_to_spare_user(tmp_.path());
      testing::give_to_spare_user(other_.path());
      ::lchown((project() / "locked").c_str(), 0, 0);
      ::lchown((project() / "locked" / "x.txt").c_str(), 0, 0);
      ::chmod((project() / "locked").c_str(), 0755);
      const auto before = testing::access_snapshot(project());
      answer = testing::run_as_spare_user([&]() -> std::string {
        auto r = vault_move(project().string(), 14, "Downloads", guard());
        auto listed = vault_list(guard());
        if (!listed) return "list: " + listed.error();
        if (!listed.value().empty()) return "the vault keeps a copy of an item whole at home: " + r.error();
        return r ? "the move claims the item went" : r.error();
      });
      EXPECT_EQ(testing::access_snapshot(project()), before) << c.name;
      // The data folder back to the user the other commands run as.
      for (const fs::path& top : {tmp_.path(), other_.path()}) {
        ::lchown(top.c_str(), 0, 0);
        for (const auto& e : fs::recursive_directory_iterator(top)) ::lchown(e.path().c_str(), 0, 0);
      }
    } else {
      if (!set_flag(project() / "locked", flag, true)) GTEST_SKIP() << "the file system keeps no such flag";
      auto r = vault_move(project().string(), 14, "Downloads", guard());
      set_flag(project() / "locked", flag, false);
      ASSERT_FALSE(r) << c.name << ": the move claims the item went";
      answer = r.error();
      EXPECT_EQ(testing::access_snapshot(project()), modes) << c.name;
    }
    EXPECT_NE(answer.find("nothing was moved"), std::string::npos) << c.name << ": " << answer;
    EXPECT_EQ(files_below(project()), files) << c.name;
    auto listed = vault_list(guard());
    ASSERT_TRUE(listed) << c.name << ": " << listed.error();
    EXPECT_TRUE(listed.value().empty()) << c.name << ": the vault keeps a copy of an item whole at home";
    ASSERT_TRUE(vault_purge_all(guard())) << c.name;
    fs::remove_all(project());
  }
}

}  // namespace
}  // namespace quorvane::vault::test
