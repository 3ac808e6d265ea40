#include "shell/context.h"

namespace quorvane::shell {

// Generated from config/ and icons/ at build time.
std::string_view builtin_config_json();
std::string_view builtin_permissions_json();
std::string_view builtin_window_icon_rgba();
std::string_view builtin_tray_icon_rgba();

BuiltInSources builtin_sources() {
  return BuiltInSources{builtin_config_json(), builtin_permissions_json(), builtin_window_icon_rgba(),
                        builtin_tray_icon_rgba()};
}

}  // namespace quorvane::shell
