#!/usr/bin/env python3
"""adcdecode --publish against a real Mosquitto broker started by the tests.

Usage: broker_test.py ADCDECODE MOSQUITTO [unittest arguments]

Each test class starts its own broker on 127.0.0.1, on free ports, from a configuration made
here: a password file (mosquitto_passwd), an ACL that gives the test user "ann" only the
prefix "lab", and a TLS listener whose CA and server certificate (subjectAltName IP:127.0.0.1)
are made with openssl. Subscribers are mosquitto_sub processes writing to files, so that a
slow reader never stalls the broker.
"""
import atexit
import json
import os
import random
import re
import resource
import selectors
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from support.ports import free_port  # noqa: E402
from support.servers import ServerProcess, listening, make_ca, make_certificate, run  # noqa: E402

ADCDECODE = None
MOSQUITTO = None

USERS = {
    "ann": "ann-pw",      # may use lab/#: the test user
    "bob": "bob-pw",      # may use other/# only
    "carol": "carol-pw",  # may publish lab/status only, not the readings
    "watcher": "watcher-pw",
}
ACL = """user ann
topic readwrite lab/#
topic readwrite homeassistant/#
user bob
topic readwrite other/#
user carol
topic readwrite lab/status
user watcher
topic read lab/#
topic read homeassistant/#
"""


def make_certificates(folder):
    """A CA, a server certificate it signs for IP 127.0.0.1 only, a second CA, and a client
    certificate of each CA."""
    for ca in ("ca", "other-ca"):
        make_ca(folder, ca)
    make_certificate(folder, "server", "ca", "127.0.0.1", san="IP:127.0.0.1")
    # Client certificates: one the broker's CA signed, one of the other CA.
    for client, ca in (("client", "ca"), ("stranger", "other-ca")):
        make_certificate(folder, client, ca, client)


_certificates = None  # the folder of the run's certificates, made once


def copy_certificates(folder):
    """The certificates of make_certificates in folder, made once for every broker of the
    run."""
    global _certificates
    if _certificates is None:
        _certificates = tempfile.mkdtemp(prefix="adcdecode-certificates-")
        atexit.register(shutil.rmtree, _certificates, ignore_errors=True)
        make_certificates(_certificates)
    for name in os.listdir(_certificates):
        shutil.copy(os.path.join(_certificates, name), folder)


class Broker(ServerProcess):
    """One mosquitto with a plain listener, a TLS listener and a TLS listener that requires a
    client certificate of its CA, persistence on (so that a subscriber's session and its queued
    messages outlive a restart by SIGTERM)."""

    def __init__(self, folder):
        super().__init__(folder, "mosquitto", "mosquitto.log")
        self.port = free_port()
        self.tls_port = free_port()
        self.client_cert_port = free_port()
        passwd = os.path.join(folder, "passwd")
        for i, (user, password) in enumerate(USERS.items()):
            flags = ["-b", "-c"] if i == 0 else ["-b"]
            run("mosquitto_passwd", *flags, passwd, user, password)
        with open(os.path.join(folder, "acl"), "w") as acl:
            acl.write(ACL)
        copy_certificates(folder)
        lines = [
            "persistence true",
            "persistence_location %s/" % folder,
            "max_queued_messages 0",
            "allow_anonymous false",
            "password_file %s" % passwd,
            "acl_file %s" % os.path.join(folder, "acl"),
            "listener %d 127.0.0.1" % self.port,
            "listener %d 127.0.0.1" % self.tls_port,
            "cafile %s" % os.path.join(folder, "ca.pem"),
            "certfile %s" % os.path.join(folder, "server.pem"),
            "keyfile %s" % os.path.join(folder, "server.key"),
            "listener %d 127.0.0.1" % self.client_cert_port,
            "cafile %s" % os.path.join(folder, "ca.pem"),
            "certfile %s" % os.path.join(folder, "server.pem"),
            "keyfile %s" % os.path.join(folder, "server.key"),
            "require_certificate true",
        ]
        if os.geteuid() == 0:
            lines.insert(0, "user root")  # to read the test's private files
        self.config = os.path.join(folder, "mosquitto.conf")
        with open(self.config, "w") as conf:
            conf.write("\n".join(lines) + "\n")

    def start(self):
        self.start_program([MOSQUITTO, "-c", self.config])
        self.wait_ready(lambda: listening(self.port, self.tls_port, self.client_cert_port), 10,
                        pause=0.02)

    def stop(self, sig=signal.SIGTERM):
        self.end(10, sig)

    def url(self, user="ann", tls=False, host="127.0.0.1", prefix="lab", client_cert=False):
        scheme, port = ("mqtts", self.tls_port) if tls else ("mqtt", self.port)
        if client_cert:
            scheme, port = "mqtts", self.client_cert_port
        return "%s://%s@%s:%d/%s" % (scheme, user, host, port, prefix)


