#pragma once
// Groups of large files in Desktop, Documents and Downloads that are copies of
// one another, and the space the extra copies take.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/json.h"
#include "platform/result.h"

namespace quorvane::probes {

struct DuplicateGroup {
  std::string hash;  // the copies' first eight bytes as a hexadecimal number
  std::string file_name;
  std::uint64_t size_bytes = 0;
  std::uint32_t count = 0;
  std::uint64_t total_wasted = 0;
  std::vector<std::string> paths;  // walk order: the first is the one kept
};

void to_json(Json& j, const DuplicateGroup& g);

// Files of at least 1 MiB, at most five levels below each root, grouped when
// their whole contents agree. Candidates are narrowed by size, then by their
// first 4096 bytes; the files still paired are read through side by side,
// chunk by chunk, so a near-copy stops at its first difference and a copy is
// read once. Every file is opened relative to the handle of its folder, which
// is reached name by name from its root without following a link, and only
// when it is still the file the walk saw. Sizes are examined on the
// data-parallel pool, each under a handle slot; the order of the reply does
// not depend on it. Several names of one file (hard links) count
// once. Largest waste first.
std::vector<DuplicateGroup> find_duplicates(const std::vector<std::filesystem::path>& roots);

// The Desktop, Documents and Downloads folders of the home folder; failure
// when the process ran short of file handles, so that a copy may have been
// left out.
Result<std::vector<DuplicateGroup>> detect_duplicates();

}  // namespace quorvane::probes
