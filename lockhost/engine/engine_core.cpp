/*
 * Builds and frees the engine context, and drives it through three entry points: a message, an
 * empty tick and a lost connection. Each entry opens an EngineEntry, so that its steps share one
 * clock reading. A dispatched message goes to its handler from messageTable and is normally
 * followed by a tick, which expires waits, runs the completion pass and ends users whose locks
 * were held too long. Requests that lost a freed file are counted in the index, and that count
 * decides whether an extra completion pass is run.
 */
#include <cstddef>
#include <cstdint>

#include "lock_engine.h"
#include "zeltaplat8.h"

bool terminateRequested = false;

namespace {

void* allocTable(size_t count, size_t size) {
  return zpAllocBlock(uint32_t(count * size), 0, ZP_ALLOC_ZEROED, nullptr, "lockengine");
}

// Also used on a half-built context, so any table pointer may still be null here. The context goes
// last because the other pointers are read from it.
void freeTables(LockMgrContext* ctx) {
  nameTableFree(&ctx->names);
  zpFreeBlock(ctx->queue, 0);
  zpFreeBlock(ctx->groups, 0);
  zpFreeBlock(ctx->files, 0);
  zpFreeBlock(ctx->users, 0);
  zpFreeBlock(ctx->bitmapPool, 0);
  engineIndexFree(ctx->index);
  zpFreeBlock(ctx, 0);
}

// Whether the locks counted under one hold limit have expired; sets *wrapped when
// lastActivity + limit runs past the 32-bit clock.
bool holdExpired(uint32_t lastActivity, int32_t limitSeconds, uint32_t now, bool* wrapped) {
  // 64-bit so that a large limit cannot wrap the product back into range.
  uint64_t t = uint64_t(lastActivity) + uint64_t(uint32_t(limitSeconds)) * 1000u;
  if (t > UINT32_MAX) {
    *wrapped = true;
    return false;
  }
  // Strictly later: with lastActivity 5000 and a limit of 3 seconds, t is 8000, so the locks are
  // still held at 8000 and expired at 8001.
  return t < now;
}

}  // namespace

int lockEngineCreate(LockMgrContext** out, int16_t maxUsers, int16_t maxFiles,
                     int16_t maxQueueEntries, SendReplyFn sendReply, HangUpFn hangUp,
                     DescribeConnFn describeConn) {
  // Negative limits (registry numbers 32768..65535) are refused like zero ones.
  if (maxUsers <= 0 || maxFiles <= 0 || maxQueueEntries <= 0) return ENGINE_BAD_ARGUMENT;
  if (sendReply == nullptr || hangUp == nullptr || describeConn == nullptr)
    return ENGINE_BAD_ARGUMENT;

  // Rounds up to whole bytes: 8 users need 1 byte, 9 need 2.
  const uint16_t userMapBytes = uint16_t((maxUsers - 1) / 8 + 1);
  const uint16_t fileMapBytes = uint16_t((maxFiles - 1) / 8 + 1);
  const size_t poolBytes =
      3 * size_t(fileMapBytes) * size_t(maxUsers) + 2 * size_t(userMapBytes) * size_t(maxFiles);
  // Widened first, since the sum of three int16_t limits can reach 98301.
  const int32_t nameNodes = int32_t(maxUsers) + maxFiles + maxQueueEntries;

  auto* ctx = static_cast<LockMgrContext*>(allocTable(1, sizeof(LockMgrContext)));
  if (ctx == nullptr) return ENGINE_NO_MEMORY;
  ctx->users = static_cast<LockMgrUser*>(allocTable(size_t(maxUsers), sizeof(LockMgrUser)));
  ctx->files = static_cast<LockMgrFile*>(allocTable(size_t(maxFiles), sizeof(LockMgrFile)));
  ctx->groups = static_cast<LockMgrGroup*>(allocTable(size_t(maxUsers), sizeof(LockMgrGroup)));
  ctx->queue =
      static_cast<LockQueueEntry*>(allocTable(size_t(maxQueueEntries), sizeof(LockQueueEntry)));
  ctx->bitmapPool = static_cast<uint8_t*>(allocTable(poolBytes, 1));
  int names = nameTableInit(&ctx->names, nameNodes, uint32_t(nameNodes) * 20u);
  ctx->index = engineIndexCreate(maxUsers);
  // One check covers all the allocations above. On failure *out is left untouched and whatever was
  // obtained is released.
  if (names != 0 || ctx->users == nullptr || ctx->files == nullptr || ctx->groups == nullptr ||
      ctx->queue == nullptr || ctx->bitmapPool == nullptr || ctx->index == nullptr) {
    freeTables(ctx);
    return ENGINE_NO_MEMORY;
  }

  *out = ctx;
  ctx->maxUsers = maxUsers;
  ctx->maxFiles = maxFiles;
  ctx->maxQueueEntries = maxQueueEntries;
  ctx->userMapBytes = userMapBytes;
  ctx->fileMapBytes = fileMapBytes;
  ctx->sendReply = sendReply;
  ctx->hangUp = hangUp;
  ctx->describeConn = describeConn;

  // Zero is a valid index, so the zeroed records need an explicit -1 wherever "none" is meant.
  for (int32_t u = 0; u < maxUsers; ++u) {
    LockMgrUser& user = ctx->users[u];
    user.lockWaitTimeout = 10;
    user.recoveryTarget = -1;
    user.group = -1;
    user.logName = -1;
    ctx->groups[u].name = -1;
    ctx->groups[u].member = -1;
  }
  for (int32_t f = 0; f < maxFiles; ++f) {
    ctx->files[f].name = -1;
    ctx->files[f].lockState = 'f';
    ctx->files[f].queueHead = -1;
  }
  for (int32_t e = 0; e < maxQueueEntries - 1; ++e) {
    ctx->queue[e].type = 'f';
    ctx->queue[e].user = -1;
    ctx->queue[e].next = int16_t(e + 1);
  }
  // Ends the free chain that starts at entry 0. With a single entry the loop above does not run
  // and entry 0 is the whole chain.
  ctx->queue[maxQueueEntries - 1].next = -1;
  ctx->freeQueueHead = 0;

  // Hands out the pool in the same proportions as poolBytes: three file maps per user, then two
  // user maps per file. With 20 users and 10 files the maps take 3 and 2 bytes, so 120 + 60 = 180
  // bytes are used exactly.
  uint8_t* map = ctx->bitmapPool;
  for (int32_t u = 0; u < maxUsers; ++u) {
    ctx->users[u].openFiles = map;
    ctx->users[u].lockedFiles = map + fileMapBytes;
    ctx->users[u].requestedFiles = map + 2 * fileMapBytes;
    map += 3 * fileMapBytes;
  }
  for (int32_t f = 0; f < maxFiles; ++f) {
    ctx->files[f].openers = map;
    ctx->files[f].lockers = map + userMapBytes;
    map += 2 * userMapBytes;
  }

  for (int32_t f = 0; f < maxFiles; ++f) ctx->files[f].changeCounter = freshChangeCounter();
  return ENGINE_OK;
}

