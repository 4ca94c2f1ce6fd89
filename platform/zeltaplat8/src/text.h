// Small text helpers shared by the ini reader, the settings and the server.
#ifndef ZP_TEXT_H
#define ZP_TEXT_H

#include <cstddef>
#include <string>
#include <string_view>

#include "zeltaplat8.h"

namespace zp {

// ASCII case-blind equality of whole texts.
inline bool equalsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && zpCompareChars(a.data(), b.data(), static_cast<int>(a.size())) == 0;
}

inline std::string_view trim(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// Copies as much of text as fits into size bytes, NUL included.
inline void copyCut(char* out, int size, std::string_view text) {
  if (!out || size <= 0) return;
  size_t n = text.size() < static_cast<size_t>(size - 1) ? text.size() : static_cast<size_t>(size - 1);
  text.copy(out, n);
  out[n] = '\0';
}

bool isTcpTransport(ZpTransport transport);

}  // namespace zp

#endif
