#include <cstring>

#include "lock_engine.h"
#include "wire.h"
#include "zeltaplat8.h"

namespace {

constexpr int32_t kRequestBytes = 34;
constexpr int32_t kIdField = 16;
constexpr int32_t kPathField = 256;
constexpr int32_t kLogField = 48;
constexpr int32_t kQueueEntryBytes = 6;
constexpr const char* kEmpty = "empty";

enum Subtype : int16_t {
  LMQ_LIMITS = 0,
  LMQ_OVERVIEW = 1,
  LMQ_USER = 2,
  LMQ_FILE = 3,
  LMQ_USER_STATE = 4,
  LMQ_GROUPS = 5,
};

struct Request {
  int16_t subtype;
  int16_t index;
  const char* userId;  // subtype 4 only; NUL-terminated inside the body
  int16_t q, u, f, g;
};

// The text, cut to the field; the body is cleared, so what follows stays NUL.
void putText(uint8_t* p, size_t width, const char* text) {
  std::memcpy(p, text, strnlen(text, width));
}

const char* fullPath(LockMgrContext* ctx, int32_t name) { return nameShortForm(ctx, name, 1); }

int32_t secondsWaiting(const LockMgrUser& user, uint32_t now) {
  return user.waitStart != 0 ? int32_t((now - user.waitStart) / 1000u) : 0;
}

void putQueue(LockMgrContext* ctx, uint8_t* p, int16_t q) {
  for (int32_t e = 0; e < q; ++e, p += kQueueEntryBytes) {
    writeInt16(p, ctx->queue[e].type);
    writeInt16(p + 2, ctx->queue[e].user);
    writeInt16(p + 4, ctx->queue[e].next);
  }
}

void fillLimits(LockMgrContext* ctx, const Request&, uint8_t* p) {
  writeInt16(p, ctx->maxUsers);
  writeInt16(p + 2, ctx->maxFiles);
  writeInt16(p + 4, ctx->maxQueueEntries);
  writeInt16(p + 6, ctx->usersInUse);
  writeInt16(p + 8, ctx->filesInUse);
  writeInt16(p + 10, ctx->maxUsers);
  writeInt16(p + 12, ctx->groupsInUse);
}

void fillOverview(LockMgrContext* ctx, const Request& r, uint8_t* p) {
  writeInt32(p + 8, ctx->grantedItemCount);
  writeInt32(p + 12, ctx->refusedItemCount);
  writeInt32(p + 16, ctx->timedOutItemCount);
  writeInt32(p + 20, ctx->fileFreedCount);
  p += 24;
  const uint32_t now = engineClock(ctx);
  for (int32_t i = 0; i < r.u; ++i, p += 284) {
    if (i >= ctx->usersInUse) {
      putText(p, kIdField, kEmpty);
      writeInt16(p + 280, -1);
      continue;
    }
    const LockMgrUser& user = ctx->users[i];
    putText(p, kIdField, user.userId);
    putText(p + 16, kPathField, nameShortForm(ctx, user.logName, 0));
    writeInt32(p + 272, secondsWaiting(user, now));
    writeInt16(p + 276, user.pendingItems);
    writeInt16(p + 278, user.state);
    writeInt16(p + 280, user.recoveryTarget);
  }
  for (int32_t j = 0; j < r.f; ++j, p += 264) {
    if (j >= ctx->filesInUse) {
      putText(p, kPathField, kEmpty);
      writeInt16(p + 256, 'f');
      writeInt16(p + 262, -1);
      continue;
    }
    const LockMgrFile& file = ctx->files[j];
    putText(p, kPathField, fullPath(ctx, file.name));
    writeInt16(p + 256, file.lockState);
    writeInt16(p + 258, bitmapCount(file.lockers, ctx->maxUsers));
    writeInt16(p + 260, bitmapFirst(file.lockers, ctx->maxUsers));
    writeInt16(p + 262, file.queueHead);
  }
  putQueue(ctx, p, r.q);
}

void fillUser(LockMgrContext* ctx, const Request& r, uint8_t* p) {
  const uint32_t now = engineClock(ctx);
  const LockMgrUser& user = ctx->users[r.index];
  const int32_t maps = 3 * ctx->fileMapBytes;
  putText(p, kIdField, user.userId);
  writeInt16(p + 16, user.pendingItems);
  writeInt16(p + 24, user.lockWaitTimeout);
  writeInt16(p + 26, user.state);
  writeInt16(p + 28, user.recoveryTarget);
  if (user.state != USER_FREE && user.state != USER_DEAD) {
    writeInt32(p + 20, secondsWaiting(user, now));
    if (user.group >= 0 && user.group < ctx->maxUsers)
      putText(p + 30, kPathField, fullPath(ctx, ctx->groups[user.group].name));
    putText(p + 286, kLogField, fullPath(ctx, user.logName));
    ctx->describeConn(ctx, user.conn, reinterpret_cast<char*>(p + 334),
                      reinterpret_cast<char*>(p + 374), reinterpret_cast<char*>(p + 414));
    std::memcpy(p + 456, user.openFiles, size_t(maps));
  }
  p += 456 + maps;
  for (int32_t j = 0; j < r.f; ++j, p += 260) {
    if (j >= ctx->filesInUse) {
      putText(p, kPathField, kEmpty);
      continue;
    }
    putText(p, kPathField, fullPath(ctx, ctx->files[j].name));
    writeInt16(p + 256, ctx->files[j].lockState);
    writeInt16(p + 258, ctx->files[j].queueHead);
  }
  putQueue(ctx, p, r.q);
}

void fillFile(LockMgrContext* ctx, const Request& r, uint8_t* p) {
  const LockMgrFile& file = ctx->files[r.index];
  const int32_t maps = 2 * ctx->userMapBytes;
  putText(p, kPathField, fullPath(ctx, file.name));
  writeInt16(p + 256, file.lockState);
  writeInt16(p + 258, file.queueHead);
  std::memcpy(p + 260, file.openers, size_t(maps));
  p += 260 + maps;
  for (int32_t i = 0; i < r.u; ++i, p += kIdField)
    putText(p, kIdField, i < ctx->usersInUse ? ctx->users[i].userId : kEmpty);
  putQueue(ctx, p, r.q);
}

void fillUserState(LockMgrContext* ctx, const Request& r, uint8_t* p) {
  for (int32_t i = 0; i < ctx->usersInUse; ++i)
    if (std::strcmp(ctx->users[i].userId, r.userId) == 0) {
      writeInt16(p, ctx->users[i].state);
      return;
    }
}

void fillGroups(LockMgrContext* ctx, const Request& r, uint8_t* p) {
  for (int32_t i = 0; i < r.g; ++i, p += 262) {
    if (i >= ctx->groupsInUse) {
      putText(p, kPathField, kEmpty);
      writeInt16(p + 258, -1);
      continue;
    }
    const LockMgrGroup& group = ctx->groups[i];
    putText(p, kPathField, fullPath(ctx, group.name));
    writeInt16(p + 256, group.state);
    writeInt16(p + 258, group.member);
    writeInt16(p + 260, group.userCount);
  }
}

using Filler = void (*)(LockMgrContext*, const Request&, uint8_t*);

// Reply size of a request, or -1 when it asks for entries outside the tables.
int64_t replySize(const LockMgrContext* ctx, const Request& r) {
  const bool queueOk = r.q >= 0 && r.q <= ctx->maxQueueEntries;
  switch (r.subtype) {
    case LMQ_LIMITS:
      return 14;
    case LMQ_OVERVIEW:
      if (!queueOk || r.u < 0 || r.f < 0) return -1;
      return 24 + 284 * int64_t(r.u) + 264 * int64_t(r.f) + 6 * int64_t(r.q);
    case LMQ_USER:
      if (!queueOk || r.f < 0 || r.index < 0 || r.index >= ctx->maxUsers) return -1;
      return 456 + 3 * int64_t(ctx->fileMapBytes) + 260 * int64_t(r.f) + 6 * int64_t(r.q);
    case LMQ_FILE:
      if (!queueOk || r.u < 0 || r.index < 0 || r.index >= ctx->maxFiles) return -1;
      return 260 + 2 * int64_t(ctx->userMapBytes) + 16 * int64_t(r.u) + 6 * int64_t(r.q);
    case LMQ_USER_STATE:
      return r.userId != nullptr ? 2 : -1;
    case LMQ_GROUPS:
      return r.g >= 0 ? 262 * int64_t(r.g) : -1;
    default:
      return -1;
  }
}

void answer(LockMgrContext* ctx, int32_t conn, const Request& r) {
  static const Filler fillers[] = {fillLimits, fillOverview,  fillUser,
                                   fillFile,   fillUserState, fillGroups};
  const int64_t size = replySize(ctx, r);
  if (size < 0) {
    replyToConn(ctx, conn, nullptr, 0, LMSTAT_REFUSED);
    return;
  }
  if (size == 0) {  // G = 0: nothing to send, and nothing to allocate
    replyToConn(ctx, conn, nullptr, 0, LMSTAT_OK);
    return;
  }
  auto* body = static_cast<uint8_t*>(zpMsgAlloc(int32_t(size)));
  if (body == nullptr) {
    replyToConn(ctx, conn, nullptr, 0, LMSTAT_REFUSED);
    return;
  }
  std::memset(body, 0, size_t(size));
  fillers[r.subtype](ctx, r, body);
  replyToConn(ctx, conn, body, int32_t(size), LMSTAT_OK);
}

}  // namespace

void handleStatus(LockMgrContext* ctx, int32_t conn, void* body, int32_t length) {
  const auto* b = static_cast<const uint8_t*>(body);
  if (b == nullptr || length < kRequestBytes) {
    replyToConn(ctx, conn, nullptr, 0, LMSTAT_REFUSED);
    zpMsgFree(body);
    return;
  }
  Request r{};
  r.subtype = readInt16(b);
  r.index = readInt16(b + 2);
  r.q = readInt16(b + 24);
  r.u = readInt16(b + 26);
  r.f = readInt16(b + 28);
  r.g = readInt16(b + 32);
  // The id may run on past its field, but not past the body.
  if (std::memchr(b + 4, 0, size_t(length - 4)) != nullptr)
    r.userId = reinterpret_cast<const char*>(b + 4);
  answer(ctx, conn, r);
  zpMsgFree(body);
}
