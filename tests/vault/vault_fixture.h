#pragma once
// What the vault tests share: a temporary home with a pinned clock, a second
// file system for cross-volume moves, and looks into vault.db.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <linux/fs.h>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/time.h"
#include "platform/sqlite.h"
#include "support/test_support.h"
#include "vault/store.h"

namespace quorvane::vault::test {

namespace fs = std::filesystem;

inline platform::TimePoint at(const char* rfc3339) {
  auto t = platform::parse_rfc3339(rfc3339);
  if (!t) throw std::runtime_error("bad time in a test");
  return *t;
}

using testing::read_all;

inline std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The bytes the tree at `p` takes on disk: every folder and every file once
// (st_blocks), as removing all of it frees them when no file of it is also
// named elsewhere.
inline std::uint64_t on_disk(const fs::path& p) {
  std::set<std::pair<dev_t, ino_t>> seen;
  std::uint64_t total = 0;
  auto add = [&](const fs::path& e) {
    struct stat st{};
    if (::lstat(e.c_str(), &st) == 0 && seen.insert({st.st_dev, st.st_ino}).second) {
      total += static_cast<std::uint64_t>(st.st_blocks) * 512;
    }
  };
  add(p);
  std::error_code ec;
  if (fs::is_directory(fs::symlink_status(p, ec))) {
    for (const auto& e : fs::recursive_directory_iterator(p, ec)) add(e.path());
  }
  return total;
}

// A folder on another file system than the temporary folder (/dev/shm is a
// memory file system on most machines); none when there is no such place.
class OtherVolumeDir {
 public:
  explicit OtherVolumeDir(const fs::path& compare_with) {
    struct stat a{}, b{};
    if (::stat("/dev/shm", &a) != 0 || ::stat(compare_with.c_str(), &b) != 0 || a.st_dev == b.st_dev) return;
    std::string tmpl = "/dev/shm/quorvane-test-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) return;
    path_ = tmpl;
  }
  ~OtherVolumeDir() {
    if (!path_) return;
    std::error_code ec;
    fs::remove_all(*path_, ec);
  }
  bool available() const { return path_.has_value(); }
  const fs::path& path() const { return *path_; }

 private:
  std::optional<fs::path> path_;
};

// Marks a file so that even root cannot remove it (the immutable flag of the
// ext and tmpfs file systems); undone when the object goes.
class Unremovable {
 public:
  explicit Unremovable(const fs::path& file) : file_(file) { ok_ = set(true); }
  ~Unremovable() {
    if (ok_) set(false);
  }
  bool ok() const { return ok_; }

 private:
  bool set(bool on) {
    int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
  }
  fs::path file_;
  bool ok_ = false;
};

// A temporary home with the clock pinned to 2026-01-14T15:30:45.1234567 UTC.
class VaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = tmp_.path() / "home";
    fs::create_directories(home_);
    env_ = std::make_unique<testing::ScopedEnv>(std::map<std::string, std::string>{{"HOME", home_.string()}});
    platform::set_test_now(at("2026-01-14T15:30:45.123456700+00:00"));
  }
  void TearDown() override { platform::set_test_now(std::nullopt); }

  const fs::path& home() const { return home_; }
  fs::path data_dir() const { return home_ / ".quorvane"; }
  fs::path vault_dir() const { return home_ / ".quorvane" / "vault"; }
  fs::path db_path() const { return home_ / ".quorvane" / "vault.db"; }

  // Runs SQL against vault.db directly (triggers, tampering).
  void sql(const std::string& statement) {
    auto db = sqlite::Database::open(db_path());
    ASSERT_TRUE(db) << db.error();
    auto s = db.value().exec(statement);
    ASSERT_TRUE(s) << s.error();
  }

  // The records as "id|original|vault|name|size|moved|expires|category".
  std::vector<std::string> records() {
    std::vector<std::string> out;
    if (!fs::exists(db_path())) return out;
    auto db = sqlite::Database::open(db_path());
    if (!db) return {"open failed: " + db.error()};
    auto st = db.value().prepare(
        "SELECT id, original_path, vault_path, name, size_bytes, moved_at, expires_at, category "
        "FROM vault_items ORDER BY id");
    if (!st) return out;  // no table
    while (st.value().step() == sqlite::Step::Row) {
      auto& q = st.value();
      out.push_back(std::to_string(*q.column_i64(0)) + "|" + *q.column_raw_text(1) + "|" + *q.column_raw_text(2) +
                    "|" + *q.column_raw_text(3) + "|" + std::to_string(*q.column_i64(4)) + "|" +
                    *q.column_raw_text(5) + "|" + *q.column_raw_text(6) + "|" + *q.column_raw_text(7));
    }
    return out;
  }

  static std::string record_of(const VaultItem& v) {
    return std::to_string(v.id) + "|" + v.original_path + "|" + v.vault_path + "|" + v.name + "|" +
           std::to_string(v.size_bytes) + "|" + v.moved_at + "|" + v.expires_at + "|" + v.category;
  }

  testing::TempDir tmp_;
  fs::path home_;
  std::unique_ptr<testing::ScopedEnv> env_;
};

}  // namespace quorvane::vault::test
