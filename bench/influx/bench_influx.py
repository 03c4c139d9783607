#!/usr/bin/env python3
"""adcdecode --influx against the pipeline a user would write, on a private InfluxDB 1.x.

Usage: bench_influx.py [PATH-TO-ADCDECODE] [--runs N] [--lines N] [--live-seconds S]

1. Throughput: a capture of --lines lines (1,000,000) of 8 channels, in mode temp, stored
   (a) by `adcdecode -f influx CAPTURE | curl --data-binary @- URL` (one request) and
   (b) by `adcdecode --influx URL CAPTURE`, each into a fresh database, in alternation; the
   median wall times, their ratio (target: at most 1.5) and the points stored (all of them).
2. The live path: a converter on a pseudo-terminal sending 1,000 lines a second on 8
   channels for --live-seconds (10), read by `adcdecode -m temp` with the output to
   /dev/null, alone, with --influx and, where mosquitto is installed, with --publish at QoS 1:
   the CPU time of adcdecode (user + system) as a percentage of one core.
"""
import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
# The tests' InfluxDB on 127.0.0.1, with a configuration of its own.
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "influx"))
import influx_test  # noqa: E402
from influx_test import Influx, free_port  # noqa: E402


def count(influx, db):
    result = influx.query('SELECT count("value") FROM adc', db)
    series = result["results"][0].get("series", [])
    return sum(s["values"][0][1] for s in series)


def throughput(adcdecode, influx, capture, runs):
    times = {"pipeline": [], "--influx": []}
    stored = {}
    for run in range(runs):
        for name in times:
            db = "bench_%s_%d" % ("pipe" if name == "pipeline" else "direct", run)
            influx.query("CREATE DATABASE " + db)
            url = influx.write_url(db)
            begin = time.perf_counter()
            if name == "pipeline":
                subprocess.run("'%s' -m temp -f influx '%s' | curl -sS --fail --data-binary @- "
                               "'%s&precision=ns'" % (adcdecode, capture, url), shell=True)
            else:
                subprocess.run([adcdecode, "-m", "temp", "--influx", url, capture],
                               stdout=subprocess.DEVNULL)
            times[name].append(time.perf_counter() - begin)
            stored[name] = count(influx, db)
            influx.query("DROP DATABASE " + db)
    return {name: statistics.median(t) for name, t in times.items()}, stored


def live_cpu(adcdecode, extra, seconds, rate=1000):
    master, slave = os.openpty()
    path = os.ttyname(slave)
    program = subprocess.Popen([adcdecode, "-m", "temp", *extra, path],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(0.3)
    begin = time.monotonic()
    n = 0
    while time.monotonic() - begin < seconds:
        os.write(master, b"#ADC,%d,%04d\r\n" % (1 + n % 8, (n * 7) % 1024))
        n += 1
        time.sleep(max(0.0, begin + n / rate - time.monotonic()))
    time.sleep(0.3)
    program.send_signal(signal.SIGTERM)
    _, _, usage = os.wait4(program.pid, 0)
    os.close(master)
    os.close(slave)
    return 100.0 * (usage.ru_utime + usage.ru_stime) / (time.monotonic() - begin)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("adcdecode", nargs="?", default="build/adcdecode/adcdecode")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--lines", type=int, default=1_000_000)
    parser.add_argument("--live-seconds", type=float, default=10)
    args = parser.parse_args()
    adcdecode = os.path.abspath(args.adcdecode)
    influx_test.INFLUXD = shutil.which("influxd") or "/usr/bin/influxd"
    with tempfile.TemporaryDirectory(prefix="bench-influx-") as folder:
        # The pipeline's one request holds every point: more than the default 25 MB.
        influx = Influx(folder, max_body=0)
        influx.start()
        try:
            capture = os.path.join(folder, "capture.txt")
            with open(capture, "wb") as f:
                for n in range(args.lines):
                    f.write(b"#ADC,%d,%04d\r\n" % (1 + n % 8, (n * 7) % 1024))
            medians, stored = throughput(adcdecode, influx, capture, args.runs)
            for name, seconds in medians.items():
                print("%-10s %7.2f s  %d points stored of %d" % (name, seconds, stored[name],
                                                               args.lines))
            print("ratio --influx / pipeline: %.2f (target: at most 1.5)"
                  % (medians["--influx"] / medians["pipeline"]))

            influx.query("CREATE DATABASE live")
            runs = [("alone", []), ("--influx", ["--influx", influx.write_url("live")])]
            broker = None
            if shutil.which("mosquitto") or os.path.exists("/usr/sbin/mosquitto"):
                port = free_port()
                conf = os.path.join(folder, "mosquitto.conf")
                with open(conf, "w") as f:
                    f.write("listener %d 127.0.0.1\nallow_anonymous true\n" % port)
                broker = subprocess.Popen([shutil.which("mosquitto") or "/usr/sbin/mosquitto",
                                           "-c", conf], stdout=subprocess.DEVNULL,
                                          stderr=subprocess.DEVNULL)
                time.sleep(0.5)
                runs.append(("--publish", ["--publish", "mqtt://127.0.0.1:%d/lab" % port]))
            for name, extra in runs:
                print("live, 1,000 lines/s on 8 channels, %-10s %5.2f %% of one core"
                      % (name, live_cpu(adcdecode, extra, args.live_seconds)))
            if broker:
                broker.terminate()
                broker.wait()
        finally:
            influx.stop()


if __name__ == "__main__":
    sys.exit(main())
