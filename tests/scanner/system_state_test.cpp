/*
 * Tests the scanner's probes of disk space, the process list and the docker engine in two ways: by
 * handing recorded output straight to the parsers, and by running the probe functions against fake
 * programs. The Probes fixture gives each test a temporary bin folder and a call log. Fakes are
 * shell scripts written into bin, and some of them append their arguments to the log so a test can
 * check exactly which commands ran and in what order. Each probe test writes its fakes first and
 * then holds path_env() while probing, so the fakes in bin come ahead of /usr/bin and /bin.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "platform/process.h"
#include "scanner/system_state.h"
#include "support/test_support.h"

namespace quorvane::scanner {
namespace {

namespace fs = std::filesystem;
using quorvane::testing::ScopedEnv;
using quorvane::testing::TempDir;
using quorvane::testing::write_fake_program;
using quorvane::testing::write_file;

// One recorded output and the three totals parse_disk_space must derive from it.
struct DiskCase {
  const char* name;
  const char* output;
  std::uint64_t total, used, free;
};

TEST(DiskSpace, ParsesRecordedOutput) {
  // For example, "header then data" gives size 4000 and free 1000, so used is 4000 - 1000 = 3000.
  // "free above total" keeps free at 5000 but gives used 0, not a wrapped value. "size 0 is passed
  // over" skips PC1 and takes PC2, which gives 2, 1 and 1. An unreadable, oversized or
  // signed-negative free field counts as 0, so used equals total.
  const DiskCase cases[] = {
      {"header then data, CR CR LF", "Node,FreeSpace,Size\r\r\nPC1,1000,4000\r\r\n", 4000, 3000, 1000},
      {"empty free field counts 0", "PC1,,4000\r\n", 4000, 4000, 0},
      {"unreadable size is passed over", "PC1,1000,abc\r\n", 0, 0, 0},
      {"more than three fields", "PC1,1000,4000,extra,9\r\n", 4000, 3000, 1000},
      {"plus sign", "PC1,+1000,4000\r\n", 4000, 3000, 1000},
      {"minus sign counts 0", "PC1,-5,4000\r\n", 4000, 4000, 0},
      {"size 0 is passed over", "PC1,10,0\r\nPC2,1,2\r\n", 2, 1, 1},
      {"first data line decides", "PC1,1,10\r\nPC2,2,20\r\n", 10, 9, 1},
      {"last line without line break", "Node,FreeSpace,Size\nPC1,1000,4000", 4000, 3000, 1000},
      {"padded fields", "PC1,  1000 , 4000 \r\n", 4000, 3000, 1000},
      {"too large free", "PC1,99999999999999999999,4000\r\n", 4000, 4000, 0},
      {"two fields only", "PC1,4000\r\n", 0, 0, 0},
      {"error text", "ERROR:\r\nDescription = Invalid query\r\n", 0, 0, 0},
      {"nothing", "", 0, 0, 0},
      // More free than total must not wrap around into an absurd used size.
      {"free above total", "PC1,5000,4000\r\n", 4000, 0, 5000},
  };
  for (const auto& c : cases) {
    // The cases run in one loop, so the trace is what names the failing case in the test output.
    SCOPED_TRACE(c.name);
    const DriveTotals t = parse_disk_space(c.output);
    EXPECT_EQ(t.total_bytes, c.total);
    EXPECT_EQ(t.used_bytes, c.used);
    EXPECT_EQ(t.free_bytes, c.free);
  }
}

TEST(SystemState, TasklistLinesTrimmedLowerCasedBlankKept) {
  // The output starts with a line break, which gives the leading "" entry. The blank line in the
  // middle is kept, inner spacing such as the three spaces in "image name   pid" stays as it is,
  // and the final "\r\n" adds no trailing empty entry, so there are five lines.
  const auto lines = parse_tasklist("\r\nImage Name   PID\r\n  Explorer.EXE  1234 Console  \r\n\r\nXcode.exe 1\r\n");
  const std::vector<std::string> expected = {"", "image name   pid", "explorer.exe  1234 console", "", "xcode.exe 1"};
  EXPECT_EQ(lines, expected);
}

// A fake program that appends its arguments to a log, prints `out` and exits
// with `code`.
void write_logging_program(const fs::path& dir, const std::string& name, const std::string& out, int code,
                           const fs::path& log) {
  // The real fake goes under name-real. The wrapper then logs "name args" and execs it, so output
  // and exit code are those of the real fake.
  write_fake_program(dir, name + "-real", out, code);
  const fs::path script = dir / name;
  std::ofstream(script) << "#!/bin/sh\necho \"" << name << " $*\" >> '" << log.string() << "'\nexec '"
                        << (dir / (name + "-real")).string() << "'\n";
  ::chmod(script.c_str(), 0755);
}

using testing::read_all;

// Shared setup for the tests that run probe functions against fake programs on PATH.
class Probes : public ::testing::Test {
 protected:
  TempDir tmp;
  // Members are initialized in declaration order, so tmp must stay declared above bin and log,
  // which are built from its path.
  fs::path bin = tmp.path() / "bin";
  fs::path log = tmp.path() / "calls.log";
  // bin must exist before any fake program is written into it.
  void SetUp() override { fs::create_directories(bin); }
  // Callers keep the returned object in a local such as env, so the narrowed PATH holds while the
  // probe runs.
  ScopedEnv path_env() { return ScopedEnv({{"PATH", bin.string() + ":/usr/bin:/bin"}}); }
};

TEST_F(Probes, WmicArgumentsAndOutput) {
  // The fake's answer has blank CR CR LF lines before and after the data, and these must not hide
  // the 4000 and 1000 figures.
  write_logging_program(bin, "wmic", "\r\r\nNode,FreeSpace,Size\r\r\nPC1,1000,4000\r\r\n\r\r\n", 0, log);
  auto env = path_env();
  const DriveTotals t = query_disk_space();
  EXPECT_EQ(t.total_bytes, 4000u);
  EXPECT_EQ(t.used_bytes, 3000u);
  EXPECT_EQ(t.free_bytes, 1000u);
  // The log holds exactly one line per call, so this also proves wmic was run only once.
  EXPECT_EQ(read_all(log), "wmic logicaldisk where DeviceID='C:' get Size,FreeSpace /format:csv\n");
}

// bin holds no wmic, so the probe gets no answer and every total stays 0.
TEST_F(Probes, MissingWmicGivesZeros) {
  auto env = path_env();
  const DriveTotals t = query_disk_space();
  EXPECT_EQ(t.total_bytes, 0u);
  EXPECT_EQ(t.used_bytes, 0u);
  EXPECT_EQ(t.free_bytes, 0u);
}

TEST_F(Probes, DockerWithRunningContainers) {
  // Every docker call prints one id and exits 0. info therefore succeeds and ps -q lists a
  // container, so the probe stops there and never asks for stopped containers or volumes.
  write_logging_program(bin, "docker", "abc123\r\n", 0, log);
  write_fake_program(bin, "tasklist", "\r\nImage Name                     PID\r\n  Explorer.EXE  1234 Console  \r\n");
  auto env = path_env();
  const SystemState s = probe_system_state();
  EXPECT_TRUE(s.docker_running);
  EXPECT_TRUE(s.containers_running);
  // Exactly two calls, in this order: docker info first, then docker ps -q.
  EXPECT_EQ(read_all(log), "docker info\ndocker ps -q\n");
  const std::vector<std::string> lines = {"", "image name                     pid", "explorer.exe  1234 console"};
  EXPECT_EQ(s.tasklist_lines, lines);
  EXPECT_TRUE(s.tasklist_answered);
}

// A fake `docker` that logs its arguments and answers each query from the
// files `bin/<arguments joined by _>.out`, `.err` and `.rc`.
struct Said {
  // What a fake query writes to stdout and stderr, and the exit code it returns; code defaults to
  // 0.
  std::string out, err;
  int code = 0;
};
// Each query key is the argument list with spaces turned into underscores, so "ps -a -q" reads
// ps_-a_-q.out, .err and .rc. The script exits with the number stored in the .rc file.
void write_answering_docker(const fs::path& bin, const fs::path& log,
                            const std::vector<std::pair<std::string, Said>>& answers) {
  for (const auto& [query, said] : answers) {
    write_file(bin / (query + ".out"), said.out);
    write_file(bin / (query + ".err"), said.err);
    write_file(bin / (query + ".rc"), std::to_string(said.code));
  }
  const std::string d = bin.string() + "/";
  // d ends in a slash, so the quoted folder and the unquoted $q join into one path.
  write_file(bin / "docker", "#!/bin/sh\necho \"docker $*\" >> '" + log.string() + "'\nq=$(echo \"$*\" | tr ' ' _)\n" +
                                 "cat '" + d + "'$q.out\ncat '" + d + "'$q.err >&2\nexit $(cat '" + d + "'$q.rc)\n");
  ::chmod((bin / "docker").c_str(), 0755);
}

using Listed = SystemState::Listed;

// What each answer of `docker info`, `docker ps -q`, `docker ps -a -q` and
// `docker volume ls -q` makes of the engine. Only a daemon that cannot be
// reached is "not running"; any other failure, and a container listing that
// failed or only complained, is no answer and counts as running containers.
// With nothing running, the stopped containers and the volumes are asked
// for; a listing that failed or only complained could not rule them out.
TEST_F(Probes, DockerAnswers) {
  // all and volumes default to empty answers, and stopped and kept_volumes default to Nothing, so
  // cases that end before those listings can leave them out.
  struct Case {
    const char* name;
    Said info, ps;
    bool engine, containers, answered;
    const char* calls;
    Said all{}, volumes{};
    Listed stopped = Listed::Nothing, kept_volumes = Listed::Nothing;
  };
  // both is the log of a probe that stops after ps -q; all adds the two listings asked for when
  // nothing runs.
  const std::string both = "docker info\ndocker ps -q\n";
  const std::string all = both + "docker ps -a -q\ndocker volume ls -q\n";
  // idle is an info that succeeded, none is a listing of only a newline with exit 0, and failed is
  // a daemon error with exit 1.
  const Said idle{"Server:\n", "", 0};
  const Said none{"\n", "", 0};
  const Said failed{"", "Error response from daemon: i/o timeout\n", 1};
  // The first five cases cannot reach the daemon: not running, answered, and only info called.
  // Access denied, permission denied and a silent info failure count as running with containers
  // but not answered. Later cases pass info and vary the listings.
  const Case cases[] = {
      {"daemon down, older client",
       {"", "Cannot connect to the Docker daemon at unix:///var/run/docker.sock. Is the docker daemon running?\n", 1},
       {},
       false, false, true, "docker info\n"},
      {"daemon down, newer client",
       {"Client:\n Version:    27.3.1\n\nServer:\nERROR: Cannot connect to the Docker daemon at "
        "unix:///var/run/docker.sock. Is the docker daemon running?\n",
        "errors pretty printing info\n", 1},
       {},
       false, false, true, "docker info\n"},
      {"socket missing",
       {"", "error during connect: Get \"http://docker/v1.47/info\": dial unix /var/run/docker.sock: connect: no "
            "such file or directory\n",
        1},
       {},
       false, false, true, "docker info\n"},
      {"pipe missing",
       {"", "error during connect: this error may indicate that the docker daemon is not running: open "
            "//./pipe/docker_engine: The system cannot find the file specified.\n",
        1},
       {},
       false, false, true, "docker info\n"},
      {"desktop pipe missing",
       {"", "error during connect: Get \"http://%2F%2F.%2Fpipe%2FdockerDesktopLinuxEngine/v1.47/info\": open "
            "//./pipe/dockerDesktopLinuxEngine: The system cannot find the file specified.\n",
        1},
       {},
       false, false, true, "docker info\n"},
      {"pipe there, access denied",
       {"", "error during connect: this error may indicate that the docker daemon is not running: Get "
            "\"http://%2F%2F.%2Fpipe%2Fdocker_engine/v1.47/info\": open //./pipe/docker_engine: Access is denied.\n",
        1},
       {},
       true, true, false, "docker info\n"},
      {"daemon runs, user may not reach it",
       {"", "permission denied while trying to connect to the Docker daemon socket at unix:///var/run/docker.sock: "
            "Get \"http://%2Fvar%2Frun%2Fdocker.sock/v1.47/info\": dial unix /var/run/docker.sock: connect: "
            "permission denied\n",
        1},
       {},
       true, true, false, "docker info\n"},
      {"info fails silently", {"abc123\n", "", 1}, {}, true, true, false, "docker info\n"},
      {"no containers", {"Server:\n", "WARNING: No swap limit support\n", 0}, {"\r\n", "", 0}, true, false, true,
       all.c_str()},
      {"stopped containers", idle, none, true, false, true, all.c_str(), {"3f2a9c1b7d4e\n", "", 0}, none,
       Listed::Something, Listed::Nothing},
      {"named volumes", idle, none, true, false, true, all.c_str(), none, {"pgdata\n", "", 0}, Listed::Nothing,
       Listed::Something},
      {"both, with warnings", idle, none, true, false, true, all.c_str(), {"3f2a9c1b7d4e\n", "WARNING: x\n", 0},
       {"pgdata\nuploads\n", "WARNING: x\n", 0}, Listed::Something, Listed::Something},
      {"container listing fails", idle, none, true, false, true, all.c_str(), failed, none, Listed::Unknown,
       Listed::Nothing},
      {"volume listing fails silently", idle, none, true, false, true, all.c_str(), none, {"\n", "", 1},
       Listed::Nothing, Listed::Unknown},
      {"volume listing only complains", idle, none, true, false, true, all.c_str(), none,
       {"", "Error response from daemon: i/o timeout\n", 0}, Listed::Nothing, Listed::Unknown},
      {"containers, with a warning", {"Server:\n", "", 0}, {"abc123\n", "WARNING: config\n", 0}, true, true, true,
       both.c_str()},
      {"listing fails", {"Server:\n", "", 0}, {"", "Error response from daemon: i/o timeout\n", 1}, true, true, false,
       both.c_str()},
      {"listing fails silently", {"Server:\n", "", 0}, {"\n", "", 1}, true, true, false, both.c_str()},
      {"listing only complains", {"Server:\n", "", 0}, {"", "Error response from daemon: i/o timeout\n", 0}, true,
       true, false, both.c_str()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The answer files are rewritten for each case, and every query gets a file even when the case
    // expects it not to be asked.
    write_answering_docker(bin, log,
                           {{"info", c.info}, {"ps_-q", c.ps}, {"ps_-a_-q", c.all}, {"volume_ls_-q", c.volumes}});
    // The fake appends to the log, so removing it first leaves only this case's calls for the
    // final check.
    fs::remove(log);
    auto env = path_env();
    const SystemState s = probe_system_state();
    EXPECT_EQ(s.docker_running, c.engine);
    EXPECT_EQ(s.containers_running, c.containers);
    EXPECT_EQ(s.docker_answered, c.answered);
    EXPECT_EQ(s.stopped_containers, c.stopped);
    EXPECT_EQ(s.volumes, c.kept_volumes);
    EXPECT_EQ(read_all(log), c.calls);
  }
}

// The listings of what an idle engine keeps run within the command's budget:
// one that does not answer before it is spent could not rule anything out.
TEST_F(Probes, DockerKeptListingsWithinTheBudget) {
  // A case with no matching pattern still exits 0, so ps -q and ps -a -q print nothing and
  // succeed. volume ls -q sleeps well past the budget.
  write_file(bin / "docker", "#!/bin/sh\ncase \"$*\" in\n  info) echo Server: ;;\n  'volume ls -q') exec /bin/sleep 30 ;;\nesac\n");
  ::chmod((bin / "docker").c_str(), 0755);
  auto env = path_env();
  // The budget is held in scope while the probe runs. volume ls does not finish inside 3 seconds,
  // so volumes is Unknown, while the empty container listing still gives Nothing.
  const platform::CommandBudget budget(std::chrono::seconds(3));
  const SystemState s = probe_system_state();
  EXPECT_TRUE(s.docker_running);
  EXPECT_FALSE(s.containers_running);
  EXPECT_EQ(s.stopped_containers, Listed::Nothing);
  EXPECT_EQ(s.volumes, Listed::Unknown);
}

// A process list that failed or stops inside a line is no answer: then
// every application counts as running.
TEST_F(Probes, TasklistAnswers) {
  // name, the output and exit code of the fake tasklist, and whether the probe should treat that
  // as an answer.
  struct Case {
    const char* name;
    const char* out;
    int code;
    bool answered;
  } cases[] = {
      {"whole listing", "\r\nImage Name   PID\r\nexplorer.exe  1234 Console\r\n", 0, true},
      {"nothing matched", "", 0, true},
      {"access denied", "ERROR: Access denied\r\n", 1, false},
      {"cut inside a line", "\r\nImage Name   PID\r\nexplorer.exe  1234 Console\r\nSpot", 0, false},
      {"cut after a carriage return", "\r\nImage Name   PID\r\nexplorer.exe  1234 Console\r", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_fake_program(bin, "tasklist", c.out, c.code);
    auto env = path_env();
    const SystemState s = probe_system_state();
    EXPECT_EQ(s.tasklist_answered, c.answered);
    // The lines are compared with what parse_tasklist makes of the same output, even when the
    // listing is not counted as an answer.
    EXPECT_EQ(s.tasklist_lines, parse_tasklist(c.out));
  }
}

TEST_F(Probes, NothingInstalled) {
  // No fake is written, so this shows what the probe makes of commands it cannot find on the
  // narrowed PATH.
  auto env = path_env();
  const SystemState s = probe_system_state();
  EXPECT_FALSE(s.docker_running);
  EXPECT_FALSE(s.containers_running);
  // A missing docker still counts as answered: the engine is treated as not running rather than
  // unknown.
  EXPECT_TRUE(s.docker_answered);
  EXPECT_TRUE(s.tasklist_lines.empty());
  EXPECT_TRUE(s.tasklist_answered);
}

}  // namespace
}  // namespace quorvane::scanner
