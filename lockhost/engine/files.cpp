// Placeholder until this area is built.
#include "lock_engine.h"
#include "zeltaplat8.h"

void handleOpenFiles(LockMgrContext* ctx, int32_t slot, void* body, int32_t length) { zpMsgFree(body); }
void handleCloseFiles(LockMgrContext* ctx, int32_t slot, void* body, int32_t length) { zpMsgFree(body); }
void handleSetTimeout(LockMgrContext* ctx, int32_t slot, void* body, int32_t length) { zpMsgFree(body); }
void handleLogNotify(LockMgrContext* ctx, int32_t slot, void* body, int32_t length) { zpMsgFree(body); }
void handleWaitNotify(LockMgrContext* ctx, int32_t slot, void* body, int32_t length) { zpMsgFree(body); }
void closeFileForUser(LockMgrContext* ctx, int32_t slot, int32_t file) { }
void trimFiles(LockMgrContext* ctx) { }
