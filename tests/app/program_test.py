#!/usr/bin/env python3
"""The real adcreader program, started and used as a user would, on a private X server with a
window manager (run by scripts/with-x11.sh --dbus, which also gives it a D-Bus session).

The window is driven with real X input (xdotool: mouse clicks and keys); what it shows is read
the way a screen reader reads it (AT-SPI: roles, names, texts, states) and from the X window
properties that the desktop reads (xprop). The programs to test come from the environment:
ADCREADER, ADCREADER_FAILING_START and ADCREADER_ICON (the icon's PNG file).
"""
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

import pyatspi

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from support.atspi import application_of  # noqa: E402

ADCREADER = os.environ["ADCREADER"]
FAILING_START = os.environ["ADCREADER_FAILING_START"]
ICON_FILE = os.environ["ADCREADER_ICON"]
DEADLINE = 20.0  # seconds for anything to appear on the screen


def wait_for(what, probe, deadline=DEADLINE):
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        value = probe()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


def run(*command):
    return subprocess.run(command, capture_output=True, text=True, check=False).stdout


def xprop(window, prop):
    """The value of an X property as xprop prints it after '=', or None when not set."""
    out = run("xprop", "-id", str(window), prop)
    if "window id #" in out:
        return out.split("window id #", 1)[1].strip()
    return out.split("=", 1)[1].strip() if "=" in out else None


def x_windows_of(pid, name_regex=None):
    """The program's mapped top-level X windows, those whose title matches if one is given."""
    name = ["--name", name_regex] if name_regex else []
    return [int(w) for w in run("xdotool", "search", "--all", "--onlyvisible", "--pid", str(pid),
                                *name).split()]


def walk(accessible):
    yield accessible
    for child in accessible:
        if child is not None:
            yield from walk(child)


def text_of(accessible):
    try:
        return accessible.queryText().getText(0, -1)
    except NotImplementedError:
        return None


