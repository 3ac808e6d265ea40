#!/usr/bin/env bash
# Windows tools as the scan finds them on this machine: a drive of 1 TB with
# 250 GB free, no Docker, an empty process list.
set -euo pipefail
bin=$1
mkdir -p "$bin"
printf '#!/bin/sh\nprintf "Node,FreeSpace,Size\\r\\r\\nPC1,250000000000,1000000000000\\r\\r\\n"\n' >"$bin/wmic"
printf '#!/bin/sh\nexit 0\n' >"$bin/tasklist"
printf '#!/bin/sh\nexit 1\n' >"$bin/docker"
chmod +x "$bin/wmic" "$bin/tasklist" "$bin/docker"
