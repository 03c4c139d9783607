#include "adcdecode/modules/mqtt/BrokerLink.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

namespace adc::mqtt {
namespace {

// A socket of 127.0.0.1 bound to a port of the kernel's choice, listening or not.
class TLocalPort {
 public:
  explicit TLocalPort(bool listening) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size), 0);
    if (listening) {
      EXPECT_EQ(listen(fd_, 1), 0);
    }
    address_.Size = size;
    std::memcpy(&address_.Address, &address, size);
  }
  ~TLocalPort() { close(fd_); }
  TLocalPort(const TLocalPort&) = delete;
  TLocalPort& operator=(const TLocalPort&) = delete;

  const TSocketAddress& Address() const { return address_; }
  // Whether a connection came within a second.
  bool Accepted() const {
    pollfd ready{fd_, POLLIN, 0};
    if (poll(&ready, 1, 1000) != 1) return false;
    const int fd = accept(fd_, nullptr, nullptr);
    if (fd >= 0) close(fd);
    return fd >= 0;
  }

 private:
  int fd_;
  TSocketAddress address_;
};

// Pumps the link, with no library on its other side, until its connection is made or failed.
void PumpUntilSettled(TBrokerLink& link) {
  for (int turn = 0; turn < 100 && link.Failure().End == TLinkEnd::None; ++turn) {
    pollfd fds[2];
    link.PollFor(fds);
    if (fds[1].fd < 0 || fds[1].events != POLLOUT) return;  // connected
    poll(&fds[1], 1, 20);
    link.Pump(false, false);
  }
}

// A host of several addresses (IPv6 and IPv4, say), of which the first refuses: the next is
// tried, and only when every one has refused does the link fail.
TEST(BrokerLink, TriesEachAddressOfTheHostInTurn) {
  const TLocalPort refusing(false);
  const TLocalPort broker(true);
  {
    TBrokerLink link;
    ASSERT_EQ(link.Connect({refusing.Address(), broker.Address()}, nullptr, true), "");
    PumpUntilSettled(link);
    EXPECT_EQ(link.Failure().End, TLinkEnd::None);
    EXPECT_TRUE(broker.Accepted());
  }
  TBrokerLink link;
  ASSERT_EQ(link.Connect({refusing.Address(), refusing.Address()}, nullptr, true), "");
  PumpUntilSettled(link);
  EXPECT_EQ(link.Failure().End, TLinkEnd::System);
  EXPECT_EQ(link.Failure().Errno, ECONNREFUSED);
}

}  // namespace
}  // namespace adc::mqtt
