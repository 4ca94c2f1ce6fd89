// Non-blocking socket reads and writes of many connections at once: one system call for all of
// them through the kernel's submission ring where the kernel offers one, one call each where not.
// Each thread that batches owns its own BatchIo and starts its ring itself: when a ring closes,
// the kernel interrupts the blocking calls of every thread that ever used it, and a send so
// interrupted returns short.
#ifndef ZP_BATCH_IO_H
#define ZP_BATCH_IO_H

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>

namespace zp {

struct SocketOp {
  int fd = -1;
  bool write = false;  // sendmsg without SIGPIPE, else recvmsg
  iovec iov[2]{};
  int pieces = 0;
  // Set by run: the bytes moved, or -errno (-EAGAIN when the socket had nothing or no room).
  ssize_t result = 0;
};

class BatchIo {
 public:
  static constexpr unsigned kRingEntries = 32;

  BatchIo() = default;  // without a ring until startRing
  BatchIo(const BatchIo&) = delete;
  BatchIo& operator=(const BatchIo&) = delete;
  ~BatchIo();

  // Does every operation without waiting for any socket; each has its result on return. The buffers must stay valid until then, and no two operations may share a socket.
  void run(SocketOp* ops, size_t n);
  // Sets up the ring for the calling thread; only the first call tries.
  void startRing() {
    if (!tried_) tryRing();
  }
  bool ringed() const { return ringFd_ >= 0; }

 private:
  void tryRing();
  bool setUp();
  // One operation on fd that must end at once with -EAGAIN; peer ends it if it waits instead.
  bool probe(int fd, bool write, int peer);
  void tearDown();
  // Runs up to kRingEntries through the ring; false when the ring took none of them.
  bool runRing(SocketOp* ops, size_t n);
  // Hands n operations to the kernel, waiting for their results or not; how many it took.
  uint32_t submit(SocketOp* ops, size_t n, bool wait);
  // Takes the results that are there, waiting until there are waitFor; how many it took.
  uint32_t reap(SocketOp* ops, size_t n, uint32_t waitFor);

  bool tried_ = false;
  int ringFd_ = -1;
  void* ring_ = nullptr;
  size_t ringBytes_ = 0;
  void* sqes_ = nullptr;
  size_t sqesBytes_ = 0;
  uint32_t* sqHead_ = nullptr;
  uint32_t* sqTail_ = nullptr;
  uint32_t sqMask_ = 0;
  uint32_t* sqArray_ = nullptr;
  uint32_t* cqHead_ = nullptr;
  uint32_t* cqTail_ = nullptr;
  uint32_t cqMask_ = 0;
  void* cqes_ = nullptr;
  msghdr headers_[kRingEntries]{};
};

}  // namespace zp

#endif
