// Every command that runs a tool, through quorvane-invoke, with tools that
// print without end, print one endless line, flood, or hang: each still
// answers with its record, in bounded memory, within its command's budget.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <ostream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "support/test_support.h"

// Declared so that invoke_measured can copy the whole inherited environment into the child, not
// only the overrides it is given.
extern char** environ;

namespace quorvane::app {
namespace {

namespace fs = std::filesystem;
using quorvane::testing::TempDir;
using quorvane::testing::write_file;

// exit_code stays -1 unless the child exited normally, for example when a signal ended it;
// peak_rss_kib is the ru_maxrss that wait4 reports, which Linux gives in KiB.
struct Measured {
  int exit_code = -1;
  std::string out;
  long peak_rss_kib = 0;
};

// Runs quorvane-invoke with `env` on top of this process's environment and
// measures the peak resident memory of it (and of the tools it ran). Its
// address space is bounded, so that a runner that keeps everything fails
// quickly with an error instead of taking the machine's memory.
Measured invoke_measured(const std::string& command, const std::string& args,
                         const std::map<std::string, std::string>& env) {
  // Overrides are applied after the inherited entries, so map assignment replaces them: an
  // inherited PATH=/usr/bin with PATH=/tmp/bin in `env` leaves PATH=/tmp/bin. Inherited entries
  // without '=' are dropped.
  std::map<std::string, std::string> merged;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv(*e);
    size_t eq = kv.find('=');
    if (eq != std::string::npos) merged[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : env) merged[k] = v;
  // env_store owns the strings that envp points into, so it must outlive execve; data() gives the
  // writable char* that execve's signature takes.
  std::vector<std::string> env_store;
  for (const auto& [k, v] : merged) env_store.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string exe = QUORVANE_INVOKE;
  std::string cmd = command, a = args;
  char* argv[] = {exe.data(), cmd.data(), a.data(), nullptr};

  int fds[2];
  // O_CLOEXEC keeps both pipe ends out of the exec'd program except the copy that dup2 makes
  // stdout, so the read loop below sees end of file once every holder of the write end has closed
  // it.
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    // 2ul << 30 is 2 GiB, set as both the soft and the hard limit, in the child only and before
    // exec.
    struct rlimit as{2ul << 30, 2ul << 30};
    ::setrlimit(RLIMIT_AS, &as);
    ::dup2(fds[1], STDOUT_FILENO);
    ::execve(exe.c_str(), argv, envp.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  Measured m;
  char buf[65536];
  ssize_t n;
  // Reads until end of file; an interrupted read is retried, and any other error stops reading but
  // keeps what was already read.
  while ((n = ::read(fds[0], buf, sizeof buf)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    m.out.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  struct rusage ru{};
  // Retried only when interrupted; the rusage filled here supplies the peak memory.
  while (::wait4(pid, &status, 0, &ru) < 0 && errno == EINTR) {
  }
  // A run ended by a signal is recorded as -1, so the test's exit-code check fails for it.
  m.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  m.peak_rss_kib = ru.ru_maxrss;
  return m;
}

// The last line printed: the reply.
std::string reply_of(const std::string& out) {
  // Trailing newlines go first, so "log\n{...}\n\n" yields "{...}"; output with no newline comes
  // back whole, and empty output gives "".
  std::string s = out;
  while (!s.empty() && s.back() == '\n') s.pop_back();
  size_t nl = s.rfind('\n');
  return nl == std::string::npos ? s : s.substr(nl + 1);
}

// Every name gets the same script, and PATH holds only their folder, so whichever of these tools a
// command runs, it runs the hostile one.
const char* const kTools[] = {"wmic", "WMIC", "tasklist", "docker", "git", "netstat", "reg", "tmutil"};

struct Call {
  const char* command;
  std::string args;
};

struct Hostile {
  const char* name;
  const char* script;  // the body of every fake tool
};
// Lets gtest show a case by its name rather than by its bytes.
void PrintTo(const Hostile& h, std::ostream* os) { *os << h.name; }

class HostileTools : public ::testing::TestWithParam<Hostile> {
 protected:
  TempDir tmp;
  // Members initialise in declaration order, so tmp exists before home and bin are derived from
  // its path.
  fs::path home = tmp.path() / "home";
  fs::path bin = tmp.path() / "bin";

  void SetUp() override {
    fs::create_directories(bin);
    // Drill-down classifies only children of at least a megabyte.
    quorvane::testing::make_sparse_file(home / "Documents" / "notes" / "a.bin", 3u << 20);
    quorvane::testing::make_sparse_file(home / "Documents" / "big.iso", 5u << 20);
    fs::create_directories(home / "Documents" / "project" / ".git");
    write_file(home / "Documents" / "project" / "main.c", "int main;");
    write_file(home / "Downloads" / "b.txt", "b");
  }

  void write_tools(const std::string& body) {
    for (const char* tool : kTools) {
      // Each tool is a shell script holding only the body; chmod 0755 makes it executable.
      write_file(bin / tool, "#!/bin/sh\n" + body + "\n");
      ::chmod((bin / tool).c_str(), 0755);
    }
  }

  // PATH names only the fake tools' folder; QUORVANE_TEST_NOW passes a fixed timestamp.
  std::map<std::string, std::string> env() const {
    return {{"HOME", home.string()},
            {"PATH", bin.string()},
            {"LOCALAPPDATA", (home / "AppData" / "Local").string()},
            {"APPDATA", (home / "AppData" / "Roaming").string()},
            {"QUORVANE_TEST_NOW", "2024-01-15T12:00:00Z"}};
  }

  // Only get_item_children takes an argument, a JSON object whose path names the Documents folder
  // made in SetUp.
  std::vector<Call> calls() const {
    return {{"get_system_pulse", "{}"},
            {"why_is_my_computer_slow", "{}"},
            {"get_memory_info", "{}"},
            {"get_battery_info", "{}"},
            {"get_network_connections", "{}"},
            {"get_startup_items", "{}"},
            {"detect_time_machine", "{}"},
            {"scan_storage", "{}"},
            {"get_item_children", "{\"path\":\"" + (home / "Documents").string() + "\"}"}};
  }
};

TEST_P(HostileTools, EveryCommandAnswersInBoundedMemory) {
  // The tools are rewritten for each parameter before any command runs, so every call in the loop
  // meets that one script.
  write_tools(GetParam().script);
  for (const Call& c : calls()) {
    SCOPED_TRACE(c.command);
    Measured m = invoke_measured(c.command, c.args, env());
    const std::string reply = reply_of(m.out);
    // Failure messages show only the first 300 characters, since the output may be huge.
    EXPECT_EQ(m.exit_code, 0) << reply.substr(0, 300);
    EXPECT_EQ(reply.rfind("{\"ok\":true,", 0), 0u) << reply.substr(0, 300);
    EXPECT_EQ(reply.find("Internal error"), std::string::npos) << reply.substr(0, 300);
    // 64 * 1024 KiB is 64 MiB, far below the 2 GiB address-space limit, so a runner that keeps its
    // tools' whole output fails here.
    EXPECT_LT(m.peak_rss_kib, 64 * 1024) << "peak resident memory in KiB";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, HostileTools,
    ::testing::Values(
        Hostile{"EndlessEmptyLines", "exec /usr/bin/yes ''"},
        Hostile{"EndlessDataLines",
                "exec /usr/bin/yes '  TCP    127.0.0.1:5000    127.0.0.1:6000    ESTABLISHED    4242'"},
        Hostile{"EndlessCsvLines", "exec /usr/bin/yes '\"explorer.exe\",\"1234\",\"Console\",\"1\",\"50,000 K\"'"},
        Hostile{"EndlessInvalidBytes", "exec /usr/bin/yes \"$(printf '\\377\\376\\375\\374\\373\\372\\371')\""},
        Hostile{"FiveMegabytesWithoutLineBreak",
                "/usr/bin/head -c 5000000 /dev/zero | /usr/bin/tr '\\0' 'x'"},
        Hostile{"TenMegabytesASecond",
                "while :; do /usr/bin/head -c 1000000 /dev/urandom; /bin/sleep 0.1; done"}),
    [](const auto& info) { return std::string(info.param.name); });

// Tools that hang: the command's one budget ends the first, and the rest
// count as tools that cannot be started; the command answers its defaults.
TEST(CommandBudget, HungToolsShareOneBudget) {
  TempDir tmp;
  const fs::path home = tmp.path() / "home";
  const fs::path bin = tmp.path() / "bin";
  const fs::path marker = tmp.path() / "started";
  quorvane::testing::make_sparse_file(home / "Documents" / "notes" / "a.bin", 3u << 20);
  quorvane::testing::make_sparse_file(home / "Documents" / "big.iso", 5u << 20);
  for (const char* tool : kTools) {
    // Each tool appends its own path as one line to the marker file, then sleeps for 1000 seconds.
    write_file(bin / tool, "#!/bin/sh\necho \"$0\" >> '" + marker.string() + "'\nexec /bin/sleep 1000\n");
    ::chmod((bin / tool).c_str(), 0755);
  }
  const std::map<std::string, std::string> env = {{"HOME", home.string()},
                                                  {"PATH", bin.string()},
                                                  {"QUORVANE_TEST_NOW", "2024-01-15T12:00:00Z"},
                                                  {"QUORVANE_TEST_COMMAND_BUDGET_MS", "1000"}};
  const Call calls[] = {{"get_system_pulse", "{}"},
                        {"get_memory_info", "{}"},
                        {"scan_storage", "{}"},
                        {"get_item_children", "{\"path\":\"" + (home / "Documents").string() + "\"}"}};
  for (const Call& c : calls) {
    SCOPED_TRACE(c.command);
    // The marker is removed before every call, so its line count is the number of tools that this
    // call started.
    fs::remove(marker);
    auto r = quorvane::testing::invoke(c.command, c.args, env);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.reply().rfind("{\"ok\":true,", 0), 0u) << r.reply().substr(0, 300);
    std::ifstream in(marker);
    const auto starts = std::count(std::istreambuf_iterator<char>(in), {}, '\n');
    EXPECT_LE(starts, 1) << "tools started after the budget was spent";
  }
  // A budget that is not a number must make the run exit with 2.
  auto bad = quorvane::testing::invoke("get_system_pulse", "{}",
                                       {{"PATH", bin.string()}, {"QUORVANE_TEST_COMMAND_BUDGET_MS", "soon"}});
  EXPECT_EQ(bad.exit_code, 2);
}

}  // namespace
}  // namespace quorvane::app
