#!/usr/bin/env python3
"""adcdecode --publish failing over between the two nodes of a RabbitMQ cluster, started for
the file on 127.0.0.1: two nodes with names, ports, databases and logs of their own, one epmd
of the test's own and one Erlang cookie that the test writes, the second node joined to the
first with rabbitmqctl.

Usage: rabbitmq_cluster_test.py ADCDECODE RABBITMQ-SERVER [unittest arguments]
"""
import collections
import json
import os
import secrets
import sys
import unittest

import broker_test
import rabbitmq_test
from broker_test import BrokerTestCase, Subscriber, free_port, tried_first_first
from rabbitmq_test import PASSWORD, RabbitMq, start_epmd


class RabbitMqCluster:
    """Nodes "adcdecode-a" and "adcdecode-b", clustered; each has its own MQTT listener."""

    def __init__(self, folder):
        home = os.path.join(folder, "home")
        os.mkdir(home)
        # The nodes and rabbitmqctl authenticate to each other with this cookie; Erlang takes
        # it only when nobody else may read it.
        cookie = os.path.join(home, ".erlang.cookie")
        with open(os.open(cookie, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o400), "w") as f:
            f.write(secrets.token_hex(20))
        epmd = free_port()
        self.nodes = []
        for name in ("a", "b"):
            os.mkdir(os.path.join(folder, name))
            self.nodes.append(RabbitMq(os.path.join(folder, name), "adcdecode-" + name, home,
                                       epmd))
        self.epmd = start_epmd(epmd, self.nodes[0].env)

    def start(self):
        # Both nodes boot at once, then the second leaves its own cluster for the first's.
        try:
            for node in self.nodes:
                node.launch()
            for node in self.nodes:
                node.wait_listening()
            first, second = self.nodes
            second.ctl("stop_app")
            second.ctl("join_cluster", first.name)
            second.ctl("start_app")
            second.wait_listening()
        except BaseException:
            self.stop()
            raise

    def stop(self):
        for node in self.nodes:
            node.stop()
        self.epmd.terminate()
        self.epmd.wait(60)


class RabbitMqClusterTests(BrokerTestCase):
    broker_class = RabbitMqCluster

    def test_a_node_that_dies_fails_over_to_the_other_losing_nothing(self):
        first, second = self.broker.nodes
        # One subscriber, on the second node: what is published on the first reaches it
        # through the cluster, before and after the first node dies. (Stopped by SIGTERM
        # instead, the first node closes its MQTT connections only at the end of a shutdown
        # of some ten seconds, after the run.)
        sub = Subscriber(second, topic="lab/+", qos=1)
        self.addCleanup(sub.close)
        lines = 60_000
        routed = []

        def kill_the_first():
            routed.append(sub.wait_for(lambda: len(sub.readings()) >= 10_000, 60))
            first.kill()
        urls = tried_first_first("cluster-test", first.url(), second.url())
        status, stderr = self.publish_paced(urls[0], 1, lines, kill_the_first,
                                            ["--publish", urls[1], "--client-id", "cluster-test"],
                                            password=PASSWORD)
        self.assertEqual(routed, [True], "readings published on the first node reached the "
                         "subscriber on the second")
        self.assertEqual(status, 0, stderr)
        self.assertIn(b"lost the connection", stderr)
        self.assertIn(b"connected to the broker 127.0.0.1:%d" % second.port, stderr)
        sub.wait_for(lambda: len(sub.lines()) >= lines, 60)
        sub.sync()  # and any copy that came after them
        counts = collections.Counter(json.loads(p)["line"] for _, p in sub.readings())
        self.assertEqual(set(counts), set(range(1, lines + 1)), "every line arrives")
        # At QoS 1 a reading arrives twice only when it was in flight as the connection broke:
        # a few around the moment the first node died, each at most twice.
        twice = sorted(n for n, count in counts.items() if count > 1)
        self.assertLessEqual(max(counts.values()), 2, twice[:20])
        if twice:
            self.assertLess(twice[-1] - twice[0], 5_000, twice[:20])


if __name__ == "__main__":
    broker_test.ADCDECODE = os.path.abspath(sys.argv[1])
    rabbitmq_test.RABBITMQ_SERVER = sys.argv[2]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
