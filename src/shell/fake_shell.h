#pragma once
// A window shell without windows, for tests of the start-up and the tray:
// it records what the program asks of it and lets a test click menu items.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace quorvane::shell {

class FakeWindow : public Window {
 public:
  FakeWindow(std::string label, std::vector<std::string>& log) : label_(std::move(label)), log_(log) {}
  const std::string& label() const override { return label_; }
  Status show() override;
  Status set_focus() override;
  bool fail_show = false;
  bool fail_focus = false;

 private:
  std::string label_;
  std::vector<std::string>& log_;
};

class FakeShell : public Shell {
 public:
  struct Options {
    std::optional<std::string> build_error;   // the application cannot be built
    std::optional<std::string> window_error;  // the window `main` cannot be made
    std::optional<std::string> tray_error;    // adding a tray icon with a menu fails
    bool fail_emit = false;
  };

  FakeShell() = default;
  explicit FakeShell(Options o) : options_(std::move(o)) {}

  Window* get_window(std::string_view label) override;
  Status emit(std::string_view event, const Json& payload) override;
  Result<std::string> add_tray_icon(TrayIcon icon) override;
  void exit(int status) override;

  // The launcher: builds (the configured tray icon), makes the window
  // `main`, calls the setup hook, then runs `event_loop` in place of a real
  // one and returns the exit status asked for (-1 when none was).
  Outcome launch(std::shared_ptr<const BuiltInContext> context, Hooks hooks);
  Launcher launcher() {
    return [this](std::shared_ptr<const BuiltInContext> c, Hooks h) { return launch(std::move(c), std::move(h)); };
  }
  std::function<void(FakeShell&)> event_loop;

  // A click on a menu item of the tray icon that has a menu.
  void click(std::string_view item_id);
  void close_main_window();  // the window goes away; lookups find nothing
  FakeWindow* main_window() { return window_.get(); }

  std::vector<std::string> log;  // what happened, in order
  std::vector<TrayIcon> trays;
  std::vector<std::string> tray_ids;
  std::optional<int> exit_status;
  std::shared_ptr<const BuiltInContext> context;
  Hooks hooks;

 private:
  Options options_;
  std::unique_ptr<FakeWindow> window_;
  int next_tray_ = 1;
};

}  // namespace quorvane::shell
