#!/usr/bin/env python3
"""adcdecode --publish against a real RabbitMQ with its MQTT plugin, which speaks MQTT 3.1.1
only, started once for the file on 127.0.0.1 with ports, node name, database and logs of its
own (epmd too), without the packaged service.

Usage: rabbitmq_test.py ADCDECODE RABBITMQ-SERVER [unittest arguments]
"""
import os
import subprocess
import sys
import time
import unittest

import broker_test
from broker_test import (BrokerTestCase, CAPTURE, adcdecode, expected_readings, free_port,
                         status_through_an_end)
from support.servers import ServerProcess, listening

RABBITMQ_SERVER = None
USER, PASSWORD = "ann", "ann-pw"


def start_epmd(port, env):
    """An Erlang port mapper of the test's own on 127.0.0.1 (ERL_EPMD_ADDRESS in env)."""
    return subprocess.Popen(["epmd", "-port", str(port)], env=env)


class RabbitMq(ServerProcess):
    """One RabbitMQ node with the rabbitmq_mqtt plugin; its user "ann" may use every topic.
    Its configuration, database and logs lie in `folder`. Alone, it has an epmd of its own and
    its Erlang cookie in `folder`; the nodes of a cluster share an epmd (`epmd_port`) and a
    `home` that holds their common cookie."""

    def __init__(self, folder, name="adcdecode-test", home=None, epmd_port=None):
        super().__init__(folder, "rabbitmq-server", "server.log")
        self.name = name + "@localhost"
        self.port = free_port()  # MQTT
        amqp, dist = free_port(), free_port()
        epmd = epmd_port or free_port()
        self.watcher = (USER, PASSWORD)
        config = os.path.join(folder, "rabbitmq.conf")
        with open(config, "w") as conf:
            conf.write("listeners.tcp.default = 127.0.0.1:%d\n" % amqp +
                       "mqtt.listeners.tcp.default = 127.0.0.1:%d\n" % self.port +
                       "mqtt.allow_anonymous = false\n"
                       "default_user = %s\ndefault_pass = %s\n" % (USER, PASSWORD) +
                       "loopback_users = none\n")
        plugins = os.path.join(folder, "enabled_plugins")
        with open(plugins, "w") as f:
            f.write("[rabbitmq_mqtt].\n")
        self.env = dict(
            os.environ, HOME=home or folder, ERL_EPMD_ADDRESS="127.0.0.1",
            ERL_EPMD_PORT=str(epmd), RABBITMQ_NODENAME=self.name,
            RABBITMQ_MNESIA_BASE=os.path.join(folder, "mnesia"),
            RABBITMQ_LOG_BASE=os.path.join(folder, "log"), RABBITMQ_CONFIG_FILE=config,
            RABBITMQ_ENABLED_PLUGINS_FILE=plugins, RABBITMQ_NODE_IP_ADDRESS="127.0.0.1",
            RABBITMQ_NODE_PORT=str(amqp), RABBITMQ_DIST_PORT=str(dist),
            RABBITMQ_SERVER_ADDITIONAL_ERL_ARGS="-kernel inet_dist_use_interface {127,0,0,1}")
        # The server's own rabbitmqctl, beside it (not the packaged wrapper, which runs as the
        # service's user with that user's Erlang cookie): it reads the cookie from HOME.
        self.ctl_path = os.path.join(os.path.dirname(RABBITMQ_SERVER), "rabbitmqctl")
        self.epmd = None if epmd_port else start_epmd(epmd, self.env)

    def start(self):
        self.launch()
        self.wait_listening()

    def launch(self):
        """Starts the node without waiting for it (see wait_listening)."""
        # A session of its own: the script runs the Erlang VM as its child, and kill() ends both.
        self.start_program([RABBITMQ_SERVER], env=self.env, own_session=True)

    def wait_listening(self):
        self.wait_ready(lambda: listening(self.port), 60, pause=0.1)

    def ctl(self, *arguments):
        """rabbitmqctl on this node."""
        return subprocess.run([self.ctl_path, "-n", self.name, *arguments], env=self.env,
                              check=True, capture_output=True, timeout=60)

    def restart_application(self):
        """The broker stops and starts again in its running node: every connection closes,
        the durable sessions and their messages stay."""
        for action in ("stop_app", "start_app"):
            self.ctl(action)
        self.wait_listening()

    def stop(self):
        self.end(60)
        if self.epmd and self.epmd.poll() is None:
            self.epmd.terminate()
            self.epmd.wait(60)

    def url(self, prefix="lab"):
        return "mqtt://%s@127.0.0.1:%d/%s" % (USER, self.port, prefix)


