// The asset tables: the check page's (known files) and the real page's.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <glib.h>
#include <sstream>

#include "shell/assets.h"

namespace quorvane::shell {
// Yields the table of the check page, whose files also lie under tests/shell/page, so the first
// test can compare every entry with the file on disk.
AssetTable fixture_assets();
}

namespace {

using namespace quorvane;
using namespace quorvane::shell;
namespace fs = std::filesystem;

// Reads the whole file in binary mode so the bytes match the restored asset exactly, with no
// newline translation; a path that cannot be opened yields an empty string rather than an
// exception.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Returns the base64 text of the SHA-256 digest: 32 digest bytes become 44 base64 characters, the
// last one '=' padding.
std::string sha256_base64(const std::string& data) {
  GChecksum* c = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(c, reinterpret_cast<const guchar*>(data.data()), static_cast<gssize>(data.size()));
  guint8 digest[32];
  gsize len = sizeof digest;
  // len goes in as the buffer's capacity and comes back as the number of digest bytes written,
  // which is 32 for SHA-256.
  g_checksum_get_digest(c, digest, &len);
  g_checksum_free(c);
  gchar* b64 = g_base64_encode(digest, len);
  std::string out = b64;
  g_free(b64);
  return out;
}

// Every regular file must be found under its slash-led relative path and restore to the same bytes
// and the recorded restored_size; the closing count check then leaves no table entry without a
// file on disk.
TEST(Assets, EveryFileOfTheBuildFolderIsRestoredExactly) {
  const fs::path dir = fs::path(QUORVANE_SOURCE_DIR) / "tests/shell/page";
  AssetTable t = fixture_assets();
  size_t on_disk = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    ++on_disk;
    // For example, dir/assets/check.js becomes "/assets/check.js"; generic_string uses '/' as the
    // separator on every platform.
    std::string path = "/" + fs::relative(e.path(), dir).generic_string();
    const Asset* a = find_asset(t, path);
    ASSERT_NE(a, nullptr) << path;
    auto bytes = restore(*a);
    ASSERT_TRUE(bytes) << path;
    EXPECT_EQ(bytes.value(), read(e.path())) << path;
    EXPECT_EQ(a->restored_size, bytes.value().size()) << path;
  }
  EXPECT_EQ(t.files.size(), on_disk);
  EXPECT_EQ(find_asset(t, "/assets/check.js")->mime, "text/javascript");
  EXPECT_EQ(find_asset(t, "/index.html")->mime, "text/html");
  EXPECT_EQ(find_asset(t, "/favicon.svg")->mime, "image/svg+xml");
}

// find_asset does no normalisation: a missing leading slash, other case, trailing or doubled
// slash, "..", the bare root and the empty string all find nothing.
TEST(Assets, LookupIsExact) {
  AssetTable t = fixture_assets();
  for (const char* p : {"index.html", "/index.htm", "/INDEX.HTML", "/index.html/", "//index.html", "/assets/../index.html",
                        "/assets/missing.js", "/", ""}) {
    EXPECT_EQ(find_asset(t, p), nullptr) << p;
  }
}

TEST(Assets, DamagedDataIsRefused) {
  const Asset* good = find_asset(fixture_assets(), "/index.html");
  ASSERT_NE(good, nullptr);
  std::string broken(reinterpret_cast<const char*>(good->data), good->size);
  // XOR with a nonzero mask always changes the byte, so restore must notice a single altered byte
  // in the middle of the data.
  broken[broken.size() / 2] ^= 0x5a;
  Asset bad = *good;
  // bad points into broken, so broken has to outlive every use of bad.
  bad.data = reinterpret_cast<const std::uint8_t*>(broken.data());
  EXPECT_FALSE(restore(bad));
  Asset short_one = *good;
  // Halving the size cuts the data short, and restore must refuse that too.
  short_one.size = good->size / 2;
  EXPECT_FALSE(restore(short_one));
}

// Each .js asset's CSP hash source must appear in script_digests; with the counts equal at the
// end, no digest is listed for a script the table does not hold.
TEST(Assets, TheRealPageAndItsScriptDigests) {
  AssetTable t = page_assets();
  const Asset* index = find_asset(t, "/index.html");
  ASSERT_NE(index, nullptr);
  auto html = restore(*index);
  ASSERT_TRUE(html);
  EXPECT_NE(html.value().find("id=\"root\""), std::string::npos);
  size_t scripts = 0;
  for (const Asset& a : t.files) {
    EXPECT_EQ(a.path.front(), '/');
    // The size guard comes first because substr(size() - 3) would throw out_of_range on a path
    // shorter than three characters.
    if (a.path.size() < 3 || a.path.substr(a.path.size() - 3) != ".js") continue;
    ++scripts;
    EXPECT_EQ(a.mime, "text/javascript") << a.path;
    auto bytes = restore(a);
    ASSERT_TRUE(bytes) << a.path;
    std::string digest = "'sha256-" + sha256_base64(bytes.value()) + "'";
    // 53 is 8 characters of "'sha256-", 44 of base64 and the closing quote.
    EXPECT_EQ(digest.size(), 53u);
    bool listed = false;
    for (auto d : t.script_digests) listed = listed || d == digest;
    EXPECT_TRUE(listed) << a.path << " " << digest;
  }
  EXPECT_GE(scripts, 1u);
  EXPECT_EQ(t.script_digests.size(), scripts);
}

// The type follows only the extension of the last path component, ignoring its case (x.PNG);
// "/dir.js/file", no extension and an unknown one all give application/octet-stream.
TEST(Assets, ContentTypes) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},       {"/assets/index-BKHdZmbb.js", "text/javascript"},
      {"/a/b.mjs", "text/javascript"},    {"/assets/index-CvZMQwMm.css", "text/css"},
      {"/favicon.svg", "image/svg+xml"},  {"/x.PNG", "image/png"},
      {"/data.json", "application/json"}, {"/font.woff2", "font/woff2"},
      {"/noext", "application/octet-stream"}, {"/dir.js/file", "application/octet-stream"},
      {"/x.exe", "application/octet-stream"},
  };
  for (const auto& [path, mime] : cases) EXPECT_EQ(mime_for_path(path), mime) << path;
}

}  // namespace
