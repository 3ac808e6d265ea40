// quorvane-shell-check: the real start-up and desktop shell, with the check
// page of tests/shell/page and a small table of check commands in place of
// the program's own. The GUI smoke test drives it under Xvfb.
//
// Each check_report call prints "report <text>" on standard output;
// check_click has the page click a link; check_wait sleeps, then answers with
// a value the size of a scan's; check_dir names the folder below. The command
// check_hold writes "hold-started" into $QUORVANE_CHECK_DIR, waits until a
// file "release" appears there, then writes "hold-done".
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>

#include "app/startup.h"
#include "shell/gtk_shell.h"

namespace quorvane::shell {
AssetTable fixture_assets();
}

namespace {

using namespace quorvane;
namespace fs = std::filesystem;

std::thread::id main_thread;
std::mutex order_mu;
std::string order_log;

fs::path check_dir() {
  const char* d = std::getenv("QUORVANE_CHECK_DIR");
  return d ? fs::path(d) : fs::temp_directory_path();
}

const std::vector<app::Command>& check_table() {
  using K = app::ArgKind;
  static const std::vector<app::Command> table = {
      {"check_echo", {{"text", K::Text}},
       [](const app::Args& a) -> Result<Json> {
         return Json{{"text", a.text(0)}, {"on_main_thread", std::this_thread::get_id() == main_thread}};
       }},
      {"check_events", {{"count", K::U32}},
       [](const app::Args& a) -> Result<Json> {
         for (std::uint32_t i = 1; i <= a.u32(0); ++i) a.app().emit("check-progress", Json(i));
         const std::string hostile = "\"</script><script>window.__pwned=1</script>\u2028\u2029\\'${x}`";
         a.app().emit("check-hostile", Json{{"text", hostile}});
         a.app().emit(hostile, Json(nullptr));
         return Json(a.u32(0));
       }},
      {"check_order", {{"tag", K::Text}},
       [](const app::Args& a) -> Result<Json> {
         std::lock_guard lock(order_mu);
         order_log += (order_log.empty() ? "" : ",") + a.text(0) + "+";
         // Long enough that a second worker, were there one, would interleave.
         std::this_thread::sleep_for(std::chrono::milliseconds(50));
         order_log += "," + a.text(0) + "-";
         return Json(order_log);
       }},
      {"check_click", {{"href", K::Text}},
       [](const app::Args& a) -> Result<Json> {
         // The page clicks the link in its handler: evaluated scripts count
         // as the user's gesture, as a real click would.
         a.app().emit("check-click", Json{{"href", a.text(0)}});
         return Json(nullptr);
       }},
      {"check_wait", {{"ms", K::U32}, {"text", K::Text}},
       [](const app::Args& a) -> Result<Json> {
         std::this_thread::sleep_for(std::chrono::milliseconds(a.u32(0)));
         // Shaped like a scan's answer: many objects, many distinct keys.
         Json items = Json::array();
         for (int i = 0; i < 2000; ++i) {
           items.push_back(Json{{"path", "/home/u/f" + std::to_string(i)}, {"size_bytes", i * 4096},
                                {"k" + std::to_string(i % 97), Json::array({i, "x" + std::to_string(i)})},
                                {"reasoning", Json::array({"a", "b", a.text(1)})}});
         }
         return Json{{"text", a.text(1)}, {"items", std::move(items)}};
       }},
      {"check_dir", {},
       [](const app::Args&) -> Result<Json> { return Json(check_dir().string()); }},
      {"check_report", {{"text", K::Text}},
       [](const app::Args& a) -> Result<Json> {
         std::cout << "report " << a.text(0) << std::endl;
         return Json(nullptr);
       }},
      {"check_hold", {},
       [](const app::Args&) -> Result<Json> {
         fs::path dir = check_dir();
         std::ofstream(dir / "hold-started") << "1";
         std::cout << "report {\"hold\":\"started\"}" << std::endl;
         for (int i = 0; i < 1200 && !fs::exists(dir / "release"); ++i) {
           std::this_thread::sleep_for(std::chrono::milliseconds(50));
         }
         std::ofstream(dir / "hold-done") << "1";
         return Json(nullptr);
       }},
  };
  return table;
}

}  // namespace

int main() {
  main_thread = std::this_thread::get_id();
  app::StartupParts parts;
  parts.assets = shell::fixture_assets;
  parts.create_context = shell::create_app_context;
  parts.launch = shell::launch_gtk;
  parts.dispatch = [](std::string_view name, const app::Payload& payload, app::EventSink& sink) {
    if (auto r = app::dispatch_command(check_table(), name, payload, sink)) return *r;
    return app::not_found_reply(name);
  };
  return app::run(parts);
}
