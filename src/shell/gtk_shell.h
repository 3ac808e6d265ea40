#pragma once
// The desktop window shell: GTK 3 for the window and the event loop,
// WebKitGTK 4.1 for the web view with the embedded page, ayatana-appindicator
// for the tray icons. No GTK type leaks out of here.
#include <memory>

#include "shell/shell.h"

namespace quorvane::shell {

// The launcher of the desktop shell. Without a display it fails at once.
Outcome launch_gtk(std::shared_ptr<const BuiltInContext> context, Hooks hooks);

}  // namespace quorvane::shell
