#include "shell/gtk_shell.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <iostream>
#include <memory>
#include <thread>

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include "platform/folders.h"
#include "platform/process.h"
#include "platform/text.h"
#include "app/call_text.h"
#include "shell/bridge.h"
#include "shell/worker.h"

namespace quorvane::shell {

namespace fs = std::filesystem;

namespace {

constexpr const char* kHandlerName = "quorvane";
constexpr const char* kBuiltinPrefix = "shell:";
constexpr const char* kClosing = "The application is closing";

// Where the icon files lie: next to the program in a build tree, or in the
// installed share folder.
fs::path icon_base() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  fs::path dir = exe.parent_path();
  for (const fs::path& candidate : {dir, dir.parent_path() / "share" / "quorvane"}) {
    if (fs::is_directory(candidate / "icons", ec)) return candidate;
  }
  return dir;
}

// The web view's storage: persistent, under the local application-data
// folder (the working folder when the system gives none).
fs::path webview_folder() {
  fs::path base;
  if (auto lad = platform::local_app_data_folder()) {
    base = *lad;
  } else {
    std::error_code ec;
    base = fs::current_path(ec);
  }
  return base / "com.quorvane.app" / "webview";
}

// Opens a mail, telephone or web address with the system's default handler,
// off the main thread: the handler may take its time, or even stay in the
// foreground until the browser it started ends.
void open_with_system(std::string target) {
  std::thread([target = std::move(target)] {
    platform::RunOptions o;
    o.time_limit = std::chrono::hours(24 * 365);
    o.outside_command = true;
    platform::RunResult r = platform::run_program("xdg-open", {target}, o);
    if (!r.started) std::cerr << "quorvane: no program to open links with (xdg-open) was found\n";
  }).detach();
}

// Answers a script message while it is being handled, and only then. WebKit
// reads the value back in the one context it keeps for script messages, and
// that is the message's own context only for now: after ten quiet seconds it
// drops it and makes a new one for whatever comes next. A value made later in
// the message's context (kept alive by a reference) is then walked from
// another virtual machine: the reply is lost or garbled, JavaScriptCore's
// heaps are corrupted, and the program dies later, in the allocator or when
// a context is released. A command can take far longer than ten seconds (a
// scan waiting on a slow program), so its answer never travels this way; it
// goes to the page as a script (see answer_script).
//
// Always a value (never an error message): the page's bridge reads {ok, ...}.
void answer(WebKitScriptMessageReply* reply, JSCContext* context, const std::string& object_json) {
  JSCValue* v = jsc_value_new_from_json(context, object_json.c_str());
  if (v == nullptr) {
    v = jsc_value_new_from_json(context, refusal_object("The reply could not be read as JSON").c_str());
  }
  webkit_script_message_reply_return_value(reply, v);
  g_object_unref(v);
}

class GtkShell;

class MainWindow final : public Window {
 public:
  explicit MainWindow(std::string label) : label_(std::move(label)) {}
  const std::string& label() const override { return label_; }
  Status show() override {
    gtk_widget_show(window);
    gtk_window_deiconify(GTK_WINDOW(window));
    return ok_status();
  }
  Status set_focus() override {
    gtk_window_present(GTK_WINDOW(window));
    return ok_status();
  }

  GtkWidget* window = nullptr;
  // Holds the view (or the give-up screen in its place), with the notice
  // of a page that does not answer laid over its top.
  GtkWidget* stage = nullptr;
  WebKitWebView* view = nullptr;
  GtkWidget* frozen = nullptr;
  GtkWidget* frozen_text = nullptr;

 private:
  std::string label_;
};

struct TrayEntry;

struct MenuItemData {
  GtkShell* shell;
  TrayEntry* tray;
  std::string id;
};

struct TrayEntry {
  std::string id;
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  MenuHandler handler;
  std::vector<std::unique_ptr<MenuItemData>> items;
};

class GtkShell final : public Shell {
 public:
  GtkShell(std::shared_ptr<const BuiltInContext> context, Hooks hooks)
      : ctx_(std::move(context)), hooks_(std::move(hooks)), icon_base_(icon_base()) {}

  Outcome run();

  Window* get_window(std::string_view label) override {
    if (closing_ || !window_ || window_->label() != label) return nullptr;
    return window_.get();
  }

