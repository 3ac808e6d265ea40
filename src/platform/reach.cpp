#include "platform/reach.h"

#include <condition_variable>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/fd.h"
#include "platform/mounts.h"
#include "platform/paths.h"
#include "platform/walk.h"

namespace quorvane::platform {

namespace {

using Clock = std::chrono::steady_clock;

// One look at one place, shared between the helper that takes it and the
// commands that wait for it.
struct Look {
  std::mutex mutex;
  std::condition_variable answered;
  bool done = false;
  Clock::time_point started = Clock::now();
};

// The looks still out, by the place they would be named by (so by the mount
// they lie on): while one has hung past the bound, its file system is taken
// as silent without another helper being sent into it. Never destroyed: a
// helper may come back while the process ends.
struct Out {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<Look>> looks;
};
Out& out() {
  static Out* const o = new Out;
  return *o;
}

// What the commands do first with a place: read its metadata and, for a
// folder, open it and read the first part of its listing. Whatever comes
// back, success or error, is an answer.
void look_at(const std::string& path) {
  const PathAt at(path);
  if (at.error() != 0) return;
  struct stat st;
  if (::fstatat(at.dirfd(), at.name(), &st, 0) != 0 || !S_ISDIR(st.st_mode)) return;
  UniqueFd dir(open_dir_at(at.dirfd(), at.name(), true));
  if (dir.get() < 0) return;
  alignas(8) char buf[4096];
  (void)::syscall(SYS_getdents64, dir.get(), buf, sizeof buf);
}

void finish(const std::string& key, const std::shared_ptr<Look>& look) {
  {
    std::lock_guard lock(look->mutex);
    look->done = true;
  }
  look->answered.notify_all();
  Out& o = out();
  std::lock_guard lock(o.mutex);
  auto it = o.looks.find(key);
  if (it != o.looks.end() && it->second == look) o.looks.erase(it);
}

// Sends a helper to look at `path`; none when a look at its file system has
// already hung past the bound (it does not answer).
std::shared_ptr<Look> send_look(const std::string& path) {
  const std::string key = silent_place(path);
  auto look = std::make_shared<Look>();
  {
    Out& o = out();
    std::lock_guard lock(o.mutex);
    auto it = o.looks.find(key);
    if (it != o.looks.end()) {
      std::lock_guard look_lock(it->second->mutex);
      if (!it->second->done && Clock::now() - it->second->started >= kPlaceAnswerBound) return nullptr;
    } else {
      o.looks.emplace(key, look);
    }
  }
  try {
    std::thread([path, key, look] {
      look_at(path);
      finish(key, look);
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the look is taken here, as it was before there
    // were helpers.
    look_at(path);
    finish(key, look);
  }
  return look;
}

bool wait_for(const std::shared_ptr<Look>& look, Clock::time_point deadline) {
  if (!look) return false;
  std::unique_lock lock(look->mutex);
  return look->answered.wait_until(lock, deadline, [&] { return look->done; });
}

}  // namespace

bool place_answers(const std::string& path) { return places_answer({path}).front(); }

// For answers whose record cannot say that a place was left out.
void note_left_out_place(const std::string& path) {
  std::cerr << "quorvane: " << silent_place_text(path) << "; left out of the answer" << std::endl;
}

static void note_silent_place(const std::string& path) { note_left_out_place(path); }

std::vector<bool> places_answer(const std::vector<std::string>& paths) {
  std::vector<std::shared_ptr<Look>> looks;
  looks.reserve(paths.size());
  for (const std::string& p : paths) looks.push_back(p.empty() ? nullptr : send_look(p));
  const Clock::time_point deadline = Clock::now() + kPlaceAnswerBound;
  std::vector<bool> answered(paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    answered[i] = paths[i].empty() || wait_for(looks[i], deadline);
    if (!answered[i]) note_silent_place(paths[i]);
  }
  return answered;
}

std::string silent_place(const std::string& path) {
  if (auto table = MountTable::current()) {
    std::filesystem::path p = std::filesystem::path(path).lexically_normal();
    std::string text = p.native();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    while (text.size() > 1 && text.front() == '/') {
      if (table->at(text)) return text;
      const size_t slash = text.rfind('/');
      if (slash == 0) break;
      text.resize(slash);
    }
  }
  return path;
}

std::string silent_place_text(const std::string& path) {
  return path_text(std::filesystem::path(silent_place(path))) +
         " does not answer (the file system it lies on stopped responding)";
}

bool may_stop_answering(std::string_view type) {
  if (type.empty() || type.substr(0, 4) == "fuse") return true;
  static constexpr std::string_view kNetwork[] = {"nfs",   "nfs4",   "cifs",   "smb3",    "smbfs",   "9p",
                                                  "ceph",  "afs",    "davfs",  "ncpfs",   "lustre",  "glusterfs",
                                                  "gfs2",  "ocfs2",  "autofs", "orangefs", "beegfs", "gpfs",
                                                  "coda",  "sshfs",  "vboxsf", "virtiofs"};
  for (std::string_view t : kNetwork)
    if (type == t) return true;
  return false;
}

}  // namespace quorvane::platform
