#include "probes/reading.h"

#include <charconv>
#include <cmath>

#include "platform/process.h"

namespace quorvane::probes {

std::optional<double> parse_decimal(std::string_view s) {
  std::string_view body = s;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) body.remove_prefix(1);
  // from_chars also takes "inf", "nan" and "nan(...)": only digits, one point
  // and an exponent are let through to it.
  bool digit = false;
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
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  double value = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
  if (ec != std::errc() || ptr != s.data() + s.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<std::string> program_output(const std::string& program, const std::vector<std::string>& args) {
  platform::RunResult run = platform::run_program(program, args);
  if (!run.started) return std::nullopt;
  return std::move(run.out);
}

}  // namespace quorvane::probes
