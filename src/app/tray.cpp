#include "app/tray.h"

namespace quorvane::app {

namespace {

// Showing, focusing and sending can fail; a failure neither stops the next
// step nor is reported, as the click has no one to report to.
void bring_forward(shell::Window& w) {
  (void)w.show();
  (void)w.set_focus();
}

}  // namespace

Status setup_tray(shell::Shell& shell, const shell::BuiltInContext& context) {
  shell::TrayIcon icon;
  icon.image = context.default_window_icon;
  icon.menu = std::vector<shell::MenuItem>{
      {"show", "Show Quorvane", true, std::nullopt},
      {"scan", "Quick Scan", true, std::nullopt},
      {"quit", "Quit", true, std::nullopt},
  };
  icon.on_menu_event = on_tray_menu_event;
  auto id = shell.add_tray_icon(std::move(icon));
  if (!id) return Err{id.error()};
  return ok_status();
}

void on_tray_menu_event(shell::Shell& shell, std::string_view id) {
  if (id == "show") {
    if (shell::Window* w = shell.get_window("main")) bring_forward(*w);
  } else if (id == "scan") {
    if (shell::Window* w = shell.get_window("main")) {
      bring_forward(*w);
      (void)shell.emit("trigger-scan", Json(nullptr));
    }
  } else if (id == "quit") {
    shell.exit(0);
  }
}

}  // namespace quorvane::app
