/*
 * Finds embedded files by path, expands their brotli-compressed bytes into a string, and chooses a
 * MIME type from a path's extension. find_asset returns a pointer into the table, so the pointer
 * is only valid while that table lives.
 */
#include "shell/assets.h"

#include <brotli/decode.h>

#include "platform/text.h"

namespace quorvane::shell {

const Asset* find_asset(const AssetTable& table, std::string_view path) {
  for (const Asset& a : table.files) {
    if (a.path == path) return &a;
  }
  return nullptr;
}

Result<std::string> restore(const Asset& asset) {
  // The buffer is sized from the stored size: a stream that would produce more fails the decode,
  // and one that produces less fails the size check below.
  std::string out(asset.restored_size, '\0');
  size_t decoded = out.size();
  // An empty file compresses to a stream that still has to be checked.
  uint8_t scratch = 0;
  uint8_t* target = out.empty() ? &scratch : reinterpret_cast<uint8_t*>(out.data());
  BrotliDecoderResult r = BrotliDecoderDecompress(asset.size, asset.data, &decoded, target);
  if (r != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.restored_size) {
    return Err{"The embedded file " + std::string(asset.path) + " is damaged"};
  }
  return out;
}

std::string_view mime_for_path(std::string_view path) {
  struct Kind {
    std::string_view ext;
    std::string_view mime;
  };
  static constexpr Kind kinds[] = {
      {".html", "text/html"},       {".js", "text/javascript"},   {".mjs", "text/javascript"},
      {".css", "text/css"},         {".svg", "image/svg+xml"},    {".png", "image/png"},
      {".ico", "image/x-icon"},     {".json", "application/json"}, {".map", "application/json"},
      {".txt", "text/plain"},       {".woff2", "font/woff2"},     {".woff", "font/woff"},
      {".webp", "image/webp"},      {".jpg", "image/jpeg"},       {".wasm", "application/wasm"},
  };
  size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // The extension is taken after the last dot of the final path part and lowercased, so "a/B.PNG"
  // gives image/png and "dir.v2/readme" gives application/octet-stream.
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string ext = platform::to_lower(name.substr(dot));
  for (const Kind& k : kinds) {
    if (k.ext == ext) return k.mime;
  }
  return "application/octet-stream";
}

}  // namespace quorvane::shell
