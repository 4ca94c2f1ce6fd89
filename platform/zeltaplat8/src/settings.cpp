/*
 * Finds the machine root from the environment, reads the two TCP settings from the ini file below
 * it, and splits a name:port text into its parts. The reader starts from the defaults in
 * TcpSettings, so a missing file or key leaves them in place. The name parser reads no file and
 * writes its output only once the whole text is accepted.
 */
#include "settings.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "frame.h"
#include "zeltaplat8.h"

namespace zp {

std::string machineRoot() {
  // An empty variable counts as unset, here and for HOME.
  const char* root = std::getenv("WINROOT");
  if (root && *root) return root;
  const char* home = std::getenv("HOME");
  if (!home || !*home) {
    const passwd* pw = getpwuid(getuid());
    home = pw && pw->pw_dir ? pw->pw_dir : "/tmp";
  }
  return (std::filesystem::path(home) / ".winroot").string();
}

std::string settingsPath() { return (std::filesystem::path(machineRoot()) / "zeltaplat8.ini").string(); }

TcpSettings readTcpSettings() {
  TcpSettings s;
  ZpIni ini = zpIniOpen(settingsPath().c_str());
  if (!ini) return s;
  char buffer[256];
  s.listen = zpIniGetString(ini, "tcp", "listen", s.listen.c_str(), buffer, sizeof buffer);
  s.host = zpIniGetString(ini, "tcp", "host", s.host.c_str(), buffer, sizeof buffer);
  zpIniClose(ini);
  // A key with an empty value is read as empty text, not as the default, so the default is put
  // back here.
  if (s.listen.empty()) s.listen = TcpSettings().listen;
  if (s.host.empty()) s.host = TcpSettings().host;
  return s;
}

bool parseLockMgrName(const char* text, bool anyPort, LockMgrAddress* out) {
  if (!text) return false;
  std::string_view all(text);
  size_t colon = all.find(':');
  std::string_view name = all.substr(0, colon);
  if (name.empty() || name.size() > kMaxNameText) return false;
  uint16_t port = kDefaultPort;
  if (colon != std::string_view::npos) {
    std::string_view digits = all.substr(colon + 1);
    // Five digits keep value below 100000, so it cannot overflow before the range check. A second
    // colon, as in "a:1:2", lands in digits and is refused.
    if (digits.empty() || digits.size() > 5) return false;
    uint32_t value = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    if (value > 65535 || (value == 0 && !anyPort)) return false;
    port = static_cast<uint16_t>(value);
  }
  out->name = std::string(name);
  out->port = port;
  return true;
}

}  // namespace zp
