/*
 * Assembles the desktop start-up parts: page_assets, create_app_context, launch_gtk, and a
 * dispatch that forwards each call to app::serve.
 */
#include "shell/desktop.h"

#include "shell/gtk_shell.h"

namespace quorvane::shell {

app::StartupParts desktop_parts() {
  app::StartupParts parts;
  parts.assets = page_assets;
  parts.create_context = create_app_context;
  parts.launch = launch_gtk;
  parts.dispatch = [](std::string_view name, const app::Payload& payload, app::EventSink& sink) {
    return app::serve(name, payload, sink);
  };
  return parts;
}

}  // namespace quorvane::shell
