/*
 * Tunes TCP sockets, turns addresses into text and names into addresses, and sends two-piece
 * messages against a deadline. sendAll loops over sendSome, which makes one gathered write, and
 * waits in poll only after a round in which the socket took nothing. Deadlines are points on the
 * steady clock, so a change of the wall clock does not move them.
 */
#include "sockets.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/uio.h>

#include <chrono>
#include <cstdio>
#include <cstring>

namespace zp {

void setNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// With these constants a silent idle peer is given up after about 5 + 3 * 2 = 11 seconds. An
// option the system refuses is passed over and the connection stays in use.
void tuneConnection(int fd) {
  int on = 1, idle = kKeepIdleS, interval = kKeepIntervalS, count = kKeepCount;
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

std::string describeAddress(const sockaddr* addr) {
  char host[INET6_ADDRSTRLEN] = "";
  // The 10 extra bytes cover two brackets, a colon and five port digits; INET6_ADDRSTRLEN already
  // counts the NUL.
  char text[INET6_ADDRSTRLEN + 10];
  if (addr->sa_family == AF_INET) {
    auto* in = reinterpret_cast<const sockaddr_in*>(addr);
    inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    std::snprintf(text, sizeof text, "%s:%u", host, unsigned(ntohs(in->sin_port)));
  } else if (addr->sa_family == AF_INET6) {
    auto* in6 = reinterpret_cast<const sockaddr_in6*>(addr);
    inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
    std::snprintf(text, sizeof text, "[%s]:%u", host, unsigned(ntohs(in6->sin6_port)));
  } else {
    return std::string();
  }
  return text;
}

std::string peerAddress(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return std::string();
  return describeAddress(reinterpret_cast<sockaddr*>(&ss));
}

// On success the caller owns the list and frees it with freeaddrinfo; it may mix IPv4 and IPv6
// entries.
int resolve(const std::string& host, uint16_t port, bool passive, addrinfo** out) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | (passive ? AI_PASSIVE : 0);
  char service[8];
  std::snprintf(service, sizeof service, "%u", unsigned(port));
  return getaddrinfo(host.c_str(), service, &hints, out);
}

namespace {

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

int64_t deadlineIn(int ms) { return ms < 0 ? -1 : nowMs() + ms; }

int msLeft(int64_t deadline) {
  if (deadline < 0) return -1;
  int64_t left = deadline - nowMs();
  // The cap keeps a far deadline within int, so a wait can end before the deadline does; sendAll
  // copes by asking again on each round.
  return left <= 0 ? 0 : left > 1000000000 ? 1000000000 : static_cast<int>(left);
}

ssize_t sendSome(int fd, const void* a, size_t aLen, const void* b, size_t bLen) {
  iovec iov[2] = {{const_cast<void*>(a), aLen}, {const_cast<void*>(b), bLen}};
  msghdr msg{};
  msg.msg_iov = iov;
  msg.msg_iovlen = bLen ? 2 : 1;
  for (;;) {
    // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE, which
    // by default ends the process.
    ssize_t n = sendmsg(fd, &msg, MSG_NOSIGNAL);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    // A full socket is no failure: 0 tells sendAll to wait.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return -1;
  }
}

bool sendAll(int fd, const void* a, size_t aLen, const void* b, size_t bLen, int64_t deadline) {
  auto* pa = static_cast<const uint8_t*>(a);
  auto* pb = static_cast<const uint8_t*>(b);
  while (aLen + bLen > 0) {
    ssize_t n = sendSome(fd, pa, aLen, pb, bLen);
    if (n < 0) return false;
    size_t sent = static_cast<size_t>(n);
    // The bytes sent come off the first piece, then the second: with pieces of 8 and 100 bytes and
    // 20 sent, the first is used up and the second has 88 left.
    size_t fromA = sent < aLen ? sent : aLen;
    pa += fromA;
    aLen -= fromA;
    sent -= fromA;
    pb += sent;
    bLen -= sent;
    // The rest of the second piece moves to the first place, so the next call passes one piece and
    // no empty one.
    if (aLen == 0 && bLen > 0) {
      pa = pb;
      aLen = bLen;
      pb = nullptr;
      bLen = 0;
    }
    if (aLen + bLen == 0) break;
    if (n == 0) {
      pollfd p{fd, POLLOUT, 0};
      int left = msLeft(deadline);
      // The deadline is looked at only when the socket is full, so a message that fits at once
      // goes out even after it has passed. On false, part of the message may already be sent.
      if (deadline >= 0 && left == 0) return false;
      int r = poll(&p, 1, left);
      if (r < 0 && errno != EINTR) return false;
      if (r > 0 && (p.revents & (POLLERR | POLLNVAL))) return false;
    }
  }
  return true;
}

}  // namespace zp
