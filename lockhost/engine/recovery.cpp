// Log paths and the end of a group's initialisation or recovery.
#include <cstring>

#include "lock_engine.h"
#include "zeltaplat8.h"

namespace {

// The recovery body that hands a log over is 48 bytes with the NUL.
constexpr int32_t kMaxLogPath = 47;

// Replaces the user's registered log; the slot holds one reference for the path it names.
void setUserLog(LockMgrContext* ctx, LockMgrUser& user, int32_t index) {
  int32_t old = user.logName;
  user.logName = index;
  nameRelease(&ctx->names, old);
}

bool pendingRecoveryOf(const LockMgrUser& user) {
  return userTaken(user) &&
         (user.state == USER_DEAD || user.state == USER_RECOVERING || user.state == USER_REVIVED);
}

}  // namespace

int32_t registerLogPath(LockMgrContext* ctx, int32_t slot, const char* path, int32_t room) {
  const void* end = std::memchr(path, '\0', static_cast<size_t>(room > 0 ? room : 0));
  if (end == nullptr) return -1;
  if (static_cast<const char*>(end) - path > kMaxLogPath) return -1;
  int32_t index = nameIntern(&ctx->names, path);
  if (index == -1) return -1;
  LockMgrUser& user = ctx->users[slot];
  setUserLog(ctx, user, index);
  user.readHoldLimit = 0;
  user.writeHoldLimit = 0;
  return index;
}

void handleSetLog(LockMgrContext* ctx, int32_t slot, void* body, int32_t length) {
  int32_t index = registerLogPath(ctx, slot, static_cast<const char*>(body), length);
  zpMsgFree(body);
  replyToUser(ctx, slot, nullptr, 0, index == -1 ? LMSTAT_REFUSED : LMSTAT_OK);
}

void handleClearLog(LockMgrContext* ctx, int32_t slot, void* body, int32_t) {
  zpMsgFree(body);
  setUserLog(ctx, ctx->users[slot], -1);
  replyToUser(ctx, slot, nullptr, 0, LMSTAT_OK);
}

void handleRecoveryNeeded(LockMgrContext* ctx, int32_t slot, void* body, int32_t) {
  zpMsgFree(body);
  int16_t g = ctx->users[slot].group;
  if (g != -1) ctx->groups[g].state = GROUP_RECOVERY_NEEDED;
  replyToUser(ctx, slot, nullptr, 0, LMSTAT_OK);
}

void handleRecoveryDone(LockMgrContext* ctx, int32_t slot, void* body, int32_t) {
  zpMsgFree(body);
  int16_t g = ctx->users[slot].group;
  int16_t t = ctx->users[slot].recoveryTarget;
  bool initialising = g != -1 && ctx->groups[g].state == GROUP_INITIALISING;
  if (!initialising && t != -1) {
    // A target whose slot was released and taken again since the hand-over is left alone.
    bool targetValid = t >= 0 && t < ctx->maxUsers && (t == slot || pendingRecoveryOf(ctx->users[t]));
    bool exclusiveStays = false;
    for (int32_t f = 0; targetValid && f < ctx->filesInUse; ++f) {
      if (!bitmapTest(ctx->users[slot].openFiles, f)) continue;
      if (ctx->files[f].lockState == 'x') {
        exclusiveStays = true;
        continue;
      }
      if (ctx->files[f].lockState != 'f') releaseLock(ctx, t, f);
      closeFileForUser(ctx, t, f);
    }
    LockMgrUser& user = ctx->users[slot];
    user.state = USER_ACTIVE;
    user.recoveryTarget = -1;
    setUserLog(ctx, user, -1);
    if (targetValid && t != slot) {
      // Its log is recovered: a target that stays as a zombie must not be handed over again.
      LockMgrUser& target = ctx->users[t];
      setUserLog(ctx, target, -1);
      if (exclusiveStays) {
        // A revived target loses its connection as freeUserSlot would take it.
        if (target.conn != 0) {
          ctx->hangUp(ctx, target.conn);
          setUserConn(ctx, t, 0);
        }
        target.state = USER_ZOMBIE;
      } else {
        freeUserSlot(ctx, t);
      }
    }
  }
  if (g != -1) ctx->groups[g].state = GROUP_NORMAL;
  replyToUser(ctx, slot, nullptr, 0, LMSTAT_OK);
}
