#!/usr/bin/env node
// The QoS 1 yardstick of bench_publish.py: what a user would write in place of
// adcdecode --publish with MQTT.js (Debian node-mqtt). Reads jsonl records from standard input
// and publishes each to TOPIC at QoS 1, with at most WINDOW messages unacknowledged; ends once
// every one is acknowledged, and prints their number.
//
// Usage: adcdecode --format jsonl FILE | node jsonl_publish.js URL TOPIC [WINDOW] [VERSION]
'use strict';
const mqtt = require('mqtt');
const readline = require('readline');

const [url, topic, windowText = '1000', versionText = '4'] = process.argv.slice(2);
const window = Number(windowText);
const client = mqtt.connect(url, {protocolVersion: Number(versionText), clean: true});
const input = readline.createInterface({input: process.stdin, crlfDelay: Infinity});

let inFlight = 0;
let acknowledged = 0;
let ended = false;
input.pause();

function settle() {
  ++acknowledged;
  if (--inFlight < window / 2) input.resume();
  if (ended && inFlight === 0) {
    console.log(acknowledged);
    client.end();
  }
}

client.on('connect', () => input.resume());
client.on('error', (error) => {
  console.error(error.message);
  process.exit(2);
});
input.on('line', (line) => {
  ++inFlight;
  client.publish(topic, line, {qos: 1}, settle);
  if (inFlight >= window) input.pause();
});
input.on('close', () => {
  ended = true;
  if (inFlight === 0) {
    console.log(acknowledged);
    client.end();
  }
});
