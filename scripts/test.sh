#!/usr/bin/env bash
# Builds everything and runs every test (installing what is missing): the normal build with
# clang-format and clang-tidy over its sources (scripts/lint.sh), the same tests under
# AddressSanitizer + UndefinedBehaviorSanitizer, and a bounded fuzz run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
jobs=$(nproc)

configure() { # build-dir, extra cmake args...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DADC_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

echo "== build and test"
configure build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DADC_BUILD_UI=ON -DADC_BUILD_TESTS=ON \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
scripts/lint.sh build
scripts/with-x11.sh ctest --test-dir build --no-tests=error --output-on-failure -j "$jobs"

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
configure build-asan -DCMAKE_BUILD_TYPE=Debug -DADC_SANITIZE=ON -DADC_BUILD_UI=ON -DADC_BUILD_TESTS=ON
ASAN_OPTIONS=detect_leaks=0:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
  scripts/with-x11.sh ctest --test-dir build-asan --no-tests=error --output-on-failure -j "$jobs"

echo "== fuzzing (bounded)"
configure build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 \
  -DADC_FUZZ=ON -DADC_BUILD_UI=OFF -DADC_BUILD_TESTS=OFF
for f in build-fuzz/tests/fuzz/fuzz_*; do
  [ -x "$f" ] || continue
  "$f" -max_total_time=20 -print_final_stats=0 >/dev/null 2>"build-fuzz/$(basename "$f").log" \
    || { cat "build-fuzz/$(basename "$f").log"; exit 1; }
  echo "$(basename "$f"): no finding in 20 s"
done

echo "== cross builds: armhf and i386"
ADC_CROSS_BUILD_DIR=build-cross ADC_CROSS_JOBS="$jobs" ADC_NATIVE_ADCDECODE=build/adcdecode/adcdecode \
  scripts/cross-test.sh
