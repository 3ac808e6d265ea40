#pragma once
// What starts when the user logs in: the text values of the user's Run key
// and the shortcuts and programs in the machine's and the user's Startup
// folders. Items not judged necessary come first.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"

namespace quorvane::probes {

struct StartupItem {
  std::string name;
  std::string path;
  std::string item_type;
  bool enabled = true;
  bool necessary = false;
  std::string reason;
};

void to_json(Json& j, const StartupItem& s);

// The REG_SZ values of a `reg query` answer, in its order.
std::vector<StartupItem> parse_run_key(std::string_view reg_output);

// The ".lnk" and ".exe" entries of one Startup folder, in listing order; a
// folder that is missing or cannot be listed gives none.
std::vector<StartupItem> startup_folder_items(const std::filesystem::path& folder, std::string_view reason);

// Registry items, then the machine folder's, then the user folder's (none
// when absent), sorted stably with the items that are not necessary first.
std::vector<StartupItem> collect_startup_items(std::optional<std::string_view> reg_output,
                                               const std::filesystem::path& machine_folder,
                                               const std::optional<std::filesystem::path>& user_folder);

// Runs `reg query` on the Run key and lists both Startup folders (the user's
// under APPDATA). Never fails.
std::vector<StartupItem> get_startup_items();

}  // namespace quorvane::probes
