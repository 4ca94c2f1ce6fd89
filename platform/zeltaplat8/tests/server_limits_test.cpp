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
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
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
#if defined(__SANITIZE_THREAD__)
#define LM_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define LM_UNDER_TSAN 1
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

// Type 16 stands for the status query, a small request with a large reply: the request asks
// for `size` bytes after `workMicros` of work, and the reply starts with how many messages the
// server had taken before it and how many connections it had lost.
constexpr int32_t kSizedReply = 16;
struct SizedRequest {
  uint32_t size;
  uint32_t workMicros;
};
constexpr uint32_t kLargestStatusReply = 18152942;

std::string rawFrame(zp::Kind kind, int32_t code, const std::string& body) {
  std::string frame(zp::kHeaderSize, '\0');
  zp::encodeHeader(reinterpret_cast<uint8_t*>(frame.data()), kind, code, static_cast<uint32_t>(body.size()));
  return frame + body;
}

std::string rawHello(const std::string& name) {
  return rawFrame(zp::Kind::Hello, 0, zp::encodeHello(name, "Raw", "C:\\TEMP\\"));
}

std::string rawSizedRequest(uint32_t size, uint32_t workMicros = 0) {
  SizedRequest q{size, workMicros};
  return rawFrame(zp::Kind::Message, kSizedReply, std::string(reinterpret_cast<const char*>(&q), sizeof q));
}

