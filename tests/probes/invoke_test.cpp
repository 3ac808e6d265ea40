// The probe commands through quorvane-invoke, with a home folder, PATH and
// application-data folders of their own.
#include <gtest/gtest.h>

#include "probes/probe_fixture.h"

namespace quorvane::probes {
namespace {

namespace fs = std::filesystem;
using quorvane::testing::invoke;
using quorvane::testing::make_sparse_file;
using quorvane::testing::write_file;

// Gives each test its own home, PATH and local and roaming application-data folders under one
// temporary folder. Only home and bin exist at first; the application-data folders appear only
// when a test writes files into them.
class ProbeInvoke : public ::testing::Test {
 protected:
  quorvane::testing::TempDir tmp;
  fs::path home = tmp.path() / "home";
  fs::path bin = tmp.path() / "bin";
  fs::path local = tmp.path() / "Local";
  fs::path roaming = tmp.path() / "Roaming";

  void SetUp() override {
    fs::create_directories(home);
    fs::create_directories(bin);
  }
  // The environment handed to the invoked program. PATH holds only bin, so only the fake tools a
  // test writes can start. QUORVANE_TEST_NOW pins the clock, so every pulse timestamp comes out as
  // 1705320000, the whole seconds of that time.
  std::map<std::string, std::string> env() const {
    return {{"HOME", home.string()},
            {"PATH", bin.string()},
            {"LOCALAPPDATA", local.string()},
            {"APPDATA", roaming.string()},
            {"QUORVANE_TEST_NOW", "2024-01-15T12:00:00Z"}};
  }
};

// With an empty bin no tool answers, yet each command must still exit 0 with ok true and its zero
// or empty value, not an error.
TEST_F(ProbeInvoke, ToolsMissingGiveEmptyAnswers) {
  struct Case {
    const char* command;
    const char* reply;
  } cases[] = {
      {"get_system_pulse",
       "{\"ok\":true,\"value\":{\"cpu_usage_percent\":0.0,\"cpu_temperature_celsius\":null,"
       "\"memory_pressure_percent\":0.0,\"disk_read_bytes_sec\":0,\"disk_write_bytes_sec\":0,"
       "\"top_cpu_processes\":[],\"fan_speed_rpm\":null,\"uptime_seconds\":0,\"thermal_state\":\"Unknown\","
       "\"overall_state\":\"Idle\",\"plain_english\":\"Your computer is basically resting right now.\","
       "\"timestamp\":1705320000}}"},
      {"why_is_my_computer_slow",
       "{\"ok\":true,\"value\":{\"is_slow\":false,\"reasons\":[],\"suggestions\":[],\"plain_english\":\"Your PC "
       "isn't actually slow right now. CPU and memory look normal.\"}}"},
      {"get_memory_info",
       "{\"ok\":true,\"value\":{\"total_bytes\":0,\"used_bytes\":0,\"free_bytes\":0,\"pressure\":\"Unknown\","
       "\"top_consumers\":[]}}"},
      {"get_battery_info",
       "{\"ok\":true,\"value\":{\"cycle_count\":0,\"max_capacity_percent\":100,\"condition\":\"No Battery "
       "Detected\",\"is_charging\":false,\"current_charge_percent\":0,\"health_grade\":\"N/A\","
       "\"recommendation\":\"No battery detected — this may be a desktop computer.\"}}"},
      {"get_network_connections", "{\"ok\":true,\"value\":[]}"},
      {"get_startup_items", "{\"ok\":true,\"value\":[]}"},
      {"detect_time_machine",
       "{\"ok\":true,\"value\":{\"snapshots\":[],\"estimated_size_bytes\":0,\"snapshot_count\":0,"
       "\"cleanable_count\":0}}"},
      {"detect_duplicates", "{\"ok\":true,\"value\":[]}"},
      {"detect_browser_caches", "{\"ok\":true,\"value\":[]}"},
      {"scan_privacy", "{\"ok\":true,\"value\":[]}"},
      {"analyze_app_footprints", "{\"ok\":true,\"value\":[]}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // "{}" is an empty argument object; the later tests pass "" to show that empty text is
    // accepted too.
    const auto r = invoke(c.command, "{}", env());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.reply(), c.reply);
  }
}

TEST_F(ProbeInvoke, PulseFromFakeWmic) {
  testing::write_answering_program(
      bin, "wmic",
      {{"cpu get loadpercentage /format:csv", "\r\r\nNode,LoadPercentage\r\r\nPC,12\r\r\n"},
       {"OS get FreePhysicalMemory,TotalVisibleMemorySize /format:csv",
        "\r\r\nNode,FreePhysicalMemory,TotalVisibleMemorySize\r\r\nPC,4194304,16777216\r\r\n"},
       {"os get LastBootUpTime /format:csv", "\r\r\nNode,LastBootUpTime\r\r\nPC,20240115083012.500000+060\r\r\n"}});
  // Worked numbers: 4194304 KB free of 16777216 gives 75 % pressure. A boot at 08:30:12 local with
  // a +60 minute offset is 07:30:12 UTC, 4 h 29 min 48 s before noon, so 16188 s once the half
  // second is dropped. CPU 12 with memory 75 gives "Working".
  EXPECT_EQ(invoke("get_system_pulse", "", env()).reply(),
            "{\"ok\":true,\"value\":{\"cpu_usage_percent\":12.0,\"cpu_temperature_celsius\":null,"
            "\"memory_pressure_percent\":75.0,\"disk_read_bytes_sec\":0,\"disk_write_bytes_sec\":0,"
            "\"top_cpu_processes\":[],\"fan_speed_rpm\":null,\"uptime_seconds\":16188,\"thermal_state\":\"Unknown\","
            "\"overall_state\":\"Working\",\"plain_english\":\"The processor is calm, but memory use keeps your computer "
            "working. Memory usage is elevated but manageable.\",\"timestamp\":1705320000}}");
}

TEST_F(ProbeInvoke, FilesUnderTheGivenFolders) {
  // Two sparse 2 MiB files, one in Desktop and one in Downloads, must come back as one group of
  // count 2. Its waste is one copy's size, 2097152 bytes, and the paths are listed Desktop first.
  make_sparse_file(home / "Desktop" / "disk.iso", 2 * 1024 * 1024);
  make_sparse_file(home / "Downloads" / "disk (1).iso", 2 * 1024 * 1024);
  EXPECT_EQ(invoke("detect_duplicates", "", env()).reply(),
            "{\"ok\":true,\"value\":[{\"hash\":\"0\",\"file_name\":\"disk.iso\",\"size_bytes\":2097152,\"count\":2,"
            "\"total_wasted\":2097152,\"paths\":[\"" +
                (home / "Desktop/disk.iso").string() + "\",\"" + (home / "Downloads/disk (1).iso").string() +
                "\"]}]}");

  // The Edge history file is found through LOCALAPPDATA, not HOME, and is the only privacy item
  // reported.
  make_sparse_file(local / "Microsoft/Edge/User Data/Default/History", 4096);
  EXPECT_EQ(invoke("scan_privacy", "", env()).reply(),
            "{\"ok\":true,\"value\":[{\"category\":\"Browser History\",\"app\":\"Microsoft Edge\",\"description\":"
            "\"Complete Edge browsing history\",\"size_bytes\":4096,\"path\":\"" +
                (local / "Microsoft/Edge/User Data/Default/History").string() + "\",\"risk_level\":\"High\"}]}");

  // The empty shortcut in the roaming Startup folder comes before the registry entry in the reply,
  // because the registry entry counts as necessary and necessary items go last.
  write_file(roaming / "Microsoft/Windows/Start Menu/Programs/Startup/Notes.lnk", "");
  testing::write_answering_program(
      bin, "reg",
      {{"query HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run",
        "\r\nHKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\r\n"
        "    SecurityHealth    REG_SZ    C:\\Windows\\system32\\SecurityHealthSystray.exe\r\n\r\n"}});
  EXPECT_EQ(invoke("get_startup_items", "", env()).reply(),
            "{\"ok\":true,\"value\":[{\"name\":\"Notes\",\"path\":\"" +
                (roaming / "Microsoft/Windows/Start Menu/Programs/Startup/Notes.lnk").string() +
                "\",\"item_type\":\"StartupFolder\",\"enabled\":true,\"necessary\":false,\"reason\":\"User startup "
                "folder shortcut — runs at login\"},{\"name\":\"SecurityHealth\",\"path\":\"C:\\\\Windows\\\\system32"
                "\\\\SecurityHealthSystray.exe\",\"item_type\":\"Registry\",\"enabled\":true,\"necessary\":true,"
                "\"reason\":\"Windows system startup entry\"}]}");
}

TEST_F(ProbeInvoke, OldAppsNeedTheirThreshold) {
  EXPECT_EQ(invoke("find_old_apps", "{}", env()).reply(),
            "{\"ok\":false,\"error\":\"invalid args `daysThreshold` for command `find_old_apps`: command find_old_apps "
            "missing required key daysThreshold\"}");
  // A negative threshold fails with exit code 1 instead of giving an error reply with exit code 0.
  EXPECT_EQ(invoke("find_old_apps", R"({"daysThreshold":-1})", env()).exit_code, 1);
  const auto r = invoke("find_old_apps", R"({"daysThreshold":90})", env());
  EXPECT_EQ(r.exit_code, 0);
  // rfind at position 0 only checks that the reply starts with an ok list; the items in it are not
  // checked.
  EXPECT_EQ(r.reply().rfind("{\"ok\":true,\"value\":[", 0), 0u);
}

}  // namespace
}  // namespace quorvane::probes
