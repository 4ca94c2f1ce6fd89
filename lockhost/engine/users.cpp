// Users: login, logout, kill, termination and the release of user and group slots.
#include <cstring>

#include "lock_engine.h"
#include "zeltaplat8.h"

namespace {

constexpr int32_t kLoginIdOffset = 2;
constexpr int32_t kLoginIdBytes = 80;
constexpr int32_t kLoginPathOffset = kLoginIdOffset + kLoginIdBytes;

bool countsAsActive(const LockMgrUser& user) {
  return userTaken(user) && (user.state == USER_ACTIVE || user.state == USER_RECOVERER ||
                             user.state == USER_REVIVED);
}

char asciiUpper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

bool sameIdIgnoringCase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b)
    if (asciiUpper(*a) != asciiUpper(*b)) return false;
  return *a == *b;
}

// The login body's user id and group path, both terminated inside the received bytes. An empty
// id would mark the slot free and a longer one would not fit it: both are refused.
bool readLoginBody(const char* body, int32_t length, const char** id, const char** path) {
  if (length <= kLoginPathOffset) return false;
  const char* idField = body + kLoginIdOffset;
  const void* idEnd = std::memchr(idField, '\0', kLoginIdBytes);
  if (idEnd == nullptr) return false;
  const size_t idLength = size_t(static_cast<const char*>(idEnd) - idField);
  if (idLength == 0 || idLength >= size_t(kUserIdBytes)) return false;
  if (std::memchr(body + kLoginPathOffset, '\0', size_t(length - kLoginPathOffset)) == nullptr)
    return false;
  *id = idField;
  *path = body + kLoginPathOffset;
  return true;
}

void refuseLogin(LockMgrContext* ctx, int32_t conn, void* body) {
  zpMsgFree(body);
  replyToConn(ctx, conn, nullptr, 0, LMSTAT_REFUSED);
}

int32_t findGroupByName(const LockMgrContext* ctx, int32_t name, int32_t except) {
  if (name == -1) return -1;
  for (int32_t g = 0; g < ctx->groupsInUse; ++g)
    if (g != except && ctx->groups[g].name == name) return g;
  return -1;
}

void markGroupRecoveryNeeded(LockMgrContext* ctx, int32_t group, int32_t member) {
  if (group == -1) return;
  ctx->groups[group].state = GROUP_RECOVERY_NEEDED;
  ctx->groups[group].member = int16_t(member);
}

void makeDead(LockMgrContext* ctx, int32_t slot) {
  ctx->users[slot].state = USER_DEAD;
  markGroupRecoveryNeeded(ctx, ctx->users[slot].group, slot);
}

// A login with the id of a user that already has a slot.
void loginExisting(LockMgrContext* ctx, int32_t i, int32_t conn) {
  LockMgrUser& user = ctx->users[i];
  switch (user.state) {
    case USER_DEAD:
      setUserConn(ctx, i, conn);
      if (user.logName != -1) {
        user.state = USER_REVIVED;
        user.recoveryTarget = int16_t(i);
      }
      markGroupRecoveryNeeded(ctx, user.group, i);
      replyToUser(ctx, i, nullptr, 0, LMSTAT_OK);
      return;
    case USER_ZOMBIE:
      setUserConn(ctx, i, conn);
      user.state = USER_ACTIVE;
      replyToUser(ctx, i, nullptr, 0, LMSTAT_OK);
      return;
    case USER_RECOVERING:
      replyToConn(ctx, conn, nullptr, 0, LMSTAT_REFUSED);
      return;
    default:
      replyToConn(ctx, conn, nullptr, 0, LMSTAT_USER_ACTIVE);
      return;
  }
}