class Subscriber:
    """mosquitto_sub writing "RETAIN TOPIC PAYLOAD" lines to a file."""

    def __init__(self, broker, topic="lab/#", qos=2, session=None):
        self.broker = broker
        self.path = tempfile.mktemp(dir=broker.folder, suffix=".sub")
        user, password = getattr(broker, "watcher", ("watcher", USERS["watcher"]))
        command = ["mosquitto_sub", "-V", "mqttv311", "-h", "127.0.0.1", "-p", str(broker.port),
                   "-u", user, "-P", password, "-t", topic, "-t", "lab/probe", "-q", str(qos),
                   "-F", "%r %t %p"]
        if session:
            command += ["-c", "-i", session]
        self.out = open(self.path, "wb")
        self.process = subprocess.Popen(command, stdout=self.out, stderr=subprocess.DEVNULL)
        self.parsed = []  # the messages of the file's complete lines so far
        self.read_up_to = 0
        self.numbers = set()  # the line numbers of the first `numbered` messages
        self.numbered = 0
        self.sync()

    def sync(self):
        """Until a probe published now arrives: the subscription stands, and every message
        that the broker took for this subscriber before the probe has arrived before it (the
        broker keeps each subscriber's messages in order)."""
        deadline = time.monotonic() + 15
        before = len(self.messages())
        probes = set()
        while time.monotonic() < deadline:
            # Published again now and then, in case the subscription did not stand yet.
            probe = ("probe-%d-%f" % (id(self), time.monotonic())).encode()
            probes.add(probe)
            subprocess.run(["mosquitto_pub", "-V", "mqttv311", "-h", "127.0.0.1",
                            "-p", str(self.broker.port),
                            "-u", "ann", "-P", USERS["ann"], "-t", "lab/probe", "-m", probe,
                            "-q", "1"], capture_output=True, check=False)
            again = time.monotonic() + 0.2
            while time.monotonic() < again:
                if any(t == "lab/probe" and p in probes for _, t, p in self.messages()[before:]):
                    return
                time.sleep(0.01)
        raise RuntimeError("the subscriber never received its probe")

    def messages(self):
        """(retained, topic, payload bytes) of every message so far, probes included."""
        with open(self.path, "rb") as f:
            f.seek(self.read_up_to)
            data = f.read()
        complete = data.rfind(b"\n") + 1  # a line still being written waits for its end
        self.read_up_to += complete
        for line in data[:complete].split(b"\n"):
            if not line:
                continue
            retained, topic, payload = line.split(b" ", 2)
            if topic == b"lab/probe" and not payload.startswith(b"probe"):
                continue
            self.parsed.append((retained == b"1", topic.decode(), payload))
        return list(self.parsed)

    def readings(self):
        return [(t, p) for _, t, p in self.messages() if t not in ("lab/probe", "lab/status")]

    def retained(self):
        """{topic: payload} of the retained messages it got, those the broker held for the
        topic when it subscribed (synced: all of them)."""
        return {topic: payload for retained, topic, payload in self.messages() if retained}

    def lines(self):
        """The set of the line numbers of the readings so far (under any prefix: a reading's
        topic never ends in the status topic's level)."""
        messages = self.messages()
        for _, topic, payload in messages[self.numbered:]:
            if topic != "lab/probe" and not topic.endswith("/status"):
                self.numbers.add(json.loads(payload)["line"])
        self.numbered = len(messages)
        return set(self.numbers)

    def wait_for(self, condition, timeout=30.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if condition():
                return True
            time.sleep(0.05)
        return condition()

    def close(self):
        self.process.terminate()
        self.process.wait(10)
        self.out.close()


def topic_level(channel):
    """The topic level of a channel byte string, worked out independently of the program:
    printable ASCII but "/+#%" as it stands, every other byte as %XX, nothing as "%"."""
    if not channel:
        return "%"
    return "".join(chr(b) if 0x20 < b < 0x7F and chr(b) not in "/+#%" else "%%%02X" % b
                   for b in channel)


# The tests' build reads this fake clock (START+STEP microseconds), so that two runs stamp
# their records with the same times.
FAKE_CLOCK = {"ADC_TEST_CLOCK": "1798013643000000+250"}


def adcdecode(*arguments, stdin=b"", env_password=None, timeout=120):
    env = dict(os.environ, **FAKE_CLOCK)
    env.pop("ADCDECODE_MQTT_PASSWORD", None)
    if env_password is not None:
        env["ADCDECODE_MQTT_PASSWORD"] = env_password
    return subprocess.run([ADCDECODE, *arguments], input=stdin, capture_output=True, env=env,
                          timeout=timeout)


# A capture with every decoding outcome: readings in every number form, refused lines, failed
# value fields, and channels that cannot stand as a topic level as they are.
CAPTURE_LINES = [
    b"#ADC,1,0271", b"#ADC,2,$FF", b"#ADC,3,0x1A", b"#ADC,1,-5", b"#ADC,1,+12",
    b"#ADC,1,abc",            # failed value field
    b"#ADC,1,2147483648",     # out of the 32-bit range: failed
    b"#ADC,1,",               # empty value field
    b"hello",                 # not a reading: " Not #"
    b"#XYZ,1,0005",           # " Not ADC"
    b"",                      # empty line
    b"#ADC,/,0001", b"#ADC,+,0002", b"#ADC,#,0003", b"#ADC,%,0004", b"#ADC, ,0005",
    b"#ADC,,0006",            # no channel character
    b"#ADC,\x00,0007",        # NUL as the channel
    b"#ADC,\xe9,0008",        # a byte that is no UTF-8 character
    b"#ADC;4;0100\r",         # CR LF line end, other separators
    b"#ADC,1,1024", b"#ADC,1,0000",
]
CAPTURE = b"\n".join(CAPTURE_LINES) + b"\n"


def expected_readings(mode, extra=(), lines=CAPTURE_LINES):
    """(topic, payload) of the readings of CAPTURE (or other lines), from --format jsonl: the
    records of type ADC without an error, each on PREFIX/level of its channel byte."""
    done = adcdecode("--mode", mode, "--format", "jsonl", *extra,
                     stdin=b"\n".join(lines) + b"\n")
    records = done.stdout.split(b"\n")[:-1]
    assert len(records) == len(lines), done
    expected = []
    for line, record in zip(lines, records):
        member = json.loads(record)
        if member["type"] == "ADC" and member["error"] is None:
            expected.append(("lab/" + topic_level(line[5:6] if line[5:6] != b"," else b""),
                             record))
    return expected


def status_through_an_end(test, broker, prefix, end, more=(), password=USERS["ann"]):
    """The payloads a subscriber of PREFIX/status (a prefix of the test's own, so that nothing
    is retained there yet) sees from before a run to after its end: "normal", the input's end,
    or "kill", SIGKILL once the run announced itself online."""
    topic = prefix + "/status"
    status = Subscriber(broker, topic=topic, qos=1)
    test.addCleanup(status.close)
    program = subprocess.Popen(
        [ADCDECODE, "--publish", broker.url(prefix=prefix), *more], stdin=subprocess.PIPE,
        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
        env=dict(os.environ, ADCDECODE_MQTT_PASSWORD=password))
    test.addCleanup(program.kill)
    program.stdin.write(b"#ADC,1,0271\n")
    program.stdin.flush()
    test.assertTrue(status.wait_for(lambda: (False, topic, b"online") in status.messages()))
    if end == "kill":
        program.kill()
    program.stdin.close()
    code = program.wait(30)
    stderr = program.stderr.read()
    program.stderr.close()
    test.assertEqual(code, -signal.SIGKILL if end == "kill" else 0, stderr)
    # The will, where the broker publishes one, comes as the connection closes: before the
    # probe of the sync, published after the end.
    status.sync()
    return [payload for _, t, payload in status.messages() if t == topic]


class BrokerTestCase(unittest.TestCase):
    """The tests of a class share one broker of `broker_class`, started for them."""
    broker_class = Broker

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="adcdecode-broker-")
        cls.broker = cls.broker_class(cls.folder)
        cls.broker.start()

    @classmethod
    def tearDownClass(cls):
        cls.broker.stop()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def file(self, name):
        return os.path.join(self.folder, name)

    def subscriber(self, **kwargs):
        sub = Subscriber(self.broker, **kwargs)
        self.addCleanup(sub.close)
        return sub

    def publish_paced(self, url, qos, lines, during, more=(), password=USERS["ann"]):
        """Publishes `lines` readings through a pipe at a steady pace (200 lines every 10 ms)
        while `during()` runs; returns the run's status and messages."""
        program = subprocess.Popen(
            [ADCDECODE, "--publish", url, *more, "--qos", str(qos), "--drain-timeout", "60"],
            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
            env=dict(os.environ, ADCDECODE_MQTT_PASSWORD=password))
        self.addCleanup(program.kill)
        stderr = []
        reader = threading.Thread(target=lambda: stderr.append(program.stderr.read()))
        reader.start()

        def feed():
            for start in range(0, lines, 200):
                chunk = b"".join(b"#ADC,%d,%04d\n" % (n % 4 + 1, n % 1024)
                                 for n in range(start, start + 200))
                program.stdin.write(chunk)
                program.stdin.flush()
                time.sleep(0.01)
            program.stdin.close()
        writer = threading.Thread(target=feed)
        writer.start()
        during()
        writer.join()
        status = program.wait(120)
        reader.join()
        program.stderr.close()
        return status, stderr[0]


