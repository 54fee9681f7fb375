#!/bin/bash
# Release build of the deliverables into build/, with the virtual token that the README's "Try it
# on the virtual token" runs; tests and benchmarks are left to ./test.sh (or
# `cmake --build build --target <name>`). This is a trial build: it trusts the simulated tokens,
# and `cmake --install` refuses it (the README's Installation gives the product build). It builds
# on every CPU; CMAKE_BUILD_PARALLEL_LEVEL=<n> ./build.sh takes n.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build --target kv_deliverables
# The library starts the UI program from beside itself: the build tree has it there as a link
# (build/token/lib/kvvelto/).
cat build/kv-build-summary.txt
