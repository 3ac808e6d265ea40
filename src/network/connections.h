#pragma once
// Listening and established connections with the program that owns each,
// read from `netstat -b -n`.
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"

namespace quorvane::network {

struct NetworkConnection {
  std::string process_name;
  std::string pid;
  std::string remote_address;
  std::string status;
};

void to_json(Json& j, const NetworkConnection& c);

// Pairs each TCP/UDP line with the bracketed program name on the line below
// it, keeps LISTENING and ESTABLISHED, sorts by program name (byte order,
// stable) and drops a neighbour repeating the same program and remote address.
std::vector<NetworkConnection> parse_netstat(std::string_view netstat_output);

// Runs netstat; when it cannot be started the list is empty. Never fails.
std::vector<NetworkConnection> get_network_connections();

}  // namespace quorvane::network
