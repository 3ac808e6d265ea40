/*
 * Checks parse_netstat, which turns the text a "netstat -b -n" run prints into connection records,
 * and get_network_connections, which runs netstat found on PATH and parses its output. Only
 * ESTABLISHED and LISTENING rows become records; the program name comes from a bracketed line
 * directly after a row, and records are sorted by that name.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

#include "network/connections.h"
#include "support/test_support.h"

namespace quorvane::network {
namespace {

namespace fs = std::filesystem;

// The fields a case compares; pid is left out because rows() checks it separately.
struct Row {
  std::string process_name, remote_address, status;
  bool operator==(const Row&) const = default;
};

std::vector<Row> rows(const std::vector<NetworkConnection>& list) {
  std::vector<Row> out;
  for (const auto& c : list) {
    // Every parsed record has an empty pid.
    EXPECT_EQ(c.pid, "");
    out.push_back({c.process_name, c.remote_address, c.status});
  }
  return out;
}

// Lets gtest print a Row in a failed comparison.
void PrintTo(const Row& r, std::ostream* os) { *os << r.process_name << " " << r.remote_address << " " << r.status; }

TEST(Netstat, RecordedOutput) {
  struct Case {
    const char* name;
    const char* output;
    std::vector<Row> expected;
  } cases[] = {
      {"connection with its program",
       "\r\nActive Connections\r\n\r\n  Proto  Local Address          Foreign Address        State\r\n"
       "  TCP    127.0.0.1:5354         127.0.0.1:49670        ESTABLISHED\r\n [svc.exe]\r\n",
       {{"svc.exe", "127.0.0.1:49670", "ESTABLISHED"}}},
      {"other states are dropped, their name line still consumed",
       "  TCP    10.0.0.2:50000   93.184.216.34:443   TIME_WAIT\r\n [TCP    fake]\r\n"
       "  TCP    10.0.0.2:50001   93.184.216.34:443   CLOSE_WAIT\r\n [a.exe]\r\n",
       {}},
      {"repeats of a program and address printed together collapse",
       "  TCP 0.0.0.0:1 1.1.1.1:443 ESTABLISHED\r\n [b.exe]\r\n  TCP 0.0.0.0:2 1.1.1.1:443 ESTABLISHED\r\n [b.exe]\r\n"
       "  TCP 0.0.0.0:3 2.2.2.2:443 ESTABLISHED\r\n [b.exe]\r\n",
       {{"b.exe", "1.1.1.1:443", "ESTABLISHED"}, {"b.exe", "2.2.2.2:443", "ESTABLISHED"}}},
      {"only neighbours collapse",
       "  TCP a 1.1.1.1:443 ESTABLISHED\r\n [b.exe]\r\n  TCP a 2.2.2.2:443 ESTABLISHED\r\n [b.exe]\r\n"
       "  TCP a 1.1.1.1:443 ESTABLISHED\r\n [b.exe]\r\n",
       {{"b.exe", "1.1.1.1:443", "ESTABLISHED"},
        {"b.exe", "2.2.2.2:443", "ESTABLISHED"},
        {"b.exe", "1.1.1.1:443", "ESTABLISHED"}}},
      {"byte order, stable",
       "  TCP a 0.0.0.0:0 LISTENING\r\n [alpha.exe]\r\n  TCP a 0.0.0.0:1 LISTENING\r\n [Zeta.exe]\r\n"
       "  TCP a 0.0.0.0:2 LISTENING\r\n [alpha.exe]\r\n",
       {{"Zeta.exe", "0.0.0.0:1", "LISTENING"},
        {"alpha.exe", "0.0.0.0:0", "LISTENING"},
        {"alpha.exe", "0.0.0.0:2", "LISTENING"}}},
      {"no name line, a service line, the end of the output",
       "  TCP a 1.1.1.1:1 ESTABLISHED\r\n  RpcSs\r\n [svchost.exe]\r\n  TCP a 1.1.1.1:2 LISTENING",
       {{"Unknown", "1.1.1.1:1", "ESTABLISHED"}, {"Unknown", "1.1.1.1:2", "LISTENING"}}},
      {"empty brackets give an empty name", "TCP a 1.1.1.1:1 LISTENING\n[]\n", {{"", "1.1.1.1:1", "LISTENING"}}},
      {"lower-case proto is no connection", "  tcp a 1.1.1.1:1 LISTENING\r\n [x.exe]\r\n", {}},
      {"tabs and extra columns", "\tUDP\t0.0.0.0:5353\t*:*\tLISTENING\textra\r\n [m.exe]\r\n",
       {{"m.exe", "*:*", "LISTENING"}}},
      {"UDP without a state", "  UDP    0.0.0.0:5353     *:*\r\n [m.exe]\r\n", {}},
      {"a message instead of a table", "The requested operation requires elevation.\r\n", {}},
      {"nothing printed", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rows(parse_netstat(c.output)), c.expected);
  }
}

TEST(Netstat, RecordShape) {
  // Field order in the JSON is process_name, pid, remote_address, status.
  EXPECT_EQ(dump_compact(Json(parse_netstat("TCP a 1.1.1.1:1 ESTABLISHED\r\n[x.exe]\r\n").at(0))),
            "{\"process_name\":\"x.exe\",\"pid\":\"\",\"remote_address\":\"1.1.1.1:1\",\"status\":\"ESTABLISHED\"}");
}

TEST(Netstat, RunsNetstatOrGivesNothing) {
  quorvane::testing::TempDir tmp;
  const fs::path bin = tmp.path() / "bin";
  fs::create_directories(bin);
  // With PATH holding only the empty bin folder there is no netstat to run, and the answer is an
  // empty list, not an error.
  quorvane::testing::ScopedEnv env({{"PATH", bin.string()}});
  EXPECT_TRUE(get_network_connections().empty());

  quorvane::testing::write_file(bin / "netstat.out", "  TCP a 1.1.1.1:1 ESTABLISHED\r\n [x.exe]\r\n");
  // Answers only the exact arguments the probe passes.
  quorvane::testing::write_file(bin / "netstat", "#!/bin/sh\n[ \"$*\" = '-b -n' ] && /bin/cat '" +
                                                     (bin / "netstat.out").string() + "'\n");
  ::chmod((bin / "netstat").c_str(), 0755);
  EXPECT_EQ(rows(get_network_connections()), (std::vector<Row>{{"x.exe", "1.1.1.1:1", "ESTABLISHED"}}));
}

}  // namespace
}  // namespace quorvane::network
