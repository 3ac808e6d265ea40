// The tray menu and its clicks, against the fake shell.
#include <gtest/gtest.h>

#include "app/tray.h"
#include "shell/fake_shell.h"

namespace quorvane::shell {
AssetTable fixture_assets();
}

namespace {

using namespace quorvane;
using shell::FakeShell;
using Log = std::vector<std::string>;

// The shell as the start-up leaves it: built, window made, setup hook run.
struct Started {
  // Launches with the real tray hook, then clears the log, so each test sees only what its own
  // clicks cause.
  explicit Started(FakeShell::Options o = {}) : fake(std::move(o)) {
    shell::Hooks hooks;
    hooks.setup = app::setup_tray;
    outcome = fake.launch(shell::create_app_context(shell::fixture_assets()), hooks);
    fake.log.clear();
  }
  FakeShell fake;
  shell::Outcome outcome;
};

// Two trays: the configured one without a menu while building, then tray-1 with three enabled
// items, none with an accelerator.
TEST(Tray, TwoIconsTheSecondWithTheThreeItemMenu) {
  FakeShell fake;
  shell::Hooks hooks;
  hooks.setup = app::setup_tray;
  shell::Outcome o = fake.launch(shell::create_app_context(shell::fixture_assets()), hooks);
  ASSERT_EQ(o.kind, shell::Outcome::Kind::Exited);
  EXPECT_EQ(fake.log, (Log{"tray main 512x512 no-menu", "window main",
                           "tray tray-1 32x32 [show|Show Quorvane] [scan|Quick Scan] [quit|Quit]"}));
  ASSERT_EQ(fake.trays.size(), 2u);
  EXPECT_FALSE(fake.trays[0].on_menu_event);
  const auto& items = *fake.trays[1].menu;
  for (const auto& item : items) {
    EXPECT_TRUE(item.enabled) << item.id;
    EXPECT_FALSE(item.accelerator) << item.id;
  }
  // 32 by 32 pixels at 4 bytes each is 4096 bytes, and the bytes are the context's default window
  // icon itself, not another buffer.
  EXPECT_EQ(fake.trays[1].image.rgba.size(), 32u * 32 * 4);
  EXPECT_EQ(fake.trays[1].image.rgba.data(), fake.context->default_window_icon.rgba.data());
}

TEST(Tray, Clicks) {
  struct Case {
    const char* clicks;  // ids separated by blanks
    bool window;
    Log expected;
  };
  const Case cases[] = {
      {"show", true, {"show main", "focus main"}},
      {"scan", true, {"show main", "focus main", "emit trigger-scan null"}},
      {"scan scan", true,
       {"show main", "focus main", "emit trigger-scan null", "show main", "focus main", "emit trigger-scan null"}},
      {"quit", true, {"exit 0"}},
      {"show", false, {}},
      {"scan", false, {}},
      {"quit", false, {"exit 0"}},
      {"Show", true, {}},
      {"", true, {}},
      {"settings", true, {}},
  };
  for (const Case& c : cases) {
    Started s;
    // With the main window closed, show and scan do nothing; quit still exits with 0.
    if (!c.window) s.fake.close_main_window();
    // Splits at single blanks and clicks each piece: "scan scan" clicks "scan", then resumes after
    // the blank and clicks "scan" again; "" clicks once with an empty id, which, like "Show" or
    // "settings", logs nothing.
    std::string ids = c.clicks;
    size_t start = 0;
    do {
      size_t sp = ids.find(' ', start);
      s.fake.click(ids.substr(start, sp == std::string::npos ? std::string::npos : sp - start));
      start = sp == std::string::npos ? sp : sp + 1;
    } while (start != std::string::npos);
    EXPECT_EQ(s.fake.log, c.expected) << "clicks '" << c.clicks << "' window " << c.window;
  }
}

// Show, focus and emit all fail, yet each of the three steps is still logged, so one failure does
// not cut the click short.
TEST(Tray, AFailedStepDoesNotStopTheNext) {
  FakeShell::Options o;
  o.fail_emit = true;
  Started s(o);
  s.fake.main_window()->fail_show = true;
  s.fake.main_window()->fail_focus = true;
  s.fake.click("scan");
  EXPECT_EQ(s.fake.log, (Log{"show main", "focus main", "emit trigger-scan null"}));
}

TEST(Tray, QuitAsksForStatusZero) {
  Started s;
  s.fake.click("quit");
  EXPECT_EQ(s.fake.exit_status, 0);
}

}  // namespace
