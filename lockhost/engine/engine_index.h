// What the engine keeps beside its records so that a message costs little whatever the limits:
// the users that may need the tick's or the passes' attention, a connection index, the marks of
// requests that lost a freed file, and the clock reading of the message at hand. One block,
// allocated at creation and sized from the limits.
#ifndef LOCKHOST_ENGINE_INDEX_H
#define LOCKHOST_ENGINE_INDEX_H

#include <cstdint>

struct LockMgrContext;

struct ConnIndexEntry {
  int32_t conn;   // 0: empty
  int16_t slot;   // the lowest slot with this connection
  int16_t count;  // slots with this connection
};

struct LockMgrIndex {
  // Per user slot: 1 while its request has lost an item with a freed file and waits for its
  // LMSTAT_TIMEOUT; and how many such slots there are.
  uint8_t* requestLost;
  int32_t lostRequests;
  // Bit u (in word u / 64, bit u % 64): a superset of the users with a request in progress or
  // lost, and of the users with a hold limit. A walk drops a user it finds without either.
  uint64_t* busyUsers;
  uint64_t* holdUsers;
  int32_t userWords;
  ConnIndexEntry* conns;
  uint32_t connMask;
  // Records were set up outside the engine's operations (tests): every entry rebuilds the rest.
  bool handBuilt;
  // One clock reading per message, tick or lost connection.
  int32_t clockDepth;
  bool clockRead;
  uint32_t clockNow;
};

LockMgrIndex* engineIndexCreate(int16_t maxUsers);
void engineIndexFree(LockMgrIndex* index);
// Rebuilds everything derived from the records; the lost-request marks stay.
void engineIndexRebuild(LockMgrContext* ctx);

void setUserConn(LockMgrContext* ctx, int32_t slot, int32_t conn);
void markBusy(LockMgrContext* ctx, int32_t slot);
void markHoldLimit(LockMgrContext* ctx, int32_t slot);
inline void unmarkUser(uint64_t* set, int32_t slot) {
  set[slot >> 6] &= ~(uint64_t(1) << (slot & 63));
}

// The first member of the set at or above `from`, or `limit` when there is none below it.
inline int32_t nextUser(const uint64_t* set, int32_t from, int32_t limit) {
  if (from >= limit) return limit;
  int32_t w = from >> 6;
  uint64_t word = set[w] & (~uint64_t(0) << (from & 63));
  while (word == 0) {
    if ((++w) << 6 >= limit) return limit;
    word = set[w];
  }
  const int32_t u = (w << 6) + __builtin_ctzll(word);
  return u < limit ? u : limit;
}

// The clock reading of the message at hand; outside an engine entry, a fresh reading.
uint32_t engineClock(LockMgrContext* ctx);
// A fresh reading that also becomes the message's.
uint32_t engineClockReread(LockMgrContext* ctx);

class EngineEntry {
 public:
  explicit EngineEntry(LockMgrContext* ctx);
  ~EngineEntry();
  EngineEntry(const EngineEntry&) = delete;
  EngineEntry& operator=(const EngineEntry&) = delete;

 private:
  LockMgrContext* ctx_;
};

#endif
