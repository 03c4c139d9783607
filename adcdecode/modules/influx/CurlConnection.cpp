// adcdecode's InfluxDB module: TInfluxConnection over libcurl (InfluxSink.h tells what it
// does). One easy handle, used by Start() and then only by the sending thread, keeps the
// connection to the server alive between batches. TLS is verified by libcurl as it is by
// default: the peer's certificate against the system's store (or --influx-cafile) and its
// host name; only http and https are spoken, and redirects are not followed.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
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

// What one request came to.
struct TAnswer {
  CURLcode Transport = CURLE_OK;  // not CURLE_OK: no answer (the text in Error)
  long Status = 0;                // the HTTP status
  std::string Error;              // the transport's error, or InfluxDB's own error text
};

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
    } else if (answer.Status >= 400 && answer.Status < 500) {
      return Where() + "refused (HTTP " + std::to_string(answer.Status) + "): " + answer.Error;
    } else if (answer.Status >= 500) {
      outage_ = true;
      Tell(Where() + "HTTP " + std::to_string(answer.Status) + ": " + answer.Error +
           "; the readings wait in memory until it answers");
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

  static std::size_t Collect(char* data, std::size_t size, std::size_t count, void* body) {
    static_cast<std::string*>(body)->append(data, size * count);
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
    std::string received;
    errorBuffer_[0] = '\0';
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &received);
    TAnswer answer;
    answer.Transport = curl_easy_perform(curl_);
    if (answer.Transport != CURLE_OK) {
      answer.Error = errorBuffer_[0] != '\0' ? errorBuffer_ : curl_easy_strerror(answer.Transport);
      return answer;
    }
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &answer.Status);
    if (answer.Status >= 300) answer.Error = ErrorTextOf(received);
    return answer;
  }

  // The sending thread: batches from the queue, each until it is settled or the drain is over.
  void Send() {
    std::chrono::milliseconds delay = settings_.FirstRetryDelay;
    for (;;) {
      const std::vector<std::string> batch =
          queue_.TakeBatch(settings_.BatchPoints, settings_.BatchDelay);
      if (batch.empty()) return;
      std::string body;
      for (const std::string& point : batch) body += point;
      for (;;) {
        const TAnswer answer = Post(body);
        if (answer.Transport == CURLE_OK && answer.Status < 300) {
          if (outage_) Tell(Where() + "writing again");
          outage_ = false;
          queue_.SetReachable(true);
          queue_.Settle(batch.size(), 0);
          delay = settings_.FirstRetryDelay;
          break;
        }
        if (answer.Transport == CURLE_OK && answer.Status >= 400 && answer.Status < 500) {
          TellRefusal(answer);
          const std::size_t dropped = DroppedOf(answer.Error, batch.size());
          queue_.Settle(batch.size() - dropped, dropped);
          break;
        }
        if (!outage_) {
          const std::string why =
              answer.Transport != CURLE_OK
                  ? answer.Error
                  : "HTTP " + std::to_string(answer.Status) + ": " + answer.Error;
          Tell(Where() + why + "; retrying, the readings wait in memory");
        }
        outage_ = true;
        queue_.SetReachable(false);
        if (!queue_.WaitUnlessStopped(delay)) return;
        delay = std::min(delay * 2, settings_.LastRetryDelay);
      }
    }
  }

  // InfluxDB's own text, once for each kind: the status and the text before its first quote
  // or colon ("partial write", "unable to parse", "database not found").
  void TellRefusal(const TAnswer& answer) {
    const std::string kind = std::to_string(answer.Status) + " " +
                             answer.Error.substr(0, answer.Error.find_first_of(":'\""));
    if (!toldRefusals_.insert(kind).second) return;
    Tell(Where() + "refused (HTTP " + std::to_string(answer.Status) + "): " + answer.Error);
  }

  TInfluxSettings settings_;
  const int errFd_;
  TDeliveryQueue<std::string> queue_;
  CURL* curl_ = nullptr;
  curl_slist* headers_ = nullptr;
  char errorBuffer_[CURL_ERROR_SIZE] = {};
  bool outage_ = false;  // the server was away at the last attempt (told once)
  std::set<std::string> toldRefusals_;
  std::thread thread_;
};

}  // namespace adc::influx

extern "C" __attribute__((visibility("default"))) adc::cli::TInfluxConnection*
adc_make_influx_connection(const char* version, adc::cli::TInfluxSettings* settings, int errFd) {
  if (version == nullptr || std::strcmp(version, ADCDECODE_VERSION) != 0) return nullptr;
  return new adc::influx::TCurlInfluxConnection(std::move(*settings), errFd);
}
