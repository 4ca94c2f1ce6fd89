// Grant and completion passes, and the operations that change a file's lock and token.
#include <cstring>

#include "lock_engine.h"
#include "wire.h"
#include "zeltaplat8.h"

namespace {

bool holdsLock(const LockMgrContext* ctx, int32_t user, int32_t file) {
  return bitmapTest(ctx->users[user].lockedFiles, file);
}

bool noLockers(const LockMgrContext* ctx, int32_t file) {
  return bitmapEmpty(ctx->files[file].lockers, ctx->userMapBytes) != 0;
}

// No user but `user` holds a lock on the file.
bool onlyLocker(const LockMgrContext* ctx, int32_t file, int32_t user) {
  const uint8_t* lockers = ctx->files[file].lockers;
  for (int32_t b = 0; b < ctx->userMapBytes; ++b) {
    uint8_t byte = lockers[b];
    if (b == user / 8) byte &= uint8_t(~(1u << (7 - user % 8)));
    if (byte != 0) return false;
  }
  return true;
}

int16_t readAsLock(int16_t type) {
  if (type == 'W') return 'w';
  if (type == 'X') return 'x';
  return type;
}

// Grants the 'r' entries of users up to `user` in the run of 'r' entries behind `head`.
void grantReadRun(LockMgrContext* ctx, int32_t file, int32_t head, int32_t user) {
  int16_t prev = static_cast<int16_t>(head);
  int16_t e = ctx->queue[head].next;
  while (e != -1 && ctx->queue[e].type == 'r') {
    int16_t next = ctx->queue[e].next;
    if (ctx->queue[e].user <= user) {
      grantLock(ctx, ctx->queue[e].user, file, 'r');
      ctx->queue[prev].next = next;
      queueEntryFree(ctx, e);
    } else {
      prev = e;
    }
    e = next;
  }
}

enum class Step { Next, Stop };

// The head of file j's queue for the walk of user i. Another user's head is passed over only
// where i already holds a lock on the file.

Step tryHead(LockMgrContext* ctx, int32_t i, int32_t j) {
  LockMgrFile& file = ctx->files[j];
  if (file.queueHead == -1) return Step::Next;
  int16_t e = file.queueHead;
  const LockQueueEntry& entry = ctx->queue[e];
  if (entry.user != i) {
    if (entry.type == 'z' && file.tokenTaken == 1 && file.tokenHolder != i) return Step::Stop;
    return holdsLock(ctx, i, j) ? Step::Next : Step::Stop;
  }
  int16_t t = readAsLock(entry.type);
  int16_t s = file.lockState;
  if (t == 'z') {
    if (file.tokenTaken != 0 && file.tokenHolder != i) return Step::Stop;
    grantToken(ctx, i, j);
  } else if ((s == 'w' || s == 'x') && holdsLock(ctx, i, j)) {
    grantLock(ctx, i, j, t);
  } else if ((s == 'f' || s == 'r' || s == 'R') && t == 'r') {
    grantLock(ctx, i, j, 'r');
    grantReadRun(ctx, j, e, i);
  } else if ((s == 'f' || s == 'r') && t == 'R') {
    grantLock(ctx, i, j, 'R');
  } else if (s == 'f' && (t == 'w' || t == 'x')) {
    grantLock(ctx, i, j, t);
  } else if (s == 'r' && (t == 'w' || t == 'x') && onlyLocker(ctx, j, i)) {
    grantLock(ctx, i, j, t);
  } else {
    return Step::Stop;
  }
  file.queueHead = ctx->queue[e].next;
  queueEntryFree(ctx, e);
  return Step::Next;
}

void walkUser(LockMgrContext* ctx, int32_t i) {
  const uint8_t* requested = ctx->users[i].requestedFiles;
  for (int32_t j = bitmapNext(requested, 0, ctx->filesInUse); j < ctx->filesInUse;
       j = bitmapNext(requested, j + 1, ctx->filesInUse))
    if (tryHead(ctx, i, j) == Step::Stop) return;
}

}  // namespace

void grantPass(LockMgrContext* ctx) {
  syncHandBuilt(ctx);
  const uint64_t* busy = ctx->index->busyUsers;
  for (int32_t i = nextUser(busy, 0, ctx->usersInUse); i < ctx->usersInUse;
       i = nextUser(busy, i + 1, ctx->usersInUse)) {
    const LockMgrUser& user = ctx->users[i];
    if (!userTaken(user) || user.pendingItems == 0) continue;
    walkUser(ctx, i);
  }
}

void completionPass(LockMgrContext* ctx) {
  syncHandBuilt(ctx);
  LockMgrIndex* index = ctx->index;
  int32_t timedOut = 0;
  for (;;) {
    // Every slot is read afresh: a failed send ends its user and may run a grant pass.
    for (int32_t i = nextUser(index->busyUsers, 0, ctx->usersInUse); i < ctx->usersInUse;
         i = nextUser(index->busyUsers, i + 1, ctx->usersInUse)) {
      LockMgrUser& user = ctx->users[i];
      const bool lost = index->requestLost[i] != 0;
      if (!userTaken(user) || (!lost && user.pendingItems == 0 && user.grantedItems == 0)) {
        unmarkUser(index->busyUsers, i);
        clearRequestLost(ctx, i);  // a free slot has no request to answer
        continue;
      }
      // A user without a connection (dead, zombie) is not answered: a send to connection 0
      // would fail and end the user once more. Its request ends all the same.
      const bool answerable = user.conn != 0;
      if (!lost && user.pendingItems == 0 && user.grantedItems != 0) {
        if (answerable) ctx->grantedItemCount += user.grantedItems;
        user.waitStart = 0;
        user.grantedItems = 0;
        if (answerable) sendGrantReply(ctx, i, LMSTAT_OK);
        std::memset(user.requestedFiles, 0, ctx->fileMapBytes);
      } else if (lost ||
                 (user.pendingItems != 0 && user.lockWaitTimeout >= 0 && user.waitStart == 0)) {
        clearRequestLost(ctx, i);
        ctx->timedOutItemCount += releaseGrantedOnTimeout(ctx, i);
        ctx->timedOutItemCount += removeQueuedEntries(ctx, i);
        std::memset(user.requestedFiles, 0, ctx->fileMapBytes);
        user.pendingItems = 0;
        user.grantedItems = 0;
        if (answerable) replyToUser(ctx, i, nullptr, 0, LMSTAT_TIMEOUT);
        ++timedOut;
      }
    }
    if (timedOut > 0) grantPass(ctx);
    // A failed send can end a user and lose the request of a slot this round has passed.
    if (timedOut == 0 && index->lostRequests == 0) return;
    if (timedOut > 0) --timedOut;
  }
}

