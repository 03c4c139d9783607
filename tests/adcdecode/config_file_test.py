#!/usr/bin/env python3
"""adcdecode --config: the options a configuration file names, and the command line's beside
them.

A configuration is trusted only as far as its owner: the tests run as root and give a file to
another user (nobody, 65534) with os.chown, so that no check is passed by root's rights alone.

Usage: config_file_test.py ADCDECODE [unittest arguments]
"""
import os
import select
import socket
import subprocess
import sys
import tempfile
import unittest

ADCDECODE = None
NOBODY = 65534
USAGE_END = "\nTry 'adcdecode --help' for more information.\n"


class ConfigFolder(unittest.TestCase):
    """A private folder with a capture of one reading and the files a case writes."""

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory(prefix="adcdecode-config-")
        self.addCleanup(self.folder.cleanup)
        self.capture = self.path("capture.log")
        with open(self.capture, "wb") as f:
            f.write(b"#ADC,1,0271\n")

    def path(self, name):
        return os.path.join(self.folder.name, name)

    def write(self, name, data, mode=0o644):
        """A file of the running user with exactly this mode, whatever the umask."""
        path = self.path(name)
        with open(path, "wb") as f:
            f.write(data.encode() if isinstance(data, str) else data)
        os.chmod(path, mode)
        return path

    def clear(self):
        """Removes the configurations (and links) of an earlier case."""
        for name in os.listdir(self.folder.name):
            if name.endswith(".conf"):
                os.unlink(self.path(name))

    def sound_config(self, name="a.conf", mode=0o644):
        return self.write(name, "mode temp\ninput %s\n" % self.capture, mode)

    def run_config(self, config):
        return subprocess.run([ADCDECODE, "--config", config, "--decimal", "."],
                              capture_output=True, timeout=60)

    def assertUsageError(self, run, message):
        """Status 2, no answer, and exactly this message."""
        self.assertEqual((run.returncode, run.stdout, run.stderr.decode("utf-8", "replace")),
                         (2, b"", "adcdecode: " + message + USAGE_END))


class ConfigFile(unittest.TestCase):
    """A configuration file gives the options it names, as the command line would."""

    def test_options_from_the_file_and_the_command_line(self):
        with tempfile.TemporaryDirectory(prefix="adcdecode-config-") as folder:
            capture = os.path.join(folder, "capture.log")
            with open(capture, "wb") as f:
                f.write(b"#ADC,1,0271\r\n#ADC,2,0300\r\n#ADC,1,abc\r\n")
            config = os.path.join(folder, "a.conf")
            with open(config, "w") as f:
                f.write("  # settings of the bench\nmode temp\n--channel=1\n"
                        "decimal ,\t\ninput %s\n" % capture)
            cases = [
                ("the file alone", [], "14,426 C\n\n"),
                ("the command line wins", ["--mode", "v1024"], "1,3232421875\n\n"),
                ("the command line's files replace the input", ["-"], "14,426 C\n"),
                ("--config=FILE", None, "14,426 C\n\n"),
            ]
            for name, more, answers in cases:
                with self.subTest(name):
                    args = ["--config=" + config] if more is None else ["--config", config, *more]
                    run = subprocess.run([ADCDECODE, *args], input=b"#ADC,1,0271\n",
                                         capture_output=True, timeout=60)
                    self.assertEqual(run.stdout.decode(), answers, run.stderr)



