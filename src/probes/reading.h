#pragma once
// Small readers shared by the probes that parse a tool's text output.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::probes {

// A decimal floating-point number written the plain way: an optional sign,
// digits with an optional fraction, an optional exponent ("12", "+12.5",
// "1e2"). Only finite values are numbers: "inf", "NaN" and overflowing texts
// are not, since a load or a percent can never be one.
std::optional<double> parse_decimal(std::string_view s);

// Standard output of `program` run with `args` (directly, no shell), or none
// when it could not be started. The exit status is not looked at.
std::optional<std::string> program_output(const std::string& program, const std::vector<std::string>& args);

// The folder an environment variable names (LOCALAPPDATA, APPDATA): a Windows
// form such as C:\Users\me\AppData\Roaming laid out under the drive root, or
// an absolute path as it stands. None when it is unset, empty, not valid UTF-8
// or relative: a relative folder would make the probe report whatever lies
// under the working folder.
std::optional<std::filesystem::path> env_folder(const char* name);

}  // namespace quorvane::probes
