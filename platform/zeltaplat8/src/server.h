// The server side of a link: one listening socket and its connections, driven by poll on the
// caller's thread.
#ifndef ZP_SERVER_H
#define ZP_SERVER_H

#include <cstdint>
#include <deque>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

#include "frame.h"

namespace zp {

constexpr size_t kMaxQueuedReplyBytes = 64u << 20;  // per connection; over it the connection is dropped
constexpr size_t kReadAheadBytes = 32u << 20;       // per connection; reading pauses above it
constexpr size_t kReadAheadMessages = 1024;
constexpr int kHelloTimeoutMs = 10000;
constexpr int32_t kMaxMessageType = 20;

class Server {
 public:
  Server() = default;
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  ~Server();

  int listen(const char* name, int32_t* cell, int32_t maxConnections);
  int wait(int32_t* connId, int32_t* type, void** body, int32_t* length, int32_t waitMs);
  int reply(int32_t connId, const void* body, int32_t length, int32_t status);
  void hangup(int32_t connId);
  void describe(int32_t connId, char* userId, char* peer, char* tempDir);

 private:
  struct Conn {
    int fd = -1;
    int32_t id = 0;  // 0 until its hello is accepted
    int64_t helloDeadline = -1;
    FrameReader reader;
    std::string userId, peer, tempDir;
    std::vector<uint8_t> out;  // queued reply bytes, from outOffset on
    size_t outOffset = 0;
    size_t queuedBytes = 0;  // delivered-to-be messages read ahead
    size_t queuedMessages = 0;
  };
  using ConnIt = std::list<Conn>::iterator;

  struct Event {
    int32_t connId;
    bool lost;
    int32_t type;
    void* body;
    uint32_t length;
  };

  bool pass(int timeoutMs);
  void acceptAll();
  // Each returns false when it dropped the connection.
  bool readFrom(ConnIt it);
  bool onHello(ConnIt it, const Header& h, void* body);
  bool flush(ConnIt it);
  void drop(ConnIt it, bool reportLost);
  bool readPaused(const Conn& c) const;
  size_t pendingOut(const Conn& c) const { return c.out.size() - c.outOffset; }

  int listenFd_ = -1;
  int reserveFd_ = -1;  // given up to accept and refuse a connection when out of descriptors
  bool broken_ = false;
  std::string name_;
  int32_t maxConnections_ = 0;
  int32_t established_ = 0;
  int32_t nextId_ = 1;
  std::list<Conn> conns_;
  std::unordered_map<int32_t, ConnIt> byId_;
  std::deque<Event> events_;
};

}  // namespace zp

#endif
