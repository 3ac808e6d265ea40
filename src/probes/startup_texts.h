#pragma once
// Where a startup item comes from and why it is (or is not) judged necessary.
#include <string_view>

namespace quorvane::probes::startup_texts {

inline constexpr std::string_view kRegistryType = "Registry";
inline constexpr std::string_view kFolderType = "StartupFolder";

inline constexpr std::string_view kRegistryNecessary = "Windows system startup entry";
inline constexpr std::string_view kRegistryThirdParty = "Third-party startup registry entry";
inline constexpr std::string_view kMachineFolder = "Startup folder shortcut — runs at login";
inline constexpr std::string_view kUserFolder = "User startup folder shortcut — runs at login";

// A Run value whose lower-cased name holds one of these belongs to the system.
inline constexpr std::string_view kSystemNameWords[] = {"microsoft", "windows", "security"};

inline constexpr std::string_view kRunKey = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::string_view kMachineStartupFolder =
    "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Startup";
inline constexpr std::string_view kUserStartupFolder = "Microsoft\\Windows\\Start Menu\\Programs\\Startup";

}  // namespace quorvane::probes::startup_texts
