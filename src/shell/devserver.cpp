#include "shell/devserver.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iostream>

#include "platform/text.h"
#include "app/call_text.h"
#include "shell/bridge.h"

namespace quorvane::shell {

namespace {

// read_request checks this limit only before each receive, so the buffer can pass 64 KiB by up to
// one 16 KiB read before the 431 is sent.
constexpr size_t kMaxHead = 64 * 1024;
// This is checked against the declared Content-Length before any body byte is read, so an
// oversized body is answered 413 without being received.
constexpr size_t kMaxBody = 64 * 1024 * 1024;

// Only the statuses this file produces have their own phrase; any other status gets "Error".
const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 415: return "Unsupported Media Type";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    default: return "Error";
  }
}

// Used for answers outside the bridge: a wrong host, 404, 405, 500 and failures to read the
// request.
HttpResponse plain(int status, std::string text) {
  HttpResponse r;
  r.status = status;
  r.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
  r.body = std::move(text);
  return r;
}

// A refused call still answers in the bridge's shape, so the page's promise
// rejects with the text.
HttpResponse refused_call(int status, std::string_view error) {
  HttpResponse r;
  r.status = status;
  r.headers = {{"Content-Type", "application/json"}};
  // The error passes through platform::sanitize_utf8 and is dumped as a JSON string, so quotes in
  // it cannot break the object; no events are sent with a refusal.
  r.body = "{\"ok\":false,\"error\":" + dump_compact(Json(platform::sanitize_utf8(error))) + ",\"events\":[]}";
  return r;
}

// Gathers every event the command emits during dispatch, in order, as {event, payload} objects, so
// they travel back in the same HTTP response as the reply.
class CollectingSink : public app::EventSink {
 public:
  void emit(std::string_view event, const Json& payload) override {
    Json e = Json::object();
    e["event"] = std::string(event);
    e["payload"] = payload;
    events.push_back(std::move(e));
  }
  Json events = Json::array();
};

// Names must be given in lower case, because read_request lower-cases header names. The pointer
// points into the request's map.
const std::string* header(const HttpRequest& r, const std::string& name) {
  auto it = r.headers.find(name);
  return it == r.headers.end() ? nullptr : &it->second;
}

HttpResponse invoke(const HttpRequest& req, const DevServerConfig& config) {
  const std::string* key = header(req, std::string(kKeyHeader));
  if (key == nullptr || !keys_equal(*key, config.key)) {
    return refused_call(403, "Refused: the call does not carry this run's request key");
  }
  const std::string* type = header(req, "content-type");
  // Parameters after ';' are dropped, then the rest is trimmed and lower-cased: "Application/JSON;
  // charset=utf-8" becomes "application/json". A missing header gives "" and so a 415.
  std::string media = type ? platform::to_lower(platform::trim(type->substr(0, type->find(';')))) : "";
  if (media != "application/json") return refused_call(415, "Refused: a call is sent as application/json");
  auto parsed = app::parse_call_text(req.body);
  if (!parsed) return refused_call(400, parsed.error());
  const Json body = std::move(parsed).value();
  // A body that parses but is not an object with a string "cmd" is refused here.
  if (body.is_discarded() || !body.is_object() || !body.contains("cmd") || !body.at("cmd").is_string()) {
    return refused_call(400, "Refused: a call is {\"cmd\": name, \"args\": {...}}");
  }
  app::Payload payload{Json::object(), false};
  // A missing or null "args" leaves the default empty object.
  if (body.contains("args") && !body.at("args").is_null()) payload.value = body.at("args");
  CollectingSink sink;
  // Dispatch runs synchronously, so the sink has collected every event by the time the reply is
  // built.
  app::Reply reply = config.dispatch(body.at("cmd").get<std::string>(), payload, sink);
  HttpResponse r;
  r.headers = {{"Content-Type", "application/json"}};
  // object_text_open has to yield the reply object without its closing brace: the events array is
  // appended and the brace closed here.
  r.body = reply.object_text_open() + ",\"events\":" + dump_compact(sink.events) + "}";
  return r;
}

}  // namespace