class Trust(ConfigFolder):
    """A configuration that another user may change is refused, as ssh refuses its files: the
    file reached and each symbolic link on the way belong to the running user or root, and the
    file is writable by neither its group nor others. Otherwise another user could name a
    broker of their own and be sent its password."""

    def test_a_file_others_may_change_is_refused_with_its_mend(self):
        def own(path, uid):
            os.lchown(path, uid, uid)
            return path

        def link(name, target, uid=0):
            path = self.path(name)
            os.symlink(target, path)
            return own(path, uid)

        cases = [
            ("writable by others", lambda: self.sound_config(mode=0o666), "a.conf", None,
             "may be written by its group or others (mode 0666); mend it with: chmod go-w %s"),
            ("writable by its group", lambda: self.sound_config(mode=0o620), "a.conf", None,
             "may be written by its group or others (mode 0620); mend it with: chmod go-w %s"),
            ("another user's", lambda: own(self.sound_config(), NOBODY), "a.conf", None,
             "belongs to uid 65534, neither the running user nor root; mend it with: "
             "chown root %s"),
            ("a link to a file others may change",
             lambda: (self.sound_config(mode=0o646), link("l.conf", "a.conf"))[1], "a.conf",
             "l.conf",
             "may be written by its group or others (mode 0646); mend it with: chmod go-w %s"),
            ("a chain of links to another user's file",
             lambda: (own(self.sound_config(), NOBODY), link("m.conf", self.path("a.conf")),
                      link("l.conf", "m.conf"))[2], "a.conf", "l.conf",
             "belongs to uid 65534, neither the running user nor root; mend it with: "
             "chown root %s"),
        ]
        for name, make, reached, given, mend in cases:
            with self.subTest(name):
                self.clear()
                config = make()
                shown = self.path(reached)
                if given is not None:
                    shown = "%s (reached as %s)" % (self.path(given), shown)
                self.assertUsageError(self.run_config(config), "configuration file %s %s" % (
                    shown, mend % self.path(reached)))

    def test_a_broker_named_by_another_user_is_sent_nothing(self):
        with socket.socket() as listener:
            listener.bind(("127.0.0.1", 0))
            listener.listen(1)
            password = self.write("password", "secret\n", 0o600)
            config = self.write("a.conf", "publish mqtt://logger@127.0.0.1:%d/lab\n"
                                "password-file %s\nmode temp\ninput %s\n" % (
                                    listener.getsockname()[1], password, self.capture), 0o666)
            self.assertUsageError(self.run_config(config), "configuration file %s may be written "
                                  "by its group or others (mode 0666); mend it with: chmod go-w "
                                  "%s" % (config, config))
            # The run has ended: a connection it made would be waiting to be accepted.
            self.assertEqual(select.select([listener], [], [], 0)[0], [])

    def test_another_users_link_on_the_way_is_refused(self):
        sound = self.sound_config()
        for hops in (1, 2):
            with self.subTest(hops=hops):
                first = self.path("l%d.conf" % hops)
                os.symlink(sound, first)
                os.lchown(first, NOBODY, NOBODY)
                given = first
                if hops == 2:
                    given = self.path("front.conf")
                    os.symlink(first, given)
                self.assertUsageError(
                    self.run_config(given),
                    "configuration file %s: the symbolic link %s belongs to uid 65534, neither "
                    "the running user nor root; mend it with: chown -h root %s" % (
                        given, first, first))

    def test_the_owners_and_roots_files_and_links_are_read(self):
        cases = [
            ("the running user's, mode 600", lambda: self.sound_config(mode=0o600)),
            ("readable by all, mode 644", lambda: self.sound_config(mode=0o644)),
            ("root's link to a sound file",
             lambda: (self.sound_config(), os.symlink("a.conf", self.path("l.conf")),
                      self.path("l.conf"))[2]),
        ]
        for name, make in cases:
            with self.subTest(name):
                self.clear()
                run = self.run_config(make())
                self.assertEqual((run.returncode, run.stdout), (0, b"14.426 C\n"), run.stderr)


