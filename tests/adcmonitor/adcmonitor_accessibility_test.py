"""adcmonitor as a screen reader sees it over AT-SPI: every control named, with its role, and the
buttons pressed through their actions.

Usage: dbus-run-session -- python3 adcmonitor_accessibility_test.py PROGRAM
(an X server with a window manager must be running; PROGRAM is adcmonitor.)"""

import os
import subprocess
import sys
import tempfile
import time
import unittest

import pyatspi

PROGRAM = sys.argv.pop(1) if len(sys.argv) > 1 else os.environ.get("ADCMONITOR", "")


def wait_for(what, probe, seconds=20):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            found = probe()
        except Exception:  # the bus may not know the application yet
            found = None
        if found:
            return found
        time.sleep(0.1)
    raise AssertionError("timed out waiting for " + what)


def walk(accessible):
    for child in accessible:
        if child is None:
            continue
        yield child
        yield from walk(child)


class MonitorAccessibilityTest(unittest.TestCase):
    def setUp(self):
        self.config = tempfile.TemporaryDirectory()
        self.addCleanup(self.config.cleanup)
        env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                   XDG_CONFIG_HOME=self.config.name, QT_QPA_PLATFORM="xcb")
        self.process = subprocess.Popen([PROGRAM, "--mode", "v1023"], env=env)
        self.addCleanup(self.process.wait, 10)
        self.addCleanup(self.process.terminate)

        def application():
            for app in pyatspi.Registry.getDesktop(0):
                if app is not None and app.get_process_id() == self.process.pid:
                    return app
            return None

        self.app = wait_for("the window on the accessibility bus", application)
        wait_for("the adcmonitor frame", lambda: self.find("frame", "adcmonitor"))

    def find(self, role, name):
        for accessible in walk(self.app):
            if accessible.getRoleName() == role and accessible.name == name:
                return accessible
        return None

    def test_every_control_is_named(self):
        expected = [
            ("combo box", "Port"),
            ("combo box", "Speed"),
            ("combo box", "Framing"),
            ("push button", "Connect"),
            ("combo box", "Mode"),
            ("push button", "Record"),
            ("combo box", "Span"),
            ("check box", "Auto y-range"),
            ("push button", "Pause"),
            ("push button", "Clear"),
            ("table", "Channels"),
            ("text", "Events"),
            ("label", "State"),
        ]
        missing = [(role, name) for role, name in expected if self.find(role, name) is None]
        seen = sorted({(a.getRoleName(), a.name) for a in walk(self.app) if a.name})
        self.assertEqual(missing, [], "seen: %s" % seen)
        # The plot is a named widget of its own (Qt reports a chart view as a generic one).
        plot = [a for a in walk(self.app) if a.name == "Plot"]
        self.assertEqual(len(plot), 1, "seen: %s" % seen)

    def test_the_mode_box_tells_the_two_volt_scales_apart(self):
        mode = self.find("combo box", "Mode")
        self.assertEqual(mode.description, "voltage, 5.09 V over 1023 steps")

    def test_state_and_connect_as_heard(self):
        state = self.find("label", "State")
        self.assertEqual(state.queryText().getText(0, -1), "Disconnected")
        connect = self.find("push button", "Connect")
        self.assertTrue(connect.getState().contains(pyatspi.STATE_FOCUSABLE))
        pause = self.find("push button", "Pause")
        actions = pause.queryAction()
        names = [actions.getName(i) for i in range(actions.nActions)]
        self.assertIn("Press", names + [n.capitalize() for n in names])
        actions.doAction(names.index("Press") if "Press" in names else 0)
        wait_for("Pause pressed", lambda: pause.getState().contains(pyatspi.STATE_CHECKED), 5)


if __name__ == "__main__":
    unittest.main()