  Status emit(std::string_view event, const Json& payload) override {
    if (!outbox_) return Err{"the shell is not running"};
    outbox_->post([this, e = std::string(event), p = payload] { deliver_event(e, p); });
    return ok_status();
  }

  Result<std::string> add_tray_icon(TrayIcon icon) override;

  void exit(int status) override {
    if (!outbox_) return;
    outbox_->post([this, status] { begin_exit(status); });
  }

 private:
  Status build();
  Status create_main_window();
  void ready();
  void begin_exit(int status);
  void end_loop(Outcome outcome);
  void teardown();

  void deliver_event(const std::string& event, const Json& payload);
  void deliver_answer(unsigned page, const std::string& id, const std::string& reply);
  void send_script(std::string script);
  void flush_scripts();
  void watch_web_process(WebKitWebView* view);
  void watch_tick();
  void send_ping();
  void ping_answered(unsigned seq);
  void reset_ping();
  void show_frozen(std::chrono::steady_clock::duration waited);
  void hide_frozen();
  void page_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason);
  void load_page_again(const char* reason);
  void give_up();
  void restart_page();
  void on_message(JSCValue* value, WebKitScriptMessageReply* reply);
  std::string builtin(const Call& call);
  void serve_asset(WebKitURISchemeRequest* request);
  gboolean decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
  std::string icon_file(const RgbaImage& image) const;

  static gboolean on_ready(gpointer self) {
    static_cast<GtkShell*>(self)->ready();
    return G_SOURCE_REMOVE;
  }
  static gboolean on_drain(gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    shell->outbox_->drain();
    shell->flush_scripts();
    return G_SOURCE_REMOVE;
  }

  std::shared_ptr<const BuiltInContext> ctx_;
  Hooks hooks_;
  fs::path icon_base_;
  std::string key_;
  WebKitWebContext* web_context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  std::unique_ptr<MainWindow> window_;
  std::vector<std::unique_ptr<TrayEntry>> trays_;
  std::unique_ptr<Outbox> outbox_;
  std::unique_ptr<CommandWorker> worker_;
  std::optional<Outcome> outcome_;
  bool closing_ = false;
  int next_tray_ = 1;
  // Scripts for the page gathered while the outbox drains, sent as one.
  std::string scripts_;
  // Counts the documents the view has shown: an answer is for the document
  // that asked, never for one loaded since.
  unsigned page_ = 0;
  // The page is asked for a round trip at an interval; one that stays
  // unanswered past the deadline ends the web process and loads the page
  // anew. Whether WebKit itself notices a page that does not answer depends
  // on input it has to deliver: without input, not at all.
  guint watch_timer_ = 0;
  unsigned ping_seq_ = 0;
  bool ping_out_ = false;
  bool ping_late_ = false;
  std::chrono::steady_clock::time_point ping_sent_{};
  std::chrono::steady_clock::time_point last_answer_{};
  // Ping answers find the shell through this; gone with the shell.
  std::shared_ptr<GtkShell*> lifeline_ = std::make_shared<GtkShell*>(this);
  std::deque<std::chrono::steady_clock::time_point> reloads_;
  // What the window shows once the page is no longer loaded by itself.
  GtkWidget* gave_up_ = nullptr;
};

std::string GtkShell::icon_file(const RgbaImage& image) const {
  std::error_code ec;
  fs::path p = icon_base_ / image.file;
  if (!image.file.empty() && fs::is_regular_file(p, ec)) return p.string();
  // An icon the desktop always has, rather than an empty slot.
  return "application-x-executable";
}

