#!/usr/bin/env bash
# The start-up benchmark: starts adcreader and the toolkit's floor (a bare Qt program with the
# same fourteen controls and no logic) alternately on a bare Xvfb, RUNS times each, and
# reports the medians of the time until the window is mapped and of the peak resident memory,
# and adcreader's ratios to the floor. Target: at most 1.10 for both.
#   bench/startup/run.sh [RUNS]     (default 40; builds into $BENCH_BUILD, else build-app-bench)
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/install-deps.sh test  # Xvfb, and Google Benchmark for the bench folder's other targets
# The runs happen on a bare X server of their own (no window manager).
if [ -z "${ADC_BENCH_ON_OWN_X:-}" ]; then
  ADC_BENCH_ON_OWN_X=1 exec scripts/with-x11.sh --no-wm bench/startup/run.sh "$@"
fi
runs=${1:-40}
build=${BENCH_BUILD:-build-app-bench}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DADC_BUILD_TESTS=OFF \
  -DADC_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target adcreader startup_floor startup_mapwait >/dev/null

runtime=$(mktemp -d /tmp/adc-bench.XXXXXX)
trap 'rm -rf "$runtime"' EXIT

wait_tool="$build/bench/startup/startup_mapwait"
programs=("$build/adcreader/adcreader" "$build/bench/startup/startup_floor")
# One unmeasured start each, so that both find the files in the page cache.
for p in "${programs[@]}"; do "$wait_tool" "$p" >/dev/null; done
for i in $(seq "$runs"); do
  for p in "${programs[@]}"; do echo "$(basename "$p") $("$wait_tool" "$p")"; done
done >"$runtime/samples"

python3 - "$runtime/samples" "$runs" <<'PY'
import statistics, sys
samples = {}
for line in open(sys.argv[1]):
    name, ms, kib = line.split()
    samples.setdefault(name, ([], []))
    samples[name][0].append(float(ms))
    samples[name][1].append(int(kib))
a, f = samples["adcreader"], samples["startup_floor"]
med = lambda xs: statistics.median(xs)
print(f"runs: {sys.argv[2]} each, interleaved, bare Xvfb")
print(f"{'':16}{'map (ms)':>12}{'peak RSS (KiB)':>16}")
print(f"{'adcreader':16}{med(a[0]):12.1f}{med(a[1]):16.0f}")
print(f"{'toolkit floor':16}{med(f[0]):12.1f}{med(f[1]):16.0f}")
print(f"{'ratio':16}{med(a[0]) / med(f[0]):12.3f}{med(a[1]) / med(f[1]):16.3f}   (target <= 1.10)")
PY
