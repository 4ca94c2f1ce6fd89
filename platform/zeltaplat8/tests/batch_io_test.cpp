// Batched socket reads and writes: every operation of a batch gets the result a non-blocking
// call of its own would give, through the kernel's ring and without it, and never waits.
#include <arpa/inet.h>
#include <linux/io_uring.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "batch_io.h"

namespace {

using zp::BatchIo;
using zp::SocketOp;

// Both ends of a loopback TCP connection, non-blocking, closed at the end of the test.
struct TcpPair {
  int near = -1, far = -1;
  TcpPair() {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      ADD_FAILURE() << "listen: " << std::strerror(errno);
    far = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(far, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ADD_FAILURE() << "connect";
    near = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK);
    close(listener);
    int on = 1;
    setsockopt(far, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  ~TcpPair() {
    if (near >= 0) close(near);
    if (far >= 0) close(far);
  }
  void send(const std::string& bytes) const { ASSERT_EQ(::send(far, bytes.data(), bytes.size(), 0), ssize_t(bytes.size())); }
  std::string receive(size_t n) const {
    std::string got(n, '\0');
    size_t have = 0;
    while (have < n) {
      ssize_t r = recv(far, got.data() + have, n - have, 0);
      if (r <= 0) break;
      have += size_t(r);
    }
    got.resize(have);
    return got;
  }
};

// Writes to the near end until its socket takes no more.
void fill(int fd) {
  int small = 4096;
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  std::vector<char> chunk(65536, 'x');
  while (::send(fd, chunk.data(), chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL) > 0) {
  }
}

SocketOp readInto(int fd, std::vector<char>* first, std::vector<char>* second = nullptr) {
  SocketOp op;
  op.fd = fd;
  op.iov[op.pieces++] = {first->data(), first->size()};
  if (second) op.iov[op.pieces++] = {second->data(), second->size()};
  return op;
}

SocketOp writeFrom(int fd, const std::string& a, const std::string& b = {}) {
  SocketOp op;
  op.fd = fd;
  op.write = true;
  op.iov[op.pieces++] = {const_cast<char*>(a.data()), a.size()};
  if (!b.empty()) op.iov[op.pieces++] = {const_cast<char*>(b.data()), b.size()};
  return op;
}

// Whether the kernel sets up a ring of the kind BatchIo maps, asked without BatchIo.
bool kernelGivesRing() {
  io_uring_params p{};
  int fd = static_cast<int>(syscall(__NR_io_uring_setup, BatchIo::kRingEntries, &p));
  if (fd < 0) return false;
  close(fd);
  return (p.features & IORING_FEAT_SINGLE_MMAP) != 0;
}

class BatchIoTest : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (!GetParam()) return;
    io.startRing();
    if (io.ringed()) return;
    if (!kernelGivesRing()) GTEST_SKIP() << "this kernel offers no submission ring";
    // A self-check that fails on a ring the kernel gave would otherwise hide as a skip.
    FAIL() << "the kernel gives a ring, but BatchIo did not take it into use";
  }
  BatchIo io;
};

TEST_P(BatchIoTest, EachOperationOfABatchGetsTheResultOfItsOwnSocket) {
  TcpPair ready, empty, closed, split, writable, full, reset;
  ready.send("hello");
  closed.send("last");
  close(closed.far);
  closed.far = -1;
  split.send("abcdefghij");
  fill(full.near);
  // Closed with a zero linger, the peer resets the connection.
  linger hard{1, 0};
  setsockopt(reset.far, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  close(reset.far);
  reset.far = -1;
  usleep(20000);

  std::vector<char> readyBuf(16), emptyBuf(16), closedBuf(16), head(4), rest(16), resetBuf(16);
  std::string header = "HEAD", body = "body bytes";
  std::vector<SocketOp> ops = {
      readInto(ready.near, &readyBuf),       readInto(empty.near, &emptyBuf),
      readInto(closed.near, &closedBuf),     readInto(split.near, &head, &rest),
      writeFrom(writable.near, header, body), writeFrom(full.near, header),
      readInto(reset.near, &resetBuf),
  };
  io.run(ops.data(), ops.size());

  EXPECT_EQ(ops[0].result, 5);
  EXPECT_EQ(std::string(readyBuf.data(), 5), "hello");
  EXPECT_EQ(ops[1].result, -EAGAIN);
  EXPECT_EQ(ops[2].result, 4);  // the data before the end comes first
  EXPECT_EQ(ops[3].result, 10);
  EXPECT_EQ(std::string(head.data(), 4) + std::string(rest.data(), 6), "abcdefghij");
  EXPECT_EQ(ops[4].result, 14);
  EXPECT_EQ(writable.receive(14), "HEADbody bytes");
  EXPECT_EQ(ops[5].result, -EAGAIN);
  EXPECT_EQ(ops[6].result, -ECONNRESET);

  // Then the closed connection's end, and a write to the reset one fails without a signal.
  std::vector<SocketOp> again = {readInto(closed.near, &closedBuf), writeFrom(reset.near, header),
                                 readInto(ready.near, &readyBuf)};
  io.run(again.data(), again.size());
  EXPECT_EQ(again[0].result, 0);
  EXPECT_EQ(again[1].result, -EPIPE);
  EXPECT_EQ(again[2].result, -EAGAIN);
}

TEST_P(BatchIoTest, BatchesLargerThanTheRingAndSingleOperationsAreAllDone) {
  for (size_t count : {size_t(1), size_t(BatchIo::kRingEntries), size_t(2 * BatchIo::kRingEntries + 5)}) {
    std::vector<TcpPair> pairs(count);
    std::vector<std::vector<char>> bufs(count, std::vector<char>(32));
    std::vector<SocketOp> ops;
    for (size_t i = 0; i < count; ++i) {
      if (i % 3 != 2) pairs[i].send("message " + std::to_string(i));
      ops.push_back(readInto(pairs[i].near, &bufs[i]));
    }
    io.run(ops.data(), ops.size());
    for (size_t i = 0; i < count; ++i) {
      SCOPED_TRACE("batch of " + std::to_string(count) + ", operation " + std::to_string(i));
      if (i % 3 == 2) {
        EXPECT_EQ(ops[i].result, -EAGAIN);
      } else {
        std::string want = "message " + std::to_string(i);
        ASSERT_EQ(ops[i].result, ssize_t(want.size()));
        EXPECT_EQ(std::string(bufs[i].data(), want.size()), want);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(RingAndPlain, BatchIoTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Ring" : "Plain"; });

}  // namespace
