/*
 * Stands in for the allocators, clock and counter seed of the C interface and lets a test steer
 * them through zptest. Both allocators ask allocationFails first, so a planned failure strikes
 * whichever is called at that count. Each success raises a live count that the matching free
 * lowers, which shows up leaks. The state is plain globals without locking, and a plan lasts until
 * it is replaced or reset.
 */
#include "zp_test_double.h"

#include <cstdlib>
#include <cstring>

#include "zeltaplat8.h"

namespace {

uint32_t clockMs = 0;
int32_t seed = 0;
long calls = 0;
long failAt = 0;
bool failAfter = false;
long blocks = 0;
long bodies = 0;

bool allocationFails() {
  ++calls;
  if (failAt == 0) return false;
  if (calls == failAt) return true;
  return failAfter && calls > failAt;
}

}  // namespace

namespace zptest {

void reset() {
  clockMs = 0;
  seed = 0;
  calls = 0;
  failAt = 0;
  failAfter = false;
  blocks = 0;
  bodies = 0;
}

void setClock(uint32_t ms) { clockMs = ms; }
void advanceClock(uint32_t ms) { clockMs += ms; }
uint32_t clock() { return clockMs; }
void setCounterSeed(int32_t s) { seed = s; }

void failAllocation(int n, bool andAfter) {
  // Kept as an absolute call number: after 7 calls, n = 1 makes call 8 fail.
  failAt = n > 0 ? calls + n : 0;
  failAfter = andAfter;
}

long allocationCalls() { return calls; }
long liveBlocks() { return blocks; }
long liveBodies() { return bodies; }

}  // namespace zptest

extern "C" {

void* zpAllocBlock(uint32_t size, int, int mode, const void* source, const char*) {
  if (allocationFails()) return nullptr;
  void* block = nullptr;
  if (mode == ZP_ALLOC_STRDUP && source != nullptr) {
    size_t n = std::strlen(static_cast<const char*>(source)) + 1;
    block = std::malloc(n);
    if (block) std::memcpy(block, source, n);
  } else {
    // At least one byte, since calloc may return null for size 0 and that would look like a
    // failure.
    block = std::calloc(1, size ? size : 1);
  }
  if (block) ++blocks;
  return block;
}

void zpFreeBlock(void* block, int) {
  if (!block) return;
  --blocks;
  std::free(block);
}

void* zpMsgAlloc(int32_t size) {
  if (allocationFails() || size < 0) return nullptr;
  void* body = std::calloc(1, size ? static_cast<size_t>(size) : 1);
  if (body) ++bodies;
  return body;
}

void zpMsgFree(void* body) {
  if (!body) return;
  --bodies;
  std::free(body);
}

uint32_t zpClockMs(void) { return clockMs; }
int32_t zpCounterSeed(void) { return seed; }

}  // extern "C"
