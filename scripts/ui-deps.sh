#!/usr/bin/env bash
# Installs the page's npm packages from the lock file when they are missing or
# older than it.
set -euo pipefail
cd "$(dirname "$0")/../ui"
[ -f package-lock.json ] || exit 0
# The page's build tools need Node.js 20 or newer (Debian 12's own is 18).
major=$(node -p 'process.versions.node.split(".")[0]' 2>/dev/null || echo 0)
if [ "$major" -lt 20 ]; then
  echo "The page needs Node.js 20 or newer to build; found $(node --version 2>/dev/null || echo none)." >&2
  exit 1
fi
stamp=node_modules/.quorvane-installed
if [ ! -f "$stamp" ] || [ package-lock.json -nt "$stamp" ] || [ package.json -nt "$stamp" ]; then
  npm ci --no-audit --no-fund
  touch "$stamp"
fi
