// Placeholder until this area is built.
#include "lock_engine.h"
#include "zeltaplat8.h"

void handleLock(LockMgrContext* ctx, int32_t slot, void* body, int32_t length) { zpMsgFree(body); }
void handleFree(LockMgrContext* ctx, int32_t slot, void* body, int32_t length) { zpMsgFree(body); }
void handleReleaseToken(LockMgrContext* ctx, int32_t slot, void* body, int32_t length) { zpMsgFree(body); }
bool queueEntriesAvailable(LockMgrContext* ctx, int32_t n) { return false; }
int32_t queueEntryAlloc(LockMgrContext* ctx) { return 0; }
void queueInsertFront(LockMgrContext* ctx, int32_t file, int32_t entry) { }
void queueInsertTail(LockMgrContext* ctx, int32_t file, int32_t entry) { }
void queueInsertR(LockMgrContext* ctx, int32_t file, int32_t entry) { }
void queueInsertZ(LockMgrContext* ctx, int32_t file, int32_t entry) { }
