// The lock engine: the whole state of one lock manager and its operations.
// Single-threaded; every operation takes the context first.
#ifndef LOCKHOST_LOCK_ENGINE_H
#define LOCKHOST_LOCK_ENGINE_H

#include <cstdint>

#include "engine_index.h"
#include "name_table.h"

struct LockMgrContext;

// Callbacks supplied by the host.
using SendReplyFn = int (*)(LockMgrContext* ctx, int32_t conn, const void* body, int32_t length,
                            int32_t status);  // 0 sent, 1 failed, 2 connection gone
using HangUpFn = void (*)(LockMgrContext* ctx, int32_t conn);
using DescribeConnFn = void (*)(LockMgrContext* ctx, int32_t conn, char* text40a, char* text40b,
                                char* text42);

enum UserState : int16_t {
  USER_FREE = 0,
  USER_ACTIVE = 1,
  USER_DEAD = 2,
  USER_RECOVERING = 3,
  USER_RECOVERER = 4,
  USER_REVIVED = 5,
  USER_ZOMBIE = 6,
};

enum GroupState : int16_t {
  GROUP_NORMAL = 0,
  GROUP_INITIALISING = 1,
  GROUP_RECOVERY_NEEDED = 2,
  GROUP_RECOVERING = 3,
};

enum MessageType : int32_t {
  LMSG_OPEN_FILES = 1,
  LMSG_CLOSE_FILES = 2,
  LMSG_LOCK = 3,
  LMSG_FREE = 4,
  LMSG_SET_LOG = 5,
  LMSG_CLEAR_LOG = 6,
  LMSG_SET_TIMEOUT = 7,
  LMSG_RECOVERY_DONE = 8,
  LMSG_RECOVERY_NEEDED = 9,
  LMSG_LOGIN = 10,
  LMSG_LOGOUT = 11,
  LMSG_TERMINATE = 12,
  LMSG_KEEPALIVE = 13,
  LMSG_PROBE = 14,
  LMSG_KILL_USER = 15,
  LMSG_STATUS = 16,
  LMSG_PING = 17,
  LMSG_LOG_NOTIFY = 18,
  LMSG_WAIT_NOTIFY = 19,
  LMSG_RELEASE_TOKEN = 20,
};
constexpr int32_t kMessageTypeCount = 21;

enum ReplyStatus : int32_t {
  LMSTAT_OK = 0,
  LMSTAT_BAD_FILE = -1,
  LMSTAT_REFUSED = -2,
  LMSTAT_TIMEOUT = -3,
  LMSTAT_NO_QUEUE = -4,
  LMSTAT_RECOVER = -5,
  LMSTAT_USER_ACTIVE = -6,
  LMSTAT_OTHER_GROUP = -9,
  LMSTAT_NO_TOKEN = -10,
};

// Results of creation and dispatch.
enum EngineResult : int {
  ENGINE_OK = 0,
  ENGINE_NO_MEMORY = 3,
  ENGINE_BAD_ARGUMENT = 4,
  ENGINE_NO_SLOT = 5,
  ENGINE_BAD_TYPE = 6,
  ENGINE_TERMINATE = 7,
};

// Kinds of termination.
enum TerminateKind : int { TERMINATE_ABNORMAL = 0, TERMINATE_FORCED = 1 };

constexpr int kUserIdBytes = 68;

struct LockMgrUser {
  int32_t conn;
  char userId[kUserIdBytes];
  int32_t readHoldLimit;
  int32_t writeHoldLimit;
  uint32_t lastActivity;
  uint8_t* openFiles;
  uint8_t* lockedFiles;
  uint8_t* requestedFiles;
  int16_t notifyWait;
  int16_t pendingItems;
  int16_t grantedItems;
  int16_t lockWaitTimeout;
  int16_t state;
  int16_t recoveryTarget;
  int16_t group;
  int32_t logName;
  uint32_t waitStart;
};

// A slot is taken while it holds a user id.
inline bool userTaken(const LockMgrUser& user) { return user.userId[0] != '\0'; }

struct LockMgrFile {
  uint8_t* openers;
  uint8_t* lockers;
  int32_t name;
  int32_t changeCounter;
  int16_t group;
  int16_t lockState;
  int16_t queueHead;
  int16_t rHolder;
  uint8_t tokenTaken;
  int16_t tokenHolder;
};

