// The vocabulary between the page and the native side: every command with its
// argument keys and kinds in declaration order, and the operation serving it.
// Each subsystem's rows stand in a section of their own.
#include "app/dispatch.h"

// Storage scanner: includes

// Recovery vault and project archiving: includes
#include "archive/archive.h"
#include "archive/candidates.h"
#include "platform/folders.h"
#include "scanner/locations.h"
#include "vault/maintenance.h"
#include "vault/move.h"
#include "vault/store.h"

// Storage and system probes: includes

// Health log and forecasts: includes

namespace quorvane::app {

namespace {

using K = ArgKind;

std::vector<Command> scanner_commands() {
  return {
      // Storage scanner: rows

  };
}

std::vector<Command> vault_commands() {
  return {
      // Recovery vault and project archiving: rows
      {"init_vault", {}, [](const Args&) { return reply(vault::init_vault()); }},
      {"vault_move",
       {{"path", K::Text}, {"retentionDays", K::U32}, {"category", K::Text}},
       [](const Args& a) {
         // The scan's own folders are never moved whole: a small-file group
         // item carries its location's folder as its path.
         vault::MoveGuard guard;
         for (const auto& location : scanner::scan_locations(platform::scan_home())) {
           guard.protected_folders.push_back(location.path);
         }
         return reply(vault::vault_move(a.text(0), a.u32(1), a.text(2), guard));
       }},
      {"vault_list", {}, [](const Args&) { return reply(vault::vault_list()); }},
      {"vault_restore", {{"id", K::I64}}, [](const Args& a) { return reply(vault::vault_restore(a.i64(0))); }},
      {"vault_delete_permanently", {{"id", K::I64}},
       [](const Args& a) { return reply(vault::vault_delete_permanently(a.i64(0))); }},
      {"vault_purge", {}, [](const Args&) { return reply(vault::vault_purge()); }},
      {"vault_purge_all", {}, [](const Args&) { return reply(vault::vault_purge_all()); }},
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
