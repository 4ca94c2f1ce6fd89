/*
 * Converts between the library's ANSI strings and Qt's Unicode strings, with UTF-8 as the step
 * between.
 */
#include "vcl/ansi.h"

#include <QString>

#include "win32/ansi_text.h"

namespace vcl {

QString ToQt(const std::string& ansi) { return QString::fromStdString(win32AnsiToUtf8(ansi)); }

std::string FromQt(const QString& s) { return win32Utf8ToAnsi(s.toStdString()); }

}  // namespace vcl
