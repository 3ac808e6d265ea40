// quorvane-stress-host: the shipped program (its page, its commands, its
// desktop shell), with a driver script put into the page and the page's
// console written to standard output. The GUI stress test runs it under Xvfb;
// the driver plays a user for a while and prints its findings as console
// lines ("STRESS {...}").
//
// QUORVANE_STRESS_DRIVER names the driver script; QUORVANE_STRESS_CONFIG is a
// JSON object handed to it as window.__quorvaneStress.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/startup.h"
#include "shell/desktop.h"

namespace {

using namespace quorvane;

std::string read_text(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The shell keeps its view to itself; the test finds it as any GTK client
// would, below the program's one top-level window (through the holders of
// one child each between them).
WebKitWebView* find_view() {
  WebKitWebView* found = nullptr;
  GList* tops = gtk_window_list_toplevels();
  for (GList* l = tops; l != nullptr && found == nullptr; l = l->next) {
    GtkWidget* child = GTK_WIDGET(l->data);
    while (found == nullptr && GTK_IS_BIN(child) && !WEBKIT_IS_WEB_VIEW(child)) {
      child = gtk_bin_get_child(GTK_BIN(child));
      if (child != nullptr && WEBKIT_IS_WEB_VIEW(child)) found = WEBKIT_WEB_VIEW(child);
    }
  }
  g_list_free(tops);
  return found;
}

Status install_driver() {
  const char* driver = std::getenv("QUORVANE_STRESS_DRIVER");
  if (driver == nullptr) return Err{"QUORVANE_STRESS_DRIVER is not set"};
  std::string body = read_text(driver);
  if (body.empty()) return Err{std::string("the driver script ") + driver + " is empty or missing"};
  const char* config = std::getenv("QUORVANE_STRESS_CONFIG");
  std::string source = std::string("window.__quorvaneStress = ") + (config ? config : "{}") + ";\n" + body;

  WebKitWebView* view = find_view();
  if (view == nullptr) return Err{"the stress host found no web view"};
  webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(view), TRUE);
  const gchar* allow[] = {"quorvane://app/*", nullptr};
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, allow, nullptr);
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), script);
  webkit_user_script_unref(script);
  // The page's first load is on its way already, but its document is not:
  // the script reaches the web process first and runs in it.
  return ok_status();
}

}  // namespace

int main() {
  app::StartupParts parts = shell::desktop_parts();
  shell::Launcher launch = parts.launch;
  parts.launch = [launch](std::shared_ptr<const shell::BuiltInContext> context, shell::Hooks hooks) {
    shell::SetupHook inner = std::move(hooks.setup);
    hooks.setup = [inner](shell::Shell& shell, const shell::BuiltInContext& ctx) -> Status {
      if (inner) {
        if (Status s = inner(shell, ctx); !s) return s;
      }
      return install_driver();
    };
    return launch(std::move(context), std::move(hooks));
  };
  return app::run(parts);
}
