/*
 * Relays an MQTT session between a client library on a local socket (inner_) and the broker
 * (outer_), in plain TCP or through OpenSSL. Connect starts a non-blocking connect and drops any
 * earlier inner_, so Accept has to come after it. Pump then takes the link from Connecting,
 * through Handshake with TLS, to Up and moves the bytes: the library's go out unparsed through
 * toBroker_, the broker's are cut into whole, checked packets on their way from fromBroker_ to
 * toLibrary_. An error on an established link waits in broken_ until the packets already received
 * are passed on; then Fail ends the link.
 */
#include "adcdecode/modules/mqtt/BrokerLink.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <variant>

#include <openssl/err.h>

#include "adcdecode/modules/mqtt/BrokerPackets.h"
#include "adcdecode/modules/mqtt/TlsContext.h"

namespace adc::mqtt {

namespace {

// What each buffer of the link takes before it stops reading its source: the library and
// the broker then wait on their sockets' own buffers.
constexpr std::size_t kBufferLimit = std::size_t{256} * 1024;
// The size of one read.
constexpr std::size_t kReadSize = std::size_t{64} * 1024;

// Without this, Nagle's algorithm may hold a small packet back until earlier data is acknowledged.
// A failure costs only latency, so the result is ignored.
void SetNoDelay(int fd) {
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// EINTR counts as "not now" as well: the caller leaves its loop and the transfer is tried again at
// a later Pump.
bool WouldBlock(int error) {
  return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

// Whether two sockets' addresses (of 127.0.0.1) are the same.
bool SameAddress(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_family == b.sin_family && a.sin_port == b.sin_port &&
         a.sin_addr.s_addr == b.sin_addr.s_addr;
}

}  // namespace

TBrokerLink::~TBrokerLink() {
  Close();
  CloseFd(listener_);
}

// Binds to port 0, so the kernel picks a free port, and getsockname reads it back for listenPort_.
// An empty text means success.
std::string TBrokerLink::Listen() {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listener_ < 0) return std::string("cannot create a socket: ") + std::strerror(errno);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener_, 4) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return std::string("cannot listen on 127.0.0.1: ") + std::strerror(errno);
  }
  listenPort_ = ntohs(address.sin_port);
  return {};
}

// Returns the IPv6 and IPv4 addresses in the resolver's order, which is the order ConnectNext
// tries them in; an empty list means that the lookup failed.
std::vector<TSocketAddress> ResolveBroker(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::vector<TSocketAddress> addresses;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
    return addresses;
  }
  for (const addrinfo* at = found; at != nullptr; at = at->ai_next) {
    TSocketAddress address;
    std::memcpy(&address.Address, at->ai_addr, at->ai_addrlen);
    address.Size = at->ai_addrlen;
    addresses.push_back(address);
  }
  freeaddrinfo(found);
  return addresses;
}

std::string TBrokerLink::Connect(const std::string& host, int port, TTlsContext* tls, bool mqtt5) {
  std::vector<TSocketAddress> addresses = ResolveBroker(host, port);
  if (addresses.empty()) {
    Close();
    return "the host name " + host + " cannot be resolved";
  }
  return Connect(std::move(addresses), tls, mqtt5);
}

std::string TBrokerLink::Connect(std::vector<TSocketAddress> addresses, TTlsContext* tls,
                                 bool mqtt5) {
  Close();
  tls_ = tls;
  mqtt5_ = mqtt5;
  addresses_ = std::move(addresses);
  nextAddress_ = 0;
  if (const int error = ConnectNext(); error != 0) return std::strerror(error);
  return {};
}

