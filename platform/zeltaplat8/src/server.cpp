#include "server.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "settings.h"
#include "sockets.h"
#include "text.h"
#include "zeltaplat8.h"

namespace zp {

namespace {

constexpr int kEventsPerPass = 256;

// Between two looks at the sockets while the service thread spins: about one poll's cost, which
// halves the polls and adds a microsecond to a reply on average.
constexpr std::chrono::microseconds kSpinPollGap{2};

// Measured on 15 cores at 32 clients: four senders gave the most; six fewer, for their wake-ups.
size_t replySenderCount() {
  size_t cores = std::thread::hardware_concurrency();
  return std::clamp<size_t>(cores / 3, 1, 4);
}

// Stands for the senders' eventfd in the epoll set.
char wakeMarker;

// So that the connections waiting for their hello leave descriptors for a good client's.
size_t pendingHelloCap() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kMaxPendingHellos;
  return std::clamp<size_t>(static_cast<size_t>(limit.rlim_cur / 4), 2, kMaxPendingHellos);
}

uint16_t localPort(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return 0;
  if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
  return 0;
}

}  // namespace

void Server::ConnQueue::push(Conn* c) {
  c->nextQueued = nullptr;
  if (tail) {
    tail->nextQueued = c;
  } else {
    head = c;
  }
  tail = c;
  ++size;
}

Server::Conn* Server::ConnQueue::pop() {
  Conn* c = head;
  if (!c) return nullptr;
  head = c->nextQueued;
  if (!head) tail = nullptr;
  c->nextQueued = nullptr;
  --size;
  return c;
}

Server::~Server() {
  senders_.clear();  // each sends what is queued as far as the sockets take it, and closes its boxes
  for (Conn& c : conns_) {
    if (c.fd >= 0) close(c.fd);
    delete c.out;
    for (const Event& e : c.readAhead) zpMsgFree(e.body);
  }
  if (wakeFd_ >= 0) close(wakeFd_);
  if (listenFd_ >= 0) close(listenFd_);
  if (reserveFd_ >= 0) close(reserveFd_);
  if (epollFd_ >= 0) close(epollFd_);
}

int Server::listen(const char* name, int32_t* cell, int32_t maxConnections) {
  LockMgrAddress address;
  if (listenFd_ >= 0 || maxConnections < 1 || !parseLockMgrName(name, true, &address))
    return ZP_BAD_ARGUMENT;
  try {
    // Left uninitialised: only the slices that reads reach become resident.
    readBuffer_.reset(new uint8_t[kReadBatch * kReadSliceBytes]);
  } catch (const std::bad_alloc&) {
    return ZP_SOCKET_ERROR;
  }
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
  int epollFd = result == 0 ? epoll_create1(EPOLL_CLOEXEC) : -1;
  if (result == 0) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = nullptr;  // the listening socket
    if (epollFd < 0 || epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &ev) != 0) result = ZP_SOCKET_ERROR;
  }
  if (result != 0) {
    if (fd >= 0) close(fd);
    if (epollFd >= 0) close(epollFd);
    return result;
  }
  int wakeFd = -1;
  try {
    wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = &wakeMarker;
    if (wakeFd < 0 || epoll_ctl(epollFd, EPOLL_CTL_ADD, wakeFd, &ev) != 0) throw std::bad_alloc();
    failures_ = std::make_unique<FailureBox>(wakeFd);
    failuresTaken_.reserve(64);
    for (size_t i = 0, n = replySenderCount(); i < n; ++i) {
      senders_.push_back(std::make_unique<ReplySender>(failures_.get()));
      if (!senders_.back()->start()) throw std::bad_alloc();
    }
  } catch (...) {
    senders_.clear();
    failures_.reset();
    if (wakeFd >= 0) close(wakeFd);
    close(fd);
    close(epollFd);
    return ZP_SOCKET_ERROR;
  }
  wakeFd_ = wakeFd;
  listenFd_ = fd;
  epollFd_ = epollFd;
  reserveFd_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
  name_ = address.name;
  maxConnections_ = maxConnections;
  maxPendingHellos_ = pendingHelloCap();
  if (cell) *cell = localPort(fd);
  return 0;
}

