// adcdecode's InfluxDB module: TInfluxConnection over libcurl (InfluxSink.h tells what it
// does). One easy handle, used by Start() and then only by the sending thread, keeps the
// connection to the server alive between batches. TLS is verified by libcurl as it is by
// default: the peer's certificate against the system's store (or --influx-cafile) and its
// host name; only http and https are spoken, and redirects are not followed: a redirect at the
// start is a wrong URL, and later the batch is refused, the message naming where it points.
//
// The server's answers: 2xx takes the batch. 5xx, 429 (Too Many Requests) and no answer at all
// keep it, to be sent again after the back-off's delay, or after the answer's Retry-After
// (seconds or an HTTP date; no longer than the back-off's largest delay); either wait ends in
// time for an attempt before the drain gives up. 413 (a proxy's or InfluxDB's limit on the
// body) sends the batch again in halves, down to single points; a single point too large is
// refused. Another 4xx or a 3xx refuses the batch. Of a body, only its first kBodyKept bytes
// are read: the transfer ends there.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "adcdecode/delivery/DeliveryQueue.h"
#include "adcdecode/delivery/SecretFile.h"
#include "adcdecode/engine/PosixIo.h"
#include "adcdecode/influx/InfluxModule.h"

namespace adc::influx {

using cli::TDeliveryCounts;
using cli::TDeliveryQueue;
using cli::TInfluxConnection;
using cli::TInfluxSettings;
using cli::WipeText;
using cli::WriteAll;

namespace {

constexpr std::chrono::milliseconds kConnectTimeout{10000};
// The most of an answer's body kept: InfluxDB's error texts are far shorter.
constexpr std::size_t kBodyKept = 4096;
// The most of a header's value kept (Location, Retry-After).
constexpr std::size_t kHeaderKept = 1000;

// What one request came to.
struct TAnswer {
  CURLcode Transport = CURLE_OK;  // not CURLE_OK: no answer (the text in Error)
  long Status = 0;                // the HTTP status
  std::string Error;              // the transport's error, or InfluxDB's own error text
  std::string Location;           // where a 3xx points
  std::optional<std::chrono::milliseconds> RetryAfter;  // the wait a 429 or 5xx asks for
};

// What the server sent of one answer, as libcurl hands it over.
struct TReceived {
  std::string Body;  // its first kBodyKept bytes
  bool Cut = false;  // the body went on: the transfer was ended there
  std::string Location;
  std::string RetryAfter;
};

// The value of the header `name` (lower case) in `line` ("Name: value\r\n"), if it is that one.
std::optional<std::string_view> HeaderValue(std::string_view line, std::string_view name) {
  if (line.size() <= name.size() || line[name.size()] != ':') return std::nullopt;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c =
        line[i] >= 'A' && line[i] <= 'Z' ? static_cast<char>(line[i] - 'A' + 'a') : line[i];
    if (c != name[i]) return std::nullopt;
  }
  std::string_view value = line.substr(name.size() + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ' ||
                            value.back() == '\t')) {
    value.remove_suffix(1);
  }
  return value.substr(0, kHeaderKept);
}

// Retry-After: delay seconds ("120") or an HTTP date; none when it is missing, unreadable, or
// asks for no wait at all (a date gone by): the back-off's own delay holds then.
std::optional<std::chrono::milliseconds> RetryAfterOf(const std::string& value) {
  if (value.empty()) return std::nullopt;
  long long seconds = 0;
  if (value.find_first_not_of("0123456789") == std::string::npos) {
    for (const char digit : value) {
      seconds = std::min(seconds * 10 + (digit - '0'), 1000000LL);
    }
  } else {
    const std::time_t date = curl_getdate(value.c_str(), nullptr);
    if (date == -1) return std::nullopt;
    seconds = static_cast<long long>(date) - static_cast<long long>(std::time(nullptr));
  }
  if (seconds <= 0) return std::nullopt;
  return std::chrono::seconds(seconds);
}

// The answer as messages show it: "HTTP 503: text", "HTTP 301 to https://...".
std::string StatusText(const TAnswer& answer) {
  std::string text = "HTTP " + std::to_string(answer.Status);
  if (answer.Status >= 300 && answer.Status < 400) {
    text += answer.Location.empty() ? " without a Location" : " to " + answer.Location;
  }
  if (!answer.Error.empty()) text += ": " + answer.Error;
  return text;
}

