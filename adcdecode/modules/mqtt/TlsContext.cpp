#include "adcdecode/modules/mqtt/TlsContext.h"

#include <arpa/inet.h>

#include <openssl/err.h>
#include <openssl/x509_vfy.h>

namespace adc::mqtt {

std::string OpenSslErrorText() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "no details";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

namespace {

bool IsIpAddress(const std::string& host) {
  unsigned char address[16];
  return inet_pton(AF_INET, host.c_str(), address) == 1 ||
         inet_pton(AF_INET6, host.c_str(), address) == 1;
}

// Whether a TLS alert (as the info callback gives it: level and code) says that the peer did
// not take our certificate, or wanted one: bad, unsupported, revoked, expired or unknown
// certificate, unknown CA, access denied, certificate required (TLS 1.3).
bool IsCertificateAlert(int alert) {
  switch (alert & 0xFF) {
    case SSL_AD_BAD_CERTIFICATE:
    case SSL_AD_UNSUPPORTED_CERTIFICATE:
    case SSL_AD_CERTIFICATE_REVOKED:
    case SSL_AD_CERTIFICATE_EXPIRED:
    case SSL_AD_CERTIFICATE_UNKNOWN:
    case SSL_AD_UNKNOWN_CA:
    case SSL_AD_ACCESS_DENIED:
    case SSL_AD_CERTIFICATE_REQUIRED:
      return true;
    default:
      return false;
  }
}

// The alert in words ("unknown CA"); OpenSSL 3.0 has none for TLS 1.3's "certificate required".
std::string AlertText(int alert) {
  if ((alert & 0xFF) == SSL_AD_CERTIFICATE_REQUIRED) return "certificate required";
  return SSL_alert_desc_string_long(alert);
}

}  // namespace

TTlsContext::~TTlsContext() {
  if (context_ != nullptr) SSL_CTX_free(context_);
}

std::string TTlsContext::SetUp() {
  context_ = SSL_CTX_new(TLS_client_method());
  if (context_ == nullptr) return "cannot create a TLS context: " + OpenSslErrorText();
  SSL_CTX_set_min_proto_version(context_, TLS1_2_VERSION);
  SSL_CTX_set_app_data(context_, this);
  SSL_CTX_set_info_callback(context_, &TTlsContext::OnTlsEvent);
  SSL_CTX_set_msg_callback(context_, &TTlsContext::OnTlsMessage);
  if (files_.CaFile) {
    if (SSL_CTX_load_verify_locations(context_, files_.CaFile->c_str(), nullptr) != 1) {
      return "cannot read the CA certificates of " + *files_.CaFile + ": " + OpenSslErrorText();
    }
  } else if (SSL_CTX_set_default_verify_paths(context_) != 1) {
    return "cannot load the system's CA certificates: " + OpenSslErrorText();
  }
  if (files_.CertFile) {
    if (SSL_CTX_use_certificate_chain_file(context_, files_.CertFile->c_str()) != 1) {
      return "cannot read the client certificate " + *files_.CertFile + ": " + OpenSslErrorText();
    }
    const std::string& keyFile = files_.KeyFile ? *files_.KeyFile : *files_.CertFile;
    if (SSL_CTX_use_PrivateKey_file(context_, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
      return "cannot read the client key " + keyFile + ": " + OpenSslErrorText();
    }
    if (SSL_CTX_check_private_key(context_) != 1) {
      return "the client key " + keyFile + " does not belong to the certificate " +
             *files_.CertFile;
    }
  }
  if (files_.Insecure) {
    SSL_CTX_set_verify(context_, SSL_VERIFY_NONE, nullptr);
  } else {
    SSL_CTX_set_verify(context_, SSL_VERIFY_PEER, &TTlsContext::OnVerify);
  }
  return {};
}

std::string TTlsContext::Prepare(const std::string& host) {
  host_ = host;
  verifyError_ = 0;
  brokerAlert_ = 0;
  certificateRequested_ = false;
  ERR_clear_error();
  if (files_.Insecure) return {};
  X509_VERIFY_PARAM* param = SSL_CTX_get0_param(context_);
  const int set = IsIpAddress(host) ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str())
                                    : X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0);
  if (set != 1) return "cannot check the broker's certificate for " + host;
  return {};
}

