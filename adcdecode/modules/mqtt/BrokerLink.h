// The connection to the broker, relayed for the MQTT library.
//
// libmosquitto connects to a socket of this process on 127.0.0.1 (the link's listener, whose
// one connection is taken only from the library's own socket), which the link then swaps for
// a local socket pair, and speaks plain MQTT there; the link makes the connection to the broker,
// with TLS where asked, and passes the bytes on both ways. The broker's packets reach the library
// only once CheckBrokerPacket() found them well formed (BrokerPackets.h): any other ends the link
// as a protocol error, and the library sees its connection closed. All on the network thread; every
// socket is non-blocking.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/ssl.h>

#include "adcdecode/modules/mqtt/BrokerPackets.h"
#include "adcdecode/modules/mqtt/TlsContext.h"

namespace adc::mqtt {

// Why a link ended.
enum class TLinkEnd {
  None,      // it has not ended, or the library ended it
  Closed,    // the broker closed the connection
  System,    // a socket call failed: Errno
  Tls,       // the TLS handshake or a TLS record failed: Text holds OpenSSL's reason
  Protocol,  // the broker sent a malformed packet: Text says what
};

struct TLinkFailure {
  TLinkEnd End = TLinkEnd::None;
  int Errno = 0;
  std::string Text;
};

// One address of a broker's host.
struct TSocketAddress {
  sockaddr_storage Address{};
  socklen_t Size = 0;
};

// The addresses a host name stands for, in the resolver's order; none when it cannot be
// resolved.
std::vector<TSocketAddress> ResolveBroker(const std::string& host, int port);

class TBrokerLink {
 public:
  TBrokerLink() = default;
  ~TBrokerLink();
  TBrokerLink(const TBrokerLink&) = delete;
  TBrokerLink& operator=(const TBrokerLink&) = delete;

  // Once, before the first Connect(): the listener; "" or why it cannot be made.
  std::string Listen();
  int ListenPort() const { return listenPort_; }

  // Starts a connection to the broker, over TLS with `tls` (null: plain TCP; prepared for the
  // host), for a session of MQTT 5 (`mqtt5`) or 3.1.1; "" or why it failed at once. Ends the
  // link before. Each of the host's addresses is tried in turn until one takes the
  // connection; the link fails with the last one's error.
  std::string Connect(const std::string& host, int port, TTlsContext* tls, bool mqtt5);
  std::string Connect(std::vector<TSocketAddress> addresses, TTlsContext* tls, bool mqtt5);
  // Takes the library's connection to the listener: the one from `librarySocket`'s address,
  // before the library wrote anything on it.
  std::string Accept(int librarySocket);
  void Close();

  // The sockets to wait for, in fds[0] and fds[1] (fd -1 when there is none).
  void PollFor(pollfd fds[2]) const;
  // Moves what can be moved without waiting, both ways. `fromLibrary` and `fromBroker`:
  // whether to read those sockets (once poll() said they are readable, or may be).
  void Pump(bool fromLibrary = true, bool fromBroker = true);
  // Pumps until everything the library wrote went to the broker, at most `timeoutMs`.
  void Flush(int timeoutMs);

  // Whole packets for the broker written past the library, which saves a write and a read of
  // the socket pair for each: first TakeFromLibrary() (true: all the library wrote so far is
  // taken, so what Send() adds follows it), then Send() while HasRoom().
  bool HasRoom() const;
  bool TakeFromLibrary();
  void Send(std::string_view bytes) { toBroker_.append(bytes); }

  const TLinkFailure& Failure() const { return failure_; }
  // The broker's DISCONNECT on this connection (MQTT 5), once it came.
  const std::optional<TBrokerDisconnect>& BrokerDisconnect() const { return disconnect_; }

 private:
  enum class TState { Closed, Connecting, Handshake, Up, Ended };

  void Fail(TLinkEnd end, int error, std::string text = {});
  void BrokeInTls(int sslError, int error);
  // Starts the connection to the next address not tried: 0, or the error of the last try
  // when none is left.
  int ConnectNext();
  void StartSession();
  void Handshake();
  void ToBroker(bool read);
  void ReadLibrary(std::size_t limit);
  void FromBroker(bool read);
  void ToLibrary();
  // A read or write of the broker's socket, through TLS where there is one: the count, 0 at
  // the end of the input, -1 when it must wait, -2 when it failed (the link has ended).
  long BrokerRead(char* bytes, std::size_t size);
  long BrokerWrite(const char* bytes, std::size_t size);
  // The same from a socket call's count (errno on -1) or a TLS call's (and its errno).
  long SocketResult(ssize_t count);
  long TlsResult(int count, int error);

  int listener_ = -1;
  int listenPort_ = 0;
  int inner_ = -1;                         // our end of the library's connection
  int outer_ = -1;                         // the broker's socket
  std::vector<TSocketAddress> addresses_;  // the broker's, tried from nextAddress_ on
  std::size_t nextAddress_ = 0;
  TTlsContext* tls_ = nullptr;
  SSL* ssl_ = nullptr;
  bool mqtt5_ = true;
  TState state_ = TState::Closed;
  bool sslWantsWrite_ = false;
  bool libraryClosed_ = false;
  bool brokerClosed_ = false;
  std::string toBroker_;    // written by the library, not yet sent
  std::string fromBroker_;  // received, not yet a whole packet
  std::string toLibrary_;   // whole, checked packets not yet written to the library
  TLinkFailure failure_;
  TLinkFailure broken_;  // a failed read or write, made the link's end once what came is passed on
  std::optional<TBrokerDisconnect> disconnect_;
};

}  // namespace adc::mqtt
