#include "reply_sender.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <new>

#include "sockets.h"

namespace zp {

namespace {

constexpr size_t kKeptCapacity = 1u << 20;
constexpr int kEventsPerWake = 64;

void signal(int eventFd) {
  uint64_t one = 1;
  while (write(eventFd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void release(std::vector<uint8_t>* bytes) {
  if (bytes->capacity() > kKeptCapacity) {
    std::vector<uint8_t>().swap(*bytes);
  } else {
    bytes->clear();
  }
}

}  // namespace

void Outbox::add(size_t n) {
  // A queue that begins now has not waited yet.
  if (pending.fetch_add(n) == 0) lastTaken.store(deadlineIn(0), std::memory_order_relaxed);
  serverHeld->fetch_add(n);
}

void Outbox::take(size_t n) {
  size_t now = pending.load();
  size_t taking = 0;
  do {
    taking = std::min(now, n);
  } while (!pending.compare_exchange_weak(now, now - taking));
  serverHeld->fetch_sub(taking);
  // The service thread may be waiting for a dropped connection's replies to be freed.
  if (dropped.load(std::memory_order_relaxed)) serverHeld->notify_all();
}

void Outbox::takeAll() {
  serverHeld->fetch_sub(pending.exchange(0));
  serverHeld->notify_all();
}

void Outbox::tookBytes() { lastTaken.store(deadlineIn(0), std::memory_order_relaxed); }

void FailureBox::report(const Outbox& box) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    try {
      reports_.push_back({box.id, box.serial});
    } catch (const std::bad_alloc&) {
      return;  // the service thread still sees the connection fail when it reads
    }
  }
  signal(eventFd_);
}

void FailureBox::takeAll(std::vector<SendFailure>* into) {
  into->clear();
  std::lock_guard<std::mutex> lock(mutex_);
  into->swap(reports_);
}

bool ReplySender::start() {
  epollFd_ = epoll_create1(EPOLL_CLOEXEC);
  eventFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (epollFd_ < 0 || eventFd_ < 0) return false;
  epoll_event ev{};
  // Edge-triggered: every write is an edge, so the count never needs reading back.
  ev.events = EPOLLIN | EPOLLET;
  ev.data.ptr = nullptr;
  if (epoll_ctl(epollFd_, EPOLL_CTL_ADD, eventFd_, &ev) != 0) return false;
  try {
    thread_ = std::thread([this] { run(); });
  } catch (...) {
    return false;
  }
  return true;
}

ReplySender::~ReplySender() {
  if (thread_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    signal(eventFd_);
    thread_.join();
  }
  if (eventFd_ >= 0) ::close(eventFd_);
  if (epollFd_ >= 0) ::close(epollFd_);
}

void ReplySender::queue(Outbox* box, const uint8_t* header, size_t headerSize, const uint8_t* body,
                        size_t bodySize) {
  size_t total = headerSize + bodySize;
  // Copied before the lock, so that the sender never waits for a large copy.
  std::vector<uint8_t> own;
  if (total >= kOwnBlockBytes) {
    own.reserve(total);
    own.insert(own.end(), header, header + headerSize);
    if (bodySize) own.insert(own.end(), body, body + bodySize);
  }
  // Counted before the sender can see it, so that its take never comes first.
  box->add(total);
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<uint8_t>& bytes = queued_.bytes;
  size_t offset = bytes.size();
  bool shared = own.empty();
  try {
    if (shared && offset + total > bytes.capacity())
      bytes.reserve(std::max(offset + total, 2 * bytes.capacity()));
    queued_.items.push_back({box, offset, total, std::move(own)});
  } catch (...) {
    box->take(total);
    throw;
  }
  if (shared) {
    bytes.insert(bytes.end(), header, header + headerSize);
    if (bodySize) bytes.insert(bytes.end(), body, body + bodySize);
  }
  dirty_ = true;
  queuedAny_.store(true, std::memory_order_relaxed);
}

void ReplySender::close(Outbox* box, bool finish) {
  std::lock_guard<std::mutex> lock(mutex_);
  box->finish = finish;
  box->nextClosed = nullptr;
  (queued_.closedTail ? queued_.closedTail->nextClosed : queued_.closedHead) = box;
  queued_.closedTail = box;
  dirty_ = true;
  queuedAny_.store(true, std::memory_order_relaxed);
}

void ReplySender::wake() {
  if (!dirty_) return;
  dirty_ = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!idle_) return;  // it takes the queue again before it waits
    idle_ = false;
  }
  signal(eventFd_);
}

void ReplySender::run() {
  // The process's signals are for the caller's threads, not for the library's own.
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  pthread_setname_np(pthread_self(), "zp-reply");  // so that tools can tell its CPU time apart
  io_.startRing();
  Batch batch;
  epoll_event ready[kEventsPerWake];
  bool spun = false;  // looked for work a while since the last batch
  for (;;) {
    bool stop, empty, idle;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      std::swap(batch, queued_);
      stop = stopping_;
      empty = batch.items.empty() && !batch.closedHead && !stop;
      idle = idle_ = empty && (spun || watched_ != 0);
      queuedAny_.store(false, std::memory_order_relaxed);
    }
    process(&batch);
    batch.items.clear();
    release(&batch.bytes);
    batch.closedHead = batch.closedTail = nullptr;
    if (stop) return;
    if (empty && !idle) {
      // Under load the next batch comes within microseconds: waiting for it here saves the
      // service thread a wake-up call and this thread a sleep.
      auto until = std::chrono::steady_clock::now() + kSpinBeforeSleep;
      while (!queuedAny_.load(std::memory_order_relaxed) && std::chrono::steady_clock::now() < until)
        spinPause();
      spun = true;
      continue;
    }
    spun = false;
    // Busy: only a look at the sockets waiting to be writable, if any.
    if (!empty && watched_ == 0) continue;
    int n = epoll_wait(epollFd_, ready, kEventsPerWake, empty ? -1 : 0);
    for (int i = 0; i < n; ++i) {
      auto* box = static_cast<Outbox*>(ready[i].data.ptr);
      if (box && !box->failed && !box->dropped.load(std::memory_order_relaxed)) flushBacklog(box);
    }
  }
}

