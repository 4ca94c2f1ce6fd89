#include "server.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "settings.h"
#include "sockets.h"
#include "text.h"
#include "zeltaplat8.h"

namespace zp {

namespace {

constexpr int kFramesPerPass = 64;  // so that one busy sender cannot starve the others

uint16_t localPort(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return 0;
  if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
  return 0;
}

}  // namespace

Server::~Server() {
  for (Conn& c : conns_) close(c.fd);
  for (Event& e : events_) zpMsgFree(e.body);
  if (listenFd_ >= 0) close(listenFd_);
  if (reserveFd_ >= 0) close(reserveFd_);
}

int Server::listen(const char* name, int32_t* cell, int32_t maxConnections) {
  LockMgrAddress address;
  if (listenFd_ >= 0 || maxConnections < 1 || !parseLockMgrName(name, true, &address))
    return ZP_BAD_ARGUMENT;
  addrinfo* found = nullptr;
  if (resolve(readTcpSettings().listen, address.port, true, &found) != 0) return ZP_SOCKET_ERROR;
  int fd = socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  int result = 0;
  if (fd < 0) {
    result = ZP_SOCKET_ERROR;
  } else {
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(fd, found->ai_addr, found->ai_addrlen) != 0 || ::listen(fd, SOMAXCONN) != 0)
      result = errno == EADDRINUSE ? int(ZP_LISTEN_TAKEN) : int(ZP_SOCKET_ERROR);
  }
  freeaddrinfo(found);
  if (result != 0) {
    if (fd >= 0) close(fd);
    return result;
  }
  listenFd_ = fd;
  reserveFd_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
  name_ = address.name;
  maxConnections_ = maxConnections;
  if (cell) *cell = localPort(fd);
  return 0;
}

bool Server::readPaused(const Conn& c) const {
  return c.queuedBytes >= kReadAheadBytes || c.queuedMessages >= kReadAheadMessages;
}

int Server::wait(int32_t* connId, int32_t* type, void** body, int32_t* length, int32_t waitMs) {
  if (listenFd_ < 0 || broken_) return ZP_WAIT_FATAL;
  if (events_.empty()) {
    int64_t deadline = deadlineIn(waitMs);
    for (;;) {
      if (!pass(msLeft(deadline))) return ZP_WAIT_FATAL;
      if (!events_.empty()) break;
      if (msLeft(deadline) == 0) return ZP_WAIT_NONE;
    }
  } else {
    pass(0);  // keep replies and read-ahead moving; a broken link shows at the next empty wait
  }
  Event e = events_.front();
  events_.pop_front();
  if (auto found = byId_.find(e.connId); found != byId_.end() && !e.lost) {
    found->second->queuedBytes -= e.length;
    found->second->queuedMessages -= 1;
  }
  if (connId) *connId = e.connId;
  if (type) *type = e.lost ? 0 : e.type;
  if (length) *length = e.lost ? 0 : static_cast<int32_t>(e.length);
  if (e.lost) {
    if (body) *body = nullptr;
    return ZP_WAIT_LOST;
  }
  if (e.type < 0 || e.type > kMaxMessageType) {
    zpMsgFree(e.body);
    if (body) *body = nullptr;
    return ZP_WAIT_BADTYPE;
  }
  if (body) {
    *body = e.body;
  } else {
    zpMsgFree(e.body);
  }
  return ZP_WAIT_MESSAGE;
}

bool Server::pass(int timeoutMs) {
  std::vector<pollfd> fds;
  std::vector<ConnIt> owners;
  fds.reserve(conns_.size() + 1);
  owners.reserve(conns_.size());
  fds.push_back({listenFd_, POLLIN, 0});
  int64_t now = deadlineIn(0);
  for (auto it = conns_.begin(); it != conns_.end(); ++it) {
    short events = (readPaused(*it) ? 0 : POLLIN) | (pendingOut(*it) ? POLLOUT : 0);
    if (it->id == 0) {
      int64_t left = it->helloDeadline - now;
      if (left < 0) left = 0;
      if (timeoutMs < 0 || left < timeoutMs) timeoutMs = static_cast<int>(left);
    }
    if (!events) continue;
    fds.push_back({it->fd, events, 0});
    owners.push_back(it);
  }
  int r = poll(fds.data(), fds.size(), timeoutMs);
  if (r < 0) {
    if (errno == EINTR) return true;
    broken_ = true;
    return false;
  }
  for (size_t i = 1; i < fds.size(); ++i) {
    short rev = fds[i].revents;
    if (!rev) continue;
    ConnIt it = owners[i - 1];
    bool alive = true;
    if (rev & (POLLIN | POLLHUP | POLLERR)) {
      if (fds[i].events & POLLIN) {
        alive = readFrom(it);
      } else if (rev & POLLERR) {
        drop(it, true);
        alive = false;
      }
    }
    if (alive && (rev & (POLLOUT | POLLHUP | POLLERR)) && pendingOut(*it)) flush(it);
  }
  if (fds[0].revents & (POLLERR | POLLNVAL)) {
    broken_ = true;
    return false;
  }
  if (fds[0].revents & POLLIN) acceptAll();
  now = deadlineIn(0);
  for (auto it = conns_.begin(); it != conns_.end();) {
    auto next = std::next(it);
    if (it->id == 0 && it->helloDeadline <= now) drop(it, false);
    it = next;
  }
  return true;
}

void Server::acceptAll() {
  for (;;) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    int fd = accept4(listenFd_, reinterpret_cast<sockaddr*>(&ss), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if ((errno == EMFILE || errno == ENFILE) && reserveFd_ >= 0) {
        // Out of descriptors: take the connection off the backlog and close it, so that
        // the listening socket does not stay readable for ever.
        close(reserveFd_);
        int refused = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (refused >= 0) close(refused);
        reserveFd_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
      }
      return;
    }
    tuneConnection(fd);
    Conn& c = conns_.emplace_back();
    c.fd = fd;
    c.peer = describeAddress(reinterpret_cast<sockaddr*>(&ss));
    c.helloDeadline = deadlineIn(kHelloTimeoutMs);
    c.reader.helloOnly = true;
  }
}

