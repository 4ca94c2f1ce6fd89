/*
 * Keeps the engine's side tables in step with the user records: bit sets of busy and hold-limited
 * users, a hash table from connection id to lowest slot, and the clock reading shared within an
 * entry. Connection changes must go through setUserConn, which updates record and table together.
 * The bit sets are only added to here; the walks that use them clear stale bits.
 */
#include "engine_index.h"

#include <cstddef>
#include <cstring>

#include "lock_engine.h"
#include "zeltaplat8.h"

namespace {

uint32_t connHome(const LockMgrIndex* index, int32_t conn) {
  return (uint32_t(conn) * 2654435761u) & index->connMask;
}

// Ends even for an unknown id, because the table is at most half full and the probe must meet an
// empty entry.
ConnIndexEntry* findConn(LockMgrIndex* index, int32_t conn) {
  for (uint32_t i = connHome(index, conn);; i = (i + 1) & index->connMask) {
    ConnIndexEntry& e = index->conns[i];
    if (e.conn == conn) return &e;
    if (e.conn == 0) return nullptr;
  }
}

// Several slots may share a connection: they share one entry, which counts them and keeps the
// lowest slot.
void addConn(LockMgrIndex* index, int32_t conn, int32_t slot) {
  uint32_t i = connHome(index, conn);
  for (; index->conns[i].conn != 0; i = (i + 1) & index->connMask) {
    ConnIndexEntry& e = index->conns[i];
    if (e.conn != conn) continue;
    ++e.count;
    if (slot < e.slot) e.slot = int16_t(slot);
    return;
  }
  index->conns[i] = {conn, int16_t(slot), 1};
}

// Linear probing without tombstones: later entries of the run move up into the gap.
void eraseConn(LockMgrIndex* index, ConnIndexEntry* entry) {
  uint32_t gap = uint32_t(entry - index->conns);
  for (uint32_t j = (gap + 1) & index->connMask; index->conns[j].conn != 0;
       j = (j + 1) & index->connMask) {
    const uint32_t home = connHome(index, index->conns[j].conn);
    // An entry stays if its home lies after the gap, up to j, going round the table. With 16
    // entries, gap 14 and j 1, home 15 stays, while home 14 moves, since a probe from 14 would
    // stop at the gap.
    const bool stays = gap <= j ? (gap < home && home <= j) : (gap < home || home <= j);
    if (stays) continue;
    index->conns[gap] = index->conns[j];
    gap = j;
  }
  index->conns[gap].conn = 0;
}

// The leaving slot's record must already hold its new connection, or the scan below could pick
// that slot again.
void dropConn(LockMgrContext* ctx, int32_t conn) {
  LockMgrIndex* index = ctx->index;
  ConnIndexEntry* e = findConn(index, conn);
  if (e == nullptr) return;
  if (--e->count <= 0) {
    eraseConn(index, e);
    return;
  }
  for (int32_t u = 0; u < ctx->maxUsers; ++u)
    if (ctx->users[u].conn == conn) {
      e->slot = int16_t(u);
      return;
    }
}

void setBit(uint64_t* set, int32_t slot) { set[slot >> 6] |= uint64_t(1) << (slot & 63); }

}  // namespace

LockMgrIndex* engineIndexCreate(int16_t maxUsers) {
  // A power of two, so that connMask can wrap the probes, and at least twice the user limit: 100
  // users get 256 entries.
  uint32_t conns = 16;
  while (conns < 2u * uint32_t(maxUsers)) conns *= 2;
  const size_t words = (size_t(maxUsers) + 63) / 64;
  const size_t bytes = sizeof(LockMgrIndex) + 2 * words * sizeof(uint64_t) +
                       conns * sizeof(ConnIndexEntry) + size_t(maxUsers);
  auto* block = static_cast<uint8_t*>(zpAllocBlock(uint32_t(bytes), 0, ZP_ALLOC_ZEROED, nullptr,
                                                   "lockengine"));
  if (block == nullptr) return nullptr;
  auto* index = reinterpret_cast<LockMgrIndex*>(block);
  uint8_t* p = block + sizeof(LockMgrIndex);
  index->busyUsers = reinterpret_cast<uint64_t*>(p);
  index->holdUsers = index->busyUsers + words;
  index->userWords = int32_t(words);
  p += 2 * words * sizeof(uint64_t);
  index->conns = reinterpret_cast<ConnIndexEntry*>(p);
  index->connMask = conns - 1;
  p += conns * sizeof(ConnIndexEntry);
  // The byte marks come last in the block because they need no alignment.
  index->requestLost = p;
  return index;
}

