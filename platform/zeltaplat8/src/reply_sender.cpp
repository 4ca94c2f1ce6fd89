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

void Outbox::take(size_t n) {
  size_t now = pending.load();
  size_t taking = 0;
  do {
    taking = std::min(now, n);
  } while (!pending.compare_exchange_weak(now, now - taking));
  serverHeld->fetch_sub(taking);
}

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
  // Counted before the sender can see it, so that its take never comes first.
  box->add(total);
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<uint8_t>& bytes = queued_.bytes;
  size_t offset = bytes.size();
  try {
    if (offset + total > bytes.capacity()) bytes.reserve(std::max(offset + total, 2 * bytes.capacity()));
    queued_.items.push_back({box, offset, total});
  } catch (...) {
    box->take(total);
    throw;
  }
  bytes.insert(bytes.end(), header, header + headerSize);
  if (bodySize) bytes.insert(bytes.end(), body, body + bodySize);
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
      if (box && !box->failed) flushBacklog(box);
    }
  }
}

void ReplySender::process(Batch* batch) {
  // Replies to different sockets go out together, in rounds: a box's next reply waits for the
  // next round, so that it follows what the socket took of the one before.
  for (const Item& item : batch->items) {
    Outbox* box = item.box;
    if (box->inRound || roundSize_ == BatchIo::kRingEntries) sendRound();
    if (box->failed) {
      box->take(item.size);
    } else if (box->backlog.size() > box->backlogOffset) {
      try {
        box->backlog.insert(box->backlog.end(), batch->bytes.begin() + static_cast<std::ptrdiff_t>(item.offset),
                            batch->bytes.begin() + static_cast<std::ptrdiff_t>(item.offset + item.size));
      } catch (const std::bad_alloc&) {
        box->take(item.size);
        fail(box);
      }
    } else {
      SocketOp& op = roundOps_[roundSize_];
      op.fd = box->fd;
      op.write = true;
      op.iov[0] = {batch->bytes.data() + item.offset, item.size};
      op.pieces = 1;
      box->inRound = true;
      round_[roundSize_++] = box;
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
    sent(box, static_cast<const uint8_t*>(op.iov[0].iov_base), op.iov[0].iov_len, op.result);
  }
  roundSize_ = 0;
}

void ReplySender::sent(Outbox* box, const uint8_t* data, size_t size, ssize_t result) {
  if (result < 0 && result != -EAGAIN && result != -EWOULDBLOCK) {
    box->take(size);
    fail(box);
    return;
  }
  size_t took = result > 0 ? static_cast<size_t>(result) : 0;
  box->take(took);
  if (took == size) return;
  try {
    box->backlog.assign(data + took, data + size);
    box->backlogOffset = 0;
  } catch (const std::bad_alloc&) {
    box->take(size - took);
    fail(box);
    return;
  }
  watch(box, true);
}

void ReplySender::flushBacklog(Outbox* box) {
  size_t left = box->backlog.size() - box->backlogOffset;
  if (left == 0) return;
  ssize_t n = sendSome(box->fd, box->backlog.data() + box->backlogOffset, left, nullptr, 0);
  if (n < 0) {
    fail(box);
    return;
  }
  box->backlogOffset += static_cast<size_t>(n);
  box->take(static_cast<size_t>(n));
  if (box->backlogOffset < box->backlog.size()) return;
  release(&box->backlog);
  box->backlogOffset = 0;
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
  box->take(box->backlog.size() - box->backlogOffset);
  std::vector<uint8_t>().swap(box->backlog);
  box->backlogOffset = 0;
  watch(box, false);
  failures_->report(*box);
}

void ReplySender::closeBox(Outbox* box, bool finish) {
  if (finish) {
    size_t left = box->backlog.size() - box->backlogOffset;
    if (!box->failed && left) sendSome(box->fd, box->backlog.data() + box->backlogOffset, left, nullptr, 0);
    shutdown(box->fd, SHUT_WR);
  }
  // Removed by hand: a copy of the descriptor in a forked child would keep it in the set.
  watch(box, false);
  ::close(box->fd);
  box->takeAll();
  delete box;
}

}  // namespace zp
