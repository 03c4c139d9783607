"""A server program that a test runs on 127.0.0.1 (Mosquitto, RabbitMQ, InfluxDB), and the
certificates of its TLS listeners.

A server writes its output to a log file in the test's folder, so that a pipe nobody reads
never stalls it; a server that ends or never answers fails the test with the log's end."""

import os
import signal
import socket
import subprocess
import time


def run(*command, **kwargs):
    """Runs a command to its end; fails when it fails."""
    return subprocess.run(command, check=True, capture_output=True, **kwargs)


def listening(*ports):
    """True when every port of 127.0.0.1 accepts a connection."""
    for port in ports:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
        except OSError:
            return False
    return True


class ServerProcess:
    """One run of a server program at a time, its output appended to `log_name` in `folder`.
    `program_name` stands for it in the messages of a failed start."""

    def __init__(self, folder, program_name, log_name):
        self.folder = folder
        self.program_name = program_name
        self.log_path = os.path.join(folder, log_name)
        self.process = None

    def start_program(self, command, env=None, own_session=False):
        """Starts the program without waiting for it. With `own_session`, in a session of its
        own, so that kill() also ends the processes it starts."""
        with open(self.log_path, "ab") as log:
            self.process = subprocess.Popen(command, env=env, stdout=log,
                                            stderr=subprocess.STDOUT,
                                            start_new_session=own_session)

    def wait_ready(self, ready, seconds, pause=0.05):
        """Until ready() is true (an OSError counts as not yet); fails when the program ends or
        `seconds` pass first."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError("%s ended: %s" % (self.program_name, self.log()))
            try:
                if ready():
                    return
            except OSError:
                pass
            time.sleep(pause)
        raise RuntimeError("%s does not answer: %s" % (self.program_name, self.log()))

    def end(self, seconds, sig=signal.SIGTERM):
        """Stops the running program with `sig` and waits for its end."""
        if self.process and self.process.poll() is None:
            self.process.send_signal(sig)
            self.process.wait(seconds)
        self.process = None

    def kill(self, seconds=60):
        """The program and its session end at once, as in a crash (needs `own_session`)."""
        os.killpg(self.process.pid, signal.SIGKILL)
        self.process.wait(seconds)

    def log(self):
        """The end of the server's log."""
        with open(self.log_path, errors="replace") as log:
            return log.read()[-3000:]


def make_ca(folder, name):
    """A certificate authority NAME.pem with its key NAME.key in folder."""
    path = lambda file: os.path.join(folder, file)  # noqa: E731
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
        "-subj", "/CN=adcdecode test %s" % name, "-keyout", path(name + ".key"),
        "-out", path(name + ".pem"))


def make_certificate(folder, name, ca, common_name, san=None):
    """A certificate NAME.pem with its key NAME.key, signed by the authority `ca` of folder;
    with `san`, the subjectAltName it is for (such as "IP:127.0.0.1")."""
    path = lambda file: os.path.join(folder, file)  # noqa: E731
    run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=%s" % common_name,
        "-keyout", path(name + ".key"), "-out", path(name + ".csr"))
    extensions = []
    if san:
        with open(path(name + ".ext"), "w") as ext:
            ext.write("subjectAltName=%s\n" % san)
        extensions = ["-extfile", path(name + ".ext")]
    run("openssl", "x509", "-req", "-in", path(name + ".csr"), "-CA", path(ca + ".pem"),
        "-CAkey", path(ca + ".key"), "-CAcreateserial", "-days", "2", *extensions,
        "-out", path(name + ".pem"))
