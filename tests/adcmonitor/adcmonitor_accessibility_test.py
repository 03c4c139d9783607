"""adcmonitor as a screen reader sees it over AT-SPI: every control named, with its role, and the
buttons pressed through their actions.

Usage: dbus-run-session -- python3 adcmonitor_accessibility_test.py PROGRAM
(an X server with a window manager must be running; PROGRAM is adcmonitor.)"""

import os
import sys
import tempfile
import unittest

import pyatspi

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from support.atspi import start_on_bus, wait_for, walk  # noqa: E402

PROGRAM = sys.argv.pop(1) if len(sys.argv) > 1 else os.environ.get("ADCMONITOR", "")


def labels_of(accessible):
    names = []
    for relation in accessible.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            for i in range(relation.getNTargets()):
                names.append(relation.getTarget(i).name)
    return names


class MonitorAccessibilityTest(unittest.TestCase):
    def setUp(self):
        self.config = tempfile.TemporaryDirectory()
        self.addCleanup(self.config.cleanup)
        env = dict(os.environ, XDG_CONFIG_HOME=self.config.name, QT_QPA_PLATFORM="xcb")
        self.app = start_on_bus(self, [PROGRAM, "--mode", "v1023"], env)
        wait_for("the adcmonitor frame", lambda: self.find("frame", "adcmonitor"))

    def find(self, role, name):
        """The control of that role named `name`: by its own name, or, for the boxes that Qt
        names by their current text on Linux, by the label it is labelled by (what a screen
        reader announces with it)."""
        for accessible in walk(self.app):
            if accessible.getRoleName() != role:
                continue
            if accessible.name == name or name in labels_of(accessible):
                return accessible
        return None

    def test_every_control_is_named(self):
        expected = [
            ("combo box", "Port"),
            ("combo box", "Speed"),
            ("combo box", "Framing"),
            ("push button", "Connect"),
            ("combo box", "Mode"),
            # Qt gives a button that stays pressed the role of a check box.
            ("check box", "Record"),
            ("combo box", "Span"),
            ("check box", "Auto y-range"),
            ("check box", "Pause"),
            ("push button", "Clear"),
            ("table", "Channels"),
            ("text", "Events"),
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
        # The state is heard as the name of its label, described as the connection state.
        state = self.find("label", "Disconnected")
        self.assertIsNotNone(state)
        self.assertEqual(state.description, "connection state")
        connect = self.find("push button", "Connect")
        self.assertTrue(connect.getState().contains(pyatspi.STATE_FOCUSABLE))
        pause = self.find("check box", "Pause")
        actions = pause.queryAction()
        names = [actions.getName(i) for i in range(actions.nActions)]
        self.assertIn("Toggle", names)
        actions.doAction(names.index("Toggle"))
        wait_for("Pause pressed", lambda: pause.getState().contains(pyatspi.STATE_CHECKED), 5)


if __name__ == "__main__":
    unittest.main()
