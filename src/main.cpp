// The process entry: everything happens in the start-up.
#include "app/startup.h"
#include "shell/desktop.h"

int main() { return quorvane::app::run(quorvane::shell::desktop_parts()); }