bool Server::readPaused(const Conn& c) const {
  return c.queuedBytes >= kReadAheadBytes || c.queuedMessages >= kReadAheadMessages;
}

Server::Conn* Server::findOpen(int32_t connId) {
  auto found = byId_.find(connId);
  return found == byId_.end() || found->second->fd < 0 ? nullptr : found->second;
}

int Server::wait(int32_t* connId, int32_t* type, void** body, int32_t* length, int32_t waitMs) {
  if (listenFd_ < 0 || broken_) return ZP_WAIT_FATAL;
  // Each round gives every connection with read-ahead one turn; connections that have become
  // readable meanwhile are read before the next, so that they take part in it.
  if (readyHead_ && readyHead_->readySerial > roundEnd_) {
    int64_t now = 0;
    if (!pass(0, &now)) return ZP_WAIT_FATAL;
  }
  // Right after a message of a quiet pass its client is likely to send again within a round
  // trip: look for a while before going to sleep. Under load a pass brings several messages
  // and the wait blocks at once.
  if (!readyHead_ && !lost_.head && justHandedOut_ && passEvents_ <= 1 && waitMs != 0) {
    auto until = std::chrono::steady_clock::now() + kSpinBeforeSleep;
    int64_t now = 0;
    for (;;) {
      if (!pass(0, &now)) return ZP_WAIT_FATAL;
      if (readyHead_ || lost_.head) break;
      auto at = std::chrono::steady_clock::now();
      if (at >= until) break;
      auto next = std::min(until, at + kSpinPollGap);
      while (std::chrono::steady_clock::now() < next) spinPause();
    }
  }
  justHandedOut_ = false;
  if (!readyHead_ && !lost_.head) {
    int64_t now = deadlineIn(0);
    int64_t deadline = waitMs < 0 ? -1 : now + waitMs;
    for (;;) {
      int64_t left = deadline < 0 ? -1 : deadline - now;
      if (!pass(left < 0 ? -1 : left > INT_MAX ? INT_MAX : static_cast<int>(left), &now))
        return ZP_WAIT_FATAL;
      if (readyHead_ || lost_.head) break;
      if (deadline >= 0 && now >= deadline) return ZP_WAIT_NONE;
    }
  }
  if (!readyHead_) {
    Conn* c = lost_.pop();
    if (connId) *connId = c->id;
    if (type) *type = 0;
    if (length) *length = 0;
    if (body) *body = nullptr;
    byId_.erase(c->id);
    release(c);
    return ZP_WAIT_LOST;
  }
  Conn* c = readyHead_;
  Event e = c->readAhead.front();
  c->readAhead.pop_front();
  if (c->readAhead.empty() || turnLeft_ == 1) {
    unlinkReady(c);
    if (!c->readAhead.empty()) linkReady(c);
  } else {
    --turnLeft_;
  }
  c->queuedBytes -= e.length;
  c->queuedMessages -= 1;
  held_ -= e.length;
  if (c->lostPending) {
    if (c->queuedMessages == 0) lost_.push(c);
  } else if (c->paused && !readPaused(*c)) {
    c->paused = false;
    setInterest(c);
  }
  if (connId) *connId = c->id;
  if (type) *type = e.type;
  if (length) *length = static_cast<int32_t>(e.length);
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
  justHandedOut_ = true;
  return ZP_WAIT_MESSAGE;
}

