#include "vault/guard.h"

#include <sys/stat.h>

#include "platform/folders.h"
#include "platform/paths.h"
#include "platform/files.h"
#include "platform/mounts.h"
#include "platform/reach.h"
#include "platform/walk.h"
#include "vault/store.h"

namespace quorvane::vault {

namespace fs = std::filesystem;

namespace {

// A path as written (normalised) and with its links resolved, as far as it
// exists.
std::vector<fs::path> forms(const fs::path& p) {
  std::vector<fs::path> out{platform::without_trailing_separators(p.lexically_normal())};
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(p, ec);
  if (!ec && resolved != out.front()) out.push_back(platform::without_trailing_separators(resolved));
  return out;
}

bool is_silent(const fs::path& folder, const GuardFolders& g) {
  for (const auto& s : g.silent)
    if (s == folder) return true;
  return false;
}

// The forms of one of the guard's own folders: as written only when it did
// not answer.
std::vector<fs::path> folder_forms(const fs::path& folder, const GuardFolders& g) {
  if (is_silent(folder, g)) return {platform::without_trailing_separators(folder.lexically_normal())};
  return forms(folder);
}

bool any_pair(const std::vector<fs::path>& a, const std::vector<fs::path>& b,
              bool (*relation)(const fs::path&, const fs::path&)) {
  for (const auto& x : a)
    for (const auto& y : b)
      if (relation(x, y)) return true;
  return false;
}

bool equal_or_holds(const fs::path& p, const fs::path& folder) { return platform::path_within(folder, p); }
bool related(const fs::path& p, const fs::path& folder) { return platform::path_within(folder, p) || platform::path_within(p, folder); }
bool same(const fs::path& p, const fs::path& folder) { return p == folder; }

// Whether `p` is where a file system is mounted (its parent lies on another).
bool is_mount_root(const fs::path& p, bool follow) {
  if (p == p.root_path()) return true;
  const auto self = platform::read_metadata(p, follow);
  const auto parent = self ? platform::read_metadata(p.parent_path(), true) : std::nullopt;
  if (!self || !parent) return false;
  return !platform::same_mount(*self, *parent) ||
         (self->type == platform::EntryType::Dir && self->dev == parent->dev && self->ino == parent->ino);
}

}  // namespace

GuardFolders guard_folders(const VaultPaths& paths, const MoveGuard& guard) {
  GuardFolders g{platform::home_folder(), paths.data, paths.dir, guard.protected_folders, {}};
  std::vector<fs::path> all;
  if (g.home) all.push_back(*g.home);
  all.push_back(g.data);
  all.push_back(g.vault);
  all.insert(all.end(), g.protected_folders.begin(), g.protected_folders.end());
  std::vector<std::string> texts;
  for (const auto& f : all) texts.push_back(f.native());
  const std::vector<bool> answered = platform::places_answer(texts);
  for (size_t i = 0; i < all.size(); ++i)
    if (!answered[i]) g.silent.push_back(all[i]);
  return g;
}

std::optional<Refusal> mount_refusal(const std::string& path) {
  const platform::MountLookup mounted = platform::mount_at_path(path);
  if (!mounted.mount) return std::nullopt;
  if (mounted.mount->root == "/") return Refusal{"it is the root of a file system", ""};
  return Refusal{"it is a mounted file system", "unmount it first"};
}

std::optional<Refusal> guard_refusal(const std::string& path, const GuardFolders& g) {
  auto refuse = [](const char* why, const char* advice = "") { return Refusal{why, advice}; };
  // The system calls would act on the path up to the NUL, not on the one judged here.
  if (path.find('\0') != std::string::npos) return refuse("the path holds a NUL character");
  fs::path p = platform::without_trailing_separators(fs::path(path));
  if (auto why = platform::not_absolute_reason(path)) return Refusal{std::string(*why), ""};
  fs::path name = p.filename();
  if (name.empty() || name == "." || name == "..") return refuse("the path does not end in a file or folder name");
  // Before anything at the path is looked at (resolving its links does).
  if (auto mounted = mount_refusal(p.native())) return mounted;
  // Resolving the path's links reads every folder on its way, and whatever
  // it leads to: a share there that stopped answering would hold the
  // command for good.
  if (!platform::place_answers(p.native())) return Refusal{platform::silent_place_text(p.native()), ""};

  std::vector<fs::path> mine = forms(p);
  for (const auto& f : mine) {
    if (f == f.root_path()) return refuse("it is the root of a file system");
  }
  if (is_mount_root(p, false) || is_mount_root(mine.back(), true)) return refuse("it is the root of a file system");

  if (g.home && any_pair(mine, folder_forms(*g.home, g), equal_or_holds)) return refuse("it is the home folder or holds it");
  if (any_pair(mine, folder_forms(g.data, g), related) || any_pair(mine, folder_forms(g.vault, g), related)) {
    return refuse("it is the vault or the data folder, lies inside one of them or holds one of them");
  }
  for (const auto& folder : g.protected_folders) {
    if (any_pair(mine, folder_forms(folder, g), same)) {
      return refuse("it is a folder the storage scan looks at", "move the items inside it instead");
    }
  }

  // Only the user's own things are cleaned: what lies below the home folder
  // or below a folder the scan looks at, both as written and where the
  // folders holding it really are (the item itself is moved, not what a
  // link of that name points to).
  std::vector<fs::path> roots;
  auto add_root = [&](const fs::path& r) {
    // A home folder that is (or leads to) the root of the file system holds
    // the whole system, not the user's own things.
    for (auto& f : folder_forms(r, g)) {
      if (f != f.root_path()) roots.push_back(std::move(f));
    }
  };
  if (g.home) add_root(*g.home);
  for (const auto& folder : g.protected_folders) add_root(folder);
  std::error_code ec;
  fs::path real_parent = fs::weakly_canonical(p.parent_path(), ec);
  std::vector<fs::path> placed{mine.front()};
  placed.push_back(ec ? p : platform::without_trailing_separators(real_parent / name));
  for (const auto& where : placed) {
    bool inside = false;
    for (const auto& r : roots) inside = inside || (where != r && platform::path_within(where, r));
    if (!inside) {
      return refuse("it lies neither inside the home folder nor inside a folder the storage scan looks at");
    }
  }
  return std::nullopt;
}

Result<platform::HeldEntry> hold_guarded(const std::string& path, const GuardFolders& g,
                                         platform::MissingFolders missing) {
  const fs::path p = platform::without_trailing_separators(fs::path(path).lexically_normal());
  if (!platform::place_answers(p.native())) return Err{platform::silent_place_text(p.native())};
  // The deepest accepted folder holding the path, as written or with its
  // links resolved (a home folder reached through a link finds the entries
  // recorded under its real path). The way below it is taken without links.
  std::optional<fs::path> root;
  auto consider = [&](const fs::path& folder) {
    for (const auto& f : folder_forms(folder, g)) {
      if (f != p && f != f.root_path() && platform::path_within(p, f) && (!root || platform::path_within(f, *root))) {
        root = f;
      }
    }
  };
  for (const auto& folder : g.protected_folders) consider(folder);
  if (!root && g.home) consider(*g.home);
  if (!root) return Err{"it lies neither inside the home folder nor inside a folder the storage scan looks at"};
  auto held = platform::hold_entry(*root, p, missing);
  if (!held || !held.value().exists()) return held;
  const platform::HeldEntry& h = held.value();
  int err = 0;
  const auto parent = platform::read_metadata_of(h.parent.get(), &err);
  const auto self = parent ? platform::read_metadata_at(h.parent.get(), h.name.c_str(), false, &err) : std::nullopt;
  if (!self) return Err{platform::os_error_text(err)};
  if (!platform::same_mount(*self, *parent)) return Err{"it is the root of a file system"};
  auto same_as = [&](const fs::path& folder) {
    // What was just read answered: it is not on a silent folder's file system.
    if (is_silent(folder, g)) return false;
    struct stat st{};
    return ::stat(folder.c_str(), &st) == 0 && platform::FileIdentity{st.st_dev, st.st_ino} == h.id;
  };
  if (g.home && same_as(*g.home)) return Err{"it is the home folder or holds it"};
  if (same_as(g.data) || same_as(g.vault)) {
    return Err{"it is the vault or the data folder, lies inside one of them or holds one of them"};
  }
  for (const auto& folder : g.protected_folders) {
    if (same_as(folder)) return Err{"it is a folder the storage scan looks at"};
  }
  return held;
}

std::string move_refusal_text(const std::string& path, const Refusal& refusal) {
  std::string text = "Refusing to move " + path + ": " + refusal.reason;
  if (!refusal.advice.empty()) text += "; " + refusal.advice;
  return text;
}

Status check_movable(const std::string& path, const GuardFolders& folders) {
  auto refusal = guard_refusal(path, folders);
  if (!refusal) return ok_status();
  return Err{move_refusal_text(path, *refusal)};
}

}  // namespace quorvane::vault
