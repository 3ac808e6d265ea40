// The vocabulary between the page and the native side: every command with its
// argument keys and kinds in declaration order, and the operation serving it.
// Each subsystem's rows stand in a section of their own.
#include "app/dispatch.h"

// Storage scanner: includes
#include "scanner/drilldown.h"
#include "scanner/large_files.h"
#include "scanner/scan.h"

// Recovery vault and project archiving: includes

// Storage and system probes: includes

// Health log and forecasts: includes

namespace quorvane::app {

namespace {

using K = ArgKind;

std::vector<Command> scanner_commands() {
  return {
      // Storage scanner: rows
      {"scan_storage", {}, [](const Args&) { return reply_value(scanner::scan_result_json(scanner::scan_storage())); }},
      {"scan_storage_with_progress",
       {{"app", K::AppHandle}},
       [](const Args& args) {
         EventSink& app = args.app();
         return reply_value(scanner::scan_result_json(scanner::scan_storage_with_progress(
             [&app](const std::string& message) { app.emit("scan-progress", Json(message)); })));
       }},
      {"get_item_children",
       {{"path", K::Text}},
       [](const Args& args) { return reply(scanner::get_item_children(args.text(0))); }},
      {"find_large_files",
       {{"minSizeMb", K::U64}},
       [](const Args& args) { return reply_value(json_list(scanner::find_large_files(args.u64(0)))); }},

  };
}

std::vector<Command> vault_commands() {
  return {
      // Recovery vault and project archiving: rows

  };
}

std::vector<Command> probe_commands() {
  return {
      // Storage and system probes: rows

  };
}

std::vector<Command> health_commands() {
  return {
      // Health log and forecasts: rows

  };
}

}  // namespace

const std::vector<Command>& command_table() {
  static const std::vector<Command> table = [] {
    std::vector<Command> all;
    for (auto part : {scanner_commands(), vault_commands(), probe_commands(), health_commands()}) {
      for (auto& c : part) all.push_back(std::move(c));
    }
    return all;
  }();
  return table;
}

}  // namespace quorvane::app
