#!/usr/bin/env bash
# Installs the page's npm packages from the lock file when they are missing or
# older than it.
set -euo pipefail
cd "$(dirname "$0")/../ui"
[ -f package-lock.json ] || exit 0
stamp=node_modules/.quorvane-installed
if [ ! -f "$stamp" ] || [ package-lock.json -nt "$stamp" ] || [ package.json -nt "$stamp" ]; then
  npm ci --no-audit --no-fund
  touch "$stamp"
fi
