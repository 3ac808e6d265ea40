#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "scanner/system_state.h"
#include "support/test_support.h"

namespace quorvane::scanner {
namespace {

namespace fs = std::filesystem;
using quorvane::testing::ScopedEnv;
using quorvane::testing::TempDir;
using quorvane::testing::write_fake_program;

struct DiskCase {
  const char* name;
  const char* output;
  std::uint64_t total, used, free;
};

TEST(DiskSpace, ParsesRecordedOutput) {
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
    SCOPED_TRACE(c.name);
    const DriveTotals t = parse_disk_space(c.output);
    EXPECT_EQ(t.total_bytes, c.total);
    EXPECT_EQ(t.used_bytes, c.used);
    EXPECT_EQ(t.free_bytes, c.free);
  }
}

TEST(SystemState, TasklistLinesTrimmedLowerCasedBlankKept) {
  const auto lines = parse_tasklist("\r\nImage Name   PID\r\n  Explorer.EXE  1234 Console  \r\n\r\nXcode.exe 1\r\n");
  const std::vector<std::string> expected = {"", "image name   pid", "explorer.exe  1234 console", "", "xcode.exe 1"};
  EXPECT_EQ(lines, expected);
}

// A fake program that appends its arguments to a log, prints `out` and exits
// with `code`.
void write_logging_program(const fs::path& dir, const std::string& name, const std::string& out, int code,
                           const fs::path& log) {
  write_fake_program(dir, name + "-real", out, code);
  const fs::path script = dir / name;
  std::ofstream(script) << "#!/bin/sh\necho \"" << name << " $*\" >> '" << log.string() << "'\nexec '"
                        << (dir / (name + "-real")).string() << "'\n";
  ::chmod(script.c_str(), 0755);
}

using testing::read_all;

class Probes : public ::testing::Test {
 protected:
  TempDir tmp;
  fs::path bin = tmp.path() / "bin";
  fs::path log = tmp.path() / "calls.log";
  void SetUp() override { fs::create_directories(bin); }
  ScopedEnv path_env() { return ScopedEnv({{"PATH", bin.string() + ":/usr/bin:/bin"}}); }
};

TEST_F(Probes, WmicArgumentsAndOutput) {
  write_logging_program(bin, "wmic", "\r\r\nNode,FreeSpace,Size\r\r\nPC1,1000,4000\r\r\n\r\r\n", 0, log);
  auto env = path_env();
  const DriveTotals t = query_disk_space();
  EXPECT_EQ(t.total_bytes, 4000u);
  EXPECT_EQ(t.used_bytes, 3000u);
  EXPECT_EQ(t.free_bytes, 1000u);
  EXPECT_EQ(read_all(log), "wmic logicaldisk where DeviceID='C:' get Size,FreeSpace /format:csv\n");
}

TEST_F(Probes, MissingWmicGivesZeros) {
  auto env = path_env();
  const DriveTotals t = query_disk_space();
  EXPECT_EQ(t.total_bytes, 0u);
  EXPECT_EQ(t.used_bytes, 0u);
  EXPECT_EQ(t.free_bytes, 0u);
}

TEST_F(Probes, DockerWithRunningContainers) {
  write_logging_program(bin, "docker", "abc123\r\n", 0, log);
  write_fake_program(bin, "tasklist", "\r\nImage Name                     PID\r\n  Explorer.EXE  1234 Console  \r\n");
  auto env = path_env();
  const SystemState s = probe_system_state();
  EXPECT_TRUE(s.docker_running);
  EXPECT_TRUE(s.containers_running);
  EXPECT_EQ(read_all(log), "docker info\ndocker ps -q\n");
  const std::vector<std::string> lines = {"", "image name                     pid", "explorer.exe  1234 console"};
  EXPECT_EQ(s.tasklist_lines, lines);
}

TEST_F(Probes, FailedDockerInfoSkipsContainerQuery) {
  write_logging_program(bin, "docker", "abc123\n", 1, log);
  auto env = path_env();
  const SystemState s = probe_system_state();
  EXPECT_FALSE(s.docker_running);
  EXPECT_FALSE(s.containers_running);
  EXPECT_EQ(read_all(log), "docker info\n");
  EXPECT_TRUE(s.tasklist_lines.empty());  // no tasklist here
}

TEST_F(Probes, ContainerQueryPrintingOnlyALineBreak) {
  write_fake_program(bin, "docker", "\r\n", 0);
  auto env = path_env();
  const SystemState s = probe_system_state();
  EXPECT_TRUE(s.docker_running);
  EXPECT_FALSE(s.containers_running);
}

TEST_F(Probes, NothingInstalled) {
  auto env = path_env();
  const SystemState s = probe_system_state();
  EXPECT_FALSE(s.docker_running);
  EXPECT_FALSE(s.containers_running);
  EXPECT_TRUE(s.tasklist_lines.empty());
}

}  // namespace
}  // namespace quorvane::scanner
