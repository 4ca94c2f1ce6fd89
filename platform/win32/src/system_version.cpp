/*
 * Answers the Windows version query from the first line of the file "version" in the machine root,
 * or with 10.0.0 when that file is missing or its line does not begin with two numbers joined by a
 * dot.
 */
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "win32/errors.h"
#include "win32/machine.h"
#include "win32/system.h"

extern "C" BOOL GetVersionExA(LPOSVERSIONINFOA info) {
  if (!info || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  DWORD major = 10, minor = 0, build = 0;
  std::ifstream file(win32MachineRoot() + "/version");
  std::string line;
  if (file && std::getline(file, line)) {
    unsigned a = 0, b = 0, c = 0;
    int fields = std::sscanf(line.c_str(), "%u.%u.%u", &a, &b, &c);
    if (fields >= 2) {
      major = a;
      minor = b;
      // A line with two numbers is enough: "6.1" gives 6.1 with build 0.
      build = fields == 3 ? c : 0;
    }
  }
  info->dwMajorVersion = major;
  info->dwMinorVersion = minor;
  info->dwBuildNumber = build;
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  std::memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
  return TRUE;
}
