/*
 * Interns backslash paths as reference-counted nodes whose texts share one byte pool. A path takes
 * at most two nodes: the directory through its last backslash, and the last part, which names the
 * directory as its parent. Adding looks the path up first and stores just what is absent,
 * compacting or growing the pool when it is full. Releasing lowers the counts of the node and its
 * parent; at 0 a node is free for reuse. Indexes survive growth and compaction, but pointers into
 * the nodes or the pool do not.
 */
#include "name_table.h"

#include <cstring>

#include "lock_engine.h"
#include "zeltaplat8.h"

namespace {

constexpr int32_t kMaxPath = 255;
constexpr int32_t kGrowNodes = 32;
constexpr uint32_t kGrowPool = 1024;
constexpr uint16_t kMaxRefs = 0xFFFF;

const uint16_t kHashWeights[13] = {22037, 21031, 19013, 16943, 14939, 12959, 11027,
                                   9127,  7237,  5441,  3673,  2027,  2};

bool validIndex(const NameTable* table, int32_t index) {
  return index >= 0 && index < table->nodeCapacity;
}

bool liveNode(const NameTable* table, int32_t index) {
  return validIndex(table, index) && table->nodes[index].refCount != 0;
}

const char* nodeText(const NameTable* table, int32_t index) {
  return reinterpret_cast<const char*>(table->pool) + table->nodes[index].poolOffset;
}

// Copies up to the NUL, not up to a length, so the text must be terminated even where the caller
// also passes n.
char* workingCopy(const char* text) {
  return static_cast<char*>(zpAllocBlock(0, 0, ZP_ALLOC_STRDUP, text, "names"));
}

// Length of the directory part (through the last backslash), 0 for a one-part text.
int32_t directoryLength(const char* text, int32_t n) {
  // A text ending in a backslash counts as one part, which stops nameAdd's recursion at the
  // directory. Needs n of at least 1. For C:\DB\A.LOG the result is 6.
  if (text[n - 1] == '\\') return 0;
  for (int32_t i = n - 1; i >= 0; --i)
    if (text[i] == '\\') return i + 1;
  return 0;
}

int32_t findPart(const NameTable* table, const char* part, int32_t n, int32_t parent) {
  const int32_t hash = nameHash(part, n);
  for (int32_t i = 0; i < table->nodeCapacity; ++i) {
    const NameNode& node = table->nodes[i];
    // The stored length includes the NUL, hence n + 1. The parent must match too, since the same
    // last part can exist under several directories.
    if (node.refCount != 0 && node.length == n + 1 && node.hash == hash && node.parent == parent &&
        zpCompareChars(nodeText(table, i), part, n) == 0)
      return i;
  }
  return -1;
}

void dropReference(NameTable* table, int32_t index) {
  NameNode& node = table->nodes[index];
  if (--node.refCount == 0) table->freedBytes += node.length;
}

int32_t lowestFreeNode(const NameTable* table) {
  for (int32_t i = 0; i < table->nodeCapacity; ++i)
    if (table->nodes[i].refCount == 0) return i;
  return -1;
}

// Stores one part as a new node; -1 when memory for the node array or the pool is lacking.
int32_t storePart(NameTable* table, const char* part, int32_t n, int32_t parent) {
  int32_t index = lowestFreeNode(table);
  if (index < 0) {
    // The first node past the old end is free, because the grown array comes zeroed.
    index = table->nodeCapacity;
    if (nameTableGrow(table, table->nodeCapacity + kGrowNodes, table->poolCapacity) != 0)
      return -1;
  }
  const uint32_t length = uint32_t(n) + 1;
  if (table->poolUsed + length > table->poolCapacity) {
    if (table->freedBytes >= length % 256) nameCompact(table);
    // One step of kGrowPool is enough, as a stored part takes at most 255 bytes.
    if (table->poolUsed + length > table->poolCapacity &&
        nameTableGrow(table, table->nodeCapacity, table->poolCapacity + kGrowPool) != 0)
      return -1;
  }
  // The part must not lie in the pool itself, which may just have been moved or replaced; nameAdd
  // passes its working copy.
  std::memcpy(table->pool + table->poolUsed, part, size_t(n));
  table->pool[table->poolUsed + uint32_t(n)] = 0;
  NameNode& node = table->nodes[index];
  node.poolOffset = table->poolUsed;
  node.parent = parent;
  node.length = uint8_t(length);
  node.hash = nameHash(part, n);
  node.refCount = 1;
  table->poolUsed += length;
  table->freedBytes -= length;
  return index;
}

int32_t nameCopyParts(const NameTable* table, int32_t index, char* out) {
  int32_t written = 0;
  const NameNode& node = table->nodes[index];
  if (node.parent != -1) written = nameCopyParts(table, node.parent, out);
  std::memcpy(out + written, nodeText(table, index), node.length);
  return written + node.length - 1;
}

}  // namespace

