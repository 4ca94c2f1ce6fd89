// Placeholder until this area is built.
#include "lock_engine.h"
#include "zeltaplat8.h"

void handleSetLog(LockMgrContext* ctx, int32_t slot, void* body, int32_t length) { zpMsgFree(body); }
void handleClearLog(LockMgrContext* ctx, int32_t slot, void* body, int32_t length) { zpMsgFree(body); }
void handleRecoveryDone(LockMgrContext* ctx, int32_t slot, void* body, int32_t length) { zpMsgFree(body); }
void handleRecoveryNeeded(LockMgrContext* ctx, int32_t slot, void* body, int32_t length) { zpMsgFree(body); }
