// Windows-1252, the programs' 8-bit text, and UTF-8, what terminals and the toolkit read.
#ifndef WIN32_ANSI_TEXT_H
#define WIN32_ANSI_TEXT_H

#include <string>

// Bytes that Windows-1252 leaves undefined map to the C1 code points of the
// same value, so every byte survives a round trip; characters outside the
// code page become '?'.
std::string win32AnsiToUtf8(const std::string& ansi);
std::string win32Utf8ToAnsi(const std::string& utf8);

#endif
