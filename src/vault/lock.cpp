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

platform::UniqueFd VaultLock::keep() const {
  return platform::UniqueFd(fd_.get() >= 0 ? ::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0) : -1);
}

void VaultLock::note_waiting_for(const std::string& place_text) const {
  if (fd_.get() < 0 || ::ftruncate(fd_.get(), 0) != 0) return;
  (void)!::pwrite(fd_.get(), place_text.data(), place_text.size(), 0);
}

std::string vault_waits_text(const std::string& note) {
  return "A vault command still waits for a place that does not answer (" + note +
         ") and keeps the vault until it is done; nothing was changed. Try again once that place answers.";
}

namespace {

// What the holder noted in the lock file: a line of text, or nothing.
std::string noted(int fd) {
  char buf[1024];
  const ssize_t n = ::pread(fd, buf, sizeof buf, 0);
  if (n <= 0) return "";
  std::string text(buf, static_cast<size_t>(n));
  text = text.substr(0, text.find('\n'));
  return text;
}

}  // namespace

Result<VaultLock> lock_vault(const VaultPaths& paths, std::chrono::milliseconds wait) {
  const fs::path file = vault_lock_path(paths);
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
  if (fd < 0 && (errno == EACCES || errno == EROFS)) fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) return VaultLock{};
    return Err{"Cannot lock the vault (" + platform::os_error_text(errno) + "); nothing was changed"};
  }
  const bool writable = (::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDWR;
  VaultLock lock(fd);
  // flock locks belong to the open file, so two commands of one process
  // exclude each other as two processes do; polling keeps the wait bounded.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return Err{"Cannot lock the vault (" + platform::os_error_text(errno) + "); nothing was changed"};
    if (std::chrono::steady_clock::now() >= deadline) {
      const std::string note = noted(fd);
      if (!note.empty()) return Err{vault_waits_text(note)};
      return Err{kVaultBusy};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  // What an earlier holder noted is no longer so.
  if (writable) (void)!::ftruncate(fd, 0);
  return lock;
}

}  // namespace quorvane::vault
