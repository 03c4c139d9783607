#!/usr/bin/env python3
"""Times adcdecode as a whole process on a capture of 1,000,000 reading lines, in every mode,
side by side with what a user would otherwise write (an awk -F, one-liner computing the same
formula with printf "%.15g", which is not exact but is the yardstick) and with wc -l on the same
file (the floor: reading the file and finding its line ends).

adcdecode decodes a large regular file on one thread for each processor it may use, so its
processor time (user and system, summed over its threads) is shown beside its wall time.
--cpus LIST runs every command under "taskset -c LIST" (for example --cpus 0,1 for two cores).
--sweep times adcdecode in every mode instead on the first 1, 2, 4, 8 and all of the processors
it may use, and once more on all of them while every one but the first is kept busy by a busy
loop of its own (targets: the time never grows with more processors, and the busy run is no
slower than the run on one processor). --against OTHER adds a second adcdecode to the sweep (an
older build, say), each of its runs right after the first program's, and prints the ratios.
--into file or --into pipe sends the sweep's output to a file or into a pipe read by wc -l
instead of /dev/null, and --format FORMAT chooses its output format (jsonl, say).

Usage: bench/adcdecode/bench_adcdecode.py [PATH-TO-ADCDECODE] [--runs N] [--lines N]
       [--cpus LIST | --sweep [--against OTHER-ADCDECODE] [--into null|file|pipe]
       [--format FORMAT]]
The program defaults to build/adcdecode/adcdecode; build it first, for example with
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo && cmake --build build

The commands run in turn, round after round, so that a busy machine slows all of them alike;
each figure is the median of the rounds (the minimum is shown beside it). Output goes to
/dev/null. Targets: adcdecode at least 5 times as fast as awk in every converting mode, and 20
times in raw; every converting mode within 2 times the time of wc -l.
"""

import argparse
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

AWK_PROGRAMS = {
    "raw": "{print $3}",
    "v1024": '{printf "%.15g\\n", $3/1024*5}',
    "v1023": '{printf "%.15g\\n", 5.09*$3/1023}',
    "rt": '{v=5.09*$3/1023; printf "%.15g\\n", 4000*v/(5-v)}',
    "temp": '{v=5.09*$3/1023; r=4000*v/(5-v); printf "%.3f C\\n", 3988/(r/3000+3988/298)-273}',
}
TARGETS = {"raw": 20.0, "v1024": 5.0, "v1023": 5.0, "rt": 5.0, "temp": 5.0}
# The most adcdecode may take, in times of wc -l; none for raw.
WC_TARGETS = {"v1024": 2.0, "v1023": 2.0, "rt": 2.0, "temp": 2.0}


def make_capture(path, lines):
    """A serial capture of a four-channel 10-bit converter: CR LF line ends, each channel's value
    drifting by small steps, and about one line in a thousand damaged on the line (a lost or
    changed character, a line cut short), as real captures have."""
    rng = random.Random(20260101)
    values = [rng.randrange(1024) for _ in range(4)]
    with open(path, "w", newline="", encoding="ascii") as out:
        for _ in range(lines):
            channel = rng.randrange(4)
            values[channel] = min(1023, max(0, values[channel] + rng.randint(-3, 3)))
            line = "#ADC,%d,%04d" % (channel + 1, values[channel])
            if rng.random() < 0.001:
                cut = rng.randrange(len(line))
                line = rng.choice([line[:cut], line[:cut] + "?" + line[cut + 1:]])
            out.write(line + "\r\n")