void grantLock(LockMgrContext* ctx, int32_t user, int32_t file, int32_t lockType) {
  LockMgrFile& f = ctx->files[file];
  LockMgrUser& u = ctx->users[user];
  bitmapSet(f.lockers, user);
  bitmapSet(u.lockedFiles, file);
  if (f.lockState != 'R') f.lockState = static_cast<int16_t>(lockType);
  if (lockType == 'R') f.rHolder = static_cast<int16_t>(user);
  --u.pendingItems;
  ++u.grantedItems;
}

void grantToken(LockMgrContext* ctx, int32_t user, int32_t file) {
  ctx->files[file].tokenTaken = 1;
  ctx->files[file].tokenHolder = static_cast<int16_t>(user);
  --ctx->users[user].pendingItems;
  ++ctx->users[user].grantedItems;
}

void releaseLock(LockMgrContext* ctx, int32_t user, int32_t file) {
  LockMgrFile& f = ctx->files[file];
  bitmapClear(f.lockers, user);
  bitmapClear(ctx->users[user].lockedFiles, file);
  bool empty = noLockers(ctx, file);
  if (f.lockState == 'R' && !empty) {
    if (f.rHolder == user) {
      f.lockState = 'r';
      f.rHolder = -1;
    }
    return;
  }
  if (empty) {
    f.lockState = 'f';
    ++ctx->fileFreedCount;
  }
}

void releaseToken(LockMgrContext* ctx, int32_t user, int32_t file) {
  (void)user;
  ctx->files[file].tokenTaken = 0;
  ctx->files[file].tokenHolder = -1;
}

void sendGrantReply(LockMgrContext* ctx, int32_t user, int32_t status) {
  const uint8_t* requested = ctx->users[user].requestedFiles;
  const int32_t files = ctx->filesInUse;
  int32_t k = bitmapCount(requested, files);
  if (k == 0) {
    replyToUser(ctx, user, nullptr, 0, status);
  } else {
    int32_t length = 8 * k + 4;
    uint8_t* body = static_cast<uint8_t*>(zpMsgAlloc(length));
    if (body == nullptr) {
      // The items stay granted; a repeated request is granted again at once.
      replyToUser(ctx, user, nullptr, 0, LMSTAT_REFUSED);
    } else {
      writeInt32(body, k);
      uint8_t* p = body + 4;
      for (int32_t j = bitmapNext(requested, 0, files); j < files;
           j = bitmapNext(requested, j + 1, files)) {
        LockMgrFile& f = ctx->files[j];
        writeInt32(p, j);
        writeInt32(p + 4, f.changeCounter);
        p += 8;
        int16_t s = f.lockState;
        if (s == 'R' || s == 'w' || s == 'x' || s == 'X')
          f.changeCounter = f.changeCounter == INT32_MAX ? 0 : f.changeCounter + 1;
      }
      replyToUser(ctx, user, body, length, status);
    }
  }
  ctx->users[user].lastActivity = engineClock(ctx);
}

int32_t releaseGrantedOnTimeout(LockMgrContext* ctx, int32_t user) {
  LockMgrUser& u = ctx->users[user];
  int32_t released = 0;
  for (int32_t j = bitmapNext(u.requestedFiles, 0, ctx->filesInUse); j < ctx->filesInUse;
       j = bitmapNext(u.requestedFiles, j + 1, ctx->filesInUse)) {
    if (!bitmapTest(u.lockedFiles, j)) continue;
    int16_t e = ctx->files[j].queueHead;
    while (e != -1 && ctx->queue[e].user != user) e = ctx->queue[e].next;
    if (e != -1 && (ctx->queue[e].type == 'W' || ctx->queue[e].type == 'X')) continue;
    releaseLock(ctx, user, j);
    --u.grantedItems;
    ++released;
  }
  return released;
}

int32_t removeQueuedEntries(LockMgrContext* ctx, int32_t user) {
  LockMgrUser& u = ctx->users[user];
  int32_t removed = 0;
  for (int32_t j = bitmapNext(u.requestedFiles, 0, ctx->filesInUse); j < ctx->filesInUse;
       j = bitmapNext(u.requestedFiles, j + 1, ctx->filesInUse)) {
    int16_t* link = &ctx->files[j].queueHead;
    while (*link != -1) {
      int16_t e = *link;
      if (ctx->queue[e].user != user) {
        link = &ctx->queue[e].next;
        continue;
      }
      *link = ctx->queue[e].next;
      queueEntryFree(ctx, e);
      ++removed;
      if (--u.pendingItems == 0) return removed;
    }
  }
  return removed;
}

void queueEntryFree(LockMgrContext* ctx, int32_t entry) {
  ctx->queue[entry].next = ctx->freeQueueHead;
  ctx->freeQueueHead = static_cast<int16_t>(entry);
}
