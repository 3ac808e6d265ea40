#pragma once
// The program's real pieces for the start-up: the embedded page, the
// built-in context, the desktop shell and the command table.
#include "app/startup.h"

namespace quorvane::shell {

app::StartupParts desktop_parts();

}  // namespace quorvane::shell
