#pragma once
// Paths written in Windows form by the product's tables, laid out for this
// platform. A relative text such as "AppData\Local\Temp" is a list of folder
// names; an absolute one such as "C:\Windows\Temp" lies under the drive root.
// A literal Windows path never reaches a file-system call as one odd name.
#include <filesystem>
#include <string>
#include <string_view>

namespace quorvane::platform {

// The root of drive C: ("/" here).
std::filesystem::path drive_root();

// `base` joined with each backslash-separated folder name of `rel`.
std::filesystem::path join_windows_relative(const std::filesystem::path& base, std::string_view rel);

// "C:\Windows\Temp" -> drive_root()/"Windows"/"Temp"; the drive letter is dropped.
std::filesystem::path map_windows_absolute(std::string_view windows_path);

// The path as UTF-8 text with every invalid part replaced by U+FFFD; the
// separators stay as they are.
std::string path_text(const std::filesystem::path& p);

// The last component's name as text ("" for none).
std::string file_name_text(const std::filesystem::path& p);

}  // namespace quorvane::platform
