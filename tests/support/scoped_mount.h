#pragma once
// File systems mounted for one test: a small tmpfs, for rules that differ
// from the disk's (times before 1678, a second volume), and bind mounts, a
// mount of the same file system told apart only by its mount. Mounting needs
// root; a test skips when it is not possible.
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace quorvane::testing {

class ScopedMount {
 public:
  ScopedMount(const char* source, const std::filesystem::path& dir, const char* type, unsigned long flags,
              const std::string& options)
      : dir_(dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (::mount(source, dir.c_str(), type, flags, options.empty() ? nullptr : options.c_str()) == 0) {
      mounted_ = true;
    } else {
      error_ = std::strerror(errno);
    }
  }
  ~ScopedMount() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  ScopedMount(const ScopedMount&) = delete;
  ScopedMount& operator=(const ScopedMount&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }

 private:
  std::filesystem::path dir_;
  bool mounted_ = false;
  std::string error_;
};

// A tmpfs of `megabytes` at `dir` (made when missing).
class ScopedTmpfs : public ScopedMount {
 public:
  ScopedTmpfs(const std::filesystem::path& dir, unsigned megabytes)
      : ScopedMount("tmpfs", dir, "tmpfs", MS_NOSUID | MS_NODEV, "size=" + std::to_string(megabytes) + "m,mode=0755") {}
};

// `source` bind-mounted at `dir` (made when missing).
class ScopedBindMount : public ScopedMount {
 public:
  ScopedBindMount(const std::filesystem::path& source, const std::filesystem::path& dir)
      : ScopedMount(source.c_str(), dir, nullptr, MS_BIND, "") {}
};

}  // namespace quorvane::testing
