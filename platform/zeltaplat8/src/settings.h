// Where a lock manager name leads: the settings file of the machine root and the name:port form.
#ifndef ZP_SETTINGS_H
#define ZP_SETTINGS_H

#include <cstdint>
#include <string>

namespace zp {

constexpr uint16_t kDefaultPort = 2152;

// WINROOT, else $HOME/.winroot.
std::string machineRoot();
// The file zeltaplat8.ini in the machine root.
std::string settingsPath();

struct TcpSettings {
  std::string listen = "127.0.0.1";  // [tcp] listen: the address the server binds
  std::string host = "localhost";    // [tcp] host: the host the client connects to
};
TcpSettings readTcpSettings();

struct LockMgrAddress {
  std::string name;  // the part before the first colon: what the hello names
  uint16_t port = kDefaultPort;
};
// "name" or "name:port" with a decimal port of 1..65535 (0 too when anyPort: any free port).
bool parseLockMgrName(const char* text, bool anyPort, LockMgrAddress* out);

}  // namespace zp

#endif
