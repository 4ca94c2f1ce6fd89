// The server's bounds under abuse: memory of all connections together, connections that never
// say hello, and connection ids that run out. Built from the library's sources, so that a
// test can reach the server behind a link.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "frame.h"
#include "link.h"
#include "zeltaplat8.h"
#include "zp_test_server.h"

#if defined(__SANITIZE_ADDRESS__)
#define LM_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LM_UNDER_ASAN 1
#endif
#endif

namespace {

using namespace std::chrono_literals;

// What one echo loop saw; the loop answers every message with its own body.
struct EchoLoop {
  ZpLink link = nullptr;
  std::atomic<bool> stop{false};
  std::vector<int32_t> messageIds;  // read only after the loop has ended

  void run() {
    while (!stop) {
      int32_t id = 0, type = 0, length = 0;
      void* body = nullptr;
      int r = zp_lmcWaitMsg(&id, &type, &body, &length, 20, link);
      if (r == ZP_WAIT_FATAL) return;
      if (r != ZP_WAIT_MESSAGE) continue;
      messageIds.push_back(id);
      zpReply(id, body, length, 0, link);
      zpMsgFree(body);
    }
  }
};

std::string rawHello(const std::string& name) {
  std::string body = zp::encodeHello(name, "Raw", "C:\\TEMP\\");
  std::string frame(zp::kHeaderSize, '\0');
  zp::encodeHeader(reinterpret_cast<uint8_t*>(frame.data()), zp::Kind::Hello, 0,
                   static_cast<uint32_t>(body.size()));
  return frame + body;
}

int rawConnect(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool sendAllBlocking(int fd, const std::string& bytes) {
  for (size_t at = 0; at < bytes.size();) {
    ssize_t n = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return false;
    at += static_cast<size_t>(n);
  }
  return true;
}

// True once the peer has closed the connection (waits at most `limit`).
bool closedByPeer(int fd, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  char sink[4096];
  while (std::chrono::steady_clock::now() < end) {
    ssize_t n = recv(fd, sink, sizeof sink, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return true;
    if (n < 0) std::this_thread::sleep_for(5ms);
  }
  return false;
}

// A server in a child process, under limits the child sets on itself before it listens. The
// child echoes until the parent closes its pipe, then ends with exit code 0.
class ChildServer {
 public:
  ChildServer(int32_t maxConnections, const std::function<void()>& limitSelf)
      : child_([&](int ready, const zptest::ServerChild::Stop& stop) {
          limitSelf();
          EchoLoop loop;
          int32_t port = 0;
          if (zp_lmcSetup(&loop.link, zpTransportByName("TCP")) != 0 ||
              zp_lmcListen("LockManager:0", &port, maxConnections, loop.link) != 0)
            return 3;
          if (!zptest::ServerChild::tellPort(ready, static_cast<uint16_t>(port))) return 3;
          while (!stop.asked()) {
            int32_t id = 0, type = 0, length = 0;
            void* body = nullptr;
            int r = zp_lmcWaitMsg(&id, &type, &body, &length, 20, loop.link);
            if (r == ZP_WAIT_FATAL) return 4;
            if (r == ZP_WAIT_MESSAGE) {
              zpReply(id, body, length, 0, loop.link);
              zpMsgFree(body);
            }
          }
          zpLinkRelease(loop.link);
          return 0;
        }) {}

  bool running() const { return child_.running(); }
  // Stops the child; its wait status (-1 when there was none).
  int finish() { return child_.finish(); }
  uint16_t port() const { return child_.port(); }
  std::string address() const { return "LockManager:" + std::to_string(port()); }

 private:
  zptest::ServerChild child_;
};

struct Client {
  ZpLink link = nullptr;
  int status = -1;
  explicit Client(const std::string& name) {
    zp_lmcSetup(&link, zpTransportByName("TCP"));
    status = zpConnect(name.c_str(), "Good", "C:\\TEMP\\", link);
  }
  ~Client() {
    zpDisconnect(link);
    zpLinkRelease(link);
  }
  // An echo of n patterned bytes; true when it came back whole.
  bool ping(int32_t n) {
    std::vector<uint8_t> request(static_cast<size_t>(n));
    for (size_t i = 0; i < request.size(); ++i) request[i] = static_cast<uint8_t>(i * 13 + 5);
    void* reply = nullptr;
    int32_t length = -1, replyStatus = -1;
    int r = zpTransact(17, request.data(), n, &reply, &length, &replyStatus, link);
    bool same = r == 0 && length == n && (n == 0 || std::memcmp(reply, request.data(), request.size()) == 0);
    zpMsgFree(reply);
    return same;
  }
};

// Address space of this process in bytes.
size_t addressSpace() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  unsigned long pages = 0;
  if (f) {
    if (std::fscanf(f, "%lu", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  return pages * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// Sends 32 MiB pings on every socket, never reading, until each has sent `pings` of them or the
// server has ended its connection.
void floodWithoutReading(const std::vector<int>& sockets, int pings, const std::atomic<bool>& go) {
  std::string ping(zp::kHeaderSize, '\0');
  zp::encodeHeader(reinterpret_cast<uint8_t*>(ping.data()), zp::Kind::Message, 17, zp::kMaxBody);
  ping.resize(zp::kHeaderSize + zp::kMaxBody, 'p');
  std::vector<size_t> sent(sockets.size(), 0);
  std::vector<bool> done(sockets.size(), false);
  auto end = std::chrono::steady_clock::now() + 60s;
  size_t left = sockets.size();
  while (go && left > 0 && std::chrono::steady_clock::now() < end) {
    bool moved = false;
    for (size_t i = 0; i < sockets.size(); ++i) {
      if (done[i]) continue;
      size_t at = sent[i] % ping.size();
      ssize_t n = send(sockets[i], ping.data() + at, ping.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        sent[i] += static_cast<size_t>(n);
        moved = true;
      }
      if ((n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) ||
          sent[i] >= static_cast<size_t>(pings) * ping.size()) {
        done[i] = true;
        --left;
      }
    }
    if (!moved) std::this_thread::sleep_for(1ms);
  }
}

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

class ZpServerLimits : public ::testing::Test {
 protected:
  zptest::ScopedWinRoot root;
};

// Clients that send 32 MiB pings and never read would make the server queue about 110 MiB each;
// under a memory limit the server must drop the greediest and go on serving a client that reads,
// even one whose reply is as large as the largest status reply.
TEST_F(ZpServerLimits, NonReadingClientsUnderAMemoryLimitCostOnlyTheirConnections) {
#ifdef LM_UNDER_ASAN
  GTEST_SKIP() << "an address-space limit cannot be set under AddressSanitizer";
#endif
  constexpr int kAttackers = 33;
  ChildServer server(kAttackers + 1, [] {
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = addressSpace() + (768u << 20);
    setrlimit(RLIMIT_AS, &limit);
  });
  ASSERT_NE(server.port(), 0);
  Client good(server.address());
  ASSERT_EQ(good.status, 0);

  std::vector<int> attackers;
  for (int i = 0; i < kAttackers; ++i) {
    int fd = rawConnect(server.port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(sendAllBlocking(fd, rawHello("LockManager")));
    fcntl(fd, F_SETFL, O_NONBLOCK);
    attackers.push_back(fd);
  }
  std::atomic<bool> attacking{true};
  std::thread attack([&] { floodWithoutReading(attackers, 6, attacking); });
  bool smallEchoes = true;
  for (int i = 0; i < 20 && smallEchoes; ++i) {
    smallEchoes = good.ping(1000);
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(smallEchoes);
  EXPECT_TRUE(good.ping(18152942)) << "the largest status reply did not come through";
  attacking = false;
  attack.join();
  EXPECT_TRUE(server.running()) << "the server ended under the attack";
  EXPECT_TRUE(good.ping(1000));
  int dropped = 0;
  for (int fd : attackers) {
    dropped += closedByPeer(fd, 10ms) ? 1 : 0;
    close(fd);
  }
  EXPECT_GT(dropped, 0) << "no greedy connection was dropped";
  int status = server.finish();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
}

// Connections dropped for the memory budget are lost like any other: reported once each.
TEST_F(ZpServerLimits, ConnectionsDroppedForTheBudgetAreReportedLostOnce) {
  constexpr int kGreedy = 12;
  zptest::EchoServer server("LockManager", kGreedy + 1);
  ASSERT_TRUE(server.ok());
  Client good(server.address());
  ASSERT_EQ(good.status, 0);
  ASSERT_TRUE(good.ping(10));
  std::vector<int> greedy;
  for (int i = 0; i < kGreedy; ++i) {
    int fd = rawConnect(server.port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(sendAllBlocking(fd, rawHello("LockManager")));
    fcntl(fd, F_SETFL, O_NONBLOCK);
    greedy.push_back(fd);
  }
  std::atomic<bool> go{true};
  floodWithoutReading(greedy, 3, go);
  EXPECT_TRUE(good.ping(1000));
  int dropped = 0;
  for (int fd : greedy) dropped += closedByPeer(fd, 10ms) ? 1 : 0;
  EXPECT_GT(dropped, 0) << "the server held all of it";
  EXPECT_TRUE(waitFor([&] { return static_cast<int>(server.lost().size()) >= dropped; }));
  for (int fd : greedy) close(fd);
  EXPECT_TRUE(waitFor([&] { return server.lost().size() == static_cast<size_t>(kGreedy); }));
  std::this_thread::sleep_for(100ms);  // room for a wrong second report
  for (auto [id, times] : server.lost()) EXPECT_EQ(times, 1) << "connection " << id;
  EXPECT_EQ(server.lost().size(), static_cast<size_t>(kGreedy));
  EXPECT_TRUE(good.ping(1000));
}

// Connections that never send their hello are capped; the oldest goes, so a client that says
// hello at once still gets in, also when the attacker holds more than the process may open.
TEST_F(ZpServerLimits, GoodClientConnectsWhileConnectionsWithoutHelloHoldTheCap) {
  constexpr rlim_t kServerDescriptors = 256;
  constexpr int kSilent = 400;
  rlimit own{};
  getrlimit(RLIMIT_NOFILE, &own);
  if (own.rlim_max < kSilent + 64)
    GTEST_SKIP() << "needs " << kSilent + 64 << " descriptors; the hard limit is " << own.rlim_max;
  if (own.rlim_cur < kSilent + 64) {
    own.rlim_cur = own.rlim_max;
    setrlimit(RLIMIT_NOFILE, &own);
  }
  ChildServer server(16, [] {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = kServerDescriptors;
    setrlimit(RLIMIT_NOFILE, &limit);
  });
  ASSERT_NE(server.port(), 0);
  std::vector<int> silent;
  for (int i = 0; i < kSilent; ++i) {
    int fd = rawConnect(server.port());
    ASSERT_GE(fd, 0) << "connection " << i;
    silent.push_back(fd);
  }
  Client good(server.address());
  EXPECT_EQ(good.status, 0);
  EXPECT_TRUE(good.ping(100));
  EXPECT_TRUE(closedByPeer(silent.front(), 10s)) << "the oldest silent connection was kept";
  EXPECT_FALSE(closedByPeer(silent.back(), 50ms)) << "the newest silent connection was dropped";

  // Also while the attacker keeps opening new ones as fast as it can.
  std::atomic<bool> storming{true};
  std::thread storm([&] {
    for (int i = 0; storming && i < 20000; ++i) {
      int fd = rawConnect(server.port());
      if (fd < 0) continue;
      close(silent.front());
      silent.erase(silent.begin());
      silent.push_back(fd);
    }
  });
  for (int i = 0; i < 5; ++i) {
    Client late(server.address());
    EXPECT_EQ(late.status, 0) << "client " << i << " during the storm";
    EXPECT_TRUE(late.ping(100));
  }
  storming = false;
  storm.join();
  for (int fd : silent) close(fd);
  EXPECT_TRUE(server.running());
}

// Ids wrap from the largest back to 1, never 0, and pass over ids still in use.
TEST_F(ZpServerLimits, ConnectionIdsWrapSkippingZeroAndIdsInUse) {
  EchoLoop loop;
  int32_t port = 0;
  ASSERT_EQ(zp_lmcSetup(&loop.link, zpTransportByName("TCP")), 0);
  ASSERT_EQ(zp_lmcListen("LockManager:0", &port, 8, loop.link), 0);
  std::string address = "LockManager:" + std::to_string(port);

  auto connectAndPing = [&](int32_t firstTried, size_t clients) {
    loop.link->server->setNextIdForTest(firstTried);
    loop.stop = false;
    loop.messageIds.clear();
    std::thread serving([&] { loop.run(); });
    std::vector<std::unique_ptr<Client>> made;
    for (size_t i = 0; i < clients; ++i) {
      made.push_back(std::make_unique<Client>(address));
      EXPECT_EQ(made.back()->status, 0) << "client " << i;
      EXPECT_TRUE(made.back()->ping(4));
    }
    loop.stop = true;
    serving.join();
    return made;
  };
  auto first = connectAndPing(INT32_MAX - 1, 3);
  EXPECT_EQ(loop.messageIds, (std::vector<int32_t>{INT32_MAX - 1, INT32_MAX, 1}));
  // Those three stay connected: the next ids tried are taken.
  auto second = connectAndPing(INT32_MAX, 2);
  EXPECT_EQ(loop.messageIds, (std::vector<int32_t>{2, 3}));
  first.clear();
  second.clear();
  zpLinkRelease(loop.link);
}

}  // namespace
