"""The window as a screen reader sees it over AT-SPI: every control with its role, name,
description, text and state, and the button pressed through its action.

Usage: dbus-run-session -- python3 form1_accessibility_test.py PROGRAM
(PROGRAM shows the window; an X server with a window manager must be running.)"""

import os
import sys
import unittest

import pyatspi

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from support.atspi import start_on_bus, wait_for, walk  # noqa: E402

PROGRAM = sys.argv.pop(1) if len(sys.argv) > 1 else os.environ.get("SHOW_FORM1", "")


def text_of(accessible):
    text = accessible.queryText()
    return text.getText(0, text.characterCount)


class Form1AccessibilityTest(unittest.TestCase):
    def setUp(self):
        self.app = start_on_bus(self, [PROGRAM])
        wait_for("the Form1 frame", lambda: self.find("frame", "Form1"))

    def find(self, role, name, description=None):
        for accessible in walk(self.app):
            if accessible.getRoleName() != role or accessible.name != name:
                continue
            if description is None or accessible.description == description:
                return accessible
        return None

    def test_controls_as_a_screen_reader_lists_them(self):
        # role, name, description, text (edit boxes), checked (radio buttons)
        expected = [
            ("text", "ReceiveText", "", "#ADC,1,0271", None),
            ("text", "ADC", "", "Edit2", None),
            ("text", "#", "", "Edit3", None),
            ("text", "Otvet", "", "Edit4", None),
            ("push button", "Procesar", "", None, None),
            ("radio button", "V", "voltage, 5 V over 1024 steps", None, False),
            ("radio button", "V", "voltage, 5.09 V over 1023 steps", None, False),
            ("radio button", 'C"', "temperature", None, False),
            ("radio button", "RT", "", None, False),
            ("radio button", "Nothing", "", None, True),
            ("label", "ReceiveText", "", None, None),
            ("label", "ADC", "", None, None),
            ("label", "#", "", None, None),
            ("label", "Otvet", "", None, None),
        ]
        for role, name, description, text, checked in expected:
            with self.subTest(role=role, name=name, description=description):
                accessible = self.find(role, name, description)
                self.assertIsNotNone(accessible)
                if text is not None:
                    self.assertEqual(text_of(accessible), text)
                if checked is not None:
                    self.assertEqual(accessible.getState().contains(pyatspi.STATE_CHECKED),
                                     checked)
        counts = {}
        for accessible in walk(self.app):
            counts[accessible.getRoleName()] = counts.get(accessible.getRoleName(), 0) + 1
        self.assertEqual((counts.get("text"), counts.get("push button"),
                          counts.get("radio button"), counts.get("label")), (4, 1, 5, 4))

    def test_start_focus_on_the_input_box(self):
        edit = self.find("text", "ReceiveText")
        wait_for("the focus on ReceiveText",
                 lambda: edit.getState().contains(pyatspi.STATE_FOCUSED))

    def test_pressing_the_button_through_its_action(self):
        button = self.find("push button", "Procesar")
        action = button.queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
        self.assertIn("Press", names)
        action.doAction(names.index("Press"))
        answer = self.find("text", "Otvet")
        wait_for("the answer", lambda: text_of(answer) == "0271")
        self.assertEqual(text_of(self.find("text", "ADC")), "ADC")
        self.assertEqual(text_of(self.find("text", "#")), "1")


if __name__ == "__main__":
    unittest.main()
