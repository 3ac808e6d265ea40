/*
 * Turns the compiled-in configuration and permission JSON, and the raw icon bytes, into one
 * context. build_app_context parses both texts and reads each required key through need, so a
 * missing key throws std::invalid_argument that names it. It checks the version and the
 * development address, wraps the icon bytes without copying them, and hands the permissions to
 * Authority::from_json. The result is shared as a pointer to const, so readers see a fixed value.
 */
#include "shell/context.h"

#include <stdexcept>

#include "platform/text.h"

namespace quorvane::shell {

namespace {

const Json& need(const Json& obj, const char* key) {
  if (!obj.is_object() || !obj.contains(key)) {
    throw std::invalid_argument(std::string("the built-in configuration lacks ") + key);
  }
  return obj.at(key);
}

std::string text(const Json& obj, const char* key) { return need(obj, key).get<std::string>(); }
int integer(const Json& obj, const char* key) { return need(obj, key).get<int>(); }
bool flag(const Json& obj, const char* key) { return need(obj, key).get<bool>(); }

// The key must still be present: only an explicit null becomes nullopt, and leaving the key out
// throws like any other missing key.
std::optional<std::string> opt_text(const Json& obj, const char* key) {
  const Json& v = need(obj, key);
  if (v.is_null()) return std::nullopt;
  return v.get<std::string>();
}
std::optional<int> opt_int(const Json& obj, const char* key) {
  const Json& v = need(obj, key);
  if (v.is_null()) return std::nullopt;
  return v.get<int>();
}

bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Dot-separated identifiers of [0-9A-Za-z-]; numeric ones without leading zeros
// (for the pre-release part).
void check_identifiers(std::string_view s, bool numeric_rule, std::string_view whole) {
  // Walks the parts between dots and refuses an empty part, as in "rc..1" or a trailing dot. With
  // numeric_rule, an all-digit part may not start with 0: "01" fails, but "0" and "0a" pass.
  size_t start = 0;
  while (true) {
    size_t dot = s.find('.', start);
    std::string_view part = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty()) throw std::invalid_argument("not a semantic version: " + std::string(whole));
    for (char c : part) {
      bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
      if (!ok) throw std::invalid_argument("not a semantic version: " + std::string(whole));
    }
    if (numeric_rule && is_digits(part) && part.size() > 1 && part[0] == '0') {
      throw std::invalid_argument("not a semantic version: " + std::string(whole));
    }
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
}

// scheme "://" host [":" port] [path]; enough to refuse a malformed constant.
void check_url(std::string_view url) {
  size_t sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0) throw std::invalid_argument("not a URL: " + std::string(url));
  for (char c : url.substr(0, sep)) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!ok) throw std::invalid_argument("not a URL: " + std::string(url));
  }
  std::string_view rest = url.substr(sep + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  size_t colon = authority.rfind(':');
  std::string_view host = colon == std::string_view::npos ? authority : authority.substr(0, colon);
  if (host.empty()) throw std::invalid_argument("not a URL: " + std::string(url));
  if (colon != std::string_view::npos) {
    auto port = platform::parse_unsigned(authority.substr(colon + 1));
    if (!port || *port > 65535 || authority.substr(colon + 1).front() == '+') {
      throw std::invalid_argument("not a URL: " + std::string(url));
    }
  }
}

RgbaImage image(std::string_view bytes, int side, std::string file) {
  // The bytes must be exactly side × side pixels of four bytes each: 4096 for the 32 × 32 window
  // icon and 1048576 for the 512 × 512 tray icon.
  if (bytes.size() != static_cast<size_t>(side) * side * 4) {
    throw std::invalid_argument("the built-in icon " + file + " is not " + std::to_string(side) + " x " +
                                std::to_string(side) + " RGBA");
  }
  RgbaImage img;
  img.width = side;
  img.height = side;
  // The span points at the caller's bytes without copying them, so those bytes must live as long
  // as the context.
  img.rgba = std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  img.file = std::move(file);
  return img;
}

}  // namespace

// A linear search by exact label; the pointer refers into config.windows and is null when no
// window has that label.
const MainWindowSettings* BuiltInContext::window(std::string_view label) const {
  for (const auto& w : config.windows) {
    if (w.label == label) return &w;
  }
  return nullptr;
}