bool Server::readFrom(ConnIt it) {
  for (int frames = 0; frames < kFramesPerPass && !readPaused(*it); ++frames) {
    Header h{};
    void* body = nullptr;
    FrameReader::Result r = it->reader.readFrom(it->fd, &h, &body);
    if (r == FrameReader::NeedMore) return true;
    if (r != FrameReader::Complete) {
      drop(it, true);
      return false;
    }
    if (it->id == 0) {
      if (!onHello(it, h, body)) return false;
      continue;
    }
    if (h.kind != Kind::Message) {
      zpMsgFree(body);
      drop(it, true);
      return false;
    }
    events_.push_back({it->id, false, h.code, body, h.length});
    it->queuedBytes += h.length;
    it->queuedMessages += 1;
  }
  return true;
}

bool Server::onHello(ConnIt it, const Header& h, void* body) {
  std::string name, userId, tempDir;
  bool ok = h.kind == Kind::Hello && decodeHello(body, h.length, &name, &userId, &tempDir);
  zpMsgFree(body);
  if (!ok) {
    drop(it, false);
    return false;
  }
  int32_t answer = kHelloAccepted;
  if (!equalsNoCase(name, name_)) {
    answer = kHelloNameRefused;
  } else if (established_ >= maxConnections_ || nextId_ == INT32_MAX) {
    answer = kHelloTooMany;
  }
  uint8_t frame[kHeaderSize];
  encodeHeader(frame, Kind::HelloAnswer, answer, 0);
  if (answer != kHelloAccepted) {
    sendSome(it->fd, frame, sizeof frame, nullptr, 0);
    drop(it, false);
    return false;
  }
  it->id = nextId_++;
  it->helloDeadline = -1;
  it->reader.helloOnly = false;
  it->userId = std::move(userId);
  it->tempDir = std::move(tempDir);
  byId_[it->id] = it;
  ++established_;
  it->out.assign(frame, frame + sizeof frame);
  it->outOffset = 0;
  return flush(it);
}

bool Server::flush(ConnIt it) {
  ssize_t n = sendSome(it->fd, it->out.data() + it->outOffset, pendingOut(*it), nullptr, 0);
  if (n < 0) {
    drop(it, true);
    return false;
  }
  it->outOffset += static_cast<size_t>(n);
  if (it->outOffset == it->out.size()) {
    it->out.clear();
    it->outOffset = 0;
  }
  return true;
}

void Server::drop(ConnIt it, bool reportLost) {
  close(it->fd);
  if (it->id != 0) {
    byId_.erase(it->id);
    --established_;
    if (reportLost) events_.push_back({it->id, true, 0, nullptr, 0});
  }
  conns_.erase(it);
}

int Server::reply(int32_t connId, const void* body, int32_t length, int32_t status) {
  if (length < 0 || static_cast<uint32_t>(length) > kMaxBody || (length > 0 && !body))
    return ZP_REPLY_BAD_ARGUMENT;
  auto found = byId_.find(connId);
  if (found == byId_.end()) return ZP_REPLY_GONE;
  ConnIt it = found->second;
  uint8_t header[kHeaderSize];
  encodeHeader(header, Kind::Reply, status, static_cast<uint32_t>(length));
  size_t total = kHeaderSize + static_cast<size_t>(length);
  size_t sent = 0;
  if (pendingOut(*it) == 0) {
    ssize_t n = sendSome(it->fd, header, kHeaderSize, body, static_cast<size_t>(length));
    if (n < 0) {
      drop(it, true);
      return ZP_REPLY_GONE;
    }
    sent = static_cast<size_t>(n);
    if (sent == total) return 0;
  }
  if (pendingOut(*it) + (total - sent) > kMaxQueuedReplyBytes) {
    drop(it, true);
    return ZP_REPLY_GONE;
  }
  if (it->outOffset > 0) {
    it->out.erase(it->out.begin(), it->out.begin() + static_cast<std::ptrdiff_t>(it->outOffset));
    it->outOffset = 0;
  }
  auto* bytes = static_cast<const uint8_t*>(body);
  if (sent < kHeaderSize) it->out.insert(it->out.end(), header + sent, header + kHeaderSize);
  size_t fromBody = sent > kHeaderSize ? sent - kHeaderSize : 0;
  if (length > 0) it->out.insert(it->out.end(), bytes + fromBody, bytes + length);
  return 0;
}

void Server::hangup(int32_t connId) {
  auto found = byId_.find(connId);
  if (found == byId_.end()) return;
  ConnIt it = found->second;
  // A last reply still queued gets what the socket takes now.
  if (pendingOut(*it)) sendSome(it->fd, it->out.data() + it->outOffset, pendingOut(*it), nullptr, 0);
  shutdown(it->fd, SHUT_WR);
  for (auto e = events_.begin(); e != events_.end();) {
    if (e->connId == connId) {
      zpMsgFree(e->body);
      e = events_.erase(e);
    } else {
      ++e;
    }
  }
  drop(it, false);
}

void Server::describe(int32_t connId, char* userId, char* peer, char* tempDir) {
  auto found = byId_.find(connId);
  const Conn* c = found == byId_.end() ? nullptr : &*found->second;
  copyCut(userId, 40, c ? c->userId : std::string());
  copyCut(peer, 40, c ? c->peer : std::string());
  copyCut(tempDir, 42, c ? c->tempDir : std::string());
}

}  // namespace zp
