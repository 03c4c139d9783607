#!/usr/bin/env python3
"""adcdecode's InfluxDB points against a real InfluxDB 1.x started by the tests, and against
HTTP servers of the tests' own that answer as a proxy or a busy server may.

Usage: influx_test.py ADCDECODE INFLUXD [unittest arguments]

Each server runs on 127.0.0.1 on free ports, from a configuration made here: its meta, data
and WAL folders under the test's folder, reporting off and every listener but HTTP off. Every
test writes to a database of its own and counts what InfluxDB stored, read back with /query:
InfluxDB keeps one point per series and time, so a point that shares one with another is
lost without an error.
"""
import base64
import email.utils
import http.server
import json
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from support.ports import free_port  # noqa: E402
from support.servers import ServerProcess, listening, make_ca, make_certificate  # noqa: E402

ADCDECODE = None
INFLUXD = None


class Influx(ServerProcess):
    """One influxd; with `auth`, HTTP authentication on and an admin user "ann"; requests up
    to `max_body` bytes (0: any size)."""

    def __init__(self, folder, auth=False, max_body=25_000_000, tls=None):
        super().__init__(folder, "influxd", "influxd.log")
        self.port = free_port()
        self.auth = auth
        self.config = os.path.join(folder, "influxdb.conf")
        with open(self.config, "w") as conf:
            conf.write("""reporting-disabled = true
bind-address = "127.0.0.1:%d"
[meta]
  dir = "%s/meta"
[data]
  dir = "%s/data"
  wal-dir = "%s/wal"
  query-log-enabled = false
[http]
  enabled = true
  bind-address = "127.0.0.1:%d"
  auth-enabled = %s
  log-enabled = false
  max-body-size = %d
%s
[monitor]
  store-enabled = false
[subscriber]
  enabled = false
[continuous_queries]
  enabled = false
[[graphite]]
  enabled = false
[[udp]]
  enabled = false
[[collectd]]
  enabled = false
[[opentsdb]]
  enabled = false
""" % (free_port(), folder, folder, folder, self.port, "true" if auth else "false", max_body,
       'https-enabled = true\n  https-certificate = "%s"\n  https-private-key = "%s"' % tls
       if tls else ""))
        self.tls = tls

    def start(self):
        self.start_program([INFLUXD, "-config", self.config])
        self.wait_ready(self.answers, 20)
        if self.auth and not getattr(self, "admin_made", False):
            self.query("CREATE USER ann WITH PASSWORD 'ann-pw' WITH ALL PRIVILEGES", auth=False)
            self.admin_made = True

    def answers(self):
        """True when the server takes requests: /ping answers, or over https, it listens."""
        if self.tls:
            return listening(self.port)
        with urllib.request.urlopen(self.base() + "/ping", timeout=1) as answer:
            return answer.status == 204

    def stop(self):
        self.end(20)

    def base(self):
        return "http://127.0.0.1:%d" % self.port

    def write_url(self, db, user=None):
        return "http://%s127.0.0.1:%d/write?db=%s" % (user + "@" if user else "", self.port, db)

    def query(self, q, db=None, auth=True):
        params = {"q": q}
        if db:
            params["db"] = db
        data = urllib.parse.urlencode(params).encode()
        request = urllib.request.Request(self.base() + "/query", data=data)
        if self.auth and auth:
            request.add_header("Authorization", "Basic " + base64.b64encode(b"ann:ann-pw").decode())
        with urllib.request.urlopen(request, timeout=60) as answer:
            return json.loads(answer.read())

    def new_database(self):
        self.databases = getattr(self, "databases", 0) + 1
        name = "db%d" % self.databases
        self.query("CREATE DATABASE " + name)
        return name

    def post(self, db, body):
        """What a user's `curl --data-binary @-` does: one request with every point."""
        request = urllib.request.Request(self.write_url(db) + "&precision=ns", data=body)
        with urllib.request.urlopen(request, timeout=300) as answer:
            return answer.status

    def points(self, db):
        """Every stored point: (channel, mode, value, answer, time)."""
        result = self.query('SELECT "value","answer","channel","mode" FROM adc', db=db)
        rows = []
        for series in result["results"][0].get("series", []):
            columns = series["columns"]
            for values in series["values"]:
                row = dict(zip(columns, values))
                rows.append((row["channel"], row["mode"], row["value"], row["answer"],
                             row["time"]))
        return rows