void lockEngineDestroy(LockMgrContext* ctx) { freeTables(ctx); }

namespace {

int tick(LockMgrContext* ctx) {
  const uint32_t now = engineClock(ctx);
  LockMgrIndex* index = ctx->index;

  // Only users with a request in progress can have a wait to expire.
  for (int32_t u = nextUser(index->busyUsers, 0, ctx->usersInUse); u < ctx->usersInUse;
       u = nextUser(index->busyUsers, u + 1, ctx->usersInUse)) {
    LockMgrUser& user = ctx->users[u];
    if (!userTaken(user)) continue;
    // The unsigned difference stays right when the clock wraps between the two readings. A wait
    // begun at 1000 with a time-out of 10 expires at 11000. A time-out of zero or less never
    // expires here; waitStart 0 marks a wait that has run out.
    if (user.pendingItems != 0 && user.lockWaitTimeout > 0 && user.waitStart != 0 &&
        (now - user.waitStart) / 1000u >= uint32_t(user.lockWaitTimeout))
      user.waitStart = 0;
  }

  // Runs after the loop above, so a wait that has just expired is seen in this same tick.
  completionPass(ctx);

  // Only users with a hold limit; terminateUser may lower usersInUse, so the bound is read
  // afresh each round.
  for (int32_t u = nextUser(index->holdUsers, 0, ctx->usersInUse); u < ctx->usersInUse;
       u = nextUser(index->holdUsers, u + 1, ctx->usersInUse)) {
    LockMgrUser& user = ctx->users[u];
    // The set may hold users without a limit; their bits are dropped here, on the walk, rather
    // than when the limit goes away.
    if (!userTaken(user) || (user.readHoldLimit < 1 && user.writeHoldLimit < 1)) {
      unmarkUser(index->holdUsers, u);
      continue;
    }
    // The clock has wrapped since the last activity, so the hold period starts again from the
    // present reading.
    if (now < user.lastActivity) {
      user.lastActivity = now;
      continue;
    }
    // A user with a request in progress is not ended for holding locks.
    if (user.pendingItems != 0 || user.grantedItems != 0) continue;

    int32_t r = 0, w = 0, x = 0;
    for (int32_t f = bitmapNext(user.lockedFiles, 0, ctx->filesInUse); f < ctx->filesInUse;
         f = bitmapNext(user.lockedFiles, f + 1, ctx->filesInUse)) {
      switch (ctx->files[f].lockState) {
        case 'r': case 'R': ++r; break;
        case 'w': ++w; break;
        case 'x': case 'X': ++x; break;
        default: break;
      }
    }
    // One file in state 'x' or 'X' exempts the user from both hold limits.
    if (x > 0) continue;
    // A kind of lock without a limit is left out of the decision, so the other kind decides alone.
    if (user.readHoldLimit < 1) r = 0;
    if (user.writeHoldLimit < 1) w = 0;

    bool wrapped = false;
    bool readExpired = r > 0 && holdExpired(user.lastActivity, user.readHoldLimit, now, &wrapped);
    bool writeExpired =
        !wrapped && w > 0 && holdExpired(user.lastActivity, user.writeHoldLimit, now, &wrapped);
    // The deadline lies beyond the 32-bit clock and could never be passed, so the period is
    // restarted instead.
    if (wrapped) {
      user.lastActivity = now;
      continue;
    }
    // With both kinds held, both limits must have run out: limits of 5 and 20 seconds end the user
    // only after 20.
    bool expired = r > 0 && w > 0 ? readExpired && writeExpired : readExpired || writeExpired;
    if (expired) terminateUser(ctx, u, TERMINATE_FORCED);
  }
  // A request that lost its file with an ended user is answered now, not a tick later.
  if (index->lostRequests > 0) completionPass(ctx);
  return 0;
}

}  // namespace

