#!/bin/bash
# Checks the format of the tree, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer into build-test/, every target once more as a Release build into a
# folder outside the source tree, linked as build-rel/ (so that a test passing under one
# allocator only is caught, and one that finds the sources from its build folder; the benchmarks
# are built, not run), the libFuzzer targets with clang into build-fuzz/, the threaded layers'
# tests with ThreadSanitizer into build-tsan/ and the deliverables alone as a Debug build without
# the tests into build-debug/ (the product, whose install is checked), and runs the tests, each
# tree's while the next trees build.
#
# CI_STRESS=1 runs all of it on a busy machine: one busy loop per CPU the run may use (the
# affinity it was started with, as taskset gives it), each in a session of its own as other
# users' work is, from start to end, with every time bound of the tests times KV_TEST_TIME_SCALE
# (2 unless set; tests/support/wait/KvTestWait.h).
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh

jobs=$(nproc)
burners=()
if [ "${CI_STRESS:-0}" = 1 ]; then
  export KV_TEST_TIME_SCALE=${KV_TEST_TIME_SCALE:-2}
  for _ in $(seq "$jobs"); do
    setsid bash -c 'while :; do :; done' &
    burners+=($!)
  done
  echo "Stress: $jobs busy loops beside the run, time bounds times $KV_TEST_TIME_SCALE."
fi
phase() { echo "=== $((SECONDS / 60)) min $((SECONDS % 60)) s: $*"; }
# intercept_tls_get_addr=0: GCC 12's leak checker guesses the size of a dynamically loaded
# library's thread-local block from a header that glibc 2.34 and later no longer write, and then
# scans a wild range and dies at exit whenever the block happens to sit 16 bytes past a 4 KiB
# boundary. Without the guess, the blocks are still found through the heap they live in.
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=0:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:intercept_tls_get_addr=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

status=0
if ! git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror; then
  echo "Format check failed: run clang-format -i on the files above." >&2
  status=1
fi

# The call maps (docs/call-map-*.md) name frames and files: each still in its file.
scripts/check-call-maps.py || status=1

# Result codes of the common and token libraries (0xE0xxxxxx) are spelt as numbers only in
# KvResult.h; the product's code uses their names. Comments may quote a value beside a contract,
# and tests keep the numbers they assert, as a peer sees them. The kit and the second SKF driver
# have code families of their own and are not checked.
if git grep -nIE '0x[eE]0[0-9a-fA-F]{6}' -- 'common/*.cpp' 'common/*.h' 'token/*.cpp' \
  'token/*.h' 'PKCS11/*.cpp' 'PKCS11/*.h' 'uiservice/*.cpp' 'uiservice/*.h' \
  ':!common/platform/base/KvResult.h' | sed -E 's#//.*##' | grep -E '0x[eE]0[0-9a-fA-F]{6}'; then
  echo "Result code check failed: name the codes above in KvResult.h." >&2
  status=1
fi

# The checking builds keep line tables only (-g1): enough for the sanitizers' stack traces, and
# a fifth less compile time than full debug information.
g1=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG")

phase "build-test"
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${g1[@]}" -DKV_SANITIZE=ON \
  -DKV_BUILD_BENCH=OFF
# The folders of the kit and of the second driver are layers (kit/layers.txt, skf2/layers.txt):
# no library links a folder above its own, no two folders link each other, and the README's
# folder maps are those lists. The links are the configured tree's own (its target map).
scripts/check-layers.py build-test || status=1
cmake --build build-test -j "$jobs"
# A file of the product includes headers of its own target and of the targets its target links by
# name, never of a layer that only passes through one of them (the compiler lets that through):
# checked over the ASan build's dependency log, which costs no compile.
scripts/check-includes.py build-test || status=1

