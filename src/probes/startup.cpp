/*
 * Gathers what runs at login from three sources and orders it for display. parse_run_key turns the
 * text values of a `reg query` answer into items, and judges each one necessary when its name
 * holds a system word. startup_folder_items lists the direct .lnk and .exe children of one folder,
 * and these are never necessary. collect_startup_items joins the registry, machine-folder and
 * user-folder items in that order, then stably moves the items not judged necessary to the front.
 * get_startup_items runs reg and works out both folders before handing them in.
 */
#include "probes/startup.h"

#include <algorithm>

#include "platform/folders.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/walk.h"
#include "probes/reading.h"
#include "probes/startup_texts.h"

namespace quorvane::probes {

namespace fs = std::filesystem;
namespace texts = startup_texts;
using platform::contains;
using platform::ends_with;

void to_json(Json& j, const StartupItem& s) {
  j = Json::object();
  j["name"] = s.name;
  j["path"] = s.path;
  j["item_type"] = s.item_type;
  j["enabled"] = s.enabled;
  j["necessary"] = s.necessary;
  j["reason"] = s.reason;
}

namespace {

// At most three parts: before the first four-space gap, between the first and
// the second, and the whole rest (which may hold more gaps).
std::vector<std::string_view> split_value_line(std::string_view line) {
  constexpr std::string_view kGap = "    ";
  std::vector<std::string_view> parts;
  size_t start = 0;
  // Splitting stops after two gaps, so a path holding four spaces stays whole: "Foo    REG_SZ
  // C:\a    b" gives "Foo", "REG_SZ" and "C:\a    b".
  while (parts.size() < 2) {
    const size_t pos = line.find(kGap, start);
    if (pos == std::string_view::npos) break;
    parts.push_back(line.substr(start, pos - start));
    start = pos + kGap.size();
  }
  parts.push_back(line.substr(start));
  return parts;
}

bool is_system_name(std::string_view name) {
  // Matching is done on the lowered name, so "MyWindowsHelper" counts as a system name.
  const std::string lower = platform::to_lower(name);
  return std::any_of(std::begin(texts::kSystemNameWords), std::end(texts::kSystemNameWords),
                     [&](std::string_view word) { return contains(lower, word); });
}

std::string remove_all(std::string s, std::string_view what) {
  // The search resumes at the erase point, where the following text now sits. Every occurrence is
  // removed, not just a suffix: "a.exe.lnk" becomes "a".
  for (size_t pos = s.find(what); pos != std::string::npos; pos = s.find(what, pos)) s.erase(pos, what.size());
  return s;
}

}  // namespace

std::vector<StartupItem> parse_run_key(std::string_view reg_output) {
  std::vector<StartupItem> out;
  for (const std::string& raw : platform::split_lines(reg_output)) {
    const std::string line = platform::trim(raw);
    // Key header lines such as HKEY_CURRENT_USER\... name the key, not a value.
    if (line.empty() || platform::starts_with(line, "HKEY_")) continue;
    const auto parts = split_value_line(line);
    if (parts.size() < 3) continue;
    // Only REG_SZ values are kept; values of any other type are dropped.
    if (platform::trim(parts[1]) != "REG_SZ") continue;
    StartupItem item;
    item.name = platform::trim(parts[0]);
    item.path = platform::trim(parts[2]);
    item.item_type = std::string(texts::kRegistryType);
    item.necessary = is_system_name(item.name);
    item.reason = std::string(item.necessary ? texts::kRegistryNecessary : texts::kRegistryThirdParty);
    out.push_back(std::move(item));
  }
  return out;
}

std::vector<StartupItem> startup_folder_items(const fs::path& folder, std::string_view reason) {
  std::vector<StartupItem> out;
  platform::WalkOptions listing;
  listing.max_depth = 1;
  platform::walk(folder, listing, [&](const platform::WalkEntry& e) {
    // Depth 0 is the folder itself; with max_depth 1, only its direct children are looked at.
    if (e.depth == 0) return platform::Visit::Continue;
    const std::string name = platform::file_name_text(e.path);
    if (name.size() < 4 || !(ends_with(name, ".lnk") || ends_with(name, ".exe"))) return platform::Visit::Continue;
    StartupItem item;
    item.name = remove_all(remove_all(name, ".lnk"), ".exe");
    item.path = platform::path_text(e.path);
    item.item_type = std::string(texts::kFolderType);
    item.necessary = false;
    item.reason = std::string(reason);
    out.push_back(std::move(item));
    return platform::Visit::Continue;
  });
  return out;
}

std::vector<StartupItem> collect_startup_items(std::optional<std::string_view> reg_output,
                                               const fs::path& machine_folder,
                                               const std::optional<fs::path>& user_folder) {
  std::vector<StartupItem> items;
  if (reg_output) items = parse_run_key(*reg_output);
  auto append = [&](std::vector<StartupItem> more) {
    for (auto& i : more) items.push_back(std::move(i));
  };
  append(startup_folder_items(machine_folder, texts::kMachineFolder));
  if (user_folder) append(startup_folder_items(*user_folder, texts::kUserFolder));
  // Ties keep their source order: necessary A, third-party B and folder C come out as B, C, A.
  std::stable_sort(items.begin(), items.end(),
                   [](const StartupItem& a, const StartupItem& b) { return !a.necessary && b.necessary; });
  return items;
}

std::vector<StartupItem> get_startup_items() {
  // When reg cannot be started there are no registry items, but both folders are still listed.
  const std::optional<std::string> reg = program_output("reg", {"query", std::string(texts::kRunKey)});
  std::optional<fs::path> user_folder;
  if (auto appdata = env_folder("APPDATA")) {
    user_folder = platform::join_windows_relative(*appdata, texts::kUserStartupFolder);
  }
  std::optional<std::string_view> reg_view;
  // The view refers into `reg`, which lives until the call below returns.
  if (reg) reg_view = *reg;
  return collect_startup_items(reg_view, platform::map_windows_absolute(texts::kMachineStartupFolder), user_folder);
}

}  // namespace quorvane::probes
