/*
 * Turns the values of --influx and its companion options into the settings of an InfluxDB
 * connection, or into one error text. The option table stores each value in a TInfluxOptions while
 * the command line is read; MakeInfluxSetup then judges them together. It has ParseInfluxUrl take
 * the URL apart, obtains the password and the token, and fills the settings last, so the first
 * failed check ends the work and leaves no settings behind.
 */
#include "adcdecode/influx/InfluxOptions.h"

#include <vector>

#include "adcdecode/delivery/DeliveryOptions.h"
#include "adcdecode/delivery/SecretFile.h"
#include "capture/Quoted.h"

namespace adc::cli {

namespace {

using capture::Quoted;

// When Error is set the other fields may be half filled (User is stored before the path and query
// are checked), so a caller reads Error first.
struct TParsedInfluxUrl {
  std::string WriteUrl;  // without the user, with precision=ns
  // As WriteUrl, but without a precision that was added here.
  std::string Shown;
  std::optional<std::string> User;
  bool Version2 = false;
  std::string Error;
};

// The names of a query, "db=lab&rp=week" -> {"db", "rp"}, with each value beside its name.
std::vector<std::pair<std::string_view, std::string_view>> QueryParts(std::string_view query) {
  // The parts are views into `query`, whose text must outlive them. Nothing is percent-decoded.
  // "db=lab&rp" gives {"db", "lab"} and {"rp", ""}; a trailing '&' adds no part.
  std::vector<std::pair<std::string_view, std::string_view>> parts;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view part = query.substr(0, amp);
    // The first '=' splits the part, so a value may itself contain '='.
    const std::size_t equals = part.find('=');
    parts.emplace_back(part.substr(0, equals),
                       equals == std::string_view::npos ? "" : part.substr(equals + 1));
    // Must come before the removal: npos + 1 wraps to 0, which would remove nothing and repeat the
    // last part forever.
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return parts;
}

TParsedInfluxUrl ParseInfluxUrl(std::string_view url) {
  TParsedInfluxUrl parsed;
  // Returns a copy of `parsed` with the error set, so that each check can end in one return.
  const auto fail = [&parsed](std::string text) {
    parsed.Error = std::move(text);
    return parsed;
  };
  const std::string forms =
      " (http[s]://[USER@]HOST[:PORT]/write?db=NAME or "
      "http[s]://HOST[:PORT]/api/v2/write?org=ORG&bucket=NAME)";
  std::string_view scheme;
  // The match is case-sensitive, and at most one candidate can fit: after "http" comes either ':'
  // or 's'.
  for (const std::string_view candidate : {"http://", "https://"}) {
    if (url.starts_with(candidate)) scheme = candidate;
  }
  if (scheme.empty()) return fail("invalid InfluxDB URL " + Quoted(url) + forms);
  std::string_view rest = url.substr(scheme.size());
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return fail("invalid InfluxDB URL " + Quoted(url) + forms);
  std::string_view authority = rest.substr(0, slash);
  const std::string_view target = rest.substr(slash);
  // Only the authority is searched, so an '@' in the path or query names no user. The last '@'
  // counts: "a@b@h" is user "a@b" at host "h".
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view user = authority.substr(0, at);
    // Unlike its neighbours, this message does not quote the URL, which holds the password here.
    if (user.find(':') != std::string_view::npos) {
      return fail("the InfluxDB password does not belong in the URL: use --influx-password-file");
    }
    if (user.empty()) return fail("invalid InfluxDB URL " + Quoted(url) + ": an empty user");
    parsed.User = std::string(user);
    authority.remove_prefix(at + 1);
  }
  if (authority.empty() || authority.find_first_of(" \t\r\n") != std::string_view::npos) {
    return fail("invalid InfluxDB URL " + Quoted(url) + ": no host");
  }
  const std::size_t question = target.find('?');
  const std::string_view path = target.substr(0, question);
  const std::string_view query =
      question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
  // The longer ending is tested first, because "/api/v2/write" also ends in "/write". Testing only
  // the ending admits a prefix, such as "/influx/write".
  parsed.Version2 = path.ends_with("/api/v2/write");
  if (!parsed.Version2 && !path.ends_with("/write")) {
    return fail("invalid InfluxDB URL " + Quoted(url) +
                ": the path ends in /write (1.x) or "
                "/api/v2/write (2.x)");
  }
  bool named = false, org = false, precision = false;
  for (const auto& [name, value] : QueryParts(query)) {
    // The message names the parameter but leaves out its value.
    if (name == "u" || name == "p" || name == "token") {
      return fail("secrets do not belong in the InfluxDB URL ('" + std::string(name) +
                  "='): use --influx-password-file or --influx-token-file");
    }
    if (name == "precision") {
      if (value != "ns") return fail("the InfluxDB URL must not set a precision but ns");
      precision = true;
    }
    // An empty value counts as missing: "db=" is refused like no db at all. For 2.x, org and orgID
    // serve equally.
    if (name == (parsed.Version2 ? "bucket" : "db") && !value.empty()) named = true;
    if ((name == "org" || name == "orgID") && !value.empty()) org = true;
  }
  if (!named || (parsed.Version2 && !org)) {
    return fail("invalid InfluxDB URL " + Quoted(url) +
                (parsed.Version2 ? ": 2.x needs org=ORG and bucket=NAME" : ": 1.x needs db=NAME"));
  }
  parsed.Shown = std::string(scheme) + std::string(authority) + std::string(target);
  parsed.WriteUrl = parsed.Shown;
  // A URL that already says precision=ns stays as it is, so the parameter is not sent twice.
  if (!precision) parsed.WriteUrl += std::string(query.empty() ? "?" : "&") + "precision=ns";
  return parsed;
}

}  // namespace