// Answers that tell the server is busy or away for now, so that the batch is sent again.
bool IsBusy(long status) {
  return status == 429 || status >= 500;
}

// An answer to the start's check that names the database, the retention policy or the bucket
// ("database not found", "retention policy not found: week"): the URL is wrong whatever the
// status, and waiting would not mend it.
bool NamesTheTarget(const std::string& error) {
  std::string lower;
  for (const char c : error) {
    lower += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return lower.find("database") != std::string::npos ||
         lower.find("retention policy") != std::string::npos ||
         lower.find("bucket") != std::string::npos;
}

// InfluxDB's error text: "error" of 1.x's {"error":"..."}, "message" of 2.x's; else the body.
std::string ErrorTextOf(const std::string& body) {
  for (const std::string_view member : {"\"error\":\"", "\"message\":\""}) {
    std::size_t at = body.find(member);
    if (at == std::string::npos) continue;
    std::string text;
    for (at += member.size(); at < body.size() && body[at] != '"'; ++at) {
      if (body[at] == '\\' && at + 1 < body.size()) ++at;  // \" and \\ as the character
      text += body[at];
    }
    return text;
  }
  std::string text = body.substr(0, 200);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// A certificate or TLS set-up that is wrong now will be wrong on every retry.
bool IsTlsRefusal(CURLcode code) {
  return code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_CACERT_BADFILE ||
         code == CURLE_SSL_CERTPROBLEM || code == CURLE_SSL_ISSUER_ERROR ||
         code == CURLE_SSL_CRL_BADFILE;
}

// "partial write: ... dropped=12": the points of a batch InfluxDB did not keep.
std::size_t DroppedOf(std::string_view error, std::size_t batch) {
  const std::size_t at = error.rfind("dropped=");
  if (at == std::string_view::npos) return batch;
  std::size_t dropped = 0;
  for (std::size_t i = at + 8; i < error.size() && error[i] >= '0' && error[i] <= '9'; ++i) {
    dropped = dropped * 10 + static_cast<std::size_t>(error[i] - '0');
  }
  return std::min(dropped, batch);
}

}  // namespace

class TCurlInfluxConnection final : public TInfluxConnection {
 public:
  TCurlInfluxConnection(TInfluxSettings settings, int errFd)
      : settings_(std::move(settings)), errFd_(errFd), queue_(settings_.QueueLimit) {}

  ~TCurlInfluxConnection() override {
    if (thread_.joinable()) {
      queue_.Finish(std::chrono::milliseconds(0));
      thread_.join();
    }
    if (headers_ != nullptr) curl_slist_free_all(headers_);
    if (curl_ != nullptr) curl_easy_cleanup(curl_);
    if (settings_.Password) WipeText(*settings_.Password);
    if (settings_.Token) WipeText(*settings_.Token);
  }

  std::string Start() override {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK ||
        (curl_ = curl_easy_init()) == nullptr) {
      return "InfluxDB: libcurl cannot be set up";
    }
    if (std::string error = SetUp(); !error.empty()) return error;
    // An empty batch: InfluxDB checks the database and the credentials, and writes nothing.
    const TAnswer answer = Post({});
    if (answer.Transport != CURLE_OK) {
      if (IsTlsRefusal(answer.Transport)) return Where() + answer.Error;
      outage_ = true;
      Tell(Where() + answer.Error + "; the readings wait in memory until it answers");
    } else if (answer.Status >= 300 && answer.Status < 400) {
      return Where() + "redirected (" + StatusText(answer) +
             "); adcdecode follows no redirect: give --influx the write URL itself";
    } else if (IsBusy(answer.Status) && !NamesTheTarget(answer.Error)) {
      outage_ = true;
      Tell(Where() + StatusText(answer) + "; the readings wait in memory until it answers");
    } else if (answer.Status >= 400) {
      return Where() + "refused (HTTP " + std::to_string(answer.Status) + "): " + answer.Error;
    } else {
      queue_.SetReachable(true);
    }
    thread_ = std::thread([this] { Send(); });
    return {};
  }

  void Write(std::string_view points) override {
    while (!points.empty()) {
      const std::size_t end = points.find('\n');
      const std::size_t length = end == std::string_view::npos ? points.size() : end + 1;
      queue_.Push(std::string(points.substr(0, length)));
      points.remove_prefix(length);
    }
  }

  void WaitForRoom(bool wait) override { queue_.WaitForRoom(wait); }

  TDeliveryCounts Finish() override {
    const TDeliveryCounts counts = queue_.Finish(settings_.DrainTimeout);
    if (thread_.joinable()) thread_.join();
    const auto tell = [this](unsigned long long count, const char* what) {
      if (count > 0) Tell(Where() + std::to_string(count) + " readings " + what);
    };
    tell(counts.Dropped, "dropped: the queue was full (--influx-queue)");
    tell(counts.Refused, "refused by the server");
    tell(counts.Undelivered, "not written by the end (--influx-drain-timeout)");
    return counts;
  }

 private:
  std::string Where() const { return "InfluxDB " + settings_.Shown + ": "; }

  void Tell(const std::string& text) { WriteAll(errFd_, "adcdecode: " + text + "\n"); }

  // The body's first kBodyKept bytes; then the transfer ends (a write error that Post reads
  // as the answer it is).
  static std::size_t Collect(char* data, std::size_t size, std::size_t count, void* into) {
    TReceived& received = *static_cast<TReceived*>(into);
    const std::size_t length = size * count;
    const std::size_t room = kBodyKept - received.Body.size();
    received.Body.append(data, std::min(length, room));
    if (length <= room) return length;
    received.Cut = true;
    return 0;
  }

  // Location and Retry-After, of the last answer (not of a "100 Continue" before it).
  static std::size_t Header(char* data, std::size_t size, std::size_t count, void* into) {
    TReceived& received = *static_cast<TReceived*>(into);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
      received.Location.clear();
      received.RetryAfter.clear();
    } else if (const auto location = HeaderValue(line, "location")) {
      received.Location = *location;
    } else if (const auto retryAfter = HeaderValue(line, "retry-after")) {
      received.RetryAfter = *retryAfter;
    }
    return size * count;
  }

  // Ends a request in progress once the drain gave up.
  static int Progress(void* queue, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<TDeliveryQueue<std::string>*>(queue)->Stopped() ? 1 : 0;
  }

  std::string SetUp() {
    headers_ = curl_slist_append(headers_, "Content-Type: text/plain; charset=utf-8");
    if (settings_.Token) {
      std::string header = "Authorization: Token " + *settings_.Token;
      headers_ = curl_slist_append(headers_, header.c_str());
      WipeText(header);
    }
    const bool ok =
        curl_easy_setopt(curl_, CURLOPT_URL, settings_.WriteUrl.c_str()) == CURLE_OK &&
        curl_easy_setopt(curl_, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
        curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
        curl_easy_setopt(curl_, CURLOPT_POST, 1L) == CURLE_OK &&
        curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers_) == CURLE_OK &&
        curl_easy_setopt(curl_, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(kConnectTimeout.count())) == CURLE_OK &&
        curl_easy_setopt(curl_, CURLOPT_TIMEOUT_MS,
                         static_cast<long>(settings_.RequestTimeout.count())) == CURLE_OK &&
        curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &Collect) == CURLE_OK &&
        curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, &Header) == CURLE_OK &&
        curl_easy_setopt(curl_, CURLOPT_NOPROGRESS, 0L) == CURLE_OK &&
        curl_easy_setopt(curl_, CURLOPT_XFERINFOFUNCTION, &Progress) == CURLE_OK &&
        curl_easy_setopt(curl_, CURLOPT_XFERINFODATA, &queue_) == CURLE_OK &&
        curl_easy_setopt(curl_, CURLOPT_ERRORBUFFER, errorBuffer_) == CURLE_OK &&
        (!settings_.User ||
         (curl_easy_setopt(curl_, CURLOPT_USERNAME, settings_.User->c_str()) == CURLE_OK &&
          curl_easy_setopt(curl_, CURLOPT_PASSWORD,
                           settings_.Password ? settings_.Password->c_str() : "") == CURLE_OK)) &&
        (!settings_.CaFile ||
         curl_easy_setopt(curl_, CURLOPT_CAINFO, settings_.CaFile->c_str()) == CURLE_OK);
    return ok ? std::string() : "InfluxDB: this libcurl lacks an option adcdecode needs";
  }

  TAnswer Post(const std::string& body) {
    TReceived received;
    errorBuffer_[0] = '\0';
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &received);
    curl_easy_setopt(curl_, CURLOPT_HEADERDATA, &received);
    TAnswer answer;
    answer.Transport = curl_easy_perform(curl_);
    if (answer.Transport == CURLE_WRITE_ERROR && received.Cut) answer.Transport = CURLE_OK;
    if (answer.Transport != CURLE_OK) {
      answer.Error = errorBuffer_[0] != '\0' ? errorBuffer_ : curl_easy_strerror(answer.Transport);
      return answer;
    }
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &answer.Status);
    if (answer.Status >= 300) answer.Error = ErrorTextOf(received.Body);
    answer.Location = std::move(received.Location);
    answer.RetryAfter = RetryAfterOf(received.RetryAfter);
    return answer;
  }

  // The sending thread: batches from the queue, each until it is settled or the drain is over.
  void Send() {
    std::chrono::milliseconds delay = settings_.FirstRetryDelay;
    for (;;) {
      const std::vector<std::string> batch =
          queue_.TakeBatch(settings_.BatchPoints, settings_.BatchDelay);
      if (batch.empty()) return;
      // The parts of the batch still to send, [first, last), the next one last: a part that
      // is too large for the server (413) gives way to its halves.
      std::vector<std::pair<std::size_t, std::size_t>> parts{{0, batch.size()}};
      while (!parts.empty()) {
        const auto [first, last] = parts.back();
        parts.pop_back();
        std::string body;
        for (std::size_t i = first; i < last; ++i) body += batch[i];
        const std::size_t count = last - first;
        for (;;) {
          const TAnswer answer = Post(body);
          if (answer.Transport == CURLE_OK && answer.Status < 300) {
            if (outage_) Tell(Where() + "writing again");
            outage_ = false;
            queue_.SetReachable(true);
            queue_.Settle(count, 0);
            delay = settings_.FirstRetryDelay;
            break;
          }
          if (answer.Transport == CURLE_OK && answer.Status == 413 && count > 1) {
            if (!toldSplit_) {
              Tell(Where() + StatusText(answer) + "; sending the batches in halves");
              toldSplit_ = true;
            }
            const std::size_t middle = first + count / 2;
            parts.emplace_back(middle, last);
            parts.emplace_back(first, middle);
            break;
          }
          if (answer.Transport == CURLE_OK && !IsBusy(answer.Status)) {
            TellRefusal(answer);
            const std::size_t dropped =
                answer.Status < 400 ? count : DroppedOf(answer.Error, count);
            queue_.Settle(count - dropped, dropped);
            break;
          }
          if (!outage_) {
            const std::string why =
                answer.Transport != CURLE_OK ? answer.Error : StatusText(answer);
            Tell(Where() + why + "; retrying, the readings wait in memory");
          }
          outage_ = true;
          queue_.SetReachable(false);
          const std::chrono::milliseconds wait =
              answer.RetryAfter ? std::min(*answer.RetryAfter, settings_.LastRetryDelay) : delay;
          if (!queue_.WaitUnlessStopped(wait)) return;
          delay = std::min(delay * 2, settings_.LastRetryDelay);
        }
      }
    }
  }

  // InfluxDB's own text, once for each kind: the status and the text before its first quote
  // or colon ("partial write", "unable to parse", "database not found").
  void TellRefusal(const TAnswer& answer) {
    const std::string kind = std::to_string(answer.Status) + " " +
                             answer.Error.substr(0, answer.Error.find_first_of(":'\""));
    if (!toldRefusals_.insert(kind).second) return;
    if (answer.Status < 400) {
      Tell(Where() + "refused (" + StatusText(answer) + "): adcdecode follows no redirect");
      return;
    }
    Tell(Where() + "refused (HTTP " + std::to_string(answer.Status) + "): " + answer.Error);
  }

  TInfluxSettings settings_;
  const int errFd_;
  TDeliveryQueue<std::string> queue_;
  CURL* curl_ = nullptr;
  curl_slist* headers_ = nullptr;
  char errorBuffer_[CURL_ERROR_SIZE] = {};
  bool outage_ = false;     // the server was away at the last attempt (told once)
  bool toldSplit_ = false;  // a 413 was told
  std::set<std::string> toldRefusals_;
  std::thread thread_;
};

}  // namespace adc::influx

extern "C" __attribute__((visibility("default"))) adc::cli::TInfluxConnection*
adc_make_influx_connection(const char* version, adc::cli::TInfluxSettings* settings, int errFd) {
  if (version == nullptr || std::strcmp(version, ADCDECODE_VERSION) != 0) return nullptr;
  return new adc::influx::TCurlInfluxConnection(std::move(*settings), errFd);
}