class RabbitMqTests(BrokerTestCase):
    broker_class = RabbitMq

    def test_every_reading_of_a_capture_arrives_once_with_its_jsonl_record(self):
        sub = self.subscriber(topic="lab/+", qos=1)
        expected = expected_readings("temp")
        done = adcdecode("--mode", "temp", "--publish", self.broker.url(), "--qos", "1",
                         stdin=CAPTURE, env_password=PASSWORD)
        self.assertEqual(done.returncode, 1, done.stderr)  # the failed value fields
        self.assertNotIn(b"broker", done.stderr, "no message about the connection")
        sub.wait_for(lambda: len(sub.readings()) >= len(expected))
        sub.sync()  # and any copy that came after them
        self.assertEqual(sorted(sub.readings()), sorted(expected))

    def test_a_wrong_password_is_refused_with_status_2(self):
        done = adcdecode("--publish", self.broker.url(), stdin=b"#ADC,1,0271\n",
                         env_password="wrong")
        self.assertEqual(done.returncode, 2, done.stderr)
        self.assertIn(b"refused the credentials of user 'ann'", done.stderr)
        self.assertEqual(done.stdout, b"", "no line is read")

    def test_the_will_says_offline_when_the_program_is_killed(self):
        status = self.subscriber(topic="lab/status", qos=1)
        program = subprocess.Popen(
            [broker_test.ADCDECODE, "--publish", self.broker.url(), "--client-id", "will-test"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
            env=dict(os.environ, ADCDECODE_MQTT_PASSWORD=PASSWORD))
        self.addCleanup(program.kill)
        program.stdin.write(b"#ADC,1,0271\n")
        program.stdin.flush()
        program.stdout.readline()
        self.assertTrue(status.wait_for(
            lambda: status.messages() and status.messages()[-1][1:] == ("lab/status", b"online")))
        program.kill()
        program.wait(10)
        program.stdin.close()
        program.stdout.close()
        self.assertTrue(status.wait_for(
            lambda: status.messages()[-1][1:] == ("lab/status", b"offline"), 20))

    def test_offline_is_published_once_at_a_normal_end_and_once_after_sigkill(self):
        for n, end in enumerate(("normal", "kill")):
            with self.subTest(end):
                seen = status_through_an_end(self, self.broker, "lab/end-%d" % n, end,
                                             password=PASSWORD)
                self.assertEqual(seen, [b"online", b"offline"])

    def test_a_broker_restart_during_a_paced_run_loses_nothing(self):
        # A prefix of its own, so that the other tests' subscribers (lab/+) see none of it.
        sub = self.subscriber(topic="lab/restart/+", qos=1, session="rabbitmq-restart-watcher")
        lines = 60_000

        def restart():
            time.sleep(1.0)
            self.broker.restart_application()
        status, stderr = self.publish_paced(self.broker.url("lab/restart"), 1, lines, restart,
                                            password=PASSWORD)
        self.assertEqual(status, 0, stderr)
        self.assertIn(b"lost the connection", stderr)
        sub.wait_for(lambda: len(sub.lines()) >= lines, 60)
        self.assertEqual(sub.lines(), set(range(1, lines + 1)))


if __name__ == "__main__":
    broker_test.ADCDECODE = os.path.abspath(sys.argv[1])
    RABBITMQ_SERVER = sys.argv[2]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
