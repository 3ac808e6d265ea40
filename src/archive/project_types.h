#pragma once
// The kinds of software project an archive candidate can be, in the order they
// are tried; a marker beginning with "*" matches any entry name ending in the
// rest of it, any other marker one exact name.
#include <array>
#include <string_view>

namespace quorvane::archive {

struct ProjectType {
  std::string_view name;
  std::array<std::string_view, 3> markers;  // unused places are empty
};

inline constexpr std::array<ProjectType, 10> kProjectTypes{{
    {"Node.js", {"package.json"}},
    {"Rust", {"Cargo.toml"}},
    {"Python", {"setup.py", "pyproject.toml", "requirements.txt"}},
    {"Swift/Xcode", {"Package.swift", "*.xcodeproj", "*.xcworkspace"}},
    {"Go", {"go.mod"}},
    {"Java/Kotlin", {"pom.xml", "build.gradle", "build.gradle.kts"}},
    {"Ruby", {"Gemfile"}},
    {"Flutter/Dart", {"pubspec.yaml"}},
    {"C/C++", {"CMakeLists.txt", "Makefile"}},
    {"Unity", {"ProjectSettings"}},
}};

// The folders of the home folder where projects are looked for, in order.
inline constexpr std::array<std::string_view, 8> kSearchRoots{
    "Developer", "Projects", "Code", "workspace", "repos", "src", "Desktop", "Documents"};

inline constexpr std::string_view kConsiderArchiving = "Consider Archiving";
inline constexpr std::string_view kArchiveRecommended = "Archive Recommended";
inline constexpr std::string_view kStrongArchiveRecommendation = "Strong Archive Recommendation";

}  // namespace quorvane::archive