bool Server::pass(int timeoutMs, int64_t* now) {
  batchIo_.startRing();
  freeGraveyard();
  for (auto& sender : senders_) sender->wake();
  if (pendingHead_) {
    int64_t left = pendingHead_->helloDeadline - *now;
    if (left < 0) left = 0;
    if (timeoutMs < 0 || left < timeoutMs) timeoutMs = static_cast<int>(left);
  }
  epoll_event ready[kEventsPerPass];
  int n = epoll_wait(epollFd_, ready, kEventsPerPass, timeoutMs);
  uint64_t receivedBefore = received_;
  *now = deadlineIn(0);
  if (n < 0) {
    if (errno == EINTR) return true;
    broken_ = true;
    return false;
  }
  bool acceptReady = false;
  bool failuresReady = false;
  // Every readable connection is read at once, into its own slice, before any of them is
  // looked at: so no read is in flight while a connection is dropped.
  Conn* reading[kReadBatch];
  SocketOp reads[kReadBatch];
  size_t batched = 0;
  for (int i = 0; i < n; ++i) {
    uint32_t got = ready[i].events;
    if (ready[i].data.ptr == &wakeMarker) {
      failuresReady = true;
      continue;
    }
    auto* c = static_cast<Conn*>(ready[i].data.ptr);
    if (!c) {
      if (got & EPOLLERR) {
        broken_ = true;
        return false;
      }
      acceptReady = true;
      continue;
    }
    if (c->fd < 0) continue;  // dropped earlier in this pass
    if (got & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
      if (c->interest & EPOLLIN) {
        if (prepareRead(c, &reads[batched], readBuffer_.get() + batched * kReadSliceBytes))
          reading[batched++] = c;
        if (batched == kReadBatch) {
          readAll(reading, reads, batched);
          batched = 0;
        }
      } else {
        drop(c, true);
      }
    }
  }
  readAll(reading, reads, batched);
  if (failuresReady) takeFailures();
  passEvents_ = static_cast<size_t>(received_ - receivedBefore);
  if (acceptReady) acceptAll(*now);
  while (pendingHead_ && pendingHead_->helloDeadline <= *now) drop(pendingHead_, false);
  enforceBudget();
  roundEnd_ = readySerial_;
  return true;
}

void Server::acceptAll(int64_t now) {
  // So that a connect storm cannot starve the others, and a connection accepted in one pass is
  // still there when the next pass reads its hello, however many follow it.
  for (size_t accepted = 0; accepted < maxPendingHellos_ / 2; ++accepted) {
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
    Conn* c = nullptr;
    try {
      c = &conns_.emplace_back();
      c->self = std::prev(conns_.end());
      c->peer = describeAddress(reinterpret_cast<sockaddr*>(&ss));
    } catch (const std::bad_alloc&) {
      if (c) conns_.pop_back();
      close(fd);
      continue;
    }
    c->fd = fd;
    tuneConnection(fd);
    c->helloDeadline = now + kHelloTimeoutMs;
    c->in.helloOnly = true;
    c->prevPending = pendingTail_;
    if (pendingTail_) {
      pendingTail_->nextPending = c;
    } else {
      pendingHead_ = c;
    }
    pendingTail_ = c;
    ++pendingCount_;
    if (pendingCount_ > maxPendingHellos_) drop(pendingHead_, false);
    setInterest(c);
  }
}

void Server::unlinkPending(Conn* c) {
  if (c->helloDeadline < 0) return;
  (c->prevPending ? c->prevPending->nextPending : pendingHead_) = c->nextPending;
  (c->nextPending ? c->nextPending->prevPending : pendingTail_) = c->prevPending;
  c->prevPending = c->nextPending = nullptr;
  c->helloDeadline = -1;
  --pendingCount_;
}

void Server::linkReady(Conn* c) {
  c->readySerial = ++readySerial_;
  c->prevReady = readyTail_;
  c->nextReady = nullptr;
  (readyTail_ ? readyTail_->nextReady : readyHead_) = c;
  readyTail_ = c;
}

void Server::unlinkReady(Conn* c) {
  if (c->readySerial == 0) return;
  if (c == readyHead_) turnLeft_ = kTurnMessages;
  (c->prevReady ? c->prevReady->nextReady : readyHead_) = c->nextReady;
  (c->nextReady ? c->nextReady->prevReady : readyTail_) = c->prevReady;
  c->prevReady = c->nextReady = nullptr;
  c->readySerial = 0;
}