void fillLoginFields(LockMgrContext* ctx, int32_t slot, const char* id, int32_t group,
                     int32_t conn) {
  LockMgrUser& user = ctx->users[slot];
  std::strncpy(user.userId, id, kUserIdBytes - 1);
  user.userId[kUserIdBytes - 1] = '\0';
  user.group = int16_t(group);
  setUserConn(ctx, slot, conn);
  std::memset(user.openFiles, 0, ctx->fileMapBytes);
  std::memset(user.lockedFiles, 0, ctx->fileMapBytes);
  std::memset(user.requestedFiles, 0, ctx->fileMapBytes);
  user.pendingItems = 0;
  user.grantedItems = 0;
  user.lockWaitTimeout = 10;
  user.waitStart = 0;
  user.notifyWait = 0;
  user.state = USER_ACTIVE;
  user.recoveryTarget = -1;
  user.logName = -1;
  user.readHoldLimit = 0;
  user.writeHoldLimit = 0;
}

void releaseTokenIfHeld(LockMgrContext* ctx, int32_t slot, int32_t file) {
  if (ctx->files[file].tokenTaken == 1 && ctx->files[file].tokenHolder == slot)
    releaseToken(ctx, slot, file);
}

// The file walk of releaseAll: locks and files go, except an 'x' lock and its file.
void releaseFilesOf(LockMgrContext* ctx, int32_t slot, bool withTokens) {
  LockMgrUser& user = ctx->users[slot];
  for (int32_t f = 0; f < ctx->filesInUse; ++f) {
    if (withTokens) releaseTokenIfHeld(ctx, slot, f);
    if (!bitmapTest(user.openFiles, f)) continue;
    if (bitmapTest(user.lockedFiles, f)) {
      if (ctx->files[f].lockState == 'x') continue;
      releaseLock(ctx, slot, f);
    }
    closeFileForUser(ctx, slot, f);
  }
}

// freeUserSlot without its trims. True when the slot was freed, false when it stays a zombie.
bool freeSlotUntrimmed(LockMgrContext* ctx, int32_t slot) {
  LockMgrUser& user = ctx->users[slot];
  if (user.conn != 0) {
    ctx->hangUp(ctx, user.conn);
    setUserConn(ctx, slot, 0);
  }
  if (!bitmapEmpty(user.openFiles, ctx->fileMapBytes)) {
    user.state = USER_ZOMBIE;
    return false;
  }
  user.state = USER_FREE;
  if (user.pendingItems != 0) removeQueuedEntries(ctx, slot);
  clearRequestLost(ctx, slot);

  // Locks and tokens on files the user never opened would otherwise pass to the slot's next user.
  for (int32_t f = 0; f < ctx->filesInUse; ++f) {
    releaseTokenIfHeld(ctx, slot, f);
    if (bitmapTest(user.lockedFiles, f)) releaseLock(ctx, slot, f);
  }

  if (user.group != -1) {
    LockMgrGroup& group = ctx->groups[user.group];
    if (--group.userCount <= 0) {
      group.userCount = 0;
      nameRelease(&ctx->names, group.name);
      group.name = -1;
      group.state = GROUP_NORMAL;
      group.member = -1;
    } else if (group.member == slot) {
      // The slot may go to an unrelated user: the group must not hand it over.
      group.member = -1;
    }
  }
  // Nothing can hand this slot's log over any more.
  nameRelease(&ctx->names, user.logName);
  user.logName = -1;
  // Whatever state the target is freed in (it may have died again since its hand-over),
  // the slot's next user is nobody's target.
  for (int32_t i = 0; i < ctx->usersInUse; ++i)
    if (ctx->users[i].recoveryTarget == slot) ctx->users[i].recoveryTarget = -1;
  user.userId[0] = '\0';
  user.group = -1;
  return true;
}

// The end of a user recovering another: its target waits for recovery again.
void endRecoverer(LockMgrContext* ctx, int32_t slot) {
  const int32_t target = ctx->users[slot].recoveryTarget;
  if (target != slot) {
    releaseFilesOf(ctx, slot, false);
    freeUserSlot(ctx, slot);
  }
  if (target >= 0 && target < ctx->maxUsers && userTaken(ctx->users[target]))
    makeDead(ctx, target);
}

}  // namespace

