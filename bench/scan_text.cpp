// quorvane-scan-text: the storage scan answered as one text built item by
// item (scanner::scan_storage_text), printed as quorvane-invoke prints a
// reply. A benchmark tool: it measures the reply path that needs no JSON
// tree of the whole result, beside the command table's path.
//
//   quorvane-scan-text [--progress]
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "platform/time.h"
#include "scanner/scan.h"

int main(int argc, char** argv) {
  if (const char* pinned = std::getenv("QUORVANE_TEST_NOW"); pinned != nullptr && *pinned != '\0') {
    auto t = quorvane::platform::parse_rfc3339(pinned);
    if (!t) return 2;
    quorvane::platform::set_test_now(*t);
  }
  const bool progress = argc > 1 && std::strcmp(argv[1], "--progress") == 0;
  auto text = progress ? quorvane::scanner::scan_storage_with_progress_text([](const std::string&) {})
                       : quorvane::scanner::scan_storage_text();
  if (!text) {
    std::cout << "{\"ok\":false,\"error\":" << quorvane::dump_compact(quorvane::Json(text.error())) << "}\n";
    return 1;
  }
  std::cout << "{\"ok\":true,\"value\":" << text.value() << "}\n";
  return 0;
}