Result<std::string> GtkShell::add_tray_icon(TrayIcon icon) {
  auto entry = std::make_unique<TrayEntry>();
  entry->id = icon.id ? *icon.id : "tray-" + std::to_string(next_tray_++);
  for (const auto& t : trays_) {
    if (t->id == entry->id) return Err{"a tray icon with the id " + entry->id + " exists already"};
  }
  entry->handler = std::move(icon.on_menu_event);
  // ayatana shows no indicator without a menu, so an icon without one gets
  // an empty menu.
  entry->menu = gtk_menu_new();
  if (icon.menu) {
    for (const MenuItem& item : *icon.menu) {
      if (item.accelerator) return Err{"tray menus take no keyboard accelerators (item " + item.id + ")"};
      GtkWidget* w = gtk_menu_item_new_with_label(item.text.c_str());
      gtk_widget_set_sensitive(w, item.enabled ? TRUE : FALSE);
      auto data = std::make_unique<MenuItemData>(MenuItemData{this, entry.get(), item.id});
      g_signal_connect(w, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer d) {
                         auto* item = static_cast<MenuItemData*>(d);
                         if (item->tray->handler) item->tray->handler(*item->shell, item->id);
                       }),
                       data.get());
      entry->items.push_back(std::move(data));
      gtk_menu_shell_append(GTK_MENU_SHELL(entry->menu), w);
    }
  }
  gtk_widget_show_all(entry->menu);
  std::string indicator_id = "quorvane-" + entry->id;
  entry->indicator = app_indicator_new(indicator_id.c_str(), icon_file(icon.image).c_str(),
                                       APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (entry->indicator == nullptr) return Err{"the tray icon " + entry->id + " could not be made"};
  app_indicator_set_menu(entry->indicator, GTK_MENU(entry->menu));
  app_indicator_set_status(entry->indicator, APP_INDICATOR_STATUS_ACTIVE);
  std::string id = entry->id;
  trays_.push_back(std::move(entry));
  return id;
}

Status GtkShell::build() {
  auto key = make_request_key();
  if (!key) return Err{key.error()};
  key_ = std::move(key).value();

  outbox_ = std::make_unique<Outbox>([this] { g_idle_add(on_drain, this); });
  worker_ = std::make_unique<CommandWorker>(
      hooks_.dispatch, *outbox_, [this](const std::string& e, const Json& p) { deliver_event(e, p); });

  // The page's storage, kept between runs: its settings live there.
  fs::path store = webview_folder();
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", (store / "data").c_str(), "base-cache-directory", (store / "cache").c_str(), nullptr);
  web_context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // A plain custom scheme: registering it as local would stop module scripts.
  webkit_web_context_register_uri_scheme(
      web_context_, std::string(kScheme).c_str(),
      +[](WebKitURISchemeRequest* r, gpointer self) { static_cast<GtkShell*>(self)->serve_asset(r); }, this,
      nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(web_context_),
                                                        std::string(kScheme).c_str());

  content_ = webkit_user_content_manager_new();
  g_signal_connect(content_, (std::string("script-message-with-reply-received::") + kHandlerName).c_str(),
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* v, WebKitScriptMessageReply* r, gpointer self) {
                     static_cast<GtkShell*>(self)->on_message(v, r);
                     return gboolean(TRUE);
                   }),
                   this);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content_, kHandlerName, nullptr)) {
    return Err{"the page bridge could not be registered"};
  }

  // The configured tray icon, made while the application is built.
  if (ctx_->config.tray_icon) {
    TrayIcon configured;
    configured.id = ctx_->config.tray_icon->id.value_or("main");
    configured.image = ctx_->tray_icon;
    if (auto r = add_tray_icon(std::move(configured)); !r) return Err{r.error()};
  }
  return ok_status();
}

