// Interned, reference-counted path names of the lock engine.
#ifndef LOCKHOST_NAME_TABLE_H
#define LOCKHOST_NAME_TABLE_H

#include <cstdint>

struct NameNode {
  uint32_t poolOffset;
  int32_t hash;
  int32_t parent;
  uint16_t refCount;
  uint8_t length;
};

struct NameTable {
  NameNode* nodes;
  uint8_t* pool;
  char scratch[256];
  int32_t nodeCapacity;
  uint32_t poolCapacity;
  uint32_t poolUsed;
  uint32_t freedBytes;
};

struct LockMgrContext;

int nameTableInit(NameTable* table, int32_t nodes, uint32_t poolBytes);
void nameTableFree(NameTable* table);
int32_t nameLookup(NameTable* table, const char* text);
int32_t nameIntern(NameTable* table, const char* text);
void nameRelease(NameTable* table, int32_t index);
const char* nameFullPath(NameTable* table, int32_t index);
const char* nameShortForm(LockMgrContext* ctx, int32_t index, int16_t full);

// Inner operations, exposed for tests.
int32_t nameHash(const char* text, int32_t n);
int32_t nameFind(NameTable* table, const char* text, int32_t n);
int32_t nameAdd(NameTable* table, const char* text, int32_t n);
int nameTableGrow(NameTable* table, int32_t nodes, uint32_t poolBytes);
void nameCompact(NameTable* table);

#endif