SemVer parse_semver(std::string_view v) {
  SemVer out;
  std::string_view core = v;
  // The build part is cut off at the first '+' before any pre-release is looked for, so a '-'
  // inside build metadata is not taken as a pre-release: "1.2.3-rc.1+b-7" gives build "b-7", pre
  // "rc.1" and core "1.2.3".
  size_t plus = core.find('+');
  if (plus != std::string_view::npos) {
    out.build = std::string(core.substr(plus + 1));
    check_identifiers(out.build, false, v);
    core = core.substr(0, plus);
  }
  size_t dash = core.find('-');
  if (dash != std::string_view::npos) {
    out.pre = std::string(core.substr(dash + 1));
    // Only pre-release identifiers get the no-leading-zero rule. An empty part after '-' or '+' is
    // refused in both cases.
    check_identifiers(out.pre, true, v);
    core = core.substr(0, dash);
  }
  std::uint64_t* parts[3] = {&out.major, &out.minor, &out.patch};
  size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    size_t dot = core.find('.', start);
    if ((i < 2) == (dot == std::string_view::npos)) throw std::invalid_argument("not a semantic version: " + std::string(v));
    std::string_view num = core.substr(start, i < 2 ? dot - start : std::string_view::npos);
    // Each number must be non-empty digits with no leading zero; a number that parse_unsigned
    // rejects also throws.
    if (!is_digits(num) || (num.size() > 1 && num[0] == '0')) {
      throw std::invalid_argument("not a semantic version: " + std::string(v));
    }
    auto n = platform::parse_unsigned(num);
    if (!n) throw std::invalid_argument("not a semantic version: " + std::string(v));
    *parts[i] = *n;
    start = dot + 1;
  }
  return out;
}

std::shared_ptr<const BuiltInContext> build_app_context(AssetTable assets, const BuiltInSources& sources) {
  const Json conf = Json::parse(sources.config_json);
  const Json perms = Json::parse(sources.permissions_json);
  auto ctx = std::make_shared<BuiltInContext>();
  BuiltInConfig& c = ctx->config;

  // Identity and the window.
  c.product_name = text(conf, "productName");
  c.version = text(conf, "version");
  c.identifier = text(conf, "identifier");
  const Json& app = need(conf, "app");
  for (const Json& w : need(app, "windows")) {
    MainWindowSettings s;
    s.label = text(w, "label");
    s.url = text(w, "url");
    s.title = text(w, "title");
    s.width = integer(w, "width");
    s.height = integer(w, "height");
    s.min_width = integer(w, "minWidth");
    s.min_height = integer(w, "minHeight");
    // maxWidth and maxHeight must be present but may be null, which leaves the optional empty.
    s.max_width = opt_int(w, "maxWidth");
    s.max_height = opt_int(w, "maxHeight");
    s.center = flag(w, "center");
    s.maximized = flag(w, "maximized");
    s.create = flag(w, "create");
    s.visible = flag(w, "visible");
    s.focus = flag(w, "focus");
    s.resizable = flag(w, "resizable");
    s.decorations = flag(w, "decorations");
    s.secure_local_scheme = flag(w, "secureLocalScheme");
    s.incognito = flag(w, "incognito");
    s.zoom_hotkeys = flag(w, "zoomShortcuts");
    c.windows.push_back(std::move(s));
  }

  // The configured tray icon.
  if (const Json& t = need(app, "trayIcon"); !t.is_null()) {
    // A null trayIcon leaves tray_icon empty; otherwise iconPath is required, while id, title and
    // tooltip may be null.
    TrayIconSettings s;
    s.id = opt_text(t, "id");
    s.icon_path = text(t, "iconPath");
    s.icon_as_template = flag(t, "templateImage");
    s.menu_on_left_click = flag(t, "menuOnLeftClick");
    s.title = opt_text(t, "title");
    s.tooltip = opt_text(t, "tooltip");
    c.tray_icon = std::move(s);
  }

  // Security and application settings.
  const Json& sec = need(app, "security");
  c.security.csp = opt_text(sec, "csp");
  c.security.freeze_prototype = flag(sec, "freezePrototypes");
  c.security.asset_protocol = flag(need(sec, "fileServing"), "enable");
  c.security.global_script_object = flag(app, "globalScriptObject");

  // Build and packaging.
  const Json& build = need(conf, "build");
  c.dev_url = text(build, "developmentAddress");
  // Only the development address is checked as a URL; each window's url is taken as given.
  check_url(c.dev_url);
  c.frontend_dist = text(build, "pageFolder");
  for (const Json& i : need(need(conf, "packaging"), "icon")) c.bundle_icons.push_back(i.get<std::string>());

  // Package information.
  const Json& pkg = need(conf, "package");
  // The package name is copied from the product name. The version is kept as text in the config
  // and parsed here, and parsing throws on a malformed version.
  ctx->package.name = c.product_name;
  ctx->package.version = parse_semver(c.version);
  for (const Json& a : need(pkg, "authors")) ctx->package.authors.push_back(a.get<std::string>());
  ctx->package.description = text(pkg, "description");
  ctx->package.package_name = text(pkg, "name");

  ctx->authority = Authority::from_json(perms);
  ctx->default_window_icon = image(sources.window_icon_rgba, 32, "icons/32x32.png");
  // The tray image's file is the configured iconPath when a tray icon is configured, and
  // "icons/icon.png" otherwise.
  ctx->tray_icon = image(sources.tray_icon_rgba, 512, c.tray_icon ? c.tray_icon->icon_path : "icons/icon.png");
  ctx->assets = assets;
  return ctx;
}

std::shared_ptr<const BuiltInContext> create_app_context(AssetTable assets) {
  return build_app_context(assets, builtin_sources());
}

}  // namespace quorvane::shell
