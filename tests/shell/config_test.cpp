// The built-in configuration and the permission authority, as the program
// builds them from config/.
#include <gtest/gtest.h>

#include <glib.h>

#include <stdexcept>
#include <string>

#include "shell/authority.h"
#include "shell/context.h"

namespace quorvane::shell {
AssetTable fixture_assets();
}

namespace {

using namespace quorvane;
using namespace quorvane::shell;

// Builds a fresh context from the check page's assets for each test that calls it.
std::shared_ptr<const BuiltInContext> context() { return create_app_context(fixture_assets()); }

TEST(Config, IdentityWindowAndTray) {
  auto ctx = context();
  const BuiltInConfig& c = ctx->config;
  EXPECT_EQ(c.product_name, "Quorvane");
  EXPECT_EQ(c.version, "0.1.0");
  EXPECT_EQ(c.identifier, "com.quorvane.app");
  ASSERT_EQ(c.windows.size(), 1u);
  const MainWindowSettings& w = c.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Quorvane \xE2\x80\x94 Diagnose Before You Act");
  EXPECT_EQ(w.width, 1200);
  EXPECT_EQ(w.height, 900);
  EXPECT_EQ(w.min_width, 800);
  EXPECT_EQ(w.min_height, 600);
  // An empty optional means no maximum width or height is set.
  EXPECT_FALSE(w.max_width);
  EXPECT_FALSE(w.max_height);
  EXPECT_TRUE(w.maximized);
  EXPECT_FALSE(w.center);
  EXPECT_TRUE(w.create && w.visible && w.focus && w.resizable && w.decorations);
  EXPECT_FALSE(w.secure_local_scheme);
  EXPECT_FALSE(w.incognito);
  EXPECT_FALSE(w.zoom_hotkeys);
  ASSERT_TRUE(c.tray_icon);
  // The tray icon is configured, yet its id, title and tooltip are left unset.
  EXPECT_FALSE(c.tray_icon->id);
  EXPECT_EQ(c.tray_icon->icon_path, "icons/icon.png");
  EXPECT_FALSE(c.tray_icon->title);
  EXPECT_FALSE(c.tray_icon->tooltip);
  ASSERT_TRUE(c.security.csp);
  // Only this one directive is checked here; the next test compares the whole policy with the
  // page.
  EXPECT_NE(c.security.csp->find("default-src 'none'"), std::string::npos);
  EXPECT_FALSE(c.security.freeze_prototype);
  EXPECT_FALSE(c.security.asset_protocol);
  EXPECT_FALSE(c.security.global_script_object);
  EXPECT_EQ(c.frontend_dist, "../dist");
  EXPECT_EQ(c.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                                       "icons/icon.icns", "icons/icon.ico"}));
}

// The policy the configuration states is the one the embedded page runs
// under: the page's head carries it word for word, and it lets the page's own
// inline style block through by its digest.
TEST(Config, TheStatedPolicyIsTheOneTheEmbeddedPageCarries) {
  // Uses the real page's assets, because its head carries the policy and the style block.
  auto ctx = create_app_context(page_assets());
  ASSERT_TRUE(ctx->config.security.csp);
  const std::string& csp = *ctx->config.security.csp;
  const Asset* index = find_asset(ctx->assets, "/index.html");
  ASSERT_NE(index, nullptr);
  auto html = restore(*index);
  ASSERT_TRUE(html);
  const std::string& page = html.value();
  const std::string meta = "<meta http-equiv=\"Content-Security-Policy\" content=\"";
  const size_t at = page.find(meta);
  ASSERT_NE(at, std::string::npos) << page;
  // Searching again past the first match must find nothing, so the page holds exactly one policy
  // tag.
  EXPECT_EQ(page.find(meta, at + 1), std::string::npos) << "a second policy in the page";
  // The content ends at the next double quote; the single quotes inside the policy do not end it.
  const size_t end = page.find('"', at + meta.size());
  ASSERT_NE(end, std::string::npos);
  EXPECT_EQ(page.substr(at + meta.size(), end - at - meta.size()), csp);

  const size_t open = page.find("<style>");
  const size_t close = page.find("</style>");
  ASSERT_TRUE(open != std::string::npos && close != std::string::npos && open < close);
  // 7 is the length of "<style>"; the digest covers exactly the bytes between the first opening
  // tag and the first closing tag.
  const std::string block = page.substr(open + 7, close - open - 7);
  GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(sum, reinterpret_cast<const guchar*>(block.data()), static_cast<gssize>(block.size()));
  guint8 digest[32];
  gsize len = sizeof digest;
  g_checksum_get_digest(sum, digest, &len);
  g_checksum_free(sum);
  gchar* b64 = g_base64_encode(digest, len);
  const std::string allowed = std::string("'sha256-") + b64 + "'";
  g_free(b64);
  const size_t style_src = csp.find("style-src ");
  ASSERT_NE(style_src, std::string::npos);
  // When style-src is the last directive, find returns npos, and substr clamps the oversized count
  // to the end of the text.
  const std::string directive = csp.substr(style_src, csp.find(';', style_src) - style_src);
  EXPECT_NE(directive.find(allowed), std::string::npos) << directive << " lacks " << allowed;
}

