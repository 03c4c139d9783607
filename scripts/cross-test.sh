#!/usr/bin/env bash
# Cross-builds the decoder's tests and adcdecode for the 32-bit targets armhf and i386 (static
# programs from Debian's cross compilers, no Qt), runs the decoder's tests on the target
# (qemu-arm; i386 natively where the kernel runs 32-bit programs, else under qemu-i386), and
# checks that the target's adcdecode writes byte for byte what the native one writes, for one
# capture in every mode, format and decimal separator. The target "portable" is the host itself
# with the 32-bit targets' portable 128-bit arithmetic forced on, under AddressSanitizer and
# UndefinedBehaviorSanitizer, which the cross builds do not have.
#
# Usage: scripts/cross-test.sh [armhf] [i386] [portable]   (default: all three)
#   ADC_CROSS_BUILD_DIR    build folder (default: build-cross)
#   ADC_NATIVE_ADCDECODE   a native adcdecode to compare with (default: one built here)
#   ADC_CROSS_JOBS         parallel jobs (default: nproc)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test

out=$(realpath -m "${ADC_CROSS_BUILD_DIR:-build-cross}")
jobs=${ADC_CROSS_JOBS:-$(nproc)}
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(armhf i386 portable)
mkdir -p "$out"

# The command that runs a program of the target: empty where the host runs it itself.
runner_of() { # target
  case "$1" in
    armhf) echo qemu-arm ;;
    i386)
      local probe=$out/i386-probe
      echo 'int main(void) { return 0; }' | i686-linux-gnu-gcc -static -x c - -o "$probe"
      if "$probe" 2>/dev/null; then echo ""; else echo qemu-i386; fi
      ;;
    *) echo "unknown target '$1' (armhf, i386)" >&2; return 2 ;;
  esac
}

# GoogleTest for the target, from the sources Debian ships, installed into the build folder.
build_googletest() { # target dir
  local target=$1 dir=$2
  cmake -S /usr/src/googletest -B "$dir/build" -G Ninja \
    --toolchain "$PWD/cmake/toolchains/$target.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_GMOCK=OFF -DCMAKE_INSTALL_PREFIX="$dir/install" >/dev/null
  cmake --build "$dir/build" -j "$jobs" --target install >/dev/null
}

# The decoder, its tests and adcdecode; nothing that needs Qt or an X server, and no --publish
# (Debian has no static libmosquitto).
build_tree() { # target dir googletest-prefix runner
  local target=$1 dir=$2 googletest=$3 runner=$4
  cmake -S . -B "$dir" -G Ninja --toolchain "$PWD/cmake/toolchains/$target.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DADC_WERROR=ON -DADC_BUILD_UI=OFF -DADC_WITH_MQTT=OFF \
    -DADC_BUILD_TESTS=ON -DADC_LONG_TESTS=OFF \
    -DGTest_DIR="$googletest/lib/cmake/GTest" -DCMAKE_CROSSCOMPILING_EMULATOR="$runner" >/dev/null
  cmake --build "$dir" -j "$jobs" --target adcdecode tests/decoder/all >"$dir/build.log" 2>&1 ||
    { cat "$dir/build.log"; return 1; }
}

# The differential test against long double must run where long double is the x87 format
# (i386) and say that it skips where it is not (armhf).
check_differential_test() { # target dir runner
  local target=$1 dir=$2 runner=$3
  local log=$dir/extended_differential_test.log
  $runner "$dir/tests/decoder/extended_differential_test" >"$log" 2>&1
  local skipped
  skipped=$(grep -c '^\[  SKIPPED \] .*(' "$log" || true)
  if [ "$target" = i386 ]; then
    [ "$skipped" -eq 0 ] || { echo "i386: the long double differential test skipped"; cat "$log"; return 1; }
    echo "i386: long double differential test ran ($(grep -m1 '^\[  PASSED' "$log"))"
  else
    echo "$target: long double differential test skipped $skipped tests:" \
      "$(grep -m1 -A1 'Skipped$' "$log" | tail -1)"
  fi
}

# On i386 double arithmetic runs on the x87 unit: each operation rounds to a 64-bit
# significand, and a store rounds again to 53 bits, which can differ from one rounding (as on
# every other target). The decoder promises the same digits everywhere, so it must do no x87
# arithmetic at all: its values are computed in Extended's integer code and only moved, compared
# and converted as doubles.
x87_arithmetic() { # static library
  i686-linux-gnu-objdump -d --no-show-raw-insn -C "$1" | awk '
    /^[0-9a-f]+ <.*>:$/ { name = substr($0, index($0, "<") + 1); sub(/>:$/, "", name); next }
    {
      if (split($0, field, "\t") < 2) next
      split(field[2], words, " ")
      if (words[1] ~ /^fi?(add|sub|mul|div)|^f(sqrt|prem|scale|2xm1|yl2x|patan|ptan|sin|cos)/)
        hits[name] = hits[name] " " words[1]
    }
    END { for (f in hits) print "  " f ":" hits[f] }'
}

check_x87_arithmetic() { # dir
  local dir=$1 found
  found=$(x87_arithmetic "$dir/decoder/libadcdecoder.a")
  if [ -n "$found" ]; then
    echo "i386: x87 arithmetic in the decoder, whose results must not depend on it:"
    echo "$found"
    return 1
  fi
  echo "i386: no x87 arithmetic in the decoder"
}

