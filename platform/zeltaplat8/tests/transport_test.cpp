#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "frame.h"
#include "zeltaplat8.h"
#include "zp_test_server.h"

namespace {

class Transport : public ::testing::Test {
 protected:
  zptest::ScopedWinRoot root;
};

// A connected client link; released on destruction.
struct Client {
  ZpLink link = nullptr;
  int status = -1;
  Client(const std::string& name, const char* user = "PingUser", const char* temp = "C:\\TEMP\\") {
    zp_lmcSetup(&link, zpTransportByName("TCP"));
    status = zpConnect(name.c_str(), user, temp, link);
  }
  ~Client() {
    zpDisconnect(link);
    zpLinkRelease(link);
  }
  // Sends a body of n bytes in the ping pattern and checks the echo; returns the transact status.
  int ping(int32_t n, int32_t type = 17) {
    std::vector<uint8_t> request(static_cast<size_t>(n));
    for (int32_t j = 0; j < n; ++j) request[static_cast<size_t>(j)] = static_cast<uint8_t>(n - j);
    void* reply = nullptr;
    int32_t length = -1, replyStatus = -1;
    int r = zpTransact(type, request.data(), n, &reply, &length, &replyStatus, link);
    if (r == 0) {
      EXPECT_NE(reply, nullptr);
      EXPECT_EQ(length, n);
      EXPECT_EQ(replyStatus, type);
      if (length == n && n > 0) {
        EXPECT_EQ(std::memcmp(reply, request.data(), static_cast<size_t>(n)), 0);
      }
    }
    zpMsgFree(reply);
    return r;
  }
};

TEST_F(Transport, EchoesBodiesOfZeroToThirtyThousandBytes) {
  zptest::EchoServer server;
  ASSERT_TRUE(server.ok());
  Client client(server.address());
  ASSERT_EQ(client.status, 0);
  for (int32_t n : {0, 1, 2, 3, 255, 256, 300, 999, 1000, 4096, 65535 / 3, 30000}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(client.ping(n), 0);
  }
}

}  // namespace
