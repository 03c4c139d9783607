#!/usr/bin/env python3
"""Times adcdecode --publish on a capture of 1,000,000 reading lines to a local Mosquitto
broker (or RabbitMQ), at QoS 0 and QoS 1, side by side with what a user would otherwise write:
adcdecode --format jsonl piped into mosquitto_pub -l (one connection, a message per line) at
QoS 0, and into an MQTT.js script (jsonl_publish.js, Debian node-mqtt) that publishes each
line at QoS 1 with WINDOW messages unacknowledged at QoS 1 (mosquitto_pub -l 2.0 quits before
its QoS 1 queue is sent, so it is shown but is no yardstick there).

Usage: bench/publish/bench_publish.py [PATH-TO-ADCDECODE] [--runs N] [--lines N] [--mode M]
                                      [--broker mosquitto|rabbitmq] [--window N]
The program defaults to build/adcdecode/adcdecode; build it first, for example with
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo && cmake --build build

The broker is started here on a free port of 127.0.0.1 with its default limits (anonymous
clients allowed, $SYS counters every second), with no subscriber. The commands run in turn,
round after round, so that a busy machine slows all of them alike; each figure is the median
of the rounds (the minimum beside it). After each run the broker's count of PUBLISH packets
received tells how many readings reached it, so that a command that loses readings shows it.
With --broker rabbitmq a RabbitMQ node with its MQTT plugin is started instead (as the tests
start it), which has no $SYS counters: there adcdecode's exit status (every reading
acknowledged) and the script's count of acknowledgements tell what arrived.
Targets: adcdecode --publish takes at most the yardstick's time at both QoS, with every
reading delivered.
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


def run_once(command, port, broker, counted, readings):
    """Wall time, readings that reached the broker, and the broker's processor time while the
    command ran: a broker busy all along is what limits the command. Without the broker's
    counters (`counted` false), what the command itself says: all delivered (adcdecode's
    status 0 or 1), the count the script prints, or nothing known (None)."""
    before = publishes_received(port) if counted else 0
    broker_before = processor_seconds(broker.pid)
    start = time.perf_counter()
    done = subprocess.run(command, shell=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    broker_busy = processor_seconds(broker.pid) - broker_before
    if done.returncode not in (0, 1):  # 1: the capture's damaged value fields
        sys.exit("failed (%d): %s\n%s" % (done.returncode, command, done.stderr[-2000:]))
    if counted:
        return elapsed, publishes_received(port) - before, broker_busy
    if "--publish" in command:
        return elapsed, readings, broker_busy
    printed = done.stdout.split()
    return elapsed, int(printed[-1]) if printed else None, broker_busy


def start_rabbitmq(folder):
    """A RabbitMQ node as the tests start it; its process, MQTT port and the node itself."""
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                    "tests", "publish"))
    import rabbitmq_test  # noqa: E402
    rabbitmq_test.RABBITMQ_SERVER = "/usr/lib/rabbitmq/bin/rabbitmq-server"
    node = rabbitmq_test.RabbitMq(folder)
    node.start()
    return node.process, node.port, node


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("program", nargs="?", default="build/adcdecode/adcdecode")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--lines", type=int, default=1_000_000)
    parser.add_argument("--mode", default="temp")
    parser.add_argument("--broker", choices=("mosquitto", "rabbitmq"), default="mosquitto")
    parser.add_argument("--window", type=int, default=1000,
                        help="the yardstick's unacknowledged messages at QoS 1")
    args = parser.parse_args()
    if not os.access(args.program, os.X_OK):
        sys.exit("no program at %s: build adcdecode first (see --help)" % args.program)
    program = os.path.abspath(args.program)

    folder = tempfile.mkdtemp(prefix="bench-publish-")
    broker = node = None
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "jsonl_publish.js")
    try:
        capture = os.path.join(folder, "capture.log")
        make_capture(capture, args.lines)
        records = subprocess.run([program, "--mode", args.mode, "--format", "jsonl", capture],
                                 capture_output=True).stdout.splitlines()
        readings = sum(1 for r in records if b'"type":"ADC"' in r and b'"error":null' in r)
        counted = args.broker == "mosquitto"
        user = ""
        if counted:
            broker, port = start_broker(folder)
            credentials = ""
        else:
            broker, port, node = start_rabbitmq(folder)
            user = "ann@"
            credentials = "-u ann -P ann-pw"
            os.environ["ADCDECODE_MQTT_PASSWORD"] = "ann-pw"
        url = "mqtt://%s127.0.0.1:%d/bench" % (user, port)
        commands = {}
        for qos in (0, 1):
            commands["adcdecode --publish, QoS %d" % qos] = (
                qos, "%s --mode %s --qos %d --publish %s %s" % (program, args.mode, qos, url,
                                                                capture))
            commands["jsonl | mosquitto_pub -l, QoS %d" % qos] = (
                qos, "%s --mode %s --format jsonl %s | mosquitto_pub -h 127.0.0.1 -p %d %s "
                "-t bench/all -l -q %d" % (program, args.mode, capture, port, credentials, qos))
        commands["jsonl | MQTT.js, QoS 1"] = (
            1, "%s --mode %s --format jsonl %s | NODE_PATH=/usr/share/nodejs node %s "
            "mqtt://%s127.0.0.1:%d bench/all %d" % (
                program, args.mode, capture, script,
                "ann:ann-pw@" if not counted else "", port, args.window))
        times = {name: [] for name in commands}
        received = {name: [] for name in commands}
        busy = {name: [] for name in commands}
        for _ in range(args.runs):
            for name, (_, command) in commands.items():
                elapsed, count, broker_busy = run_once(command, port, broker, counted,
                                                       readings)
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
                "?" if None in received[name] else "%d of %d" % (min(received[name]), readings),
                100 * statistics.median(b / t for b, t in zip(busy[name], times[name]))))
        for qos, yardstick in ((0, "jsonl | mosquitto_pub -l, QoS 0"),
                               (1, "jsonl | MQTT.js, QoS 1")):
            ours = statistics.median(times["adcdecode --publish, QoS %d" % qos])
            pipe = statistics.median(times[yardstick])
            print("QoS %d: adcdecode --publish takes %.2f x the time of %s" % (qos, ours / pipe,
                                                                            yardstick))
    finally:
        if node:
            node.stop()
        elif broker:
            broker.terminate()
            broker.wait()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
