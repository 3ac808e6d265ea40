#pragma once
// A hook the vault tests' stand-ins for the system calls run before every
// call that changes a file or folder: a test sets it to act between any two
// steps of a command.
#include <functional>

namespace quorvane::vault::test {

extern std::function<void()> g_before_step;

}  // namespace quorvane::vault::test
