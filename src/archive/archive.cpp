#include "archive/archive.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <string_view>
#include <vector>

#include "platform/fd.h"
#include "platform/folders.h"
#include "platform/paths.h"
#include "platform/reach.h"
#include "platform/walk.h"
#include "platform/copy.h"
#include "platform/files.h"
#include "archive/destination.h"
#include "archive/source.h"

namespace quorvane::archive {

namespace fs = std::filesystem;
using platform::UniqueFd;

namespace {

// A copy is made inside a hidden folder of this name in the destination and
// takes the project's name only once it is whole and verified, so a run that
// is killed never leaves a partial copy that looks like an archive. The run
// holds a lock on its folder; what no live run holds is a killed run's
// leftover, and the next run removes it.
constexpr std::string_view kStagingPrefix = ".quorvane-archive-";
// The first thing a run makes in its staging folder: only a folder holding it
// (or nothing at all) is a run's leftover; a user's folder that happens to
// have such a name is never touched.
constexpr const char* kRunMark = ".quorvane-archive-run";
constexpr size_t kStagingDigits = 16;
constexpr int kStagingAttempts = 8;

bool is_staging_name(std::string_view name) {
  if (name.size() != kStagingPrefix.size() + kStagingDigits || name.substr(0, kStagingPrefix.size()) != kStagingPrefix) {
    return false;
  }
  for (char c : name.substr(kStagingPrefix.size())) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string staging_name() {
  unsigned char bytes[kStagingDigits / 2] = {};
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  // Without randomness the name still differs per process and attempt;
  // mkdir refuses a name that is taken.
  static unsigned counter = 0;
  if (got < sizeof bytes) {
    unsigned long long v = (static_cast<unsigned long long>(::getpid()) << 32) ^ ++counter ^
                           static_cast<unsigned long long>(::time(nullptr));
    for (unsigned char& b : bytes) {
      b ^= static_cast<unsigned char>(v);
      v = (v >> 8) | (v << 56);
    }
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name(kStagingPrefix);
  for (unsigned char b : bytes) {
    name.push_back(kHex[b >> 4]);
    name.push_back(kHex[b & 15]);
  }
  return name;
}

// Whether `name` in `dir_fd` is still the folder open as `held`.
bool still_names(int dir_fd, const std::string& name, int held) {
  struct stat a{}, b{};
  return ::fstatat(dir_fd, name.c_str(), &a, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(held, &b) == 0 &&
         a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Removes the staging folders of killed runs from the destination: those that
// can be locked at once (a live run holds its own lock). Where the file
// system has no locks nothing can be told apart, and leftovers stay: hidden,
// never under a project's name, never in the way of a new copy.
void remove_leftovers(int dir_fd, const fs::path& destination, const fs::path& real_source) {
  std::vector<std::string> names;
  platform::WalkOptions opts;
  opts.max_depth = 1;
  // What is mounted in the destination is never looked at (see list_volumes).
  opts.one_file_system = true;
  platform::walk(destination, opts, [&](const platform::WalkEntry& e) {
    if (e.on_other_mount) return platform::Visit::Continue;
    const bool may_be_dir = e.type == platform::EntryType::Dir || e.type == platform::EntryType::Unknown;
    if (e.depth == 1 && may_be_dir && is_staging_name(e.path.filename().native())) {
      names.push_back(e.path.filename().native());
    }
    return platform::Visit::Continue;
  });
  for (const std::string& name : names) {
    UniqueFd held(::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (held.get() < 0 || ::flock(held.get(), LOCK_EX | LOCK_NB) != 0) continue;
    if (!still_names(dir_fd, name, held.get())) continue;
    struct stat mark{};
    if (::fstatat(held.get(), kRunMark, &mark, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(mark.st_mode)) {
      // Killed before its mark was made, a run left an empty folder, which
      // is all this can remove.
      (void)::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR);
      continue;
    }
    // A project kept inside such a folder is the user's source now.
    std::error_code ec;
    const fs::path real = fs::canonical(destination / name, ec);
    if (ec || platform::path_within(real_source, real)) continue;
    (void)platform::remove_at(dir_fd, name);
  }
}

// This run's staging folder, private to the user and locked for the run.
struct Staging {
  UniqueFd fd;
  std::string name;
};

Result<Staging> make_staging(int dir_fd) {
  int last_error = EEXIST;
  for (int attempt = 0; attempt < kStagingAttempts; ++attempt) {
    Staging s{UniqueFd(), staging_name()};
    if (::mkdirat(dir_fd, s.name.c_str(), 0700) != 0) {
      last_error = errno;
      if (last_error == EEXIST) continue;
      break;
    }
    s.fd = UniqueFd(::openat(dir_fd, s.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // Another run may take a folder for a leftover in the moment before it
    // is locked, and remove it: then a fresh name.
    if (s.fd.get() < 0) {
      last_error = errno;
      if (last_error == ENOENT) continue;
      break;
    }
    if (::flock(s.fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) continue;
    // Without locks on this file system the run goes on unlocked: no other
    // run can lock the folder either, so none removes it.
    if (!still_names(dir_fd, s.name, s.fd.get())) continue;
    UniqueFd mark(::openat(s.fd.get(), kRunMark, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (mark.get() < 0) {
      last_error = errno;
      (void)platform::remove_at(dir_fd, s.name);
      break;
    }
    return s;
  }
  return Err{"mkdir failed: " + platform::os_error_text(last_error)};
}

// Removes this run's staging folder with whatever it holds. A FUSE stick
// (fusefat) under load has been seen to keep the folder after a first try:
// the run holds it still, so trying again a few times costs nothing.
void discard(int dir_fd, const Staging& s) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(25 << attempt));
    if (!still_names(dir_fd, s.name, s.fd.get())) {
      struct stat gone{};
      if (::fstatat(dir_fd, s.name.c_str(), &gone, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) return;
      continue;
    }
    if (platform::remove_at(dir_fd, s.name)) return;
  }
}

}  // namespace

bool sizes_match(std::uint64_t source, std::uint64_t copy) {
  std::uint64_t diff = source > copy ? source - copy : copy - source;
  return diff <= source / 100;
}

namespace {

// Sum of the lengths of the files below the open folder `fd` (links add
// nothing, nor does another file system mounted below it).
std::uint64_t folder_size(int fd) {
  std::uint64_t total = 0;
  platform::TreeWalkOptions options;
  options.follow_start = true;
  options.one_file_system = true;
  platform::walk_tree_below(fd, ".", "", options, [&](const platform::TreeEntry& e) {
    if (e.type == platform::EntryType::File && e.meta && !e.on_other_mount()) total += e.meta->size;
    return platform::Visit::Continue;
  });
  return total;
}

}  // namespace

namespace {

// What the copy needs once the project is held and its staging folder made,
// owned here: on a share it may outlive the command that started it.
struct ArchiveWork {
  UniqueFd dir;
  Staging staging;
  platform::HeldEntry project;
  fs::path source;
  std::string copy_text;
  std::string shown_destination;
};

// A guarded run is running until one side settles it: the run as it gives
// the copy the project's name, or the command as it gives up on the run.
constexpr int kRunning = 0;
constexpr int kPlacing = 1;
constexpr int kGivenUp = 2;

Result<std::string> finish_archive(ArchiveWork& w, std::atomic<int>* state) {
  const UniqueFd& dir = w.dir;
  const Result<Staging> staging(std::move(w.staging));
  const platform::HeldEntry& project = w.project;
  const fs::path& source = w.source;
  const std::string& copy_text = w.copy_text;
  const std::string& shown_destination = w.shown_destination;
  const int staging_fd = staging.value().fd.get();
  const std::string name = source.filename().native();
  // A path in an error names a place as it would be under the project's
  // name, never the hidden folder the copy is made in.
  const std::string hidden = "/" + staging.value().name + "/";
  auto fail = [&](std::string text) -> Result<std::string> {
    discard(dir.get(), staging.value());
    for (size_t at = text.find(hidden); at != std::string::npos; at = text.find(hidden, at + 1)) {
      text.replace(at, hidden.size(), "/");
    }
    return Err{std::move(text)};
  };

  // Links are copied as links, as the vault keeps them: a link's target is
  // not the project's, and the check below compares like with like.
  if (!project.is_dir()) return fail("readdir failed: " + platform::os_error_text(ENOTDIR));
  // What the destination cannot hold (a stick's exFAT or FAT: links, pipes,
  // some names) is found before anything is copied, and named.
  VolumeRules rules;
  {
    auto project_fd = platform::open_held_dir(project);
    if (!project_fd) return fail("readdir failed: " + project_fd.error());
    auto holds = check_volume_holds(project_fd.value().get(), project.path, staging_fd);
    if (!holds) return fail("Refusing to archive into " + shown_destination + ": " + holds.error() + "; nothing was copied");
    rules = holds.value();
  }
  // The archive is a copy for the user, never restored by this program:
  // where the stick shows modes of its own or keeps no access lists, each
  // entry gets what the stick can give, never more than its source allows.
  if (auto copied = platform::copy_held(project, staging_fd, name, platform::Links::Keep, nullptr,
                                        platform::Access::NoMoreThanSource);
      !copied) {
    return fail(copied.error());
  }

  if (!platform::still_is(project.parent.get(), project.name, project.id)) {
    return fail("Verification failed: Source does not exist");
  }
  auto source_fd = platform::open_held_dir(project);
  if (!source_fd) return fail("Verification failed: Source does not exist");
  UniqueFd staged(platform::open_dir_at(staging_fd, name.c_str(), false));
  if (staged.get() < 0) return fail("Verification failed: Destination does not exist");
  const std::string mismatch = "Copy verification failed \u2014 sizes don't match. Original untouched.";
  if (!sizes_match(folder_size(source_fd.value().get()), folder_size(staged.get()))) return fail(mismatch);
  // The total alone passes a copy that lacks a small file, or a source that
  // changed while it was read: every file must be there as the source now
  // has it, and nothing may have come or gone since.
  if (!platform::same_tree(source_fd.value().get(), source.native(), staged.get(), rules.time_tolerance_ns)) return fail(mismatch);
  // On the disk before it carries the name, and the name on the disk before
  // the answer says the archive is there.
  if (auto flushed = platform::flush_file_system_at(staged.get()); !flushed) return fail("copy failed: " + flushed.error());
  // A project folder the user locked against themself (0555, as Go leaves its
  // module cache) moves to another parent only with write access on it: the
  // copy has that for the rename and its own mode again under its name.
  // A run its command has given up on makes no archive: what it copied goes.
  if (state) {
    int running = kRunning;
    if (!state->compare_exchange_strong(running, kPlacing)) return fail("given up");
  }
  if (int err = platform::move_noreplace_at(staging_fd, name, dir.get(), name); err != 0) {
    if (err == EEXIST || err == ENOTEMPTY) return fail("Destination already exists: " + copy_text);
    return fail("copy failed: " + platform::os_error_text(err));
  }
  if (auto flushed = platform::flush_file_system_at(dir.get()); !flushed) {
    // Not known to be stored: it must not stay under the project's name.
    (void)platform::move_noreplace_at(dir.get(), name, staging_fd, name);
    return fail("copy failed: " + flushed.error());
  }
  discard(dir.get(), staging.value());
  return copy_text;
}

// A copy of a project on a share, on a thread of its own. The command waits
// for it while it makes progress, a step at most kPlaceAnswerBound, and then
// refuses naming the place. The run cannot be stopped (no call in a stalled
// file system can be cut short), but it acts no further: should the share
// answer again, it finds itself given up before the copy takes the
// project's name, and removes its hidden staging folder instead. Until
// then that folder stays locked by it, as a killed run's stays until the
// next run clears it; the project itself is only ever read.
struct GuardedArchive {
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  std::optional<Result<std::string>> result;
  std::atomic<std::int64_t> progress{platform::progress_stamp()};
  std::atomic<int> state{kRunning};
  std::shared_ptr<ArchiveWork> work;
};

Result<std::string> finish_guarded(std::shared_ptr<ArchiveWork> work) {
  auto g = std::make_shared<GuardedArchive>();
  g->work = std::move(work);
  auto run = [g] {
    platform::set_thread_progress(&g->progress);
    Result<std::string> r = finish_archive(*g->work, &g->state);
    platform::set_thread_progress(nullptr);
    {
      std::lock_guard lock(g->mutex);
      g->result.emplace(std::move(r));
      g->done = true;
    }
    g->ended.notify_all();
  };
  try {
    std::thread(run).detach();
  } catch (const std::system_error&) {
    run();  // no thread to spare: copied here, as before
  }
  auto wait = [&] {
    std::unique_lock lock(g->mutex);
    while (!g->done) {
      const auto last = std::chrono::steady_clock::time_point(std::chrono::milliseconds(g->progress.load()));
      const auto deadline = last + platform::kPlaceAnswerBound;
      if (std::chrono::steady_clock::now() >= deadline) break;
      g->ended.wait_until(lock, deadline);
    }
    return g->done;
  };
  const std::string& source = g->work->source.native();
  if (wait()) return std::move(*g->result);
  int running = kRunning;
  if (g->state.compare_exchange_strong(running, kGivenUp)) {
    return Err{"Refusing to archive " + source + ": " + platform::silent_place_text(source) + "; nothing was archived"};
  }
  // The copy was whole and verified and is taking its name: that is asked
  // of the destination alone.
  g->progress.store(platform::progress_stamp());
  if (wait()) return std::move(*g->result);
  return Err{"Archiving " + source + ": the verified copy was taking its name in " + g->work->shown_destination +
             " when that place stopped answering; look there once it answers"};
}

}  // namespace

Result<std::string> archive_project(const std::string& shown_source, const std::string& shown_destination) {
  if (auto why = platform::not_absolute_reason(shown_source)) {
    return Err{"Refusing to archive " + shown_source + ": " + std::string(*why)};
  }
  if (auto why = platform::not_absolute_reason(shown_destination)) {
    return Err{"Refusing to archive into " + shown_destination + ": " + std::string(*why)};
  }
  // The entries the page's texts show alone, by their real names.
  auto named_source = platform::entry_named_by(shown_source);
  if (!named_source) return Err{named_source.error()};
  auto named_destination = platform::entry_named_by(shown_destination);
  if (!named_destination) return Err{named_destination.error()};
  const std::string source_path = named_source.value().native();
  const std::string destination_dir = named_destination.value().native();
  const fs::path source = platform::without_trailing_separators(fs::path(source_path));
  const fs::path destination(destination_dir);
  // Both are looked at first, side by side and within the bound: a share
  // that stopped answering, at either or anywhere above them, would hold
  // every read that follows.
  const std::vector<bool> answered = platform::places_answer({source_path, destination_dir});
  if (!answered[0]) return Err{"Refusing to archive " + source_path + ": " + platform::silent_place_text(source_path)};
  if (!answered[1]) {
    return Err{"Refusing to archive into " + destination_dir + ": " + platform::silent_place_text(destination_dir)};
  }
  if (!platform::read_metadata(fs::path(source_path), true)) return Err{"Source project does not exist"};
  if (!platform::read_metadata(destination, true)) return Err{"Destination directory does not exist"};

  const fs::path copy = destination / source.filename();
  const std::string copy_text = platform::path_text(copy);
  // A copy inside its own source would copy itself without end.
  std::error_code ec1, ec2;
  fs::path real_source = fs::canonical(source, ec1);
  fs::path real_destination = fs::canonical(destination, ec2);
  const bool inside_source = !ec1 && !ec2 && platform::path_within(real_destination, real_source);
  UniqueFd dir(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const int dir_error = errno;
  // What a killed run left is cleared by the next run here, whatever it
  // answers: a run killed after its copy took the name leaves its empty
  // folder, and its retry finds the archive there.
  if (dir.get() >= 0 && !inside_source) remove_leftovers(dir.get(), destination, ec1 ? source : real_source);
  if (platform::entry_exists(copy)) return Err{"Destination already exists: " + copy_text};
  if (inside_source) return Err{"Destination directory lies inside the source project"};
  // The project is what this handle holds from here on: it is read, measured
  // and compared through it, never looked up by its path again.
  auto held = reach_source(source);
  if (!held) return Err{"readdir failed: " + held.error()};
  if (!held.value().exists()) return Err{"Source project does not exist"};
  held.value().path = source.native();

  if (dir.get() < 0) return Err{"mkdir failed: " + platform::os_error_text(dir_error)};
  auto staging = make_staging(dir.get());
  if (!staging) return Err{staging.error()};
  auto work = std::make_shared<ArchiveWork>(ArchiveWork{std::move(dir), std::move(staging).value(),
                                                        std::move(held).value(), source, copy_text, shown_destination});
  // Reading a project on a share may stall at any step: there the copy is
  // made on a thread of its own and waited for only while it makes
  // progress. Anywhere else it is made here, as it always was.
  if (!platform::on_place_that_may_stop_answering(work->project.parent.get())) return finish_archive(*work, nullptr);
  return finish_guarded(std::move(work));
}

std::vector<std::string> list_volumes(const fs::path& root) {
  std::vector<std::string> out;
  if (!platform::read_metadata(root, true)) return out;
  platform::WalkOptions opts;
  opts.max_depth = 1;
  // Its entries are mostly mount points: each is listed by its name alone,
  // never looked at, so that one that stopped answering cannot hang the list.
  opts.one_file_system = true;
  platform::walk(root, opts, [&](const platform::WalkEntry& e) {
    if (e.depth != 1) return platform::Visit::Continue;
    std::string name = platform::file_name_text(e.path);
    if (name == "Macintosh HD" || name == "Macintosh HD - Data") return platform::Visit::Continue;
    // An unfinished copy is no place to archive to.
    if (is_staging_name(name)) return platform::Visit::Continue;
    out.push_back(platform::path_text(root / e.path.filename()));
    return platform::Visit::Continue;
  });
  return out;
}

}  // namespace quorvane::archive