// The body belongs to this call from the start: it is freed on each refusal here, and otherwise
// passes to the handler. Handlers without needsSlot get the connection id in place of the slot.
int lockEngineDispatch(LockMgrContext* ctx, int32_t slot, int32_t conn, int32_t type, void* body,
                       int32_t length) {
  if (type < 0 || type >= kMessageTypeCount || messageTable[type].handler == nullptr) {
    zpMsgFree(body);
    return ENGINE_BAD_TYPE;
  }
  const MessageTableEntry& entry = messageTable[type];
  if (entry.needsSlot &&
      (slot < 0 || slot >= ctx->maxUsers || ctx->users[slot].state == USER_FREE)) {
    zpMsgFree(body);
    return ENGINE_NO_SLOT;
  }
  EngineEntry scope(ctx);
  entry.handler(ctx, entry.needsSlot ? slot : conn, body, length);
  if (entry.needsSlot) ctx->users[slot].lastActivity = engineClock(ctx);
  // A requested termination skips the tick, so no waits or hold limits are processed after it.
  if (terminateRequested) return ENGINE_TERMINATE;
  return tick(ctx);
}

int lockEngineTick(LockMgrContext* ctx) {
  EngineEntry scope(ctx);
  return tick(ctx);
}

// A slot of -1 means that no user has the connection, as findUserByConn reports it. Ending a user
// can free files that others were waiting for; their requests are answered before returning.
int connectionLost(LockMgrContext* ctx, int32_t slot) {
  EngineEntry scope(ctx);
  if (slot != -1) terminateUser(ctx, slot, TERMINATE_ABNORMAL);
  if (ctx->index->lostRequests > 0) completionPass(ctx);
  return 0;
}

void markRequestLost(LockMgrContext* ctx, int32_t slot) {
  LockMgrIndex* index = ctx->index;
  markBusy(ctx, slot);
  // A request can lose several files, but it is counted once, so lostRequests stays equal to the
  // number of set marks.
  if (index->requestLost[slot] != 0) return;
  index->requestLost[slot] = 1;
  ++index->lostRequests;
}

void clearRequestLost(LockMgrContext* ctx, int32_t slot) {
  LockMgrIndex* index = ctx->index;
  if (index->requestLost[slot] == 0) return;
  index->requestLost[slot] = 0;
  --index->lostRequests;
}

// Takes over the body and frees it whether or not the send succeeds. A nonzero send result ends
// the user, so the caller must read the slot afresh afterwards.
void replyToUser(LockMgrContext* ctx, int32_t slot, void* body, int32_t length, int32_t status) {
  if (ctx->sendReply(ctx, ctx->users[slot].conn, body, length, status) != 0)
    terminateUser(ctx, slot, TERMINATE_ABNORMAL);
  if (body != nullptr) zpMsgFree(body);
}

// There is no user to end here, so the send result is ignored; the body is freed as in
// replyToUser.
void replyToConn(LockMgrContext* ctx, int32_t conn, void* body, int32_t length, int32_t status) {
  ctx->sendReply(ctx, conn, body, length, status);
  if (body != nullptr) zpMsgFree(body);
}
