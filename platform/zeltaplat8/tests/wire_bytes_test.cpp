// The wire written out byte by byte, independent of the library's own frame codec: a
// header is 'Z' 'P', version 1, kind (1 hello, 2 hello answer, 3 message, 4 reply), an
// int32 type or status and a uint32 body length, both little-endian.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "zeltaplat8.h"
#include "zp_test_server.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

void withTimeouts(int fd) {
  timeval tv{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

bool sendAll(int fd, const Bytes& bytes) {
  return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// Exactly n bytes, or fewer when the peer stops sending.
Bytes receive(int fd, size_t n) {
  Bytes out(n);
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::recv(fd, out.data() + got, n - got, 0);
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  out.resize(got);
  return out;
}

sockaddr_in loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

const Bytes kHelloBody = text(std::string("LockManager\0PingUser\0C:\\TEMP\\\0", 30));
const Bytes kHello = Bytes{'Z', 'P', 1, 1, 0, 0, 0, 0, 30, 0, 0, 0} + kHelloBody;
const Bytes kHelloAccepted = {'Z', 'P', 1, 2, 0, 0, 0, 0, 0, 0, 0, 0};
// A ping (type 17) of 3 bytes.
const Bytes kPing = Bytes{'Z', 'P', 1, 3, 17, 0, 0, 0, 3, 0, 0, 0} + text("abc");

class WireBytes : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(zpStartup(), 0); }
  void TearDown() override { zpShutdown(); }
  zptest::ScopedWinRoot root;
};

TEST_F(WireBytes, ServerTakesHandBuiltFramesAndAnswersInTheSameForm) {
  zptest::EchoServer server("LockManager");
  ASSERT_TRUE(server.ok());
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  withTimeouts(fd);
  sockaddr_in a = loopback(server.port());
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);

  ASSERT_TRUE(sendAll(fd, kHello));
  EXPECT_EQ(receive(fd, 12), kHelloAccepted);
  ASSERT_TRUE(sendAll(fd, kPing));
  // The echo server answers with the body and the message type as status.
  EXPECT_EQ(receive(fd, 15), Bytes({'Z', 'P', 1, 4, 17, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 'c'}));
  // A body of 258 bytes: the length's second byte counts.
  Bytes body(258, 'x');
  ASSERT_TRUE(sendAll(fd, Bytes{'Z', 'P', 1, 3, 20, 0, 0, 0, 2, 1, 0, 0} + body));
  EXPECT_EQ(receive(fd, 12 + 258), Bytes({'Z', 'P', 1, 4, 20, 0, 0, 0, 2, 1, 0, 0}) + body);
  close(fd);
}

TEST_F(WireBytes, ClientSendsHandCheckableFramesAndReadsThem) {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in a = loopback(0);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  withTimeouts(listener);  // accept too gives up after 10 s
  socklen_t size = sizeof a;
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&a), &size), 0);
  root.writeSettings("[tcp]\nhost=127.0.0.1\n");
  ZpLink link = nullptr;
  ASSERT_EQ(zp_lmcSetup(&link, zpTransportByName("TCP")), 0);

  Bytes hello, message;
  std::thread peer([&] {
    int fd = accept(listener, nullptr, nullptr);
    if (fd < 0) return;
    withTimeouts(fd);
    hello = receive(fd, kHello.size());
    if (hello == kHello && sendAll(fd, kHelloAccepted)) {
      message = receive(fd, kPing.size());
      // Status -2 with a 2-byte body.
      sendAll(fd, Bytes{'Z', 'P', 1, 4, 0xFE, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0, 'o', 'k'});
    }
    receive(fd, 1);  // until the client hangs up
    close(fd);
  });

  std::string name = "LockManager:" + std::to_string(ntohs(a.sin_port));
  int connected = zpConnect(name.c_str(), "PingUser", "C:\\TEMP\\", link);
  EXPECT_EQ(connected, 0);
  void* reply = nullptr;
  int32_t length = -1, status = 0;
  if (connected == 0) {
    EXPECT_EQ(zpTransact(17, "abc", 3, &reply, &length, &status, link), 0);
  }
  zpDisconnect(link);
  peer.join();
  zpLinkRelease(link);
  close(listener);

  EXPECT_EQ(hello, kHello);
  EXPECT_EQ(message, kPing);
  EXPECT_EQ(status, -2);
  ASSERT_EQ(length, 2);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(std::string(static_cast<const char*>(reply), 2), "ok");
  zpMsgFree(reply);
}

}  // namespace
