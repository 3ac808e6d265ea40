#pragma once
// Shared by the storage-scan tests: a PATH of fake Windows tools and the
// order in which the file system lists a folder.
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/walk.h"
#include "support/test_support.h"

namespace quorvane::testing {

// Fake wmic, tasklist and docker (docker not running) in `bin`, and PATH set
// to `bin` plus the system folders, so that no real tool of this machine
// answers. Extra fakes can be added to `bin` afterwards.
class FakeTools {
 public:
  explicit FakeTools(const std::filesystem::path& bin,
                     const std::string& wmic_csv = "Node,FreeSpace,Size\r\r\nPC1,250000000000,1000000000000\r\r\n")
      : bin_(bin) {
    write_fake_program(bin, "wmic", wmic_csv);
    write_fake_program(bin, "tasklist", "Image Name   PID\nexplorer.exe  1234 Console\n");
    write_stopped_docker(bin);
    env_ = std::make_unique<ScopedEnv>(std::map<std::string, std::string>{{"PATH", path_value()}});
  }
  std::string path_value() const { return bin_.string() + ":/usr/bin:/bin"; }
  const std::filesystem::path& bin() const { return bin_; }

 private:
  std::filesystem::path bin_;
  std::unique_ptr<ScopedEnv> env_;
};

// The names of a folder's direct entries in listing order.
inline std::vector<std::string> listing_order(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  platform::WalkOptions o;
  o.max_depth = 1;
  platform::walk(dir, o, [&](const platform::WalkEntry& e) {
    if (e.depth == 1) names.push_back(e.path.filename().string());
    return platform::Visit::Continue;
  });
  return names;
}

}  // namespace quorvane::testing
