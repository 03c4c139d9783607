#!/usr/bin/env python3
"""Times adcdecode --publish on a capture of 1,000,000 reading lines to a local Mosquitto
broker, at QoS 0 and QoS 1, side by side with what a user would otherwise write: adcdecode
--format jsonl piped into mosquitto_pub -l (one connection, a message per line).

Usage: bench/publish/bench_publish.py [PATH-TO-ADCDECODE] [--runs N] [--lines N] [--mode M]
The program defaults to build/adcdecode/adcdecode; build it first, for example with
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo && cmake --build build

The broker is started here on a free port of 127.0.0.1 with its default limits (anonymous
clients allowed, $SYS counters every second), with no subscriber. The commands run in turn,
round after round, so that a busy machine slows all of them alike; each figure is the median
of the rounds (the minimum beside it). After each run the broker's count of PUBLISH packets
received tells how many readings reached it, so that a command that loses readings shows it.
Targets: adcdecode --publish at least as fast as the pipeline at QoS 0, and at least 50,000
readings per second at QoS 1.
"""

import argparse
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "adcdecode"))
from bench_adcdecode import make_capture  # noqa: E402  the same capture as adcdecode's bench


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_broker(folder):
    port = free_port()
    config = os.path.join(folder, "mosquitto.conf")
    with open(config, "w") as conf:
        conf.write("listener %d 127.0.0.1\nallow_anonymous true\nsys_interval 1\n" % port)
    broker = subprocess.Popen([shutil.which("mosquitto") or "/usr/sbin/mosquitto", "-c", config],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(100):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.1).close()
            return broker, port
        except OSError:
            time.sleep(0.05)
    sys.exit("mosquitto does not start")


def publishes_received(port):
    """The broker's count of PUBLISH packets received so far (its $SYS counter, published
    every second), once it no longer grows: the broker may still work through its input."""
    def counter():
        done = subprocess.run(["mosquitto_sub", "-h", "127.0.0.1", "-p", str(port), "-C", "2",
                               "-W", "5", "-t", "$SYS/broker/publish/messages/received"],
                              capture_output=True, text=True)
        return int(done.stdout.split()[-1])  # the second: the retained one may be old
    last = counter()
    while True:
        now = counter()
        if now == last:
            return now
        last = now


def processor_seconds(pid):
    """User and system time of a running process so far."""
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def run_once(command, port, broker):
    """Wall time, readings that reached the broker, and the broker's processor time while the
    command ran: a broker busy all along is what limits the command."""
    before = publishes_received(port)
    broker_before = processor_seconds(broker.pid)
    start = time.perf_counter()
    done = subprocess.run(command, shell=True, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    broker_busy = processor_seconds(broker.pid) - broker_before
    if done.returncode not in (0, 1):  # 1: the capture's damaged value fields
        sys.exit("failed (%d): %s\n%s" % (done.returncode, command, done.stderr[-2000:]))
    return elapsed, publishes_received(port) - before, broker_busy


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("program", nargs="?", default="build/adcdecode/adcdecode")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--lines", type=int, default=1_000_000)
    parser.add_argument("--mode", default="temp")
    args = parser.parse_args()
    if not os.access(args.program, os.X_OK):
        sys.exit("no program at %s: build adcdecode first (see --help)" % args.program)
    program = os.path.abspath(args.program)

    folder = tempfile.mkdtemp(prefix="bench-publish-")
    broker = None
    try:
        capture = os.path.join(folder, "capture.log")
        make_capture(capture, args.lines)
        records = subprocess.run([program, "--mode", args.mode, "--format", "jsonl", capture],
                                 capture_output=True).stdout.splitlines()
        readings = sum(1 for r in records if b'"type":"ADC"' in r and b'"error":null' in r)
        broker, port = start_broker(folder)
        url = "mqtt://127.0.0.1:%d/bench" % port
        commands = {}
        for qos in (0, 1):
            commands["adcdecode --publish, QoS %d" % qos] = (
                qos, "%s --mode %s --qos %d --publish %s %s" % (program, args.mode, qos, url,
                                                                capture))
            commands["jsonl | mosquitto_pub -l, QoS %d" % qos] = (
                qos, "%s --mode %s --format jsonl %s | mosquitto_pub -h 127.0.0.1 -p %d "
                "-t bench/all -l -q %d" % (program, args.mode, capture, port, qos))
        times = {name: [] for name in commands}
        received = {name: [] for name in commands}
        busy = {name: [] for name in commands}
        for _ in range(args.runs):
            for name, (_, command) in commands.items():
                elapsed, count, broker_busy = run_once(command, port, broker)
                times[name].append(elapsed)
                received[name].append(count)
                busy[name].append(broker_busy)

        print("%d lines, %d readings (mode %s), %d rounds" % (args.lines, readings, args.mode,
                                                               args.runs))
        print("The pipeline publishes every jsonl record, refused lines and failed value fields")
        print("too; adcdecode only the readings, and its status messages online and offline.")
        print("%-34s %8s %7s %11s %19s %12s" % ("command", "median s", "min s", "readings/s",
                                               "reached the broker", "broker busy"))
        for name in commands:
            median = statistics.median(times[name])
            print("%-34s %8.2f %7.2f %11.0f %19s %11.0f%%" % (
                name, median, min(times[name]), readings / median,
                "%d of %d" % (min(received[name]), readings),
                100 * statistics.median(b / t for b, t in zip(busy[name], times[name]))))
        for qos in (0, 1):
            ours = statistics.median(times["adcdecode --publish, QoS %d" % qos])
            pipe = statistics.median(times["jsonl | mosquitto_pub -l, QoS %d" % qos])
            print("QoS %d: adcdecode --publish takes %.2f x the pipeline's time" % (qos,
                                                                                    ours / pipe))
    finally:
        if broker:
            broker.terminate()
            broker.wait()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
