// Windows-1252 text at the edge of the toolkit.
#ifndef VCL_ANSI_H
#define VCL_ANSI_H

#include <string>

class QString;

namespace vcl {

// Bytes that Windows-1252 leaves undefined map to the C1 code points of the
// same value, so every byte survives a round trip; characters outside the
// code page become '?'.
std::string AnsiToUtf8(const std::string& ansi);
std::string Utf8ToAnsi(const std::string& utf8);
QString ToQt(const std::string& ansi);
std::string FromQt(const QString& s);

}  // namespace vcl

#endif
