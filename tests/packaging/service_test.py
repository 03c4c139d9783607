#!/usr/bin/env python3
"""The logger's template unit adcdecode@.service, with the --config files it runs with.

Usage: service_test.py ADCDECODE UNIT-TEMPLATE [unittest arguments]

The unit is made from its template as the install makes it, naming the adcdecode under test,
checked by systemd-analyze verify where systemd has it, and read back: a machine without a
running systemd (a container, a build host) checks what the unit says all the same.
"""
import os
import pty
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
        path = os.path.join(self.folder.name, "adcdecode@bench1.service")
        with open(path, "w") as f:
            f.write(unit_text())
        run = subprocess.run(["systemd-analyze", "verify", "--man=no", path],
                             capture_output=True, text=True, timeout=120)
        # An unknown key or a bad value is only a warning: any message is a fault.
        self.assertEqual((run.returncode, run.stderr), (0, ""))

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