# A capture with every kind of line: valid readings in decimal and hexadecimal forms, the
# 10-bit range and beyond, the ends of the 32-bit range, values that are not integers, lines
# that are not readings, CR LF and empty lines; then pseudo-random 32-bit values.
write_capture() { # file
  {
    printf '%s\r\n' '#ADC,1,0271' '#ADC,2,1023'
    printf '%s\n' '#ADC,1,0000' '#ADC,1,0001' '#ADC,3,1024' '#ADC,,512' '#ADC;1;0271' \
      '#ADC,1,-5' '#ADC,1,+12' '#ADC,1,$FF' '#ADC,1,0x1A' '#ADC,1,xff' '#ADC,1,2147483647' \
      '#ADC,1,-2147483648' '#ADC,1,2147483648' '#ADC,1,abc' '#ADC,1,' '' 'ADC,1,0271' \
      '#ADX,1,0271' '#ADC' '#ADC,1,1,2' '#ADC,1, 12' '#ADC,1,$7FFFFFFF' '#ADC,1,$80000000' \
      '#ADC,1,4000' '#ADC,1,5000' '#ADC,1,-1023'
    awk 'BEGIN {
      for (n = 0; n <= 1100; n++) printf "#ADC,%d,%04d\n", n % 10, n
      seed = 20261222
      for (i = 0; i < 3000; i++) {
        seed = (seed * 48271) % 2147483647   # exact in a double: the product is below 2^47
        value = (i % 2 == 0) ? seed % 70000 : seed - 1073741824
        printf "#ADC,%d,%d\n", i % 10, value
      }
    }'
  } >"$1"
}

# One run of adcdecode on the target and natively, in the capture's folder, with the capture on
# standard input: standard output, standard error and exit status must agree byte for byte.
compare_run() { # target dir runner native args...
  local target=$1 dir=$2 runner=$3 native=$4
  shift 4
  local work=$dir/compare status_native=0 status_target=0
  (cd "$work" && "$native" "$@" <capture.log >native.out 2>native.err) || status_native=$?
  (cd "$work" && $runner "$dir/adcdecode/adcdecode" "$@" <capture.log >target.out \
    2>target.err) || status_target=$?
  if ! cmp -s "$work/native.out" "$work/target.out" ||
    ! cmp -s "$work/native.err" "$work/target.err" ||
    [ "$status_native" != "$status_target" ]; then
    echo "$target: adcdecode $* differs from the native one" \
      "(exit $status_target, native $status_native):"
    diff "$work/native.out" "$work/target.out" | head -20 || true
    diff "$work/native.err" "$work/target.err" | head -20 || true
    return 1
  fi
}

# adcdecode of the target against the native one: the capture as a file in every mode, format
# and decimal separator, and once from standard input with the C locale's separator.
compare_adcdecode() { # target dir runner native
  local target=$1 dir=$2 runner=$3 native=$4 runs=0
  mkdir -p "$dir/compare"
  write_capture "$dir/compare/capture.log"
  for mode in raw v1024 v1023 rt temp; do
    for format in answer csv; do
      for decimal in . ,; do
        compare_run "$target" "$dir" "$runner" "$native" \
          --mode "$mode" --format "$format" --decimal "$decimal" capture.log
        runs=$((runs + 1))
      done
    done
  done
  LC_ALL=C compare_run "$target" "$dir" "$runner" "$native" --mode temp
  runs=$((runs + 1))
  echo "$target: adcdecode wrote what the native one wrote in $runs runs of" \
    "$(wc -l <"$dir/compare/capture.log") lines"
}

# The decoder's tests on the host, built with the portable 128-bit forms and the sanitizers.
test_portable_forms() { # dir
  local dir=$1
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DADC_WERROR=ON -DADC_SANITIZE=ON \
    -DADC_BUILD_UI=OFF -DADC_BUILD_TESTS=ON -DCMAKE_CXX_FLAGS=-DADC_FORCE_PORTABLE_UINT128 >/dev/null
  cmake --build "$dir" -j "$jobs" --target tests/decoder/all >"$dir/build.log" 2>&1 ||
    { cat "$dir/build.log"; return 1; }
  ASAN_OPTIONS=detect_leaks=0:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$dir/tests/decoder" --no-tests=error --output-on-failure -j "$jobs"
}

# The native adcdecode to compare with, built on first use.
native=${ADC_NATIVE_ADCDECODE:-}
native_adcdecode() {
  if [ -z "$native" ]; then
    cmake -S . -B "$out/native" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DADC_WERROR=ON \
      -DADC_BUILD_UI=OFF -DADC_BUILD_TESTS=OFF >/dev/null
    cmake --build "$out/native" -j "$jobs" --target adcdecode >/dev/null
    native=$out/native/adcdecode/adcdecode
  fi
  native=$(realpath "$native")
}

for target in "${targets[@]}"; do
  start=$SECONDS
  if [ "$target" = portable ]; then
    echo "-- portable 128-bit forms on the host, with the sanitizers"
    test_portable_forms "$out/portable"
    echo "portable: done in $((SECONDS - start)) s"
    continue
  fi
  runner=$(runner_of "$target")
  echo "-- $target (programs run ${runner:+under }${runner:-natively})"
  build_googletest "$target" "$out/$target/googletest"
  build_tree "$target" "$out/$target/tree" "$out/$target/googletest/install" "$runner"
  ctest --test-dir "$out/$target/tree/tests/decoder" --no-tests=error --output-on-failure -j "$jobs"
  check_differential_test "$target" "$out/$target/tree" "$runner"
  [ "$target" != i386 ] || check_x87_arithmetic "$out/$target/tree"
  native_adcdecode
  compare_adcdecode "$target" "$out/$target/tree" "$runner" "$native"
  echo "$target: done in $((SECONDS - start)) s"
done
