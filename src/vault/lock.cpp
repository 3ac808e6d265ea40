#include "vault/lock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

#include "platform/files.h"

namespace quorvane::vault {

namespace fs = std::filesystem;

fs::path vault_lock_path(const VaultPaths& paths) { return paths.data / "vault.lock"; }

Result<VaultLock> lock_vault(const VaultPaths& paths, std::chrono::milliseconds wait) {
  const fs::path file = vault_lock_path(paths);
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
  if (fd < 0 && (errno == EACCES || errno == EROFS)) fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) return VaultLock{};
    return Err{"Cannot lock the vault (" + platform::os_error_text(errno) + "); nothing was changed"};
  }
  VaultLock lock(fd);
  // flock locks belong to the open file, so two commands of one process
  // exclude each other as two processes do; polling keeps the wait bounded.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return Err{"Cannot lock the vault (" + platform::os_error_text(errno) + "); nothing was changed"};
    if (std::chrono::steady_clock::now() >= deadline) return Err{kVaultBusy};
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return lock;
}

}  // namespace quorvane::vault
