// Placeholder until this area is built.
#include "lock_engine.h"
#include "zeltaplat8.h"

void handleLogin(LockMgrContext* ctx, int32_t conn, void* body, int32_t length) { zpMsgFree(body); }
void handleLogout(LockMgrContext* ctx, int32_t slot, void* body, int32_t length) { zpMsgFree(body); }
void handleTerminate(LockMgrContext* ctx, int32_t conn, void* body, int32_t length) { zpMsgFree(body); }
void handleKeepAlive(LockMgrContext* ctx, int32_t slot, void* body, int32_t length) { zpMsgFree(body); }
void handleProbe(LockMgrContext* ctx, int32_t conn, void* body, int32_t length) { zpMsgFree(body); }
void handleKillUser(LockMgrContext* ctx, int32_t conn, void* body, int32_t length) { zpMsgFree(body); }
void terminateUser(LockMgrContext* ctx, int32_t slot, int kind) { }
void releaseAll(LockMgrContext* ctx, int32_t slot) { }
void freeUserSlot(LockMgrContext* ctx, int32_t slot) { }
void trimUsers(LockMgrContext* ctx) { }
void trimGroups(LockMgrContext* ctx) { }
int32_t countActiveUsers(LockMgrContext* ctx) { return 0; }
