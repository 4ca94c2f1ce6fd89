// Socket helpers shared by the server and client sides.
#ifndef ZP_SOCKETS_H
#define ZP_SOCKETS_H

#include <netdb.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>

namespace zp {

// Keep-alive with short times so that a silent dead peer is noticed within seconds.
constexpr int kKeepIdleS = 5, kKeepIntervalS = 2, kKeepCount = 3;

void setNonBlocking(int fd);
void tuneConnection(int fd);  // keep-alive and no delay
std::string describeAddress(const sockaddr* addr);  // "a.b.c.d:port" or "[v6]:port"
std::string peerAddress(int fd);

// getaddrinfo for a TCP endpoint; 0 or the getaddrinfo error.
int resolve(const std::string& host, uint16_t port, bool passive, addrinfo** out);

// Deadlines in steady milliseconds; -1 means none. msLeft is at least 0, or -1 for none.
int msLeft(int64_t deadline);
int64_t deadlineIn(int ms);

// Sends all of the pieces, waiting as long as the deadline allows; false on failure or time-out.
bool sendAll(int fd, const void* a, size_t aLen, const void* b, size_t bLen, int64_t deadline);
// Sends what the socket takes now; the bytes sent, or -1 when the connection failed.
ssize_t sendSome(int fd, const void* a, size_t aLen, const void* b, size_t bLen);

}  // namespace zp

#endif