void ReplySender::process(Batch* batch) {
  // Replies to different sockets go out together, in rounds: a box's next reply waits for the
  // next round, so that it follows what the socket took of the one before.
  for (Item& item : batch->items) {
    Outbox* box = item.box;
    if (box->inRound || roundSize_ == BatchIo::kRingEntries) sendRound();
    const uint8_t* data = item.own.empty() ? batch->bytes.data() + item.offset : item.own.data();
    if (box->failed || box->dropped.load(std::memory_order_relaxed)) {
      letGo(box, &item);
    } else if (!box->backlog.empty()) {
      try {
        keep(box, &item, data, 0);
      } catch (const std::bad_alloc&) {
        letGo(box, &item);
        fail(box);
      }
    } else {
      SocketOp& op = roundOps_[roundSize_];
      op.fd = box->fd;
      op.write = true;
      op.iov[0] = {const_cast<uint8_t*>(data), item.size};
      op.pieces = 1;
      box->inRound = true;
      round_[roundSize_] = box;
      roundItems_[roundSize_++] = &item;
    }
  }
  sendRound();
  for (Outbox* box = batch->closedHead; box;) {
    Outbox* next = box->nextClosed;
    closeBox(box, box->finish);
    box = next;
  }
}

void ReplySender::sendRound() {
  io_.run(roundOps_, roundSize_);
  for (size_t i = 0; i < roundSize_; ++i) {
    Outbox* box = round_[i];
    const SocketOp& op = roundOps_[i];
    box->inRound = false;
    sent(box, roundItems_[i], static_cast<const uint8_t*>(op.iov[0].iov_base), op.result);
  }
  roundSize_ = 0;
}

void ReplySender::sent(Outbox* box, Item* item, const uint8_t* data, ssize_t result) {
  if (result < 0 && result != -EAGAIN && result != -EWOULDBLOCK) {
    letGo(box, item);
    fail(box);
    return;
  }
  size_t took = result > 0 ? static_cast<size_t>(result) : 0;
  if (took > 0) box->tookBytes();
  if (took == item->size) {
    letGo(box, item);
    return;
  }
  try {
    keep(box, item, data, took);
  } catch (const std::bad_alloc&) {
    letGo(box, item);
    fail(box);
    return;
  }
  watch(box, true);
}

void ReplySender::keep(Outbox* box, Item* item, const uint8_t* data, size_t from) {
  if (!item->own.empty()) {
    box->backlog.push_back({std::move(item->own), from, false});
    return;
  }
  size_t left = item->size - from;
  if (box->backlog.empty() || !box->backlog.back().small ||
      box->backlog.back().bytes.size() + left > box->backlog.back().bytes.capacity()) {
    Outbox::Chunk chunk;
    chunk.small = true;
    chunk.bytes.reserve(kOwnBlockBytes);
    box->backlog.push_back(std::move(chunk));
  }
  std::vector<uint8_t>& bytes = box->backlog.back().bytes;
  bytes.insert(bytes.end(), data + from, data + item->size);  // within its capacity
  box->take(from);
}

void ReplySender::letGo(Outbox* box, Item* item) {
  box->take(item->size);
  std::vector<uint8_t>().swap(item->own);
}

void ReplySender::flushBacklog(Outbox* box) {
  while (!box->backlog.empty()) {
    Outbox::Chunk& chunk = box->backlog.front();
    ssize_t n = sendSome(box->fd, chunk.bytes.data() + chunk.offset, chunk.bytes.size() - chunk.offset, nullptr, 0);
    if (n < 0) {
      fail(box);
      return;
    }
    if (n == 0) return;
    box->tookBytes();
    chunk.offset += static_cast<size_t>(n);
    if (chunk.offset < chunk.bytes.size()) return;
    box->take(chunk.bytes.size());
    box->backlog.pop_front();
  }
  watch(box, false);
}

void ReplySender::watch(Outbox* box, bool on) {
  if (box->watched == on) return;
  epoll_event ev{};
  ev.events = EPOLLOUT;
  ev.data.ptr = box;
  if (epoll_ctl(epollFd_, on ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, box->fd, &ev) != 0) {
    if (on) fail(box);
    return;
  }
  box->watched = on;
  watched_ += on ? 1 : -1;
}

void ReplySender::fail(Outbox* box) {
  if (box->failed) return;
  box->failed = true;
  size_t kept = 0;
  for (const Outbox::Chunk& chunk : box->backlog) kept += chunk.bytes.size();
  std::deque<Outbox::Chunk>().swap(box->backlog);
  box->take(kept);
  watch(box, false);
  failures_->report(*box);
}

void ReplySender::closeBox(Outbox* box, bool finish) {
  if (finish) {
    for (const Outbox::Chunk& chunk : box->backlog) {
      if (box->failed) break;
      size_t left = chunk.bytes.size() - chunk.offset;
      if (sendSome(box->fd, chunk.bytes.data() + chunk.offset, left, nullptr, 0) != static_cast<ssize_t>(left)) break;
    }
    shutdown(box->fd, SHUT_WR);
  }
  // Removed by hand: a copy of the descriptor in a forked child would keep it in the set.
  watch(box, false);
  ::close(box->fd);
  std::deque<Outbox::Chunk>().swap(box->backlog);
  box->takeAll();
  delete box;
}

}  // namespace zp
