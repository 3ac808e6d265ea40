#pragma once
// File systems mounted for one test: a small tmpfs, for rules that differ
// from the disk's (times before 1678, a second volume), and bind mounts, a
// mount of the same file system told apart only by its mount. Mounting needs
// root; a test skips when it is not possible.
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace quorvane::testing {

// Moves the calling thread (and every process it starts afterwards) into a
// mount namespace of its own whose mounts propagate nowhere. "" on success,
// else the reason.
inline std::string enter_private_mount_namespace() {
  if (::geteuid() != 0) return "mounting needs root";
  if (::unshare(CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return std::string("making the mounts private: ") + std::strerror(errno);
  }
  return "";
}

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

// An overlay file system at `dir` whose lower and upper layers are two
// tmpfs mounts of their own, so two devices, and without the inode numbers
// that would hide it (xino=off): as on a live system or in a container's
// home, every entry that is not a folder shows its layer's device, the
// folders the overlay's. What the lower layer holds is written through
// `lower()` before `mount()`.
class ScopedOverlay {
 public:
  ScopedOverlay(const std::filesystem::path& base, unsigned megabytes)
      : base_(base), lower_(base / "lower", megabytes), upper_(base / "upper", megabytes) {}
  ~ScopedOverlay() {
    if (mounted_) ::umount2(dir().c_str(), MNT_DETACH);
  }
  ScopedOverlay(const ScopedOverlay&) = delete;
  ScopedOverlay& operator=(const ScopedOverlay&) = delete;

  // Whether the layers could be mounted; `error()` says why not.
  bool layers() const { return lower_.mounted() && upper_.mounted(); }
  std::filesystem::path lower() const { return base_ / "lower"; }
  // The overlay itself.
  std::filesystem::path dir() const { return base_ / "merged"; }

  bool mount() {
    if (!layers()) {
      error_ = lower_.mounted() ? upper_.error() : lower_.error();
      return false;
    }
    std::error_code ec;
    for (const char* d : {"u", "w"}) std::filesystem::create_directories(base_ / "upper" / d, ec);
    std::filesystem::create_directories(dir(), ec);
    const std::string options = "lowerdir=" + lower().native() + ",upperdir=" + (base_ / "upper" / "u").native() +
                                ",workdir=" + (base_ / "upper" / "w").native() + ",xino=off";
    if (::mount("overlay", dir().c_str(), "overlay", 0, options.c_str()) != 0) {
      error_ = std::strerror(errno);
      return false;
    }
    mounted_ = true;
    return true;
  }
  const std::string& error() const { return error_; }

 private:
  std::filesystem::path base_;
  ScopedTmpfs lower_;
  ScopedTmpfs upper_;
  bool mounted_ = false;
  std::string error_;
};

}  // namespace quorvane::testing