class FakeInflux:
    """An HTTP server on 127.0.0.1 in a thread of the test's own. `answer(number, body)` gives
    the answer to the request `number` (0: the start's empty write): (status, headers, body),
    where a body of None is HUGE_BODY. Each request is kept as (monotonic time, body); the
    points of the requests answered 2xx are those the server "stored"."""

    HUGE_LENGTH = 100_000_000_000  # what the huge body's Content-Length says
    HUGE_SENT = 256 * 1024 * 1024  # what the server sends of it at most, then it hangs up

    def __init__(self, answer):
        self.answer = answer
        self.requests = []
        self.stored = []
        self.huge_sent = 0
        self.lock = threading.Lock()
        fake = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
                with fake.lock:
                    number = len(fake.requests)
                    fake.requests.append((time.monotonic(), body))
                status, headers, text = fake.answer(number, body)
                if 200 <= status < 300:
                    with fake.lock:
                        fake.stored += body.splitlines()
                self.send_response(status)
                for name, value in headers.items():
                    self.send_header(name, value)
                if text is None:
                    self.send_header("Content-Length", str(fake.HUGE_LENGTH))
                    self.end_headers()
                    self.send_huge()
                    return
                self.send_header("Content-Length", str(len(text)))
                self.end_headers()
                self.wfile.write(text)

            def send_huge(self):
                chunk = b"x" * 65536
                try:
                    while fake.huge_sent < fake.HUGE_SENT:
                        self.wfile.write(chunk)
                        with fake.lock:
                            fake.huge_sent += len(chunk)
                except OSError:
                    pass
                self.close_connection = True

            def log_message(self, *args):
                pass

        self.port = free_port()
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", self.port), Handler)
        self.server.daemon_threads = True
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def url(self):
        return "http://127.0.0.1:%d/write?db=lab" % self.port

    def close(self):
        self.server.shutdown()
        self.server.server_close()

    def writes(self):
        """The requests after the start's check."""
        with self.lock:
            return self.requests[1:]


def answers(*first, then=(204, {}, b"")):
    """The answer function of a FakeInflux: the answers `first` to the first requests in turn
    (the start's check being the first), then `then` to every other."""
    return lambda number, body: first[number] if number < len(first) else then


NO_CONTENT = (204, {}, b"")


def capture_lines(count):
    """A capture of `count` lines: eight channels, the values of a 10-bit converter that
    repeat, and now and then a line that is no reading or has no integer."""
    lines = []
    for n in range(count):
        if n % 97 == 13:
            lines.append(b"#ADC,1,abc")
        elif n % 101 == 7:
            lines.append(b"hello")
        else:
            lines.append(b"#ADC,%d,%04d" % (1 + n % 8, (n * 7) % 1024))
    return lines


def expected_points(lines, mode="temp", args=()):
    """(channel, value, answer) of each reading, as adcdecode's own jsonl records say."""
    out = subprocess.run([ADCDECODE, "-m", mode, "-f", "jsonl", "--decimal", ".", *args],
                         input=b"\n".join(lines) + b"\n", capture_output=True).stdout
    points = []
    for record in out.splitlines():
        member = json.loads(record)
        if member["value"] is not None:
            points.append((member["channel"], member["value"], member["answer"]))
    return sorted(points)


def stored(points):
    return sorted((channel, value, answer) for channel, _, value, answer, _ in points)


