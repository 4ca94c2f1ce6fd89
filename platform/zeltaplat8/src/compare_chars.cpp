#include "zeltaplat8.h"

// Paths are Windows paths: ASCII letters compare case-blind, every other byte as itself.
// Exactly n bytes are compared; a NUL does not end the comparison.
extern "C" ZP_API int zpCompareChars(const char* a, const char* b, int n) {
  for (int i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}