void handleLogin(LockMgrContext* ctx, int32_t conn, void* body, int32_t length) {
  const char* id = nullptr;
  const char* path = nullptr;
  if (!readLoginBody(static_cast<const char*>(body), length, &id, &path)) {
    refuseLogin(ctx, conn, body);
    return;
  }

  int32_t group = findGroupByName(ctx, nameLookup(&ctx->names, path), -1);
  if (group != -1 && ctx->groups[group].state == GROUP_INITIALISING) {
    refuseLogin(ctx, conn, body);
    return;
  }

  for (int32_t i = 0; i < ctx->usersInUse; ++i) {
    const LockMgrUser& user = ctx->users[i];
    if (userTaken(user) && sameIdIgnoringCase(user.userId, id)) {
      zpMsgFree(body);
      loginExisting(ctx, i, conn);
      return;
    }
  }

  int32_t slot = -1;
  for (int32_t i = 0; i < ctx->usersInUse && slot == -1; ++i)
    if (!userTaken(ctx->users[i])) slot = i;
  const bool raisedUsers = slot == -1;
  if (raisedUsers) {
    if (ctx->usersInUse == ctx->maxUsers) {
      refuseLogin(ctx, conn, body);
      return;
    }
    slot = ctx->usersInUse++;
  }

  const bool newGroup = group == -1;
  if (newGroup) {
    if (ctx->groupsInUse == ctx->maxUsers) {
      if (raisedUsers) --ctx->usersInUse;
      refuseLogin(ctx, conn, body);
      return;
    }
    group = ctx->groupsInUse++;
  }

  LockMgrGroup& g = ctx->groups[group];
  if (g.userCount++ == 0) {
    int32_t name = nameIntern(&ctx->names, path);
    // A lookup that failed for want of memory must not give the path a second group.
    if (name != -1 && findGroupByName(ctx, name, group) != -1) {
      nameRelease(&ctx->names, name);
      name = -1;
    }
    if (name == -1) {
      g.userCount = 0;
      if (newGroup) --ctx->groupsInUse;
      if (raisedUsers) --ctx->usersInUse;
      refuseLogin(ctx, conn, body);
      return;
    }
    g.name = name;
    g.state = GROUP_INITIALISING;
    g.member = int16_t(slot);
  }

  fillLoginFields(ctx, slot, id, group, conn);
  zpMsgFree(body);
  replyToUser(ctx, slot, nullptr, 0, LMSTAT_OK);
}

void handleLogout(LockMgrContext* ctx, int32_t slot, void* body, int32_t) {
  zpMsgFree(body);
  replyToUser(ctx, slot, nullptr, 0, LMSTAT_OK);
  freeUserSlot(ctx, slot);
}

void handleTerminate(LockMgrContext* ctx, int32_t conn, void* body, int32_t) {
  zpMsgFree(body);
  replyToConn(ctx, conn, nullptr, 0, LMSTAT_OK);
  terminateRequested = true;
}

void handleKeepAlive(LockMgrContext*, int32_t, void* body, int32_t) { zpMsgFree(body); }

void handleProbe(LockMgrContext* ctx, int32_t conn, void* body, int32_t) {
  zpMsgFree(body);
  replyToConn(ctx, conn, nullptr, 0, LMSTAT_OK);
}

void handleKillUser(LockMgrContext* ctx, int32_t conn, void* body, int32_t length) {
  const char* id = static_cast<const char*>(body);
  // An id that is not terminated inside the body names nobody.
  if (length > 0 && std::memchr(id, '\0', size_t(length)) != nullptr && id[0] != '\0') {
    for (int32_t i = 0; i < ctx->usersInUse; ++i) {
      if (userTaken(ctx->users[i]) && std::strcmp(ctx->users[i].userId, id) == 0) {
        terminateUser(ctx, i, TERMINATE_FORCED);
        break;
      }
    }
  }
  zpMsgFree(body);
  replyToConn(ctx, conn, nullptr, 0, LMSTAT_OK);
}

