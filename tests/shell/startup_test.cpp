// The start-up against the fake shell: the context thread, the order of the
// pieces, and every way start-up can fail.
#include <gtest/gtest.h>

#include <limits>
#include <pthread.h>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "app/startup.h"
#include "shell/fake_shell.h"

namespace quorvane::shell {
// Declared without a header; the context-thread test compares the data pointer of its files with
// the built context's, so each call is expected to hand back a table viewing the same storage.
AssetTable fixture_assets();
}

namespace {

using namespace quorvane;
using shell::FakeShell;

// Sets one optional string of the options through a pointer to member, leaving the rest default;
// options(&FakeShell::Options::window_error, "no window") gives options whose window_error holds
// "no window".
FakeShell::Options options(std::optional<std::string> FakeShell::Options::*field, const char* text) {
  FakeShell::Options o;
  o.*field = text;
  return o;
}

// Wires start-up to the fake shell: every command answers not-found, and the start-up's error
// output goes into err, so a test reads it back with lines().
struct Harness {
  explicit Harness(FakeShell::Options o = {}) : fake(std::move(o)) {
    parts.assets = shell::fixture_assets;
    parts.create_context = shell::create_app_context;
    parts.launch = fake.launcher();
    parts.dispatch = [](std::string_view name, const app::Payload&, app::EventSink&) {
      return app::not_found_reply(name);
    };
    parts.errors = &err;
  }
  int go() { return app::run(parts); }
  // Splits the error text at newlines without keeping them; a final newline adds no empty line, so
  // one error message counts as one line.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::istringstream in(err.str());
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  FakeShell fake;
  app::StartupParts parts;
  std::ostringstream err;
};

TEST(Startup, QuitFromTheTrayEndsWithStatusZero) {
  Harness r;
  r.fake.event_loop = [](FakeShell& f) { f.click("quit"); };
  EXPECT_EQ(r.go(), 0);
  EXPECT_EQ(r.err.str(), "");
  // The configured icon while building, then the window, then the hook's icon.
  ASSERT_EQ(r.fake.log.size(), 4u);
  EXPECT_EQ(r.fake.log[0], "tray main 512x512 no-menu");
  EXPECT_EQ(r.fake.log[1], "window main");
  // A prefix check: rfind from position 0 returns 0 only when the entry starts with the text, so
  // only the size and the first menu item are pinned here.
  EXPECT_EQ(r.fake.log[2].rfind("tray tray-1 32x32 [show", 0), 0u);
  EXPECT_EQ(r.fake.log[3], "exit 0");
  EXPECT_TRUE(r.fake.hooks.link_opener);
  EXPECT_TRUE(r.fake.hooks.dispatch);
}

TEST(Startup, TheContextIsBuiltOnceOnAThreadWithAnEightMebibyteStack) {
  Harness r;
  int calls = 0;
  std::thread::id builder;
  size_t stack = 0;
  r.parts.create_context = [&](shell::AssetTable t) {
    ++calls;
    builder = std::this_thread::get_id();
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    return shell::create_app_context(t);
  };
  r.fake.event_loop = [](FakeShell& f) { f.exit(0); };
  EXPECT_EQ(r.go(), 0);
  EXPECT_EQ(calls, 1);
  EXPECT_NE(builder, std::this_thread::get_id());
  // At least, not equal: the thread's stack may come out larger than the size asked for.
  EXPECT_GE(stack, app::kContextStackBytes);
  // The context handed to the shell is the one built there, with its table.
  ASSERT_TRUE(r.fake.context);
  EXPECT_EQ(r.fake.context->assets.files.data(), shell::fixture_assets().files.data());
}

// Each case breaks one piece; every one must end with status 101, exactly one error line with the
// given start, no event loop, and a log that shows how far start-up got before failing.
TEST(Startup, FatalErrorsAreOneLineAndStatus101) {
  struct Case {
    const char* what;
    std::function<void(Harness&)> arrange;
    std::string line_starts;
    bool window_made;
    bool configured_tray;
  };
  const Case cases[] = {
      {"context thread fails",
       [](Harness& r) {
         r.parts.create_context = [](shell::AssetTable) -> std::shared_ptr<const shell::BuiltInContext> {
           // The message holds a newline; the expected line joins both parts with a space, so
           // start-up has to fold a message onto one line.
           throw std::runtime_error("bad constant\nsecond line");
         };
       },
       "quorvane: creating the application context failed: bad constant second line", false, false},
      {"context thread cannot start",
       [](Harness& r) { r.parts.context_stack_bytes = std::numeric_limits<size_t>::max() / 2; },
       "quorvane: unable to create thread with 8MiB stack: ", false, false},
      {"the shell cannot be built",
       [](Harness& r) { r.fake = FakeShell(options(&FakeShell::Options::build_error, "cannot open a display")); },
       "quorvane: running the application failed: cannot open a display", false, false},
      {"the window cannot be made",
       [](Harness& r) { r.fake = FakeShell(options(&FakeShell::Options::window_error, "no window")); },
       "quorvane: Failed to setup app: no window", false, true},
      {"the setup hook fails",
       [](Harness& r) { r.fake = FakeShell(options(&FakeShell::Options::tray_error, "menu failed")); },
       "quorvane: Failed to setup app: menu failed", true, true},
  };
  for (const Case& c : cases) {
    Harness r;
    c.arrange(r);
    // Taken again after arrange, so the launcher comes from the FakeShell as the case left it.
    r.parts.launch = r.fake.launcher();
    bool looped = false;
    r.fake.event_loop = [&](FakeShell&) { looped = true; };
    EXPECT_EQ(r.go(), 101) << c.what;
    auto lines = r.lines();
    ASSERT_EQ(lines.size(), 1u) << c.what << ": " << r.err.str();
    EXPECT_EQ(lines[0].rfind(c.line_starts, 0), 0u) << c.what << ": " << lines[0];
    EXPECT_FALSE(looped) << c.what;
    // Seeing the window and the configured tray tells the failing step: a window error leaves the
    // tray configured but no window, while a tray error comes after both.
    bool window = false, configured = false;
    for (const auto& l : r.fake.log) {
      window = window || l == "window main";
      configured = configured || l == "tray main 512x512 no-menu";
    }
    EXPECT_EQ(window, c.window_made) << c.what;
    EXPECT_EQ(configured, c.configured_tray) << c.what;
  }
}

TEST(Startup, AMalformedBuiltInConstantFailsTheContextThread) {
  Harness r;
  r.parts.create_context = [](shell::AssetTable t) {
    shell::BuiltInSources s = shell::builtin_sources();
    std::string conf(s.config_json);
    // Replaces the seven characters of the quoted "0.1.0" with "0.1"; the built-in config must
    // contain that exact text.
    conf.replace(conf.find("\"0.1.0\""), 7, "\"0.1\"");
    s.config_json = conf;
    return shell::build_app_context(t, s);
  };
  EXPECT_EQ(r.go(), 101);
  ASSERT_EQ(r.lines().size(), 1u);
  EXPECT_NE(r.lines()[0].find("not a semantic version: 0.1"), std::string::npos) << r.lines()[0];
  // The context fails before the shell is built, so the fake logs nothing at all.
  EXPECT_TRUE(r.fake.log.empty());
}

}  // namespace
