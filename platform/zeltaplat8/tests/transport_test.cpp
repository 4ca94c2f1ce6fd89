/*
 * Checks the lock manager's transport end to end over loopback TCP, from connect and hello to
 * echo, refusal, loss and hang-up. The server runs on a thread of this process, in a forked child
 * or through the listening calls themselves. Two kinds of client face it: one goes through the
 * library, the other writes raw frames to a socket. Bodies follow patterns computed from their
 * size or index, so a mixed-up reply shows in its bytes. What the server sees arrives on another
 * thread, so tests poll for it with a deadline, and some then wait a little longer for a report
 * that must not come.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "frame.h"
#include "server.h"
#include "zeltaplat8.h"
#include "zp_test_server.h"

namespace {

using namespace std::chrono_literals;

// Polls every 5 ms. The condition is tested before the deadline, so it is tried at least once, and
// one that comes true during the last sleep still counts.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// The bytes count down from n to 1, modulo 256: n = 3 gives 3, 2, 1, and n = 300 starts with 44
// (300 - 256). A shifted or cut body therefore does not match. n must not be negative, because it
// becomes the vector's size.
std::vector<uint8_t> pingBody(int32_t n) {
  std::vector<uint8_t> body(static_cast<size_t>(n));
  for (int32_t j = 0; j < n; ++j) body[static_cast<size_t>(j)] = static_cast<uint8_t>(n - j);
  return body;
}

// A connected client link; released on destruction.
struct Client {
  ZpLink link = nullptr;
  int status = -1;
  // Does not fail the test by itself: the connect result stays in status, so that a test can
  // expect a refusal as well as success.
  explicit Client(const std::string& name, const char* user = "PingUser", const char* temp = "C:\\TEMP\\") {
    zp_lmcSetup(&link, zpTransportByName("TCP"));
    status = zpConnect(name.c_str(), user, temp, link);
  }
  // Runs for refused clients too. The link is disconnected before it is released, as the handle
  // must not be used afterwards.
  ~Client() {
    zpDisconnect(link);
    zpLinkRelease(link);
  }
  // Sends a ping-pattern body of n bytes and checks that the echo brings it back.
  int ping(int32_t n, int32_t type = 17) {
    // The checks in here are EXPECT and not ASSERT because a fatal assertion needs a function that
    // returns void. The caller gets the transaction's own result and must check it as well: a
    // failed transaction skips the comparisons.
    std::vector<uint8_t> request = pingBody(n);
    void* reply = nullptr;
    int32_t length = -1, replyStatus = -1;
    int r = zpTransact(type, request.data(), n, &reply, &length, &replyStatus, link);
    if (r == 0) {
      EXPECT_NE(reply, nullptr);
      EXPECT_EQ(length, n);
      // The echo server answers with the message type as status, so this holds only for servers
      // that do the same.
      EXPECT_EQ(replyStatus, type);
      // The length is compared again because a shorter reply would be read past its end, and an
      // empty body may have no pointer to compare.
      if (length == n && n > 0) {
        EXPECT_EQ(std::memcmp(reply, request.data(), static_cast<size_t>(n)), 0);
      }
    }
    zpMsgFree(reply);
    return r;
  }
};

// A plain socket to the server, for what the library's client would never send.
struct RawClient {
  int fd = -1;
  explicit RawClient(uint16_t port) {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Bounds each blocking send and receive to 10 seconds, so a server that stops answering fails
    // a test instead of hanging it. closedByPeer() relies on this to tell a silent server from an
    // ended connection.
    timeval tv{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(fd);
      // With -1 the destructor closes nothing and later calls fail. closedByPeer() would return
      // true for such a descriptor, so a test that relies on it has to know first that the
      // connection was made.
      fd = -1;
    }
  }
  ~RawClient() {
    if (fd >= 0) close(fd);
  }
  // A short count, as after the send time-out, is a failure too, since the stream then ends in the
  // middle of a frame. MSG_NOSIGNAL turns writing to a connection the server has closed into an
  // error; otherwise SIGPIPE could end the whole test process.
  bool send(const std::string& bytes) const {
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // The announced length is independent of the body given, so a header can promise more than
  // follows: length 100 with 50 bytes makes a truncated frame, and a length with no body tests the
  // header alone.
  static std::string frame(zp::Kind kind, int32_t code, uint32_t length, const std::string& body = "") {
    std::string f(zp::kHeaderSize, '\0');
    zp::encodeHeader(reinterpret_cast<uint8_t*>(f.data()), kind, code, length);
    return f + body;
  }
  static std::string hello(const std::string& name) {
    std::string body = zp::encodeHello(name, "RawUser", "C:\\TEMP\\");
    return frame(zp::Kind::Hello, 0, static_cast<uint32_t>(body.size()), body);
  }
  // Reads exactly n bytes; false when the connection ends first.
  bool read(size_t n, std::string* out) const {
    out->assign(n, '\0');
    // A receive may bring only part of what was asked for, so the loop goes on where the last one
    // ended. A time-out also counts as failure, and n = 0 succeeds without touching the socket.
    for (size_t got = 0; got < n;) {
      ssize_t r = recv(fd, out->data() + got, n - got, 0);
      if (r <= 0) return false;
      got += static_cast<size_t>(r);
    }
    return true;
  }
  // Takes exactly one header from the stream, so the first reply frame is next to be read. It must
  // be called before any other read.
  bool accepted() const {
    std::string answer;
    zp::Header h{};
    return read(zp::kHeaderSize, &answer) &&
           zp::decodeHeader(reinterpret_cast<const uint8_t*>(answer.data()), &h) == zp::HeaderCheck::Ok &&
           h.kind == zp::Kind::HelloAnswer && h.code == zp::kHelloAccepted;
  }
  // True while the connection has not ended, without waiting.
  bool open() const {
    // Peeking leaves the byte in place for a later read. Data still waiting counts as open, even
    // if the server has ended the connection behind it; only a result of 0 or a real error means
    // closed.
    char byte;
    ssize_t r = recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
    return r > 0 || (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
  }
  // True when the server ends the connection within the bounded wait (anything sent before is skipped).
  bool closedByPeer() const {
    char buffer[4096];
    for (;;) {
      ssize_t r = recv(fd, buffer, sizeof buffer, 0);
      // A reset counts as an end just like an orderly close. Only an interrupted call or a passed
      // time-out does not.
      if (r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return true;
      if (r < 0 && errno != EINTR) return false;  // the receive time-out passed
    }
  }
};

// The echo server in a child process; the child ends when this is destroyed.
class ForkedEchoServer {
 public:
  ForkedEchoServer(const std::string& name, int32_t maxConnections)
      : name_(name), child_([&](int ready, const zptest::ServerChild::Stop& stop) {
          zptest::EchoServer server(name, maxConnections);
          // A server that could not listen reports port 0, which is why tests compare port() with
          // 0 before they connect.
          zptest::ServerChild::tellPort(ready, server.ok() ? server.port() : 0);
          // Blocks until the parent asks for the end. The echo server lives on this stack frame,
          // so returning earlier would destroy it while clients still use it.
          stop.asked(true);
          return 0;
        }) {}
  uint16_t port() const { return child_.port(); }
  std::string address() const { return name_ + ":" + std::to_string(port()); }

 private:
  std::string name_;
  zptest::ServerChild child_;
};

// Binding with port 0 lets the kernel choose one, and getsockname() tells which. After the close
// nobody listens there, but the port is not reserved: the result holds only as long as no other
// program takes it.
uint16_t freePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// Starts with the empty body and crosses the range of one byte: the pattern begins with 255 at
// size 255 and with 0 at size 256.
const std::vector<int32_t> kEchoSizes = {0, 1, 2, 3, 255, 256, 300, 999, 1000, 4096, 21845, 30000};

// The directory is created before each test body and removed after it, so settings written by one
// test do not reach the next.
class ZpTransport : public ::testing::Test {
 protected:
  zptest::ScopedWinRoot root;
};

// All sizes go over one connection, so a byte too many or too few in one exchange would upset the
// next. A failed ASSERT leaves only this helper and not the test that called it.
void expectEchoesOfEverySize(const std::string& address) {
  Client client(address);
  ASSERT_EQ(client.status, 0);
  for (int32_t n : kEchoSizes) {
    SCOPED_TRACE(n);
    EXPECT_EQ(client.ping(n), 0);
  }
}

TEST_F(ZpTransport, EchoesZeroToThirtyThousandBytesAcrossThreads) {
  zptest::EchoServer server;
  ASSERT_TRUE(server.ok());
  expectEchoesOfEverySize(server.address());
}

TEST_F(ZpTransport, EchoesZeroToThirtyThousandBytesAcrossProcesses) {
  ForkedEchoServer server("LockManager", 4);
  ASSERT_NE(server.port(), 0);
  expectEchoesOfEverySize(server.address());
}

TEST_F(ZpTransport, LargestStatusReplyFitsTheFrameLimit) {
  zptest::EchoServer server;
  ASSERT_TRUE(server.ok());
  Client client(server.address());
  ASSERT_EQ(client.status, 0);
  EXPECT_EQ(client.ping(18152942), 0);
}

TEST_F(ZpTransport, FiveHundredConnectionsAtOnceAndTheNextRefused) {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  constexpr rlim_t kNeeded = 600;  // 501 clients here and as many connections in the server child
  // A process without privileges can raise its soft limit only up to the hard one, so a hard limit
  // below the need cannot be worked around here.
  if (limit.rlim_max < kNeeded)
    GTEST_SKIP() << "needs " << kNeeded << " descriptors; the hard limit is " << limit.rlim_max;
  // Done before the server is forked, because the child inherits the limit and holds its own end
  // of every connection. A soft limit of 256 under a hard limit of 1024 becomes 1024; under a hard
  // limit of 4096 it becomes 2048.
  if (limit.rlim_cur < 2048) {
    limit.rlim_cur = limit.rlim_max < 2048 ? limit.rlim_max : 2048;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  ForkedEchoServer server("LockManager", 500);
  ASSERT_NE(server.port(), 0);
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 500; ++i) {
    clients.push_back(std::make_unique<Client>(server.address()));
    ASSERT_EQ(clients.back()->status, 0) << "connection " << i;
  }
  // The 500 clients are still held in the vector, so this one is the 501st. It is a temporary and
  // is gone at the end of the statement.
  EXPECT_EQ(Client(server.address()).status, ZP_CONNECT_TOO_MANY);
  // Pinged only after all are connected, which shows that the 500 work side by side and that the
  // refusal harmed none of them.
  for (auto& c : clients) ASSERT_EQ(c->ping(10), 0);

  clients.pop_back();  // a place becomes free once the server has seen the loss
  std::unique_ptr<Client> late;
  EXPECT_TRUE(waitUntil([&] {
    // Each try needs a new client, as status is set once by the constructor. The server may still
    // count the lost connection at first, so early refusals are expected.
    late = std::make_unique<Client>(server.address());
    return late->status == 0;
  }));
  EXPECT_EQ(late->ping(5), 0);
}

TEST_F(ZpTransport, LostConnectionsReportedOnceEachAfterTheirMessages) {
  zptest::EchoServer server;
  ASSERT_TRUE(server.ok());
  {
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 5; ++i) {
      clients.push_back(std::make_unique<Client>(server.address()));
      ASSERT_EQ(clients.back()->status, 0);
      // One answered message each, so that every one of the five has an id on the server before it
      // disconnects.
      ASSERT_EQ(clients.back()->ping(1), 0);
    }
  }
  // Three messages and the end of the connection in one go.
  {
    RawClient raw(server.port());
    std::string ping = RawClient::frame(zp::Kind::Message, 17, 3, "\3\2\1");
    // The scope ends right after the send, without reading the hello's answer or the replies. The
    // server can find the messages and the end of the stream together, and must still report them
    // in that order.
    ASSERT_TRUE(raw.send(RawClient::hello("LockManager") + ping + ping + ping));
  }
  // Five library clients and the raw one make six different ids.
  ASSERT_TRUE(waitUntil([&] { return server.lost().size() == 6; }));
  std::this_thread::sleep_for(200ms);  // room for a wrong second report
  std::map<int32_t, int> lost = server.lost();
  EXPECT_EQ(lost.size(), 6u);
  for (auto [id, times] : lost) {
    EXPECT_NE(id, 0);
    EXPECT_EQ(times, 1) << "connection " << id;
  }
  // The pipelined connection: its three messages came before its loss.
  int32_t last = lost.rbegin()->first;
  // The map is ordered by id. The raw client connected after the other five had been answered and
  // ids grow, so the highest id is its own.
  std::vector<int> results;
  for (const auto& e : server.events())
    if (e.id == last) results.push_back(e.result);
  EXPECT_EQ(results, (std::vector<int>{ZP_WAIT_MESSAGE, ZP_WAIT_MESSAGE, ZP_WAIT_MESSAGE, ZP_WAIT_LOST}));

  // Ids are not reused.
  Client next(server.address());
  ASSERT_EQ(next.ping(1), 0);
  // The earlier connections are all over, so the newest event belongs to this client.
  int32_t nextId = server.events().back().id;
  EXPECT_GT(nextId, last);
}

// One way to break the protocol. With helloFirst the connection is first accepted and sends two
// good messages, so it has an id and a loss to report; without it the bad bytes are the first
// thing the server sees.
struct BadInput {
  const char* what;
  bool helloFirst;
  std::string bytes;
  // A frame cut short looks like a slow sender until the stream ends, so these cases must also end
  // the sending side.
  bool thenHalfClose;
};

TEST_F(ZpTransport, MalformedFramesEndOnlyTheirOwnConnection) {
  using zp::Kind;
  std::string header = RawClient::frame(Kind::Message, 17, 4);
  // Changes one byte of a valid header and adds the four body bytes it announces, so that this
  // byte is the only thing wrong with the frame.
  auto patched = [&](size_t at, char value) {
    std::string f = header;
    f[at] = value;
    return f + "abcd";
  };
  // The text with embedded zero bytes is built with an explicit length of 10, as it would
  // otherwise end after "Name". Cases that announce a length but carry no body must be refused
  // from the header alone, since nothing more is sent.
  const std::vector<BadInput> cases = {
      {"garbage instead of a hello", false, "GET / HTTP/1.1\r\nHost: x\r\n\r\n", false},
      {"hello body over its limit", false, RawClient::frame(Kind::Hello, 0, zp::kMaxHello + 1), false},
      {"hello with two texts", false, RawClient::frame(Kind::Hello, 0, 10, std::string("Name\0user\0", 10)), false},
      {"message before the hello", false, RawClient::frame(Kind::Message, 17, 0), false},
      {"large message announced before the hello", false, RawClient::frame(Kind::Message, 17, zp::kMaxBody), false},
      {"bad magic", true, patched(0, 'X'), false},
      {"bad version", true, patched(2, 9), false},
      {"unknown kind", true, patched(3, 9), false},
      {"a reply sent to the server", true, RawClient::frame(Kind::Reply, 0, 0), false},
      {"a second hello", true, RawClient::hello("LockManager"), false},
      {"length over the limit", true, RawClient::frame(Kind::Message, 17, zp::kMaxBody + 1), false},
      {"length 4 GiB", true, RawClient::frame(Kind::Message, 17, 0xFFFFFFFFu), false},
      {"truncated body", true, RawClient::frame(Kind::Message, 17, 100, std::string(50, 'x')), true},
      {"truncated header", true, header.substr(0, 7), true},
  };
  zptest::EchoServer server;
  ASSERT_TRUE(server.ok());
  Client good(server.address());
  ASSERT_EQ(good.status, 0);
  ASSERT_EQ(good.ping(10), 0);
  // Only this client has sent anything so far, so the newest event carries its id. The id is used
  // below to leave its events out.
  const int32_t goodId = server.events().back().id;

  // After its hello a connection sends two good messages and the bad input, in the hello's write
  // or in one of their own: both messages come first, then its loss, once. Without a hello it
  // never had an id to lose.
  using Seen = std::tuple<int, int32_t, int32_t>;  // result, type, length
  const std::string twoGood =
      RawClient::frame(Kind::Message, 1, 3, "one") + RawClient::frame(Kind::Message, 2, 5, "two!!");
  const std::vector<Seen> messagesThenLoss = {{ZP_WAIT_MESSAGE, 1, 3}, {ZP_WAIT_MESSAGE, 2, 5}, {ZP_WAIT_LOST, 0, 0}};
  // Counts the ping of 10 bytes above. The five cases without a hello run once and add 1 each, and
  // the nine with a hello run twice and add 3 each, so the total expected at the end is 1 + 5 + 54
  // = 60, with 18 losses.
  long answered = 1;
  size_t losses = 0;
  for (const BadInput& c : cases) {
    for (bool oneWrite : {true, false}) {
      // Without a hello there is nothing to split into two writes, so such a case runs once.
      if (!c.helloFirst && !oneWrite) continue;
      SCOPED_TRACE(std::string(c.what) + (oneWrite ? ", in one write" : ", after the hello's answer"));
      // Marks where this case's events begin in the server's growing list.
      size_t eventsBefore = server.events().size();
      RawClient raw(server.port());
      ASSERT_GE(raw.fd, 0);
      if (!c.helloFirst) {
        ASSERT_TRUE(raw.send(c.bytes));
      } else if (oneWrite) {
        ASSERT_TRUE(raw.send(RawClient::hello("LockManager") + twoGood + c.bytes));
        ASSERT_TRUE(raw.accepted());
      } else {
        ASSERT_TRUE(raw.send(RawClient::hello("LockManager")));
        ASSERT_TRUE(raw.accepted());
        ASSERT_TRUE(raw.send(twoGood + c.bytes));
      }
      // Ends only the sending direction. The receiving one stays open, so the server's own close
      // can still be observed.
      if (c.thenHalfClose) shutdown(raw.fd, SHUT_WR);
      EXPECT_TRUE(raw.closedByPeer());
      // Shows after every case that the neighbour still works, and adds one to the answered count.
      EXPECT_EQ(good.ping(100), 0);
      answered += c.helloFirst ? 3 : 1;
      if (c.helloFirst) {
        ++losses;
        // The socket may be seen closed before the loss is recorded on the server's thread, so the
        // events must not be read until it is there.
        EXPECT_TRUE(waitUntil([&] { return server.lost().size() >= losses; }));
      }
      std::set<int32_t> ids;
      std::vector<Seen> seen;
      std::vector<zptest::EchoServer::Event> events = server.events();
      for (size_t i = eventsBefore; i < events.size(); ++i) {
        if (events[i].id == goodId) continue;
        ids.insert(events[i].id);
        seen.push_back({events[i].result, events[i].type, events[i].length});
      }
      // A connection without an accepted hello must leave no event at all, not even a loss.
      EXPECT_EQ(seen, c.helloFirst ? messagesThenLoss : std::vector<Seen>{});
      EXPECT_LE(ids.size(), 1u);
    }
  }
  EXPECT_EQ(server.answered(), answered);
  std::this_thread::sleep_for(200ms);  // room for a wrong second report
  std::map<int32_t, int> lost = server.lost();
  EXPECT_EQ(lost.size(), losses);
  for (auto [id, times] : lost) EXPECT_EQ(times, 1) << "connection " << id;
}

TEST_F(ZpTransport, ClientThatNeverReadsDoesNotStallOthers) {
  zptest::EchoServer server;
  ASSERT_TRUE(server.ok());
  RawClient greedy(server.port());
  ASSERT_TRUE(greedy.send(RawClient::hello("LockManager")));
  ASSERT_TRUE(greedy.accepted());
  std::atomic<int> sent{0};
  std::thread flood([&] {
    // Up to 400 messages of 1 MiB each, with none of the replies read. The loop ends at the first
    // send that fails or times out.
    std::string big = RawClient::frame(zp::Kind::Message, 17, 1u << 20, std::string(1u << 20, 'z'));
    while (sent < 400 && greedy.send(big)) ++sent;
  });
  Client other(server.address());
  ASSERT_EQ(other.status, 0);
  // Runs while the flood goes on, so a server that blocked on the greedy client would keep these
  // pings waiting.
  for (int i = 0; i < 50; ++i) ASSERT_EQ(other.ping(1000), 0);
  flood.join();
  EXPECT_LT(sent.load(), 400) << "the server kept queueing replies";
  // The greedy socket is still open on this side, so the one loss can only come from the server
  // giving the connection up.
  ASSERT_TRUE(waitUntil([&] { return server.lost().size() == 1; }));
  EXPECT_EQ(other.ping(1000), 0);
}

// Nine announced largest bodies together are more than the server's memory budget; what was
// sent of them is not, and only that counts.
TEST_F(ZpTransport, AnnouncedBodySizesAreNotHeldBeforeTheyArrive) {
  constexpr int kAnnouncing = 9;
  // Keeps the test meaningful if the limits change: were the announced sizes to fit the budget,
  // nothing below could fail for counting them.
  static_assert(size_t(kAnnouncing) * zp::kMaxBody > zp::kServerMemoryBudget);
  // One place more than the announcing connections, for the good client.
  zptest::EchoServer server("LockManager", kAnnouncing + 1);
  ASSERT_TRUE(server.ok());
  // Announces the largest body but carries only 1024 bytes of it, so nine connections together
  // have sent 9216 body bytes.
  const std::string start = RawClient::frame(zp::Kind::Message, 17, zp::kMaxBody, std::string(1024, 'a'));
  std::vector<std::unique_ptr<RawClient>> announcing;
  for (int i = 0; i < kAnnouncing; ++i) {
    announcing.push_back(std::make_unique<RawClient>(server.port()));
    ASSERT_TRUE(announcing.back()->send(RawClient::hello("LockManager")));
    ASSERT_TRUE(announcing.back()->accepted());
    ASSERT_TRUE(announcing.back()->send(start));
  }
  Client good(server.address());
  ASSERT_EQ(good.status, 0);
  EXPECT_EQ(good.ping(100), 0);
  std::this_thread::sleep_for(200ms);  // room for a wrong drop
  EXPECT_EQ(good.ping(100), 0);
  EXPECT_TRUE(server.lost().empty());
  // Must not wait, as the server has nothing to send to these connections: a blocking read would
  // run into its time-out.
  for (size_t i = 0; i < announcing.size(); ++i) EXPECT_TRUE(announcing[i]->open()) << "connection " << i;
}

// At file scope because a signal handler gets no argument through which a test could pass its own
// counter.
std::atomic<int> signalsTaken{0};
void takeSignal(int) { ++signalsTaken; }

// A caller's thread that takes signals through a handler without SA_RESTART: its blocking
// sends and receives end early with EINTR, and every transaction must still succeed.
TEST_F(ZpTransport, TransactionsOnAThreadThatTakesSignalsSucceed) {
  zptest::EchoServer server;
  ASSERT_TRUE(server.ok());
  Client client(server.address());
  ASSERT_EQ(client.status, 0);
  struct sigaction handler {}, before {};
  handler.sa_handler = takeSignal;
  sigemptyset(&handler.sa_mask);
  handler.sa_flags = 0;
  ASSERT_EQ(sigaction(SIGUSR1, &handler, &before), 0);
  signalsTaken = 0;
  std::atomic<bool> done{false};
  // Taken before the second thread starts, so the signals go to the thread that makes the
  // transactions. A signal sent to the process could be taken by any of its threads.
  pthread_t caller = pthread_self();
  std::thread signaller([&] {
    while (!done) {
      pthread_kill(caller, SIGUSR1);
      std::this_thread::sleep_for(10us);
    }
  });
  // The replies keep the receives waiting; the larger messages also fill the socket and so keep
  // a send waiting.
  int failed = 0;
  // Five rounds of four sizes give the 20 transactions named below. Failures are counted, so one
  // does not leave the test while the signalling thread still runs.
  for (int round = 0; round < 5; ++round)
    for (int32_t n : {4 << 20, 4 << 20, 4 << 20, 16 << 20}) failed += client.ping(n) == 0 ? 0 : 1;
  // The order matters: the sender must have stopped before the old handling comes back, as the
  // default action of SIGUSR1 ends the process.
  done = true;
  signaller.join();
  raise(SIGUSR1);  // a signal still on its way is taken with it, before the handler goes
  sigaction(SIGUSR1, &before, nullptr);
  EXPECT_EQ(failed, 0) << "of 20 transactions";
  EXPECT_GT(signalsTaken.load(), 0);
}

// Reads one frame; false when the connection ends first or the header is bad.
bool readFrame(const RawClient& raw, zp::Header* h, std::string* body) {
  std::string header;
  if (!raw.read(zp::kHeaderSize, &header) ||
      zp::decodeHeader(reinterpret_cast<const uint8_t*>(header.data()), h) != zp::HeaderCheck::Ok)
    return false;
  // The header is already filled in when this fails. A frame of length 0 gives an empty body and
  // succeeds.
  return raw.read(h->length, body);
}

// Byte j is index * 7 + j, modulo 256: index 2 starts 14, 15, 16 and index 3 starts 21, 22, 23.
// Neighbouring frames therefore differ even at equal length; the pattern repeats only for indices
// 256 apart.
std::string numberedBody(size_t index, uint32_t n) {
  std::string body(n, '\0');
  for (uint32_t j = 0; j < n; ++j) body[j] = static_cast<char>(index * 7 + j);
  return body;
}

// Replies that the server sends at once and replies it queues, small and large ones that a socket
// takes only in parts, must all come back in the order of their messages.
TEST_F(ZpTransport, PipelinedMessagesAreAnsweredInTheirOrder) {
  const std::vector<uint32_t> sizes = {0, 1, 100, 1u << 20, 5, 3u << 20, 7, 30000, 2, 65536, 3};
  zptest::EchoServer server;
  ASSERT_TRUE(server.ok());
  RawClient raw(server.port());
  ASSERT_TRUE(raw.send(RawClient::hello("LockManager")));
  ASSERT_TRUE(raw.accepted());
  std::string all;
  for (int round = 0; round < 3; ++round)
    for (size_t i = 0; i < sizes.size(); ++i) {
      // Numbers the 33 messages from 0 to 32 across the rounds, so round 1, place 3 is 14. The
      // reading loop below must compute it in the same way.
      size_t index = round * sizes.size() + i;
      // The remainder keeps the type within 0 to 20, as the server does not answer a message of
      // type 21.
      all += RawClient::frame(zp::Kind::Message, static_cast<int32_t>(index % 21), sizes[i], numberedBody(index, sizes[i]));
    }
  // Close to 13 million bytes go out before the first reply is read, so replies pile up on the
  // server while it still takes messages.
  ASSERT_TRUE(raw.send(all));
  for (int round = 0; round < 3; ++round)
    for (size_t i = 0; i < sizes.size(); ++i) {
      size_t index = round * sizes.size() + i;
      SCOPED_TRACE(index);
      zp::Header h{};
      std::string body;
      ASSERT_TRUE(readFrame(raw, &h, &body));
      EXPECT_EQ(h.kind, zp::Kind::Reply);
      EXPECT_EQ(h.code, static_cast<int32_t>(index % 21));
      ASSERT_EQ(body.size(), sizes[i]);
      // Compared inside EXPECT_TRUE, so a mismatch does not print bodies of up to 3 MiB.
      EXPECT_TRUE(body == numberedBody(index, sizes[i]));
    }
}

// A reply that the socket takes only in part waits in its sender; a later reply, for which the
// socket has room once the client reads a little, must still go out after it, not at once.
TEST_F(ZpTransport, ReplyBehindAQueuedReplyKeepsItsPlace) {
  constexpr uint32_t kLarge = 30u << 20;  // more than a loopback connection holds
  zptest::EchoServer server;
  ASSERT_TRUE(server.ok());
  RawClient raw(server.port());
  ASSERT_TRUE(raw.send(RawClient::hello("LockManager")));
  ASSERT_TRUE(raw.accepted());
  const std::string large = numberedBody(1, kLarge), small = numberedBody(2, 100);
  ASSERT_TRUE(raw.send(RawClient::frame(zp::Kind::Message, 1, kLarge, large)));
  // Says that the server has handed the reply over, not that it has left: nothing has been read
  // here yet.
  ASSERT_TRUE(waitUntil([&] { return server.answered() == 1; }));
  std::this_thread::sleep_for(100ms);  // the sockets fill
  // Less than the server needs free before its sender is told that it may write again.
  std::string head;
  // These 256 KiB include the first reply's header, which is decoded from them below.
  ASSERT_TRUE(raw.read(256 * 1024, &head));
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(raw.send(RawClient::frame(zp::Kind::Message, 2, 100, small)));

  zp::Header h{};
  ASSERT_EQ(zp::decodeHeader(reinterpret_cast<const uint8_t*>(head.data()), &h), zp::HeaderCheck::Ok);
  EXPECT_EQ(h.code, 1);
  ASSERT_EQ(h.length, kLarge);
  std::string rest;
  // What is left of the first reply: its header and 30 MiB, less the 256 KiB already read. Reading
  // exactly that much leaves the second reply's header next in the stream.
  ASSERT_TRUE(raw.read(zp::kHeaderSize + kLarge - head.size(), &rest));
  EXPECT_TRUE(head.substr(zp::kHeaderSize) + rest == large) << "the first reply came back mixed";
  std::string body;
  ASSERT_TRUE(readFrame(raw, &h, &body));
  EXPECT_EQ(h.code, 2);
  EXPECT_TRUE(body == small);
}

// Many clients at once, each one request in flight, some pausing now and then: replies go out on
// the service thread or on the senders, which sleep and wake between bursts. Every client must
// get exactly its own replies, in its order.
TEST_F(ZpTransport, ConcurrentClientsEachGetTheirOwnRepliesInOrder) {
  constexpr int kClients = 24;
  constexpr int kRoundTrips = 300;
  zptest::EchoServer server("LockManager", kClients);
  ASSERT_TRUE(server.ok());
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<Client>(server.address()));
    ASSERT_EQ(clients.back()->status, 0);
  }
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kClients; ++i)
    threads.emplace_back([&, i] {
      for (int k = 0; k < kRoundTrips; ++k) {
        // Client 2 in round trip 5 has index 605, which gives length 5 and type 17. In the same
        // round trip all clients use the same length, but each client's pattern starts 52 further
        // on than the one before (modulo 256), so 24 clients have 24 different starts and a reply
        // to the wrong client is noticed.
        size_t index = static_cast<size_t>(i) * kRoundTrips + static_cast<size_t>(k);
        std::string request = numberedBody(index, static_cast<uint32_t>(index % 300));
        int32_t type = static_cast<int32_t>(index % 21);
        void* reply = nullptr;
        int32_t length = -1, status = -1;
        int r = zpTransact(type, request.data(), static_cast<int32_t>(request.size()), &reply, &length, &status,
                           clients[static_cast<size_t>(i)]->link);
        // The result and the length come first, because the reply may be compared only when it
        // exists and is as long as the request.
        bool same = r == 0 && status == type && length == static_cast<int32_t>(request.size()) &&
                    (request.empty() || std::memcmp(reply, request.data(), request.size()) == 0);
        zpMsgFree(reply);
        if (!same) {
          // A client stops at its first wrong reply, so this counts clients and not replies.
          ++wrong;
          return;
        }
        // Spreads the pauses: client 0 sleeps at 0, 97, 194 and 291, client 1 at 96, 193 and 290.
        if ((k + i) % 97 == 0) std::this_thread::sleep_for(1ms);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

// The replies given before a hang-up or before the link is released still reach the client,
// then its connection ends.
TEST_F(ZpTransport, RepliesGivenBeforeHangupOrReleaseArriveFirst) {
  for (bool release : {false, true}) {
    SCOPED_TRACE(release ? "release" : "hangup");
    // Shared with the server thread by reference. That thread clears it when it releases the link,
    // and this one looks at it again only after the join, so the link is released once in both
    // rounds.
    ZpLink link = nullptr;
    ASSERT_EQ(zp_lmcSetup(&link, zpTransportByName("TCP")), 0);
    int32_t port = 0;
    ASSERT_EQ(zp_lmcListen("LockManager:0", &port, 4, link), 0);
    std::atomic<bool> stop{false};
    std::thread serverThread([&] {
      int answered = 0;
      while (!stop) {
        int32_t id, type, length;
        void* body;
        // The wait is limited to 20 ms so that stop is noticed. Time-outs and loss reports just
        // start another turn.
        if (zp_lmcWaitMsg(&id, &type, &body, &length, 20, link) != ZP_WAIT_MESSAGE) continue;
        zpReply(id, body, length, type, link);
        zpMsgFree(body);
        // Acts right behind the third reply, without waiting for the client to have read any of
        // them.
        if (++answered < 3) continue;
        if (!release) {
          zpHangup(id, link);
          // After the hang-up the loop goes on waiting on the link until the client has seen its
          // end.
          continue;
        }
        zpLinkRelease(link);
        link = nullptr;
        // The link is gone, so the loop must not wait on it again.
        return;
      }
    });
    RawClient raw(static_cast<uint16_t>(port));
    ASSERT_TRUE(raw.send(RawClient::hello("LockManager")));
    ASSERT_TRUE(raw.accepted());
    std::string three;
    for (int i = 0; i < 3; ++i) three += RawClient::frame(zp::Kind::Message, i, 4, numberedBody(i, 4));
    ASSERT_TRUE(raw.send(three));
    for (int i = 0; i < 3; ++i) {
      zp::Header h{};
      std::string body;
      ASSERT_TRUE(readFrame(raw, &h, &body)) << "reply " << i;
      EXPECT_EQ(h.code, i);
      EXPECT_TRUE(body == numberedBody(i, 4));
    }
    // Checked before stop is set, so the end comes from the hang-up or the release under test and
    // not from the clean-up below.
    EXPECT_TRUE(raw.closedByPeer());
    stop = true;
    serverThread.join();
    if (link) zpLinkRelease(link);
  }
}

// A client that resets its connection while replies to it are still queued is lost once.
TEST_F(ZpTransport, ResetWithRepliesQueuedIsReportedLostOnce) {
  zptest::EchoServer server;
  ASSERT_TRUE(server.ok());
  Client good(server.address());
  ASSERT_EQ(good.ping(10), 0);
  {
    RawClient greedy(server.port());
    ASSERT_TRUE(greedy.send(RawClient::hello("LockManager")));
    ASSERT_TRUE(greedy.accepted());
    std::string big = RawClient::frame(zp::Kind::Message, 17, 1u << 20, std::string(1u << 20, 'r'));
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(greedy.send(big));
    // One answer for the good client's ping and eight for the large messages.
    ASSERT_TRUE(waitUntil([&] { return server.answered() >= 9; }));
    // Switched on with zero seconds, this makes the close at the end of the scope reset the
    // connection and drop unsent data instead of ending it in order.
    linger reset{1, 0};
    setsockopt(greedy.fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  }
  ASSERT_TRUE(waitUntil([&] { return server.lost().size() == 1; }));
  std::this_thread::sleep_for(200ms);  // room for a wrong second report
  EXPECT_EQ(server.lost().begin()->second, 1);
  EXPECT_EQ(good.ping(1000), 0);
}

TEST_F(ZpTransport, HelloForAnotherNameRefusedAndNamesCompareCaseBlind) {
  zptest::EchoServer server("LockManager1");
  ASSERT_TRUE(server.ok());
  std::string port = ":" + std::to_string(server.port());
  EXPECT_EQ(Client("LockManager2" + port).status, ZP_CONNECT_NAME_REFUSED);
  // The requested name is a prefix of the server's, which must not be enough.
  EXPECT_EQ(Client("LockManager" + port).status, ZP_CONNECT_NAME_REFUSED);
  EXPECT_EQ(Client("LOCKMANAGER1" + port).status, 0);
}

TEST_F(ZpTransport, TakenEndpointGivesTen) {
  ForkedEchoServer other("LockManager", 4);
  ASSERT_NE(other.port(), 0);
  ZpLink link = nullptr;
  ASSERT_EQ(zp_lmcSetup(&link, zpTransportByName("TCP")), 0);
  int32_t cell = 0;
  // The names differ, so it is the port that is taken and not the name. Its holder is another
  // process.
  EXPECT_EQ(zp_lmcListen(("Another:" + std::to_string(other.port())).c_str(), &cell, 4, link), ZP_LISTEN_TAKEN);
  zpLinkRelease(link);
}

TEST_F(ZpTransport, ConnectStatuses) {
  uint16_t nobody = freePort();
  EXPECT_EQ(Client("LockManager:" + std::to_string(nobody)).status, ZP_CONNECT_NO_ANSWER);
  // In turn: nothing at all, no name, no port, port 0, a port one above the largest 16-bit value,
  // and digits followed by a letter.
  for (const char* name : {"", ":2152", "LockManager:", "LockManager:0", "LockManager:65536", "LockManager:12a"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Client(name).status, ZP_CONNECT_BAD_ARGUMENT);
  }
  ZpLink link = nullptr;
  ASSERT_EQ(zp_lmcSetup(&link, zpTransportByName("TCP")), 0);
  EXPECT_EQ(zpConnect(nullptr, "u", "t", link), ZP_CONNECT_BAD_ARGUMENT);
  EXPECT_EQ(zpConnect("LockManager", "u", "t", nullptr), ZP_CONNECT_BAD_ARGUMENT);
  EXPECT_EQ(zpConnect("LockManager", std::string(300, 'u').c_str(), "t", link), ZP_CONNECT_BAD_ARGUMENT);
  zpLinkRelease(link);
}

TEST_F(ZpTransport, SettingsFileNamesTheHost) {
  zptest::EchoServer server;
  ASSERT_TRUE(server.ok());
  // Section and key are accepted in either case and with blanks around the key and value.
  root.writeSettings("[TCP]\n  Host = 127.0.0.1 \n");
  EXPECT_EQ(Client(server.address()).status, 0);
  root.writeSettings("[tcp]\nhost=::1\n");  // the server listens on 127.0.0.1 only
  // The same process connected with the earlier settings just before, so this result also shows
  // that the file is read again for a later connection.
  EXPECT_EQ(Client(server.address()).status, ZP_CONNECT_NO_ANSWER);
}

TEST_F(ZpTransport, MessageTypesOutsideTheRangeGiveEight) {
  zptest::EchoServer server;
  ASSERT_TRUE(server.ok());
  RawClient raw(server.port());
  ASSERT_TRUE(raw.send(RawClient::hello("LockManager")));
  ASSERT_TRUE(raw.accepted());
  ASSERT_TRUE(raw.send(RawClient::frame(zp::Kind::Message, 21, 2, "ab") +
                       RawClient::frame(zp::Kind::Message, -1, 0) +
                       RawClient::frame(zp::Kind::Message, 20, 1, "c")));
  std::string reply;
  // Reads just one header and one byte: the first reply must already be the one to type 20, since
  // the two messages before it get none and do not end the connection.
  ASSERT_TRUE(raw.read(zp::kHeaderSize + 1, &reply));
  zp::Header h{};
  ASSERT_EQ(zp::decodeHeader(reinterpret_cast<const uint8_t*>(reply.data()), &h), zp::HeaderCheck::Ok);
  EXPECT_EQ(h.kind, zp::Kind::Reply);
  EXPECT_EQ(h.code, 20);
  EXPECT_EQ(reply.back(), 'c');
  std::vector<std::pair<int, int32_t>> seen;
  for (const auto& e : server.events()) seen.push_back({e.result, e.type});
  // The offending type is still reported to the server, together with the result that rejects it.
  EXPECT_EQ(seen, (std::vector<std::pair<int, int32_t>>{{ZP_WAIT_BADTYPE, 21}, {ZP_WAIT_BADTYPE, -1}, {ZP_WAIT_MESSAGE, 20}}));
}

TEST_F(ZpTransport, DescribeGivesUserPeerAndTempDirCut) {
  zptest::EchoServer server;
  ASSERT_TRUE(server.ok());
  std::string user(60, 'u'), temp(60, 't');
  Client client(server.address(), user.c_str(), temp.c_str());
  // The server takes the descriptions at the first message, so there is nothing to compare before
  // this ping.
  ASSERT_EQ(client.ping(1), 0);
  int32_t id = server.events().back().id;
  // The cuts at 39 and 41 characters leave room for a terminating zero in buffers of 40 and 42.
  EXPECT_EQ(server.describedUser(id), user.substr(0, 39));
  EXPECT_EQ(server.describedTempDir(id), temp.substr(0, 41));
  // Tests only the beginning of the text, as the client's own port differs from run to run.
  EXPECT_EQ(server.describedPeer(id).rfind("127.0.0.1:", 0), 0u) << server.describedPeer(id);
}

// A server loop on this thread's partner: answers, then hangs up.
TEST_F(ZpTransport, HangupEndsTheClientsConnectionWithoutALossReport) {
  ZpLink link = nullptr;
  ASSERT_EQ(zp_lmcSetup(&link, zpTransportByName("TCP")), 0);
  int32_t port = 0;
  ASSERT_EQ(zp_lmcListen("LockManager:0", &port, 4, link), 0);
  std::atomic<bool> stop{false};
  std::atomic<int> lostReports{0}, replyAfterHangup{-1};
  std::thread serverThread([&] {
    while (!stop) {
      int32_t id, type, length;
      void* body;
      int r = zp_lmcWaitMsg(&id, &type, &body, &length, 20, link);
      if (r == ZP_WAIT_LOST) ++lostReports;
      if (r != ZP_WAIT_MESSAGE) continue;
      // The status is 0 here and not the type, which is why the client pings with type 0: ping()
      // expects the two to be equal.
      zpReply(id, body, length, 0, link);
      zpMsgFree(body);
      zpHangup(id, link);
      // Tries the id once more right after the hang-up. The result is read after the join.
      replyAfterHangup = zpReply(id, nullptr, 0, 0, link);
    }
  });
  {
    Client client("LockManager:" + std::to_string(port));
    ASSERT_EQ(client.status, 0);
    EXPECT_EQ(client.ping(10, 0), 0);
    void* reply = nullptr;
    int32_t length, status;
    // The first transaction after the hang-up finds the connection lost; the next one finds the
    // link no longer connected.
    EXPECT_EQ(zpTransact(17, "x", 1, &reply, &length, &status, client.link), ZP_XACT_LOST);
    EXPECT_EQ(reply, nullptr);
    EXPECT_EQ(zpTransact(17, "x", 1, &reply, &length, &status, client.link), ZP_XACT_NOT_CONNECTED);
  }
  // The server loop keeps waiting on the link meanwhile, so a wrong loss report would still be
  // counted.
  std::this_thread::sleep_for(200ms);
  stop = true;
  serverThread.join();
  EXPECT_EQ(replyAfterHangup.load(), ZP_REPLY_GONE);
  EXPECT_EQ(lostReports.load(), 0);
  zpLinkRelease(link);
}

TEST_F(ZpTransport, LinkMisuse) {
  ZpLink link = nullptr;
  ASSERT_EQ(zp_lmcSetup(&link, zpTransportByName("IP")), 0);
  int32_t id, type, length;
  // A value that is not null, so that the check after the failed wait proves that the call clears
  // it.
  void* body = reinterpret_cast<void*>(1);
  EXPECT_EQ(zp_lmcWaitMsg(&id, &type, &body, &length, 0, link), ZP_WAIT_FATAL);
  EXPECT_EQ(body, nullptr);
  EXPECT_EQ(zpReply(1, nullptr, 0, 0, link), ZP_REPLY_GONE);
  void* reply;
  int32_t status;
  EXPECT_EQ(zpTransact(17, nullptr, 0, &reply, &length, &status, link), ZP_XACT_NOT_CONNECTED);
  // None of these refused calls may leave the link listening, as the valid listen further down
  // must still succeed on it.
  for (const char* name : {"", "LockManager:x", "LockManager:70000"}) {
    EXPECT_EQ(zp_lmcListen(name, nullptr, 4, link), ZP_BAD_ARGUMENT) << name;
  }
  EXPECT_EQ(zp_lmcListen("LockManager:0", nullptr, 0, link), ZP_BAD_ARGUMENT);
  ASSERT_EQ(zp_lmcListen("LockManager:0", nullptr, 4, link), 0);
  EXPECT_EQ(zp_lmcListen("LockManager:0", nullptr, 4, link), ZP_BAD_ARGUMENT);
  // A link that listens cannot also be used to connect.
  EXPECT_EQ(zpConnect("LockManager", "u", "t", link), ZP_CONNECT_BAD_ARGUMENT);
  EXPECT_EQ(zp_lmcWaitMsg(&id, &type, &body, &length, 0, link), ZP_WAIT_NONE);
  EXPECT_EQ(zpReply(12345, "x", 1, 0, link), ZP_REPLY_GONE);
  // No connection has this id, yet the answer is a bad argument and not a missing connection: the
  // arguments are judged first.
  EXPECT_EQ(zpReply(1, nullptr, 5, 0, link), ZP_REPLY_BAD_ARGUMENT);
  EXPECT_EQ(zpReply(1, "x", -1, 0, link), ZP_REPLY_BAD_ARGUMENT);
  // Gives no result to check; an unknown id must simply be tolerated.
  zpHangup(12345, link);
  // Filled beforehand, so that empty texts afterwards show that an unknown id clears all three.
  char a[40] = "x", b[40] = "x", c[42] = "x";
  zpConnDescribe(12345, a, b, c, link);
  EXPECT_STREQ(a, "");
  EXPECT_STREQ(b, "");
  EXPECT_STREQ(c, "");
  zpLinkRelease(link);
  EXPECT_EQ(zp_lmcSetup(&link, zpTransportByName("QNX")), ZP_BAD_ARGUMENT);
  // The variable still held the released link, so null here shows that a failed setup overwrites
  // it.
  EXPECT_EQ(link, nullptr);
  EXPECT_EQ(zp_lmcSetup(nullptr, zpTransportByName("TCP")), ZP_BAD_ARGUMENT);
}

}  // namespace
