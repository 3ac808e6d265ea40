#pragma once
// Known folders. On Windows these come from the shell's known-folder API; here
// from the environment and the password database.
#include <filesystem>
#include <optional>
#include <string>

#include "platform/result.h"

namespace quorvane::platform {

// The user's profile folder: HOME, else the password database; none when
// neither gives a non-empty absolute path.
std::optional<std::filesystem::path> home_folder();

// The local application-data folder: XDG_DATA_HOME (absolute), else
// ~/.local/share; none without a home folder.
std::optional<std::filesystem::path> local_app_data_folder();

// An environment variable, when set and not empty.
std::optional<std::string> env(const char* name);

// Where the storage scans start: the home folder, else "/Users/default".
std::filesystem::path scan_home();

// The data folder ".quorvane" in the home folder (not created here; when it
// exists, refused as check_private_dir refuses). Without a home folder it
// lies in "/tmp", a folder other users can write to: there it is created for
// this user only (mode 0700) and refused when it is a link, not a folder, or
// owned by someone else.
Result<std::filesystem::path> data_folder();

// Creates `dir` (mode 0700) unless it exists, and checks it is a real folder
// owned by this user with no access for others.
Status ensure_private_dir(const std::filesystem::path& dir);

// The checks of ensure_private_dir for a folder that may not exist yet
// (nothing is made): when it exists it must be a real folder, not a link,
// owned by this user; access for others is taken away.
Status check_private_dir(const std::filesystem::path& dir);

// The same for a data file: when it exists it must be a regular file, not a
// link, of a single name, owned by this user; access for others is taken away.
Status check_private_file(const std::filesystem::path& file);

}  // namespace quorvane::platform