// Folds a-z to upper case, so ab and AB both give 22037 * 65 + 21031 * 66 = 2820451. Weights
// repeat after 13 characters, and the unsigned sum may wrap. Bytes from 0x80 up are sign-extended
// first: 0x80 counts as 65408.
int32_t nameHash(const char* text, int32_t n) {
  uint32_t sum = 0;
  for (int32_t i = 0; i < n; ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    sum += uint32_t(kHashWeights[i % 13]) * uint16_t(int16_t(int8_t(c)));
  }
  return int32_t(sum);
}

// Sizes not above the current ones are ignored, so a caller grows one array by passing the other's
// present capacity. If the pool cannot grow, a node array already enlarged in the same call stays.
int nameTableGrow(NameTable* table, int32_t nodes, uint32_t poolBytes) {
  if (nodes > table->nodeCapacity) {
    auto* grown = static_cast<NameNode*>(
        zpAllocBlock(uint32_t(nodes) * sizeof(NameNode), 0, ZP_ALLOC_ZEROED, nullptr, "names"));
    if (grown == nullptr) return ENGINE_NO_MEMORY;
    if (table->nodes != nullptr) {
      std::memcpy(grown, table->nodes, size_t(table->nodeCapacity) * sizeof(NameNode));
      zpFreeBlock(table->nodes, 0);
    }
    table->nodes = grown;
    table->nodeCapacity = nodes;
  }
  if (poolBytes > table->poolCapacity) {
    auto* grown =
        static_cast<uint8_t*>(zpAllocBlock(poolBytes, 0, ZP_ALLOC_ZEROED, nullptr, "names"));
    if (grown == nullptr) return ENGINE_NO_MEMORY;
    if (table->pool != nullptr) {
      std::memcpy(grown, table->pool, table->poolCapacity);
      zpFreeBlock(table->pool, 0);
    }
    table->pool = grown;
    table->poolCapacity = poolBytes;
  }
  return 0;
}

// The table must start with null pointers and zero capacities, since growing reads them.
int nameTableInit(NameTable* table, int32_t nodes, uint32_t poolBytes) {
  return nameTableGrow(table, nodes, poolBytes);
}

void nameTableFree(NameTable* table) {
  zpFreeBlock(table->nodes, 0);
  zpFreeBlock(table->pool, 0);
  table->nodes = nullptr;
  table->pool = nullptr;
  // With no capacity left, validIndex rejects any index.
  table->nodeCapacity = 0;
  table->poolCapacity = 0;
}

// Slides live texts down in order of offset, so a move never overwrites one still waiting. With 4
// bytes at 0 and 6 at 10, the second moves to 4 and poolUsed becomes 10. Texts already placed lie
// below w and are passed over.
void nameCompact(NameTable* table) {
  uint32_t w = 0;
  for (;;) {
    int32_t next = -1;
    for (int32_t i = 0; i < table->nodeCapacity; ++i) {
      const NameNode& node = table->nodes[i];
      if (node.refCount == 0 || node.poolOffset < w || node.poolOffset >= table->poolCapacity)
        continue;
      if (next < 0 || node.poolOffset < table->nodes[next].poolOffset) next = i;
    }
    if (next < 0) break;
    NameNode& node = table->nodes[next];
    if (node.poolOffset != w) {
      std::memmove(table->pool + w, table->pool + node.poolOffset, node.length);
      node.poolOffset = w;
    }
    w += node.length;
  }
  table->poolUsed = w;
}

