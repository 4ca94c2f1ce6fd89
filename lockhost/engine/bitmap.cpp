#include "lock_engine.h"

int bitmapEmpty(const uint8_t* first, int32_t bytes) {
  for (int32_t i = 0; i < bytes; ++i)
    if (first[i] != 0) return 0;
  return 1;
}

int32_t bitmapCount(const uint8_t* map, int32_t bits) {
  int32_t count = 0;
  for (int32_t i = 0; i < bits; ++i)
    if (bitmapTest(map, i)) ++count;
  return count;
}

int32_t bitmapFirst(const uint8_t* map, int32_t bits) {
  for (int32_t i = 0; i < bits; ++i)
    if (bitmapTest(map, i)) return i;
  return bits;
}
