/*
 * Tests, counts and scans bitmaps whose bit 0 is the top bit (0x80) of byte 0. Eight bytes are
 * loaded at a time where possible; byte order does not matter, as the word is only compared with
 * zero or counted.
 */
#include <cstring>

#include "lock_engine.h"

namespace {

uint64_t load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

int bitmapEmpty(const uint8_t* first, int32_t bytes) {
  int32_t i = 0;
  for (; i + 8 <= bytes; i += 8)
    if (load64(first + i) != 0) return 0;
  for (; i < bytes; ++i)
    if (first[i] != 0) return 0;
  return 1;
}

int32_t bitmapCount(const uint8_t* map, int32_t bits) {
  if (bits <= 0) return 0;
  const int32_t whole = bits / 8;
  int32_t count = 0;
  int32_t i = 0;
  for (; i + 8 <= whole; i += 8) count += __builtin_popcountll(load64(map + i));
  for (; i < whole; ++i) count += __builtin_popcount(map[i]);
  // Masks off the unused low bits of the last byte: bits = 11 leaves 3 bits there, mask 0xE0.
  if (bits % 8 != 0) count += __builtin_popcount(map[whole] & (0xFF00u >> (bits % 8)) & 0xFFu);
  return count;
}

int32_t bitmapFirst(const uint8_t* map, int32_t bits) { return bitmapNext(map, 0, bits); }

int32_t bitmapNext(const uint8_t* map, int32_t from, int32_t bits) {
  if (from < 0) from = 0;
  if (from >= bits) return bits;
  const int32_t bytes = (bits + 7) / 8;
  int32_t byte = from / 8;
  uint32_t b = map[byte] & (0xFFu >> (from % 8));
  while (b == 0) {
    ++byte;
    // Whole zero words are passed over at once.
    while (byte + 8 <= bytes && load64(map + byte) == 0) byte += 8;
    if (byte >= bytes) return bits;
    b = map[byte];
  }
  // For b = 0x20, clz gives 26, so position 2 in the byte. A stray bit past the end yields bits.
  const int32_t i = byte * 8 + (__builtin_clz(b) - 24);
  return i < bits ? i : bits;
}
