// A whole-engine consistency check for tests and fuzzing: walks every table up to its limit.
#ifndef LOCKHOST_ENGINE_INVARIANTS_H
#define LOCKHOST_ENGINE_INVARIANTS_H

#include <string>

#include "lock_engine.h"

// "" when every invariant holds, else a description of the first one that fails.
std::string checkEngineInvariants(const LockMgrContext* ctx);
std::string checkNameTableInvariants(const NameTable* table);

#endif