# Many tests spend much of their time waiting (on helper processes, the virtual token, an X
# server): with one test per CPU, two CPUs were busy only 30-65 % of the sanitizer tests' run.
# So the test runs take two more tests than there are CPUs, and a tree's tests run while the
# next trees build at the lowest priority, which takes only the CPU the tests leave idle. One
# test run at a time; each has a process group of its own, so that a build that stops the script
# stops the run too.
test_jobs=$((jobs + 2))
run_pid=""
run_tree=""
# Each tree's waits that took more than half of their bound, or all of it (KvTestWait.h).
waits_log() { echo "$1/Testing/waits.log"; }
report_waits() {  # <tree>
  if [ -s "$(waits_log "$1")" ]; then
    echo "Waits in $1 that took more than half of their bound:"
    cat "$(waits_log "$1")"
  fi
}
start_tests() {  # <tree> [ctest arguments...]
  run_tree=$1
  run_log=$1/Testing/run.log
  mkdir -p "$1/Testing"
  rm -f "$(waits_log "$1")"
  phase "tests of $1 start"
  setsid ctest --test-dir "$1" --output-on-failure -j "$test_jobs" "${@:2}" >"$run_log" 2>&1 &
  run_pid=$!
}
finish_tests() {
  wait "$run_pid" || status=1
  cat "$run_log"
  report_waits "$run_tree"
  phase "tests of $run_tree done"
  run_pid=""
}
stop_all() {
  [ -z "$run_pid" ] || kill -- -"$run_pid" 2>/dev/null || true
  for burner in "${burners[@]}"; do kill "$burner" 2>/dev/null || true; done
}
trap stop_all EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
build() { nice -n 19 cmake --build "$@"; }

start_tests build-test
# Every target of the Release tree, the benchmarks included (they are built, not run).
# The Release tree lives outside the source tree, as a user's may (KV_REL_TREE, by default beside
# the checkout, <checkout>.build-rel): a test that reaches the sources through its build folder
# (build/../examples) fails there. The scenarios run its programs as other users, so it must be
# a place they can reach (a home folder is often closed to them). build-rel/ links to it.
rel_tree=${KV_REL_TREE:-$PWD.build-rel}
phase "build-rel in $rel_tree"
[ -L build-rel ] || rm -rf build-rel
ln -sfn "$rel_tree" build-rel
cmake -S . -B "$rel_tree" -G Ninja -DCMAKE_BUILD_TYPE=Release
build "$rel_tree" -j "$jobs"
finish_tests
# The soak tests stay with the sanitizer build.
start_tests "$rel_tree" -LE soak

phase "build-fuzz"
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${g1[@]}" -DKV_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
build build-fuzz -j "$jobs" --target kv_fuzzers

# ThreadSanitizer over the threaded and cross-process layers: only their tests are built.
tsan_tests=(test_platform_ipc test_platform_channel test_token_device_logic test_token_device
  test_token_ctx test_token_slot_library test_token_slot_pin test_token_slot_store)
phase "build-tsan"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${g1[@]}" -DKV_SANITIZE=thread \
  -DKV_BUILD_BENCH=OFF
build build-tsan -j "$jobs" --target "${tsan_tests[@]}"

# The product: a Debug build of the deliverables alone, without the tests, installed into a
# scratch prefix (its headers compiled alone, the examples built against it and run on the
# Release tree's virtual tokens) and into a new DESTDIR, and uninstalled again; the Release
# tree, a trial, is refused by the install. The second family's vendor id is one an integrator
# would give (any but the simulator's), at which the check plugs that family's token.
phase "build-debug and the install checks"
cmake -S . -B build-debug -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKV_BUILD_TESTS=OFF \
  -DSKF2_USB_VENDOR_ID=0x1A2B
build build-debug -j "$jobs"
scripts/check-install.py product build-debug "$rel_tree" || status=1
scripts/check-install.py trial "$rel_tree" || status=1
finish_tests

# The fuzzers run for a fixed time each and keep one CPU apiece, so that each gets its full
# time's work.
phase "fuzzers"
ctest --test-dir build-fuzz --output-on-failure -j "$jobs" || status=1
phase "ThreadSanitizer tests"
rm -f "$(waits_log build-tsan)"
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1" ctest --test-dir build-tsan \
  --output-on-failure -j "$jobs" -R "^($(IFS='|'; echo "${tsan_tests[*]}"))\$" || status=1
report_waits build-tsan
phase "done"
exit $status
