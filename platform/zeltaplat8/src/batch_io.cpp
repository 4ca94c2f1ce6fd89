/*
 * Carries out batches of non-blocking socket operations, through an io_uring ring if one was set
 * up and passed its probes, otherwise with sendmsg and recvmsg. run cuts a batch into chunks; for
 * each, submit fills the entries and enters the kernel, and reap copies the completions back to
 * their operations by index. Operations the ring does not take are done by plain calls, so each
 * one gets a result either way. The ring positions and headers_ are shared by these steps without
 * a lock, so an object must not be used by two threads at once.
 */
#include "batch_io.h"

#include <errno.h>
#include <linux/io_uring.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace zp {

namespace {

int ringSetup(unsigned entries, io_uring_params* p) {
  return static_cast<int>(syscall(__NR_io_uring_setup, entries, p));
}

int ringEnter(int fd, unsigned submit, unsigned wait) {
  return static_cast<int>(
      syscall(__NR_io_uring_enter, fd, submit, wait, wait ? IORING_ENTER_GETEVENTS : 0u, nullptr, 0));
}

// The kernel moves these positions from its side. The acquire makes the entries behind a position
// visible before they are read; the release publishes entries, or gives slots back, only after
// this side is done with them.
uint32_t loadAcquire(uint32_t* at) { return std::atomic_ref<uint32_t>(*at).load(std::memory_order_acquire); }
void storeRelease(uint32_t* at, uint32_t v) { std::atomic_ref<uint32_t>(*at).store(v, std::memory_order_release); }

// The header points into op's own iov, so op must stay in place until its operation has ended.
msghdr headerOf(SocketOp& op) {
  msghdr m{};
  m.msg_iov = op.iov;
  m.msg_iovlen = static_cast<size_t>(op.pieces);
  return m;
}

void runPlain(SocketOp& op) {
  msghdr m = headerOf(op);
  for (;;) {
    ssize_t n = op.write ? sendmsg(op.fd, &m, MSG_DONTWAIT | MSG_NOSIGNAL) : recvmsg(op.fd, &m, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    op.result = n < 0 ? -errno : n;
    return;
  }
}

}  // namespace

// tried_ is set before the attempt, so a failure is final. setUp records each resource in a member
// as soon as it has it, which lets tearDown release a half-built ring.
void BatchIo::tryRing() {
  tried_ = true;
  if (!setUp()) tearDown();
}

BatchIo::~BatchIo() { tearDown(); }

bool BatchIo::setUp() {
  io_uring_params p{};
  p.flags = IORING_SETUP_COOP_TASKRUN | IORING_SETUP_SUBMIT_ALL;
  int fd = ringSetup(kRingEntries, &p);
  // Kernels that do not know the flags answer EINVAL; a ring without them will do as well.
  if (fd < 0 && errno == EINVAL) {
    p = io_uring_params{};
    fd = ringSetup(kRingEntries, &p);
  }
  if (fd < 0) return false;
  ringFd_ = fd;
  // With a single mapping both queues share one block, so its size is the larger of their two
  // ends. A full chunk must also fit into the submission queue.
  if (!(p.features & IORING_FEAT_SINGLE_MMAP) || p.sq_entries < kRingEntries) return false;
  ringBytes_ = std::max<size_t>(p.sq_off.array + p.sq_entries * sizeof(uint32_t),
                                p.cq_off.cqes + p.cq_entries * sizeof(io_uring_cqe));
  void* ring = mmap(nullptr, ringBytes_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, IORING_OFF_SQ_RING);
  if (ring == MAP_FAILED) return false;
  ring_ = ring;
  sqesBytes_ = p.sq_entries * sizeof(io_uring_sqe);
  void* sqes = mmap(nullptr, sqesBytes_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, IORING_OFF_SQES);
  if (sqes == MAP_FAILED) return false;
  sqes_ = sqes;
  auto* base = static_cast<char*>(ring_);
  sqHead_ = reinterpret_cast<uint32_t*>(base + p.sq_off.head);
  sqTail_ = reinterpret_cast<uint32_t*>(base + p.sq_off.tail);
  sqMask_ = *reinterpret_cast<uint32_t*>(base + p.sq_off.ring_mask);
  sqArray_ = reinterpret_cast<uint32_t*>(base + p.sq_off.array);
  cqHead_ = reinterpret_cast<uint32_t*>(base + p.cq_off.head);
  cqTail_ = reinterpret_cast<uint32_t*>(base + p.cq_off.tail);
  cqMask_ = *reinterpret_cast<uint32_t*>(base + p.cq_off.ring_mask);
  cqes_ = base + p.cq_off.cqes;

  // The ring is only used if a read of an empty socket and a write to a full one end at once,
  // as non-blocking calls would, instead of waiting for the socket.
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
  bool ok = probe(pair[0], false, pair[1]);
  if (ok) {
    // The kernel raises 1 to its own minimum; the small buffer lets the loop below fill the socket
    // quickly.
    int least = 1;
    setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &least, sizeof least);
    static const uint8_t fill[4096] = {};
    while (send(pair[0], fill, sizeof fill, MSG_DONTWAIT | MSG_NOSIGNAL) > 0) {
    }
    ok = probe(pair[0], true, pair[1]);
  }
  ::close(pair[0]);
  ::close(pair[1]);
  return ok;
}

