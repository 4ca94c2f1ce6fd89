/*
 * Keeps a socket together with a buffer whose unread bytes lie between begin_ and end_. Reading
 * goes through fill, which appends what arrives, and consume, which only moves begin_ forward;
 * findLineEnd searches the unread part and calls fill for more. Since fill may shift or reallocate
 * the buffer, a pointer from data() is good only until the next call that reads.
 */
#include "tcp_stream.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

TcpStream::~TcpStream() {
  if (fd_ >= 0) ::close(fd_);
}

bool TcpStream::connect(const std::string& host, int port, int timeoutMs, std::string* error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  int r = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (r != 0) {
    *error = "cannot resolve " + host + ": " + gai_strerror(r);
    return false;
  }
  std::string last = "no address";
  // Addresses are tried in the resolver's order until one connects; the message keeps the reason
  // of the last refused attempt.
  for (addrinfo* a = found; a; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    // Split into seconds and microseconds: 1500 ms gives 1 and 500000.
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);  // bounds connect too
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
      freeaddrinfo(found);
      // An earlier socket is dropped only once the new one is connected, so a failed attempt
      // leaves it in place.
      if (fd_ >= 0) ::close(fd_);
      fd_ = fd;
      return true;
    }
    last = std::strerror(errno);
    ::close(fd);
  }
  freeaddrinfo(found);
  *error = "cannot connect to " + host + ":" + service + ": " + last;
  return false;
}

bool TcpStream::sendAll(const void* data, size_t size, std::string* error) {
  auto* p = static_cast<const char*>(data);
  while (size > 0) {
    // Without MSG_NOSIGNAL, writing to a closed peer would raise SIGPIPE and end the process.
    ssize_t n = ::send(fd_, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = errno == EAGAIN || errno == EWOULDBLOCK ? std::string("send timed out")
                                                       : std::string("send failed: ") + std::strerror(errno);
      return false;
    }
    // The kernel may accept only part of the data; go on with the rest.
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool TcpStream::fill(size_t n, std::string* error) {
  while (available() < n) {
    // Move the unread bytes to the front to reuse consumed space: 10..30 becomes 0..20.
    if (begin_ > 0) {
      std::memmove(buffer_.data(), buffer_.data() + begin_, available());
      end_ -= begin_;
      begin_ = 0;
    }
    // Room for n in total and a fair-sized read: an empty buffer asked for 1 byte grows to 16384.
    if (buffer_.size() < n || buffer_.size() - end_ < 4096) buffer_.resize(std::max(n, end_ + 16384));
    ssize_t got = ::recv(fd_, buffer_.data() + end_, buffer_.size() - end_, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got == 0) {
      *error = "the server closed the connection";
      return false;
    }
    if (got < 0) {
      *error = errno == EAGAIN || errno == EWOULDBLOCK ? std::string("no answer within the timeout")
                                                       : std::string("receive failed: ") + std::strerror(errno);
      return false;
    }
    end_ += static_cast<size_t>(got);
  }
  return true;
}

bool TcpStream::findLineEnd(size_t maxLength, size_t* at, std::string* error) {
  size_t searched = 0;
  for (;;) {
    for (size_t i = searched; i + 1 < available(); ++i) {
      if (data()[i] == '\r' && data()[i + 1] == '\n') {
        *at = i;
        return true;
      }
      if (i >= maxLength) break;
    }
    if (available() > maxLength) {
      *error = "answer line longer than " + std::to_string(maxLength) + " bytes";
      return false;
    }
    // Step back one byte, because a final '\r' may pair with a '\n' still to come: after "+OK\r"
    // the search resumes at 3.
    searched = available() > 0 ? available() - 1 : 0;
    if (!fill(available() + 1, error)) return false;
  }
}