namespace {

// The notice the shell shows over the page, outside it, while the page does
// not answer: the page cannot say so itself. It lies over the page's top
// rather than beside it, so the page keeps its size and its last picture.
void add_frozen_notice(MainWindow& w) {
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css,
                                  "#frozen-notice { background-color: #7c2d12; color: #ffffff; padding: 10px 18px; }"
                                  "#frozen-notice label { color: #ffffff; }",
                                  -1, nullptr);
  w.frozen = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
  gtk_widget_set_name(w.frozen, "frozen-notice");
  gtk_style_context_add_provider(gtk_widget_get_style_context(w.frozen), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  w.frozen_text = gtk_label_new(nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(w.frozen_text), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  gtk_label_set_line_wrap(GTK_LABEL(w.frozen_text), TRUE);
  gtk_label_set_xalign(GTK_LABEL(w.frozen_text), 0);
  gtk_box_pack_start(GTK_BOX(w.frozen), w.frozen_text, TRUE, TRUE, 0);
  gtk_widget_set_halign(w.frozen, GTK_ALIGN_FILL);
  gtk_widget_set_valign(w.frozen, GTK_ALIGN_START);
  gtk_widget_show_all(w.frozen);
  gtk_widget_set_no_show_all(w.frozen, TRUE);
  gtk_widget_hide(w.frozen);
  gtk_overlay_add_overlay(GTK_OVERLAY(w.stage), w.frozen);
}

}  // namespace

Status GtkShell::create_main_window() {
  const MainWindowSettings* s = ctx_->window("main");
  if (s == nullptr) return Err{"the configuration has no window main"};
  auto w = std::make_unique<MainWindow>(s->label);
  w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(w->window);
  gtk_window_set_title(win, s->title.c_str());
  gtk_window_set_default_size(win, s->width, s->height);
  GdkGeometry g{};
  g.min_width = s->min_width;
  g.min_height = s->min_height;
  gtk_window_set_geometry_hints(win, nullptr, &g, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(win, s->resizable ? TRUE : FALSE);
  gtk_window_set_decorated(win, s->decorations ? TRUE : FALSE);
  if (s->maximized) gtk_window_maximize(win);
  const RgbaImage& icon = ctx_->default_window_icon;
  if (!icon.rgba.empty()) {
    // The pixels stay in the program's constant data; no copy.
    GdkPixbuf* pb = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                             icon.width * 4, nullptr, nullptr);
    gtk_window_set_icon(win, pb);
    g_object_unref(pb);
  }

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
  // The page is drawn in one pass into one surface. With composited layers
  // (the default) a layer that appears, such as a scroll area that starts to
  // overflow or an entry fading in, reaches the screen before its first paint:
  // the frame between two screens showed empty areas. Painting layers in
  // software through GL also made every click slower to show.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                         content_, "settings", settings, nullptr));
  g_object_unref(settings);
  g_signal_connect(w->view, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType t, gpointer self) {
                     return static_cast<GtkShell*>(self)->decide_policy(d, t);
                   }),
                   this);
  // No second web view, whatever the page asks.
  g_signal_connect(w->view, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* { return nullptr; }),
                   nullptr);
  watch_web_process(w->view);
  g_signal_connect(w->window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) {
                     // Closing the window ends the program, but never in the
                     // middle of a command.
                     static_cast<GtkShell*>(self)->begin_exit(0);
                     return gboolean(TRUE);
                   }),
                   this);
  w->stage = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(w->stage), GTK_WIDGET(w->view));
  add_frozen_notice(*w);
  gtk_container_add(GTK_CONTAINER(w->window), w->stage);
  std::string url = s->url == "index.html" ? page_url_with_key(key_)
                                           : std::string(kOrigin) + "/" + s->url + "#key=" + key_;
  webkit_web_view_load_uri(w->view, url.c_str());
  if (s->visible) gtk_widget_show_all(w->window);
  if (s->focus) gtk_window_present(win);
  window_ = std::move(w);
  return ok_status();
}

void GtkShell::ready() {
  if (Status s = create_main_window(); !s) return end_loop(Outcome{Outcome::Kind::SetupFailed, 0, s.error()});
  if (hooks_.setup) {
    if (Status s = hooks_.setup(*this, *ctx_); !s) return end_loop(Outcome{Outcome::Kind::SetupFailed, 0, s.error()});
  }
}

void GtkShell::begin_exit(int status) {
  if (closing_) return;
  closing_ = true;
  if (window_) gtk_widget_hide(window_->window);
  // A running command (a vault move, a scan) finishes first, unless it
  // shows no sign of work (see CommandWorker::finish); the window is already
  // gone from the screen meanwhile.
  worker_->finish(kClosing, [this, status] { end_loop(Outcome{Outcome::Kind::Exited, status, {}}); });
}

void GtkShell::end_loop(Outcome outcome) {
  if (outcome_) return;
  outcome_ = std::move(outcome);
  closing_ = true;
  gtk_main_quit();
}

void GtkShell::teardown() {
  worker_.reset();
  if (watch_timer_ != 0) {
    g_source_remove(watch_timer_);
    watch_timer_ = 0;
  }
  lifeline_.reset();
  if (window_) {
    // The view may be out of the window while the give-up screen shows.
    if (gave_up_ != nullptr) {
      gtk_widget_destroy(GTK_WIDGET(window_->view));
      g_object_unref(window_->view);
    }
    gtk_widget_destroy(window_->window);
    window_.reset();
  }
  for (auto& t : trays_) {
    if (t->indicator) g_object_unref(t->indicator);
  }
  trays_.clear();
  if (content_) g_object_unref(content_);
  if (web_context_) g_object_unref(web_context_);
  content_ = nullptr;
  web_context_ = nullptr;
}