// Answers a sized request as the child server does, anything else with its own body.
void answer(ZpLink link, int32_t id, int32_t type, const void* body, int32_t length, uint64_t taken,
            uint64_t lost) {
  SizedRequest q{};
  if (type != kSizedReply || length != static_cast<int32_t>(sizeof q)) {
    zpReply(id, body, length, 0, link);
    return;
  }
  std::memcpy(&q, body, sizeof q);
  if (q.workMicros) std::this_thread::sleep_for(std::chrono::microseconds(q.workMicros));
  // Built anew for each request, as a status reply is.
  std::vector<uint8_t> reply(std::max<size_t>(q.size, 2 * sizeof taken), 'r');
  std::memcpy(reply.data(), &taken, sizeof taken);
  std::memcpy(reply.data() + sizeof taken, &lost, sizeof lost);
  zpReply(id, reply.data(), static_cast<int32_t>(q.size), 0, link);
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

// Connections that each send `bytes` and then read nothing; fewer than `count` when one fails.
std::vector<int> unreadConnections(uint16_t port, int count, const std::string& bytes) {
  std::vector<int> fds;
  for (int i = 0; i < count; ++i) {
    int fd = rawConnect(port);
    if (fd < 0 || !sendAllBlocking(fd, bytes)) {
      if (fd >= 0) close(fd);
      ADD_FAILURE() << "connection " << i << " could not send its requests";
      break;
    }
    fds.push_back(fd);
  }
  return fds;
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
// child answers (see `answer`) until the parent closes its pipe, then ends with exit code 0.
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
          uint64_t taken = 0, lost = 0;
          while (!stop.asked()) {
            int32_t id = 0, type = 0, length = 0;
            void* body = nullptr;
            int r = zp_lmcWaitMsg(&id, &type, &body, &length, 20, loop.link);
            if (r == ZP_WAIT_FATAL) return 4;
            if (r == ZP_WAIT_LOST) ++lost;
            if (r == ZP_WAIT_MESSAGE) {
              answer(loop.link, id, type, body, length, taken++, lost);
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
  pid_t pid() const { return child_.pid(); }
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
    ++sent;
    bool same = r == 0 && length == n && (n == 0 || std::memcmp(reply, request.data(), request.size()) == 0);
    zpMsgFree(reply);
    return same;
  }
  // A sized reply of a child server (at least 16 bytes): how many messages of other clients the
  // server took before it, or -1 when the reply did not come whole. Sets `lost`.
  int64_t sized(uint32_t size) {
    SizedRequest q{size, 0};
    void* reply = nullptr;
    int32_t length = -1, replyStatus = -1;
    int r = zpTransact(kSizedReply, &q, sizeof q, &reply, &length, &replyStatus, link);
    ++sent;
    int64_t others = -1;
    if (r == 0 && length == static_cast<int32_t>(size) && size >= 2 * sizeof(uint64_t)) {
      const auto* bytes = static_cast<const uint8_t*>(reply);
      uint64_t taken = 0, lostSoFar = 0;
      std::memcpy(&taken, bytes, sizeof taken);
      std::memcpy(&lostSoFar, bytes + sizeof taken, sizeof lostSoFar);
      if (std::all_of(bytes + 2 * sizeof taken, bytes + size, [](uint8_t b) { return b == 'r'; })) {
        others = static_cast<int64_t>(taken) - (sent - 1);
        lost = static_cast<int64_t>(lostSoFar);
      }
    }
    zpMsgFree(reply);
    return others;
  }
  int64_t sent = 0;  // messages of this client so far
  int64_t lost = -1;  // connections the server had lost at the last sized reply
};

// Messages of other clients the server has taken once it takes no more (two looks 200 ms apart
// find the same), or -1.
int64_t settledOthers(Client& c, std::chrono::seconds limit) {
  int64_t last = c.sized(16);
  auto end = std::chrono::steady_clock::now() + limit;
  while (last >= 0 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(200ms);
    int64_t now = c.sized(16);
    if (now == last) return now;
    last = now;
  }
  return -1;
}

// The peak resident memory of a process in bytes (VmHWM), 0 when unknown.
size_t peakResident(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  return 0;
}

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

// Connections that ask for the largest reply again and again and never read. What the server
// holds for them, also for those it has dropped, stays near its memory budget.
class ZpLargeRepliesUnread : public ZpServerLimits, public ::testing::WithParamInterface<int> {};

TEST_P(ZpLargeRepliesUnread, PeakMemoryStaysNearTheBudget) {
#if defined(LM_UNDER_ASAN) || defined(LM_UNDER_TSAN)
  GTEST_SKIP() << "a sanitizer's own memory hides the server's";
#endif
  constexpr int kAttackers = 30;
  constexpr size_t kPeakBound = 512u << 20;
  const int asks = GetParam();
  ChildServer server(kAttackers + 1, [] {});
  ASSERT_NE(server.port(), 0);
  Client good(server.address());
  ASSERT_EQ(good.status, 0);
  std::string flood = rawHello("LockManager");
  for (int i = 0; i < asks; ++i) flood += rawSizedRequest(kLargestStatusReply);
  std::vector<int> attackers = unreadConnections(server.port(), kAttackers, flood);
  ASSERT_EQ(attackers.size(), size_t(kAttackers));
  EXPECT_GE(settledOthers(good, 120s), 0) << "the server did not come to rest";
  size_t peak = peakResident(server.pid());
  RecordProperty("peak_resident_mib", static_cast<int>(peak >> 20));
  EXPECT_GT(peak, 0u);
  EXPECT_LT(peak, kPeakBound) << "peak resident " << (peak >> 20) << " MiB";
  EXPECT_GE(good.sized(kLargestStatusReply), 0) << "the largest reply did not reach a client that reads";
  for (int fd : attackers) close(fd);
  int status = server.finish();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
}

INSTANTIATE_TEST_SUITE_P(Asks, ZpLargeRepliesUnread, ::testing::Values(3, 10));

// Connections that ask for 1000 large replies at once and never read are dropped for their
// reply bound or for the budget; what they had read ahead is then not taken any more.
struct PipelinedFlood {
  const char* name;
  int attackers;
};

class ZpPipelinedFlood : public ZpServerLimits, public ::testing::WithParamInterface<PipelinedFlood> {};

TEST_P(ZpPipelinedFlood, NothingOfADroppedConnectionIsTakenAfterwards) {
  constexpr int kAsks = 1000;
  constexpr uint32_t kReply = 4u << 20;
  // Each is dropped at the latest when 16 of its replies are queued.
  constexpr int64_t kTakenAtMost = 17;
  const PipelinedFlood& flood = GetParam();
  ChildServer server(flood.attackers + 1, [] {});
  ASSERT_NE(server.port(), 0);
  Client good(server.address());
  ASSERT_EQ(good.status, 0);
  std::string asks = rawHello("LockManager");
  for (int i = 0; i < kAsks; ++i) asks += rawSizedRequest(kReply);
  std::vector<int> attackers = unreadConnections(server.port(), flood.attackers, asks);
  ASSERT_EQ(attackers.size(), size_t(flood.attackers));
  int64_t taken = settledOthers(good, 120s);
  EXPECT_GE(taken, 0) << "the server did not come to rest";
  EXPECT_LE(taken, flood.attackers * kTakenAtMost) << "messages of dropped connections were taken";
  EXPECT_EQ(good.lost, flood.attackers);
  for (int fd : attackers) close(fd);
  int status = server.finish();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
}

INSTANTIATE_TEST_SUITE_P(DroppedFor, ZpPipelinedFlood,
                         ::testing::Values(PipelinedFlood{"reply_bound", 1}, PipelinedFlood{"budget", 30}),
                         [](const auto& info) { return std::string(info.param.name); });

// A connection with much read ahead gets a few messages at a time: a client that asks later
// does not wait until all of them are answered.
TEST_F(ZpServerLimits, ReadAheadOfOneConnectionDoesNotKeepAnotherWaiting) {
  constexpr int kAsks = 1000;
  ChildServer server(4, [] {});
  ASSERT_NE(server.port(), 0);
  Client good(server.address());
  ASSERT_EQ(good.status, 0);
  std::string asks = rawHello("LockManager");
  for (int i = 0; i < kAsks; ++i) asks += rawSizedRequest(16, 4000);
  int busy = rawConnect(server.port());
  ASSERT_GE(busy, 0);
  ASSERT_TRUE(sendAllBlocking(busy, asks));
  std::this_thread::sleep_for(20ms);
  int64_t before = good.sized(16);
  EXPECT_GE(before, 0);
  EXPECT_LT(before, kAsks / 2) << "the client waited for the other's read-ahead";
  close(busy);
  int status = server.finish();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
}

// Connections that never read hold the memory budget. A client that reads a larger reply than
// any of theirs, at full speed or slowly, still gets it whole: one that does not read is dropped.
struct Reader {
  const char* name;
  uint32_t size;
  bool echo;           // a ping of that size, else a sized reply
  int bytesPerSecond;  // 0: as fast as it can
  int times;
};

class ZpReaderUnderFullBudget : public ZpServerLimits, public ::testing::WithParamInterface<Reader> {};

// Reads a sized reply on a raw connection at about `bytesPerSecond`; true when it came whole.
bool readSlowly(int fd, uint32_t size, int bytesPerSecond) {
  constexpr size_t kPiece = 16 * 1024;
  std::vector<uint8_t> got;
  auto start = std::chrono::steady_clock::now();
  auto end = start + std::chrono::seconds(10 + 2 * size / bytesPerSecond);
  size_t want = zp::kHeaderSize + size;
  while (got.size() < want && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_until(start + std::chrono::microseconds(static_cast<int64_t>(got.size()) * 1000000 /
                                                                    bytesPerSecond));
    uint8_t piece[kPiece];
    ssize_t n = recv(fd, piece, std::min(kPiece, want - got.size()), 0);
    if (n <= 0) return false;
    got.insert(got.end(), piece, piece + n);
  }
  zp::Header h{};
  return got.size() == want && zp::decodeHeader(got.data(), &h) == zp::HeaderCheck::Ok &&
         h.kind == zp::Kind::Reply && h.length == size &&
         std::all_of(got.begin() + zp::kHeaderSize + 2 * sizeof(uint64_t), got.end(), [](uint8_t b) { return b == 'r'; });
}

TEST_P(ZpReaderUnderFullBudget, TheReaderIsNotTheOneDropped) {
  // More replies of 12 MiB than the budget holds, also with what the sockets take of them:
  // those not dropped at once hold it nearly all.
  constexpr int kHolders = 40;
  constexpr uint32_t kHeld = 12u << 20;
  const Reader& reader = GetParam();
  ChildServer server(kHolders + 2, [] {});
  ASSERT_NE(server.port(), 0);
  Client good(server.address());
  ASSERT_EQ(good.status, 0);
  std::string held = rawHello("LockManager") + rawFrame(zp::Kind::Message, 17, std::string(kHeld, 'h'));
  std::vector<int> holders;
  for (int i = 0; i < kHolders; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    // A small window, so that the kernel takes little of the reply off the server.
    int small = 4096;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(server.port());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_TRUE(sendAllBlocking(fd, held));
    holders.push_back(fd);
  }
  ASSERT_GE(settledOthers(good, 60s), 0);
  const int64_t lostBefore = good.lost;
  ASSERT_GT(lostBefore, 0) << "the budget was not reached";
  for (int i = 0; i < reader.times; ++i) {
    if (reader.bytesPerSecond) {
      int fd = rawConnect(server.port());
      ASSERT_GE(fd, 0);
      ASSERT_TRUE(sendAllBlocking(fd, rawHello("LockManager") + rawSizedRequest(reader.size)));
      uint8_t answer[zp::kHeaderSize];
      zp::Header h{};
      ASSERT_EQ(recv(fd, answer, sizeof answer, MSG_WAITALL), static_cast<ssize_t>(sizeof answer));
      ASSERT_TRUE(zp::decodeHeader(answer, &h) == zp::HeaderCheck::Ok && h.kind == zp::Kind::HelloAnswer);
      EXPECT_TRUE(readSlowly(fd, reader.size, reader.bytesPerSecond)) << "reply " << i;
      close(fd);
    } else if (reader.echo) {
      EXPECT_TRUE(good.ping(static_cast<int32_t>(reader.size))) << "reply " << i;
    } else {
      EXPECT_GE(good.sized(reader.size), 0) << "reply " << i;
    }
  }
  EXPECT_GE(good.sized(16), 0);
  EXPECT_GT(good.lost, lostBefore) << "no connection that does not read was dropped";
  for (int fd : holders) close(fd);
  int status = server.finish();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
}

INSTANTIATE_TEST_SUITE_P(Readers, ZpReaderUnderFullBudget,
                         ::testing::Values(Reader{"ping_16MiB", 16u << 20, true, 0, 10},
                                           Reader{"largest_status", kLargestStatusReply, false, 0, 10},
                                           Reader{"13MiB_at_2MBps", 13u << 20, false, 2000000, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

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
// hello at once still gets in, also when the attacker holds more than the process may open,
// and however few that is.
class ZpPendingHellos : public ZpServerLimits, public ::testing::WithParamInterface<rlim_t> {};

TEST_P(ZpPendingHellos, GoodClientConnectsWhileConnectionsWithoutHelloHoldTheCap) {
  const rlim_t kServerDescriptors = GetParam();
  constexpr int kSilent = 400;
  constexpr int kLate = 64;
  rlimit own{};
  getrlimit(RLIMIT_NOFILE, &own);
  if (own.rlim_max < kSilent + 64)
    GTEST_SKIP() << "needs " << kSilent + 64 << " descriptors; the hard limit is " << own.rlim_max;
  if (own.rlim_cur < kSilent + 64) {
    own.rlim_cur = own.rlim_max;
    setrlimit(RLIMIT_NOFILE, &own);
  }
  ChildServer server(16, [kServerDescriptors] {
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = kServerDescriptors;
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
  for (int i = 0; i < kLate; ++i) {
    // A client held back by the scheduler between its connect and its hello can lose its place
    // to the storm, as any could under a cap; asked once more, it must get in.
    auto late = std::make_unique<Client>(server.address());
    if (late->status != 0) late = std::make_unique<Client>(server.address());
    EXPECT_EQ(late->status, 0) << "client " << i << " during the storm";
    EXPECT_TRUE(late->ping(100));
  }
  storming = false;
  storm.join();
  for (int fd : silent) close(fd);
  EXPECT_TRUE(server.running());
}

INSTANTIATE_TEST_SUITE_P(Descriptors, ZpPendingHellos, ::testing::Values(256, 128));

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
