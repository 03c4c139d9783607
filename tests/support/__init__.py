"""What the Python tests of several folders share: ports for their servers (ports), a server
program run with its log and certificates for its TLS listeners (servers), and a program found
on the accessibility bus (atspi). A test puts the tests folder on sys.path, then imports
support.NAME."""
