/*
 * A window shell for tests that records each request as a line in one shared log and can fail
 * chosen steps through Options. FakeWindow holds a reference to FakeShell's log, so window and
 * shell calls stay in one sequence. launch follows the real start-up order: the configured tray
 * icon, then window main, then the setup hook, then the test's event_loop. It turns the first
 * failure, or the exit status asked for, into an Outcome.
 */
#include "shell/fake_shell.h"

namespace quorvane::shell {

Status FakeWindow::show() {
  // The call is logged before the failure check, so a failing show still shows up in the log.
  log_.push_back("show " + label_);
  if (fail_show) return Err{"show failed"};
  return ok_status();
}

Status FakeWindow::set_focus() {
  log_.push_back("focus " + label_);
  if (fail_focus) return Err{"focus failed"};
  return ok_status();
}

// There is at most one window, and after close_main_window every lookup returns null.
Window* FakeShell::get_window(std::string_view label) {
  if (window_ && window_->label() == label) return window_.get();
  return nullptr;
}

Status FakeShell::emit(std::string_view event, const Json& payload) {
  log.push_back("emit " + std::string(event) + " " + dump_compact(payload));
  if (options_.fail_emit) return Err{"emit failed"};
  return ok_status();
}

Result<std::string> FakeShell::add_tray_icon(TrayIcon icon) {
  // tray_error fails only icons that have a menu, so the menu-less icon that launch adds is never
  // refused this way.
  if (icon.menu && options_.tray_error) return Err{*options_.tray_error};
  // Icons without an id are numbered in order: "tray-1", "tray-2", and so on.
  std::string id = icon.id ? *icon.id : "tray-" + std::to_string(next_tray_++);
  // For example, "tray main 32x32 no-menu", or with a menu "tray-1 16x16 [quit|Quit]".
  std::string line = "tray " + id + " " + std::to_string(icon.image.width) + "x" + std::to_string(icon.image.height);
  if (icon.menu) {
    for (const auto& item : *icon.menu) line += " [" + item.id + "|" + item.text + "]";
  } else {
    line += " no-menu";
  }
  log.push_back(line);
  tray_ids.push_back(id);
  trays.push_back(std::move(icon));
  return id;
}

void FakeShell::exit(int status) {
  log.push_back("exit " + std::to_string(status));
  // The first status asked for is kept; later exit calls are logged but change nothing.
  if (!exit_status) exit_status = status;
}

Outcome FakeShell::launch(std::shared_ptr<const BuiltInContext> ctx, Hooks h) {
  // The context and hooks are stored before anything can fail, so a test can inspect them after
  // any outcome.
  context = std::move(ctx);
  hooks = std::move(h);
  if (options_.build_error) return Outcome{Outcome::Kind::RunFailed, 0, *options_.build_error};
  if (context->config.tray_icon) {
    TrayIcon configured;
    configured.id = context->config.tray_icon->id.value_or("main");
    configured.image = context->tray_icon;
    (void)add_tray_icon(std::move(configured));
  }
  if (options_.window_error) return Outcome{Outcome::Kind::SetupFailed, 0, *options_.window_error};
  const MainWindowSettings* w = context->window("main");
  if (w == nullptr) return Outcome{Outcome::Kind::SetupFailed, 0, "the configuration has no window main"};
  window_ = std::make_unique<FakeWindow>(w->label, log);
  log.push_back("window " + w->label);
  if (hooks.setup) {
    if (Status s = hooks.setup(*this, *context); !s) return Outcome{Outcome::Kind::SetupFailed, 0, s.error()};
  }
  if (event_loop) event_loop(*this);
  // Reached after event_loop returns; it reports -1 when exit was never called.
  return Outcome{Outcome::Kind::Exited, exit_status.value_or(-1), {}};
}

void FakeShell::click(std::string_view item_id) {
  for (auto& t : trays) {
    // The click goes only to the first icon that has both a menu and a handler. The item id is not
    // checked against that menu, and with no such icon nothing happens.
    if (t.menu && t.on_menu_event) {
      t.on_menu_event(*this, item_id);
      return;
    }
  }
}

void FakeShell::close_main_window() { window_.reset(); }

}  // namespace quorvane::shell