void Server::countIn(Conn* c) {
  size_t now = c->in.held();
  held_ = held_ - c->inHeld + now;
  c->inHeld = now;
}

bool Server::prepareRead(Conn* c, SocketOp* op, uint8_t* slice) {
  try {
    uint8_t* direct = nullptr;
    size_t room = 0;
    if (!c->in.bodyRoom(&direct, &room)) {
      drop(c, true);
      return false;
    }
    countIn(c);
    op->fd = c->fd;
    op->write = false;
    op->pieces = 0;
    if (room > 0) op->iov[op->pieces++] = {direct, room};
    op->iov[op->pieces++] = {slice, kReadSliceBytes};
    return true;
  } catch (const std::bad_alloc&) {
    drop(c, true);
    return false;
  }
}

void Server::readAll(Conn** conns, SocketOp* ops, size_t n) {
  batchIo_.run(ops, n);
  for (size_t i = 0; i < n; ++i) {
    Conn* c = conns[i];
    if (c->fd >= 0) finishRead(c, ops[i]);  // else dropped for the budget by one before it
  }
}

void Server::finishRead(Conn* c, const SocketOp& op) {
  try {
    if (op.result < 0) {
      if (op.result != -EINTR && op.result != -EAGAIN && op.result != -EWOULDBLOCK) drop(c, true);
      return;
    }
    if (op.result == 0) {
      drop(c, true);
      return;
    }
    size_t room = op.pieces == 2 ? op.iov[0].iov_len : 0;
    auto* slice = static_cast<const uint8_t*>(op.iov[op.pieces - 1].iov_base);
    size_t got = static_cast<size_t>(op.result);
    size_t intoBody = got < room ? got : room;
    c->in.bodyFilled(intoBody);
    FrameAssembler::Result r = c->in.feed(slice, got - intoBody,
                                          [&](const Header& h, void* body) { return onFrame(c, h, body); });
    if (c->fd < 0) return;
    if (r != FrameAssembler::Ok) {
      drop(c, true);
      return;
    }
    countIn(c);
    if (readPaused(*c)) {
      c->paused = true;
      setInterest(c);
    }
    enforceBudget();  // after each read, so that one pass cannot overshoot by much
  } catch (const std::bad_alloc&) {
    if (c->fd >= 0) drop(c, true);
  }
}

bool Server::onFrame(Conn* c, const Header& h, void* body) {
  if (c->id == 0) return onHello(c, h, body);
  if (h.kind != Kind::Message) {
    zpMsgFree(body);
    drop(c, true);
    return false;
  }
  try {
    c->readAhead.push_back({h.code, body, h.length});
  } catch (const std::bad_alloc&) {
    zpMsgFree(body);
    drop(c, true);
    return false;
  }
  if (c->readySerial == 0) linkReady(c);
  c->queuedBytes += h.length;
  c->queuedMessages += 1;
  held_ += h.length;
  ++received_;
  return true;
}

bool Server::onHello(Conn* c, const Header& h, void* body) {
  std::string name, userId, tempDir;
  bool ok = false;
  try {
    ok = h.kind == Kind::Hello && decodeHello(body, h.length, &name, &userId, &tempDir);
  } catch (const std::bad_alloc&) {
  }
  zpMsgFree(body);
  if (!ok) {
    drop(c, false);
    return false;
  }
  int32_t answer = kHelloAccepted;
  if (!equalsNoCase(name, name_)) {
    answer = kHelloNameRefused;
  } else if (established_ >= maxConnections_) {
    answer = kHelloTooMany;
  }
  uint8_t frame[kHeaderSize];
  encodeHeader(frame, Kind::HelloAnswer, answer, 0);
  if (answer != kHelloAccepted) {
    sendSome(c->fd, frame, sizeof frame, nullptr, 0);
    drop(c, false);
    return false;
  }
  int32_t id = takeNextId();
  uint64_t serial = ++nextSerial_;
  // Either may throw: the connection goes as one never accepted.
  auto out = std::make_unique<Outbox>(c->fd, id, serial, &outHeld_);
  byId_.emplace(id, c);
  c->out = out.release();
  c->sender = senders_[serial % senders_.size()].get();
  c->id = id;
  unlinkPending(c);
  c->in.helloOnly = false;
  c->userId = std::move(userId);
  c->tempDir = std::move(tempDir);
  ++established_;
  ssize_t sent = sendSome(c->fd, frame, sizeof frame, nullptr, 0);
  if (sent < 0) {
    drop(c, true);
    return false;
  }
  size_t left = sizeof frame - static_cast<size_t>(sent);
  return left == 0 || queueOut(c, frame + sent, left, nullptr, 0);
}

