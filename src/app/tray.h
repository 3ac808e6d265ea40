#pragma once
// The second tray icon, with the menu "Show Quorvane", "Quick Scan" and
// "Quit", and what its clicks do.
#include <string_view>

#include "platform/result.h"
#include "shell/shell.h"

namespace quorvane::app {

// The setup hook: adds the menu tray icon with the context's default window
// icon. The first step that fails ends it with that step's error.
Status setup_tray(shell::Shell& shell, const shell::BuiltInContext& context);

// A click in the tray menu, by the item's id.
void on_tray_menu_event(shell::Shell& shell, std::string_view id);

}  // namespace quorvane::app
