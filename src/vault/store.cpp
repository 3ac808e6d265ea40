#include "vault/store.h"

#include <chrono>
#include <sys/stat.h>

#include "platform/folders.h"
#include "platform/paths.h"
#include "platform/reach.h"
#include "platform/text.h"
#include "platform/files.h"
#include "vault/lock.h"
#include "vault/recovery.h"

namespace quorvane::vault {

namespace fs = std::filesystem;

namespace {
// Like the other two databases.
constexpr std::chrono::milliseconds kBusyWait{2000};
}  // namespace

void to_json(Json& j, const VaultItem& v) {
  j = Json::object();
  j["id"] = v.id;
  j["original_path"] = v.original_path;
  j["vault_path"] = v.vault_path;
  j["name"] = v.name;
  j["size_bytes"] = v.size_bytes;
  j["moved_at"] = v.moved_at;
  j["expires_at"] = v.expires_at;
  j["category"] = v.category;
}

Result<VaultPaths> vault_paths() {
  auto data = platform::data_folder();
  if (!data) return Err{data.error()};
  const fs::path& d = data.value();
  if (platform::path_text(d) != d.native()) {
    return Err{"The data folder's path is not valid UTF-8 text: " + platform::path_text(d)};
  }
  VaultPaths paths{d, d / "vault.db", d / "vault"};
  // What the user cleans is written through these: a link, another user's
  // folder or file, or one open to others is never used. The data folder
  // was checked by data_folder(). The vault folder may be a share of its
  // own, which may have stopped answering.
  if (!platform::place_answers(paths.dir.native())) {
    return Err{"Cannot check data folder " + paths.dir.string() + ": " + platform::silent_place_text(paths.dir.native())};
  }
  if (auto s = platform::check_private_dir(paths.dir); !s) return Err{s.error()};
  if (auto s = platform::check_private_file(paths.db); !s) return Err{"Failed to open DB: " + s.error()};
  return paths;
}

Result<sqlite::Database> open_vault_db(const VaultPaths& paths) {
  // Only another tool holding the file can make it wait: every command of
  // this program holds the vault's lock first.
  // Checked again as it is opened: it may have been made since.
  auto db = sqlite::Database::open_private(paths.db, kBusyWait);
  if (!db) return Err{"Failed to open DB: " + db.error()};
  return db;
}

Status init_vault(const MoveGuard& guard) {
  auto paths = vault_paths();
  if (!paths) return Err{paths.error()};
  if (auto made = platform::create_private_dirs(paths.value().dir); !made) {
    return Err{"Failed to create vault dir: " + made.error()};
  }
  // Whatever lay there before the folders were made must be ours too.
  if (auto s = platform::check_private_dir(paths.value().data); !s) return Err{s.error()};
  if (auto s = platform::check_private_dir(paths.value().dir); !s) return Err{s.error()};
  auto lock = lock_vault(paths.value());
  if (!lock) return Err{lock.error()};
  auto db = open_vault_db(paths.value());
  if (!db) return Err{db.error()};
  if (auto created = db.value().exec(kCreateTable); !created) {
    return Err{"Failed to create table: " + created.error()};
  }
  recover_vault(paths.value(), db.value(), guard);
  return ok_status();
}

std::string time_stamp(platform::TimePoint t) { return platform::rfc3339(t); }

Result<std::string> expiry_stamp(platform::TimePoint moved, std::uint32_t days) {
  using namespace std::chrono;
  // Whole days keep the time of day, so only the date needs computing; done
  // in days, it cannot overflow for any retention.
  sys_days day = floor<std::chrono::days>(moved);
  constexpr sys_days last_day = sys_days(year(9999) / December / 31);
  if (day.time_since_epoch().count() + static_cast<std::int64_t>(days) > last_day.time_since_epoch().count()) {
    return Err{"A retention of " + platform::format_uint(days) +
               " days is too long: the item would expire after the year 9999"};
  }
  year_month_day ymd(day + std::chrono::days(days));
  std::string date = platform::format_int(static_cast<int>(ymd.year()));
  while (date.size() < 4) date.insert(date.begin(), '0');
  auto two = [](unsigned v) {
    std::string s = platform::format_uint(v);
    return s.size() < 2 ? "0" + s : s;
  };
  date += "-" + two(static_cast<unsigned>(ymd.month())) + "-" + two(static_cast<unsigned>(ymd.day()));
  // The rest ("T15:30:45.123+00:00") is the move's own.
  return date + time_stamp(moved).substr(10);
}

std::optional<fs::path> recorded_entry(const std::string& vault_path, const fs::path& dir) {
  // Hidden names are the vault's own work in progress.
  const fs::path recorded(vault_path);
  const std::string name = recorded.filename().native();
  if (name.empty() || name == "." || name == ".." || name.front() == '.' || vault_path.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  // Resolved as the system goes there: "vault/link/../x" reaches through the
  // link, whatever its normal form says.
  const fs::path folder = platform::without_trailing_separators(recorded.parent_path());
  const fs::path vault = platform::without_trailing_separators(dir);
  if (folder != vault) {
    std::error_code e1, e2;
    // Both must exist to be compared resolved; otherwise only as written.
    const fs::path a = fs::canonical(folder, e1);
    const fs::path b = fs::canonical(vault, e2);
    if (e1 || e2 || platform::without_trailing_separators(a) != platform::without_trailing_separators(b)) return std::nullopt;
  }
  return vault / name;
}

}  // namespace quorvane::vault