int32_t Server::takeNextId() {
  // Far fewer ids are ever in use than there are, so this ends soon.
  for (;;) {
    int32_t id = nextId_;
    nextId_ = nextId_ >= INT32_MAX || nextId_ < 1 ? 1 : nextId_ + 1;
    if (id >= 1 && byId_.find(id) == byId_.end()) return id;
  }
}

bool Server::queueOut(Conn* c, const uint8_t* header, size_t headerLeft, const uint8_t* body,
                      size_t bodyLeft) {
  if (pendingOut(*c) + headerLeft + bodyLeft > kMaxQueuedReplyBytes) {
    drop(c, true, true);
    return false;
  }
  try {
    c->sender->queue(c->out, header, headerLeft, body, bodyLeft);
  } catch (const std::bad_alloc&) {
    drop(c, true);
    return false;
  }
  return true;
}

void Server::takeFailures() {
  uint64_t count;
  while (read(wakeFd_, &count, sizeof count) < 0 && errno == EINTR) {
  }
  failures_->takeAll(&failuresTaken_);
  for (const SendFailure& f : failuresTaken_) {
    Conn* c = findOpen(f.id);
    if (c && c->out && c->out->serial == f.serial) drop(c, true);
  }
}

void Server::setInterest(Conn* c) {
  if (c->fd < 0) return;
  uint32_t wanted = c->paused ? 0u : uint32_t(EPOLLIN);
  if (wanted == c->interest) return;
  // A paused connection with nothing to send leaves the set, so that a hang-up it may see
  // meanwhile does not wake every pass.
  int op = c->interest == 0 ? EPOLL_CTL_ADD : wanted == 0 ? EPOLL_CTL_DEL : EPOLL_CTL_MOD;
  epoll_event ev{};
  ev.events = wanted;
  ev.data.ptr = c;
  if (epoll_ctl(epollFd_, op, c->fd, &ev) != 0) {
    drop(c, true);
    return;
  }
  c->interest = wanted;
}

void Server::drop(Conn* c, bool reportLost, bool discardReadAhead, bool finish) {
  if (c->fd < 0) return;
  unlinkPending(c);
  held_ -= c->inHeld;
  c->in.clear();
  c->inHeld = 0;
  // Removed by hand: a copy of the descriptor in a forked child would keep it in the set,
  // and its events would then point at a freed connection.
  if (c->interest) epoll_ctl(epollFd_, EPOLL_CTL_DEL, c->fd, nullptr);
  if (c->out) {
    // Its replies still count until its sender has let them go.
    c->out->dropped.store(!finish);
    c->sender->close(c->out, finish);  // it closes the socket after what it is sending
    c->out = nullptr;
  } else {
    close(c->fd);
  }
  c->fd = -1;
  c->interest = 0;
  if (c->id == 0) {
    graveyard_.push(c);
    return;
  }
  --established_;
  if (discardReadAhead || !reportLost) discardEvents(c);
  if (reportLost) {
    c->lostPending = true;
    if (c->queuedMessages == 0) lost_.push(c);
  } else {
    byId_.erase(c->id);
    graveyard_.push(c);
  }
}

