// The vocabulary between the page and the native side: every command with its
// argument keys and kinds in declaration order, and the operation serving it.
// Each subsystem's rows stand in a section of their own.
#include "app/dispatch.h"

// Storage scanner: includes
#include "scanner/drilldown.h"
#include "scanner/large_files.h"
#include "scanner/scan.h"

// Recovery vault and project archiving: includes
#include "archive/archive.h"
#include "archive/candidates.h"
#include "platform/folders.h"
#include "scanner/locations.h"
#include "vault/maintenance.h"
#include "vault/move.h"
#include "vault/store.h"

// Storage and system probes: includes
#include "network/connections.h"
#include "probes/battery.h"
#include "probes/browser_caches.h"
#include "probes/duplicates.h"
#include "probes/footprints.h"
#include "probes/memory.h"
#include "probes/old_apps.h"
#include "probes/privacy.h"
#include "probes/pulse.h"
#include "probes/startup.h"
#include "probes/time_machine.h"

// Health log and forecasts: includes
#include "forecast/history.h"
#include "healthlog/health_db.h"
#include "healthlog/reports.h"

namespace quorvane::app {

namespace {

using K = ArgKind;

// Each row lists the name, the argument specs, the body and optionally text_body. The two scan
// rows pass an empty `{}` body and set text_body instead, which the dispatcher prefers when it is
// set, so their reply text is never rebuilt as a JSON tree.
std::vector<Command> scanner_commands() {
  return {
      // Storage scanner: rows
      // The scans answer with their text as built, item by item on the pool.
      {"scan_storage", {}, {}, [](const Args&) -> Result<std::string> { return scanner::scan_storage_text(); }},
      {"scan_storage_with_progress",
       {{"app", K::AppHandle}},
       {},
       [](const Args& args) -> Result<std::string> {
         // The sink is a reference that Args holds for this dispatch. The progress callback
         // captures it by reference, so each message reaches the page as a "scan-progress" event
         // carrying the message as a JSON string.
         EventSink& app = args.app();
         return scanner::scan_storage_with_progress_text(
             [&app](const std::string& message) { app.emit("scan-progress", Json(message)); });
       }},
      {"get_item_children",
       {{"path", K::Text}},
       [](const Args& args) { return reply(scanner::get_item_children(args.text(0))); }},
      {"find_large_files",
       {{"minSizeMb", K::U64}},
       [](const Args& args) { return reply_value(json_list(scanner::find_large_files(args.u64(0)))); }},

  };
}

// The scan's own folders: never moved whole (a small-file group item carries
// its location's folder as its path), and with the home folder the only
// places the vault acts on outside itself.
vault::MoveGuard vault_guard() {
  // A fresh guard is built on every vault call, so the scan locations under the current scan home
  // are read again each time rather than kept.
  vault::MoveGuard guard;
  for (const auto& location : scanner::scan_locations(platform::scan_home())) {
    guard.protected_folders.push_back(location.path);
  }
  return guard;
}

// Argument positions follow the declared key order: in vault_move, text(0) is "path", u32(1) is
// "retentionDays" and text(2) is "category". Reordering the specs without the accessor indices
// would hand a body the wrong value, or make std::get throw, which the dispatcher then answers as
// an internal error.
std::vector<Command> vault_commands() {
  return {
      // Recovery vault and project archiving: rows
      {"init_vault", {}, [](const Args&) { return reply(vault::init_vault(vault_guard())); }},
      {"vault_move",
       {{"path", K::Text}, {"retentionDays", K::U32}, {"category", K::Text}},
       [](const Args& a) { return reply(vault::vault_move(a.text(0), a.u32(1), a.text(2), vault_guard())); }},
      {"vault_list", {}, [](const Args&) { return reply(vault::vault_list(vault_guard())); }},
      {"vault_restore", {{"id", K::I64}},
       [](const Args& a) { return reply(vault::vault_restore(a.i64(0), vault_guard())); }},
      {"vault_delete_permanently", {{"id", K::I64}},
       [](const Args& a) { return reply(vault::vault_delete_permanently(a.i64(0), vault_guard())); }},
      {"vault_purge", {}, [](const Args&) { return reply(vault::vault_purge(vault_guard())); }},
      {"vault_purge_all", {}, [](const Args&) { return reply(vault::vault_purge_all(vault_guard())); }},
      {"find_archive_candidates", {},
       [](const Args&) { return reply_value(archive::find_archive_candidates(platform::scan_home())); }},
      {"archive_project", {{"sourcePath", K::Text}, {"destinationDir", K::Text}},
       [](const Args& a) { return reply(archive::archive_project(a.text(0), a.text(1))); }},
      {"list_volumes", {}, [](const Args&) { return reply_value(archive::list_volumes("/Volumes")); }},

  };
}

std::vector<Command> probe_commands() {
  return {
      // Storage and system probes: rows
      {"detect_duplicates", {},
       [](const Args&) -> Result<Json> {
         // detect_duplicates returns a Result, so its error is passed on as the command's error
         // before the groups are listed. The other probes in this section return plain values that
         // reply_value wraps with no failure path.
         auto groups = probes::detect_duplicates();
         if (!groups) return Err{groups.error()};
         return reply_value(json_list(std::move(groups).value()));
       }},
      {"analyze_app_footprints", {},
       [](const Args&) { return reply_value(json_list(probes::analyze_app_footprints())); }},
      {"find_old_apps", {{"daysThreshold", K::U64}},
       [](const Args& a) { return reply_value(json_list(probes::find_old_apps(a.u64(0)))); }},
      {"detect_browser_caches", {},
       [](const Args&) { return reply_value(json_list(probes::detect_browser_caches())); }},
      {"detect_time_machine", {}, [](const Args&) { return reply_value(probes::detect_time_machine()); }},
      {"scan_privacy", {}, [](const Args&) { return reply_value(json_list(probes::scan_privacy())); }},
      {"get_startup_items", {}, [](const Args&) { return reply_value(json_list(probes::get_startup_items())); }},
      {"get_memory_info", {}, [](const Args&) { return reply_value(probes::get_memory_info()); }},
      {"get_network_connections", {},
       [](const Args&) { return reply_value(json_list(network::get_network_connections())); }},
      {"get_system_pulse", {}, [](const Args&) { return reply_value(probes::get_system_pulse()); }},
      {"why_is_my_computer_slow", {}, [](const Args&) { return reply_value(probes::why_is_my_computer_slow()); }},
      {"get_battery_info", {}, [](const Args&) { return reply_value(probes::get_battery_info()); }},

  };
}

// temperatureCelsius is OptF64, so a missing key and a JSON null both reach opt_f64(4) as nullopt.
// Every other key in this section is required.
std::vector<Command> health_commands() {
  return {
      // Health log and forecasts: rows
      {"record_health_snapshot",
       {{"cpuPercent", K::F64},
        {"memoryPercent", K::F64},
        {"diskFreeBytes", K::U64},
        {"diskUsedBytes", K::U64},
        {"temperatureCelsius", K::OptF64},
        {"topProcess", K::Text},
        {"topProcessCpu", K::F64},
        {"overallState", K::Text}},
       [](const Args& a) {
         // Indices 0 to 7 match the eight specs above, in order.
         return reply(healthlog::record_health_snapshot(a.f64(0), a.f64(1), a.u64(2), a.u64(3), a.opt_f64(4),
                                                        a.text(5), a.f64(6), a.text(7)));
       }},
      {"get_health_timeline", {{"hours", K::U64}},
       [](const Args& a) { return reply(healthlog::get_health_timeline(a.u64(0))); }},
      {"get_weekly_digest", {}, [](const Args&) { return reply(healthlog::get_weekly_digest()); }},
      {"get_proactive_alerts", {}, [](const Args&) { return reply_value(healthlog::get_proactive_alerts()); }},
      {"get_predictive_insights", {},
       [](const Args&) { return reply_value(healthlog::get_predictive_insights()); }},
      {"what_changed_since_yesterday", {},
       [](const Args&) { return reply_value(healthlog::what_changed_since_yesterday()); }},
      {"record_storage_snapshot", {{"usedBytes", K::U64}, {"freeBytes", K::U64}, {"totalBytes", K::U64}},
       [](const Args& a) { return reply(forecast::record_storage_snapshot(a.u64(0), a.u64(1), a.u64(2))); }},
      {"record_clean_action", {{"bytesFreed", K::U64}, {"itemsCleaned", K::U32}},
       [](const Args& a) { return reply(forecast::record_clean_action(a.u64(0), a.u32(1))); }},
      {"get_storage_forecast", {}, [](const Args&) { return reply_value(forecast::get_storage_forecast()); }},

  };
}

}  // namespace

// The table is built once, on the first call, as a function-local static whose initialization the
// language makes thread-safe. The sections join in the order scanner, vault, probes, health. Since
// dispatch serves the first row whose name matches, a repeated name in a later section would never
// be reached.
const std::vector<Command>& command_table() {
  static const std::vector<Command> table = [] {
    std::vector<Command> all;
    // Elements of a braced initializer list are const, so each `part` is a copy of a section's
    // vector, and its commands can then be moved into `all`.
    for (auto part : {scanner_commands(), vault_commands(), probe_commands(), health_commands()}) {
      for (auto& c : part) all.push_back(std::move(c));
    }
    return all;
  }();
  return table;
}

}  // namespace quorvane::app
