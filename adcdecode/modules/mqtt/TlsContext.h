// The TLS side of the connection to the broker: the client's OpenSSL context (CA
// certificates, client certificate and key, the broker's host name or address to check) and
// why a handshake failed, in words.
//
// The context is ours, not the MQTT library's, so that a failed verification tells why: the
// certificate chain's first error, the broker's fatal alert, or its request for a client
// certificate that it then did not take, all noted by OpenSSL's callbacks during a handshake.
#pragma once

#include <optional>
#include <string>

#include <openssl/ssl.h>

namespace adc::mqtt {

struct TTlsFiles {
  std::optional<std::string> CaFile;  // none: the system's certificate store
  std::optional<std::string> CertFile;
  std::optional<std::string> KeyFile;  // none: in CertFile
  bool Insecure = false;               // no check of the broker's certificate
};

// OpenSSL's first queued error in words, or "no details"; clears the queue.
std::string OpenSslErrorText();

class TTlsContext {
 public:
  explicit TTlsContext(TTlsFiles files) : files_(std::move(files)) {}
  ~TTlsContext();
  TTlsContext(const TTlsContext&) = delete;
  TTlsContext& operator=(const TTlsContext&) = delete;

  // Reads the certificates and key: "" or why they cannot be used.
  std::string SetUp();
  // Before each handshake with `host` (a name or an IP address), which the broker's
  // certificate must name: "" or why it cannot be checked.
  std::string Prepare(const std::string& host);
  // A TLS session on the connected socket `fd`, for the host of Prepare(); null on failure.
  SSL* NewSession(int fd) const;

  // Whether the handshake since Prepare() failed for a certificate: ours or the broker's.
  bool CertificateFailed() const { return verifyError_ != 0 || ClientCertificateRefused(); }
  // Why the handshake failed; `details` is OpenSSL's reason, for a failure of no certificate.
  std::string FailureText(const std::string& details) const;

 private:
  static int OnVerify(int preverifyOk, X509_STORE_CTX* store);
  static void OnTlsMessage(int written, int version, int contentType, const void* bytes,
                           std::size_t length, SSL* ssl, void* arg);
  static void OnTlsEvent(const SSL* ssl, int where, int alert);
  static TTlsContext* Of(const SSL* ssl);
  bool ClientCertificateRefused() const;

  const TTlsFiles files_;
  SSL_CTX* context_ = nullptr;
  std::string host_;
  int verifyError_ = 0;  // the first X509_V_ERR_* of the current handshake
  int brokerAlert_ = 0;  // the broker's fatal TLS alert in the current handshake (level, code)
  bool certificateRequested_ = false;  // the broker asked for a client certificate
};

}  // namespace adc::mqtt