void Server::discardEvents(Conn* c) {
  if (c->queuedMessages == 0) return;
  for (const Event& e : c->readAhead) zpMsgFree(e.body);
  std::deque<Event>().swap(c->readAhead);
  unlinkReady(c);
  held_ -= c->queuedBytes;
  c->queuedBytes = 0;
  c->queuedMessages = 0;
}

void Server::enforceBudget() {
  for (;;) {
    size_t out = outHeld_.load();
    if (held_ + out <= kServerMemoryBudget) return;
    // The victim is the connection whose queued replies have waited longest without its socket
    // taking a byte: one that does not read, not one that drains its queue. What it holds only
    // breaks a tie; a connection without queued replies has not waited.
    int64_t now = deadlineIn(0);
    size_t live = held_;
    Conn* victim = nullptr;
    int64_t victimWaited = 0;
    for (Conn& c : conns_) {
      size_t pending = pendingOut(c);
      live += pending;
      if (heldBy(c) == 0) continue;
      int64_t waited = pending ? now - c.out->lastTaken.load(std::memory_order_relaxed) : 0;
      if (!victim || waited > victimWaited || (waited == victimWaited && heldBy(c) > heldBy(*victim))) {
        victim = &c;
        victimWaited = waited;
      }
    }
    if (live > kServerMemoryBudget && victim) {
      if (victim->fd >= 0) {
        drop(victim, true, true);
      } else {
        // Already closed: what it read ahead goes, and its loss is handed out at once.
        discardEvents(victim);
        if (victim->lostPending) lost_.push(victim);
      }
      continue;
    }
    // The rest is replies of dropped connections, which their senders are freeing.
    for (auto& sender : senders_) sender->wake();
    outHeld_.wait(out);
  }
}

void Server::release(Conn* c) { conns_.erase(c->self); }

void Server::freeGraveyard() {
  while (Conn* c = graveyard_.pop()) release(c);
}

int Server::reply(int32_t connId, const void* body, int32_t length, int32_t status) {
  if (length < 0 || static_cast<uint32_t>(length) > kMaxBody || (length > 0 && !body))
    return ZP_REPLY_BAD_ARGUMENT;
  Conn* c = findOpen(connId);
  if (!c) return ZP_REPLY_GONE;
  uint8_t header[kHeaderSize];
  encodeHeader(header, Kind::Reply, status, static_cast<uint32_t>(length));
  auto* bytes = static_cast<const uint8_t*>(body);
  size_t total = kHeaderSize + static_cast<size_t>(length);
  size_t sent = 0;
  // Sent here after a quiet pass, when the next thing this thread does is wait: then no sender
  // needs waking. Under load the senders write everything, and this thread only reads.
  if (!readyHead_ && passEvents_ <= 1 && pendingOut(*c) == 0) {
    ssize_t n = sendSome(c->fd, header, kHeaderSize, body, static_cast<size_t>(length));
    if (n < 0) {
      drop(c, true);
      return ZP_REPLY_GONE;
    }
    sent = static_cast<size_t>(n);
    if (sent == total) return 0;
  }
  size_t headerFrom = sent < kHeaderSize ? sent : kHeaderSize;
  size_t bodyFrom = sent > kHeaderSize ? sent - kHeaderSize : 0;
  if (!queueOut(c, header + headerFrom, kHeaderSize - headerFrom, bytes ? bytes + bodyFrom : nullptr,
                static_cast<size_t>(length) - bodyFrom))
    return ZP_REPLY_GONE;
  enforceBudget();
  return c->fd >= 0 ? 0 : ZP_REPLY_GONE;
}

void Server::hangup(int32_t connId) {
  Conn* c = findOpen(connId);
  if (!c) return;
  // A last reply still queued gets what the socket takes when its sender closes it.
  drop(c, false, false, true);
}
void Server::describe(int32_t connId, char* userId, char* peer, char* tempDir) {
  const Conn* c = findOpen(connId);
  copyCut(userId, 40, c ? c->userId : std::string());
  copyCut(peer, 40, c ? c->peer : std::string());
  copyCut(tempDir, 42, c ? c->tempDir : std::string());
}

}  // namespace zp
