#include "scanner/size_text.h"

#include "platform/text.h"

namespace quorvane::scanner {

std::string format_size(std::uint64_t bytes) {
  // to_chars rounds the exact binary value, so a true half (1.5, 2.5) goes to
  // the even digit and 1,048,575 bytes stays "1024 KB".
  if (bytes >= kGiB) return platform::format_fixed(static_cast<double>(bytes) / static_cast<double>(kGiB), 1) + " GB";
  if (bytes >= kMiB) return platform::format_fixed(static_cast<double>(bytes) / static_cast<double>(kMiB), 0) + " MB";
  return platform::format_fixed(static_cast<double>(bytes) / static_cast<double>(kKiB), 0) + " KB";
}

std::string largest_file_line(std::string_view name, std::uint64_t bytes) {
  std::string line(name);
  line += " \u2014 ";
  line += format_size(bytes);
  return line;
}

}  // namespace quorvane::scanner
