#pragma once
// A btrfs file system for one test: an image on a loop device, mounted in a
// mount namespace of the test's own, so that no other process sees it and
// the system takes it down (loop device and all) when the test process
// ends, whatever way it ends. Subvolumes and snapshots are made with the
// btrfs tool. Where the kernel, the tools or the rights are missing, the
// test skips with the reason.
#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/scoped_mount.h"

extern char** environ;

namespace quorvane::testing {

// A system tool, looked for in the system's own folders: a test's PATH
// holds its fake programs and leaves the administrator's folders out.
inline std::optional<std::filesystem::path> system_tool(const std::string& name) {
  for (const char* dir : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
    const std::filesystem::path p = std::filesystem::path(dir) / name;
    if (::access(p.c_str(), X_OK) == 0) return p;
  }
  return std::nullopt;
}

// Runs `args` (a system tool's name first) without a shell, its output
// dropped; true when it exits 0.
inline bool run_tool(std::vector<std::string> args) {
  const auto program = system_tool(args[0]);
  if (!program) return false;
  args[0] = program->native();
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
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline bool kernel_has_file_system(const std::string& type) {
  std::ifstream in("/proc/filesystems");
  for (std::string line; std::getline(in, line);) {
    if (line.size() >= type.size() + 1 && line.compare(line.size() - type.size(), type.size(), type) == 0 &&
        (line[line.size() - type.size() - 1] == '\t' || line[line.size() - type.size() - 1] == ' ')) {
      return true;
    }
  }
  return false;
}

// A btrfs file system at `dir`, its image at `image`. The caller enters a
// private mount namespace first (enter_private_mount_namespace, scoped_mount.h).
class ScopedBtrfs {
 public:
  ScopedBtrfs(const std::filesystem::path& image, const std::filesystem::path& dir) : dir_(dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (!kernel_has_file_system("btrfs")) {
      reason_ = "this kernel has no btrfs";
      return;
    }
    if (!system_tool("mkfs.btrfs") || !system_tool("btrfs")) {
      reason_ = "btrfs-progs is not installed (scripts/install-deps.sh installs it)";
      return;
    }
    if (!system_tool("mount")) {
      reason_ = "mount is not installed";
      return;
    }
    {
      std::ofstream(image).close();
    }
    // Sparse: the image takes only what the file system writes.
    std::filesystem::resize_file(image, 256ull << 20, ec);
    if (ec || !run_tool({"mkfs.btrfs", "-q", "-f", image.native()})) {
      reason_ = "cannot make a btrfs image";
      return;
    }
    if (!run_tool({"mount", "-t", "btrfs", "-o", "loop", image.native(), dir.native()})) {
      reason_ = "cannot mount a btrfs image on a loop device";
      return;
    }
    mounted_ = true;
  }
  ~ScopedBtrfs() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  ScopedBtrfs(const ScopedBtrfs&) = delete;
  ScopedBtrfs& operator=(const ScopedBtrfs&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& reason() const { return reason_; }

  // A subvolume at `path` (its parent folders made first).
  bool subvolume(const std::filesystem::path& path) const {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    return run_tool({"btrfs", "subvolume", "create", path.native()});
  }
  // A snapshot of the subvolume `of` at `path` (one that cannot be changed
  // when `read_only`, as backup tools make them).
  bool snapshot(const std::filesystem::path& of, const std::filesystem::path& path, bool read_only = false) const {
    if (read_only) return run_tool({"btrfs", "subvolume", "snapshot", "-r", of.native(), path.native()});
    return run_tool({"btrfs", "subvolume", "snapshot", of.native(), path.native()});
  }

 private:
  std::filesystem::path dir_;
  bool mounted_ = false;
  std::string reason_;
};

}  // namespace quorvane::testing
