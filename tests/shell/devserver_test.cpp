// The test-only dev server: its checks as a pure function, and the real
// program over a socket.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <thread>

#include "app/call_text.h"
#include "shell/devserver.h"
#include "support/test_support.h"

// Passed to posix_spawn so the spawned program inherits this process's environment, including the
// HOME that ScopedEnv sets below.
extern char** environ;

namespace quorvane::shell {
// The asset table config() hands the server; ServesTheAssetTable expects it to serve
// /assets/check.js containing "quorvane:event" and to have no /missing.js.
AssetTable fixture_assets();
}

namespace {

using namespace quorvane;
using namespace quorvane::shell;

// Same length as the key the real program prints (64 hex digits), so the "wrong key" case (64 'd')
// differs only in content, not length.
const std::string kKey(64, 'c');

// Port 4321 must match the Host header call() sends. The "echo" command emits two events and
// replies with its payload; any other name gets not_found_reply, which the tests expect as
// "Command <name> not found".
DevServerConfig config() {
  DevServerConfig c;
  c.assets = fixture_assets();
  c.key = kKey;
  c.port = 4321;
  c.dispatch = [](std::string_view name, const app::Payload& p, app::EventSink& sink) {
    if (name == "echo") {
      sink.emit("first", Json(1));
      sink.emit("second", p.value);
      return app::Reply{true, dump_compact(p.value)};
    }
    return app::not_found_reply(name);
  };
  return c;
}

// Builds a POST to the invoke path carrying every header a valid call needs. Each extra entry
// overrides a header, and an empty value removes it; RefusedCalls uses this to drop the key or the
// host.
HttpRequest call(std::string body, std::map<std::string, std::string> extra = {}) {
  HttpRequest r;
  r.method = "POST";
  r.target = std::string(kInvokePath);
  r.headers = {{"host", "127.0.0.1:4321"}, {"content-type", "application/json"}, {std::string(kKeyHeader), kKey}};
  for (auto& [k, v] : extra) {
    if (v.empty()) r.headers.erase(k);
    else r.headers[k] = v;
  }
  r.body = std::move(body);
  return r;
}

// Returns the first header with exactly this name, or "" when absent. The match is case sensitive,
// so the name must be spelled as the server writes it.
std::string header(const HttpResponse& r, const std::string& name) {
  for (const auto& [k, v] : r.headers) {
    if (k == name) return v;
  }
  return "";
}

// Events appear in the reply's "events" array in emit order. A not-found command still answers
// with status 200 body shape, with ok false and an empty array.
TEST(DevServer, ACallAnswersWithItsEventsInOrder) {
  HttpResponse r = handle_request(call(R"({"cmd":"echo","args":{"a":"b"}})"), config());
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(Json::parse(r.body), Json::parse(R"({"ok":true,"value":{"a":"b"},
      "events":[{"event":"first","payload":1},{"event":"second","payload":{"a":"b"}}]})"));
  HttpResponse nf = handle_request(call(R"({"cmd":"nope"})"), config());
  EXPECT_EQ(Json::parse(nf.body), Json::parse(R"({"ok":false,"error":"Command nope not found","events":[]})"));
  // With the same origin the browser adds.
  HttpResponse same = handle_request(call(R"({"cmd":"echo","args":{}})", {{"origin", "http://127.0.0.1:4321"}}), config());
  // An Origin equal to the server's own scheme, address and port is accepted.
  EXPECT_EQ(same.status, 200);
}

TEST(DevServer, RefusedCalls) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> headers;
    std::string body;
    int status;
  };
  const Case cases[] = {
      {"no key", {{std::string(kKeyHeader), ""}}, R"({"cmd":"echo"})", 403},
      {"wrong key", {{std::string(kKeyHeader), std::string(64, 'd')}}, R"({"cmd":"echo"})", 403},
      {"other origin", {{"origin", "http://evil.example"}}, R"({"cmd":"echo"})", 403},
      {"other port origin", {{"origin", "http://127.0.0.1:4322"}}, R"({"cmd":"echo"})", 403},
      {"null origin", {{"origin", "null"}}, R"({"cmd":"echo"})", 403},
      {"other host", {{"host", "evil.example:4321"}}, R"({"cmd":"echo"})", 403},
      {"localhost", {{"host", "localhost:4321"}}, R"({"cmd":"echo"})", 403},
      {"no host", {{"host", ""}}, R"({"cmd":"echo"})", 403},
      {"form post", {{"content-type", "text/plain"}}, R"({"cmd":"echo"})", 415},
      {"not json", {}, "cmd=echo", 400},
      {"no cmd", {}, R"({"args":{}})", 400},
  };
  // Every case must be refused before dispatch runs; this flag proves the command was never
  // reached.
  bool ran = false;
  DevServerConfig c = config();
  c.dispatch = [&](std::string_view, const app::Payload&, app::EventSink&) {
    ran = true;
    return app::Reply{true, "null"};
  };
  for (const Case& k : cases) {
    HttpResponse r = handle_request(call(k.body, k.headers), c);
    EXPECT_EQ(r.status, k.status) << k.what;
    // A refusal body must never echo back the expected key.
    EXPECT_EQ(r.body.find(kKey), std::string::npos) << k.what;
  }
  EXPECT_FALSE(ran);
}