class Limits(ConfigFolder):
    """A configuration is a regular file of at most 1 MiB with lines of at most 4096 bytes; a
    device, a pipe or a folder would be read without end or not at all."""

    def test_what_is_not_a_small_regular_file_is_refused(self):
        fifo = self.path("fifo.conf")
        os.mkfifo(fifo, 0o600)
        cases = [
            ("a device", "/dev/zero", "configuration file /dev/zero is not a regular file"),
            ("a pipe", fifo, "configuration file %s is not a regular file" % fifo),
            ("a folder", self.folder.name,
             "configuration file %s is not a regular file" % self.folder.name),
            ("over 1 MiB", self.write("big.conf", "#" * 1023 + "\n" + "#" * (1024 * 1024)),
             "configuration file %s is larger than 1048576 bytes" % self.path("big.conf")),
            ("a line over 4096 bytes",
             self.write("long.conf", "mode temp\n# " + "x" * 4095 + "\n"),
             "%s:2: a line longer than 4096 bytes" % self.path("long.conf")),
        ]
        for name, config, message in cases:
            with self.subTest(name):
                self.assertUsageError(self.run_config(config), message)

    def test_a_file_and_a_line_at_the_limits_are_read(self):
        head = "mode temp\ninput %s\n" % self.capture
        line = "# " + "x" * 4093 + "\r\n"   # 4096 bytes before its LF
        left = 1024 * 1024 - len(head) - len(line)
        fill = ("#" * 1023 + "\n") * (left // 1024) + "#" * (left % 1024)  # no LF at the end
        config = self.write("full.conf", head + line + fill)
        self.assertEqual(os.path.getsize(config), 1024 * 1024)
        run = self.run_config(config)
        self.assertEqual((run.returncode, run.stdout), (0, b"14.426 C\n"), run.stderr)


class Echo(ConfigFolder):
    """A line's text in a message is short and harmless to a terminal: control bytes and bytes
    that are no UTF-8 written \\xHH, a text of more than 80 characters cut there and followed
    by its length."""

    def test_a_lines_text_is_shown_short_and_escaped(self):
        modes = "' (raw, v1024, v1023, rt, temp)"
        cases = [
            ("a long value with an escape", b"mode \x1b[2J" + b"v" * 3000,
             "invalid mode '\\x1b[2J" + "v" * 76 + "…(3004 bytes)" + modes),
            ("control bytes and no UTF-8", b"mode t\x07\x7f\xff\tp",
             "invalid mode 't\\x07\\x7f\\xff\\x09p" + modes),
            ("a C1 control", "mode \u009b31m".encode(), "invalid mode '\\xc2\\x9b31m" + modes),
            ("not an option", b"-\x1b]0;x\x07", "not an option: '-\\x1b]0;x\\x07'"),
            ("an unknown long name", b"n" * 100 + b"\x1b",
             "unrecognized option '--" + "n" * 78 + "…(103 bytes)'"),
            ("eighty characters are whole", ("mode " + "é" * 80).encode(),
             "invalid mode '" + "é" * 80 + modes),
        ]
        for name, line, message in cases:
            with self.subTest(name):
                config = self.write("a.conf", line + b"\n")
                self.assertUsageError(self.run_config(config), "%s:1: %s" % (config, message))


class Forbidden(ConfigFolder):
    """A configuration holds no option that ends the run at once or reads another
    configuration: the unattended logger would end with status 0, its text dropped."""

    def test_help_version_list_ports_and_config_are_refused(self):
        cases = [
            ("help", "help"),
            ("--help", "help"),
            ("version", "version"),
            ("list-ports", "list-ports"),
        ]
        for line, option in cases:
            with self.subTest(line):
                config = self.write("a.conf", "mode temp\n%s\n" % line)
                self.assertUsageError(
                    self.run_config(config),
                    "%s:2: --%s cannot stand in a configuration file" % (config, option))
        config = self.write("a.conf", "# another\nconfig %s\n" % self.sound_config("b.conf"))
        self.assertUsageError(self.run_config(config),
                              "%s:2: --config cannot stand in a configuration file" % config)


if __name__ == "__main__":
    ADCDECODE = os.path.abspath(sys.argv[1])
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)