void terminateUser(LockMgrContext* ctx, int32_t slot, int kind) {
  if (slot < 0 || slot >= ctx->maxUsers) return;
  syncHandBuilt(ctx);
  LockMgrUser& user = ctx->users[slot];
  bool exclusiveStayed = false;

  // Each test reads the file afresh: a release or close may change it, or trim the table.
  for (int32_t f = 0; f < ctx->filesInUse; ++f) {
    releaseTokenIfHeld(ctx, slot, f);
    LockMgrFile& file = ctx->files[f];
    if (!bitmapTest(user.lockedFiles, f)) continue;
    if (file.lockState == 'r' || file.lockState == 'R') releaseLock(ctx, slot, f);
    if (file.lockState == 'x') {
      if (kind == TERMINATE_FORCED)
        releaseLock(ctx, slot, f);
      else
        exclusiveStayed = true;
    }
    if (file.lockState == 'f') closeFileForUser(ctx, slot, f);
  }

  removeQueuedEntries(ctx, slot);
  // A request that ended with nothing granted leaves the slot idle; a user that stays (dead or
  // zombie) must not carry its files into the grant reply of its next request.
  if (user.pendingItems == 0 && user.grantedItems == 0) {
    std::memset(user.requestedFiles, 0, ctx->fileMapBytes);
    user.waitStart = 0;
  }
  if (user.conn != 0) {
    ctx->hangUp(ctx, user.conn);
    setUserConn(ctx, slot, 0);
  }

  if (user.logName != -1 && (countActiveUsers(ctx) > 1 || exclusiveStayed)) {
    makeDead(ctx, slot);
    return;
  }
  if (user.state == USER_RECOVERER) {
    endRecoverer(ctx, slot);
    return;
  }
  releaseAll(ctx, slot);
  // An 'x' lock on a file the user never opened went with its slot: nothing stays to keep.
  if (exclusiveStayed && userTaken(user)) user.state = USER_ZOMBIE;
  grantPass(ctx);
}

void releaseAll(LockMgrContext* ctx, int32_t slot) {
  releaseFilesOf(ctx, slot, true);
  freeUserSlot(ctx, slot);
}

void freeUserSlot(LockMgrContext* ctx, int32_t slot) {
  if (!freeSlotUntrimmed(ctx, slot)) return;
  trimUsers(ctx);
  trimGroups(ctx);
}

namespace {

void lowerUsersInUse(LockMgrContext* ctx) {
  while (ctx->usersInUse > 0 && !userTaken(ctx->users[ctx->usersInUse - 1])) --ctx->usersInUse;
}

}  // namespace

// The release chain runs as a loop: releasing the top slot would otherwise call back into
// trimUsers once per slot. Nobody becomes active on the way, so one count serves the chain.
void trimUsers(LockMgrContext* ctx) {
  lowerUsersInUse(ctx);
  if (ctx->usersInUse == 0 || countActiveUsers(ctx) != 0) return;
  while (ctx->usersInUse > 0) {
    const int32_t top = ctx->usersInUse - 1;
    releaseFilesOf(ctx, top, true);
    if (!freeSlotUntrimmed(ctx, top)) return;
    trimGroups(ctx);
    lowerUsersInUse(ctx);
  }
}

void trimGroups(LockMgrContext* ctx) {
  while (ctx->groupsInUse > 0 && ctx->groups[ctx->groupsInUse - 1].name == -1) --ctx->groupsInUse;
}

int32_t countActiveUsers(LockMgrContext* ctx) {
  int32_t count = 0;
  for (int32_t i = 0; i < ctx->usersInUse; ++i)
    if (countsAsActive(ctx->users[i])) ++count;
  return count;
}