Outcome GtkShell::run() {
  if (Status s = build(); !s) {
    teardown();
    return Outcome{Outcome::Kind::RunFailed, 0, s.error()};
  }
  g_idle_add(on_ready, this);
  // Being told to end (logout, Ctrl+C in a terminal) is a quit like any
  // other: a running command finishes first.
  guint signal_sources[3];
  int n = 0;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    signal_sources[n++] = g_unix_signal_add(sig, +[](gpointer self) {
      static_cast<GtkShell*>(self)->begin_exit(0);
      return gboolean(G_SOURCE_CONTINUE);
    }, this);
  }
  gtk_main();
  for (int i = 0; i < n; ++i) g_source_remove(signal_sources[i]);
  // Whatever is still in the outbox (replies of the last command) goes out
  // before the page is taken down.
  outbox_->drain();
  flush_scripts();
  const bool left_command = worker_ && worker_->left_command();
  teardown();
  Outcome outcome = outcome_.value_or(Outcome{Outcome::Kind::Exited, 0, {}});
  // A command left behind waits on a place that does not answer, and may
  // hold what the ordinary end of a process would wait for (a lock, a
  // thread pool): the process ends here, as after a kill, and no process is
  // left behind.
  if (left_command && outcome.kind == Outcome::Kind::Exited) {
    std::fflush(nullptr);
    std::_Exit(outcome.status);
  }
  return outcome;
}

void GtkShell::deliver_event(const std::string& event, const Json& payload) {
  send_script(event_script(event, payload));
}

void GtkShell::deliver_answer(unsigned page, const std::string& id, const std::string& reply) {
  if (page != page_) return;
  send_script(answer_script(id, reply));
}

void GtkShell::send_script(std::string script) {
  if (scripts_.empty()) {
    scripts_ = std::move(script);
  } else {
    scripts_ += ";\n";
    scripts_ += script;
  }
}

// Everything one drain of the outbox produced goes to the page as one script,
// in order: a command's events and its answer, or a burst of progress, cost
// the web process one evaluation instead of one each.
void GtkShell::flush_scripts() {
  std::string script = std::move(scripts_);
  scripts_.clear();
  if (script.empty() || !window_ || !window_->view) return;
  const char* uri = webkit_web_view_get_uri(window_->view);
  // Scripts are for our page only.
  if (uri == nullptr || !is_app_origin(uri)) return;
  webkit_web_view_evaluate_javascript(window_->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

namespace {

// How often the page is asked for a round trip, how long an unanswered one
// waits before it is reported, and how long before the web process is ended
// and the page loaded anew; and how many such new loads (after a crash or a
// hang) a short spell may have before the program stops trying, rather than
// loading a page that fails at once for ever.
constexpr auto kPingInterval = std::chrono::seconds(2);
constexpr auto kPingLate = std::chrono::seconds(5);
constexpr auto kUnresponsive = std::chrono::seconds(30);
constexpr size_t kReloadsPerSpell = 3;
constexpr auto kReloadSpell = std::chrono::minutes(5);
static_assert(kReloadsPerSpell == 3, "the give-up screen says four times in five minutes");

struct PingToken {
  std::weak_ptr<GtkShell*> shell;
  unsigned seq;
};

long long whole_seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

}  // namespace

void GtkShell::watch_web_process(WebKitWebView* view) {
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                     if (event == WEBKIT_LOAD_COMMITTED) ++static_cast<GtkShell*>(self)->page_;
                   }),
                   this);
  g_signal_connect(view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView* v, WebKitWebProcessTerminationReason reason, gpointer self) {
                     static_cast<GtkShell*>(self)->page_terminated(v, reason);
                   }),
                   this);
  last_answer_ = std::chrono::steady_clock::now();
  watch_timer_ = g_timeout_add_seconds(1, +[](gpointer self) {
    static_cast<GtkShell*>(self)->watch_tick();
    return gboolean(G_SOURCE_CONTINUE);
  }, this);
}

void GtkShell::watch_tick() {
  if (closing_ || !window_ || !window_->view || gave_up_ != nullptr) return;
  const auto now = std::chrono::steady_clock::now();
  if (!ping_out_) {
    if (now - last_answer_ >= kPingInterval) send_ping();
    return;
  }
  const auto waited = now - ping_sent_;
  if (!ping_late_ && waited >= kPingLate) {
    ping_late_ = true;
    std::cerr << "quorvane: the page stopped answering\n";
  }
  if (ping_late_ && waited < kUnresponsive) show_frozen(waited);
  if (waited >= kUnresponsive) {
    std::cerr << "quorvane: the page did not answer for " << whole_seconds(waited) << " s; ending its web process\n";
    reset_ping();
    // Reported back as web-process-terminated, which loads the page again.
    webkit_web_view_terminate_web_process(window_->view);
  }
}

