#pragma once
// Fake Windows tools for the probe tests: a program that answers each exact
// argument list with its own recorded output, on a PATH of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <sys/stat.h>

#include "support/test_support.h"

namespace quorvane::probes::testing {

namespace fs = std::filesystem;

// `answers` maps the arguments joined by single spaces to what the program
// prints; any other argument list prints nothing and exits 1.
inline void write_answering_program(const fs::path& dir, const std::string& name,
                                    const std::map<std::string, std::string>& answers) {
  fs::create_directories(dir);
  std::string script = "#!/bin/sh\ncase \"$*\" in\n";
  int n = 0;
  for (const auto& [args, output] : answers) {
    const fs::path data = dir / (name + "." + std::to_string(n++) + ".out");
    quorvane::testing::write_file(data, output);
    script += "  '" + args + "') /bin/cat '" + data.string() + "' ;;\n";
  }
  script += "  *) exit 1 ;;\nesac\n";
  quorvane::testing::write_file(dir / name, script);
  ::chmod((dir / name).c_str(), 0755);
}

// A program that prints `output` whatever its arguments.
inline void write_printing_program(const fs::path& dir, const std::string& name, const std::string& output) {
  fs::create_directories(dir);
  const fs::path data = dir / (name + ".out");
  quorvane::testing::write_file(data, output);
  quorvane::testing::write_file(dir / name, "#!/bin/sh\n/bin/cat '" + data.string() + "'\n");
  ::chmod((dir / name).c_str(), 0755);
}

// A temporary folder whose "bin" is the whole PATH, so that only the fakes a
// test writes can be started.
class FakeTools : public ::testing::Test {
 protected:
  quorvane::testing::TempDir tmp;
  fs::path bin = tmp.path() / "bin";
  quorvane::testing::ScopedEnv path_env{{{"PATH", bin.string()}}};

  void SetUp() override { fs::create_directories(bin); }
};

}  // namespace quorvane::probes::testing