namespace {

// nameFind's body; *noMemory tells a missing working copy apart from an absent path.
int32_t findPath(NameTable* table, const char* text, int32_t n, bool* noMemory) {
  *noMemory = false;
  if (n <= 0 || n > kMaxPath) return -1;
  char* copy = workingCopy(text);
  if (copy == nullptr) {
    *noMemory = true;
    return -1;
  }
  const int32_t dirLength = directoryLength(copy, n);
  int32_t parent = -1;
  int32_t found = -1;
  if (dirLength > 0) parent = findPart(table, copy, dirLength, -1);
  // Without this test a missing directory would leave parent at -1, and the last part could match
  // a one-part name.
  if (dirLength == 0 || parent >= 0)
    found = findPart(table, copy + dirLength, n - dirLength, parent);
  zpFreeBlock(copy, 0);
  return found;
}

}  // namespace

int32_t nameFind(NameTable* table, const char* text, int32_t n) {
  bool noMemory;
  return findPath(table, text, n, &noMemory);
}

int32_t nameAdd(NameTable* table, const char* text, int32_t n) {
  if (n < 1 || n > kMaxPath) return -1;
  const int32_t dirLength = directoryLength(text, n);
  // Such a part would need 256 bytes with its NUL, which does not fit the node's uint8_t length.
  if (dirLength == 0 && n == kMaxPath) return -1;

  bool noMemory;
  int32_t found = findPath(table, text, n, &noMemory);
  // Storing after a failed look-up could give one path a second node.
  if (noMemory) return -1;
  if (found >= 0) {
    NameNode& node = table->nodes[found];
    // A count must never wrap to 0: that would mark a live node free.
    if (node.refCount == kMaxRefs) return -1;
    // Both limits are tested before either count rises, so a refusal changes nothing.
    if (node.parent != -1) {
      if (table->nodes[node.parent].refCount == kMaxRefs) return -1;
      ++table->nodes[node.parent].refCount;
    }
    ++node.refCount;
    return found;
  }

  char* copy = workingCopy(text);
  if (copy == nullptr) return -1;
  int32_t parent = -1;
  if (dirLength > 0) {
    const char saved = copy[dirLength];
    // Ends the text after the directory for the nested call; the character is put back because it
    // begins the last part.
    copy[dirLength] = '\0';
    parent = nameAdd(table, copy, dirLength);
    copy[dirLength] = saved;
    if (parent < 0) {
      zpFreeBlock(copy, 0);
      return -1;
    }
  }
  int32_t index = storePart(table, copy + dirLength, n - dirLength, parent);
  // Gives back the directory reference taken above, which no child now accounts for.
  if (index < 0 && parent >= 0) nameRelease(table, parent);
  zpFreeBlock(copy, 0);
  return index;
}

int32_t nameLookup(NameTable* table, const char* text) {
  return nameFind(table, text, int32_t(std::strlen(text)));
}

// A successful call takes a reference that needs its own nameRelease; nameLookup takes none.
int32_t nameIntern(NameTable* table, const char* text) {
  return nameAdd(table, text, int32_t(std::strlen(text)));
}

// Mirrors nameAdd, which counts the parent once per reference to the child. After adding
// C:\DB\A.LOG twice both counts are 2, and two releases bring both to 0.
void nameRelease(NameTable* table, int32_t index) {
  if (!liveNode(table, index)) return;
  const int32_t parent = table->nodes[index].parent;
  if (liveNode(table, parent)) dropReference(table, parent);
  dropReference(table, index);
}

// A two-part path is built in scratch and lasts until the next call; a one-part name points into
// the pool and lasts until the pool is compacted or grown. A free or invalid index gives an empty
// text.
const char* nameFullPath(NameTable* table, int32_t index) {
  table->scratch[0] = '\0';
  if (!liveNode(table, index)) return table->scratch;
  if (table->nodes[index].parent == -1) return nodeText(table, index);
  nameCopyParts(table, index, table->scratch);
  return table->scratch;
}

const char* nameShortForm(LockMgrContext* ctx, int32_t index, int16_t full) {
  if (index == -1) return "";
  const char* path = nameFullPath(&ctx->names, index);
  if (full != 0) return path;
  const char* last = std::strrchr(path, '\\');
  // C:\DB\A.LOG gives A.LOG; a directory node, ending in a backslash, gives an empty text.
  return last != nullptr ? last + 1 : path;
}
