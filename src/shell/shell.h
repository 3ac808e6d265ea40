#pragma once
// The small window-shell interface the program is written against: look up a
// window, show and focus it, send an event to the page, make a tray icon with
// a menu, ask the application to exit. The desktop implementation is GTK,
// WebKitGTK and ayatana-appindicator (gtk_shell.h); tests use FakeShell.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatch.h"
#include "platform/json.h"
#include "platform/result.h"
#include "shell/context.h"

namespace quorvane::shell {

class Shell;

struct MenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
  std::optional<std::string> accelerator;
};

using MenuHandler = std::function<void(Shell&, std::string_view item_id)>;

struct TrayIcon {
  std::optional<std::string> id;  // the shell makes one up when none is given
  RgbaImage image;
  std::optional<std::vector<MenuItem>> menu;
  MenuHandler on_menu_event;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual Status show() = 0;
  virtual Status set_focus() = 0;
};

class Shell {
 public:
  virtual ~Shell() = default;
  // Main thread only. Null when no window has that label.
  virtual Window* get_window(std::string_view label) = 0;
  // Any thread. Events reach the page in the order they are sent; fire and
  // forget.
  virtual Status emit(std::string_view event, const Json& payload) = 0;
  // Main thread only. The icon's id.
  virtual Result<std::string> add_tray_icon(TrayIcon icon) = 0;
  // Any thread. Ends the application with `status` once a command that is
  // running has finished.
  virtual void exit(int status) = 0;
};

// The program's pieces that the shell runs.
using Dispatcher = std::function<app::Reply(std::string_view name, const app::Payload&, app::EventSink&)>;
using SetupHook = std::function<Status(Shell&, const BuiltInContext&)>;

struct Hooks {
  bool link_opener = false;  // open mail, telephone and web links with the system's handler
  SetupHook setup;           // once, on the main thread, after the window `main` exists
  Dispatcher dispatch;       // every page call that names none of the shell's own operations
};

// How a run of the application ended.
struct Outcome {
  enum class Kind { Exited, RunFailed, SetupFailed };
  Kind kind = Kind::Exited;
  int status = 0;     // for Exited: the status asked for
  std::string error;  // for the failures
};

// Builds the application from the context and runs its event loop to the end.
using Launcher = std::function<Outcome(std::shared_ptr<const BuiltInContext>, Hooks)>;

}  // namespace quorvane::shell
