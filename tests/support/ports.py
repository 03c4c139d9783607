"""Ports for the servers that a test starts on 127.0.0.1.

A port that the kernel hands out for port 0 lies in the ephemeral range, where any outgoing
connection on the machine may take it between the test's choice and the server's bind, or
while a server that the test stops and starts again is down. The ports here lie below that
range (which starts at 32768 by default), where only a bind takes a port: a random free one,
never the same twice in one process.

The test classes run as processes of their own, side by side (ctest -j), and a server binds
its port only some time after the choice. So a port given out is also held for the process's
life by a lock on a file of its own in a folder of /tmp that every test process shares: a
port that another process holds is never given out, and the lock goes with the process,
however it ends."""

import fcntl
import os
import random
import socket
import tempfile

_LOW, _HIGH = 20000, 32767
_LOCKS = os.path.join(tempfile.gettempdir(), "adc-test-ports")
_given = {}  # port -> the open file whose lock holds it


def _hold(port):
    """True when this process now holds `port` against the other test processes."""
    os.makedirs(_LOCKS, mode=0o1777, exist_ok=True)
    fd = os.open(os.path.join(_LOCKS, str(port)), os.O_RDWR | os.O_CREAT, 0o666)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError:
        os.close(fd)
        return False
    _given[port] = fd
    return True


def free_port():
    """A port of 127.0.0.1 that nobody listens on, that no outgoing connection takes and that
    no other test process was given."""
    for _ in range(1000):
        port = random.randint(_LOW, _HIGH)
        if port in _given:
            continue
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                continue
        if _hold(port):
            return port
    raise RuntimeError("no free port between %d and %d" % (_LOW, _HIGH))