struct LockMgrGroup {
  int32_t name;
  int16_t state;
  int16_t member;
  int16_t userCount;
};

struct LockQueueEntry {
  int16_t type;
  int16_t user;
  int16_t next;
};

struct LockMgrContext {
  LockMgrUser* users;
  LockMgrFile* files;
  LockMgrGroup* groups;
  LockQueueEntry* queue;
  uint8_t* bitmapPool;
  int16_t freeQueueHead;
  int16_t maxUsers;
  int16_t maxFiles;
  int16_t maxQueueEntries;
  int16_t usersInUse;
  int16_t filesInUse;
  int16_t groupsInUse;
  uint16_t fileMapBytes;
  uint16_t userMapBytes;
  int32_t refusedItemCount;
  int32_t fileFreedCount;
  int32_t grantedItemCount;
  int32_t timedOutItemCount;
  SendReplyFn sendReply;
  HangUpFn hangUp;
  DescribeConnFn describeConn;
  NameTable names;
  LockMgrIndex* index;
};

// For records set up by hand rather than by the engine's operations (tests): from now on every
// entry into the engine rebuilds the index from the records.
inline void lockEngineSetByHand(LockMgrContext* ctx) { ctx->index->handBuilt = true; }
inline void syncHandBuilt(LockMgrContext* ctx) {
  if (ctx->index->handBuilt) engineIndexRebuild(ctx);
}

// Set by LMSG_TERMINATE after its reply; never cleared.
extern bool terminateRequested;

// A message handler receives the user slot (needsSlot types) or the connection id, the body it
// owns and must free once, and the body's received length, past which it never reads. A body
// too short for its layout is answered with the message's own refusal and changes nothing.
using MessageHandler = void (*)(LockMgrContext* ctx, int32_t slotOrConn, void* body,
                                int32_t length);

struct MessageTableEntry {
  MessageHandler handler;
  bool needsSlot;
};
extern const MessageTableEntry messageTable[kMessageTypeCount];

// Core.
int lockEngineCreate(LockMgrContext** out, int16_t maxUsers, int16_t maxFiles,
                     int16_t maxQueueEntries, SendReplyFn sendReply, HangUpFn hangUp,
                     DescribeConnFn describeConn);
void lockEngineDestroy(LockMgrContext* ctx);
int lockEngineDispatch(LockMgrContext* ctx, int32_t slot, int32_t conn, int32_t type, void* body,
                       int32_t length);
int lockEngineTick(LockMgrContext* ctx);
int connectionLost(LockMgrContext* ctx, int32_t slot);
int32_t findUserByConn(LockMgrContext* ctx, int32_t conn);
void replyToUser(LockMgrContext* ctx, int32_t slot, void* body, int32_t length, int32_t status);
void replyToConn(LockMgrContext* ctx, int32_t conn, void* body, int32_t length, int32_t status);

// Bitmaps: bit i in byte i/8 under the mask 1 << (7 - i%8).
int bitmapEmpty(const uint8_t* first, int32_t bytes);
int32_t bitmapCount(const uint8_t* map, int32_t bits);
int32_t bitmapFirst(const uint8_t* map, int32_t bits);
// The lowest set bit at or above `from` among bits 0 to n - 1; n when none is set.
int32_t bitmapNext(const uint8_t* map, int32_t from, int32_t bits);
inline bool bitmapTest(const uint8_t* map, int32_t i) {
  return (map[i / 8] & (1u << (7 - i % 8))) != 0;
}
inline void bitmapSet(uint8_t* map, int32_t i) { map[i / 8] |= uint8_t(1u << (7 - i % 8)); }
inline void bitmapClear(uint8_t* map, int32_t i) { map[i / 8] &= uint8_t(~(1u << (7 - i % 8))); }