// Returns 0 once a connect is under way, which does not yet mean connected: StartSession reads the
// outcome. nextAddress_ moves on before each try, so a later call goes on with the addresses not
// yet used. ENOENT comes back when none was left to try.
int TBrokerLink::ConnectNext() {
  int error = ENOENT;
  while (nextAddress_ < addresses_.size()) {
    const TSocketAddress& address = addresses_[nextAddress_++];
    const auto* at = reinterpret_cast<const sockaddr*>(&address.Address);
    outer_ = socket(at->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (outer_ < 0) {
      error = errno;
      continue;
    }
    if (connect(outer_, at, address.Size) == 0 || errno == EINPROGRESS) {
      SetNoDelay(outer_);
      state_ = TState::Connecting;
      return 0;
    }
    error = errno;
    CloseFd(outer_);
  }
  return error;
}

std::string TBrokerLink::Accept(int librarySocket) {
  sockaddr_in library{};
  socklen_t size = sizeof library;
  if (getsockname(librarySocket, reinterpret_cast<sockaddr*>(&library), &size) != 0) {
    return std::string("cannot read the MQTT library's socket: ") + std::strerror(errno);
  }
  // The library's connect to 127.0.0.1 is made by the kernel at once; anybody else's
  // connection to the listener is closed unread.
  for (int tries = 0; tries < 100 && inner_ < 0; ++tries) {
    // A connection from elsewhere uses up one try, and 100 ms without any connection ends the
    // wait.
    pollfd ready{listener_, POLLIN, 0};
    if (poll(&ready, 1, 100) <= 0) break;
    sockaddr_in peer{};
    socklen_t peerSize = sizeof peer;
    const int fd = accept4(listener_, reinterpret_cast<sockaddr*>(&peer), &peerSize,
                           SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) continue;
    if (SameAddress(peer, library)) {
      inner_ = fd;
    } else {
      close(fd);
    }
  }
  if (inner_ < 0) return "the MQTT library's connection did not arrive";
  // The library's socket becomes one end of a local socket pair, whose writes and reads (one
  // or more for each packet) cost a fraction of a TCP connection's. The library has written
  // nothing yet (TConnection::Attempt).
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) {
    return std::string("cannot make a socket pair: ") + std::strerror(errno);
  }
  // dup3 puts the pair's end under the descriptor number the library already holds, so the library
  // goes on with the same number and needs no notice of the change.
  const bool moved = dup3(pair[0], librarySocket, O_CLOEXEC) >= 0;
  // Saved now, because the close calls below may overwrite errno.
  const int error = errno;
  close(pair[0]);
  close(inner_);
  inner_ = pair[1];
  if (!moved) return std::string("cannot make a socket pair: ") + std::strerror(error);
  return {};
}

// Brings the link back to its initial state, so that Connect can start afresh. The listener stays
// open for the next Accept; only the destructor closes it.
void TBrokerLink::Close() {
  if (ssl_ != nullptr) SSL_free(ssl_);
  ssl_ = nullptr;
  CloseFd(outer_);
  CloseFd(inner_);
  state_ = TState::Closed;
  sslWantsWrite_ = libraryClosed_ = brokerClosed_ = false;
  toBroker_.clear();
  fromBroker_.clear();
  toLibrary_.clear();
  failure_ = {};
  broken_ = {};
  disconnect_.reset();
}

// Asks for input only while the buffer it would fill is below its limit, which passes a slow
// side's pace on to the other. A descriptor of -1 is skipped by poll.
void TBrokerLink::PollFor(pollfd fds[2]) const {
  fds[0] = {inner_, 0, 0};
  fds[1] = {outer_, 0, 0};
  if (inner_ >= 0) {
    if (!libraryClosed_ && toBroker_.size() < kBufferLimit) fds[0].events |= POLLIN;
    if (!toLibrary_.empty()) fds[0].events |= POLLOUT;
  }
  switch (state_) {
    case TState::Connecting:
      fds[1].events = POLLOUT;
      break;
    case TState::Handshake:
      // Waits for just the direction OpenSSL named: a connected socket is nearly always writable,
      // so asking for POLLOUT throughout would make poll return at once, over and over.
      fds[1].events = sslWantsWrite_ ? POLLOUT : POLLIN;
      break;
    case TState::Up:
      if (!brokerClosed_ && fromBroker_.size() < kBufferLimit) fds[1].events |= POLLIN;
      if (!toBroker_.empty() || sslWantsWrite_) fds[1].events |= POLLOUT;
      break;
    default:
      fds[1].fd = -1;
  }
}

