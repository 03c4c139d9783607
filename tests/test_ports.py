"""Ports for the servers that a test starts on 127.0.0.1.

A port that the kernel hands out for port 0 lies in the ephemeral range, where any outgoing
connection on the machine may take it between the test's choice and the server's bind, or
while a server that the test stops and starts again is down. The ports here lie below that
range (which starts at 32768 by default), where only a bind takes a port: a random free one,
never the same twice in one process. Import this module after putting this folder on
sys.path."""

import random
import socket

_LOW, _HIGH = 20000, 32767
_given = set()


def free_port():
    """A port of 127.0.0.1 that nobody listens on and that no outgoing connection takes."""
    for _ in range(1000):
        port = random.randint(_LOW, _HIGH)
        if port in _given:
            continue
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                continue
        _given.add(port)
        return port
    raise RuntimeError("no free port between %d and %d" % (_LOW, _HIGH))
