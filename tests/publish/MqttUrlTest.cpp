/*
 * Checks how the text a user types for --publish and its companion options turns into broker
 * settings, topics and discovery names. Broker URLs and topic levels are tried on their own first;
 * then ReadPublish feeds arguments through the command-line parser, and MakePublishSetup combines
 * the resulting options with a password from the environment and an input path. Most tests walk a
 * table of rows, and SCOPED_TRACE adds the row's name to any failure in it. An empty Error means
 * the text was accepted; refusals are matched by a telling part of the message, not by its whole
 * wording.
 */
#include "adcdecode/publish/MqttTopics.h"
#include "adcdecode/publish/MqttUrl.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "adcdecode/Options.h"
#include "adcdecode/delivery/SecretFile.h"
#include "adcdecode/publish/HaDiscovery.h"
#include "adcdecode/publish/MqttOptions.h"
#include "tests/support/ScratchFile.h"

namespace adc::cli {
namespace {

using adc::testing::TScratchFile;

TEST(ParseMqttUrl, ReadsEveryPartOfSoundUrls) {
  struct TRow {
    const char* Name;
    const char* Text;
    bool Tls;
    std::optional<std::string> User;
    // Without the brackets of an IPv6 address: "[::1]:1884" must come out as host "::1" and port
    // 1884, the brackets serving only to part the address's colons from the port's.
    std::string Host;
    int Port;
    std::string Prefix;
  };
  const TRow rows[] = {
      {"plain, default port", "mqtt://broker/lab", false, std::nullopt, "broker", 1883, "lab"},
      {"tls, default port", "mqtts://broker/lab", true, std::nullopt, "broker", 8883, "lab"},
      {"user and port", "mqtts://ann@10.0.0.5:9000/adc", true, "ann", "10.0.0.5", 9000, "adc"},
      {"prefix of several levels", "mqtt://h/lab/bench 1/x", false, std::nullopt, "h", 1883,
       "lab/bench 1/x"},
      {"IPv6 in brackets", "mqtt://[::1]:1884/adc", false, std::nullopt, "::1", 1884, "adc"},
      {"IPv6 without port", "mqtt://[fe80::1]/adc", false, std::nullopt, "fe80::1", 1883, "adc"},
      {"percent escapes in the user", "mqtt://a%40b%3Ac@h/p", false, "a@b:c", "h", 1883, "p"},
      {"the last @ ends the user", "mqtt://a@b@h/p", false, "a@b", "h", 1883, "p"},
      {"highest port", "mqtt://h:65535/p", false, std::nullopt, "h", 65535, "p"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    const TParsedMqttUrl parsed = ParseMqttUrl(row.Text);
    // ASSERT ends the whole test here, so the Url fields are compared only after a successful
    // parse; rows after a refused one are not run.
    ASSERT_EQ(parsed.Error, "");
    EXPECT_EQ(parsed.Url.Tls, row.Tls);
    EXPECT_EQ(parsed.Url.User, row.User);
    EXPECT_EQ(parsed.Url.Host, row.Host);
    EXPECT_EQ(parsed.Url.Port, row.Port);
    EXPECT_EQ(parsed.Url.Prefix, row.Prefix);
  }
}

TEST(ParseMqttUrl, RefusesUnsoundUrlsSayingWhy) {
  struct TRow {
    const char* Name;
    std::string Text;
    const char* ErrorPart;
  };
  const TRow rows[] = {
      {"another scheme", "http://h/p", "invalid broker URL"},
      {"no scheme", "h/p", "invalid broker URL"},
      {"password in the URL", "mqtt://ann:secret@h/p", "--password-file"},
      {"empty password in the URL", "mqtt://ann:@h/p", "holds a password"},
      {"empty user", "mqtt://@h/p", "invalid user name"},
      {"broken percent escape", "mqtt://a%4@h/p", "invalid user name"},
      {"no prefix", "mqtt://h", "no topic prefix"},
      {"empty prefix", "mqtt://h/", "no topic prefix"},
      {"no host", "mqtt:///p", "no host"},
      {"port zero", "mqtt://h:0/p", "invalid port '0'"},
      {"port too large", "mqtt://h:65536/p", "invalid port '65536'"},
      {"port with a sign", "mqtt://h:+1/p", "invalid port '+1'"},
      {"empty port", "mqtt://h:/p", "invalid port ''"},
      {"unclosed bracket", "mqtt://[::1/p", "unclosed '['"},
      {"text after the bracket", "mqtt://[::1]x/p", "invalid host"},
      {"single-level wildcard", "mqtt://h/lab/+", "wildcard"},
      {"multi-level wildcard", "mqtt://h/lab/#", "wildcard"},
      {"leading slash: an empty level", "mqtt://h//lab", "empty level"},
      {"trailing slash: an empty level", "mqtt://h/lab/", "empty level"},
      {"double slash: an empty level", "mqtt://h/a//b", "empty level"},
      {"broker topics", "mqtt://h/$SYS/x", "starts with '$'"},
      {"NUL in the prefix", std::string("mqtt://h/a\0b", 12), "NUL"},
      {"invalid UTF-8 in the prefix", "mqtt://h/a\xff", "UTF-8"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    const TParsedMqttUrl parsed = ParseMqttUrl(row.Text);
    // No ErrorPart in the table is empty, so a URL accepted by mistake fails here too: its Error
    // is "" and find gives npos.
    EXPECT_NE(parsed.Error.find(row.ErrorPart), std::string::npos) << parsed.Error;
  }
}

// A byte that can't stand in a level becomes '%' and two upper-case hex digits, so '/' gives
// "%2F". The '%' itself is escaped to "%25", which keeps a channel's own text from passing for an
// escape. A bare "%" is thereby free to mean the empty channel.
TEST(ChannelTopicLevel, GivesEveryChannelALevelOfItsOwn) {
  struct TRow {
    const char* Name;
    std::string Channel;
    std::string Level;
  };
  const TRow rows[] = {
      {"digit as it stands", "1", "1"},
      {"letter as it stands", "A", "A"},
      {"no channel", "", "%"},
      {"level separator", "/", "%2F"},
      {"single-level wildcard", "+", "%2B"},
      {"multi-level wildcard", "#", "%23"},
      {"the escape character itself", "%", "%25"},
      {"NUL", std::string(1, '\0'), "%00"},
      {"blank", " ", "%20"},
      {"control character", "\x1f", "%1F"},
      {"DEL", "\x7f", "%7F"},
      {"a byte that is no UTF-8 character", "\xe9", "%E9"},
      {"highest printable", "~", "~"},
      {"a dollar sign is fine below the prefix", "$", "$"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    EXPECT_EQ(ChannelTopicLevel(row.Channel), row.Level);
  }

  // Distinct channels never share a level: every single byte and the empty channel.
  std::set<std::string> levels{ChannelTopicLevel("")};
  // The counter is an int because a char could not reach 256 to end the loop. With the empty
  // channel's level already in the set, 257 different levels must result.
  for (int byte = 0; byte < 256; ++byte) {
    const std::string level = ChannelTopicLevel(std::string(1, static_cast<char>(byte)));
    // insert reports false in second when the level is already there, that is, when two channels
    // would publish to the same topic.
    EXPECT_TRUE(levels.insert(level).second) << "byte " << byte << " -> " << level;
    // A slash would split the channel into two levels, and MQTT allows neither wildcard in a topic
    // that is published to.
    EXPECT_EQ(level.find_first_of("/+#"), std::string::npos) << level;
  }
}

TEST(ChannelTopic, StandsBelowThePrefix) {
  // The prefix keeps its slashes as level separators, while a slash that is the channel itself is
  // escaped: "lab" and "/" make two levels, not three.
  EXPECT_EQ(ChannelTopic("lab/bench", "1"), "lab/bench/1");
  EXPECT_EQ(ChannelTopic("lab", "/"), "lab/%2F");
  EXPECT_EQ(StatusTopic("lab/bench"), "lab/bench/status");
}

// The options of --publish as adcdecode's command line reads them.
struct TReadPublish {
  TPublishOptions Options;
  // The command-line parser's message, empty when it took every argument. Errors in how options
  // combine come later, from MakePublishSetup.
  std::string Error;
};

TReadPublish ReadPublish(const std::vector<std::string>& arguments) {
  const std::vector<std::string_view> views(arguments.begin(), arguments.end());
  TParsedArguments parsed = ParseArguments(views);
  // Checked before parsed is moved from. It has to be EXPECT: ASSERT returns without a value and
  // so does not compile in a function that returns one.
  EXPECT_EQ(parsed.Options.Files, std::vector<std::string>()) << "every argument an option";
  return {std::move(parsed.Options.Publish), std::move(parsed.Error)};
}

// Each value is judged alone while the command line is read. That is why rows without --publish
// are accepted here, though MakePublishSetup refuses "--qos 2" by itself.
TEST(PublishOptions, ReadValuesAndRefuseUnsoundOnes) {
  struct TRow {
    const char* Name;
    std::vector<std::string> Arguments;
    const char* ErrorPart;  // empty: accepted
  };
  const TRow rows[] = {
      {"lowest QoS", {"--qos", "0"}, ""},
      {"highest QoS", {"--qos", "2"}, ""},
      {"QoS above 2", {"--qos", "3"}, "invalid QoS '3'"},
      {"negative QoS", {"--qos", "-1"}, "invalid QoS"},
      {"QoS with text after it", {"--qos", "1x"}, "invalid QoS"},
      {"queue of one", {"--queue", "1"}, ""},
      {"empty queue", {"--queue", "0"}, "at least 1"},
      {"queue not a number", {"--queue", "many"}, "invalid queue size"},
      {"fractional drain timeout", {"--drain-timeout", "2.5"}, ""},
      {"no drain wait", {"--drain-timeout", "0"}, ""},
      {"negative drain timeout", {"--drain-timeout", "-1"}, "invalid drain timeout"},
      {"drain timeout over a day", {"--drain-timeout", "86401"}, "invalid drain timeout"},
      {"drain timeout with a unit", {"--drain-timeout", "10s"}, "invalid drain timeout"},
      {"empty client id", {"--client-id", ""}, "must not be empty"},
      {"shortest keep-alive", {"--keepalive", "5"}, ""},
      {"longest keep-alive", {"--keepalive", "65535"}, ""},
      {"keep-alive below 5 s", {"--keepalive", "4"}, "invalid keep-alive '4' (5 to 65535 s)"},
      {"no keep-alive", {"--keepalive", "0"}, "invalid keep-alive"},
      {"keep-alive beyond MQTT's two bytes", {"--keepalive", "65536"}, "invalid keep-alive"},
      {"fractional keep-alive", {"--keepalive", "7.5"}, "invalid keep-alive"},
      {"keep-alive with a unit", {"--keepalive", "30s"}, "invalid keep-alive"},
      {"MQTT 5", {"--mqtt-version", "5"}, ""},
      {"MQTT 3.1.1", {"--mqtt-version", "3.1.1"}, ""},
      {"MQTT 3.1 is not spoken", {"--mqtt-version", "3.1"}, "invalid MQTT version '3.1'"},
      {"MQTT version as a protocol level", {"--mqtt-version", "4"}, "invalid MQTT version"},
      {"default discovery prefix", {"--ha-discovery"}, ""},
      {"discovery prefix of two levels", {"--ha-discovery=site/ha"}, ""},
      {"discovery prefix with a wildcard", {"--ha-discovery=ha/#"}, "invalid discovery prefix"},
      {"discovery prefix ending in a slash", {"--ha-discovery=ha/"}, "invalid discovery prefix"},
      {"empty node name", {"--ha-node", ""}, "must not be empty"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    const std::string error = ReadPublish(row.Arguments).Error;
    // The empty case needs its own branch: find("") succeeds at position 0 of any string, so a row
    // meant to be accepted would pass with any error.
    if (*row.ErrorPart == '\0') {
      EXPECT_EQ(error, "");
    } else {
      EXPECT_NE(error.find(row.ErrorPart), std::string::npos) << error;
    }
  }

  // Several options in one command line, to see that each value lands in its own field and not
  // merely that it is accepted.
  const TReadPublish read = ReadPublish({"--drain-timeout", "2.5", "--qos", "2", "--retain",
                                         "--mqtt-version", "3.1.1", "--keepalive", "45"});
  ASSERT_EQ(read.Error, "");
  EXPECT_EQ(read.Options.KeepAlive, 45);
  // Seconds on the command line, milliseconds in the options: "2.5" becomes 2500, so the fraction
  // must survive the conversion.
  EXPECT_EQ(read.Options.DrainTimeout, std::chrono::milliseconds(2500));
  EXPECT_EQ(read.Options.Qos, 2);
  EXPECT_TRUE(read.Options.Retain);
  EXPECT_EQ(read.Options.ProtocolVersion, kMqttVersion311);
}

TEST(MakePublishSetup, ChecksTheCombinations) {
  // A file that exists, so that the row using it is refused for the lack of a user name and not
  // for a path that can't be read.
  const TScratchFile passwordFile("pw\n", 0600);
  struct TRow {
    const char* Name;
    std::vector<std::string> Arguments;
    // The password taken from the environment, or nullptr when there is none.
    const char* Environment;
    const char* ErrorPart;  // empty: accepted
  };
  const TRow rows[] = {
      {"nothing to publish", {}, nullptr, ""},
      {"an MQTT option alone", {"--qos", "2"}, nullptr, "need --publish"},
      {"TLS files with plain mqtt",
       {"--publish", "mqtt://h/p", "--cafile", "ca.pem"},
       nullptr,
       "need an mqtts:// URL"},
      {"--insecure with plain mqtt",
       {"--publish", "mqtt://h/p", "--insecure"},
       nullptr,
       "need an mqtts:// URL"},
      {"key without certificate",
       {"--publish", "mqtts://h/p", "--key", "k.pem"},
       nullptr,
       "--key needs --cert"},
      {"password file without user",
       {"--publish", "mqtt://h/p", "--password-file", passwordFile.Path()},
       nullptr,
       "needs a user name"},
      {"environment password without user is not used", {"--publish", "mqtt://h/p"}, "pw", ""},
      {"unsound URL", {"--publish", "mqtt://h/#"}, nullptr, "wildcard"},
      {"unsound second URL",
       {"--publish", "mqtt://h/p", "--publish", "mqtt://g/#"},
       nullptr,
       "wildcard"},
      {"second broker with another prefix",
       {"--publish", "mqtt://ann@h/p", "--publish", "mqtt://ann@g/q"},
       nullptr,
       "user and topic prefix of the first"},
      {"second broker with another user",
       {"--publish", "mqtt://ann@h/p", "--publish", "mqtt://bob@g/p"},
       nullptr,
       "user and topic prefix of the first"},
      {"--keepalive alone", {"--keepalive", "60"}, nullptr, "need --publish"},
      {"--ha-node without --ha-discovery",
       {"--publish", "mqtt://h/p", "--ha-node", "n"},
       nullptr,
       "--ha-node needs --ha-discovery"},
      {"TLS files where one broker is mqtts",
       {"--publish", "mqtt://h/p", "--publish", "mqtts://g/p", "--cafile", "ca.pem"},
       nullptr,
       ""},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    const TReadPublish read = ReadPublish(row.Arguments);
    // Every row must get through the parser, even those with a wildcard in the URL: the URL's
    // content is judged only by MakePublishSetup, whose error is the one under test.
    ASSERT_EQ(read.Error, "");
    const TPublishSetup setup = MakePublishSetup(read.Options, row.Environment);
    if (*row.ErrorPart == '\0') {
      EXPECT_EQ(setup.Error, "");
    } else {
      EXPECT_NE(setup.Error.find(row.ErrorPart), std::string::npos) << setup.Error;
      // A refusal must leave no settings behind, so that a caller can't go on with half-checked
      // ones.
      EXPECT_FALSE(setup.Settings);
    }
  }
}

// Two brokers, one with TLS and one without, share the user and prefix as the setup demands. The
// --qos and --queue between them hold for the whole setup, wherever they stand on the command
// line.
TEST(MakePublishSetup, FillsTheSettings) {
  const TReadPublish read = ReadPublish({"--publish", "mqtts://ann@h:9/lab", "--qos", "0",
                                         "--queue", "7", "--publish", "mqtt://ann@g/lab"});
  ASSERT_EQ(read.Error, "");
  TPublishSetup setup = MakePublishSetup(read.Options, "envpw");
  ASSERT_TRUE(setup.Settings) << setup.Error;
  const TPublishSettings& settings = *setup.Settings;
  // Guards the indexing below, which would be undefined for a shorter list. The brokers must keep
  // their order on the command line.
  ASSERT_EQ(settings.Brokers.size(), 2u);
  EXPECT_EQ(settings.Brokers[0].User, "ann");
  EXPECT_EQ(settings.Brokers[0].Host, "h");
  EXPECT_EQ(settings.Brokers[1].Host, "g");
  EXPECT_FALSE(settings.ProtocolVersion) << "5, falling back to 3.1.1";
  // No --password-file is given, so the environment's password is used; it counts here because the
  // URLs name a user.
  EXPECT_EQ(settings.Password, "envpw");
  EXPECT_EQ(settings.Qos, 0);
  EXPECT_EQ(settings.QueueLimit, 7u);
  // The drain timeout, keep-alive and client id were not given, so the checks from here on pin
  // their defaults: 10 s, 30 s and a generated id.
  EXPECT_EQ(settings.DrainTimeout, std::chrono::milliseconds(10000));
  EXPECT_EQ(settings.KeepAliveSeconds, 30);
  EXPECT_EQ(settings.ClientId, DefaultClientId());
  // The process id sets apart the default ids of two runs on one host. A broker closes the older
  // connection when a second client arrives with the same id.
  EXPECT_NE(settings.ClientId.find("-" + std::to_string(getpid())), std::string::npos);

  // 90 differs from the default of 30, so this shows the option's value reaching the settings and
  // not just the parsed options.
  const TReadPublish keepAlive = ReadPublish({"--publish", "mqtt://h/lab", "--keepalive", "90"});
  ASSERT_EQ(keepAlive.Error, "");
  const TPublishSetup withKeepAlive = MakePublishSetup(keepAlive.Options, nullptr);
  ASSERT_TRUE(withKeepAlive.Settings) << withKeepAlive.Error;
  EXPECT_EQ(withKeepAlive.Settings->KeepAliveSeconds, 90);
}

// The same scheme as for topic levels, with '_' as the escape character. As '_' itself becomes
// "_5F", the text "a_2Eb" gives "a_5F2Eb" and can't meet "a.b", which gives "a_2Eb". The empty
// text is a lone "_".
TEST(HaObjectId, KeepsDistinctTextsDistinct) {
  struct TRow {
    const char* Name;
    std::string Text;
    const char* Id;
  };
  const TRow rows[] = {
      {"letters, digits and hyphens stand", "adc-Lab-7", "adc-Lab-7"},
      {"a dot", "unit.7", "unit_2E7"},
      {"an underscore is escaped too", "a_b", "a_5Fb"},
      {"an escape's own text", "a_2Eb", "a_5F2Eb"},
      {"no channel", "", "_"},
      {"a space and a byte that is no UTF-8", " \xe9", "_20_E9"},
      {"NUL", std::string(1, '\0'), "_00"},
  };
  std::set<std::string> ids;
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    EXPECT_EQ(HaObjectId(row.Text), row.Id);
    ids.insert(HaObjectId(row.Text));
  }
  // A set drops duplicates, so equal sizes mean that no two rows share an id.
  EXPECT_EQ(ids.size(), std::size(rows));
}

TEST(MakePublishSetup, FillsTheDiscovery) {
  const TReadPublish read =
      ReadPublish({"--publish", "mqtt://h/lab", "--client-id", "bench.2", "--ha-discovery"});
  ASSERT_EQ(read.Error, "");
  const TPublishSetup setup = MakePublishSetup(read.Options, nullptr);
  // The order matters: Settings is tested before Discovery is reached through it, and the checks
  // below dereference both.
  ASSERT_TRUE(setup.Settings && setup.Settings->Discovery) << setup.Error;
  EXPECT_EQ(setup.Settings->Discovery->Prefix, "homeassistant");
  EXPECT_EQ(setup.Settings->Discovery->Node, "bench_2E2") << "the client id as an object id";
  // The channel appears here in the object id form, "_2F", and not as the "%2F" of its reading
  // topic.
  EXPECT_EQ(HaConfigTopic(*setup.Settings->Discovery, "/"),
            "homeassistant/sensor/bench_2E2/_2F/config");
}

// Without --ha-node or --client-id the node comes from the host and the input, never from
// the process: a restart announces the same device again, not a new one.
TEST(MakePublishSetup, TheDefaultDiscoveryNodeIsTheSameForEveryRun) {
  const TReadPublish read = ReadPublish({"--publish", "mqtt://h/lab", "--ha-discovery"});
  ASSERT_EQ(read.Error, "");
  // The input path is the third argument; the node must be drawn from it, since the default client
  // id holds the process id and would change with each run.
  const TPublishSetup setup = MakePublishSetup(read.Options, nullptr, "/dev/ttyUSB0");
  ASSERT_TRUE(setup.Settings && setup.Settings->Discovery) << setup.Error;
  const std::string& node = setup.Settings->Discovery->Node;
  EXPECT_EQ(node.find(std::to_string(getpid())), std::string::npos) << node;
  // rfind with position 0 can match only at the start, so this asks whether node begins with the
  // text. The host name that follows depends on the machine and is left unchecked.
  EXPECT_EQ(node.rfind("adcdecode-", 0), 0u) << node;
  // "-ttyUSB0" is 8 characters long. Only the last part of the path is kept, without "/dev/".
  EXPECT_EQ(node.substr(node.size() - 8), "-ttyUSB0") << node;
  struct TRow {
    const char* Input;
    const char* Node;
  } rows[] = {
      {"/dev/ttyUSB0", "adcdecode-bench-ttyUSB0"},
      {"/dev/serial/by-id/usb-FTDI_FT232R-if00-port0",
       "adcdecode-bench-usb-FTDI_5FFT232R-if00-port0"},
      {"-", "adcdecode-bench-stdin"},
      {"capture.log", "adcdecode-bench-capture_2Elog"},
      {"/", "adcdecode-bench-_2F"},
  };
  // With the host passed in, the whole node can be compared. "-" is named stdin, "capture.log" has
  // its dot escaped to "_2E", and "/", which has no last part, is escaped whole to "_2F".
  for (const TRow& row : rows) EXPECT_EQ(DefaultDiscoveryNode("bench", row.Input), row.Node);
}

}  // namespace
}  // namespace adc::cli
