"""What the accessibility tests share: a program started under test, found on the AT-SPI bus as
a screen reader finds it, and a walk over its controls.

The tests run under dbus-run-session on an X server with a window manager; a test imports this
module as support.atspi after putting the tests folder on sys.path."""

import os
import subprocess
import time

import pyatspi


def wait_for(what, probe, seconds=20):
    """The first true answer of probe(), asked every 0.1 s; fails after `seconds`."""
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
    """Every control below `accessible`, depth first."""
    for child in accessible:
        if child is None:
            continue
        yield child
        yield from walk(child)


def application_of(pid):
    """The application of process `pid` as the accessibility bus lists it, or None."""
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def start_on_bus(test, command, env=None):
    """Starts `command` with Qt's accessibility bridge on, ended when `test` is cleaned up, and
    returns its application as the accessibility bus lists it."""
    env = dict(os.environ if env is None else env, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    process = subprocess.Popen(command, env=env)
    test.addCleanup(process.wait, 10)
    test.addCleanup(process.terminate)
    return wait_for("the window on the accessibility bus", lambda: application_of(process.pid))
