// A stand-in for zeltaplat8.dll that a program loads from its folder in place of the library,
// so that the failure paths of its callers can be tried: each line "operation result" of
// $WINROOT/zeltaplat8-fails makes that operation return the result. The transport carries
// nothing: a link listens and waits, never connects, and every other operation succeeds.
#include <time.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "zeltaplat8.h"

struct ZpTransport_ {
  int unused;
};
struct ZpLink_ {
  int unused;
};

namespace {

ZpTransport_ tcpTransport;

std::string machineRoot() {
  if (const char* root = std::getenv("WINROOT"); root && *root) return root;
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/.winroot";
}

// The planned result of an operation; false when it is not named (read at every call).
bool planned(const char* operation, int* result) {
  std::ifstream file(machineRoot() + "/zeltaplat8-fails");
  std::string line;
  while (std::getline(file, line)) {
    std::istringstream words(line);
    std::string name;
    int value = 0;
    if (words >> name >> value && name == operation) {
      *result = value;
      return true;
    }
  }
  return false;
}

int resultOf(const char* operation, int otherwise) {
  int result = otherwise;
  planned(operation, &result);
  return result;
}

bool sameTextIgnoringCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if ((*a | 0x20) != (*b | 0x20)) return false;
  return *a == *b;
}

}  // namespace

extern "C" {

ZP_API int zpStartup(void) { return resultOf("zpStartup", 0); }
ZP_API void zpShutdown(void) {}

ZP_API void* zpAllocBlock(uint32_t size, int, int mode, const void* source, const char*) {
  if (mode == ZP_ALLOC_ZEROED) return std::calloc(1, size ? size : 1);
  if (mode == ZP_ALLOC_STRDUP && source) return strdup(static_cast<const char*>(source));
  return nullptr;
}
ZP_API void zpFreeBlock(void* block, int) { std::free(block); }

ZP_API ZpIni zpIniOpen(const char*) { return nullptr; }
ZP_API void zpIniClose(ZpIni) {}
ZP_API char* zpIniGetString(ZpIni, const char*, const char*, const char* defaultValue,
                            char* buffer, int size) {
  if (!buffer || size <= 0) return buffer;
  std::strncpy(buffer, defaultValue ? defaultValue : "", size_t(size) - 1);
  buffer[size - 1] = '\0';
  return buffer;
}

ZP_API void* zpMsgAlloc(int32_t size) {
  return size < 0 ? nullptr : std::calloc(1, size ? size_t(size) : 1);
}
ZP_API void zpMsgFree(void* body) { std::free(body); }

ZP_API int zp_lmcSetup(ZpLink* link, ZpTransport transport) {
  if (!link || transport != &tcpTransport) return ZP_BAD_ARGUMENT;
  int result = resultOf("zp_lmcSetup", 0);
  *link = result == 0 ? new ZpLink_{} : nullptr;
  return result;
}
ZP_API void zpLinkRelease(ZpLink link) { delete link; }

ZP_API int zpConnect(const char*, const char*, const char*, ZpLink) {
  return resultOf("zpConnect", ZP_CONNECT_NO_ANSWER);
}
ZP_API void zpDisconnect(ZpLink) {}
ZP_API int zpTransact(int32_t, const void*, int32_t, void**, int32_t*, int32_t*, ZpLink) {
  return resultOf("zpTransact", ZP_XACT_NOT_CONNECTED);
}

ZP_API int zp_lmcListen(const char*, int32_t* cell, int32_t, ZpLink link) {
  if (!link) return ZP_BAD_ARGUMENT;
  if (cell) *cell = 0;
  return resultOf("zp_lmcListen", 0);
}

ZP_API int zp_lmcWaitMsg(int32_t*, int32_t*, void** body, int32_t* length, int32_t waitMs,
                         ZpLink link) {
  if (body) *body = nullptr;
  if (length) *length = 0;
  if (!link) return ZP_WAIT_FATAL;
  int result = ZP_WAIT_NONE;
  if (planned("zp_lmcWaitMsg", &result)) return result;
  timespec pause{waitMs / 1000, (waitMs % 1000) * 1000000L};
  if (waitMs > 0) nanosleep(&pause, nullptr);
  return ZP_WAIT_NONE;
}

ZP_API int zpReply(int32_t, const void*, int32_t, int32_t, ZpLink) { return ZP_REPLY_GONE; }
ZP_API void zpHangup(int32_t, ZpLink) {}
ZP_API void zpConnDescribe(int32_t, char* a, char* b, char* c, ZpLink) {
  for (char* text : {a, b, c})
    if (text) text[0] = '\0';
}

ZP_API ZpTransport zpTransportByName(const char* name) {
  if (name && (sameTextIgnoringCase(name, "TCP") || sameTextIgnoringCase(name, "IP")))
    return &tcpTransport;
  return nullptr;
}

ZP_API const char* zpDefaultTempDir(void) { return "C:\\TEMP\\"; }
ZP_API const char* zpDefaultLockMgrName(void) { return "LockManager"; }
ZP_API const char* zpGetEnv(const char* name) { return name ? std::getenv(name) : nullptr; }

ZP_API uint32_t zpClockMs(void) {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint32_t(uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u);
}
ZP_API int32_t zpCounterSeed(void) { return 1; }

}  // extern "C"
