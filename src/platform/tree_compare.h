#pragma once
// Comparing a tree with its copy.
#include <string>

#include "platform/result.h"

namespace quorvane::platform {

// Compares the folders open as `a` and `b`: the same names throughout, each
// of the same kind, files of the same length and modification time, links
// with the same text. The error names the first difference found, by its
// path below `a_path`. `b` may keep whole seconds only, or, with
// `time_grain` 2, even seconds (FAT): its times may lie that far apart.
Status same_tree(int a, const std::string& a_path, int b, long time_grain = 1);

}  // namespace quorvane::platform
