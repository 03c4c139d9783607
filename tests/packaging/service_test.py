#!/usr/bin/env python3
"""The logger's template unit adcdecode@.service, with the --config files it runs with.

Usage: service_test.py ADCDECODE UNIT-TEMPLATE [unittest arguments]

The unit is made from its template as the install makes it, naming the adcdecode under test,
checked by systemd-analyze verify where systemd has it, and read back: a machine without a
running systemd (a container, a build host) checks what the unit says all the same.
"""
import json
import os
import pty
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import tty
import unittest

ADCDECODE = None
TEMPLATE = None


def unit_text():
    with open(TEMPLATE) as f:
        return f.read().replace("@ADC_INSTALLED_ADCDECODE@", ADCDECODE)


def read_unit(text):
    """{section: {key: [values]}} of a unit file."""
    sections, current = {}, None
    for line in text.splitlines():
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        if line.startswith("["):
            current = sections.setdefault(line.strip("[]"), {})
            continue
        key, value = line.split("=", 1)
        current.setdefault(key, []).append(value)
    return sections


class Unit(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory(prefix="adcdecode-unit-")
        self.unit = read_unit(unit_text())

    def tearDown(self):
        self.folder.cleanup()

    def test_systemd_analyze_verifies_an_instance(self):
        if shutil.which("systemd-analyze") is None:
            self.skipTest("no systemd-analyze")
        path = self.instance()
        run = subprocess.run(["systemd-analyze", "verify", "--man=no", path],
                             capture_output=True, text=True, timeout=120)
        # An unknown key or a bad value is only a warning: any message is a fault.
        self.assertEqual((run.returncode, run.stderr), (0, ""))

    # systemd-analyze security's overall exposure of the unit (0 best, 10 worst), measured:
    # 1.9 before PrivateMounts, ProcSubset, RemoveIPC and the memory limits, 1.7 with them.
    # What is left open is what a logger needs: the network, its serial devices, dialout.
    EXPOSURE = "1.7"

    def instance(self):
        path = os.path.join(self.folder.name, "adcdecode@bench1.service")
        with open(path, "w") as f:
            f.write(unit_text())
        return path

    def test_systemd_analyze_security_rates_the_exposure_at_most_as_measured(self):
        if shutil.which("systemd-analyze") is None:
            self.skipTest("no systemd-analyze")
        path = self.instance()
        bound = int(self.EXPOSURE.replace(".", ""))  # --threshold counts tenths
        run = subprocess.run(["systemd-analyze", "security", "--offline=yes",
                              "--threshold=%d" % bound, path],
                             capture_output=True, text=True, timeout=120)
        overall = re.search(r"Overall exposure level for adcdecode@bench1\.service: ([0-9.]+)",
                            run.stdout)
        self.assertIsNotNone(overall, run.stdout + run.stderr)
        self.assertLessEqual(float(overall.group(1)), float(self.EXPOSURE), run.stdout)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        checks = json.loads(subprocess.run(
            ["systemd-analyze", "security", "--offline=yes", "--json=short", path],
            capture_output=True, text=True, timeout=120, check=True).stdout)
        done = {c["name"]: c["set"] for c in checks}
        for name in ["PrivateMounts=", "ProcSubset=", "RemoveIPC=", "ProtectSystem=",
                     "NoNewPrivileges=", "MemoryDenyWriteExecute=", "ProtectProc="]:
            self.assertIs(done.get(name), True, name)

    def test_a_crash_loop_ends_and_memory_is_bounded(self):
        unit, service = self.unit["Unit"], self.unit["Service"]
        interval, burst = int(unit["StartLimitIntervalSec"][0]), int(unit["StartLimitBurst"][0])
        restart = int(service["RestartSec"][0])
        # Restarted every RestartSec, the unit reaches the limit of starts within the interval.
        self.assertGreater(burst, 1)
        self.assertLess(burst * restart, interval)

        def megabytes(value):
            self.assertRegex(value, r"^[0-9]+M$")
            return int(value[:-1])
        high, most = megabytes(service["MemoryHigh"][0]), megabytes(service["MemoryMax"][0])
        self.assertLess(high, most)
        # Both queues full at their default of 100,000 readings, well below MemoryHigh.
        self.assertGreaterEqual(high, 64)

    def test_the_device_allow_list_takes_the_serial_devices_of_boards(self):
        allowed = self.unit["Service"]["DeviceAllow"]
        for value in allowed:
            self.assertRegex(value, r"^char-[A-Za-z0-9]+ rw$")
        for kind in ["ttyS", "ttyUSB", "ttyACM", "ttyAMA", "rfcomm", "ttySC", "ttyTHS",
                     "ttymxc", "pts"]:
            self.assertIn("char-%s rw" % kind, allowed)
        # A pseudo-terminal (ser2net, socat) by the major name that this kernel gives it, as
        # systemd looks it up in /proc/devices.
        majors = {}
        with open("/proc/devices") as f:
            for line in f:
                if line.strip() == "Block devices:":
                    break
                fields = line.split()
                if len(fields) == 2 and fields[0].isdigit():
                    majors.setdefault(int(fields[0]), fields[1])
        master, slave = pty.openpty()
        try:
            major = os.major(os.fstat(slave).st_rdev)
        finally:
            os.close(master)
            os.close(slave)
        self.assertIn("char-%s rw" % majors[major], allowed)

    def test_the_unit_runs_the_instances_configuration_as_its_own_user(self):
        service = self.unit["Service"]
        self.assertEqual(service["ExecStart"], [ADCDECODE + " --config /etc/adcdecode/%i.conf"])
        self.assertEqual(service["User"], ["adcdecode"])
        self.assertEqual(service["SupplementaryGroups"], ["dialout"])
        self.assertEqual(service["Restart"], ["on-failure"])
        # A wrong configuration ends with status 2 and must not be started again and again;
        # status 1 (a value that was no integer) is a run that did its work.
        self.assertEqual(service["RestartPreventExitStatus"], ["2"])
        self.assertEqual(service["SuccessExitStatus"], ["1"])
        self.assertEqual(service["StandardOutput"], ["null"])
        self.assertEqual(service["StandardError"], ["journal"])
        for key, value in [("ProtectSystem", "strict"), ("ProtectHome", "yes"),
                           ("NoNewPrivileges", "yes"), ("PrivateTmp", "yes"),
                           ("DevicePolicy", "closed"), ("CapabilityBoundingSet", "")]:
            self.assertEqual(service[key], [value], key)
        self.assertIn("char-ttyUSB rw", service["DeviceAllow"])
        self.assertEqual(self.unit["Install"]["WantedBy"], ["multi-user.target"])

    def test_a_stop_leaves_the_unit_failed_only_when_a_reading_was_lost(self):
        """systemctl stop sends SIGTERM: the status of a run on a terminal that ends by it must
        count as success when every line was decoded, bad values among them."""
        service = self.unit["Service"]
        success = {0} | {int(v) for line in service.get("SuccessExitStatus", [])
                         for v in line.split()}
        prevented = {int(v) for line in service["RestartPreventExitStatus"] for v in line.split()}
        # 3 (a reading not delivered) fails the unit and starts it again; 2 stops it for good.
        self.assertNotIn(3, success | prevented)
        self.assertNotIn(2, success)
        cases = [  # (lines the converter sends, their answers, the status after SIGTERM)
            ("good lines", ["#ADC,1,0271", "#ADC,2,0100"], ["14.426 C", "21.755 C"], 0),
            ("a bad value among them", ["#ADC,1,abc", "#ADC,1,0271"], ["", "14.426 C"], 1),
        ]
        for name, lines, answers, status in cases:
            with self.subTest(name):
                code, output = self.stopped_run(lines, len(answers))
                self.assertEqual(output.decode().splitlines(), answers)
                self.assertEqual(code, status)
                self.assertIn(code, success)

    def stopped_run(self, lines, answers):
        """adcdecode on a pseudo-terminal as on a serial adapter: the lines sent, `answers`
        lines of output awaited, then SIGTERM; its exit status and its output."""
        master, slave = pty.openpty()
        # Raw from the start, as the program makes it: lines written before it has opened the
        # terminal must not be cooked (CR to NL) by the line discipline meanwhile.
        tty.setraw(slave)
        try:
            process = subprocess.Popen([ADCDECODE, "--mode", "temp", os.ttyname(slave)],
                                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE)
            try:
                os.write(master, "".join(line + "\r\n" for line in lines).encode())
                output = b""
                while output.count(b"\n") < answers:
                    ready, _, _ = select.select([process.stdout], [], [], 60)
                    self.assertTrue(ready, "no answer from adcdecode: %r" % output)
                    chunk = os.read(process.stdout.fileno(), 4096)
                    self.assertTrue(chunk, "adcdecode ended before its answers: %r" % output)
                    output += chunk
                process.send_signal(signal.SIGTERM)
                _, errors = process.communicate(timeout=60)
                self.assertNotIn(b"Terminated", errors)
                return process.returncode, output
            finally:
                if process.poll() is None:
                    process.kill()
                    process.wait()
        finally:
            os.close(master)
            os.close(slave)

    def test_a_wrong_configuration_ends_with_the_status_that_stops_the_unit(self):
        prevented = int(self.unit["Service"]["RestartPreventExitStatus"][0])
        config = os.path.join(self.folder.name, "bench1.conf")
        cases = [
            ("unknown option", "mode temp\nfrobnicate\n", "bench1.conf:2: unrecognized option"),
            ("bad value", "# a comment\n\nmode volts\n", "bench1.conf:3: invalid mode 'volts'"),
            ("option that takes no value", "reconnect yes\n", "bench1.conf:1: 'reconnect yes'"),
            ("mode raw to a database", "influx http://127.0.0.1:9/write?db=lab\n",
             "influx needs a converting mode"),
            ("missing device", "mode temp\ninput %s/none\n" % self.folder.name,
             "none: No such file or directory"),
            ("a --config inside", "config /etc/other.conf\n", "cannot stand in a configuration"),
        ]
        for name, text, message in cases:
            with self.subTest(name):
                with open(config, "w") as f:
                    f.write(text)
                run = subprocess.run([ADCDECODE, "--config", config], capture_output=True,
                                     text=True, stdin=subprocess.DEVNULL, timeout=60)
                self.assertEqual(run.returncode, prevented, run.stderr)
                self.assertIn(message, run.stderr)
        run = subprocess.run([ADCDECODE, "--config", config + ".missing"], capture_output=True,
                             text=True, timeout=60)
        self.assertEqual(run.returncode, prevented)
        self.assertIn("No such file or directory", run.stderr)


if __name__ == "__main__":
    ADCDECODE, TEMPLATE = os.path.abspath(sys.argv[1]), sys.argv[2]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