bool BatchIo::probe(int fd, bool write, int peer) {
  uint8_t byte = 0;
  SocketOp op;
  op.fd = fd;
  op.write = write;
  op.iov[0] = {&byte, 1};
  op.pieces = 1;
  // Starts at a value other than -EAGAIN, so an operation that was never taken cannot pass.
  op.result = 1;
  uint32_t taken = submit(&op, 1, false);
  // No result yet means that the operation waits for the socket. It must still be ended and reaped
  // here, because it refers to byte and op on this stack.
  if (taken == 1 && reap(&op, 1, 0) == 0) {
    shutdown(peer, SHUT_RDWR);  // ends the operation that waits
    reap(&op, 1, 1);
  }
  return taken == 1 && op.result == -EAGAIN;
}

// Clears the members after release, so the destructor can run it again after a failed setUp.
void BatchIo::tearDown() {
  if (sqes_) munmap(sqes_, sqesBytes_);
  if (ring_) munmap(ring_, ringBytes_);
  if (ringFd_ >= 0) ::close(ringFd_);
  sqes_ = ring_ = nullptr;
  ringFd_ = -1;
}

// A single operation goes straight to a plain call, as the ring would save no system call. A batch
// of 70 goes as 32, 32 and 6; if the ring takes nothing of a chunk, the loop at the end does that
// chunk and the rest.
void BatchIo::run(SocketOp* ops, size_t n) {
  if (n > 1 && ringFd_ >= 0) {
    while (n > 0) {
      size_t chunk = n < kRingEntries ? n : kRingEntries;
      if (!runRing(ops, chunk)) break;
      ops += chunk;
      n -= chunk;
    }
  }
  for (size_t i = 0; i < n; ++i) runPlain(ops[i]);
}

uint32_t BatchIo::submit(SocketOp* ops, size_t n, bool wait) {
  auto* sqes = static_cast<io_uring_sqe*>(sqes_);
  uint32_t start = *sqTail_;
  for (size_t i = 0; i < n; ++i) {
    headers_[i] = headerOf(ops[i]);
    // Positions count on without wrapping at the queue's size, and the mask picks the slot: with
    // mask 31, start 30 and i 3 give 33 & 31 = 1.
    uint32_t slot = (start + static_cast<uint32_t>(i)) & sqMask_;
    io_uring_sqe& sqe = sqes[slot];
    std::memset(&sqe, 0, sizeof sqe);
    sqe.opcode = ops[i].write ? IORING_OP_SENDMSG : IORING_OP_RECVMSG;
    sqe.fd = ops[i].fd;
    sqe.addr = reinterpret_cast<uint64_t>(&headers_[i]);
    sqe.len = 1;
    sqe.msg_flags = ops[i].write ? MSG_DONTWAIT | MSG_NOSIGNAL : MSG_DONTWAIT;
    // Completions may arrive in any order; the index leads each one back to its operation.
    sqe.user_data = i;
    sqArray_[slot] = slot;
  }
  storeRelease(sqTail_, start + static_cast<uint32_t>(n));
  // The return value is not needed: how far the kernel moved the head tells what it took, even if
  // the call reports an error.
  ringEnter(ringFd_, static_cast<unsigned>(n), wait ? static_cast<unsigned>(n) : 0u);
  uint32_t taken = loadAcquire(sqHead_) - start;
  // What the kernel did not take is withdrawn, so that it never runs later on buffers that
  // are gone by then.
  if (taken < n) storeRelease(sqTail_, start + taken);
  return taken;
}

uint32_t BatchIo::reap(SocketOp* ops, size_t n, uint32_t waitFor) {
  auto* cqes = static_cast<io_uring_cqe*>(cqes_);
  uint32_t done = 0;
  for (;;) {
    // Only this side moves the completion head, so a plain read is enough. With waitFor 0 the
    // function makes one pass and returns.
    uint32_t head = *cqHead_;
    uint32_t tail = loadAcquire(cqTail_);
    for (; head != tail; ++head, ++done) {
      const io_uring_cqe& cqe = cqes[head & cqMask_];
      if (cqe.user_data < n) ops[cqe.user_data].result = cqe.res;
    }
    storeRelease(cqHead_, head);
    if (done >= waitFor) return done;
    if (ringEnter(ringFd_, 0, waitFor - done) < 0 && errno != EINTR && errno != EAGAIN && errno != EBUSY) {
      // Ten microseconds of rest keep an unexpected error from turning this loop into a busy spin.
      timespec pause{0, 10000};
      nanosleep(&pause, nullptr);
    }
  }
}

bool BatchIo::runRing(SocketOp* ops, size_t n) {
  uint32_t taken = submit(ops, n, true);
  if (taken == 0) return false;
  // The kernel takes entries in order, so those left over are the tail of the chunk.
  for (size_t i = taken; i < n; ++i) runPlain(ops[i]);
  // Every operation taken ends without waiting for its socket, but its result may come a
  // moment after the call.
  reap(ops, n, taken);
  return true;
}

}  // namespace zp
