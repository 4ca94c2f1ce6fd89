// libFuzzer target: the server side of the transport fed arbitrary bytes over a real loopback
// connection. The first input byte chooses whether a valid hello goes first; the rest is sent as
// it stands. Whatever arrives, the server must end only that connection, and every connection
// whose peer has finished sending must end.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "frame.h"
#include "zeltaplat8.h"

namespace {

ZpLink serverLink = nullptr;
int32_t serverPort = 0;

void startServer() {
  if (serverLink) return;
  char root[] = "/tmp/transport-fuzz-XXXXXX";
  if (!mkdtemp(root)) std::abort();
  setenv("WINROOT", root, 1);  // default settings: listen on 127.0.0.1
  if (zpStartup() != 0 || zp_lmcSetup(&serverLink, zpTransportByName("TCP")) != 0) std::abort();
  if (zp_lmcListen("fuzz:0", &serverPort, 4, serverLink) != 0) std::abort();
}

int connectClient() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(serverPort));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::abort();
  return fd;
}

void sendAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return;  // the server may close early; what it did not read is dropped
    data += n;
    size -= static_cast<size_t>(n);
  }
}

// True once the server has closed its side of the connection.
bool serverClosed(int fd) {
  uint8_t sink[4096];
  for (;;) {
    ssize_t n = recv(fd, sink, sizeof sink, MSG_DONTWAIT);
    if (n > 0) continue;
    if (n == 0) return true;
    return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
  }
}

// One call of the wait; every message is answered with its own body, as the ping echo does.
int serveOnce(int32_t waitMs) {
  int32_t id = 0, type = 0, length = 0;
  void* body = nullptr;
  int r = zp_lmcWaitMsg(&id, &type, &body, &length, waitMs, serverLink);
  if (r == ZP_WAIT_FATAL) {
    std::fprintf(stderr, "the link broke\n");
    std::abort();
  }
  if (r == ZP_WAIT_MESSAGE) {
    zpReply(id, body, length, 0, serverLink);
    zpMsgFree(body);
  }
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  startServer();
  int fd = connectClient();
  if (size > 0 && (data[0] & 1)) {
    std::string hello = zp::encodeHello("fuzz", "user", "C:\\TEMP\\");
    uint8_t header[zp::kHeaderSize];
    zp::encodeHeader(header, zp::Kind::Hello, 0, static_cast<uint32_t>(hello.size()));
    sendAll(fd, header, sizeof header);
    sendAll(fd, reinterpret_cast<const uint8_t*>(hello.data()), hello.size());
  }
  if (size > 1) sendAll(fd, data + 1, size - 1);
  shutdown(fd, SHUT_WR);

  int rounds = 0;
  while (!serverClosed(fd)) {
    serveOnce(5);
    if (++rounds > 4000) {
      std::fprintf(stderr, "a finished connection was never ended\n");
      std::abort();
    }
  }
  close(fd);
  while (serveOnce(0) != ZP_WAIT_NONE) {
  }
  return 0;
}
