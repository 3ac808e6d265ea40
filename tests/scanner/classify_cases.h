#pragma once
// Shared pieces of the classification tests: the facts of one case and how
// they become the inputs of the two stages.
#include <optional>
#include <string>
#include <vector>

#include "scanner/classify.h"

namespace quorvane::scanner::test {

struct Facts {
  std::vector<std::string> tasks{};  // tasklist lines, already lower-case
  bool docker = false;
  bool containers = false;
  bool folder = false;  // folder facts present
  std::optional<std::uint64_t> days{};
  bool has_git = false;
  bool dirty = false;
  std::optional<std::uint64_t> age{};  // the entry's own access age
  bool git_dir = false;                // ".git" inside the entry
};

// The name as the rules see it: the text after the last separator of either kind.
inline std::string name_of(const std::string& path) {
  const size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

inline EntryInfo entry_of(const std::string& path, const Facts& f) {
  return EntryInfo{path, name_of(path), f.age, f.git_dir};
}

inline SystemState state_of(const Facts& f) { return SystemState{f.tasks, f.docker, f.containers}; }

inline std::optional<DirFacts> dir_of(const Facts& f) {
  if (!f.folder) return std::nullopt;
  DirFacts d;
  d.days_since_newest_change = f.days;
  d.has_git = f.has_git;
  d.git_dirty = f.dirty;
  return d;
}

}  // namespace quorvane::scanner::test
