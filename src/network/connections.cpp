/*
 * Lists the listening and established network connections by running netstat -b -n and parsing its
 * text. parse_netstat splits each TCP or UDP line into fields and takes the program name from a
 * bracketed line directly below it. It then sorts the results by program name and thins out
 * repeats.
 */
#include "network/connections.h"

#include <algorithm>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "platform/process.h"
#include "platform/text.h"

namespace quorvane::network {

namespace {

constexpr std::string_view kUnknown = "Unknown";

// Fields separated by runs of white space (Unicode sense), none empty.
std::vector<std::string_view> split_whitespace(std::string_view s) {
  std::vector<std::string_view> out;
  const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
  const int32_t n = static_cast<int32_t>(s.size());
  int32_t i = 0;
  int32_t field_start = -1;
  while (i < n) {
    const int32_t at = i;
    UChar32 c;
    // U8_NEXT decodes one code point and advances i; a malformed sequence gives a negative c,
    // which counts as part of a field, not as space.
    U8_NEXT(bytes, i, n, c);
    const bool space = c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
    if (space && field_start >= 0) {
      out.push_back(s.substr(static_cast<size_t>(field_start), static_cast<size_t>(at - field_start)));
      field_start = -1;
    } else if (!space && field_start < 0) {
      field_start = at;
    }
  }
  // A field that runs to the end of the input has no space after it, so it is added here.
  if (field_start >= 0) out.push_back(s.substr(static_cast<size_t>(field_start)));
  return out;
}

}  // namespace

void to_json(Json& j, const NetworkConnection& c) {
  j = Json::object();
  j["process_name"] = c.process_name;
  j["pid"] = c.pid;
  j["remote_address"] = c.remote_address;
  j["status"] = c.status;
}

std::vector<NetworkConnection> parse_netstat(std::string_view netstat_output) {
  const std::vector<std::string> lines = platform::split_lines(netstat_output);
  std::vector<NetworkConnection> found;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string line = platform::trim(lines[i]);
    if (!platform::starts_with(line, "TCP") && !platform::starts_with(line, "UDP")) continue;
    const auto fields = split_whitespace(line);
    // Index 2 is taken as the remote address and index 3 as the state, so a line with fewer than
    // four fields is skipped.
    if (fields.size() < 4) continue;
    NetworkConnection c;
    c.remote_address = std::string(fields[2]);
    c.status = std::string(fields[3]);
    c.process_name = std::string(kUnknown);
    if (i + 1 < lines.size()) {
      const std::string next = platform::trim(lines[i + 1]);
      if (next.size() >= 2 && next.front() == '[' && next.back() == ']') {
        c.process_name = next.substr(1, next.size() - 2);
        ++i;  // the name line belongs to this connection, whatever its state
      }
    }
    if (c.status == "LISTENING" || c.status == "ESTABLISHED") found.push_back(std::move(c));
  }
  std::stable_sort(found.begin(), found.end(), [](const NetworkConnection& a, const NetworkConnection& b) {
    return a.process_name < b.process_name;  // byte order
  });
  std::vector<NetworkConnection> out;
  for (auto& c : found) {
    // Only neighbours are compared. Because the sort is stable, A→x, A→y, A→x keeps all three
    // entries, while A→x, A→x keeps one.
    if (!out.empty() && out.back().process_name == c.process_name && out.back().remote_address == c.remote_address) {
      continue;
    }
    out.push_back(std::move(c));
  }
  return out;
}

std::vector<NetworkConnection> get_network_connections() {
  const platform::RunResult run = platform::run_program("netstat", {"-b", "-n"});
  // Only a failure to start gives an empty list; the output of a run that started is parsed
  // whatever its exit status.
  if (!run.started) return {};
  return parse_netstat(run.out);
}

}  // namespace quorvane::network
