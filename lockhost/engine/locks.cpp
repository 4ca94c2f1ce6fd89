// Lock requests, free locks and token give-back, and the queue operations of a lock request.
#include <cstring>

#include "lock_engine.h"
#include "wire.h"
#include "zeltaplat8.h"

namespace {

// A lock body holds the int16 item count at offset 0, the read and write hold limits as int32 at 4
// and 8, then the items; item 2 starts at 12 + 4 * 2 = 20.
constexpr int32_t kLockHeaderBytes = 12;
constexpr int32_t kLockItemBytes = 4;

struct LockItem {
  int16_t file;
  int16_t type;
};

LockItem readItem(const uint8_t* body, int32_t i) {
  const uint8_t* p = body + kLockHeaderBytes + kLockItemBytes * i;
  return {readInt16(p), readInt16(p + 2)};
}

bool holdsLock(const LockMgrContext* ctx, int32_t user, int32_t file) {
  return bitmapTest(ctx->files[file].lockers, user);
}

// A lock is recorded twice, by user in the file's lockers and by file in the user's lockedFiles;
// both bits are set together so that the two views agree.
void setLockBits(LockMgrContext* ctx, int32_t user, int32_t file) {
  bitmapSet(ctx->files[file].lockers, user);
  bitmapSet(ctx->users[user].lockedFiles, file);
}

// Turns the type a holder asks for into its queued form, 'w' into 'W' and 'x' into 'X';
// isUpgradeEntry relies on the upper case to tell an upgrade from a first request.
int16_t upperCase(int16_t type) {
  return (type >= 'a' && type <= 'z') ? int16_t(type - 'a' + 'A') : type;
}

bool isUpgradeEntry(int16_t type) { return type == 'W' || type == 'X'; }

// Another user that is not dead has the file open.
bool openedByOther(const LockMgrContext* ctx, int32_t user, int32_t file) {
  for (int32_t i = 0; i < ctx->usersInUse; ++i) {
    const LockMgrUser& other = ctx->users[i];
    // usersInUse bounds the slot numbers, so a free slot below it has to be skipped by its empty
    // user id.
    if (i == user || !userTaken(other) || other.state == USER_DEAD) continue;
    if (bitmapTest(ctx->files[file].openers, i)) return true;
  }
  return false;
}

// 'W' and 'X' are left out: applyItem makes them for the queue, and a request that sends them
// itself is refused.
bool knownItemType(int16_t type) {
  return type == 'r' || type == 'R' || type == 'w' || type == 'x' || type == 'z' || type == 'd';
}

// The status of the first item that refuses the request, or LMSTAT_OK.
int32_t checkItems(const LockMgrContext* ctx, int32_t u, const uint8_t* body, int32_t n) {
  // Nothing is changed during this pass, so a refusal at a later item leaves no trace of the
  // earlier ones.
  for (int32_t i = 0; i < n; ++i) {
    LockItem item = readItem(body, i);
    // A freed slot below filesInUse names no file: locking it would lock nothing and
    // leave a lock or queue entry behind on a slot that the next opener takes over.
    if (item.file < 0 || item.file >= ctx->filesInUse || ctx->files[item.file].name == -1)
      return LMSTAT_BAD_FILE;
    // Only the six item types have grant rules; any other would become the file's lock state.
    if (!knownItemType(item.type)) return LMSTAT_REFUSED;
    if (item.type == 'z') continue;
    if (item.type == 'd' && openedByOther(ctx, u, item.file)) return LMSTAT_REFUSED;
    const LockMgrFile& file = ctx->files[item.file];
    // Two holders of 'r' that both queue an upgrade would each wait for the other to let go. If
    // user 1's 'W' is at the head, user 2's 'w' is therefore refused, while its 'r' passes this
    // test.
    if (holdsLock(ctx, u, item.file) && file.lockState == 'r' && item.type != 'r' &&
        item.type != 'R' && file.queueHead != -1 &&
        isUpgradeEntry(ctx->queue[file.queueHead].type))
      return LMSTAT_REFUSED;
  }
  return LMSTAT_OK;
}

// The caller must have made sure of a free entry, since a -1 from queueEntryAlloc is not tested
// here; handleLock does so for all n items beforehand.
void queueItem(LockMgrContext* ctx, int32_t u, int32_t file, int16_t type,
               void (*insert)(LockMgrContext*, int32_t, int32_t)) {
  int32_t e = queueEntryAlloc(ctx);
  ctx->queue[e].type = type;
  ctx->queue[e].user = static_cast<int16_t>(u);
  insert(ctx, file, e);
}

// Settles one checked item, either at once or through a queue entry. An immediate grant moves one
// from pendingItems to grantedItems, so their sum stays at the request's item count.
void applyItem(LockMgrContext* ctx, int32_t u, LockItem item) {
  LockMgrUser& user = ctx->users[u];
  LockMgrFile& file = ctx->files[item.file];
  bitmapSet(user.requestedFiles, item.file);
  bool holder = holdsLock(ctx, u, item.file);
  if (holder && file.lockState == 'r' && item.type != 'r' && item.type != 'R' &&
      item.type != 'z') {
    queueItem(ctx, u, item.file, upperCase(item.type), queueInsertFront);
  } else if (holder && (file.lockState == 'w' || file.lockState == 'R') && item.type == 'r') {
    // Stepping down to 'r' needs no wait: the user already holds the file, so its state just
    // changes.
    file.lockState = 'r';
    setLockBits(ctx, u, item.file);
    --user.pendingItems;
    ++user.grantedItems;
  } else if (item.type == 'd') {
    // checkItems has refused 'd' if another user that is not dead has the file open, so this grant
    // skips the queue.
    file.lockState = 'X';
    setLockBits(ctx, u, item.file);
    --user.pendingItems;
    ++user.grantedItems;
  } else if (item.type == 'R') {
    queueItem(ctx, u, item.file, item.type, queueInsertR);
  } else if (item.type == 'z') {
    queueItem(ctx, u, item.file, item.type, queueInsertZ);
  } else {
    queueItem(ctx, u, item.file, item.type, queueInsertTail);
  }
}

bool inFileRange(const LockMgrContext* ctx, int32_t file) {
  return file >= 0 && file < ctx->filesInUse;
}

}  // namespace

