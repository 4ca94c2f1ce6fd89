// Placeholder until this area is built.
#include "lock_engine.h"
#include "zeltaplat8.h"

void handleStatus(LockMgrContext* ctx, int32_t conn, void* body, int32_t length) { zpMsgFree(body); }
