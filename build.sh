#!/bin/bash
# Release build of every deliverable into build/.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build
# The UI program with its res/ folder beside it, where the token library starts it from
# (build/uiservice/ holds the same layout for a run from the build tree).
if [ "$(id -u)" = 0 ]; then
  cmake --install build --component ui
fi
