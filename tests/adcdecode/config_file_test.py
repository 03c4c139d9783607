#!/usr/bin/env python3
"""adcdecode --config: the options a configuration file names, and the command line's beside
them.

Usage: config_file_test.py ADCDECODE [unittest arguments]
"""
import os
import subprocess
import sys
import tempfile
import unittest

ADCDECODE = None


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


if __name__ == "__main__":
    ADCDECODE = os.path.abspath(sys.argv[1])
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)
