// Placeholder until this area is built.
#include "lock_engine.h"
#include "zeltaplat8.h"

int recoveryGate(LockMgrContext* ctx, int32_t slot, int32_t kind) { return 0; }
