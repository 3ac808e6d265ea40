/*
 * Turns outside text into checked values: a strict decimal parser, the standard output of a
 * program that was started, and a folder named by an environment variable, kept only when it is
 * absolute.
 */
#include "probes/reading.h"

#include <charconv>
#include <cmath>

#include "platform/folders.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/text.h"

namespace quorvane::probes {

std::optional<double> parse_decimal(std::string_view s) {
  std::string_view body = s;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) body.remove_prefix(1);
  // from_chars also takes "inf", "nan" and "nan(...)": only digits, one point
  // and an exponent are let through to it.
  bool digit = false;
  // Each character must be a digit, '.', 'e'/'E', or a sign right after an exponent letter: "1e+2"
  // passes, "1+2" does not.
  for (size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c == '.' || c == 'e' || c == 'E') {
    } else if ((c == '+' || c == '-') && i > 0 && (body[i - 1] == 'e' || body[i - 1] == 'E')) {
    } else {
      return std::nullopt;
    }
  }
  if (!digit) return std::nullopt;
  // from_chars accepts a leading '-' but not a leading '+', so only '+' is dropped here.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  double value = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
  // Repeated points pass the scan above, so the whole text must be consumed: "1.2.3" stops after
  // "1.2" and is refused. "1e999" is out of range and is refused too.
  if (ec != std::errc() || ptr != s.data() + s.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<std::string> program_output(const std::string& program, const std::vector<std::string>& args) {
  platform::RunResult run = platform::run_program(program, args);
  if (!run.started) return std::nullopt;
  return std::move(run.out);
}

std::optional<std::filesystem::path> env_folder(const char* name) {
  const std::optional<std::string> value = platform::env(name);
  // The value is refused when sanitizing it changes its text.
  if (!value || platform::sanitize_utf8(*value) != *value) return std::nullopt;
  const std::string& v = *value;
  const bool drive_letter = v.size() >= 3 && ((v[0] >= 'A' && v[0] <= 'Z') || (v[0] >= 'a' && v[0] <= 'z')) &&
                            v[1] == ':' && v[2] == '\\';
  if (drive_letter) return platform::map_windows_absolute(v);
  std::filesystem::path p(v);
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

}  // namespace quorvane::probes
