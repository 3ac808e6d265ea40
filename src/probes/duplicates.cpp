#include "probes/duplicates.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "platform/folders.h"
#include "platform/paths.h"
#include "platform/walk.h"
#include "platform/digest.h"

namespace quorvane::probes {

namespace fs = std::filesystem;

void to_json(Json& j, const DuplicateGroup& g) {
  j = Json::object();
  j["hash"] = g.hash;
  j["file_name"] = g.file_name;
  j["size_bytes"] = g.size_bytes;
  j["count"] = g.count;
  j["total_wasted"] = g.total_wasted;
  j["paths"] = g.paths;
}

namespace {

constexpr std::uint64_t kMinSize = 1024 * 1024;
constexpr int kMaxDepth = 5;
constexpr size_t kKeySize = 4096;
constexpr size_t kChunk = 1 << 16;

struct Candidate {
  fs::path path;
  std::uint64_t size;
  size_t order;  // position in the walk
};

// A file opened for reading only if it is still the plain file of the size
// the walk saw; links are never followed.
class OpenFile {
 public:
  OpenFile(const fs::path& p, std::uint64_t expected_size) {
    const int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    fd_ = ::open(p.c_str(), flags | O_NOATIME);
    if (fd_ < 0 && errno == EPERM) fd_ = ::open(p.c_str(), flags);
    if (fd_ < 0) return;
    struct stat st{};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != expected_size) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  bool ok() const { return fd_ >= 0; }

  // Reads up to `size` bytes, fewer only at the end of the file; -1 on error.
  ssize_t read_full(char* buf, size_t size) {
    size_t got = 0;
    while (got < size) {
      const ssize_t n = ::read(fd_, buf + got, size - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return -1;
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
  }

 private:
  int fd_ = -1;
};

std::optional<std::string> read_key(const Candidate& c) {
  OpenFile f(c.path, c.size);
  if (!f.ok()) return std::nullopt;
  std::string key(kKeySize, '\0');
  const ssize_t n = f.read_full(key.data(), key.size());
  if (n < 0) return std::nullopt;
  key.resize(static_cast<size_t>(n));
  return key;
}

// The digest of the whole file, read in fixed chunks through `buffer`; none
// when it cannot be read to its end at the size the walk saw.
std::optional<platform::Sha256::Digest> content_digest(const Candidate& c, std::vector<char>& buffer) {
  OpenFile f(c.path, c.size);
  if (!f.ok()) return std::nullopt;
  platform::Sha256 sha;
  std::uint64_t total = 0;
  while (true) {
    const ssize_t n = f.read_full(buffer.data(), buffer.size());
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    sha.update(buffer.data(), static_cast<size_t>(n));
    total += static_cast<std::uint64_t>(n);
    if (static_cast<size_t>(n) < buffer.size()) break;
  }
  if (total != c.size) return std::nullopt;  // changed while it was read
  return sha.finish();
}

std::string key_hash_text(std::string_view key) {
  std::uint64_t v = 0;
  for (size_t i = 0; i < key.size() && i < 8; ++i) v = (v << 8) | static_cast<unsigned char>(key[i]);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  do {
    out.insert(out.begin(), kHex[v & 0xF]);
    v >>= 4;
  } while (v != 0);
  return out;
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > UINT64_MAX / a) return UINT64_MAX;
  return a * b;
}

}  // namespace

std::vector<DuplicateGroup> find_duplicates(const std::vector<fs::path>& roots) {
  // One pass over the metadata the walk read: every file large enough, by size.
  std::map<std::uint64_t, std::vector<Candidate>> by_size;
  std::set<std::pair<dev_t, ino_t>> seen_files;
  size_t order = 0;
  platform::TreeWalkOptions options;
  options.max_depth = kMaxDepth;
  options.dir_metadata = false;
  for (const fs::path& root : roots) {
    platform::walk_tree(root.native(), options, [&](const platform::TreeEntry& e) {
      if (e.type != platform::EntryType::File || !e.meta || e.meta->size < kMinSize) return platform::Visit::Continue;
      // A second name of the same file is no copy: removing it frees nothing.
      if (!seen_files.insert({e.meta->dev, e.meta->ino}).second) return platform::Visit::Continue;
      by_size[e.meta->size].push_back({fs::path(e.path()), e.meta->size, order++});
      return platform::Visit::Continue;
    });
  }

  std::vector<DuplicateGroup> groups;
  std::vector<size_t> group_order;  // walk position of each group's first copy
  std::vector<char> buffer(kChunk);
  for (auto& [size, same_size] : by_size) {
    if (same_size.size() < 2) continue;
    std::map<std::string, std::vector<const Candidate*>> by_key;
    for (const Candidate& c : same_size) {
      if (auto key = read_key(c)) by_key[*key].push_back(&c);
    }
    for (auto& [key, same_key] : by_key) {
      if (same_key.size() < 2) continue;
      std::map<platform::Sha256::Digest, std::vector<const Candidate*>> by_digest;
      for (const Candidate* c : same_key) {
        if (auto digest = content_digest(*c, buffer)) by_digest[*digest].push_back(c);
      }
      for (auto& [digest, copies] : by_digest) {
        if (copies.size() < 2) continue;
        DuplicateGroup g;
        g.hash = key_hash_text(key);
        g.file_name = platform::file_name_text(copies.front()->path);
        g.size_bytes = size;
        g.count = static_cast<std::uint32_t>(std::min<size_t>(copies.size(), UINT32_MAX));
        g.total_wasted = saturating_mul(copies.size() - 1, size);
        for (const Candidate* c : copies) g.paths.push_back(platform::path_text(c->path));
        groups.push_back(std::move(g));
        group_order.push_back(copies.front()->order);
      }
    }
  }

  // Groups of equal waste come in the order their first copies were found.
  std::vector<size_t> index(groups.size());
  for (size_t i = 0; i < index.size(); ++i) index[i] = i;
  std::sort(index.begin(), index.end(), [&](size_t a, size_t b) {
    if (groups[a].total_wasted != groups[b].total_wasted) return groups[a].total_wasted > groups[b].total_wasted;
    return group_order[a] < group_order[b];
  });
  std::vector<DuplicateGroup> out;
  out.reserve(groups.size());
  for (size_t i : index) out.push_back(std::move(groups[i]));
  return out;
}

std::vector<DuplicateGroup> detect_duplicates() {
  const fs::path home = platform::scan_home();
  return find_duplicates({home / "Desktop", home / "Documents", home / "Downloads"});
}

}  // namespace quorvane::probes
