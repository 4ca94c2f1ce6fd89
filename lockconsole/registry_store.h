// The lock manager registry keys below
// HKEY_LOCAL_MACHINE\SOFTWARE\Tarnwick\Zelta Embedded\Services; LoadLms, the
// list's reader of all of them, is defined beside these.
#ifndef LOCKCONSOLE_REGISTRY_STORE_H
#define LOCKCONSOLE_REGISTRY_STORE_H

#include "lock_manager.h"
#include "windows.h"

// "Lock Manager - %s" with N. Raises EConvertError.
AnsiString LockManagerKeyName(const TLockManager& lm);

// The key's values into the record, through its setters; names matched with case.
void ReadLmValues(HKEY key, TLockManager* lm);
// Creates or rewrites the record's key; true when every key of the path opened.
bool WriteLmRegistry(TLockManager* lm);
void DeleteLmRegistry(TLockManager* lm);

#endif
