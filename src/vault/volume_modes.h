#pragma once
// Whether a volume keeps the permission bits the vault gives its entries.
#include <string>

#include "platform/result.h"

namespace quorvane::vault {

// Tries, in the open folder `dir_fd`, a file and a folder at `probe_name`
// (made there and removed again; the name must be free and the vault's own):
// each given its modes by a change, as a copy gives them, must show exactly
// those modes. A volume that shows bits of its own (exFAT, FAT, a bindfs
// view that adds bits to folders) or takes a change without keeping it would
// give a copy other access than its source has. Answers "" when the volume
// keeps them, or what it did ("a folder given mode 0700 there shows 0755");
// the error is the reason the probe could not be made.
Result<std::string> modes_lost_at(int dir_fd, const std::string& probe_name);

}  // namespace quorvane::vault
