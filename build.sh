#!/bin/bash
# Release build of every deliverable into build/.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build
# The library starts the UI program from beside itself: the build tree has it there as a link
# (build/token/lib/kvvelto/), `cmake --install build --prefix P` installs both together.
