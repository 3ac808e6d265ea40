#pragma once
// A small tmpfs mounted for one test, for file systems whose rules differ from
// the disk's (times before 1678, a second volume). Mounting needs root; a test
// skips when it is not possible.
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace quorvane::testing {

class ScopedTmpfs {
 public:
  // Mounts a tmpfs of `megabytes` at `dir` (made when missing).
  ScopedTmpfs(const std::filesystem::path& dir, unsigned megabytes) : dir_(dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    const std::string options = "size=" + std::to_string(megabytes) + "m,mode=0755";
    if (::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0) {
      mounted_ = true;
    } else {
      error_ = std::strerror(errno);
    }
  }
  ~ScopedTmpfs() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  ScopedTmpfs(const ScopedTmpfs&) = delete;
  ScopedTmpfs& operator=(const ScopedTmpfs&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }

 private:
  std::filesystem::path dir_;
  bool mounted_ = false;
  std::string error_;
};

// `source` bind-mounted at `dir` for one test: a mount of the same file
// system (same device), told apart only by its mount. Needs root, like the
// tmpfs; a test skips when it is not possible.
class ScopedBindMount {
 public:
  ScopedBindMount(const std::filesystem::path& source, const std::filesystem::path& dir) : dir_(dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (::mount(source.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) == 0) {
      mounted_ = true;
    } else {
      error_ = std::strerror(errno);
    }
  }
  ~ScopedBindMount() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  ScopedBindMount(const ScopedBindMount&) = delete;
  ScopedBindMount& operator=(const ScopedBindMount&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }

 private:
  std::filesystem::path dir_;
  bool mounted_ = false;
  std::string error_;
};

}  // namespace quorvane::testing
