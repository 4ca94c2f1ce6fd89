#include <cstdlib>
#include <cstring>

#include "zeltaplat8.h"

// Blocks and message bodies are plain malloc blocks, so a receive buffer grown with realloc
// can be handed out as a body as it is.

extern "C" {

ZP_API void* zpAllocBlock(uint32_t size, int, int mode, const void* source, const char*) {
  switch (mode) {
    case ZP_ALLOC_ZEROED:
      return std::calloc(1, size ? size : 1);
    case ZP_ALLOC_STRDUP: {
      if (!source) return nullptr;
      size_t n = std::strlen(static_cast<const char*>(source)) + 1;
      void* block = std::malloc(n);
      if (block) std::memcpy(block, source, n);
      return block;
    }
    default:
      return nullptr;
  }
}

ZP_API void zpFreeBlock(void* block, int) { std::free(block); }

ZP_API void* zpMsgAlloc(int32_t size) {
  if (size < 0) return nullptr;
  return std::calloc(1, size ? static_cast<size_t>(size) : 1);
}

ZP_API void zpMsgFree(void* body) { std::free(body); }

}  // extern "C"
