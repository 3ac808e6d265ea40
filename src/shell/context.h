#pragma once
// The application's whole built-in configuration, built once at start-up and
// only read afterwards: identity, the one window, the configured tray icon,
// the page's security settings, the package information, the two icon images,
// the page's files and the permission authority.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/assets.h"
#include "shell/authority.h"

namespace quorvane::shell {

struct RgbaImage {
  int width = 0;
  int height = 0;
  std::span<const std::uint8_t> rgba;  // 8 bits per channel, rows top to bottom
  std::string file;                    // the same picture as a file, relative to the icon folder's parent
};

struct MainWindowSettings {
  std::string label;
  std::string url;
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  std::optional<int> max_width;
  std::optional<int> max_height;
  bool center = false;
  bool maximized = false;
  bool create = true;
  bool visible = true;
  bool focus = true;
  bool resizable = true;
  bool decorations = true;
  bool secure_local_scheme = false;
  bool incognito = false;
  bool zoom_hotkeys = false;
};

struct TrayIconSettings {
  std::optional<std::string> id;
  std::string icon_path;
  bool icon_as_template = false;
  bool menu_on_left_click = false;
  std::optional<std::string> title;
  std::optional<std::string> tooltip;
};

struct SecuritySettings {
  std::optional<std::string> csp;
  bool freeze_prototype = false;
  bool asset_protocol = false;
  bool global_script_object = false;
};

struct BuiltInConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<MainWindowSettings> windows;
  std::optional<TrayIconSettings> tray_icon;
  SecuritySettings security;
  std::string dev_url;
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
};

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;
  std::string build;
};

struct PackageIdentity {
  std::string name;
  SemVer version;
  std::vector<std::string> authors;
  std::string description;
  std::string package_name;
};

struct BuiltInContext {
  BuiltInConfig config;
  PackageIdentity package;
  RgbaImage default_window_icon;
  RgbaImage tray_icon;
  AssetTable assets;
  Authority authority;

  const MainWindowSettings* window(std::string_view label) const;
};

// What the context is made from; all of it compiled into the program.
struct BuiltInSources {
  std::string_view config_json;
  std::string_view permissions_json;
  std::string_view window_icon_rgba;  // 32 x 32
  std::string_view tray_icon_rgba;    // 512 x 512
};

// The sources compiled into the program; generated at build time.
BuiltInSources builtin_sources();

// Builds the context from `sources`. Throws when a built-in constant is
// malformed (the version, the development address, a window pattern, the
// icon sizes); with the program's own constants it never does.
std::shared_ptr<const BuiltInContext> build_app_context(AssetTable assets, const BuiltInSources& sources);

// The context of this program: build_app_context(assets, builtin_sources()).
std::shared_ptr<const BuiltInContext> create_app_context(AssetTable assets);

// "MAJOR.MINOR.PATCH[-PRE][+BUILD]"; throws std::invalid_argument otherwise.
SemVer parse_semver(std::string_view text);

}  // namespace quorvane::shell
