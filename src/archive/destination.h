#pragma once
// What the volume an archive goes to can hold, tried there before anything
// is copied: a stick's exFAT or FAT keeps no links, pipes or sockets, no
// extended attributes, allows no ':' or '?' in a name and takes "README" and
// "readme" for one name. A project holding such an entry is refused up
// front, never half copied.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/result.h"

namespace quorvane::archive {

// What the volume of a folder does with what a copy gives it.
struct VolumeRules {
  // How far (in nanoseconds) a modification time it keeps may lie from the
  // one it was given: 0 where it keeps them exactly (or to the second), up
  // to a second where it keeps hundredths (exFAT), two for FAT.
  std::int64_t time_tolerance_ns = 0;
};

// Tries in the open folder `probe_fd` (a folder of the run's own on the
// destination; what is made there is removed again) what the project open as
// `project_fd`, whose path is `project_path`, needs of its volume, and walks
// the project for the first entry the volume cannot hold. Answers the rules
// the copy can rely on, or the error: the first such entry and why, as
// "{entry} is a symbolic link, which that volume cannot hold".
Result<VolumeRules> check_volume_holds(int project_fd, const std::string& project_path, int probe_fd);

}  // namespace quorvane::archive