void GtkShell::send_ping() {
  ping_out_ = true;
  ping_late_ = false;
  ping_sent_ = std::chrono::steady_clock::now();
  auto* token = new PingToken{lifeline_, ++ping_seq_};
  // Any answer will do, an error included: the web process read the script.
  // While it is stopped or busy the answer does not come.
  webkit_web_view_evaluate_javascript(
      window_->view, "0", -1, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<PingToken> t(static_cast<PingToken*>(data));
        GError* error = nullptr;
        JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (v != nullptr) g_object_unref(v);
        if (error != nullptr) g_error_free(error);
        if (auto shell = t->shell.lock()) (*shell)->ping_answered(t->seq);
      },
      token);
}

void GtkShell::ping_answered(unsigned seq) {
  // An answer from before the page was loaded anew says nothing of it now.
  if (!ping_out_ || seq != ping_seq_) return;
  if (ping_late_) {
    std::cerr << "quorvane: the page answers again (after "
              << whole_seconds(std::chrono::steady_clock::now() - ping_sent_) << " s)\n";
  }
  reset_ping();
}

void GtkShell::reset_ping() {
  ping_out_ = false;
  ping_late_ = false;
  ++ping_seq_;
  last_answer_ = std::chrono::steady_clock::now();
  hide_frozen();
}

void GtkShell::show_frozen(std::chrono::steady_clock::duration waited) {
  if (!window_ || window_->frozen == nullptr) return;
  // Counted down at each look; the load happens at the look past the limit.
  const long long left = std::max<long long>(1, whole_seconds(kUnresponsive - waited));
  const std::string text =
      "The page is not responding. It will be reloaded in " + std::to_string(left) + " s unless it answers first.";
  gtk_label_set_text(GTK_LABEL(window_->frozen_text), text.c_str());
  gtk_widget_show(window_->frozen);
}

void GtkShell::hide_frozen() {
  if (window_ && window_->frozen != nullptr) gtk_widget_hide(window_->frozen);
}

void GtkShell::page_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason) {
  reset_ping();
  if (closing_) return;
  const auto now = std::chrono::steady_clock::now();
  while (!reloads_.empty() && now - reloads_.front() > kReloadSpell) reloads_.pop_front();
  const bool hung = reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API;
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED               ? "crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "ran out of memory"
                                                                        : "was ended";
  if (reloads_.size() >= kReloadsPerSpell) {
    std::cerr << "quorvane: the page's web process " << why
              << " again; not loading the page any more (the window offers Restart and Quit)\n";
    give_up();
    return;
  }
  reloads_.push_back(now);
  std::cerr << "quorvane: the page's web process " << why << "; loading the page again\n";
  load_page_again(hung ? "stopped" : "crashed");
}

// The page learns why it was loaded anew from its address (the query stays
// when the page takes the key out of the fragment): it shows its last scan
// result again, or says that a scan is needed.
void GtkShell::load_page_again(const char* reason) {
  // Commands still running answer into the document that is gone: dropped.
  std::string url = std::string(kPageUrl) + "?reloaded=" + reason + "#key=" + key_;
  webkit_web_view_load_uri(window_->view, url.c_str());
}

