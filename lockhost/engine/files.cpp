// Open files, close files, lock-wait time-out and notifications.
#include <cstring>

#include "lock_engine.h"
#include "wire.h"
#include "zeltaplat8.h"

namespace {

constexpr int32_t kOpenHeaderBytes = 4;
constexpr int32_t kMaxNameLength = 255;
constexpr int32_t kNotifyPathBytes = 48;
constexpr int32_t kNotifyHeaderBytes = 52;

// The front-coded names of an open request, decoded one at a time inside the received bytes.
class NameReader {
 public:
  enum Result { kName, kBadName, kTruncated };

  NameReader(const uint8_t* body, int32_t length) : body_(body), length_(length) {}

  Result next() {
    if (pos_ >= length_) return kTruncated;
    const int32_t keep = int8_t(body_[pos_]);
    const auto* suffix = reinterpret_cast<const char*>(body_ + pos_ + 1);
    const void* end = std::memchr(suffix, '\0', size_t(length_ - pos_ - 1));
    if (end == nullptr) return kTruncated;
    const int32_t suffixLength = int32_t(static_cast<const char*>(end) - suffix);
    pos_ += suffixLength + 2;
    if (keep < 0 || keep > previousLength_) return kBadName;
    const int32_t total = keep + suffixLength;
    if (total == 0 || total > kMaxNameLength) return kBadName;
    std::memcpy(name_ + keep, suffix, size_t(suffixLength));
    name_[total] = '\0';
    previousLength_ = total;
    return kName;
  }

  const char* name() const { return name_; }

 private:
  const uint8_t* body_;
  int32_t length_;
  int32_t pos_ = kOpenHeaderBytes;
  int32_t previousLength_ = 0;
  char name_[kMaxNameLength + 1] = {};
};

int32_t findFileByName(const LockMgrContext* ctx, int32_t name) {
  if (name == -1) return -1;
  for (int32_t f = 0; f < ctx->filesInUse; ++f)
    if (ctx->files[f].name == name) return f;
  return -1;
}

// LMSTAT_OK when the user may open the existing file.
int32_t openCheck(const LockMgrContext* ctx, int32_t slot, int32_t file, int16_t mode) {
  const LockMgrFile& f = ctx->files[file];
  if (mode == 'x' || f.lockState == 'X') return LMSTAT_REFUSED;
  if (f.group != ctx->users[slot].group) return LMSTAT_OTHER_GROUP;
  return LMSTAT_OK;
}

int32_t freeFileSlots(const LockMgrContext* ctx) {
  int32_t count = ctx->maxFiles - ctx->filesInUse;
  for (int32_t f = 0; f < ctx->filesInUse; ++f)
    if (ctx->files[f].name == -1) ++count;
  return count;
}

void fillNewFile(LockMgrContext* ctx, int32_t file, int32_t name, int32_t group, int16_t mode) {
  LockMgrFile& f = ctx->files[file];
  f.name = name;
  f.group = int16_t(group);
  f.lockState = mode == 'x' ? 'X' : 'f';
  f.changeCounter = freshChangeCounter();
  std::memset(f.openers, 0, ctx->userMapBytes);
  std::memset(f.lockers, 0, ctx->userMapBytes);
}

// A file whose last opener has gone keeps nothing for the next path in its slot: queued entries
// go back to the free list, locks and the token are dropped, and every request in progress that
// names the file can no longer complete; the next completion pass answers it LMSTAT_TIMEOUT,
// whatever its time-out. The closer's own entries are withdrawn the way removeQueuedEntries
// removes them; a request of the closer left with no item at all is answered LMSTAT_TIMEOUT too.
// A free slot's leftover request counts are nobody's request.
void clearFreedFile(LockMgrContext* ctx, int32_t closer, int32_t file) {
  LockMgrFile& f = ctx->files[file];
  LockMgrUser& closing = ctx->users[closer];
  const bool closerBusy = closing.pendingItems != 0 || closing.grantedItems != 0;
  while (f.queueHead != -1) {
    const int16_t e = f.queueHead;
    f.queueHead = ctx->queue[e].next;
    if (ctx->queue[e].user == closer) --ctx->users[closer].pendingItems;
    queueEntryFree(ctx, e);
  }
  f.tokenTaken = 0;
  f.tokenHolder = -1;
  for (int32_t u = 0; u < ctx->usersInUse; ++u) {
    LockMgrUser& user = ctx->users[u];
    if (bitmapTest(f.lockers, u)) {
      bitmapClear(f.lockers, u);
      bitmapClear(user.lockedFiles, file);
    }
    if (!bitmapTest(user.requestedFiles, file)) continue;
    bitmapClear(user.requestedFiles, file);
    if (u == closer || !userTaken(user) || (user.pendingItems == 0 && user.grantedItems == 0))
      continue;
    if (user.pendingItems == 0) {
      --user.grantedItems;
      ++user.pendingItems;
    }
    user.waitStart = 0;
    markRequestLost(ctx, u);
  }
  if (closerBusy && closing.pendingItems == 0 && closing.grantedItems == 0)
    markRequestLost(ctx, closer);
}

}  // namespace

