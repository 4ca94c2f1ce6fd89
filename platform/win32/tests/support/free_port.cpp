#include "free_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <random>

namespace {

bool canListenOn(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

}  // namespace

// A port the kernel hands out itself would come from the ephemeral range, where the outgoing
// connections of tests running beside this one take their local ports: one of them could take
// it before the service under test listens on it.
int freeListenPort() {
  int ephemeralLow = 32768;
  if (std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range"); range) range >> ephemeralLow;
  const int low = 10000, high = ephemeralLow > low + 1000 ? ephemeralLow - 1 : 65535;
  static thread_local std::mt19937 pick{std::random_device{}()};
  std::uniform_int_distribution<int> any(low, high);
  for (int tries = 0; tries < 500; ++tries) {
    int port = any(pick);
    if (canListenOn(port)) return port;
  }
  return 0;
}
