// Little-endian integers of message bodies, read and written byte by byte (bodies are packed).
#ifndef LOCKHOST_WIRE_H
#define LOCKHOST_WIRE_H

#include <cstdint>

inline int16_t readInt16(const uint8_t* p) { return int16_t(uint16_t(p[0] | (p[1] << 8))); }

inline int32_t readInt32(const uint8_t* p) {
  return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

inline void writeInt16(uint8_t* p, int32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(uint32_t(v) >> 8);
}

inline void writeInt32(uint8_t* p, int32_t v) {
  const uint32_t u = uint32_t(v);
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(u >> (8 * i));
}

#endif
