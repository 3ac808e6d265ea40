#pragma once
// One Quorvane at a time on the vault: the window and the command-line tool,
// or two windows, would otherwise interleave a move's record and rename with
// another's purge.
#include <chrono>
#include <string>

#include "platform/fd.h"
#include "platform/result.h"
#include "vault/store.h"

namespace quorvane::vault {

inline constexpr const char* kVaultBusy =
    "Another Quorvane window or process is working on the vault; nothing was changed. Try again in a moment.";

// How long a command waits for the vault before it gives up.
inline constexpr std::chrono::milliseconds kVaultLockWait{5000};

// An exclusive advisory lock on the lock file in the data folder, held until
// the object goes (or the process ends, however it ends).
class VaultLock {
 public:
  VaultLock() = default;

  // False when there was no data folder to lock: nothing of the vault exists
  // yet, so there is nothing another process could be changing.
  bool held() const { return fd_.get() >= 0; }

  // A descriptor that keeps the lock held for as long as it is open: for
  // work that may still act after its command answered (one cut off while it
  // waits on a place that does not answer). The lock goes with the last one.
  platform::UniqueFd keep() const;

  // Writes into the lock file why the vault stays held: the text of the
  // place such work waits for. A command that then finds the vault held
  // answers with it (vault_waits_text); the next holder clears it.
  void note_waiting_for(const std::string& place_text) const;

 private:
  friend Result<VaultLock> lock_vault(const VaultPaths&, std::chrono::milliseconds);
  explicit VaultLock(int fd) : fd_(fd) {}
  platform::UniqueFd fd_;  // closing the last descriptor lets the lock go
};

// "A vault command still waits for a place that does not answer ({note}) and
// keeps the vault until it is done; nothing was changed. Try again once that
// place answers."
std::string vault_waits_text(const std::string& note);

// Takes the vault's lock, waiting up to `wait` for another process to finish;
// then refuses with kVaultBusy, or with vault_waits_text when the holder
// noted the place it waits for.
Result<VaultLock> lock_vault(const VaultPaths& paths, std::chrono::milliseconds wait = kVaultLockWait);

// The lock file's path.
std::filesystem::path vault_lock_path(const VaultPaths& paths);

}  // namespace quorvane::vault
