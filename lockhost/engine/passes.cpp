// Placeholder until this area is built.
#include "lock_engine.h"
#include "zeltaplat8.h"

void grantPass(LockMgrContext* ctx) { }
void completionPass(LockMgrContext* ctx) { }
void grantLock(LockMgrContext* ctx, int32_t user, int32_t file, int32_t lockType) { }
void grantToken(LockMgrContext* ctx, int32_t user, int32_t file) { }
void releaseLock(LockMgrContext* ctx, int32_t user, int32_t file) { }
void releaseToken(LockMgrContext* ctx, int32_t user, int32_t file) { }
void sendGrantReply(LockMgrContext* ctx, int32_t user, int32_t status) { }
int32_t releaseGrantedOnTimeout(LockMgrContext* ctx, int32_t user) { return 0; }
int32_t removeQueuedEntries(LockMgrContext* ctx, int32_t user) { return 0; }
void queueEntryFree(LockMgrContext* ctx, int32_t entry) { }