void GtkShell::give_up() {
  if (gave_up_ != nullptr || !window_) return;
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 14);
  gtk_widget_set_halign(box, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
  gtk_widget_set_size_request(box, 520, -1);
  GtkWidget* heading = gtk_label_new(nullptr);
  gtk_label_set_markup(GTK_LABEL(heading), "<span size='x-large' weight='bold'>Quorvane's window stopped working</span>");
  GtkWidget* text = gtk_label_new(
      "Its page crashed or stopped responding four times in five minutes, so it is not loaded again by itself.\n\n"
      "Restart loads the page once more. Quit closes Quorvane; a task that is still running finishes first, "
      "unless it waits on a place that does not answer.");
  gtk_label_set_line_wrap(GTK_LABEL(text), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(text), 60);
  gtk_label_set_justify(GTK_LABEL(text), GTK_JUSTIFY_CENTER);
  GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
  gtk_widget_set_halign(buttons, GTK_ALIGN_CENTER);
  GtkWidget* restart = gtk_button_new_with_mnemonic("_Restart");
  GtkWidget* quit = gtk_button_new_with_mnemonic("_Quit");
  g_signal_connect(restart, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                     static_cast<GtkShell*>(self)->restart_page();
                   }),
                   this);
  g_signal_connect(quit, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                     static_cast<GtkShell*>(self)->begin_exit(0);
                   }),
                   this);
  gtk_box_pack_start(GTK_BOX(buttons), restart, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(buttons), quit, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), heading, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), text, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), buttons, FALSE, FALSE, 0);
  // The view leaves the window but is kept, for Restart.
  GtkWidget* view = GTK_WIDGET(window_->view);
  g_object_ref(view);
  gtk_container_remove(GTK_CONTAINER(window_->stage), view);
  gtk_container_add(GTK_CONTAINER(window_->stage), box);
  gtk_widget_show_all(box);
  gtk_widget_set_can_default(restart, TRUE);
  gtk_widget_grab_default(restart);
  gtk_widget_grab_focus(restart);
  gave_up_ = box;
}

void GtkShell::restart_page() {
  if (gave_up_ == nullptr || closing_ || !window_) return;
  std::cerr << "quorvane: restarting the page\n";
  gtk_widget_destroy(gave_up_);
  gave_up_ = nullptr;
  GtkWidget* view = GTK_WIDGET(window_->view);
  gtk_container_add(GTK_CONTAINER(window_->stage), view);
  g_object_unref(view);
  gtk_widget_show(view);
  gtk_widget_grab_focus(view);
  reloads_.clear();
  reset_ping();
  load_page_again("restarted");
}

void GtkShell::on_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  JSCContext* jsctx = jsc_value_get_context(value);
  if (closing_ || !window_) return answer(reply, jsctx, refusal_object(kClosing));
  const char* uri = webkit_web_view_get_uri(window_->view);
  char* text = jsc_value_to_json(value, 0);
  auto parsed = text ? app::parse_call_text(text) : Result<Json>(Json());
  g_free(text);
  if (!parsed) return answer(reply, jsctx, refusal_object(parsed.error()));
  Json message = std::move(parsed).value();
  if (message.is_discarded()) message = Json();
  auto call = accept_call(uri ? uri : "", message, key_);
  if (!call) return answer(reply, jsctx, refusal_object(call.error()));
  if (platform::starts_with(call.value().cmd, kBuiltinPrefix)) return answer(reply, jsctx, builtin(call.value()));

  // The message is answered now; the command's answer follows as a script.
  answer(reply, jsctx, queued_object());
  app::Payload payload{std::move(call.value().args), false};
  worker_->submit(std::move(call.value().cmd), std::move(payload),
                  [this, page = page_, id = std::move(call.value().id)](const app::Reply& r) {
                    deliver_answer(page, id, reply_object(r));
                  });
}

