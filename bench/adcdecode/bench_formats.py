#!/usr/bin/env python3
"""Times adcdecode's machine-readable records against its plain answers, in every mode, on the
capture of 1,000,000 reading lines that bench_adcdecode.py makes: --format jsonl with
--timestamp epoch (a JSON object and a time for every line) beside the answer format of the same
mode. Target: the jsonl records take at most 1.5 times the wall time of the plain answers.

Both are made by worker threads, since the capture is a large regular file: with --timestamp each
piece of the file is timed once its worker has read it. The processor time (user and system,
summed over all threads) is shown beside the wall time, with its ratio, and the load of the
machine at the start: a busy machine slows the threads of the wall times most.

Usage: bench/adcdecode/bench_formats.py [PATH-TO-ADCDECODE] [--runs N] [--lines N]
The program defaults to build/adcdecode/adcdecode (a release or RelWithDebInfo build).
"""

import argparse
import os
import statistics
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_adcdecode import make_capture, run_once  # noqa: E402

MODES = ["raw", "v1024", "v1023", "rt", "temp"]
TARGET = 1.5


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("program", nargs="?", default="build/adcdecode/adcdecode")
    parser.add_argument("--runs", type=int, default=9)
    parser.add_argument("--lines", type=int, default=1_000_000)
    args = parser.parse_args()
    if not os.access(args.program, os.X_OK):
        sys.exit("no program at %s: build adcdecode first (see --help)" % args.program)

    load = os.getloadavg()
    with tempfile.TemporaryDirectory(prefix="adcdecode-bench-") as work:
        capture = os.path.join(work, "capture.log")
        make_capture(capture, args.lines)
        commands = {}
        for mode in MODES:
            base = [args.program, "--mode", mode, "--decimal", "."]
            commands[(mode, "answer")] = base + [capture]
            commands[(mode, "jsonl")] = base + ["--format", "jsonl", "--timestamp", "epoch", capture]
        wall = {key: [] for key in commands}
        cpu = {key: [] for key in commands}
        for argv in commands.values():  # warm the file cache and the program
            run_once(argv)
        for _ in range(args.runs):  # in turn, so that a busy machine slows all alike
            for key, argv in commands.items():
                elapsed, processor = run_once(argv)
                wall[key].append(elapsed)
                cpu[key].append(processor)

    print("capture: %d lines; %d rounds; %d processors; load at the start %.2f %.2f %.2f; "
          "medians in ms" % ((args.lines, args.runs, os.cpu_count()) + load))
    print("%-6s %11s %11s %9s %12s %12s %10s %7s" %
          ("mode", "answer cpu", "jsonl cpu", "cpu ratio", "answer wall", "jsonl wall",
           "wall ratio", "target"))
    all_met = True
    for mode in MODES:
        answer_cpu = statistics.median(cpu[(mode, "answer")]) * 1000
        jsonl_cpu = statistics.median(cpu[(mode, "jsonl")]) * 1000
        answer_wall = statistics.median(wall[(mode, "answer")]) * 1000
        jsonl_wall = statistics.median(wall[(mode, "jsonl")]) * 1000
        ratio = jsonl_wall / answer_wall
        met = ratio <= TARGET
        all_met &= met
        print("%-6s %11.1f %11.1f %8.2fx %12.1f %12.1f %9.2fx %6.1fx%s" %
              (mode, answer_cpu, jsonl_cpu, jsonl_cpu / answer_cpu, answer_wall, jsonl_wall,
               ratio, TARGET, "" if met else "!"))
    print("target met" if all_met else "! marks a target not met")


if __name__ == "__main__":
    main()