TEST(Config, PackageAndImages) {
  auto ctx = context();
  EXPECT_EQ(ctx->package.name, "Quorvane");
  EXPECT_EQ(ctx->package.package_name, "quorvane");
  EXPECT_EQ(ctx->package.authors, std::vector<std::string>{"Quorvane"});
  EXPECT_EQ(ctx->package.description, "Diagnose before you act \xE2\x80\x94 safely reclaim Mac storage");
  // size() counts the bytes of the UTF-8 text, not characters.
  EXPECT_EQ(ctx->package.description.size(), 54u);
  EXPECT_EQ(ctx->package.version.major, 0u);
  EXPECT_EQ(ctx->package.version.minor, 1u);
  EXPECT_EQ(ctx->package.version.patch, 0u);
  EXPECT_EQ(ctx->package.version.pre, "");
  EXPECT_EQ(ctx->package.version.build, "");
  EXPECT_EQ(ctx->default_window_icon.width, 32);
  // 32 × 32 pixels × 4 bytes of RGBA = 4096; for the tray icon, 512 × 512 × 4 = 1048576.
  EXPECT_EQ(ctx->default_window_icon.rgba.size(), 4096u);
  EXPECT_EQ(ctx->tray_icon.width, 512);
  EXPECT_EQ(ctx->tray_icon.rgba.size(), 1048576u);
  // The pictures are drawn, not empty: some pixels are opaque.
  EXPECT_EQ(ctx->default_window_icon.rgba[16 * 32 * 4 + 16 * 4 + 3], 255);
  for (const auto& file : ctx->config.bundle_icons) {
    // Bundle icon paths are taken relative to the source folder and must name existing files.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::path(QUORVANE_SOURCE_DIR) / file)) << file;
  }
}

TEST(Config, SemanticVersions) {
  // Three dot-separated numbers with no leading zeros; the pre-release follows '-' and the build
  // follows '+', neither may be empty, and a numeric pre-release part may not have a leading zero.
  const std::pair<const char*, bool> cases[] = {
      {"0.1.0", true},      {"1.2.3-beta.1+build.5", true}, {"10.20.30", true}, {"1.0.0-0.3.7", true},
      {"0.1", false},       {"01.1.0", false},              {"1.2.3-01", false}, {"1.2.3-", false},
      {"1.2.3+", false},    {"a.b.c", false},               {"1.2.3.4", false}, {"", false},
      {"1..3", false},      {"+1.2.3", false},
  };
  for (const auto& [text, ok] : cases) {
    if (ok) {
      EXPECT_NO_THROW(parse_semver(text)) << text;
    } else {
      EXPECT_THROW(parse_semver(text), std::invalid_argument) << text;
    }
  }
  SemVer v = parse_semver("1.2.3-beta.1+build.5");
  EXPECT_EQ(v.major, 1u);
  EXPECT_EQ(v.patch, 3u);
  EXPECT_EQ(v.pre, "beta.1");
  EXPECT_EQ(v.build, "build.5");
}

// Each case makes one text replacement in a built-in JSON source, and build_app_context must then
// throw.
TEST(Config, AMalformedConstantStopsTheBuild) {
  struct Case {
    const char* what;
    bool permissions;
    std::string from, to;
  };
  const Case cases[] = {
      {"version", false, "\"version\": \"0.1.0\"", "\"version\": \"0.1.x\""},
      {"development address", false, "\"developmentAddress\": \"http://127.0.0.1:5173\"", "\"developmentAddress\": \"not a url\""},
      {"development port", false, "\"developmentAddress\": \"http://127.0.0.1:5173\"", "\"developmentAddress\": \"http://127.0.0.1:99999\""},
      {"window pattern", true, "\"windows\": [\"main\"]", "\"windows\": [\"[main\"]"},
      {"default outside its family", true, "\"default\": [\"open_url\", \"reveal_in_folder\"]",
       "\"default\": [\"open_url\", \"launch_rocket\"]"},
      {"unknown family", true, "\"opener:default\"]", "\"rockets:default\"]"},
  };
  for (const Case& c : cases) {
    BuiltInSources s = builtin_sources();
    std::string text(c.permissions ? s.permissions_json : s.config_json);
    size_t at = text.find(c.from);
    ASSERT_NE(at, std::string::npos) << c.what;
    text.replace(at, c.from.size(), c.to);
    (c.permissions ? s.permissions_json : s.config_json) = text;
    EXPECT_THROW(build_app_context(fixture_assets(), s), std::exception) << c.what;
  }
  BuiltInSources small = builtin_sources();
  // Removing one byte leaves the RGBA data at the wrong length for the icon, which must throw
  // invalid_argument.
  small.window_icon_rgba = small.window_icon_rgba.substr(1);
  EXPECT_THROW(build_app_context(fixture_assets(), small), std::invalid_argument);
}

