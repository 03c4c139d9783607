#!/usr/bin/env python3
"""Times adcdecode's machine-readable records against its plain answers, in every mode, on the
capture of 1,000,000 reading lines that bench_adcdecode.py makes: --format jsonl with
--timestamp epoch (a JSON object and a time for every line) beside the answer format of the same
mode. Target: the jsonl records cost at most 1.5 times the plain answers.

"Cost" is the processor time (user and system, summed over all threads): the plain answers of a
large regular file are made by worker threads (in mode raw, and in the other modes where the
build does so), while --timestamp reads every input in turn, since each record carries the time
of its read; the wall times are shown beside it.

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

    print("capture: %d lines; %d rounds; medians in ms" % (args.lines, args.runs))
    print("%-6s %12s %12s %12s %12s %9s %7s" %
          ("mode", "answer cpu", "jsonl cpu", "answer wall", "jsonl wall", "cpu ratio", "target"))
    all_met = True
    for mode in MODES:
        answer_cpu = statistics.median(cpu[(mode, "answer")]) * 1000
        jsonl_cpu = statistics.median(cpu[(mode, "jsonl")]) * 1000
        ratio = jsonl_cpu / answer_cpu
        met = ratio <= TARGET
        all_met &= met
        print("%-6s %12.1f %12.1f %12.1f %12.1f %8.2fx %6.1fx%s" %
              (mode, answer_cpu, jsonl_cpu, statistics.median(wall[(mode, "answer")]) * 1000,
               statistics.median(wall[(mode, "jsonl")]) * 1000, ratio, TARGET,
               "" if met else "!"))
    print("target met" if all_met else "! marks a target not met")


if __name__ == "__main__":
    main()
