#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "win32/machine.h"

std::string win32MachineRoot() {
  const char* root = std::getenv("WINROOT");
  std::filesystem::path path;
  if (root && *root) {
    path = root;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
      const passwd* pw = getpwuid(getuid());
      home = pw && pw->pw_dir ? pw->pw_dir : "/tmp";
    }
    path = std::filesystem::path(home) / ".winroot";
  }
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  return (ec ? path : absolute).lexically_normal().string();
}