// The Host check comes before any routing, so assets are refused under another host name as well
// as calls.
HttpResponse handle_request(const HttpRequest& req, const DevServerConfig& config) {
  const std::string self = "127.0.0.1:" + std::to_string(config.port);
  // Another name for this address (DNS rebinding) or another page's origin
  // never reaches the commands.
  const std::string* host = header(req, "host");
  if (host == nullptr || *host != self) return plain(403, "Forbidden host");
  if (const std::string* origin = header(req, "origin"); origin && *origin != "http://" + self) {
    return refused_call(403, "Refused: the call comes from another origin");
  }
  // The query and fragment are cut off before matching: "/index.html?reloaded=x#key=k" becomes
  // "/index.html".
  std::string path = req.target.substr(0, req.target.find_first_of("?#"));
  if (path == kInvokePath) {
    if (req.method != "POST") return plain(405, "Method not allowed");
    return invoke(req, config);
  }
  // HEAD takes the GET path; serialize leaves out the body but keeps its Content-Length.
  if (req.method != "GET" && req.method != "HEAD") return plain(405, "Method not allowed");
  const Asset* asset = find_asset(config.assets, path);
  if (asset == nullptr) return plain(404, "Not found");
  // If restore fails, the answer is 500 with the error text restore gave.
  auto bytes = restore(*asset);
  if (!bytes) return plain(500, bytes.error());
  HttpResponse r;
  std::string mime(asset->mime);
  if (platform::starts_with(mime, "text/") || mime == "image/svg+xml" || mime == "application/json") {
    mime += "; charset=utf-8";
  }
  r.headers = {{"Content-Type", mime}, {"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}};
  r.body = std::move(bytes).value();
  return r;
}

// Content-Length is always the full body size, including when head_only leaves the body out.
std::string serialize(const HttpResponse& r, bool head_only) {
  std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " + reason(r.status) + "\r\n";
  for (const auto& [k, v] : r.headers) out += k + ": " + v + "\r\n";
  out += "Content-Length: " + std::to_string(r.body.size()) + "\r\nConnection: close\r\n\r\n";
  if (!head_only) out += r.body;
  return out;
}

Result<Listener> listen_loopback() {
  // SOCK_CLOEXEC keeps the listening socket out of any program started through exec.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Err{std::string("cannot make a socket: ") + std::strerror(errno)};
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // Port 0 lets the kernel choose a free port; getsockname reads it back for the Listener.
  addr.sin_port = 0;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
    // errno is saved before close, which could overwrite it.
    std::string e = std::strerror(errno);
    ::close(fd);
    return Err{"cannot listen on 127.0.0.1: " + e};
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return Listener{fd, ntohs(addr.sin_port)};
}

namespace {

using Clock = std::chrono::steady_clock;

// Waits until `fd` is ready for `events` or the deadline passes; false then.
bool wait_ready(int fd, short events, Clock::time_point deadline) {
  // The remaining time is recomputed on each pass and each poll waits at most one second. An
  // interrupted poll is retried, and a poll that reports an error condition counts as ready, so
  // the send or receive that follows reports it.
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

bool send_all(int fd, const std::string& data, Clock::time_point deadline) {
  size_t sent = 0;
  while (sent < data.size()) {
    if (!wait_ready(fd, POLLOUT, deadline)) return false;
    // MSG_NOSIGNAL makes a closed peer give EPIPE instead of a SIGPIPE that would end the process;
    // MSG_DONTWAIT keeps a send from blocking past the deadline.
    ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // A send of zero bytes is also treated as a failure, which ends the loop.
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// One receive that gives up at the deadline: -2 then.
ssize_t recv_before(int fd, char* buf, size_t size, Clock::time_point deadline) {
  while (true) {
    if (!wait_ready(fd, POLLIN, deadline)) return -2;
    ssize_t n = ::recv(fd, buf, size, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return n;
  }
}

// Reads the head and body of one request; the status to answer when it is
// malformed or too large.
Result<HttpRequest> read_request(int fd, int& error_status, Clock::time_point deadline) {
  std::string data;
  char buf[16384];
  size_t head_end;
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    // The size is checked before each receive, so a head that keeps growing without a blank line
    // is refused instead of buffered without end.
    if (data.size() > kMaxHead) {
      error_status = 431;
      return Err{"request head too large"};
    }
    ssize_t n = recv_before(fd, buf, sizeof buf, deadline);
    if (n == -2) {
      error_status = 408;
      return Err{"the request took too long"};
    }
    if (n <= 0) {
      error_status = 0;  // the client went away; nothing to answer
      return Err{"connection closed"};
    }
    data.append(buf, static_cast<size_t>(n));
  }
  HttpRequest req;
  std::string head = data.substr(0, head_end);
  std::vector<std::string> lines;
  // The head excludes the final CRLF pair, so the last line is taken up to the end of the string;
  // lines always has at least one entry.
  for (size_t start = 0;;) {
    size_t e = head.find("\r\n", start);
    lines.push_back(head.substr(start, e == std::string::npos ? std::string::npos : e - start));
    if (e == std::string::npos) break;
    start = e + 2;
  }
  // From here on, any failure that does not set its own status is answered 400.
  error_status = 400;
  const std::string& first = lines.front();
  size_t sp1 = first.find(' ');
  // The request line needs two spaces: "GET /a HTTP/1.1" gives method "GET" and target "/a". The
  // version after the second space is not checked.
  size_t sp2 = sp1 == std::string::npos ? std::string::npos : first.find(' ', sp1 + 1);
  if (sp2 == std::string::npos) return Err{"bad request line"};
  req.method = first.substr(0, sp1);
  req.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
  // Only origin-form targets starting with '/' are accepted.
  if (req.target.empty() || req.target.front() != '/') return Err{"bad target"};
  for (size_t i = 1; i < lines.size(); ++i) {
    size_t colon = lines[i].find(':');
    if (colon == std::string::npos || colon == 0) return Err{"bad header"};
    std::string name = platform::to_lower(lines[i].substr(0, colon));
    // A second Host, Origin, key or Content-Length header is refused, so no later value can
    // replace the one the checks see. For other headers, the last value wins.
    if (req.headers.count(name) && (name == "host" || name == "origin" || name == std::string(kKeyHeader) ||
                                    name == "content-length")) {
      return Err{"repeated header " + name};
    }
    req.headers[name] = platform::trim(lines[i].substr(colon + 1));
  }
  // A Transfer-Encoding header of any value is answered 501.
  if (req.headers.count("transfer-encoding")) {
    error_status = 501;
    return Err{"chunked bodies are not taken"};
  }
  size_t length = 0;
  if (auto it = req.headers.find("content-length"); it != req.headers.end()) {
    auto n = platform::parse_unsigned(it->second);
    // A leading '+' is refused even where parse_unsigned would take it.
    if (!n || it->second.front() == '+') return Err{"bad length"};
    if (*n > kMaxBody) {
      error_status = 413;
      return Err{"body too large"};
    }
    length = static_cast<size_t>(*n);
  } else if (req.method == "POST") {
    error_status = 411;
    return Err{"length required"};
  }
  // Bytes received together with the head, past the blank line, are the start of the body.
  req.body = data.substr(head_end + 4);
  while (req.body.size() < length) {
    // Each read is capped at what remains of the declared length.
    ssize_t n = recv_before(fd, buf, std::min(sizeof buf, length - req.body.size()), deadline);
    if (n == -2) {
      error_status = 408;
      return Err{"the request took too long"};
    }
    if (n <= 0) {
      error_status = 0;
      return Err{"connection closed"};
    }
    req.body.append(buf, static_cast<size_t>(n));
  }
  // Bytes beyond Content-Length that arrived with the head are dropped.
  if (req.body.size() > length) req.body.resize(length);
  return req;
}

}  // namespace

void serve_connection(int fd, const DevServerConfig& config) {
  // The server answers one connection at a time: a client that sends (or
  // reads) a byte now and then must not hold it for ever, so the request as
  // a whole has a deadline, and so has its answer once it is ready.
  int error_status = 0;
  // Reading and answering each get the full request_deadline, measured from their own start: 30 s
  // each by default.
  auto req = read_request(fd, error_status, Clock::now() + config.request_deadline);
  if (!req) {
    if (error_status != 0) {
      // A status of 0 means the client closed the connection, so nothing is written back.
      send_all(fd, serialize(plain(error_status, req.error())), Clock::now() + config.request_deadline);
    }
  } else {
    HttpResponse resp = handle_request(req.value(), config);
    send_all(fd, serialize(resp, req.value().method == "HEAD"), Clock::now() + config.request_deadline);
  }
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
}

// Returns only when a poll error other than EINTR occurs or, when stdin is watched, on end of file
// or a read error on it.
void serve_forever(const Listener& listener, const DevServerConfig& config, bool watch_stdin) {
  while (true) {
    // The stdin entry is always filled in, but it is passed to poll only when watch_stdin is set.
    pollfd fds[2] = {{listener.fd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    int n = ::poll(fds, watch_stdin ? 2 : 1, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (watch_stdin && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      char buf[4096];
      // Data on stdin is read and discarded; only end of file or a read error stops the server.
      ssize_t r = ::read(STDIN_FILENO, buf, sizeof buf);
      if (r == 0 || (r < 0 && errno != EINTR && errno != EAGAIN)) return;
    }
    if (fds[0].revents & POLLIN) {
      // A failed accept is ignored. Each accepted client is served to completion before the next
      // poll, so one slow client delays all the others until its deadlines run out.
      int client = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0) serve_connection(client, config);
    }
  }
}

}  // namespace quorvane::shell