void handleLock(LockMgrContext* ctx, int32_t slot, void* body, int32_t length) {
  const uint8_t* bytes = static_cast<const uint8_t*>(body);
  int32_t n = length >= 2 ? readInt16(bytes) : 0;
  // A negative count is sized as 0 items here and later answered LMSTAT_NO_QUEUE, because
  // queueEntriesAvailable rejects it. With n = 3 the body needs 12 + 4 * 3 = 24 bytes.
  if (length < kLockHeaderBytes || length < kLockHeaderBytes + kLockItemBytes * (n > 0 ? n : 0)) {
    zpMsgFree(body);
    replyToUser(ctx, slot, nullptr, 0, LMSTAT_REFUSED);
    return;
  }
  if (recoveryGate(ctx, slot, LMSG_LOCK) != 0) {
    zpMsgFree(body);
    return;
  }
  LockMgrUser& user = ctx->users[slot];
  // Overwriting the counts of a request still in progress would strand its queue entries.
  if (user.pendingItems != 0 || user.grantedItems != 0) {
    zpMsgFree(body);
    replyToUser(ctx, slot, nullptr, 0, LMSTAT_REFUSED);
    return;
  }
  user.readHoldLimit = readInt32(bytes + 4);
  user.writeHoldLimit = readInt32(bytes + 8);
  if (user.readHoldLimit >= 1 || user.writeHoldLimit >= 1) markHoldLimit(ctx, slot);

  // One entry per item is the worst case; items granted at once use none.
  const int32_t status =
      queueEntriesAvailable(ctx, n) ? checkItems(ctx, slot, bytes, n) : LMSTAT_NO_QUEUE;
  if (status != LMSTAT_OK) {
    // A negative count refuses no items.
    if (n > 0) ctx->refusedItemCount += n;
    zpMsgFree(body);
    replyToUser(ctx, slot, nullptr, 0, status);
    return;
  }
  if (n == 0) {
    // Nothing to grant or wait for; answered like a free of no files.
    zpMsgFree(body);
    replyToUser(ctx, slot, nullptr, 0, LMSTAT_OK);
    return;
  }

  // Must be set before applyItem runs, which counts it down for items granted at once.
  user.pendingItems = static_cast<int16_t>(n);
  markBusy(ctx, slot);
  for (int32_t i = 0; i < n; ++i) applyItem(ctx, slot, readItem(bytes, i));
  zpMsgFree(body);
  grantPass(ctx);
  // grantPass never sends, so the slot is still this user's.
  if (user.lockWaitTimeout > 0) {
    // Zero is not stored as a start time: the clock is read again until it gives another value.
    uint32_t now = engineClock(ctx);
    while (now == 0) now = engineClockReread(ctx);
    user.waitStart = now;
  }
  completionPass(ctx);
}