void handleOpenFiles(LockMgrContext* ctx, int32_t slot, void* body, int32_t length) {
  const auto* bytes = static_cast<const uint8_t*>(body);
  const auto refuse = [&](int32_t status) {
    zpMsgFree(body);
    replyToUser(ctx, slot, nullptr, 0, status);
  };
  if (length < kOpenHeaderBytes) return refuse(LMSTAT_REFUSED);
  const int32_t n = readInt16(bytes);
  const int16_t mode = readInt16(bytes + 2);
  if (n > ctx->maxFiles || n < 0) return refuse(LMSTAT_REFUSED);
  {
    NameReader shape(bytes, length);
    for (int32_t i = 0; i < n; ++i)
      if (shape.next() == NameReader::kTruncated) return refuse(LMSTAT_REFUSED);
  }

  if (recoveryGate(ctx, slot, LMSG_OPEN_FILES) != 0) {
    zpMsgFree(body);
    return;
  }

  int32_t newFiles = 0;
  {
    NameReader check(bytes, length);
    for (int32_t i = 0; i < n; ++i) {
      if (check.next() != NameReader::kName) return refuse(LMSTAT_REFUSED);
      const int32_t file = findFileByName(ctx, nameLookup(&ctx->names, check.name()));
      if (file == -1) {
        ++newFiles;
        continue;
      }
      const int32_t status = openCheck(ctx, slot, file, mode);
      if (status != LMSTAT_OK) return refuse(status);
    }
  }
  if (newFiles > freeFileSlots(ctx)) return refuse(LMSTAT_REFUSED);

  const int32_t replyLength = 2 + 2 * n;
  auto* reply = static_cast<uint8_t*>(zpMsgAlloc(replyLength));
  if (reply == nullptr) return refuse(LMSTAT_REFUSED);

  LockMgrUser& user = ctx->users[slot];
  NameReader add(bytes, length);
  for (int32_t i = 0; i < n; ++i) {
    add.next();
    const int32_t name = nameIntern(&ctx->names, add.name());
    int32_t file = -1;
    int32_t lowestFree = -1;
    for (int32_t f = 0; f < ctx->filesInUse && file == -1; ++f) {
      if (name != -1 && ctx->files[f].name == name) file = f;
      if (lowestFree == -1 && ctx->files[f].name == -1) lowestFree = f;
    }
    // A slot found only now was missed by a lookup that ran out of memory: check it here.
    if (name == -1 || (file != -1 && !bitmapTest(user.openFiles, file) &&
                       openCheck(ctx, slot, file, mode) != LMSTAT_OK)) {
      nameRelease(&ctx->names, name);
      zpMsgFree(reply);
      return refuse(LMSTAT_REFUSED);
    }
    if (file == -1) {
      file = lowestFree != -1 ? lowestFree : ctx->filesInUse++;
      fillNewFile(ctx, file, name, user.group, mode);
    }
    // One reference per opener, so that the close that clears the bit gives it back.
    if (bitmapTest(user.openFiles, file)) nameRelease(&ctx->names, name);
    writeInt16(reply + 2 + 2 * i, int16_t(file));
    bitmapSet(ctx->files[file].openers, slot);
    bitmapSet(user.openFiles, file);
  }

  zpMsgFree(body);
  writeInt16(reply, ctx->groups[user.group].userCount);
  replyToUser(ctx, slot, reply, replyLength, LMSTAT_OK);
}

