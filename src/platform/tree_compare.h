#pragma once
// Comparing a tree with its copy.
#include <cstdint>
#include <string>

#include "platform/result.h"

namespace quorvane::platform {

// Compares the folders open as `a` and `b`: the same names throughout, each
// of the same kind, files of the same length and modification time, links
// with the same text. The error names the first difference found, by its
// path below `a_path`. `b` may keep times to the second; with
// `time_tolerance_ns`, its times may lie less than that from `a`'s (a FAT
// copy keeps even seconds).
Status same_tree(int a, const std::string& a_path, int b, std::int64_t time_tolerance_ns = 0);

}  // namespace quorvane::platform
