#pragma once
// Old, large software projects that could be copied to another volume.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/json.h"

namespace quorvane::archive {

struct ArchiveCandidate {
  std::string path;
  std::string name;
  std::uint64_t size_bytes = 0;
  std::uint64_t last_opened_days = 0;
  std::string project_type;
  std::string status;
};

void to_json(Json& j, const ArchiveCandidate& c);

// The first project type one of whose markers matches one of `names`.
std::optional<std::string> project_type_of(const std::vector<std::string>& names);

// The status text for a project `age_seconds` old (at least 90 days).
std::string archive_status(std::uint64_t age_seconds);

// The folders directly inside the search roots of `home` that are projects
// at least 90 days old (to the second) and larger than 50,000,000 bytes,
// largest first. Never fails: what cannot be read is skipped.
std::vector<ArchiveCandidate> find_archive_candidates(const std::filesystem::path& home);

}  // namespace quorvane::archive