SSL* TTlsContext::NewSession(int fd) const {
  SSL* ssl = SSL_new(context_);
  if (ssl == nullptr) return nullptr;
  if (SSL_set_fd(ssl, fd) != 1) {
    SSL_free(ssl);
    return nullptr;
  }
  if (!IsIpAddress(host_)) {  // the name for the broker's choice of certificate (SNI)
    SSL_ctrl(ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
             const_cast<char*>(host_.c_str()));
  }
  return ssl;
}

TTlsContext* TTlsContext::Of(const SSL* ssl) {
  return static_cast<TTlsContext*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
}

// Keeps the first reason the broker's certificate chain failed.
int TTlsContext::OnVerify(int preverifyOk, X509_STORE_CTX* store) {
  if (preverifyOk == 1) return 1;
  auto* ssl =
      static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  TTlsContext* self = Of(ssl);
  if (self != nullptr && self->verifyError_ == 0) {
    self->verifyError_ = X509_STORE_CTX_get_error(store);
  }
  return 0;
}

// Notes a CertificateRequest of the broker: one that asked for a client certificate and
// then closes the connection before its CONNACK did not take ours, or wanted one.
void TTlsContext::OnTlsMessage(int written, int /*version*/, int contentType, const void* bytes,
                               std::size_t length, SSL* ssl, void* /*arg*/) {
  if (written != 0 || contentType != SSL3_RT_HANDSHAKE || length == 0) return;
  if (*static_cast<const unsigned char*>(bytes) != SSL3_MT_CERTIFICATE_REQUEST) return;
  TTlsContext* self = Of(ssl);
  if (self != nullptr) self->certificateRequested_ = true;
}

// Keeps the fatal alert the broker sent in the current handshake: a broker that asks for a
// client certificate, and gets none or one it does not trust, ends the handshake with one.
void TTlsContext::OnTlsEvent(const SSL* ssl, int where, int alert) {
  if ((where & SSL_CB_READ_ALERT) != SSL_CB_READ_ALERT || (alert >> 8) != SSL3_AL_FATAL) return;
  TTlsContext* self = Of(ssl);
  if (self != nullptr && self->brokerAlert_ == 0) self->brokerAlert_ = alert;
}

// Whether the broker refused the connection for our client certificate, or for the lack
// of one: its alert says so, or it asked for one and closed the connection.
bool TTlsContext::ClientCertificateRefused() const {
  return IsCertificateAlert(brokerAlert_) || certificateRequested_;
}

std::string TTlsContext::FailureText(const std::string& details) const {
  if (verifyError_ == X509_V_ERR_HOSTNAME_MISMATCH ||
      verifyError_ == X509_V_ERR_IP_ADDRESS_MISMATCH) {
    return "the broker's certificate does not match the host name " + host_;
  }
  if (verifyError_ != 0) {
    return std::string("the broker's certificate is not trusted: ") +
           X509_verify_cert_error_string(verifyError_) +
           (files_.CaFile ? " (CA file " + *files_.CaFile + ")"
                          : std::string(" (the system's CA store; see --cafile)"));
  }
  if (ClientCertificateRefused()) {
    // The alert says why, where it came before the broker closed the connection; a reset
    // of the connection can take it away unread.
    const std::string why = IsCertificateAlert(brokerAlert_)
                                ? AlertText(brokerAlert_)
                                : "it closed the connection after asking for one";
    if (!files_.CertFile) {
      return "the broker requires a client certificate (--cert FILE --key FILE): " + why;
    }
    return "the broker refused the client certificate " + *files_.CertFile + ": " + why;
  }
  return "the TLS handshake failed: " + details;
}

}  // namespace adc::mqtt