class Server(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory(prefix="adcdecode-influx-")
        cls.influx = Influx(cls.folder.name)
        cls.influx.start()
        cls.lines = capture_lines(100_060)
        cls.capture = os.path.join(cls.folder.name, "capture.txt")
        with open(cls.capture, "wb") as f:
            f.write(b"\r\n".join(cls.lines) + b"\r\n")
        cls.expected = expected_points(cls.lines)

    @classmethod
    def tearDownClass(cls):
        cls.influx.stop()
        cls.folder.cleanup()

    def adcdecode(self, *args, stdin=None, env=None):
        return subprocess.run([ADCDECODE, *args], stdin=stdin, capture_output=True,
                              env=dict(os.environ, LC_ALL="C", **(env or {})), timeout=600)

    # --- The points of --format influx, sent as a user would -------------------------------

    def test_every_reading_of_a_capture_is_a_point(self):
        """The runs that lost almost every point: a file, a pipe, with and without times."""
        cases = [
            ("file, epoch times", ["-t", "epoch", self.capture], None),
            ("file without times", [self.capture], None),
            ("pipe, epoch times", ["-t", "epoch"], self.capture),
            ("pipe without times", [], self.capture),
            ("the file twice", [self.capture, self.capture], None),
        ]
        for name, args, stdin_path in cases:
            with self.subTest(name):
                stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
                run = self.adcdecode("-m", "temp", "-f", "influx", *args, stdin=stdin)
                if stdin_path:
                    stdin.close()
                self.assertEqual(run.returncode, 1, run.stderr)  # the lines without an integer
                db = self.influx.new_database()
                self.assertEqual(self.influx.post(db, run.stdout), 204)
                points = self.influx.points(db)
                copies = 2 if name == "the file twice" else 1
                self.assertEqual(stored(points), sorted(self.expected * copies))
                times = [p[4] for p in points]
                self.assertEqual(len(set(times)), len(times), "one time for each point")

    def test_points_of_one_read_follow_each_other_by_a_nanosecond(self):
        run = subprocess.run([ADCDECODE, "-m", "temp", "-f", "influx", "-t", "epoch"],
                             input=b"#ADC,1,0271\n#ADC,1,1023\n#ADC,2,0271\n", capture_output=True,
                             env=dict(os.environ, ADC_TEST_CLOCK="1798013643512345"))
        times = [int(line.rsplit(b" ", 1)[1]) for line in run.stdout.splitlines()]
        start = 1798013643512345000
        self.assertEqual(times, [start, start + 1, start + 2])
        db = self.influx.new_database()
        self.influx.post(db, run.stdout)
        self.assertEqual(len(self.influx.points(db)), 3)

    def test_channels_that_need_escapes_are_read_back(self):
        lines = [b"#ADC, ,0271", b"#ADC,,,0272", b"#ADC,=,0273", b"#ADC,\xc3\xa9,0274",
                 b"#ADC,\",0275", b"#ADC,,0276"]
        run = subprocess.run([ADCDECODE, "-m", "v1024", "-f", "influx", "--decimal", "."],
                             input=b"\n".join(lines) + b"\n", capture_output=True)
        self.assertEqual((run.returncode, run.stderr), (0, b""))
        db = self.influx.new_database()
        self.assertEqual(self.influx.post(db, run.stdout), 204)
        channels = sorted(p[0] or "" for p in self.influx.points(db))
        # "#ADC,,,0272" and "#ADC,,0276" have no channel (a "," there means none): InfluxDB
        # shows the missing tag as empty.
        self.assertEqual(channels, sorted(["", " ", "=", "\u00e9", "\"", ""]))
        self.assertEqual({p[1] for p in self.influx.points(db)}, {"v1024"})

    def test_channels_influxdb_refuses_are_left_out_with_one_message(self):
        lines = [b"#ADC,\\,0271", b"#ADC,1,0271", b"#ADC,\xe9,0271", b"#ADC,\\,0272",
                 b"#ADC,\xff,0272", b"#ADC,2,0272"]
        run = subprocess.run([ADCDECODE, "-m", "temp", "-f", "influx"],
                             input=b"\n".join(lines) + b"\n", capture_output=True)
        self.assertEqual(run.returncode, 1)
        messages = run.stderr.decode().splitlines()
        self.assertEqual(len(messages), 2, messages)
        self.assertIn("a channel that is a backslash", messages[0])
        self.assertIn("a channel that is not UTF-8", messages[1])
        db = self.influx.new_database()
        self.assertEqual(self.influx.post(db, run.stdout), 204, "no line the server refuses")
        self.assertEqual(sorted(p[0] for p in self.influx.points(db)), ["1", "2"])

    def test_a_live_terminal_one_line_per_read(self):
        """A converter on a serial line at 8,000 lines a second, each line a read of its own."""
        master, slave = os.openpty()
        path = os.ttyname(slave)
        db = self.influx.new_database()
        # Into a file: a pipe nobody reads while the lines are written would stall the program.
        out_path = os.path.join(self.folder.name, "live.out")
        out_file = open(out_path, "wb")
        program = subprocess.Popen(
            [ADCDECODE, "-m", "temp", "-f", "influx", "--influx", self.influx.write_url(db), path],
            stdout=out_file, stderr=subprocess.PIPE)
        time.sleep(0.5)  # until the terminal is in raw mode
        lines = [b"#ADC,%d,%04d" % (1 + n % 8, n % 1024) for n in range(8000)]
        begin = time.monotonic()
        for n, line in enumerate(lines):
            os.write(master, line + b"\r\n")
            if n % 80 == 79:
                time.sleep(max(0.0, begin + (n + 1) / 8000 - time.monotonic()))
        time.sleep(0.5)
        program.send_signal(signal.SIGTERM)
        _, err = program.communicate(timeout=60)
        out_file.close()
        with open(out_path, "rb") as f:
            out = f.read()
        os.close(master)
        os.close(slave)
        self.assertEqual(program.returncode, 0, err)
        self.assertEqual(len(out.splitlines()), len(lines))
        other = self.influx.new_database()
        self.influx.post(other, out)
        self.assertEqual(len(self.influx.points(other)), len(lines), "-f influx")
        self.assertEqual(len(self.influx.points(db)), len(lines), "--influx")

    # --- --influx ---------------------------------------------------------------------------

    def test_influx_writes_every_reading_and_the_output_stays(self):
        db = self.influx.new_database()
        run = self.adcdecode("-m", "temp", "--influx", self.influx.write_url(db), self.capture)
        self.assertEqual(run.returncode, 1, run.stderr)
        self.assertEqual(len(run.stdout.splitlines()), len(self.lines), "the answers")
        self.assertEqual(stored(self.influx.points(db)), self.expected)

    def test_influx_stores_what_count_and_channel_keep(self):
        """All lines in one read: the points are the records the output keeps, no more."""
        lines = b"".join(b"#ADC,%d,%04d\n" % (1 + i % 2, 271 + i) for i in range(10))
        for name, args, count in [("--count 3", ["--count", "3"], 3),
                                  ("--channel 2 --count 2", ["--channel", "2", "--count", "2"], 2)]:
            with self.subTest(name):
                db = self.influx.new_database()
                run = subprocess.run([ADCDECODE, "-m", "temp", *args, "--influx",
                                      self.influx.write_url(db)], input=lines,
                                     capture_output=True)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual(len(run.stdout.splitlines()), count)
                self.assertEqual(len(self.influx.points(db)), count)

    def test_influx_refuses_a_wrong_database_before_reading_a_line(self):
        for name, url, message in [
            ("no such database", self.influx.write_url("missing"), b"refused (HTTP 404)"),
            ("no such endpoint", self.influx.base() + "/api/v2/write?org=o&bucket=b",
             b"refused (HTTP 404)"),
            # InfluxDB 1.x answers 500 for it.
            ("no such retention policy", self.influx.write_url(self.influx.new_database()) +
             "&rp=nosuch", b"refused (HTTP 500): retention policy not found: nosuch"),
        ]:
            with self.subTest(name):
                args = ["-m", "temp", "--influx", url]
                if "v2" in url:
                    token = os.path.join(self.folder.name, "token")
                    with open(token, "w") as f:
                        f.write("t0ken\n")
                    os.chmod(token, 0o600)
                    args += ["--influx-token-file", token]
                # Standard input stays open and empty: a run that waited for lines would hang.
                program = subprocess.Popen([ADCDECODE, *args], stdin=subprocess.PIPE,
                                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                status = program.wait(30)
                err = program.stderr.read()
                program.stdin.close()
                self.assertEqual(status, 2, err)
                self.assertIn(message, err)
                self.assertEqual(program.stdout.read(), b"")

    def test_a_restarted_server_loses_nothing(self):
        """A paced run through a pipe while the server stops for two seconds."""
        db = self.influx.new_database()
        program = subprocess.Popen([ADCDECODE, "-m", "rt", "--influx", self.influx.write_url(db),
                                    "--influx-drain-timeout", "60"],
                                   stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE)
        total = 3000
        for n in range(total):
            program.stdin.write(b"#ADC,%d,%04d\n" % (1 + n % 4, n % 1024))
            program.stdin.flush()
            if n == 1000:
                self.influx.stop()
            if n == 2000:
                self.influx.start()
            time.sleep(0.001)
        program.stdin.close()
        err = program.stderr.read()
        self.assertEqual(program.wait(120), 0, err)
        self.assertIn(b"retrying", err)
        self.assertIn(b"writing again", err)
        self.assertEqual(len(self.influx.points(db)), total)

    def test_a_server_that_never_answers_ends_with_status_3(self):
        url = "http://127.0.0.1:%d/write?db=lab" % free_port()
        run = subprocess.run([ADCDECODE, "-m", "temp", "--influx", url, "--influx-drain-timeout",
                              "0.5"], input=b"#ADC,1,0271\n#ADC,2,0271\n", capture_output=True,
                             timeout=60)
        self.assertEqual(run.returncode, 3, run.stderr)
        self.assertIn(b"the readings wait in memory", run.stderr)
        self.assertIn(b"2 readings not written by the end", run.stderr)

    def test_points_refused_by_the_server_are_told_once_with_its_text(self):
        db = self.influx.new_database()
        # "value" of another type in this series and shard: every point of it conflicts.
        self.influx.post(db, b'adc,channel=1,mode=temp value="text" %d\n' % time.time_ns())
        lines = [b"#ADC,%d,0271" % (1 + n % 2) for n in range(12000)]
        run = subprocess.run([ADCDECODE, "-m", "temp", "--influx", self.influx.write_url(db)],
                             input=b"\n".join(lines) + b"\n", capture_output=True, timeout=120)
        self.assertEqual(run.returncode, 3, run.stderr)
        err = run.stderr.decode()
        self.assertEqual(err.count("refused (HTTP 400): partial write: field type conflict"), 1,
                         err)
        # What InfluxDB kept of the partial writes is delivered, the "dropped=N" refused.
        kept = len(self.influx.points(db)) - 1
        self.assertIn("%d readings refused by the server" % (len(lines) - kept), err)

    def test_config_file_gives_the_options_and_the_command_line_wins(self):
        db = self.influx.new_database()
        config = os.path.join(self.folder.name, "logger.conf")
        with open(config, "w") as f:
            f.write("# the bench converter\n\nmode v1024\n--format=jsonl\n"
                    "influx %s\ninflux-drain-timeout 5\ninput %s\n"
                    % (self.influx.write_url(db), self.capture))
        run = self.adcdecode("--config", config, "--format", "influx")
        self.assertEqual(run.returncode, 1, run.stderr)
        self.assertTrue(run.stdout.startswith(b"adc,"), "the command line's format")
        self.assertEqual(stored(self.influx.points(db)),
                         expected_points(self.lines, mode="v1024"))


class BodyLimit(unittest.TestCase):
    """An InfluxDB that takes requests of at most 16 KiB (max-body-size): larger batches are
    answered 413 and go again in parts small enough."""

    def test_every_reading_is_written_in_parts(self):
        with tempfile.TemporaryDirectory(prefix="adcdecode-influx-limit-") as folder:
            influx = Influx(folder, max_body=16384)
            influx.start()
            try:
                db = influx.new_database()
                total = 3000
                run = subprocess.run(
                    [ADCDECODE, "-m", "rt", "--influx", influx.write_url(db)],
                    input=b"".join(b"#ADC,%d,%04d\n" % (1 + n % 4, n % 1024)
                                   for n in range(total)),
                    capture_output=True, timeout=120)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertIn(b"HTTP 413", run.stderr)
                self.assertEqual(len(influx.points(db)), total)
            finally:
                influx.stop()


class FakeServers(unittest.TestCase):
    """Answers that InfluxDB itself seldom gives, from a proxy in front of it or a busy server:
    each test's own FakeInflux."""

    def fake(self, answer):
        server = FakeInflux(answer)
        self.addCleanup(server.close)
        return server

    def run_readings(self, server, count, *args):
        """adcdecode writing `count` readings (one point each) to `server`."""
        lines = b"".join(b"#ADC,%d,%04d\n" % (1 + n % 8, n % 1024) for n in range(count))
        return subprocess.run([ADCDECODE, "-m", "rt", "--influx", server.url(), *args],
                              input=lines, capture_output=True, timeout=120)

    def run_with_input_open(self, server):
        """adcdecode with a standard input that stays open and empty: (status, stdout,
        stderr) of a run that ends before reading a line; a run that waits for one fails."""
        program = subprocess.Popen([ADCDECODE, "-m", "rt", "--influx", server.url()],
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        try:
            status = program.wait(30)
        finally:
            program.kill()
            program.stdin.close()
        out, err = program.stdout.read(), program.stderr.read()
        program.stdout.close()
        program.stderr.close()
        return status, out, err

    def test_busy_answers_are_sent_again_after_their_retry_after(self):
        total = 3000
        cases = [
            # name, status, its Retry-After when answered, busy answers, the least wait (s),
            # further arguments
            ("429, seconds", 429, lambda: "2", 2, 1.8, []),
            ("429, an HTTP date", 429,
             lambda: email.utils.formatdate(time.time() + 3, usegmt=True), 2, 1.5, []),
            ("503, seconds", 503, lambda: "2", 2, 1.8, []),
            # Bounded by 30 s and by the drain's end: the retry comes before the run gives up.
            ("503 asking for an hour", 503, lambda: "3600", 1, 1.5,
             ["--influx-drain-timeout", "3"]),
        ]
        for name, status, retry_after, busy, least, args in cases:
            with self.subTest(name):
                def answer(number, body, status=status, retry_after=retry_after, busy=busy):
                    if 1 <= number <= busy:
                        return (status, {"Retry-After": retry_after()}, b'{"error":"busy"}')
                    return NO_CONTENT
                server = self.fake(answer)
                run = self.run_readings(server, total, *args)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertIn(b"HTTP %d: busy; retrying" % status, run.stderr)
                self.assertEqual(len(server.stored), total)
                times = [when for when, _ in server.writes()]
                self.assertEqual(len(times), busy + 1)
                for before, after in zip(times, times[1:]):
                    self.assertGreaterEqual(after - before, least)

    def test_the_back_off_leaves_an_attempt_before_the_drain_gives_up(self):
        """Attempts 1 s and 2 s apart: the next one, at 3 s, would come after the drain's end
        at 2.5 s; it is made before it instead, and the server takes the batch then."""
        busy = (503, {}, b"Service Unavailable")
        server = self.fake(answers(busy, busy, busy))
        run = self.run_readings(server, 100, "--influx-drain-timeout", "2.5")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn(b"writing again", run.stderr)
        self.assertEqual(len(server.stored), 100)

    def test_a_batch_too_large_is_sent_in_parts(self):
        too_large = (413, {}, b'{"error":"Request Entity Too Large"}')
        cases = [
            # name, the largest body taken, readings, status
            ("a limit of 4,000 bytes", 4000, 3000, 0),
            ("each point over the limit", 20, 100, 3),
        ]
        for name, limit, total, status in cases:
            with self.subTest(name):
                server = self.fake(
                    lambda number, body, limit=limit: too_large if len(body) > limit
                    else NO_CONTENT)
                run = self.run_readings(server, total)
                err = run.stderr.decode()
                self.assertEqual(run.returncode, status, err)
                self.assertIn("HTTP 413: Request Entity Too Large; sending the batches in halves",
                              err)
                if status == 0:
                    self.assertEqual(len(server.stored), total)
                else:
                    self.assertEqual(server.stored, [])
                    self.assertEqual(err.count("refused (HTTP 413)"), 1, err)
                    self.assertIn("%d readings refused by the server" % total, err)

    def test_only_the_start_of_a_body_is_read(self):
        """A Content-Length of 100 GB: adcdecode reads a few KiB and hangs up."""
        cases = [
            # name, answers, status, message
            ("the start's check refused", answers((404, {}, None)), 2,
             b"refused (HTTP 404): " + b"x" * 200),
            ("the writes taken", answers(NO_CONTENT, then=(200, {}, None)), 0, b""),
        ]
        for name, answer, status, message in cases:
            with self.subTest(name):
                server = self.fake(answer)
                run = self.run_readings(server, 100, "--influx-drain-timeout", "2")
                self.assertEqual(run.returncode, status, run.stderr[:1000])
                self.assertIn(message, run.stderr)
                # What the socket buffers took before adcdecode hung up, at most.
                self.assertLess(server.huge_sent, 32 * 1024 * 1024)
                if status == 0:
                    self.assertEqual(len(server.stored), 100)

    def test_a_redirect_names_where_it_points(self):
        elsewhere = "http://127.0.0.1:1/elsewhere/write?db=lab"
        with self.subTest("at the start: a wrong URL"):
            server = self.fake(answers((301, {"Location": elsewhere}, b"")))
            status, out, err = self.run_with_input_open(server)
            self.assertEqual(status, 2, err)
            self.assertIn(b"redirected (HTTP 301 to %s)" % elsewhere.encode(), err)
            self.assertEqual(out, b"")
        with self.subTest("later: the batch refused"):
            server = self.fake(answers(NO_CONTENT, then=(307, {"Location": elsewhere}, b"")))
            run = self.run_readings(server, 100)
            self.assertEqual(run.returncode, 3, run.stderr)
            self.assertIn(b"refused (HTTP 307 to %s)" % elsewhere.encode(), run.stderr)
            self.assertIn(b"100 readings refused by the server", run.stderr)
            self.assertEqual(len(server.writes()), 1, "not sent again")

    def test_a_start_check_answer_that_names_the_database_or_policy_ends_the_run(self):
        cases = [
            # name, the start's answer, status
            ("500 naming the policy", (500, {}, b'{"error":"retention policy not found: week"}'),
             2),
            ("503 naming the database", (503, {}, b'{"error":"database not found: \\"lab\\""}'),
             2),
            ("a plain 503: waited for", (503, {}, b"Service Unavailable"), 0),
            ("429: waited for", (429, {"Retry-After": "1"}, b"Too Many Requests"), 0),
        ]
        for name, first, status in cases:
            with self.subTest(name):
                server = self.fake(answers(first))
                if status == 2:
                    code, out, err = self.run_with_input_open(server)
                    self.assertEqual((code, out), (2, b""), err)
                    self.assertIn(b"refused (HTTP %d)" % first[0], err)
                else:
                    run = self.run_readings(server, 100)
                    self.assertEqual(run.returncode, 0, run.stderr)
                    self.assertIn(b"the readings wait in memory until it answers", run.stderr)
                    self.assertEqual(len(server.stored), 100)


class Tls(unittest.TestCase):
    """https: the server's certificate, signed by a CA of the test's own for 127.0.0.1."""

    def test_the_certificate_is_checked(self):
        with tempfile.TemporaryDirectory(prefix="adcdecode-influx-tls-") as folder:
            def path(name):
                return os.path.join(folder, name)
            make_ca(folder, "ca")
            make_certificate(folder, "server", "ca", "127.0.0.1", san="IP:127.0.0.1")
            influx = Influx(folder, tls=(path("server.pem"), path("server.key")))
            influx.start()
            try:
                https = "https://127.0.0.1:%d/write?db=lab" % influx.port
                cases = [
                    ("the system's store does not know the CA", [], 2,
                     b"SSL certificate problem"),
                    ("the test's CA", ["--influx-cafile", path("ca.pem")], 2,
                     b"database not found"),
                ]
                for name, args, status, message in cases:
                    with self.subTest(name):
                        result = subprocess.run([ADCDECODE, "-m", "temp", "--influx", https, *args],
                                                input=b"#ADC,1,0271\n", capture_output=True,
                                                timeout=60)
                        self.assertEqual(result.returncode, status, result.stderr)
                        self.assertIn(message, result.stderr)
            finally:
                influx.stop()


class Authentication(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory(prefix="adcdecode-influx-auth-")
        cls.influx = Influx(cls.folder.name, auth=True)
        cls.influx.start()
        cls.influx.query("CREATE DATABASE lab")

    @classmethod
    def tearDownClass(cls):
        cls.influx.stop()
        cls.folder.cleanup()

    def password_file(self, text, mode=0o600):
        self.files = getattr(self, "files", 0) + 1
        path = os.path.join(self.folder.name, "password-%d" % self.files)
        with open(path, "w") as f:
            f.write(text + "\n")
        os.chmod(path, mode)
        return path

    def test_credentials(self):
        url = self.influx.write_url("lab", user="ann")
        cases = [
            ("right password", ["--influx-password-file", self.password_file("ann-pw")], {}, 0,
             b""),
            ("password from the environment", [], {"ADCDECODE_INFLUX_PASSWORD": "ann-pw"}, 0,
             b""),
            ("wrong password", ["--influx-password-file", self.password_file("nope")], {}, 2,
             b"refused (HTTP 401): authorization failed"),
            ("password file others may read",
             ["--influx-password-file", self.password_file("ann-pw", 0o644)], {}, 2,
             b"is readable by"),
            ("no user", [], {}, 2, b"refused (HTTP 401)"),
        ]
        for name, args, env, status, message in cases:
            with self.subTest(name):
                target = url if name != "no user" else self.influx.write_url("lab")
                run = subprocess.run([ADCDECODE, "-m", "temp", "--influx", target, *args],
                                     input=b"#ADC,1,0271\n", capture_output=True, timeout=60,
                                     env=dict(os.environ, **env))
                self.assertEqual(run.returncode, status, run.stderr)
                self.assertIn(message, run.stderr)
                self.assertNotIn(b"ann-pw", run.stderr)
                self.assertEqual(run.stdout, b"14.426 C\n" if status == 0 else b"")


if __name__ == "__main__":
    ADCDECODE, INFLUXD = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