class Delivery(BrokerTestCase):
    def test_every_reading_arrives_with_its_jsonl_record(self):
        rows = [
            # name, QoS, mode, extra adcdecode options, link, exactly once, options of publishing
            ("QoS 2: exactly once", 2, "temp", [], "plain", True, []),
            ("QoS 1: at least once", 1, "v1023", [], "plain", False, []),
            ("QoS 0 over TLS", 0, "raw", [], "tls", False, []),
            ("QoS 0 in MQTT 3.1.1", 0, "temp", [], "plain", False, ["--mqtt-version", "3.1.1"]),
            ("QoS 0 with the time of each line", 0, "rt", ["--timestamp", "iso"], "plain", False,
             []),
            ("QoS 1 over TLS, comma separator", 1, "rt", ["--decimal", ","], "tls", False, []),
            ("QoS 1 over TLS with a client certificate", 1, "temp", [], "client certificate",
             False, []),
            ("QoS 2 with the time of each line", 2, "v1024", ["--timestamp", "epoch"], "plain",
             True, []),
        ]
        for name, qos, mode, extra, link, exactly_once, publishing in rows:
            with self.subTest(name):
                # One level below lab: not the other tests' prefixes (lab/retained, ...),
                # whose messages the broker may still be passing on.
                sub = self.subscriber(topic="lab/+")
                expected = expected_readings(mode, extra)
                tls_args = [] if link == "plain" else ["--cafile", self.file("ca.pem")]
                if link == "client certificate":
                    tls_args += ["--cert", self.file("client.pem"), "--key", self.file("client.key")]
                url = self.broker.url(tls=link != "plain", client_cert=link == "client certificate")
                done = adcdecode("--mode", mode, *extra, "--publish", url, "--qos", str(qos),
                                 *tls_args, *publishing, stdin=CAPTURE,
                                 env_password=USERS["ann"])
                # 1 in the converting modes, for the failed value fields.
                self.assertEqual(done.returncode, 0 if mode == "raw" else 1, done.stderr)
                sub.wait_for(lambda: len(sub.readings()) >= len(expected))
                sub.sync()  # and any copy that came after them
                got = sub.readings()
                if exactly_once:
                    self.assertEqual(got, expected)  # each once, in order
                else:
                    self.assertEqual(sorted(set(got)), sorted(set(expected)))
                    self.assertGreaterEqual(len(got), len(expected))

    def test_a_regular_file_read_with_its_times_waits_for_room_in_a_full_queue(self):
        # A regular file loses nothing by waiting, also where --timestamp reads it as it comes:
        # 400 readings through a queue of 10 while the broker is connected, none dropped.
        path = self.file("timed.log")
        with open(path, "wb") as f:
            f.write(b"".join(b"#ADC,%d,%04d\n" % (n % 4 + 1, n % 1024) for n in range(400)))
        sub = self.subscriber(topic="lab/+")
        done = adcdecode("--mode", "v1024", "--timestamp", "epoch", "--publish",
                         self.broker.url(), "--qos", "1", "--queue", "10", path,
                         env_password=USERS["ann"])
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertNotIn(b"dropped", done.stderr)
        lines = lambda: {json.loads(p)["line"] for _, p in sub.readings()}
        sub.wait_for(lambda: len(lines()) >= 400)
        self.assertEqual(lines(), set(range(1, 401)))

    def test_a_pipe_waits_for_room_and_a_stop_signal_drains_its_queue(self):
        # A pipe loses nothing by waiting either: 400 readings through a queue of 10, none
        # dropped. Then a pipe that stays open is stopped by SIGTERM: the readings read so far
        # are delivered (the drain), and the run ends as at the end of its input.
        sub = self.subscriber(topic="lab/+")
        lines = b"".join(b"#ADC,%d,%04d\n" % (n % 4 + 1, n % 1024) for n in range(400))
        done = adcdecode("--mode", "v1024", "--publish", self.broker.url(), "--qos", "1",
                         "--queue", "10", stdin=lines, env_password=USERS["ann"])
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertNotIn(b"dropped", done.stderr)
        numbers = lambda: {json.loads(p)["line"] for _, p in sub.readings()}
        sub.wait_for(lambda: len(numbers()) >= 400)
        self.assertEqual(numbers(), set(range(1, 401)))

        sub = self.subscriber(topic="lab/+")
        program = subprocess.Popen(
            [ADCDECODE, "--mode", "v1024", "--publish", self.broker.url(), "--qos", "1"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            env=dict(os.environ, ADCDECODE_MQTT_PASSWORD=USERS["ann"]))
        self.addCleanup(program.kill)
        program.stdin.write(lines[:12 * 40])
        program.stdin.flush()
        for _ in range(40):
            program.stdout.readline()  # every one decoded
        program.send_signal(signal.SIGTERM)
        _, err = program.communicate(timeout=60)
        self.assertEqual(program.returncode, 0, err)
        sub.wait_for(lambda: len(numbers()) >= 40)
        self.assertEqual(numbers(), set(range(1, 41)))

    def test_a_failed_output_stops_alone_and_the_broker_gets_every_reading(self):
        # The records' file past its size limit: its records stop, said at once and counted at
        # the end (status 2), while every reading still reaches the broker.
        lines = 2000
        path = self.file("alone.log")
        with open(path, "wb") as f:
            f.write(b"".join(b"#ADC,%d,%04d\n" % (n % 4 + 1, n % 1024) for n in range(lines)))
        sub = self.subscriber(topic="lab/+")
        env = dict(os.environ, **FAKE_CLOCK, ADCDECODE_MQTT_PASSWORD=USERS["ann"])
        done = subprocess.run(
            ["sh", "-c", 'ulimit -f 8 && exec "$0" "$@"', ADCDECODE, "--mode", "v1024",
             "--format", "csv", "--output", self.file("alone.csv"), "--publish",
             self.broker.url(), "--qos", "1", path],
            capture_output=True, env=env, timeout=120)
        self.assertEqual(done.returncode, 2, done.stderr)
        self.assertIn(b"write error: File too large; " + self.file("alone.csv").encode() +
                      b" takes no more records, the other outputs go on", done.stderr)
        self.assertRegex(done.stderr, rb"alone.csv: up to \d+ records not written after the")
        numbers = lambda: {json.loads(p)["line"] for _, p in sub.readings()}
        sub.wait_for(lambda: len(numbers()) >= lines)
        self.assertEqual(numbers(), set(range(1, lines + 1)))

    def test_several_files_give_records_with_their_file_whatever_the_output_format(self):
        # Each file's lines numbered from 1 and named by a "file" member, as in --format jsonl,
        # also while the output is csv.
        files = []
        for name, content in [("first.txt", b"#ADC,1,0001\nhello\n#ADC,2,0002\n"),
                              ("second.txt", b"#ADC,1,abc\n#ADC,3,0003\n")]:
            files.append(os.path.join(self.folder, name))
            with open(files[-1], "wb") as f:
                f.write(content)
        records = adcdecode("--mode", "v1023", "--format", "jsonl", *files).stdout.split(b"\n")[:-1]
        expected = [("lab/%s" % json.loads(r)["channel"], r) for r in records
                    if json.loads(r)["type"] == "ADC" and json.loads(r)["error"] is None]
        self.assertEqual([json.loads(p)["file"] for _, p in expected],
                         [files[0], files[0], files[1]])
        sub = self.subscriber(topic="lab/+")
        done = adcdecode("--mode", "v1023", "--format", "csv", "--publish", self.broker.url(),
                         "--qos", "2", *files, env_password=USERS["ann"])
        self.assertEqual(done.returncode, 1, done.stderr)  # the failed value field
        sub.wait_for(lambda: len(sub.readings()) >= len(expected))
        sub.sync()
        self.assertEqual(sub.readings(), expected)

    def test_retain_keeps_each_channels_latest_reading(self):
        lines = b"#ADC,1,0001\n#ADC,2,0002\n#ADC,1,0003\n#ADC,9,0004\n"
        # Each row under a prefix of its own, so that no row sees another's retained messages.
        for prefix, more in [("lab/retained", []), ("lab/retained0", ["--qos", "0"]),
                             ("lab/retained0v3", ["--qos", "0", "--mqtt-version", "3.1.1"])]:
            with self.subTest(prefix):
                done = adcdecode("--publish", self.broker.url(prefix=prefix), "--retain", *more,
                                 stdin=lines, env_password=USERS["ann"])
                self.assertEqual(done.returncode, 0, done.stderr)
                got = self.subscriber(topic=prefix + "/+").retained()
                self.assertEqual(got.pop(prefix + "/status"), b"offline")
                answers = {topic: json.loads(payload)["answer"] for topic, payload in got.items()}
                self.assertEqual(answers, {prefix + "/1": "0003", prefix + "/2": "0002",
                                           prefix + "/9": "0004"})

    def test_stdout_and_messages_are_those_without_publish(self):
        for form in ("answer", "csv"):
            with self.subTest(form):
                plain = adcdecode("--mode", "temp", "--format", form, stdin=CAPTURE)
                published = adcdecode("--mode", "temp", "--format", form, "--publish",
                                      self.broker.url(prefix="lab/stdout"), stdin=CAPTURE,
                                      env_password=USERS["ann"])
                self.assertEqual(published.stdout, plain.stdout)
                self.assertEqual(published.stderr, plain.stderr)
                self.assertEqual(published.returncode, plain.returncode)

    def test_a_closed_output_ends_the_run_as_without_publish(self):
        # libmosquitto sets SIGPIPE to be ignored; the program puts it back for its output.
        lines = b"#ADC,1,0271\n" * 200_000
        endings = []
        for publish in ([], ["--publish", self.broker.url(prefix="lab/closed"), "--qos", "0"]):
            program = subprocess.Popen(
                [ADCDECODE, *publish], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                stderr=subprocess.PIPE, env=dict(os.environ, ADCDECODE_MQTT_PASSWORD=USERS["ann"]))
            feeder = threading.Thread(target=self.feed_ignoring_end, args=(program.stdin, lines))
            feeder.start()
            program.stdout.read(100)
            program.stdout.close()
            endings.append((program.wait(60), program.stderr.read()))
            program.stderr.close()
            feeder.join()
        self.assertEqual(endings[0], (-signal.SIGPIPE, b""))
        self.assertEqual(endings[1], endings[0])

    @staticmethod
    def feed_ignoring_end(pipe, data):
        try:
            pipe.write(data)
            pipe.close()
        except BrokenPipeError:
            try:
                pipe.close()
            except BrokenPipeError:
                pass

    def test_status_is_online_while_running_and_offline_after_sigkill(self):
        status = self.subscriber(topic="lab/status")
        program = subprocess.Popen(
            [ADCDECODE, "--publish", self.broker.url(), "--client-id", "status-test"],
            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
            env=dict(os.environ, ADCDECODE_MQTT_PASSWORD=USERS["ann"]))
        try:
            program.stdin.write(b"#ADC,1,0271\n")
            program.stdin.flush()
            self.assertTrue(status.wait_for(
                lambda: status.messages() and status.messages()[-1][1:] == ("lab/status",
                                                                             b"online")))
            # A subscriber that comes later gets it as the retained message.
            late = self.subscriber(topic="lab/status")
            self.assertTrue(late.wait_for(lambda: (True, "lab/status", b"online")
                                          in late.messages()))
            program.kill()
            program.wait(10)
            # The will: the broker saw the connection drop without a DISCONNECT.
            self.assertTrue(status.wait_for(
                lambda: status.messages()[-1][1:] == ("lab/status", b"offline"), 10))
        finally:
            if program.poll() is None:
                program.kill()
                program.wait()
            program.stdin.close()
            program.stderr.close()
        retained = subprocess.run(
            ["mosquitto_sub", "-h", "127.0.0.1", "-p", str(self.broker.port), "-u", "watcher",
             "-P", USERS["watcher"], "-t", "lab/status", "-C", "1", "-W", "5", "-F", "%r %p"],
            capture_output=True)
        self.assertEqual(retained.stdout, b"1 offline\n")

    def test_offline_is_published_once_at_a_normal_end_and_once_after_sigkill(self):
        # A normal end sends DISCONNECT after "offline", which discards the will; the will
        # says "offline" only for a run that could not end normally.
        rows = [("MQTT 5", "5"), ("MQTT 3.1.1", "3.1.1")]
        for name, version in rows:
            for n, end in enumerate(("normal", "kill")):
                with self.subTest(name, end=end):
                    prefix = "lab/end-%s-%d" % (version, n)
                    seen = status_through_an_end(self, self.broker, prefix, end,
                                                 ["--mqtt-version", version])
                    self.assertEqual(seen, [b"online", b"offline"])

    def test_insecure_connects_to_an_untrusted_broker_with_a_warning(self):
        done = adcdecode("--publish", self.broker.url(tls=True), "--insecure", "--cafile",
                         os.path.join(self.folder, "other-ca.pem"), stdin=b"#ADC,1,0271\n",
                         env_password=USERS["ann"])
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn(b"warning: --insecure", done.stderr)

    def test_insecure_warns_also_when_the_broker_refuses_the_credentials(self):
        # The password went to a server whose certificate was not checked.
        done = adcdecode("--publish", self.broker.url(tls=True), "--insecure", "--cafile",
                         os.path.join(self.folder, "other-ca.pem"), stdin=b"#ADC,1,0271\n",
                         env_password="wrong")
        self.assertEqual(done.returncode, 2, done.stderr)
        self.assertIn(b"refused the credentials of user 'ann'", done.stderr)
        self.assertEqual(done.stderr.count(b"warning: --insecure"), 1, done.stderr)


# Home Assistant's MQTT discovery, as its documentation describes a sensor's configuration:
# the topic <prefix>/sensor/[<node_id>/]<object_id>/config, ids of [a-zA-Z0-9_-]; the keys a
# sensor takes, state_topic required; a device needs identifiers or connections.
HA_TOPIC = re.compile(r"^(?P<prefix>.+)/sensor/(?:[a-zA-Z0-9_-]+/)?[a-zA-Z0-9_-]+/config$")
HA_SENSOR_KEYS = {
    "name": str, "unique_id": str, "state_topic": str, "value_template": str,
    "unit_of_measurement": str, "device_class": str, "state_class": str,
    "availability_topic": str, "payload_available": str, "payload_not_available": str,
    "device": dict, "object_id": str, "expire_after": int, "force_update": bool, "qos": int,
}
HA_DEVICE_KEYS = {"identifiers": list, "connections": list, "name": str, "model": str,
                  "manufacturer": str, "sw_version": str, "hw_version": str}
HA_SENSOR_DEVICE_CLASSES = {"temperature", "voltage", "current", "power", "energy", "humidity",
                            "pressure", "battery", "illuminance"}  # those a converter may give


def check_ha_sensor_config(test, topic, config):
    test.assertRegex(topic, HA_TOPIC)
    test.assertIn("state_topic", config)
    for key, value in config.items():
        test.assertIn(key, HA_SENSOR_KEYS, "a key of the sensor schema")
        test.assertIsInstance(value, HA_SENSOR_KEYS[key], key)
    if "device_class" in config:
        test.assertIn(config["device_class"], HA_SENSOR_DEVICE_CLASSES)
    test.assertIn(config.get("state_class", "measurement"),
                  {"measurement", "total", "total_increasing"})
    device = config.get("device", {"identifiers": ["-"]})
    test.assertTrue(device.get("identifiers") or device.get("connections"))
    for key, value in device.items():
        test.assertIn(key, HA_DEVICE_KEYS)
        test.assertIsInstance(value, HA_DEVICE_KEYS[key], key)


class HomeAssistant(BrokerTestCase):
    def test_each_channel_is_announced_once_retained_in_the_documented_schema(self):
        lines = b"#ADC,1,0271\n#ADC,2,0300\n#ADC,1,0272\n#ADC,/,0100\n#ADC,2,0301\n"
        version = adcdecode("--version").stdout.split()[-1].decode()
        rows = [
            # mode, node name given, its object id, unit, device class, value template
            ("temp", "bench 1", "bench_201", "\u00b0C", "temperature", "{{ value_json.value }}"),
            ("v1024", "v", "v", "V", "voltage", "{{ value_json.value }}"),
            ("v1023", "v3", "v3", "V", "voltage", "{{ value_json.value }}"),
            ("rt", "r", "r", "\u03a9", None, "{{ value_json.value }}"),
            ("raw", "n", "n", None, None, "{{ value_json.answer | int }}"),
        ]
        for mode, node, node_id, unit, device_class, template in rows:
            with self.subTest(mode):
                live = self.subscriber(topic="homeassistant/sensor/%s/#" % node_id)
                done = adcdecode("--mode", mode, "--publish", self.broker.url(prefix="lab/ha"),
                                 "--ha-discovery", "--ha-node", node, stdin=lines,
                                 env_password=USERS["ann"])
                self.assertEqual(done.returncode, 0, done.stderr)
                expected = {"1": "1", "2": "2", "_2F": "%2F"}  # object id: topic level
                live.wait_for(lambda: len(live.messages()) >= len(expected))
                live.sync()  # and any second announcement
                announced = [t for _, t, _ in live.messages()
                             if t.startswith("homeassistant/")]
                self.assertEqual(sorted(announced), sorted(
                    "homeassistant/sensor/%s/%s/config" % (node_id, c) for c in expected),
                    "one for each channel")
                configs = self.subscriber(
                    topic="homeassistant/sensor/%s/+/config" % node_id).retained()
                self.assertEqual(len(configs), len(expected), "each retained")
                for topic, payload in configs.items():
                    config = json.loads(payload)
                    check_ha_sensor_config(self, topic, config)
                    level = expected[topic.split("/")[3]]
                    self.assertEqual(config["state_topic"], "lab/ha/" + level)
                    self.assertEqual(config["availability_topic"], "lab/ha/status")
                    self.assertEqual(config["value_template"], template)
                    self.assertEqual(config.get("unit_of_measurement"), unit)
                    self.assertEqual(config.get("device_class"), device_class)
                    self.assertEqual(config["unique_id"], node_id + "_" + topic.split("/")[3])
                    self.assertEqual(config["device"]["identifiers"], [node_id])
                    self.assertEqual(config["device"]["sw_version"], version)

    def test_the_announcements_are_made_again_after_a_reconnect(self):
        # Reset after "online", the two channels' announcements and their first readings.
        broker = FakeBroker(reset_after=5)
        lines = b"".join(b"#ADC,%d,%04d\n" % (n % 2, n) for n in range(20))
        done = adcdecode("--publish", "mqtt://127.0.0.1:%d/lab" % broker.port,
                         "--ha-discovery=ha/test", "--client-id", "unit.7", stdin=lines)
        self.assertEqual(done.returncode, 0, done.stderr)
        configs = [(t, r) for (t, _), r in zip(broker.published, broker.retained)
                   if t.startswith("ha/")]
        self.assertEqual(sorted(set(configs)), [("ha/test/sensor/unit_2E7/0/config", True),
                                                ("ha/test/sensor/unit_2E7/1/config", True)])
        self.assertEqual(len(configs), 4, "each channel's again on the second session")
        readings = {json.loads(p)["line"] for t, p in broker.published if t in ("lab/0", "lab/1")}
        self.assertEqual(readings, set(range(1, 21)))


class Refusals(BrokerTestCase):
    def test_refused_connections_end_the_run_before_any_line(self):
        ca = os.path.join(self.folder, "ca.pem")
        other_ca = os.path.join(self.folder, "other-ca.pem")
        rows = [
            # name, URL arguments, password, what the message says
            ("wrong password", ["--publish", self.broker.url()], "wrong",
             b"refused the credentials of user 'ann'"),
            ("no password", ["--publish", self.broker.url()], None,
             b"refused the credentials of user 'ann'"),
            ("user not allowed on the prefix", ["--publish", self.broker.url(user="bob")],
             USERS["bob"], b"not authorised for the topic prefix"),
            ("server certificate from another CA",
             ["--publish", self.broker.url(tls=True), "--cafile", other_ca], USERS["ann"],
             b"certificate is not trusted"),
            ("system CA store does not know the test CA",
             ["--publish", self.broker.url(tls=True)], USERS["ann"],
             b"certificate is not trusted"),
            ("host name not in the certificate",
             ["--publish", self.broker.url(tls=True, host="localhost"), "--cafile", ca],
             USERS["ann"], b"does not match the host name localhost"),
            ("no client certificate where the broker requires one",
             ["--publish", self.broker.url(client_cert=True), "--cafile", ca], USERS["ann"],
             b"requires a client certificate (--cert FILE --key FILE)"),
            ("client certificate of a CA the broker does not trust",
             ["--publish", self.broker.url(client_cert=True), "--cafile", ca,
              "--cert", self.file("stranger.pem"), "--key", self.file("stranger.key")],
             USERS["ann"], b"refused the client certificate %s: "
             % self.file("stranger.pem").encode()),
        ]
        for name, arguments, password, message in rows:
            with self.subTest(name):
                done = adcdecode(*arguments, stdin=b"#ADC,1,0271\n", env_password=password)
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertIn(message, done.stderr)
                self.assertEqual(done.stderr.count(b"\n"), 1, "only the reason")
                self.assertEqual(done.stdout, b"", "no line is read")
                if password:
                    self.assertNotIn(password.encode(), done.stderr)

    def test_a_refusal_for_now_is_retried_with_the_back_off_and_the_next_broker(self):
        # Refused once, the one broker is tried again after the back-off; refused every
        # time, the next --publish broker takes the readings. Neither ends the run.
        lines = b"".join(b"#ADC,1,%04d\n" % n for n in range(10))
        for n, (name, version, refusal, message) in enumerate(TRANSIENT_REFUSALS):
            with self.subTest(name, brokers="the one, refusing once"):
                fake = FakeBroker(connack_v5=CONNACK_V5, refusal=refusal, refusals=1)
                done = adcdecode("--publish", "mqtt://127.0.0.1:%d/lab" % fake.port,
                                 "--mqtt-version", version, stdin=lines)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertIn(message, done.stderr)
                self.assertEqual(fake.sessions, 2)
                self.assertEqual([json.loads(p)["line"] for t, p in fake.published
                                  if t == "lab/1"], list(range(1, 11)))
            with self.subTest(name, brokers="refusing always, then Mosquitto"):
                fake = FakeBroker(connack_v5=CONNACK_V5, refusal=refusal)
                prefix = "lab/refused-%d" % n
                sub = self.subscriber(topic=prefix + "/1", qos=1)
                done = adcdecode("--publish", "mqtt://ann@127.0.0.1:%d/%s" % (fake.port, prefix),
                                 "--publish", self.broker.url(prefix=prefix), "--mqtt-version",
                                 version, "--client-id", "refused-%d" % n, stdin=lines,
                                 env_password=USERS["ann"])
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertTrue(sub.wait_for(lambda: len(sub.readings()) >= 10), done.stderr)
                self.assertEqual(sorted(json.loads(p)["line"] for _, p in sub.readings()),
                                 list(range(1, 11)))

    def test_password_file_readable_by_others_is_refused(self):
        path = os.path.join(self.folder, "password")
        with open(path, "w") as f:
            f.write(USERS["ann"] + "\n")
        for mode, status, message in [(0o644, 2, b"readable by others (mode 0644)"),
                                      (0o600, 0, b"")]:
            with self.subTest(oct(mode)):
                os.chmod(path, mode)
                done = adcdecode("--publish", self.broker.url(), "--password-file", path,
                                 stdin=b"#ADC,1,0271\n")
                self.assertEqual(done.returncode, status, done.stderr)
                self.assertIn(message, done.stderr)

    def test_refused_publishes_are_counted_as_undelivered(self):
        # carol may announce herself on lab/status but not publish readings. Mosquitto 2.0
        # answers a refused QoS 1 publish with PUBACK 0x87 and then drops the connection, so
        # the readings are refused one connection at a time: each is refused or undelivered.
        # Each reconnect takes a second: a few lines, readings among others.
        lines = CAPTURE_LINES[:5] + CAPTURE_LINES[8:12]
        done = adcdecode("--publish", self.broker.url(user="carol"), "--drain-timeout", "3",
                         stdin=b"\n".join(lines) + b"\n", env_password=USERS["carol"])
        readings = len(expected_readings("raw", lines=lines))
        self.assertEqual(done.returncode, 3, done.stderr)
        found = re.search(rb"the broker refused (\d+) readings?: Not authorized \(0x87\)\n",
                          done.stderr)
        self.assertTrue(found, done.stderr)
        self.assertEqual(done.stderr.count(b"the broker refused"), 1, "once, with a count")
        left = re.search(rb"(\d+) readings? (?:was|were) not delivered", done.stderr)
        refused = int(found.group(1))
        self.assertEqual(refused + (int(left.group(1)) if left else 0), readings, done.stderr)

    def test_unreachable_broker_leaves_readings_undelivered(self):
        port = free_port()  # nothing listens there
        done = adcdecode("--publish", "mqtt://127.0.0.1:%d/lab" % port, "--drain-timeout",
                         "0.5", stdin=b"#ADC,1,1\n#ADC,1,2\nx\n#ADC,2,3\n")
        self.assertEqual(done.returncode, 3, done.stderr)
        self.assertIn(b"cannot reach the broker 127.0.0.1:%d" % port, done.stderr)
        self.assertIn(b"3 readings were not delivered", done.stderr)
        self.assertIn(b"acknowledged nothing for 0.5 s at the end of the input", done.stderr)


def connack_of(reason, properties=b""):
    """A CONNACK of version 5 with that reason code and property bytes."""
    return bytes([0x20, 3 + len(properties), 0x00, reason, len(properties)]) + properties


def utf8_property(identifier, text):
    """An MQTT 5 property of a UTF-8 string."""
    return bytes([identifier]) + len(text).to_bytes(2, "big") + text.encode()


# The refusals that say the broker cannot take the connection now, or wants it elsewhere:
# name, --mqtt-version, the CONNACK, what the message says.
TRANSIENT_REFUSALS = [
    ("Server unavailable", "5", connack_of(0x88), b"Server unavailable (0x88)"),
    ("Server busy", "5", connack_of(0x89), b"Server busy (0x89)"),
    ("Quota exceeded", "5", connack_of(0x97), b"Quota exceeded (0x97)"),
    ("Connection rate exceeded", "5", connack_of(0x9F), b"Connection rate exceeded (0x9F)"),
    ("Use another server", "5", connack_of(0x9C, utf8_property(0x1C, "other.lan:1884")),
     b"Use another server (0x9C), server reference other.lan:1884"),
    ("Server moved", "5", connack_of(0x9D, utf8_property(0x1C, "new.lan")),
     b"Server moved (0x9D), server reference new.lan"),
    ("3.1.1: server unavailable", "3.1.1", bytes([0x20, 0x02, 0x00, 0x03]),
     b"unavailable"),
]


def read_varint(data, at):
    """The MQTT variable byte integer at data[at:]: (value, index after it)."""
    value, shift = 0, 0
    while True:
        byte = data[at]
        at += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if byte < 0x80:
            return value, at


class FakeBroker(threading.Thread):
    """A broker written here, for what Mosquitto 2 cannot be made to do. It speaks MQTT 3.1.1
    and, with `connack_v5`, version 5 too, answering a version 5 CONNECT with those CONNACK
    bytes; without it, a version 5 CONNECT gets the 3.1.1 refusal "unacceptable protocol
    version" (return code 1), or, with `close_on_v5`, the connection is closed unanswered, as
    RabbitMQ 3.10 does. It acknowledges each PUBLISH at QoS 1 (after `ack_delay` seconds) and
    records it. With `hostile`, the first session gets those bytes instead of its CONNACK
    (`hostile_after` 0) or after the acknowledgement of its `hostile_after`-th PUBLISH, and
    is then only read until the client closes it; later sessions are served as usual. With
    `refusal`, the first `refusals` sessions (every one by default) get that CONNACK, which
    refuses them, and are closed."""

    def __init__(self, reset_after=None, connack_v5=None, close_on_v5=False, ack_delay=0.0,
                 hostile=None, hostile_after=0, refusal=None, refusals=None):
        super().__init__(daemon=True)
        self.refusal = refusal
        self.refusals = refusals
        self.reset_after = reset_after  # PUBLISHes after which the first session is reset
        self.connack_v5 = connack_v5
        self.close_on_v5 = close_on_v5
        self.ack_delay = ack_delay
        self.hostile = hostile
        self.hostile_after = hostile_after
        self.sessions = 0
        self.listener = socket.create_server(("127.0.0.1", free_port()))
        self.port = self.listener.getsockname()[1]
        self.versions = []   # the protocol level of each CONNECT
        self.keepalives = []  # the keep-alive of each CONNECT, in seconds
        self.published = []  # (topic, payload) of each PUBLISH
        self.qos = []        # the QoS of each PUBLISH
        self.retained = []   # the retain flag of each PUBLISH
        self.start()

    @staticmethod
    def read_packet(conn):
        def exactly(n):
            data = b""
            while len(data) < n:
                chunk = conn.recv(n - len(data))
                if not chunk:
                    raise EOFError
                data += chunk
            return data
        header = exactly(1)[0]
        length, shift = 0, 0
        while True:
            byte = exactly(1)[0]
            length |= (byte & 0x7F) << shift
            shift += 7
            if byte < 0x80:
                break
        return header, exactly(length)

    def run(self):
        while True:
            conn, _ = self.listener.accept()
            with conn:
                try:
                    self.serve(conn)
                except (EOFError, OSError):
                    pass

    @staticmethod
    def read_to_the_end(conn):
        conn.settimeout(30)
        while conn.recv(65536):
            pass

    def serve(self, conn):
        header, body = self.read_packet(conn)
        if header >> 4 != 1:
            return
        level = body[6]  # after the protocol name "MQTT" and its length
        self.versions.append(level)
        self.keepalives.append(int.from_bytes(body[8:10], "big"))  # after the connect flags
        self.sessions += 1
        hostile = self.hostile if self.sessions == 1 else None
        if self.refusal is not None and (self.refusals is None or
                                         self.sessions <= self.refusals):
            conn.sendall(self.refusal)
            return
        if hostile is not None and self.hostile_after == 0:
            conn.sendall(hostile)
            self.read_to_the_end(conn)
            return
        if level == 5 and self.connack_v5 is not None:
            conn.sendall(self.connack_v5)
        elif level != 4:
            if not self.close_on_v5:
                conn.sendall(bytes([0x20, 0x02, 0x00, 0x01]))
            return
        else:
            conn.sendall(bytes([0x20, 0x02, 0x00, 0x00]))
        while True:
            header, body = self.read_packet(conn)
            kind, qos = header >> 4, (header >> 1) & 3
            if kind == 14:  # DISCONNECT
                return
            if kind == 12:  # PINGREQ
                conn.sendall(bytes([0xD0, 0x00]))
            if kind != 3:
                continue
            size = int.from_bytes(body[:2], "big")
            topic, rest = body[2:2 + size].decode(), body[2 + size:]
            if qos:
                time.sleep(self.ack_delay)
                conn.sendall(bytes([0x40, 0x02]) + rest[:2])
                rest = rest[2:]
            if level == 5:
                properties, at = read_varint(rest, 0)
                rest = rest[at + properties:]
            self.published.append((topic, rest))
            self.qos.append(qos)
            self.retained.append(bool(header & 1))
            if hostile is not None and len(self.published) == self.hostile_after:
                conn.sendall(hostile)
                self.read_to_the_end(conn)
                return
            if self.reset_after is not None and len(self.published) >= self.reset_after:
                self.reset_after = None
                # Closed with unread input: the kernel answers the client's writes with RST.
                conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                return


def tried_first_first(client_id, first, second):
    """The --publish URLs `first` and `second` in the order in which a run of `client_id`
    tries `first` first. A run tries its brokers in an order of its own, derived from its
    client id, which a run against two fake brokers shows: only the first it tries gets a
    session, which it accepts."""
    fakes = [FakeBroker(), FakeBroker()]
    done = adcdecode("--publish", "mqtt://127.0.0.1:%d/lab" % fakes[0].port,
                     "--publish", "mqtt://127.0.0.1:%d/lab" % fakes[1].port,
                     "--client-id", client_id, "--mqtt-version", "3.1.1")
    assert done.returncode == 0, done.stderr
    assert [fake.sessions for fake in fakes] in ([1, 0], [0, 1]), done.stderr
    return [first, second] if fakes[0].sessions else [second, first]


class Fallback(unittest.TestCase):
    def test_a_broker_of_mqtt_311_is_spoken_to_in_311(self):
        lines = b"#ADC,1,0271\n#ADC,2,0300\nx\n"
        records = adcdecode("--format", "jsonl", stdin=lines).stdout.split(b"\n")
        rows = [
            # name, the broker, adcdecode's options, the CONNECTs' protocol levels
            ("refuses version 5", {}, [], [5, 4]),
            ("closes the connection on version 5", {"close_on_v5": True}, [], [5, 4]),
            ("told to speak 3.1.1", {"close_on_v5": True}, ["--mqtt-version", "3.1.1"], [4]),
        ]
        for name, kind, options, versions in rows:
            with self.subTest(name):
                broker = FakeBroker(**kind)
                done = adcdecode("--publish", "mqtt://127.0.0.1:%d/lab" % broker.port, *options,
                                 stdin=lines)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(done.stderr, b"")
                self.assertEqual(broker.versions, versions)
                self.assertEqual(broker.published,
                                 [("lab/status", b"online"), ("lab/1", records[0]),
                                  ("lab/2", records[1]), ("lab/status", b"offline")])

    def test_the_keep_alive_is_that_of_keepalive_in_either_version(self):
        rows = [
            # name, adcdecode's options, the keep-alive of each CONNECT
            ("the default", [], [30, 30]),
            ("the shortest", ["--keepalive", "5"], [5, 5]),
            ("ten minutes", ["--keepalive", "600"], [600, 600]),
            ("the longest", ["--keepalive", "65535"], [65535, 65535]),
        ]
        for name, options, keepalives in rows:
            with self.subTest(name):
                broker = FakeBroker()  # version 5 refused: 3.1.1 next
                done = adcdecode("--publish", "mqtt://127.0.0.1:%d/lab" % broker.port, *options,
                                 stdin=b"#ADC,1,0271\n")
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(broker.versions, [5, 4])
                self.assertEqual(broker.keepalives, keepalives)
        done = adcdecode("--publish", "mqtt://127.0.0.1:1/lab", "--keepalive", "4")
        self.assertEqual(done.returncode, 2, done.stderr)
        self.assertIn(b"invalid keep-alive '4'", done.stderr)

    def test_told_to_speak_5_it_does_not_fall_back(self):
        broker = FakeBroker(close_on_v5=True)
        done = adcdecode("--publish", "mqtt://127.0.0.1:%d/lab" % broker.port, "--mqtt-version",
                         "5", "--drain-timeout", "0", stdin=b"#ADC,1,0271\n")
        self.assertEqual(done.returncode, 3, done.stderr)
        self.assertEqual(set(broker.versions), {5})

    def test_the_older_protocol_is_kept_for_the_run(self):
        # After the reset, the reconnect speaks 3.1.1 at once.
        broker = FakeBroker(reset_after=5, close_on_v5=True)
        lines = b"".join(b"#ADC,1,%04d\n" % n for n in range(20))
        done = adcdecode("--publish", "mqtt://127.0.0.1:%d/lab" % broker.port, stdin=lines)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(broker.versions, [5, 4, 4])

    def test_a_broker_whose_maximum_qos_is_below_qos_gets_its_maximum(self):
        # CONNACK of version 5: success, with the property Maximum QoS (0x24) 1.
        broker = FakeBroker(connack_v5=bytes([0x20, 0x05, 0x00, 0x00, 0x02, 0x24, 0x01]))
        lines = b"".join(b"#ADC,%d,%04d\n" % (n % 3, n) for n in range(50))
        done = adcdecode("--publish", "mqtt://127.0.0.1:%d/lab" % broker.port, "--qos", "2",
                         stdin=lines)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stderr, b"adcdecode: the broker 127.0.0.1:%d takes QoS 1 at most; "
                         b"readings are published at QoS 1\n" % broker.port)
        self.assertEqual(broker.versions, [5])
        readings = [json.loads(p)["line"] for t, p in broker.published if t != "lab/status"]
        self.assertEqual(readings, list(range(1, 51)))
        self.assertEqual(set(broker.qos), {1})