// The first failure is the one kept; later calls return at once. inner_ is shut down but not
// closed, so the library sees the end of its connection while the descriptor stays valid until
// Close.
void TBrokerLink::Fail(TLinkEnd end, int error, std::string text) {
  if (state_ == TState::Ended) return;
  state_ = TState::Ended;
  failure_ = {end, error, std::move(text)};
  if (ssl_ != nullptr) SSL_free(ssl_);
  ssl_ = nullptr;
  CloseFd(outer_);
  // The library reads what was checked before, then the end of its connection.
  if (inner_ >= 0 && !toLibrary_.empty()) {
    [[maybe_unused]] const ssize_t written =
        send(inner_, toLibrary_.data(), toLibrary_.size(), MSG_NOSIGNAL);
  }
  toLibrary_.clear();
  if (inner_ >= 0) shutdown(inner_, SHUT_RDWR);
}

// Sorts a TLS error into a system error, a closed connection or a TLS failure. SSL_ERROR_SYSCALL
// with neither an errno nor a queued OpenSSL error means that the broker closed the connection
// without a TLS goodbye. This relies on the callers clearing errno and the error queue before the
// operation.
void TBrokerLink::BrokeInTls(int sslError, int error) {
  if (sslError == SSL_ERROR_SYSCALL && error != 0) {
    ERR_clear_error();
    broken_ = {TLinkEnd::System, error, {}};
  } else if (sslError == SSL_ERROR_ZERO_RETURN ||
             (sslError == SSL_ERROR_SYSCALL && ERR_peek_error() == 0)) {
    broken_ = {TLinkEnd::Closed, 0, {}};
  } else {
    broken_ = {TLinkEnd::Tls, 0, OpenSslErrorText()};
  }
}

