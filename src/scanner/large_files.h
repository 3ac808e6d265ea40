#pragma once
// The largest single files in the user's personal folders.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"

namespace quorvane::scanner {

struct LargeFile {
  std::string path;
  std::string name;
  std::uint64_t size_bytes = 0;
  std::uint64_t last_accessed_days = 0;  // 0 when unreadable or in the future
  std::string file_type;
};
void to_json(Json& j, const LargeFile& f);

// "Video", "Archive/Installer", "Audio", "Design", "Virtual Machine" or
// "Other", from the file name's extension.
std::string_view large_file_type(std::string_view name);

// The threshold in bytes; a count of MiB past 2^64 bytes stays at the top.
std::uint64_t min_size_bytes(std::uint64_t min_size_mb);

// At most 20 files of at least `min_size_mb` MiB from Desktop, Documents,
// Downloads, Movies and Music (five levels deep), largest first.
std::vector<LargeFile> find_large_files(std::uint64_t min_size_mb);

}  // namespace quorvane::scanner
