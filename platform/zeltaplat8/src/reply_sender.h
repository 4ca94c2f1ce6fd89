// An I/O thread that writes replies for the service thread. The service thread queues replies
// and closes; the thread takes everything queued at once when woken (one eventfd write per batch),
// sends it in order (the replies to different sockets with one call where the kernel can batch
// them), keeps what a socket does not take until it is writable, and reports a connection whose
// send failed. The replies of a connection the service thread has dropped are freed unwritten.
// Once a connection has an outbox, only its sender closes the socket.
#ifndef ZP_REPLY_SENDER_H
#define ZP_REPLY_SENDER_H

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "batch_io.h"

namespace zp {

// How long a library thread with nothing to do keeps looking for work before it sleeps: under
// load the next piece comes sooner, and waking a sleeping thread costs more than a round trip.
constexpr std::chrono::microseconds kSpinBeforeSleep{50};

// Tells the core that this is a spin, so that it lets the other hardware thread run.
inline void spinPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// A reply at least this large is copied into a block of its own, which goes on to the backlog
// as it is when the socket does not take it all.
constexpr size_t kOwnBlockBytes = 64 * 1024;

// Reply bytes of one connection on their way out.
struct Outbox {
  Outbox(int fd, int32_t id, uint64_t serial, std::atomic<size_t>* serverHeld)
      : fd(fd), id(id), serial(serial), serverHeld(serverHeld) {}
  const int fd;
  const int32_t id;
  const uint64_t serial;  // tells a failure report from a later connection under the same id
  std::atomic<size_t>* const serverHeld;  // pending of all outboxes together, dropped ones too
  // Queued and not yet let go by the sender: counted until written and freed, or discarded.
  std::atomic<size_t> pending{0};
  // Set by the service thread before it closes the box: what is queued is freed, not written.
  std::atomic<bool> dropped{false};
  // When the socket last took a byte, or the queue last began (steady milliseconds).
  std::atomic<int64_t> lastTaken{0};
  // Sender thread only: what the socket did not take, oldest first. A chunk counts whole in
  // `pending` until it is written out.
  struct Chunk {
    std::vector<uint8_t> bytes;
    size_t offset = 0;  // written so far
    bool small = false;  // copied remnants of small replies; more may be added up to its capacity
  };
  std::deque<Chunk> backlog;
  bool failed = false;
  bool watched = false;  // in the sender's epoll set for writability
  bool inRound = false;  // has a write in the sender's round of writes being gathered
  // Set by the service thread under the sender's lock when it hands the box over to be closed.
  Outbox* nextClosed = nullptr;
  bool finish = false;

  void add(size_t n);
  // Takes down up to n bytes, never below zero.
  void take(size_t n);
  void takeAll();
  void tookBytes();  // the socket took some
};

struct SendFailure {
  int32_t id;
  uint64_t serial;
};

// Collects failure reports for the service thread and wakes it through an eventfd.
class FailureBox {
 public:
  explicit FailureBox(int eventFd) : eventFd_(eventFd) {}
  void report(const Outbox& box);
  // Takes every report so far; the caller has read the eventfd.
  void takeAll(std::vector<SendFailure>* into);

 private:
  int eventFd_;
  std::mutex mutex_;
  std::vector<SendFailure> reports_;
};

class ReplySender {
 public:
  ReplySender(FailureBox* failures) : failures_(failures) {}
  ReplySender(const ReplySender&) = delete;
  ReplySender& operator=(const ReplySender&) = delete;
  ~ReplySender();  // sends what is queued as far as the sockets take it now, then ends

  bool start();  // false when the thread or its descriptors could not be had
  // Queue one reply (header and body). May throw std::bad_alloc; then nothing was queued.
  void queue(Outbox* box, const uint8_t* header, size_t headerSize, const uint8_t* body, size_t bodySize);
  // The sender takes over the box: closes its socket after what is queued before. With
  // finish, what is queued goes out as far as the socket takes it and the write side is shut
  // first; without, it is discarded. Never fails.
  void close(Outbox* box, bool finish);
  // Wakes the thread if anything was queued since the last wake.
  void wake();

 private:
  struct Item {
    Outbox* box;
    size_t offset;  // in the batch's bytes, unless it has its own
    size_t size;
    std::vector<uint8_t> own;
  };
  // Closes come after the items of their batch: a box gets no items once it is closed.
  struct Batch {
    std::vector<Item> items;
    std::vector<uint8_t> bytes;
    Outbox* closedHead = nullptr;
    Outbox* closedTail = nullptr;
  };

  void run();
  void process(Batch* batch);
  void sendRound();
  void sent(Outbox* box, Item* item, const uint8_t* data, ssize_t result);
  // Keeps what the socket did not take of an item, from `from` on: a block of its own as it
  // is, a small reply copied. May throw std::bad_alloc; then nothing was kept.
  void keep(Outbox* box, Item* item, const uint8_t* data, size_t from);
  // The item is written out or discarded: its bytes no longer count.
  void letGo(Outbox* box, Item* item);
  void flushBacklog(Outbox* box);
  void watch(Outbox* box, bool on);
  void fail(Outbox* box);
  void closeBox(Outbox* box, bool finish);

  FailureBox* failures_;
  BatchIo io_;  // sender thread only
  Outbox* round_[BatchIo::kRingEntries];
  Item* roundItems_[BatchIo::kRingEntries];
  SocketOp roundOps_[BatchIo::kRingEntries];
  size_t roundSize_ = 0;
  int epollFd_ = -1;
  int eventFd_ = -1;
  std::thread thread_;
  std::mutex mutex_;
  Batch queued_;         // under mutex_
  bool stopping_ = false;  // under mutex_
  bool idle_ = false;      // under mutex_: waiting, or about to; a wake must signal
  std::atomic<bool> queuedAny_{false};  // a hint for the waiting sender; the queue itself is under mutex_
  size_t watched_ = 0;     // sender thread only
  bool dirty_ = false;   // service thread only
};

}  // namespace zp

#endif