void TBrokerLink::StartSession() {
  int error = 0;
  socklen_t size = sizeof error;
  // A writable socket only tells that the connect has finished; SO_ERROR tells whether it
  // succeeded.
  if (getsockopt(outer_, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
  if (error != 0) {
    // A name of several addresses (IPv6 and IPv4, say): the next one is tried.
    CloseFd(outer_);
    // The state is Connecting again, on a new socket, and a later Pump comes back here. If no
    // address is left, the error reported is that of the connect that just failed, not
    // ConnectNext's.
    if (ConnectNext() == 0) return;
    Fail(TLinkEnd::System, error);
    return;
  }
  if (tls_ == nullptr) {
    state_ = TState::Up;
    return;
  }
  ssl_ = tls_->NewSession(outer_);
  if (ssl_ == nullptr) {
    Fail(TLinkEnd::Tls, 0, OpenSslErrorText());
    return;
  }
  // toBroker_ can grow and move in memory between two tries of the same write, which OpenSSL would
  // otherwise reject as a bad retry. Partial writes let ToBroker count what went out record by
  // record.
  SSL_set_mode(ssl_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  state_ = TState::Handshake;
  Handshake();
}

void TBrokerLink::Handshake() {
  // SSL_get_error also looks at the thread's error queue, so an entry left by an earlier call
  // would be taken for this one's.
  ERR_clear_error();
  errno = 0;
  const int rc = SSL_connect(ssl_);
  if (rc == 1) {
    state_ = TState::Up;
    sslWantsWrite_ = false;
    return;
  }
  const int error = errno;
  const int sslError = SSL_get_error(ssl_, rc);
  if (sslError == SSL_ERROR_WANT_READ || sslError == SSL_ERROR_WANT_WRITE) {
    sslWantsWrite_ = sslError == SSL_ERROR_WANT_WRITE;
    return;
  }
  // A handshake the broker broke off is a TLS failure whatever the socket said.
  Fail(TLinkEnd::Tls, error, OpenSslErrorText());
}

// Gives BrokerRead and BrokerWrite one set of results: a count of bytes, -1 for "try again later",
// -2 for a broken connection with the reason left in broken_. For a read, 0 is the end of the
// stream. TlsResult keeps to the same values.
long TBrokerLink::SocketResult(ssize_t count) {
  if (count >= 0) return count;
  if (WouldBlock(errno)) return -1;
  broken_ = {TLinkEnd::System, errno, {}};
  return -2;
}

long TBrokerLink::TlsResult(int count, int error) {
  if (count > 0) return count;
  const int sslError = SSL_get_error(ssl_, count);
  if (sslError == SSL_ERROR_WANT_READ || sslError == SSL_ERROR_WANT_WRITE) {
    // A TLS read may need to write first, and the reverse, so the wanted direction is noted for
    // PollFor instead of being inferred from the operation.
    sslWantsWrite_ = sslError == SSL_ERROR_WANT_WRITE;
    return -1;
  }
  if (sslError == SSL_ERROR_ZERO_RETURN) return 0;
  BrokeInTls(sslError, error);
  return -2;
}

long TBrokerLink::BrokerRead(char* bytes, std::size_t size) {
  if (ssl_ == nullptr) return SocketResult(recv(outer_, bytes, size, 0));
  ERR_clear_error();
  errno = 0;
  const int got = SSL_read(ssl_, bytes, static_cast<int>(size));
  return TlsResult(got, errno);
}

long TBrokerLink::BrokerWrite(const char* bytes, std::size_t size) {
  if (ssl_ == nullptr) return SocketResult(send(outer_, bytes, size, MSG_NOSIGNAL));
  ERR_clear_error();
  errno = 0;
  // TlsResult sets this again if the write still has to wait. Left over from an earlier try, it
  // would keep PollFor asking for POLLOUT with nothing to send.
  sslWantsWrite_ = false;
  const int sent = SSL_write(ssl_, bytes, static_cast<int>(size));
  return TlsResult(sent, errno);
}

// The limit is checked before each read, so the buffer can pass it by almost one read: at 262,143
// bytes another 65,536 may still come in, making 327,679.
void TBrokerLink::ReadLibrary(std::size_t limit) {
  char bytes[kReadSize];
  while (!libraryClosed_ && toBroker_.size() < limit) {
    const ssize_t got = recv(inner_, bytes, sizeof bytes, 0);
    if (got > 0) {
      toBroker_.append(bytes, static_cast<std::size_t>(got));
      continue;
    }
    if (got < 0 && WouldBlock(errno)) break;
    libraryClosed_ = true;  // the library ended its connection (or it broke): so does the link
  }
}

bool TBrokerLink::HasRoom() const {
  return state_ == TState::Up && toBroker_.size() < kBufferLimit;
}

bool TBrokerLink::TakeFromLibrary() {
  // The bytes are only buffered here; ToBroker sends them at a later Pump, even one told not to
  // read from the library.
  if (state_ != TState::Up) return false;
  ReadLibrary(std::string::npos);  // the socket pair's buffer bounds it
  return !libraryClosed_;
}

void TBrokerLink::ToBroker(bool read) {
  if (read) ReadLibrary(kBufferLimit);
  // Reading comes before this check, so what the library writes during the connect or the
  // handshake waits in toBroker_ until the link is up.
  if (state_ != TState::Up) return;
  std::size_t sent = 0;
  while (sent < toBroker_.size()) {
    const long count = BrokerWrite(toBroker_.data() + sent, toBroker_.size() - sent);
    // Both -1 and -2 end the loop. After -2 the reason stays in broken_, and FromBroker reports it
    // once it has read what the broker still sent.
    if (count < 0) break;
    sent += static_cast<std::size_t>(count);
  }
  toBroker_.erase(0, sent);
  // The orderly end: the library has closed and its last bytes are out. Fail with TLinkEnd::None
  // ends the link without naming an error.
  if (libraryClosed_ && toBroker_.empty() && broken_.End == TLinkEnd::None) {
    if (ssl_ != nullptr) SSL_shutdown(ssl_);
    Fail(TLinkEnd::None, 0);
  }
}

void TBrokerLink::FromBroker(bool read) {
  char bytes[kReadSize];
  while (read && !brokerClosed_ && fromBroker_.size() < kBufferLimit) {
    const long got = BrokerRead(bytes, sizeof bytes);
    if (got < 0) break;
    if (got == 0) {
      brokerClosed_ = true;
      break;
    }
    fromBroker_.append(bytes, static_cast<std::size_t>(got));
  }
  // `at` steps over whole packets, and the buffer is cut once after the loop. With packets of 4
  // and 2 bytes followed by 3 bytes of another, it goes 0, 4, 6; the size is then 0 for
  // "incomplete", and the 3 bytes stay for the next read.
  std::size_t at = 0;
  for (;;) {
    const auto size = FirstPacketSize(std::string_view(fromBroker_).substr(at));
    if (const auto* problem = std::get_if<std::string>(&size)) {
      Fail(TLinkEnd::Protocol, 0, "the broker sent " + *problem);
      return;
    }
    const std::size_t whole = std::get<std::size_t>(size);
    if (whole == 0) break;
    const std::string_view packet = std::string_view(fromBroker_).substr(at, whole);
    if (std::string problem = CheckBrokerPacket(packet, mqtt5_); !problem.empty()) {
      ToLibrary();  // the packets before it still count
      Fail(TLinkEnd::Protocol, 0, "the broker sent " + problem);
      return;
    }
    // Kept beyond the end of the link, since Fail leaves it alone; Close resets it.
    if (auto disconnect = ReadDisconnect(packet, mqtt5_)) disconnect_ = std::move(disconnect);
    toLibrary_.append(packet);
    at += whole;
  }
  fromBroker_.erase(0, at);
  // The whole packets that came before the end still reach the library.
  if (brokerClosed_ && broken_.End == TLinkEnd::None) broken_.End = TLinkEnd::Closed;
  if (broken_.End != TLinkEnd::None) {
    ToLibrary();
    TLinkFailure why = std::move(broken_);
    Fail(why.End, why.Errno, std::move(why.Text));
  }
}

// What the socket does not take stays in toLibrary_, for which PollFor asks for POLLOUT.
void TBrokerLink::ToLibrary() {
  if (inner_ < 0 || toLibrary_.empty()) return;
  const ssize_t sent = send(inner_, toLibrary_.data(), toLibrary_.size(), MSG_NOSIGNAL);
  if (sent > 0) toLibrary_.erase(0, static_cast<std::size_t>(sent));
}

void TBrokerLink::Pump(bool fromLibrary, bool fromBroker) {
  if (state_ == TState::Connecting) {
    // Pump may be called before the connect has finished. SO_ERROR would then still be 0, and
    // StartSession would take the socket for connected.
    pollfd ready{outer_, POLLOUT, 0};
    if (poll(&ready, 1, 0) <= 0) return;
    StartSession();
  } else if (state_ == TState::Handshake) {
    Handshake();
  }
  if (state_ == TState::Closed || state_ == TState::Ended) return;
  // Runs after a handshake that has just completed too, so bytes that waited for it leave in the
  // same call.
  ToBroker(fromLibrary);
  if (state_ != TState::Up) return;
  // After a failed write, what the broker sent before it broke the connection is still read.
  FromBroker(fromBroker || broken_.End != TLinkEnd::None);
  if (state_ == TState::Up) ToLibrary();
}

// Each round counts as 10 ms, even if poll returns sooner, so the timeout is an upper bound on the
// waiting: 50 allows five rounds. An empty toBroker_ means that the bytes were handed to the
// socket, not that the broker has received them.
void TBrokerLink::Flush(int timeoutMs) {
  for (int waited = 0; waited < timeoutMs && state_ != TState::Ended && state_ != TState::Closed;
       waited += 10) {
    Pump();
    if (toBroker_.empty()) return;
    pollfd fds[2];
    PollFor(fds);
    poll(fds, 2, 10);
  }
}

}  // namespace adc::mqtt
