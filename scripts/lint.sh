#!/usr/bin/env bash
# The source checks: clang-format (the repository's .clang-format) over the tracked C++ files,
# then clang-tidy (.clang-tidy) over the project's own sources in a build's compile database.
# Either fails on any finding.
#   scripts/lint.sh [BUILD-DIR]   (default build; configured with CMAKE_EXPORT_COMPILE_COMMANDS
#                                  and built, so that Qt's generated headers are there)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
jobs=${ADC_LINT_JOBS:-$(nproc)}

echo "== clang-format"
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format-14 --dry-run --Werror

echo "== clang-tidy"
[ -f "$build/compile_commands.json" ] ||
  { echo "$build/compile_commands.json missing: configure with CMAKE_EXPORT_COMPILE_COMMANDS=ON" >&2; exit 2; }
# The project's own folders only: not the build tree's generated sources (moc) nor the
# benchmarks and fuzz targets of other trees.
start=$SECONDS
run-clang-tidy-14 -p "$build" -j "$jobs" -quiet \
  "^$PWD/(adcdecode|adcmonitor|adcreader|capture|decoder|tests)/" >"$build/clang-tidy.log" 2>&1 ||
  { grep -E "(warning|error):" "$build/clang-tidy.log" | sort -u; echo "clang-tidy: findings (all in $build/clang-tidy.log)" >&2; exit 1; }
echo "clang-tidy: no finding in $((SECONDS - start)) s"
