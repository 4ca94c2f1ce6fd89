#include <cctype>
#include <cstring>
#include <vector>

#include "win32/machine.h"

namespace {

std::vector<std::string> splitPath(const char* p) {
  std::vector<std::string> parts;
  std::string current;
  for (; *p; ++p) {
    if (*p == '\\' || *p == '/') {
      if (!current.empty()) parts.push_back(current);
      current.clear();
    } else {
      current += *p;
    }
  }
  if (!current.empty()) parts.push_back(current);
  return parts;
}

std::string join(std::string base, const std::vector<std::string>& parts) {
  for (const std::string& part : parts) {
    if (!base.empty() && base.back() != '/') base += '/';
    base += part;
  }
  return base;
}

}  // namespace

std::string win32HostPath(const char* windowsPath) {
  if (!windowsPath) return {};
  if (windowsPath[0] == '/') return windowsPath;
  if ((windowsPath[0] == '\\' || windowsPath[0] == '/') &&
      (windowsPath[1] == '\\' || windowsPath[1] == '/'))
    return {};  // UNC: no host equivalent

  const char* rest = windowsPath;
  char drive = 0;
  if (std::isalpha(static_cast<unsigned char>(windowsPath[0])) && windowsPath[1] == ':') {
    drive = static_cast<char>(std::tolower(static_cast<unsigned char>(windowsPath[0])));
    rest = windowsPath + 2;
  } else if (windowsPath[0] == '\\') {
    drive = 'c';
  }

  std::vector<std::string> parts;
  for (std::string& part : splitPath(rest)) {
    if (part == ".") continue;
    if (part == "..") {
      // Anchored paths stop at the drive's root, as on Windows.
      if (!parts.empty() && parts.back() != "..")
        parts.pop_back();
      else if (!drive)
        parts.push_back(part);
      continue;
    }
    parts.push_back(std::move(part));
  }
  if (!drive) return parts.empty() ? "." : join("", parts);
  return join(win32MachineRoot() + "/drive_" + drive, parts);
}
