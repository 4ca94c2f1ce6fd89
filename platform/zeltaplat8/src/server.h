// The server side of a link: one listening socket and its connections, read with epoll on the
// caller's thread, all connections of a pass with one call where the kernel can batch them. Every connection is registered once; its interest changes only when it
// pauses or resumes reading ahead. Replies go out on the caller's thread when a pass brought only
// the one message and nothing of that connection is still queued; otherwise a few reply senders
// of their own write them, woken once per pass when they sleep.
#ifndef ZP_SERVER_H
#define ZP_SERVER_H

#include <cstdint>
#include <atomic>
#include <deque>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "batch_io.h"
#include "frame.h"
#include "frame_assembler.h"
#include "reply_sender.h"

namespace zp {

constexpr size_t kMaxQueuedReplyBytes = 64u << 20;  // per connection; over it the connection is dropped
constexpr size_t kReadAheadBytes = 32u << 20;       // per connection; reading pauses above it
constexpr size_t kReadAheadMessages = 1024;
// Messages of one connection handed out before the next connection with read-ahead has its turn.
constexpr size_t kTurnMessages = 4;
// Queued replies (until their sender lets them go, also those of dropped connections),
// read-ahead and bodies in progress of all connections together. Over it the connection whose
// replies have waited longest for its socket is dropped, and the service thread waits for the
// senders to free what dropped connections held. Leaves room for the largest status reply
// (about 17.3 MiB).
constexpr size_t kServerMemoryBudget = 256u << 20;
// Connections still waiting for their hello, at most a quarter of the descriptors the process
// may open; the oldest is dropped when a new one would pass it.
constexpr size_t kMaxPendingHellos = 128;
constexpr int kHelloTimeoutMs = 10000;
constexpr int32_t kMaxMessageType = 20;
// Connections read with one call, each into its own slice of the read buffer.
constexpr size_t kReadBatch = BatchIo::kRingEntries;
constexpr size_t kReadSliceBytes = 16 * 1024;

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

  // Test hook: the id that the next accepted hello tries first.
  void setNextIdForTest(int32_t id) { nextId_ = id; }

 private:
  struct Conn;
  struct Event {
    int32_t type;
    void* body;
    uint32_t length;
  };
  // A FIFO threaded through the connections themselves, so that keeping one never allocates.
  struct ConnQueue {
    Conn* head = nullptr;
    Conn* tail = nullptr;
    size_t size = 0;
    void push(Conn* c);
    Conn* pop();
  };
  struct Conn {
    std::list<Conn>::iterator self;
    int fd = -1;     // -1 once closed
    int32_t id = 0;  // 0 until its hello is accepted
    bool lostPending = false;  // closed; its loss is reported after its read-ahead
    bool paused = false;       // reading stopped for its read-ahead
    uint32_t interest = 0;
    int64_t helloDeadline = -1;
    Conn* prevPending = nullptr;  // list of connections waiting for their hello, oldest first
    Conn* nextPending = nullptr;
    Conn* nextQueued = nullptr;   // in lost_ or graveyard_
    Conn* prevReady = nullptr;    // list of connections with read-ahead, in turn order
    Conn* nextReady = nullptr;
    uint64_t readySerial = 0;     // when it joined that list; 0 while not in it
    std::deque<Event> readAhead;
    FrameAssembler in;
    size_t inHeld = 0;  // what `in` held at the last count
    std::string userId, peer, tempDir;
    Outbox* out = nullptr;  // from the accepted hello until closed; then its sender's
    ReplySender* sender = nullptr;
    size_t queuedBytes = 0;  // read ahead, not yet handed out
    size_t queuedMessages = 0;
  };
  bool pass(int timeoutMs, int64_t* now);
  void acceptAll(int64_t now);
  // Sets up the read of a readable connection; false when it was dropped instead.
  bool prepareRead(Conn* c, SocketOp* op, uint8_t* slice);
  void readAll(Conn** conns, SocketOp* ops, size_t n);
  void finishRead(Conn* c, const SocketOp& op);
  bool onFrame(Conn* c, const Header& h, void* body);
  bool onHello(Conn* c, const Header& h, void* body);
  bool queueOut(Conn* c, const uint8_t* header, size_t headerLeft, const uint8_t* body, size_t bodyLeft);
  void takeFailures();
  void setInterest(Conn* c);
  void drop(Conn* c, bool reportLost, bool discardReadAhead = false, bool finish = false);
  void discardEvents(Conn* c);
  void release(Conn* c);
  void freeGraveyard();
  void unlinkPending(Conn* c);
  void linkReady(Conn* c);
  void unlinkReady(Conn* c);
  void countIn(Conn* c);
  void enforceBudget();
  int32_t takeNextId();
  bool readPaused(const Conn& c) const;
  size_t pendingOut(const Conn& c) const { return c.out ? c.out->pending.load() : 0; }
  size_t heldBy(const Conn& c) const { return pendingOut(c) + c.queuedBytes + c.inHeld; }
  Conn* findOpen(int32_t connId);

  int epollFd_ = -1;
  int listenFd_ = -1;
  int reserveFd_ = -1;  // given up to accept and refuse a connection when out of descriptors
  bool broken_ = false;
  std::string name_;
  int32_t maxConnections_ = 0;
  size_t maxPendingHellos_ = kMaxPendingHellos;
  int32_t established_ = 0;
  int32_t nextId_ = 1;
  size_t held_ = 0;  // heldBy summed over all connections, without the replies
  std::atomic<size_t> outHeld_{0};  // the replies queued, until their senders let them go
  int wakeFd_ = -1;  // the senders' failure reports
  std::unique_ptr<FailureBox> failures_;
  std::vector<SendFailure> failuresTaken_;
  std::vector<std::unique_ptr<ReplySender>> senders_;
  uint64_t nextSerial_ = 0;
  std::list<Conn> conns_;
  std::unordered_map<int32_t, Conn*> byId_;  // also closed ones until their loss is handed out
  Conn* pendingHead_ = nullptr;
  Conn* pendingTail_ = nullptr;
  size_t pendingCount_ = 0;
  ConnQueue lost_;       // losses ready to be handed out
  ConnQueue graveyard_;  // closed without a report; freed before the next pass
  Conn* readyHead_ = nullptr;  // its turn now
  Conn* readyTail_ = nullptr;
  uint64_t readySerial_ = 0;
  uint64_t roundEnd_ = 0;  // connections that joined the list after it wait for the next round
  size_t turnLeft_ = kTurnMessages;
  uint64_t received_ = 0;  // messages read so far
  size_t passEvents_ = 0;  // messages read by the last pass
  bool justHandedOut_ = false;  // the last wait handed out a message
  std::unique_ptr<uint8_t[]> readBuffer_;
  BatchIo batchIo_;  // its ring started by the first wait, on the thread that waits
};

}  // namespace zp

#endif