def png_argb(path):
    """Pixels of a palette PNG without interlace and with filter 0 rows (as make-icon.py
    writes it), as 0xAARRGGBB values row by row."""
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    at, chunks = 8, {}
    while at < len(data):
        (length,) = struct.unpack(">I", data[at:at + 4])
        kind = data[at + 4:at + 8]
        chunks[kind] = chunks.get(kind, b"") + data[at + 8:at + 8 + length]
        at += 12 + length
    width, height, depth, colour = struct.unpack(">IIBB", chunks[b"IHDR"][:10])
    assert (depth, colour) == (4, 3), "a 16-colour palette picture"
    palette = chunks[b"PLTE"]
    alpha = chunks.get(b"tRNS", b"")
    rows = zlib.decompress(chunks[b"IDAT"])
    stride = 1 + (width + 1) // 2
    pixels = []
    for y in range(height):
        row = rows[y * stride:(y + 1) * stride]
        assert row[0] == 0
        for x in range(width):
            index = (row[1 + x // 2] >> (4 if x % 2 == 0 else 0)) & 0xF
            r, g, b = palette[3 * index:3 * index + 3]
            a = alpha[index] if index < len(alpha) else 255
            pixels.append((a << 24) | (r << 16) | (g << 8) | b if a else 0)
    return width, height, pixels


class Program:
    """One run of a program under test, with its window found on the screen and on the
    accessibility bus."""

    def __init__(self, path, env=None):
        environment = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        environment.update(env or {})
        self.process = subprocess.Popen([path], env=environment, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)

    def accessible(self):
        return wait_for("the program on the accessibility bus",
                        lambda: application_of(self.process.pid))

    def main_window(self):
        return wait_for("the Form1 window", lambda: x_windows_of(self.process.pid, "^Form1$"))[0]

    def control(self, role, name):
        def probe():
            for accessible in walk(self.accessible()):
                if accessible.getRoleName() == role and accessible.name == name:
                    return accessible
            return None
        return wait_for(role + " " + name, probe)

    def click(self, accessible):
        box = accessible.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        run("xdotool", "mousemove", str(box.x + box.width // 2), str(box.y + box.height // 2),
            "click", "1")

    def boxes(self):
        """The message boxes the program shows: (accessible, X window) pairs."""
        alerts = [a for a in self.accessible() if a is not None and a.getRoleName() == "alert"]
        return alerts

    def wait_for_one_box(self):
        return wait_for("a message box", lambda: self.boxes()[0] if len(self.boxes()) == 1
                        else None)

    def box_content(self, box):
        label = [a.name for a in walk(box) if a.getRoleName() == "label" and a.name]
        buttons = [a.name for a in walk(box) if a.getRoleName() == "push button"]
        return box.name, label, buttons

    def close_box(self, box):
        ok = [a for a in walk(box) if a.getRoleName() == "push button"][0]
        self.click(ok)
        wait_for("the box to close", lambda: not self.boxes())

    def exit_code(self, deadline=DEADLINE):
        try:
            return self.process.wait(deadline)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise AssertionError("the program did not end")

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


class ProgramTestCase(unittest.TestCase):
    def start(self, path=ADCREADER, env=None):
        program = Program(path, env)
        self.addCleanup(program.stop)
        return program

    def copy_named(self, name):
        folder = tempfile.mkdtemp(prefix="adc-app-")
        self.addCleanup(shutil.rmtree, folder)
        path = os.path.join(folder, name)
        shutil.copy(ADCREADER, path)
        return path

    def enter_line_and_press(self, program, line, mode):
        program.click(program.control("radio button", mode))
        program.click(program.control("text", "ReceiveText"))
        run("xdotool", "key", "ctrl+a", "type", "--delay", "5", line)
        wait_for("the line typed", lambda: text_of(program.control("text", "ReceiveText"))
                 == line)
        program.click(program.control("push button", "Procesar"))


class StartTest(ProgramTestCase):
    def test_window_title_icon_text_class_and_icon(self):
        program = self.start()
        window = program.main_window()
        self.assertEqual(xprop(window, "_NET_WM_NAME"), '"Form1"')
        self.assertEqual(xprop(window, "_NET_WM_ICON_NAME"), '"adcreader"')
        self.assertEqual(xprop(window, "WM_CLASS"), '"adcreader", "adcreader"')
        # The window list's icon: exactly the one 32 x 32 picture of MAINICON.
        out = run("xprop", "-id", str(window), "-notype", "-f", "_NET_WM_ICON", "32c",
                  " = $0+", "_NET_WM_ICON")
        values = [int(v) for v in out.split("=", 1)[1].split(",")]
        width, height, pixels = png_argb(ICON_FILE)
        self.assertEqual((width, height), (32, 32))
        self.assertEqual(values, [32, 32] + pixels)

    def test_command_line_changes_nothing(self):
        # Qt would take these for itself; the program hands it the program name only, so the
        # window still opens on this X display with its own class.
        process = subprocess.Popen([ADCREADER, "-platform", "offscreen", "-name", "other"])
        try:
            window = wait_for("the Form1 window on this display",
                              lambda: x_windows_of(process.pid, "^Form1$"))[0]
            self.assertEqual(xprop(window, "WM_CLASS"), '"adcreader", "adcreader"')
        finally:
            process.kill()
            process.wait()


class ErrorBoxTest(ProgramTestCase):
    def test_box_titled_by_the_program_file_and_window_unchanged_after(self):
        program = self.start(self.copy_named("READER.EXE"))
        window = program.main_window()
        self.assertEqual(xprop(window, "_NET_WM_NAME"), '"Form1"')
        self.assertEqual(xprop(window, "_NET_WM_ICON_NAME"), '"Reader"')

        self.enter_line_and_press(program, "#ADC,1,abc", "RT")
        box = program.wait_for_one_box()
        self.assertEqual(program.box_content(box),
                         ("Reader", ["'abc' is not a valid integer value."], ["OK"]))
        box_window = wait_for("the box's X window",
                              lambda: x_windows_of(program.process.pid, "^Reader$"))[0]
        self.assertEqual(xprop(box_window, "_NET_WM_NAME"), '"Reader"')
        self.assertEqual(xprop(box_window, "WM_TRANSIENT_FOR"), hex(window))

        # While the box is shown, a click on the window reaches nothing.
        program.click(program.control("radio button", "Nothing"))
        time.sleep(0.3)
        self.assertEqual(len(program.boxes()), 1)
        program.close_box(box)
        self.assertTrue(program.control("radio button", "RT").getState().contains(
            pyatspi.STATE_CHECKED))

        # The window keeps what the press showed, is active again, with the focus where it
        # was (on the button, which the click gave it).
        self.assertEqual(text_of(program.control("text", "ADC")), "ADC")
        self.assertEqual(text_of(program.control("text", "#")), "1")
        self.assertEqual(text_of(program.control("text", "Otvet")), "")
        wait_for("the window active again", lambda: run("xdotool", "getactivewindow").strip()
                 == str(window))
        wait_for("the focus back on the button",
                 lambda: program.control("push button", "Procesar").getState().contains(
                     pyatspi.STATE_FOCUSED))

    def test_errors_in_a_row_one_box_each_program_goes_on(self):
        program = self.start()
        program.main_window()
        self.enter_line_and_press(program, "#ADC,1,12.5", "RT")
        for press in range(4):
            box = program.wait_for_one_box()
            self.assertEqual(program.box_content(box)[1], ["'12.5' is not a valid integer value."])
            program.close_box(box)
            self.assertIsNone(program.process.poll(), "ended after error %d" % (press + 1))
            # Enter on the focused button presses it again.
            if press < 3:
                run("xdotool", "key", "Return")
        # And a good line still decodes afterwards.
        program.click(program.control("radio button", "Nothing"))
        program.click(program.control("push button", "Procesar"))
        wait_for("the raw answer", lambda: text_of(program.control("text", "Otvet")) == "12.5")
        self.assertEqual(program.boxes(), [])

    def test_program_file_with_leading_dot_gives_empty_box_title(self):
        program = self.start(self.copy_named(".reader"))
        program.main_window()
        self.enter_line_and_press(program, "#ADC,1,abc", "RT")
        box = program.wait_for_one_box()
        windows = x_windows_of(program.process.pid)
        titles = sorted(xprop(w, "_NET_WM_NAME") for w in windows)
        self.assertEqual(titles, ['', '"Form1"'])
        program.close_box(box)


class EndTest(ProgramTestCase):
    def test_keyboard_close_command_ends_with_code_0(self):
        program = self.start()
        window = program.main_window()
        # The window manager's close command. A window manager that has only just started may
        # not have grabbed its keys yet on a loaded machine, and the key is then lost; the
        # program's own X server shows no other window, so asking again is safe.
        end = time.monotonic() + DEADLINE
        while program.process.poll() is None and time.monotonic() < end:
            run("xdotool", "windowactivate", "--sync", str(window))
            run("xdotool", "key", "alt+F4")
            try:
                program.process.wait(2.0)
            except subprocess.TimeoutExpired:
                pass
        self.assertEqual(program.exit_code(), 0)

    def test_session_end_ends_with_code_0(self):
        program = self.start()
        program.main_window()
        program.process.send_signal(signal.SIGTERM)
        self.assertEqual(program.exit_code(), 0)

    def test_session_end_while_the_error_box_is_shown_ends_with_code_0(self):
        program = self.start()
        program.main_window()
        self.enter_line_and_press(program, "#ADC,1,abc", "RT")
        program.wait_for_one_box()
        program.process.send_signal(signal.SIGTERM)
        self.assertEqual(program.exit_code(), 0)


class FatalErrorTest(ProgramTestCase):
    FIRST_LINE = re.compile(r"Exception (\S+) in module (\S+) at ([0-9A-F]{8})\.")

    def test_failing_window_factory_shows_application_error_and_ends_with_code_1(self):
        # The text of this box is FatalErrorReport's (unit-tested with the same kind of error);
        # the toolkit does not put a program on the accessibility bus before its event loop
        # runs, so here the box is checked from the X side and closed with the keyboard.
        program = self.start(FAILING_START)
        box_window = wait_for("the Application Error box",
                              lambda: x_windows_of(program.process.pid, "^Application Error$"))[0]
        self.assertEqual(x_windows_of(program.process.pid), [box_window], "no main window shown")
        # No owner among the program's windows (Qt may name its hidden group leader).
        owner = xprop(box_window, "WM_TRANSIENT_FOR")
        if owner is not None:
            self.assertEqual(run("xwininfo", "-id", owner).count("IsViewable"), 0)
        self.assertIn("_NET_WM_WINDOW_TYPE_DIALOG", xprop(box_window, "_NET_WM_WINDOW_TYPE"))
        run("xdotool", "windowactivate", "--sync", str(box_window))
        run("xdotool", "key", "Return")  # OK
        self.assertEqual(program.exit_code(), 1, "3 would mean Form1 was wrong")
        self.assertEqual(program.process.stderr.read(), "")

    def check_fatal_on_stderr(self, env, message):
        environment = dict(os.environ)
        for name, value in env.items():
            if value is None:
                environment.pop(name, None)
            else:
                environment[name] = value
        result = subprocess.run([ADCREADER], env=environment, capture_output=True, text=True,
                                timeout=DEADLINE)
        self.assertEqual(result.returncode, 1, "an exit, not a signal: " + result.stderr)
        lines = result.stderr.split("\n")
        first = self.FIRST_LINE.fullmatch(lines[-3])
        self.assertIsNotNone(first, result.stderr)
        self.assertEqual(first.group(1, 2), ("EDisplayError", "adcreader"))
        self.assertEqual(lines[-2:], [message, ""])

    def test_no_display_set(self):
        self.check_fatal_on_stderr({"DISPLAY": None},
                                   "Cannot open the display: DISPLAY is not set.")

    def test_display_that_cannot_be_opened(self):
        self.check_fatal_on_stderr({"DISPLAY": ":4242"}, 'Cannot open display ":4242".')

    def test_windowing_system_that_cannot_start(self):
        environment = dict(os.environ, QT_QPA_PLATFORM="nowhere")
        result = subprocess.run([ADCREADER], env=environment, capture_output=True, text=True,
                                timeout=DEADLINE)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertRegex(result.stderr,
                         r"Exception EDisplayError in module adcreader at [0-9A-F]{8}\.\n"
                         r"This application failed to start because no Qt platform plugin")


if __name__ == "__main__":
    unittest.main()