// The shell's own operations ("shell:family|operation"), checked against
// the permission authority and answered on the main thread.
std::string GtkShell::builtin(const Call& call) {
  std::string_view name = std::string_view(call.cmd).substr(std::string_view(kBuiltinPrefix).size());
  size_t bar = name.find('|');
  std::string family(name.substr(0, bar == std::string_view::npos ? 0 : bar));
  std::string op(bar == std::string_view::npos ? "" : name.substr(bar + 1));
  if (!ctx_->authority.knows(family, op)) return refusal_object("Unknown shell operation " + std::string(name));
  if (!ctx_->authority.allows(family, op, window_->label(), true)) {
    return refusal_object("Not allowed: " + family + "|" + op + " is not granted to window " + window_->label());
  }
  auto value = [](Json v) { return "{\"ok\":true,\"value\":" + dump_compact(v) + "}"; };
  auto arg = [&](const char* k) -> std::optional<std::string> {
    if (call.args.is_object() && call.args.contains(k) && call.args.at(k).is_string()) return call.args.at(k).get<std::string>();
    return std::nullopt;
  };
  GtkWindow* win = GTK_WINDOW(window_->window);
  if (family == "app") {
    if (op == "name") return value(ctx_->package.name);
    if (op == "version") return value(ctx_->config.version);
    if (op == "identifier") return value(ctx_->config.identifier);
    if (op == "shell_version") {
      return value(std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) +
                   "." + std::to_string(webkit_get_micro_version()));
    }
  } else if (family == "window") {
    if (op == "title") return value(std::string(gtk_window_get_title(win) ? gtk_window_get_title(win) : ""));
    if (op == "is_maximized") return value(bool(gtk_window_is_maximized(win)));
    if (op == "is_visible") return value(bool(gtk_widget_get_visible(window_->window)));
    if (op == "is_focused") return value(bool(gtk_window_is_active(win)));
    if (op == "inner_size") {
      int w = 0, h = 0;
      gtk_window_get_size(win, &w, &h);
      return value(Json{{"width", w}, {"height", h}});
    }
  } else if (family == "opener") {
    if (op == "open_url") {
      auto url = arg("url");
      if (!url) return refusal_object("open_url needs a url");
      // Checked again here, whatever the grant's scope says.
      if (!ctx_->authority.url_in_scope(*url) || !opener_scheme_allowed(*url)) {
        return refusal_object("Not allowed: only mail, telephone and web addresses can be opened");
      }
      open_with_system(*url);
      return value(nullptr);
    }
    if (op == "reveal_in_folder") {
      auto path = arg("path");
      std::error_code ec;
      if (!path || path->empty() || (*path)[0] != '/' || !fs::exists(*path, ec)) {
        return refusal_object("reveal_in_folder needs the absolute path of an existing file");
      }
      open_with_system(fs::path(*path).parent_path().string());
      return value(nullptr);
    }
  }
  return refusal_object("The shell operation " + family + "|" + op + " is not available here");
}

void GtkShell::serve_asset(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  int status = 200;
  std::string body;
  std::string mime = "text/plain";
  const Asset* asset = nullptr;
  if (method != nullptr && std::string_view(method) != "GET" && std::string_view(method) != "HEAD") {
    status = 405;
    body = "Method not allowed";
  } else if (uri == nullptr || !is_app_origin(uri) || path == nullptr ||
             (asset = find_asset(ctx_->assets, path)) == nullptr) {
    status = 404;
    body = "Not found";
  } else if (auto restored = restore(*asset); !restored) {
    status = 500;
    body = restored.error();
  } else {
    body = std::move(restored).value();
    mime = std::string(asset->mime);
  }
  const gsize size = body.size();
  GBytes* bytes = g_bytes_new(body.data(), size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(resp, status, nullptr);
  webkit_uri_scheme_response_set_content_type(resp, mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", mime.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(resp, headers);
  webkit_uri_scheme_request_finish_with_response(request, resp);
  g_object_unref(resp);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

gboolean GtkShell::decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const guint mods = webkit_navigation_action_get_modifiers(action);
  const guint button = webkit_navigation_action_get_mouse_button(action);
  NavigationRequest r;
  r.uri = uri ? uri : "";
  r.new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  // A left click, or a link followed from the keyboard (no button).
  r.link_click = hooks_.link_opener &&
                 webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
                 webkit_navigation_action_is_user_gesture(action) && (button == 0 || button == 1);
  r.meta_or_alt = (mods & (GDK_MOD1_MASK | GDK_META_MASK | GDK_SUPER_MASK)) != 0;
  switch (decide_navigation(r)) {
    case NavigationDecision::Allow: webkit_policy_decision_use(decision); break;
    case NavigationDecision::OpenExternally:
      webkit_policy_decision_ignore(decision);
      if (opener_scheme_allowed(r.uri)) open_with_system(std::string(r.uri));
      break;
    case NavigationDecision::Refuse: webkit_policy_decision_ignore(decision); break;
  }
  return TRUE;
}

}  // namespace

Outcome launch_gtk(std::shared_ptr<const BuiltInContext> context, Hooks hooks) {
  g_set_prgname("quorvane");
  if (context) g_set_application_name(context->config.product_name.c_str());
  // No command line: GTK gets no argv.
  if (!gtk_init_check(nullptr, nullptr)) return Outcome{Outcome::Kind::RunFailed, 0, "cannot open a display"};
  // GTK set the user's locale; numbers must never be written with it.
  std::setlocale(LC_NUMERIC, "C");
  // The page is dark; what the toolkit draws for it (the open list of a
  // drop-down, tooltips, menus) follows suit rather than the light default.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  GtkShell shell(std::move(context), std::move(hooks));
  return shell.run();
}

}  // namespace quorvane::shell
