#include <time.h>
#include <unistd.h>

#include <cstdlib>

#include "text.h"
#include "zeltaplat8.h"

struct ZpTransport_ {
  const char* name;
};

namespace {

// "IP" is another name of the same TCP transport.
ZpTransport_ tcpTransport{"TCP"};

}  // namespace

namespace zp {

bool isTcpTransport(ZpTransport transport) { return transport == &tcpTransport; }

}  // namespace zp

extern "C" {

ZP_API int zpStartup(void) { return 0; }

ZP_API void zpShutdown(void) {}

ZP_API const char* zpGetEnv(const char* name) { return name ? std::getenv(name) : nullptr; }

ZP_API uint32_t zpClockMs(void) {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

ZP_API int32_t zpCounterSeed(void) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  uint32_t v = static_cast<uint32_t>(ts.tv_sec) * 2654435761u;
  v ^= static_cast<uint32_t>(ts.tv_nsec);
  v ^= static_cast<uint32_t>(getpid()) << 16;
  return static_cast<int32_t>(v);
}

ZP_API const char* zpDefaultLockMgrName(void) { return "LockManager"; }

ZP_API const char* zpDefaultTempDir(void) { return "C:\\TEMP\\"; }

ZP_API ZpTransport zpTransportByName(const char* name) {
  if (!name) return nullptr;
  if (zp::equalsNoCase(name, "TCP") || zp::equalsNoCase(name, "IP")) return &tcpTransport;
  return nullptr;
}

}  // extern "C"