void handleCloseFiles(LockMgrContext* ctx, int32_t slot, void* body, int32_t length) {
  const auto* bytes = static_cast<const uint8_t*>(body);
  const int32_t n = length >= 2 ? readInt16(bytes) : 0;
  // A body shorter than its count closes nothing; the message has no refusal.
  if (length >= 2 && length >= 2 + 2 * n) {
    LockMgrUser& user = ctx->users[slot];
    for (int32_t i = 0; i < n; ++i) {
      const int32_t f = readInt16(bytes + 2 + 2 * i);
      if (f < 0 || f >= ctx->filesInUse) continue;
      const bool locked = bitmapTest(user.lockedFiles, f);
      if (locked && ctx->files[f].lockState == 'x') continue;
      // A user with neither the file open nor a lock on it must not reset another's exclusive open.
      if (!locked && !bitmapTest(user.openFiles, f)) continue;
      releaseLock(ctx, slot, f);
      closeFileForUser(ctx, slot, f);
    }
  }
  zpMsgFree(body);
  replyToUser(ctx, slot, nullptr, 0, LMSTAT_OK);
}

void handleSetTimeout(LockMgrContext* ctx, int32_t slot, void* body, int32_t length) {
  if (length >= 2) ctx->users[slot].lockWaitTimeout = readInt16(static_cast<const uint8_t*>(body));
  zpMsgFree(body);
  replyToUser(ctx, slot, nullptr, 0, LMSTAT_OK);
}

void handleLogNotify(LockMgrContext* ctx, int32_t slot, void* body, int32_t length) {
  const auto* bytes = static_cast<const uint8_t*>(body);
  const int16_t value = length >= kNotifyHeaderBytes ? readInt16(bytes + 48) : 0;
  const int32_t dataLength = length >= kNotifyHeaderBytes ? readInt16(bytes + 50) : -1;
  // The data must lie inside the body; the path must end inside its 48-byte field.
  const bool wellFormed = dataLength >= 0 && kNotifyHeaderBytes + dataLength <= length;
  if (!wellFormed ||
      registerLogPath(ctx, slot, reinterpret_cast<const char*>(bytes), kNotifyPathBytes) == -1) {
    zpMsgFree(body);
    replyToUser(ctx, slot, nullptr, 0, LMSTAT_REFUSED);
    return;
  }
  replyToUser(ctx, slot, nullptr, 0, LMSTAT_OK);

  // A failed send ends its user and may change any slot: each one is read afresh.
  for (int32_t i = 0; i < ctx->usersInUse; ++i) {
    if (ctx->users[i].notifyWait == 0 || ctx->users[i].conn == 0) continue;
    auto* note = static_cast<uint8_t*>(zpMsgAlloc(dataLength + 3));
    if (note == nullptr) continue;
    writeInt16(note, value);
    std::memcpy(note + 2, bytes + kNotifyHeaderBytes, size_t(dataLength));
    note[2 + dataLength] = 0;
    replyToUser(ctx, i, note, dataLength + 3, LMSTAT_OK);
    ctx->users[i].notifyWait = 0;
  }
  zpMsgFree(body);
}

void handleWaitNotify(LockMgrContext* ctx, int32_t slot, void* body, int32_t) {
  ctx->users[slot].notifyWait = 1;
  zpMsgFree(body);
}

void closeFileForUser(LockMgrContext* ctx, int32_t slot, int32_t file) {
  if (file < 0 || file >= ctx->filesInUse) return;
  LockMgrFile& f = ctx->files[file];
  if (!bitmapTest(f.openers, slot)) return;
  bitmapClear(f.openers, slot);
  bitmapClear(ctx->users[slot].openFiles, file);
  nameRelease(&ctx->names, f.name);
  if (!bitmapEmpty(f.openers, ctx->userMapBytes)) return;
  f.name = -1;
  clearFreedFile(ctx, slot, file);
  trimFiles(ctx);
}

int32_t freshChangeCounter() {
  const int32_t seed = zpCounterSeed();
  return seed < 0 ? ~seed : seed;
}

void trimFiles(LockMgrContext* ctx) {
  while (ctx->filesInUse > 0 && ctx->files[ctx->filesInUse - 1].name == -1) --ctx->filesInUse;
}