// Users, logins and termination.
void handleLogin(LockMgrContext* ctx, int32_t conn, void* body, int32_t length);
void handleLogout(LockMgrContext* ctx, int32_t slot, void* body, int32_t length);
void handleTerminate(LockMgrContext* ctx, int32_t conn, void* body, int32_t length);
void handleKeepAlive(LockMgrContext* ctx, int32_t slot, void* body, int32_t length);
void handleProbe(LockMgrContext* ctx, int32_t conn, void* body, int32_t length);
void handleKillUser(LockMgrContext* ctx, int32_t conn, void* body, int32_t length);
void terminateUser(LockMgrContext* ctx, int32_t slot, int kind);
void releaseAll(LockMgrContext* ctx, int32_t slot);
void freeUserSlot(LockMgrContext* ctx, int32_t slot);
void trimUsers(LockMgrContext* ctx);
void trimGroups(LockMgrContext* ctx);
int32_t countActiveUsers(LockMgrContext* ctx);

// Group recovery and log paths.
int recoveryGate(LockMgrContext* ctx, int32_t slot, int32_t kind);
void handleSetLog(LockMgrContext* ctx, int32_t slot, void* body, int32_t length);
void handleClearLog(LockMgrContext* ctx, int32_t slot, void* body, int32_t length);
void handleRecoveryDone(LockMgrContext* ctx, int32_t slot, void* body, int32_t length);
void handleRecoveryNeeded(LockMgrContext* ctx, int32_t slot, void* body, int32_t length);
// Registers the NUL-terminated log path found within `room` bytes as the user's log (as
// LMSG_SET_LOG does); the new index, or -1 when refused (no NUL, over 47 characters, not interned).
int32_t registerLogPath(LockMgrContext* ctx, int32_t slot, const char* path, int32_t room);

// Open files, close files and notifications.
void handleOpenFiles(LockMgrContext* ctx, int32_t slot, void* body, int32_t length);
void handleCloseFiles(LockMgrContext* ctx, int32_t slot, void* body, int32_t length);
void handleSetTimeout(LockMgrContext* ctx, int32_t slot, void* body, int32_t length);
void handleLogNotify(LockMgrContext* ctx, int32_t slot, void* body, int32_t length);
void handleWaitNotify(LockMgrContext* ctx, int32_t slot, void* body, int32_t length);
void closeFileForUser(LockMgrContext* ctx, int32_t slot, int32_t file);
void trimFiles(LockMgrContext* ctx);
// A request that can never be granted any more: the next completion pass answers it
// LMSTAT_TIMEOUT, whatever the user's time-out.
void markRequestLost(LockMgrContext* ctx, int32_t slot);
void clearRequestLost(LockMgrContext* ctx, int32_t slot);
// A new file's starting change counter: a fresh seed, never negative.
int32_t freshChangeCounter();

// Lock requests, free locks and token give-back.
void handleLock(LockMgrContext* ctx, int32_t slot, void* body, int32_t length);
void handleFree(LockMgrContext* ctx, int32_t slot, void* body, int32_t length);
void handleReleaseToken(LockMgrContext* ctx, int32_t slot, void* body, int32_t length);
bool queueEntriesAvailable(LockMgrContext* ctx, int32_t n);
int32_t queueEntryAlloc(LockMgrContext* ctx);
void queueInsertFront(LockMgrContext* ctx, int32_t file, int32_t entry);
void queueInsertTail(LockMgrContext* ctx, int32_t file, int32_t entry);
void queueInsertR(LockMgrContext* ctx, int32_t file, int32_t entry);
void queueInsertZ(LockMgrContext* ctx, int32_t file, int32_t entry);

// Grant and completion passes.
void grantPass(LockMgrContext* ctx);
void completionPass(LockMgrContext* ctx);
void grantLock(LockMgrContext* ctx, int32_t user, int32_t file, int32_t lockType);
void grantToken(LockMgrContext* ctx, int32_t user, int32_t file);
void releaseLock(LockMgrContext* ctx, int32_t user, int32_t file);
void releaseToken(LockMgrContext* ctx, int32_t user, int32_t file);
void sendGrantReply(LockMgrContext* ctx, int32_t user, int32_t status);
int32_t releaseGrantedOnTimeout(LockMgrContext* ctx, int32_t user);
int32_t removeQueuedEntries(LockMgrContext* ctx, int32_t user);
void queueEntryFree(LockMgrContext* ctx, int32_t entry);

// Status queries.
void handleStatus(LockMgrContext* ctx, int32_t conn, void* body, int32_t length);

#endif