TEST(DevServer, CallsBeyondTheBoundsAreRefused) {
  bool ran = false;
  DevServerConfig c = config();
  c.dispatch = [&](std::string_view, const app::Payload& p, app::EventSink&) {
    ran = true;
    return app::Reply{true, dump_compact(p.value)};
  };
  // With "cmd" and "args", one member short of the bound.
  std::string many;
  // Adds kMaxCallMembers - 3 entries k0, k1, …. With "last" alone the call is served; adding
  // "more" as well crosses the bound and is refused.
  for (size_t i = 0; i < app::kMaxCallMembers - 3; ++i) many += "\"k" + std::to_string(i) + "\":0,";
  struct Case {
    std::string args;
    std::string refusal;  // empty: served
  };
  // Depth 512 is accepted while 60000 levels are refused. The string case wraps kMaxCallBytes x's
  // in quotes and the outer object, so the body is longer than the byte bound.
  const std::vector<Case> cases = {
      {std::string(60'000, '[') + std::string(60'000, ']'),
       "Refused: the call's arguments are nested more than 512 levels deep"},
      {std::string(512, '[') + std::string(512, ']'), ""},
      {"{" + many + "\"last\":0}", ""},
      {"{" + many + "\"last\":0,\"more\":0}", "Refused: the call holds more than 10000 members"},
      {"\"" + std::string(app::kMaxCallBytes, 'x') + "\"", "Refused: the call is longer than 262144 bytes"},
  };
  for (const Case& k : cases) {
    // Reset per case so a served case cannot mask a refused one.
    ran = false;
    HttpResponse r = handle_request(call("{\"cmd\":\"echo\",\"args\":" + k.args + "}"), c);
    if (k.refusal.empty()) {
      EXPECT_EQ(r.status, 200) << k.args.substr(0, 40);
      EXPECT_TRUE(ran);
    } else {
      EXPECT_EQ(r.status, 400) << k.refusal;
      // Refusals share the reply shape of a failed command: ok false, the reason in "error", and
      // no events.
      EXPECT_EQ(Json::parse(r.body), (Json{{"ok", false}, {"error", k.refusal}, {"events", Json::array()}}));
      EXPECT_FALSE(ran) << k.refusal;
    }
  }
}

TEST(DevServer, AClientSendingByteByByteIsCutOffAtTheDeadline) {
  int sv[2];
  // A connected socket pair gives serve_connection a real descriptor without binding a port.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  DevServerConfig c = config();
  // The request below is 26+22+11+400+4 = 463 bytes. At 20 ms a byte it would take about 9.3 s, so
  // the server should time out after roughly 15 bytes.
  c.request_deadline = std::chrono::milliseconds(300);
  std::atomic<bool> served{false};
  std::thread server([&] {
    serve_connection(sv[0], c);
    served = true;
  });
  // A whole request, but one byte at a time, far slower than the deadline
  // allows; the server must give up long before the last byte.
  const std::string request = "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1:4321\r\nX-Padding: " +
                              std::string(400, 'p') + "\r\n\r\n";
  size_t sent = 0;
  // Stops as soon as the server thread returns or a send fails. MSG_NOSIGNAL keeps a closed peer
  // from raising SIGPIPE.
  while (sent < request.size() && !served) {
    if (::send(sv[1], request.data() + sent, 1, MSG_NOSIGNAL) != 1) break;
    ++sent;
    ::usleep(20'000);
  }
  server.join();
  // Fewer bytes sent than the request holds shows the server gave up before the request was
  // complete.
  EXPECT_LT(sent, request.size());
  std::string answer;
  char buf[4096];
  ssize_t n;
  while ((n = ::recv(sv[1], buf, sizeof buf, 0)) > 0) answer.append(buf, static_cast<size_t>(n));
  // rfind with position 0 is a starts-with test; it returns 0 only when the answer begins with the
  // 408 status line.
  EXPECT_EQ(answer.rfind("HTTP/1.1 408 Request Timeout\r\n", 0), 0u) << answer;
  ::close(sv[1]);
}

TEST(DevServer, ServesTheAssetTable) {
  HttpRequest get;
  get.method = "GET";
  // The query string does not stop the lookup; the asset is still served.
  get.target = "/assets/check.js?v=1";
  get.headers = {{"host", "127.0.0.1:4321"}};
  HttpResponse js = handle_request(get, config());
  EXPECT_EQ(js.status, 200);
  EXPECT_EQ(header(js, "Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_NE(js.body.find("quorvane:event"), std::string::npos);
  get.target = "/missing.js";
  EXPECT_EQ(handle_request(get, config()).status, 404);
  get.target = "/index.html";
  get.method = "PUT";
  EXPECT_EQ(handle_request(get, config()).status, 405);
  get.method = "GET";
  get.target = std::string(kInvokePath);
  // The invoke path only takes POST, so a GET there is 405, like PUT on a page.
  EXPECT_EQ(handle_request(get, config()).status, 405);
  get.target = "/index.html";
  get.headers["host"] = "attacker.example";
  // A foreign Host is refused even for plain assets.
  EXPECT_EQ(handle_request(get, config()).status, 403);
}

// The real program: one line with the address, then HTTP until stdin closes.
std::string http(int port, const std::string& request) {
  // Returns "" when nothing listens. Otherwise reads until the peer closes, so one request gets
  // exactly one response.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return "";
  }
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string out;
  char buf[65536];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return out;
}

TEST(DevServer, TheProgramPrintsItsAddressAndEndsWithItsInput) {
  // HOME points at a fresh directory for the child's whole run.
  quorvane::testing::TempDir home;
  quorvane::testing::ScopedEnv env({{"HOME", home.path().string()}}, {"XDG_DATA_HOME", "XDG_CACHE_HOME"});
  int in[2], out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The child's stdin and stdout become the pipes. It closes the parent's ends so that closing
  // in[1] here gives the child end-of-file.
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addclose(&fa, in[1]);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  char* argv[] = {const_cast<char*>(QUORVANE_DEVSERVER), nullptr};
  pid_t pid;
  ASSERT_EQ(posix_spawn(&pid, QUORVANE_DEVSERVER, &fa, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(out[1]);
  std::string line;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  std::smatch m;
  // The printed address must carry the port and a 64-digit lowercase hex key in the URL fragment.
  ASSERT_TRUE(std::regex_match(line, m, std::regex(R"(http://127\.0\.0\.1:(\d+)/index\.html#key=([0-9a-f]{64}))")))
      << line;
  const int port = std::stoi(m[1]);
  const std::string key = m[2];
  // The Host header must name the printed address, since other hosts are refused with 403.
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";

  std::string page = http(port, "GET /index.html HTTP/1.1\r\n" + host + "\r\n");
  EXPECT_EQ(page.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << page.substr(0, 200);
  EXPECT_NE(page.find("Content-Type: text/html; charset=utf-8"), std::string::npos);
  EXPECT_NE(page.find("id=\"root\""), std::string::npos);

  const std::string body = R"({"cmd":"no_such_command","args":{}})";
  // Builds raw HTTP by hand with an exact Content-Length. key_header is either a full header line
  // or empty.
  auto post = [&](const std::string& key_header) {
    return http(port, "POST /__quorvane/invoke HTTP/1.1\r\n" + host + "Content-Type: application/json\r\n" +
                          key_header + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  };
  std::string answered = post("X-Quorvane-Key: " + key + "\r\n");
  EXPECT_EQ(answered.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answered;
  EXPECT_NE(answered.find(R"({"ok":false,"error":"Command no_such_command not found","events":[]})"),
            std::string::npos)
      << answered;
  // The same call without the key header is refused.
  EXPECT_EQ(post("").rfind("HTTP/1.1 403", 0), 0u);

  // Closing its standard input ends it.
  ::close(in[1]);
  int status = 0;
  // Closing stdin alone must make the program exit with status 0.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::string rest;
  while (::read(out[0], &c, 1) == 1) rest += c;
  // After exit, the pipe must hold nothing beyond the address line.
  EXPECT_EQ(rest, "");  // one line, nothing more
  ::close(out[0]);
}

}  // namespace
