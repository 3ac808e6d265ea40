#include "probes/duplicates.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include "platform/fd.h"
#include "platform/folders.h"
#include "platform/paths.h"
#include "platform/reach.h"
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
constexpr size_t kChunk = 1 << 18;

struct Candidate {
  fs::path path;
  const fs::path* root;
  std::vector<std::string> folders;  // the names from the root down to its folder
  std::string name;
  std::uint64_t size;
  dev_t dev;
  ino_t ino;
  size_t order;  // position in the walk
};

// Opens the folder `name` of `dirfd`, waiting for handles unless told not to.
int open_folder(int dirfd, const char* name, bool follow, bool wait) {
  int fd = platform::open_dir_at(dirfd, name, follow);
  for (int attempt = 0; fd < 0 && platform::out_of_handles(errno) && wait && platform::wait_for_handles(attempt);)
    fd = platform::open_dir_at(dirfd, name, follow);
  return fd;
}

// A candidate opened for reading only if it is still the plain file the walk
// saw: reached relative to its folder's handle, the folders name by name from
// its root, no link followed below the root.
class OpenFile {
 public:
  // Out of handles, it waits for other tasks to give some back unless told
  // not to (a caller holding many files gives its own back instead).
  OpenFile(const Candidate& c, bool wait = true) {
    const platform::PathAt root(c.root->native());
    platform::UniqueFd folder(root.error() != 0 ? -1 : open_folder(root.dirfd(), root.name(), true, wait));
    for (size_t i = 0; i < c.folders.size() && folder.get() >= 0; ++i)
      folder = platform::UniqueFd(open_folder(folder.get(), c.folders[i].c_str(), false, wait));
    if (folder.get() >= 0) {
      const int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
      auto open_once = [&] {
        fd_ = ::openat(folder.get(), c.name.c_str(), flags | O_NOATIME);
        if (fd_ < 0 && errno == EPERM) fd_ = ::openat(folder.get(), c.name.c_str(), flags);
        return fd_;
      };
      open_once();
      for (int attempt = 0; fd_ < 0 && platform::out_of_handles(errno) && wait && platform::wait_for_handles(attempt);)
        open_once();
    }
    if (fd_ < 0) {
      out_of_handles_ = platform::out_of_handles(errno);
      // Left out for want of a handle: the reply would be short.
      if (out_of_handles_ && wait) platform::note_out_of_handles();
      return;
    }
    struct stat st{};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != c.size ||
        st.st_dev != c.dev || st.st_ino != c.ino) {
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
  bool out_of_handles() const { return out_of_handles_; }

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
  bool out_of_handles_ = false;
};

std::optional<std::string> read_key(const Candidate& c) {
  OpenFile f(c);
  if (!f.ok()) return std::nullopt;
  std::string key(kKeySize, '\0');
  const ssize_t n = f.read_full(key.data(), key.size());
  if (n < 0) return std::nullopt;
  key.resize(static_cast<size_t>(n));
  return key;
}

// Splits `candidates` (same size, same first bytes) into sets of files whose
// whole contents agree. All files of a set are read together, chunk by chunk:
// a file leaves at the first chunk where it differs from the others, so
// near-copies cost a read up to their first difference and copies are read
// once each. A file that cannot be read to its end at the size the walk saw
// (changed meanwhile) is left out. Sets of one are dropped.
// The digest of the whole file, read in fixed chunks through `buffer`; none
// when it cannot be read to its end at the size the walk saw.
std::optional<platform::Sha256::Digest> content_digest(const Candidate& c, std::vector<char>& buffer) {
  OpenFile f(c);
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

// More same-size, same-start files than this are not held open together:
// they are told apart by a digest of each, one file at a time.
constexpr size_t kMaxReadTogether = 32;

// Read buffers of one worker, kept for the whole search.
using ChunkBuffers = std::vector<std::unique_ptr<char[]>>;

std::vector<std::vector<const Candidate*>> digest_sets(const std::vector<const Candidate*>& candidates) {
  std::vector<char> buffer(kChunk);
  std::map<platform::Sha256::Digest, std::vector<const Candidate*>> by_digest;
  for (const Candidate* c : candidates) {
    if (auto digest = content_digest(*c, buffer)) by_digest[*digest].push_back(c);
  }
  std::vector<std::vector<const Candidate*>> out;
  for (auto& [digest, copies] : by_digest) {
    if (copies.size() >= 2) out.push_back(std::move(copies));
  }
  return out;
}

// `together`: how many files may be held open at once.
std::vector<std::vector<const Candidate*>> identical_sets(const std::vector<const Candidate*>& candidates,
                                                         std::uint64_t size, ChunkBuffers& buffers, size_t together) {
  if (candidates.size() > std::min(kMaxReadTogether, together)) return digest_sets(candidates);
  struct Open {
    const Candidate* c;
    std::unique_ptr<OpenFile> file;
  };
  std::vector<std::vector<Open>> sets(1);
  for (const Candidate* c : candidates) {
    auto f = std::make_unique<OpenFile>(*c, false);
    if (f->ok()) {
      sets[0].push_back({c, std::move(f)});
    } else if (f->out_of_handles()) {
      // The process is out of handles (other searches hold them): the
      // files go back and are read one at a time instead, never left out.
      sets.clear();
      return digest_sets(candidates);
    }
  }
  std::vector<std::vector<const Candidate*>> done;
  std::uint64_t offset = 0;
  while (!sets.empty()) {
    const size_t want = static_cast<size_t>(std::min<std::uint64_t>(kChunk, size - offset));
    std::vector<std::vector<Open>> next;
    for (auto& set : sets) {
      if (set.size() < 2) continue;
      while (buffers.size() < set.size()) buffers.push_back(std::make_unique_for_overwrite<char[]>(kChunk));
      // Read this chunk of every member; one that fails or ends early leaves.
      std::vector<size_t> read_ok;
      for (size_t i = 0; i < set.size(); ++i) {
        const ssize_t n = set[i].file->read_full(buffers[i].get(), want);
        if (n == static_cast<ssize_t>(want)) read_ok.push_back(i);
      }
      // Members whose chunks agree stay together, in list order.
      std::vector<std::vector<size_t>> classes;
      for (size_t i : read_ok) {
        auto same = std::find_if(classes.begin(), classes.end(), [&](const std::vector<size_t>& cls) {
          return std::memcmp(buffers[cls.front()].get(), buffers[i].get(), want) == 0;
        });
        if (same == classes.end()) {
          classes.push_back({i});
        } else {
          same->push_back(i);
        }
      }
      for (const auto& cls : classes) {
        if (cls.size() < 2) continue;
        std::vector<Open> kept;
        for (size_t i : cls) kept.push_back(std::move(set[i]));
        next.push_back(std::move(kept));
      }
    }
    offset += want;
    if (offset >= size) {
      // A file that grew since the walk is not the file the walk saw.
      char extra;
      for (auto& set : next) {
        std::vector<const Candidate*> whole;
        for (auto& o : set) {
          if (o.file->read_full(&extra, 1) == 0) whole.push_back(o.c);
        }
        if (whole.size() >= 2) done.push_back(std::move(whole));
      }
      break;
    }
    sets = std::move(next);
  }
  return done;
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
  // Each root keeps to its own drive: what is mounted below it is not its.
  options.one_file_system = true;
  std::vector<std::string> folders;  // the names of the folders the walk is in, by depth
  // A root on a share that stopped answering would hang the walk's first
  // look: all are looked at side by side first, a silent one left out.
  std::vector<std::string> root_paths;
  for (const fs::path& root : roots) root_paths.push_back(root.native());
  const std::vector<bool> answered = platform::places_answer(root_paths);
  for (size_t r = 0; r < roots.size(); ++r) {
    const fs::path& root = roots[r];
    if (!answered[r]) continue;
    platform::walk_tree(root.native(), options, [&](const platform::TreeEntry& e) {
      if (e.depth == 0) return platform::Visit::Continue;
      if (e.on_other_mount()) return platform::Visit::SkipChildren;
      folders.resize(static_cast<size_t>(e.depth - 1));
      if (e.type == platform::EntryType::Dir) {
        folders.emplace_back(e.name);
        return platform::Visit::Continue;
      }
      if (e.type != platform::EntryType::File || !e.meta || e.meta->size < kMinSize) return platform::Visit::Continue;
      // A second name of the same file is no copy: removing it frees nothing.
      if (!seen_files.insert({e.meta->dev, e.meta->ino}).second) return platform::Visit::Continue;
      by_size[e.meta->size].push_back(
          {fs::path(e.path()), &root, folders, std::string(e.name), e.meta->size, e.meta->dev, e.meta->ino, order++});
      return platform::Visit::Continue;
    });
  }

  // Sizes are told apart on the pool, each into its own slot; the order of
  // the reply is fixed by waste and walk order alone, so it is the same for
  // any number of workers.
  std::vector<std::pair<const std::uint64_t, std::vector<Candidate>>*> sizes;
  for (auto& entry : by_size) {
    if (entry.second.size() >= 2) sizes.push_back(&entry);
  }
  struct Found {
    DuplicateGroup group;
    size_t first_order;  // walk position of the group's first copy
  };
  std::vector<std::vector<Found>> per_size(sizes.size());
  tbb::enumerable_thread_specific<ChunkBuffers> worker_buffers;
  tbb::parallel_for(tbb::blocked_range<size_t>(0, sizes.size(), 1), [&](const tbb::blocked_range<size_t>& r) {
    ChunkBuffers& buffers = worker_buffers.local();
    for (size_t s_i = r.begin(); s_i != r.end(); ++s_i) {
      // Two of the slot's handles stay for reaching a file's folder.
      const platform::HandleSlot slot;
      const size_t together = static_cast<size_t>(slot.handles() - 2);
      const std::uint64_t size = sizes[s_i]->first;
      std::map<std::string, std::vector<const Candidate*>> by_key;
      for (const Candidate& c : sizes[s_i]->second) {
        if (auto key = read_key(c)) by_key[*key].push_back(&c);
      }
      for (auto& [key, same_key] : by_key) {
        if (same_key.size() < 2) continue;
        for (auto& copies : identical_sets(same_key, size, buffers, together)) {
          DuplicateGroup g;
          g.hash = key_hash_text(key);
          g.file_name = platform::file_name_text(copies.front()->path);
          g.size_bytes = size;
          g.count = static_cast<std::uint32_t>(std::min<size_t>(copies.size(), UINT32_MAX));
          g.total_wasted = saturating_mul(copies.size() - 1, size);
          for (const Candidate* c : copies) g.paths.push_back(platform::path_text(c->path));
          per_size[s_i].push_back({std::move(g), copies.front()->order});
        }
      }
    }
  });
  std::vector<DuplicateGroup> groups;
  std::vector<size_t> group_order;
  for (auto& found : per_size) {
    for (auto& f : found) {
      groups.push_back(std::move(f.group));
      group_order.push_back(f.first_order);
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

Result<std::vector<DuplicateGroup>> detect_duplicates() {
  const platform::HandleShortageWatch shortage;
  const fs::path home = platform::scan_home();
  std::vector<DuplicateGroup> groups = find_duplicates({home / "Desktop", home / "Documents", home / "Downloads"});
  if (shortage.happened()) {
    return Err{std::string("Not enough file handles to compare every file; raise the open-file limit and try again")};
  }
  return groups;
}

}  // namespace quorvane::probes