void engineIndexFree(LockMgrIndex* index) { zpFreeBlock(index, 0); }

void engineIndexRebuild(LockMgrContext* ctx) {
  LockMgrIndex* index = ctx->index;
  std::memset(index->busyUsers, 0, size_t(index->userWords) * sizeof(uint64_t));
  std::memset(index->holdUsers, 0, size_t(index->userWords) * sizeof(uint64_t));
  std::memset(index->conns, 0, (size_t(index->connMask) + 1) * sizeof(ConnIndexEntry));
  for (int32_t u = 0; u < ctx->maxUsers; ++u) {
    const LockMgrUser& user = ctx->users[u];
    // The lost marks are read but not cleared, as they cannot be worked out again from the
    // records.
    if (userTaken(user) && (user.pendingItems != 0 || user.grantedItems != 0 || index->requestLost[u]))
      setBit(index->busyUsers, u);
    if (userTaken(user) && (user.readHoldLimit >= 1 || user.writeHoldLimit >= 1))
      setBit(index->holdUsers, u);
    if (u < ctx->usersInUse && user.conn != 0) addConn(index, user.conn, u);
  }
}

void setUserConn(LockMgrContext* ctx, int32_t slot, int32_t conn) {
  LockMgrUser& user = ctx->users[slot];
  const int32_t old = user.conn;
  if (old == conn) return;
  // Written before dropConn, which searches the records for the slots that still have the old
  // connection.
  user.conn = conn;
  if (old != 0) dropConn(ctx, old);
  if (conn != 0) addConn(ctx->index, conn, slot);
}

void markBusy(LockMgrContext* ctx, int32_t slot) { setBit(ctx->index->busyUsers, slot); }
void markHoldLimit(LockMgrContext* ctx, int32_t slot) { setBit(ctx->index->holdUsers, slot); }

int32_t findUserByConn(LockMgrContext* ctx, int32_t conn) {
  syncHandBuilt(ctx);
  if (conn == 0) {
    // Never a connection id, but a slot without a connection holds 0.
    for (int32_t u = 0; u < ctx->usersInUse; ++u)
      if (ctx->users[u].conn == 0) return u;
    return -1;
  }
  const ConnIndexEntry* e = findConn(ctx->index, conn);
  // The lowest slot decides: if it lies at or beyond usersInUse, no slot in use has this
  // connection.
  return e != nullptr && e->slot < ctx->usersInUse ? e->slot : -1;
}

// Within an entry the first call reads the clock and later calls repeat that value, so the handler
// and the tick after it agree on the time.
uint32_t engineClock(LockMgrContext* ctx) {
  LockMgrIndex* index = ctx->index;
  if (index->clockDepth == 0) return zpClockMs();
  if (!index->clockRead) {
    index->clockNow = zpClockMs();
    index->clockRead = true;
  }
  return index->clockNow;
}

uint32_t engineClockReread(LockMgrContext* ctx) {
  LockMgrIndex* index = ctx->index;
  index->clockNow = zpClockMs();
  // Outside an entry the reading is returned but not kept for later calls.
  index->clockRead = index->clockDepth > 0;
  return index->clockNow;
}

EngineEntry::EngineEntry(LockMgrContext* ctx) : ctx_(ctx) {
  // Only the outermost entry discards the old reading; nested ones go on with the one in force.
  if (ctx->index->clockDepth++ == 0) ctx->index->clockRead = false;
  syncHandBuilt(ctx);
}

// Reads the context, so it must not be destroyed while an entry is open.
EngineEntry::~EngineEntry() { --ctx_->index->clockDepth; }
