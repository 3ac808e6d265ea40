#pragma once
// How the archive reaches a project it reads: the folder the candidates offer
// is the folder the copy holds.
#include <filesystem>

#include "platform/files.h"
#include "platform/result.h"

namespace quorvane::archive {

// Holds the project folder `source` for reading. Below the home folder it is
// reached from there, folder by folder, each opened relative to the one above
// it; elsewhere from the folder holding it. A link on the way, the project
// itself included, is followed only when it is the user's own (or the
// system's): it is read once, by the handle it was checked through, and its
// target reached the same way, so from then on the project is what the handle
// holds and no name is looked up again. A link of someone else's is refused
// ("{path} is a link or not a folder"), as is a way of more than 40 links.
// The errors are bare reasons; the caller says what failed.
Result<platform::HeldEntry> reach_source(const std::filesystem::path& source);

}  // namespace quorvane::archive
