#pragma once
// The page's files, compiled into the program Brotli-compressed and restored
// when the web view (or the test server) asks for them.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace quorvane::shell {

struct Asset {
  std::string_view path;  // under the page's build folder, "/" separated, with a leading "/"
  std::string_view mime;  // from the path's extension
  const std::uint8_t* data;  // Brotli-compressed
  std::size_t size;
  std::size_t restored_size;
};

struct AssetTable {
  std::span<const Asset> files;
  // "'sha256-<base64>'" of each script file, as a content-security policy
  // would list them.
  std::span<const std::string_view> script_digests;
};

// The table built from the page's build output; generated at build time.
AssetTable page_assets();

// The record stored under exactly `path`, or null.
const Asset* find_asset(const AssetTable& table, std::string_view path);

// The original bytes of an asset; a fresh copy per call.
Result<std::string> restore(const Asset& asset);

// The content type served for a path, from its extension. Module scripts
// refuse to run under anything but a JavaScript type.
std::string_view mime_for_path(std::string_view path);

}  // namespace quorvane::shell
