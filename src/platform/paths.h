#pragma once
// Paths written in Windows form by the product's tables, laid out for this
// platform. A relative text such as "AppData\Local\Temp" is a list of folder
// names; an absolute one such as "C:\Windows\Temp" lies under the drive root.
// A literal Windows path never reaches a file-system call as one odd name.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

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

// "the path is not absolute" for a relative path the page sent, or none: it
// would resolve against whatever the process's working folder is, which is
// no place the user chose.
std::optional<std::string_view> not_absolute_reason(std::string_view text);

// Paths reach the page as text (path_text): a name that is not valid UTF-8
// shows with U+FFFD in place of its invalid bytes, so one text may stand for
// several entries ("big\xff" and "big\xef\xbf\xbd" both show as "big\uFFFD").
// Every command that takes a path back from the page resolves it here: each
// name holding U+FFFD is matched against the entries of its folder as they
// show, and the entry a text shows alone is acted on by its real name (a
// move records it, and a restore brings it back, under that name). A text
// that shows more than one entry is refused, so that no command acts on
// another entry than the one it listed. No other form is carried: the page
// hands back the text it was given.
//
// Fails with "{text} names more than one entry: several entries in {folder}
// show as \"{name}\"; rename them so that each name is valid text". A name
// matching nothing stays as written (and so names nothing).
Result<std::filesystem::path> entry_named_by(const std::string& text);

}  // namespace quorvane::platform