void handleFree(LockMgrContext* ctx, int32_t slot, void* body, int32_t length) {
  const uint8_t* bytes = static_cast<const uint8_t*>(body);
  int32_t n = length >= 2 ? readInt16(bytes) : 0;
  if (length < 2 || (n > 0 && length < 2 + 2 * n)) {
    zpMsgFree(body);
    replyToUser(ctx, slot, nullptr, 0, LMSTAT_REFUSED);
    return;
  }

  uint8_t* reply = nullptr;
  int32_t replyLength = 0;
  int32_t status = LMSTAT_OK;
  if (n >= 1) {
    // Four bytes for the count, then a file number and a change counter per file: 3 files give 8 *
    // 3 + 4 = 28 bytes.
    replyLength = 8 * n + 4;
    reply = static_cast<uint8_t*>(zpMsgAlloc(replyLength));
    if (reply == nullptr) {
      // The locks are still released below; the caller just gets no list of counters.
      status = LMSTAT_REFUSED;
      replyLength = 0;
    } else {
      writeInt32(reply, n);
    }
  }
  for (int32_t i = 0; i < n; ++i) {
    int16_t file = readInt16(bytes + 2 + 2 * i);
    const bool known = inFileRange(ctx, file);
    if (known) releaseLock(ctx, slot, file);
    if (reply != nullptr) {
      writeInt32(reply + 4 + 8 * i, file);
      // Read after releaseLock, so a change made there is included; -1 marks a file number out of
      // range.
      writeInt32(reply + 8 + 8 * i, known ? ctx->files[file].changeCounter : -1);
    }
  }
  zpMsgFree(body);

  grantPass(ctx);
  // Sent ahead of the completion pass, so the user who frees is answered before that pass answers
  // waiting requests.
  replyToUser(ctx, slot, reply, replyLength, status);
  completionPass(ctx);
}

// A short body, a file out of range and a token held by someone else all get LMSTAT_NO_TOKEN and
// change nothing.
void handleReleaseToken(LockMgrContext* ctx, int32_t slot, void* body, int32_t length) {
  int32_t status = LMSTAT_NO_TOKEN;
  if (length >= 2) {
    int16_t f = readInt16(static_cast<const uint8_t*>(body));
    if (inFileRange(ctx, f) && ctx->files[f].tokenTaken && ctx->files[f].tokenHolder == slot) {
      releaseToken(ctx, slot, f);
      status = LMSTAT_OK;
    }
  }
  zpMsgFree(body);
  replyToUser(ctx, slot, nullptr, 0, status);
}

// Walks the free list without taking anything. With one free entry and n = 2, the second step
// meets -1 and gives false; n = 0 succeeds.
bool queueEntriesAvailable(LockMgrContext* ctx, int32_t n) {
  if (n < 0) return false;
  int32_t e = ctx->freeQueueHead;
  for (int32_t i = 0; i < n; ++i) {
    if (e == -1) return false;
    e = ctx->queue[e].next;
  }
  return true;
}

// The entry's next still points into the free list until an insert function overwrites it.
int32_t queueEntryAlloc(LockMgrContext* ctx) {
  int32_t e = ctx->freeQueueHead;
  if (e == -1) return -1;
  ctx->freeQueueHead = ctx->queue[e].next;
  return e;
}

void queueInsertFront(LockMgrContext* ctx, int32_t file, int32_t entry) {
  ctx->queue[entry].next = ctx->files[file].queueHead;
  ctx->files[file].queueHead = static_cast<int16_t>(entry);
}

void queueInsertTail(LockMgrContext* ctx, int32_t file, int32_t entry) {
  // The link is the field to change, either the file's head or the last entry's next, so an empty
  // queue needs no case of its own.
  int16_t* link = &ctx->files[file].queueHead;
  while (*link != -1) link = &ctx->queue[*link].next;
  *link = static_cast<int16_t>(entry);
  ctx->queue[entry].next = -1;
}

namespace {

// Inserts behind the leading run of entries whose type `inRun` accepts, or at the head when the
// queue does not start with such a run.
void insertBehindRun(LockMgrContext* ctx, int32_t file, int32_t entry, bool (*inRun)(int16_t)) {
  int16_t* link = &ctx->files[file].queueHead;
  while (*link != -1 && inRun(ctx->queue[*link].type)) link = &ctx->queue[*link].next;
  ctx->queue[entry].next = *link;
  *link = static_cast<int16_t>(entry);
}

bool tokenOrR(int16_t type) { return type == 'R' || type == 'z'; }
bool token(int16_t type) { return type == 'z'; }

}  // namespace

// With z, R, r waiting, a new 'R' gives z, R, R, r.
void queueInsertR(LockMgrContext* ctx, int32_t file, int32_t entry) {
  insertBehindRun(ctx, file, entry, tokenOrR);
}

// With z, R, r waiting, a new 'z' gives z, z, R, r.
void queueInsertZ(LockMgrContext* ctx, int32_t file, int32_t entry) {
  insertBehindRun(ctx, file, entry, token);
}