# A CONNACK of version 5 that accepts the connection, without properties.
CONNACK_V5 = bytes([0x20, 0x03, 0x00, 0x00, 0x00])


class HostileBroker(unittest.TestCase):
    """Whatever a server on the broker's address sends, the run goes on: the packet is reported
    as a protocol error, the connection is dropped and made again, and every reading is
    delivered on the next session."""

    LINES = b"".join(b"#ADC,1,%04d\n" % n for n in range(20))

    def publish(self, broker, *more):
        return adcdecode("--publish", "mqtt://127.0.0.1:%d/lab" % broker.port, "--qos", "1",
                         "--drain-timeout", "5", *more, stdin=self.LINES, timeout=60)

    @staticmethod
    def readings(broker):
        return {json.loads(p)["line"] for t, p in broker.published if t == "lab/1"}

    def assert_every_reading_arrived(self, broker, done):
        self.assertEqual(self.readings(broker), set(range(1, 21)), done.stderr)

    def test_malformed_packets_are_a_protocol_error_not_the_end(self):
        rows = [
            # name, the bytes, sent instead of the CONNACK (0) or after that PUBLISH
            ("CONNACK whose property id is 0", bytes.fromhex("200400000100"), 0),
            ("PUBACK whose property id is 0", bytes.fromhex("40050001000100"), 3),
            ("PUBACK with an unknown property id", bytes.fromhex("4007000100037f0000"), 3),
            ("DISCONNECT with a property id of two bytes", bytes.fromhex("e00400028001"), 3),
        ]
        for name, hostile, after in rows:
            with self.subTest(name):
                broker = FakeBroker(connack_v5=CONNACK_V5, hostile=hostile, hostile_after=after)
                done = self.publish(broker)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertIn(b"protocol error: the broker sent a", done.stderr)
                self.assertEqual(broker.sessions, 2)
                self.assert_every_reading_arrived(broker, done)

    def test_a_live_terminal_is_given_back_after_a_malformed_packet(self):
        broker = FakeBroker(connack_v5=CONNACK_V5, hostile=bytes.fromhex("40050001000100"),
                            hostile_after=2)
        master, slave = os.openpty()
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, slave)
        before = termios.tcgetattr(slave)
        program = subprocess.Popen(
            [ADCDECODE, "--publish", "mqtt://127.0.0.1:%d/lab" % broker.port, "--qos", "1",
             os.ttyname(slave)], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.addCleanup(program.kill)
        deadline = time.monotonic() + 5
        while termios.tcgetattr(slave) == before and time.monotonic() < deadline:
            time.sleep(0.02)  # until the terminal is in raw mode
        os.write(master, self.LINES.replace(b"\n", b"\r\n"))
        deadline = time.monotonic() + 20
        while broker.sessions < 2 or self.readings(broker) != set(range(1, 21)):
            self.assertLess(time.monotonic(), deadline, "readings delivered after the error")
            self.assertIsNone(program.poll(), "the run goes on")
            time.sleep(0.05)
        program.send_signal(signal.SIGTERM)
        status = program.wait(20)
        stderr = program.stderr.read()
        program.stderr.close()
        self.assertEqual(status, 0, stderr)
        self.assertIn(b"protocol error", stderr)
        self.assertEqual(termios.tcgetattr(slave), before)

    def test_random_broker_answers_never_end_the_run(self):
        # Seeded: the same answers in every run. Each is a packet of a random type (the types a
        # broker may send most often) with a random body, sent instead of the CONNACK or after
        # the first PUBLISH; a refusal of the connection (status 2) is a fair outcome too.
        rng = random.Random(16)
        cases = []
        for n in range(32):
            kind = rng.choice([0x20, 0x40, 0x50, 0x62, 0x70, 0xE0, 0xF0, rng.randrange(256)])
            def noise(count):
                return bytes(rng.randrange(256) for _ in range(count))
            if rng.random() < 0.7:  # mostly a few fixed bytes, then a property block
                properties = noise(rng.randrange(1, 9))
                body = noise(rng.randrange(4)) + bytes([len(properties)]) + properties
            else:
                body = noise(rng.randrange(1, 12))
            cases.append((bytes([kind, len(body)]) + body, n % 2))
        brokers = [FakeBroker(connack_v5=CONNACK_V5, hostile=hostile, hostile_after=after)
                   for hostile, after in cases]
        outcomes = [None] * len(cases)

        def one(index):
            outcomes[index] = self.publish(brokers[index])
        for start in range(0, len(cases), 8):
            threads = [threading.Thread(target=one, args=(i,))
                       for i in range(start, min(start + 8, len(cases)))]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
        for (hostile, after), broker, done in zip(cases, brokers, outcomes):
            with self.subTest(answer=hostile.hex(), after=after):
                self.assertIn(done.returncode, (0, 2), done.stderr)
                self.assertNotIn(b"Assertion", done.stderr)
                if done.returncode == 0:
                    self.assert_every_reading_arrived(broker, done)


class Drain(unittest.TestCase):
    def test_the_drain_timeout_counts_only_time_without_acknowledgements(self):
        # The broker takes 2 s for all the readings, acknowledging one every 4 ms: far longer
        # than the drain timeout, which is never reached while acknowledgements come.
        broker = FakeBroker(ack_delay=0.004)
        total = 500
        lines = b"".join(b"#ADC,1,%04d\n" % n for n in range(total))
        done = adcdecode("--publish", "mqtt://127.0.0.1:%d/lab" % broker.port, "--drain-timeout",
                         "0.5", stdin=lines)
        self.assertEqual(done.returncode, 0, done.stderr)
        readings = [json.loads(p)["line"] for t, p in broker.published if t == "lab/1"]
        self.assertEqual(readings, list(range(1, total + 1)))


class Secrets(unittest.TestCase):
    def test_no_core_dump_once_a_password_is_read(self):
        folder = tempfile.mkdtemp(prefix="adcdecode-core-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        broker = FakeBroker()

        def dumps_core(password):
            user = "ann@" if password else ""
            env = {k: v for k, v in os.environ.items() if k != "ADCDECODE_MQTT_PASSWORD"}
            if password:
                env["ADCDECODE_MQTT_PASSWORD"] = password
            program = subprocess.Popen(
                [ADCDECODE, "--publish", "mqtt://%s127.0.0.1:%d/lab" % (user, broker.port)],
                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                cwd=folder, env=env,
                preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_CORE,
                                                      (resource.RLIM_INFINITY,) * 2))
            program.stdin.write(b"#ADC,1,0271\n")
            program.stdin.flush()
            self.assertEqual(program.stdout.readline(), b"0271\n")
            program.send_signal(signal.SIGQUIT)  # whose default action dumps core
            _, status = os.waitpid(program.pid, 0)
            program.returncode = 0  # reaped here
            program.stdin.close()
            program.stdout.close()
            for name in os.listdir(folder):
                os.remove(os.path.join(folder, name))
            return os.WCOREDUMP(status)

        if not dumps_core(None):
            self.skipTest("this system makes no core dumps (core_pattern, limits)")
        self.assertFalse(dumps_core("s3cret"))

    def test_a_password_file_that_is_a_fifo_is_refused_at_once(self):
        folder = tempfile.mkdtemp(prefix="adcdecode-fifo-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        fifo = os.path.join(folder, "password")
        os.mkfifo(fifo, 0o600)
        done = adcdecode("--publish", "mqtt://ann@127.0.0.1:1/lab", "--password-file", fifo,
                         stdin=b"#ADC,1,0271\n", timeout=10)
        self.assertEqual(done.returncode, 2, done.stderr)
        self.assertIn(b"is not a regular file", done.stderr)


class BrokenConnection(unittest.TestCase):
    def test_a_reset_connection_is_reconnected_not_fatal(self):
        # Writing on after the broker reset the connection raises SIGPIPE, which must not end
        # the program: it reconnects and delivers every reading.
        broker = FakeBroker(reset_after=50)
        total = 20_000
        path = os.path.join(tempfile.mkdtemp(prefix="adcdecode-reset-"), "capture.log")
        with open(path, "wb") as f:
            f.write(b"".join(b"#ADC,1,%04d\n" % (n % 1024) for n in range(total)))
        done = adcdecode("--publish", "mqtt://127.0.0.1:%d/lab" % broker.port, "--qos", "1",
                         path)
        shutil.rmtree(os.path.dirname(path))
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn(b"lost the connection", done.stderr)
        lines = {json.loads(p)["line"] for t, p in broker.published if t == "lab/1"}
        self.assertEqual(lines, set(range(1, total + 1)))


def disconnect_of(reason, properties=b""):
    """A DISCONNECT of version 5 with that reason code and property bytes."""
    return bytes([0xE0, 2 + len(properties), reason, len(properties)]) + properties


class BrokerDisconnect(unittest.TestCase):
    """A broker of MQTT 5 that ends the session with a DISCONNECT says why: the reason is
    reported as that of a lost connection, which is made again."""

    def test_the_brokers_reason_is_reported_and_the_run_reconnects(self):
        rows = [
            # name, the DISCONNECT, what the message says
            ("Server shutting down", disconnect_of(0x8B), b"Server shutting down (0x8B)"),
            ("Quota exceeded", disconnect_of(0x97), b"Quota exceeded (0x97)"),
            ("Use another server, with its reference",
             disconnect_of(0x9C, utf8_property(0x1C, "other.lan:1884")),
             b"Use another server (0x9C), server reference other.lan:1884"),
            ("Keep alive timeout, with a reason string",
             disconnect_of(0x8D, utf8_property(0x1F, "no ping for 45 s")),
             b"Keep Alive timeout (0x8D): no ping for 45 s"),
            ("Disconnect with Will Message", disconnect_of(0x04),
             b"Disconnect with Will Message (0x04)"),
            ("Normal disconnection, the short form", bytes([0xE0, 0x00]),
             b"Normal disconnection (0x00)"),
        ]
        lines = b"".join(b"#ADC,1,%04d\n" % n for n in range(20))
        for name, disconnect, message in rows:
            with self.subTest(name):
                broker = FakeBroker(connack_v5=CONNACK_V5, hostile=disconnect, hostile_after=3)
                done = adcdecode("--publish", "mqtt://127.0.0.1:%d/lab" % broker.port,
                                 "--drain-timeout", "5", stdin=lines, timeout=60)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertIn(b"(lost the connection: the broker disconnected: " + message,
                              done.stderr)
                self.assertEqual(broker.sessions, 2)
                self.assertEqual({json.loads(p)["line"] for t, p in broker.published
                                  if t == "lab/1"}, set(range(1, 21)), done.stderr)


class ResettingProxy(threading.Thread):
    """A TCP proxy on 127.0.0.1 to `port` that resets every connection through it each
    `interval` seconds, with the broker up throughout. One thread owns every socket, so that
    a reset takes effect at once: a socket closed while another thread waits in recv() on it
    stays open until that recv() returns, which an idle client may not make happen before its
    keep-alive."""

    def __init__(self, port, interval):
        super().__init__(daemon=True)
        self.target = port
        self.interval = interval
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.running = True
        self.resets = 0
        self.start()

    def run(self):
        selector = selectors.DefaultSelector()
        selector.register(self.listener, selectors.EVENT_READ)
        other_end = {}

        def close(sockets, reset):
            for sock in sockets:
                if reset:  # no FIN: the peer gets RST
                    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                selector.unregister(sock)
                other_end.pop(sock)
                sock.close()

        next_reset = time.monotonic() + self.interval
        while self.running:
            for key, _ in selector.select(min(0.05, max(0.0, next_reset - time.monotonic()))):
                if key.fileobj is self.listener:
                    client, _ = self.listener.accept()
                    try:
                        upstream = socket.create_connection(("127.0.0.1", self.target))
                    except OSError:
                        client.close()
                        continue
                    other_end[client], other_end[upstream] = upstream, client
                    for sock in (client, upstream):
                        selector.register(sock, selectors.EVENT_READ)
                elif key.fileobj in other_end:  # not closed by this round
                    source = key.fileobj
                    try:
                        data = source.recv(65536)
                        if data:
                            other_end[source].sendall(data)
                            continue
                    except OSError:
                        pass
                    close([source, other_end[source]], reset=False)
            if time.monotonic() >= next_reset:
                next_reset += self.interval
                self.resets += 1 if other_end else 0
                close(list(other_end), reset=True)
        close(list(other_end), reset=False)
        self.listener.close()

    def stop(self):
        self.running = False
        self.join(10)


class Outages(BrokerTestCase):
    def assert_every_line_arrived(self, sub, lines):
        sub.wait_for(lambda: len(sub.lines()) >= lines, 60)
        numbers = sub.lines()
        self.assertEqual(len(numbers), lines,
                         "missing e.g. %s" % sorted(set(range(1, lines + 1)) - numbers)[:10])

    def test_broker_restarted_twice_while_a_pipe_is_published(self):
        # At QoS 2, a reading the broker had answered with PUBREC before it stopped is
        # unknown to the new session: it must be sent again as a PUBLISH.
        for qos in (1, 2):
            with self.subTest(qos=qos):
                lines = 100_000
                sub = self.subscriber(qos=1, session="restart-watcher-%d" % qos)

                def restart_twice():
                    for _ in range(2):
                        time.sleep(1.5)
                        self.broker.stop(signal.SIGTERM)
                        time.sleep(0.5)
                        self.broker.start()
                status, stderr = self.publish_paced(self.broker.url(), qos, lines, restart_twice)
                self.assertEqual(status, 0, stderr)
                self.assertIn(b"lost the connection", stderr)
                self.assert_every_line_arrived(sub, lines)

    def test_a_link_reset_again_and_again_loses_nothing(self):
        for qos in (1, 2):
            with self.subTest(qos=qos):
                lines = 60_000
                sub = self.subscriber(qos=1, session="reset-watcher-%d" % qos)
                proxy = ResettingProxy(self.broker.port, 0.7)
                url = "mqtt://ann@127.0.0.1:%d/lab" % proxy.port
                status, stderr = self.publish_paced(url, qos, lines, lambda: None)
                proxy.stop()
                self.assertEqual(status, 0, stderr)
                self.assertGreaterEqual(proxy.resets, 2, "the link was reset during the run")
                self.assert_every_line_arrived(sub, lines)

    def test_failover_between_two_brokers_loses_nothing(self):
        # The first broker stops; the second takes over; the first comes back and the second
        # stops: every reading reaches one of them.
        folder = tempfile.mkdtemp(prefix="adcdecode-second-")
        second = Broker(folder)
        second.start()
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        self.addCleanup(second.stop)
        subs = [self.subscriber(qos=1, session="failover-watcher"),
                Subscriber(second, qos=1, session="failover-watcher")]
        self.addCleanup(subs[1].close)
        lines = 60_000

        def one_then_the_other():
            # Each switch once the broker in use has had a share of the paced readings, so
            # that both switches come while lines are still read.
            subs[0].wait_for(lambda: len(subs[0].readings()) >= 10_000, 60)
            self.broker.stop()
            time.sleep(0.5)
            self.broker.start()
            subs[1].wait_for(lambda: len(subs[1].readings()) >= 10_000, 60)
            second.stop()
        urls = tried_first_first("failover-test", self.broker.url(), second.url())
        status, stderr = self.publish_paced(urls[0], 1, lines, one_then_the_other,
                                            ["--publish", urls[1], "--client-id",
                                             "failover-test"])
        self.assertEqual(status, 0, stderr)
        self.assertIn(b"connected to the broker 127.0.0.1:%d" % second.port, stderr)
        self.assertIn(b"connected to the broker 127.0.0.1:%d" % self.broker.port, stderr)

        def numbers():
            return subs[0].lines() | subs[1].lines()
        subs[0].wait_for(lambda: len(numbers()) >= lines, 30)
        self.assertEqual(numbers(), set(range(1, lines + 1)))
        self.assertTrue(all(sub.readings() for sub in subs), "both brokers were used")

    def test_queue_overflow_while_the_broker_is_down(self):
        # The subscriber's session is made first, so that it gets what arrives at the broker
        # as soon as the broker is back, whoever reconnects first.
        sub = self.subscriber(qos=1, session="overflow-watcher")
        self.broker.stop()
        program = subprocess.Popen(
            [ADCDECODE, "--publish", self.broker.url(), "--queue", "100", "--drain-timeout",
             "60"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            env=dict(os.environ, ADCDECODE_MQTT_PASSWORD=USERS["ann"]))
        total = 1000
        program.stdin.write(b"".join(b"#ADC,1,%04d\n" % n for n in range(total)))
        program.stdin.flush()
        # A pipe's records are written as its lines are read, each just before its reading
        # is queued: once all are out, the queue has overflowed, however slow the machine.
        for _ in range(total):
            self.assertTrue(program.stdout.readline(), "a record for each line")
        self.broker.start()
        program.stdin.close()
        stderr = program.stderr.read()
        status = program.wait(120)
        program.stdout.close()
        program.stderr.close()
        self.assertEqual(status, 3, stderr)
        sub.wait_for(lambda: len(sub.readings()) >= 100, 30)
        sub.sync()  # and any older reading that came after them
        received = sub.lines()
        dropped = total - len(received)
        self.assertIn(b"%d readings were dropped" % dropped, stderr)
        self.assertEqual(received, set(range(total - 99, total + 1)), "the newest are kept")


if __name__ == "__main__":
    ADCDECODE, MOSQUITTO = os.path.abspath(sys.argv[1]), sys.argv[2]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