TEST(Authority, TheMainWindowGetsTheDefaultSets) {
  auto ctx = context();
  const Authority& a = ctx->authority;
  struct Case {
    const char* family;
    const char* op;
    bool allowed;
  };
  const Case cases[] = {
      {"event", "listen", true},           {"event", "unlisten", true},          {"event", "emit", true},
      {"path", "join", true},              {"image", "size", true},              {"resources", "release", true},
      {"menu", "popup", true},             {"tray", "set_tooltip", true},        {"app", "version", true},
      {"app", "name", true},               {"app", "hide", false},               {"app", "default_window_icon", false},
      {"app", "remove_data_store", false}, {"window", "title", true},            {"window", "is_maximized", true},
      {"window", "toggle_maximize", true}, {"window", "set_title", false},       {"window", "close", false},
      {"window", "resize", false},         {"window", "hide", false},            {"window", "focus", false},
      {"window", "create", false},         {"webview", "size", true},            {"webview", "toggle_devtools", true},
      {"webview", "create", false},        {"webview", "set_zoom", false},       {"webview", "clear_browsing_data", false},
      {"opener", "open_url", true},        {"opener", "reveal_in_folder", true}, {"opener", "open_path", false},
      {"opener", "no_such_op", false},     {"nope", "listen", false},
  };
  for (const Case& c : cases) {
    // The arguments are family, operation, window label and whether the page comes from the app
    // origin.
    EXPECT_EQ(a.allows(c.family, c.op, "main", true), c.allowed) << c.family << "|" << c.op;
    // Never for another window, never for a page from elsewhere.
    EXPECT_FALSE(a.allows(c.family, c.op, "other", true)) << c.family << "|" << c.op;
    // "main2" fails, so the window label matches exactly, not by prefix.
    EXPECT_FALSE(a.allows(c.family, c.op, "main2", true)) << c.family << "|" << c.op;
    EXPECT_FALSE(a.allows(c.family, c.op, "main", false)) << c.family << "|" << c.op;
  }
}

TEST(Authority, OpenerScope) {
  auto ctx = context();
  const std::pair<const char*, bool> cases[] = {
      {"mailto:someone@example.com", true}, {"tel:+15551234", true}, {"http://example.com/", true},
      {"https://example.com/a?b#c", true},  {"file:///etc/passwd", false}, {"javascript:alert(1)", false},
      {"ftp://example.com/", false},        {"/etc/passwd", false},        {"", false},
      {"Mailto:x@example.com", false},      {"httpx://example.com", false},
  };
  // Only the lowercase schemes mailto, tel, http and https are in scope; other schemes, bare paths
  // and the empty string are not.
  for (const auto& [url, ok] : cases) EXPECT_EQ(ctx->authority.url_in_scope(url), ok) << url;
}

TEST(Authority, GlobPatterns) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  const Case cases[] = {
      {"main", "main", true},     {"main", "Main", false},   {"main", "main2", false}, {"main*", "main2", true},
      {"m?in", "moin", true},     {"m?in", "min", false},    {"[mn]ain", "nain", true}, {"[!m]ain", "main", false},
      {"[a-c]x", "bx", true},     {"*", "", true},           {"a*b*c", "aXbYc", true},  {"a*b*c", "aXbY", false},
      {"\\*", "*", true},         {"\\*", "x", false},
  };
  for (const Case& c : cases) EXPECT_EQ(Glob::compile(c.pattern).matches(c.text), c.match) << c.pattern << " " << c.text;
  // An unclosed bracket or a trailing backslash is refused when the pattern is compiled, not when
  // it is matched.
  EXPECT_THROW(Glob::compile("[main"), std::invalid_argument);
  EXPECT_THROW(Glob::compile("main\\"), std::invalid_argument);
}

}  // namespace