namespace {

using TInfluxOption = capture::TOption<TInfluxOptions>;
using capture::Keep;

// An option but --influx: noted, so that MakeInfluxSetup refuses it without --influx.
template <std::string (*Apply)(TInfluxOptions&, std::string_view)>
std::string Noted(TInfluxOptions& options, std::string_view value) {
  // Apply is a template argument so that each instance keeps the plain two-argument form the
  // table's rows take.
  options.AnyGiven = true;
  return Apply(options, value);
}

// The queue and drain timeout read as those of --publish, with the same messages.
std::string ApplyQueue(TInfluxOptions& options, std::string_view value) {
  return ReadQueueLimit(options.QueueLimit, value);
}

std::string ApplyDrainTimeout(TInfluxOptions& options, std::string_view value) {
  return ReadDrainTimeout(options.DrainTimeout, value);
}

// --influx itself is not wrapped in Noted, since AnyGiven stands for the options that depend on
// it; a new dependent option needs the wrapper. The defaults in the help texts are only words: the
// values used come from TInfluxSettings.
constexpr TInfluxOption kInfluxOptions[] = {
    {"--influx", 0, "URL",
     "also write each reading to InfluxDB: URL =\n"
     "http[s]://[USER@]HOST:PORT/write?db=NAME (1.x) or\n"
     "http[s]://HOST:PORT/api/v2/write?org=ORG&bucket=NAME\n"
     "(2.x); the points of --format influx",
     Keep<&TInfluxOptions::Url>},
    {"--influx-password-file", 0, "FILE",
     "the 1.x user's password: the first line of FILE,\n"
     "only its owner may read it; else the environment\n"
     "variable ADCDECODE_INFLUX_PASSWORD",
     Noted<Keep<&TInfluxOptions::PasswordFile>>},
    {"--influx-token-file", 0, "FILE",
     "the API token (2.x): the first line of FILE, which\n"
     "only its owner may read",
     Noted<Keep<&TInfluxOptions::TokenFile>>},
    {"--influx-cafile", 0, "FILE",
     "https: trust the CA certificates of FILE (default:\n"
     "the system's)",
     Noted<Keep<&TInfluxOptions::CaFile>>},
    {"--influx-queue", 0, "N", "readings kept while InfluxDB is away (100000)", Noted<ApplyQueue>},
    {"--influx-drain-timeout", 0, "S",
     "at the end, wait while InfluxDB takes readings, up\n"
     "to S seconds without progress (10)",
     Noted<ApplyDrainTimeout>},
};

}  // namespace

// The span refers to a constant array that lives as long as the program.
std::span<const TInfluxOption> InfluxOptions() {
  return kInfluxOptions;
}

// Without --influx and its companions, both Settings and Error stay empty, which is no failure:
// the run just writes nothing to InfluxDB.
TInfluxSetup MakeInfluxSetup(const TInfluxOptions& options, const char* environmentPassword) {
  TInfluxSetup setup;
  if (!options.Url) {
    if (options.AnyGiven) setup.Error = "the InfluxDB options need --influx URL";
    return setup;
  }
  TParsedInfluxUrl url = ParseInfluxUrl(*options.Url);
  if (!url.Error.empty()) {
    setup.Error = url.Error;
    return setup;
  }
  // Shown begins with the scheme as matched, so it tells https from http.
  if (options.CaFile && !url.Shown.starts_with("https://")) {
    setup.Error = "--influx-cafile needs an https:// URL";
    return setup;
  }
  TPasswordResult password =
      FindPasswordForUser(options.PasswordFile, environmentPassword, url.User.has_value(),
                          "an InfluxDB password needs a user in the URL (http://USER@HOST/...)");
  if (!password.Error.empty()) {
    setup.Error = password.Error;
    return setup;
  }
  // The opposite case to a password without a user: a user was named, but neither the file nor the
  // environment gave a password.
  if (url.User && !password.Password) {
    setup.Error =
        std::string("the InfluxDB user needs a password: --influx-password-file FILE or ") +
        kInfluxPasswordVariable;
    return setup;
  }
  // A token file is read whenever one is given, but only a 2.x URL requires it.
  std::optional<std::string> token;
  if (options.TokenFile) {
    TPasswordResult read = ReadPasswordFile(*options.TokenFile);
    if (!read.Error.empty()) {
      setup.Error = read.Error;
      return setup;
    }
    token = std::move(read.Password);
  } else if (url.Version2) {
    setup.Error = "InfluxDB 2.x needs --influx-token-file FILE";
    return setup;
  }

  // Nothing can fail from here on. The strings are moved out of `url`, `password` and `token`,
  // which must not be read afterwards.
  TInfluxSettings& settings = setup.Settings.emplace();
  settings.WriteUrl = std::move(url.WriteUrl);
  settings.Shown = std::move(url.Shown);
  settings.User = std::move(url.User);
  settings.Password = std::move(password.Password);
  settings.Token = std::move(token);
  settings.CaFile = options.CaFile;
  // An option not given leaves the default of TInfluxSettings in place.
  if (options.QueueLimit) settings.QueueLimit = *options.QueueLimit;
  if (options.DrainTimeout) settings.DrainTimeout = *options.DrainTimeout;
  return setup;
}

}  // namespace adc::cli