def run_once(argv, into="null", work=None):
    """Wall time and processor time of one run of the command, its output to /dev/null, to a
    file in `work` or into a pipe read by wc -l ("null", "file", "pipe"); standard error to
    /dev/null. With a pipe the time is until the reader ends too."""
    devnull = os.open(os.devnull, os.O_WRONLY)
    reader = None
    if into == "file":
        out = os.open(os.path.join(work, "out"), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    elif into == "pipe":
        read_end, out = os.pipe()
    else:
        out = os.dup(devnull)
    try:
        start = time.perf_counter()
        if into == "pipe":
            reader = os.posix_spawnp("wc", ["wc", "-l"], os.environ,
                                     file_actions=[(os.POSIX_SPAWN_DUP2, read_end, 0),
                                                   (os.POSIX_SPAWN_DUP2, devnull, 1),
                                                   (os.POSIX_SPAWN_CLOSE, out)])
            os.close(read_end)
        pid = os.posix_spawnp(argv[0], argv, os.environ,
                              file_actions=[(os.POSIX_SPAWN_DUP2, out, 1),
                                            (os.POSIX_SPAWN_DUP2, devnull, 2)])
        os.close(out)
        out = -1
        _, status, usage = os.wait4(pid, 0)
        if reader is not None:
            os.waitpid(reader, 0)
        elapsed = time.perf_counter() - start
    finally:
        os.close(devnull)
        if out >= 0:
            os.close(out)
    code = os.waitstatus_to_exitcode(status)
    if code not in (0, 1):  # 1: adcdecode met a damaged value field, which the capture has
        sys.exit("failed (%d): %s" % (code, " ".join(argv)))
    return elapsed, usage.ru_utime + usage.ru_stime


def sweep(programs, capture, runs, into, output_format, work):
    """adcdecode in every mode by processors allowed, then with all but the first busy; with two
    programs (--against), the second's run follows the first's each time, so that a load that
    comes and goes slows both alike."""
    allowed = sorted(os.sched_getaffinity(0))
    counts = sorted({n for n in (1, 2, 4, 8) if n < len(allowed)} | {len(allowed)})
    cpu_sets = {n: ",".join(map(str, allowed[:n])) for n in counts}

    def argv(program, mode, n):
        return ["taskset", "-c", cpu_sets[n], program, "--mode", mode, "--decimal", ".",
                "--format", output_format, capture]

    times = {}

    def run_round(column, n):
        for mode in AWK_PROGRAMS:
            for program in programs:
                times.setdefault((program, mode, column), []).append(
                    run_once(argv(program, mode, n), into, work)[0])

    for _ in range(runs):
        for n in counts:
            run_round(n, n)
    busy_loops = [subprocess.Popen(["taskset", "-c", str(cpu), "sh", "-c", "while :; do :; done"])
                  for cpu in allowed[1:]]
    try:
        time.sleep(0.2)
        for _ in range(runs):
            run_round("busy", len(allowed))
    finally:
        for loop in busy_loops:
            loop.kill()
            loop.wait()

    print("output: %s into %s; load average at the end: %.2f %.2f %.2f" %
          ((output_format, into) + os.getloadavg()))
    columns = counts + ["busy"]
    all_met = True
    for program in programs:
        print("%s: median ms by processors allowed; busy: all allowed, every one but the first "
              "busy" % program)
        print("%-6s" % "mode" + "".join("%9s" % n for n in columns))
        for mode in AWK_PROGRAMS:
            medians = [statistics.median(times[(program, mode, n)]) * 1000 for n in counts]
            busy = statistics.median(times[(program, mode, "busy")]) * 1000
            # Within 5 %, the noise of a shared machine.
            grows = any(later > 1.05 * earlier for earlier, later in zip(medians, medians[1:]))
            busy_slower = busy > 1.05 * medians[0]
            if program == programs[0]:
                all_met &= not grows and not busy_slower
            print("%-6s" % mode + "".join("%9.1f" % m for m in medians) + "%9.1f" % busy +
                  ("  ! grows" if grows else "") + ("  ! busy slower than one" if busy_slower else ""))
    if len(programs) == 2:
        print("%s / %s, median of the ratios of the runs made one after the other" %
              tuple(programs))
        print("%-6s" % "mode" + "".join("%9s" % n for n in columns))
        for mode in AWK_PROGRAMS:
            ratios = [statistics.median(a / b for a, b in zip(times[(programs[0], mode, n)],
                                                             times[(programs[1], mode, n)]))
                      for n in columns]
            print("%-6s" % mode + "".join("%9.2f" % r for r in ratios))
    print("targets met" if all_met else "! marks a target not met")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("program", nargs="?", default="build/adcdecode/adcdecode")
    parser.add_argument("--runs", type=int, default=15)
    parser.add_argument("--lines", type=int, default=1_000_000)
    group = parser.add_mutually_exclusive_group()
    group.add_argument("--cpus", help="run every command under taskset -c CPUS")
    group.add_argument("--sweep", action="store_true",
                       help="adcdecode by processors allowed, and with all but one busy")
    parser.add_argument("--against", metavar="OTHER",
                        help="with --sweep: another adcdecode (an older build), run in turn with "
                        "the first, and the ratios of the two")
    parser.add_argument("--into", choices=("null", "file", "pipe"), default="null",
                        help="with --sweep: where the output goes: /dev/null, a file, or a pipe "
                        "read by wc -l")
    parser.add_argument("--format", default="answer",
                        help="with --sweep: adcdecode's output format (answer, csv, jsonl ...)")
    args = parser.parse_args()
    if args.against and not args.sweep:
        parser.error("--against needs --sweep")
    launcher = ["taskset", "-c", args.cpus] if args.cpus else []
    if not os.access(args.program, os.X_OK):
        sys.exit("no program at %s: build adcdecode first (see --help)" % args.program)

    with tempfile.TemporaryDirectory(prefix="adcdecode-bench-") as work:
        capture = os.path.join(work, "capture.log")
        make_capture(capture, args.lines)
        size = os.path.getsize(capture)
        if args.sweep:
            print("capture: %d lines, %d bytes; %d rounds" % (args.lines, size, args.runs))
            return sweep([args.program] + ([args.against] if args.against else []), capture,
                         args.runs, args.into, args.format, work)
        commands = {("wc", "-"): launcher + ["wc", "-l", capture]}
        for mode, program in AWK_PROGRAMS.items():
            commands[("adcdecode", mode)] = launcher + [args.program, "--mode", mode, "--decimal",
                                                        ".", capture]
            commands[("awk", mode)] = launcher + ["awk", "-F,", program, capture]

        times = {key: [] for key in commands}
        cpu_times = {key: [] for key in commands}
        for argv in commands.values():  # warm the file cache and the programs
            run_once(argv)
        for _ in range(args.runs):
            for key, argv in commands.items():
                elapsed, cpu = run_once(argv)
                times[key].append(elapsed)
                cpu_times[key].append(cpu)

    def ms(key):
        return statistics.median(times[key]) * 1000, min(times[key]) * 1000

    floor, floor_min = ms(("wc", "-"))
    print("capture: %d lines, %d bytes; %d rounds; median (min) in ms%s" %
          (args.lines, size, args.runs, "; on CPUs " + args.cpus if args.cpus else ""))
    print("wc -l: %.1f (%.1f)" % (floor, floor_min))
    print("%-6s %17s %17s %10s %7s %12s %7s %9s" %
          ("mode", "adcdecode", "awk", "awk/adc", "target", "adc/wc -l", "target", "adc cpu"))
    all_met = True
    for mode in AWK_PROGRAMS:
        adc, adc_min = ms(("adcdecode", mode))
        awk, awk_min = ms(("awk", mode))
        ratio = awk / adc
        met = ratio >= TARGETS[mode]
        wc_ratio = adc / floor
        wc_target = WC_TARGETS.get(mode)
        wc_met = wc_target is None or wc_ratio <= wc_target
        all_met &= met and wc_met
        cpu = statistics.median(cpu_times[("adcdecode", mode)]) * 1000
        print("%-6s %8.1f (%6.1f) %8.1f (%6.1f) %9.1fx %6.0fx%s %11.1fx %7s %9.1f" %
              (mode, adc, adc_min, awk, awk_min, ratio, TARGETS[mode], "" if met else "!",
               wc_ratio, ("%.0fx" % wc_target + ("" if wc_met else "!")) if wc_target else "-",
               cpu))
    print("targets met" if all_met else "! marks a target not met")


if __name__ == "__main__":
    main()
