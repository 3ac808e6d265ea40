#pragma once
// The test-only loopback server behind quorvane-devserver: serves the
// embedded page over HTTP and carries the page's calls and events, so that a
// headless browser can run the real page against the real commands. Never
// part of the shipped program.
#include <chrono>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/result.h"
#include "shell/assets.h"
#include "shell/shell.h"

namespace quorvane::shell {

inline constexpr std::string_view kInvokePath = "/__quorvane/invoke";
inline constexpr std::string_view kKeyHeader = "x-quorvane-key";

struct DevServerConfig {
  AssetTable assets;
  std::string key;
  Dispatcher dispatch;
  int port = 0;
  // How long a client has to send its whole request, and again to take the
  // whole answer.
  std::chrono::milliseconds request_deadline{std::chrono::seconds(30)};
};

struct HttpRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
};

struct HttpResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// One request to its response: the Host (and any Origin) must be this
// server's, a call must carry the run's key.
HttpResponse handle_request(const HttpRequest& request, const DevServerConfig& config);

// The response as HTTP/1.1 bytes, with Content-Length and Connection: close.
std::string serialize(const HttpResponse& response, bool head_only = false);

// A listening socket on 127.0.0.1 with a port the system picks.
struct Listener {
  int fd = -1;
  int port = 0;
  // How long a client has to send its whole request, and again to take the
  // whole answer.
  std::chrono::milliseconds request_deadline{std::chrono::seconds(30)};
};
Result<Listener> listen_loopback();

// Reads one request from `fd`, answers it and closes the connection; a
// request not received whole within the deadline is answered 408, and an
// answer not taken within it is dropped.
void serve_connection(int fd, const DevServerConfig& config);

// Accepts connections one at a time until standard input closes (when
// `watch_stdin`) or the process is ended.
void serve_forever(const Listener& listener, const DevServerConfig& config, bool watch_stdin);

}  // namespace quorvane::shell
