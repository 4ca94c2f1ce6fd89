// Windows-1252 text at the edge of the toolkit.
#ifndef VCL_ANSI_H
#define VCL_ANSI_H

#include <string>

class QString;

namespace vcl {

// As win32AnsiToUtf8 and win32Utf8ToAnsi convert.
QString ToQt(const std::string& ansi);
std::string FromQt(const QString& s);

}  // namespace vcl

#endif
