// A stand-in for zeltaplat8.dll that a program loads from its folder in place of the library,
// so that the failure paths of its callers can be tried: each line "operation result" of
// $WINROOT/zeltaplat8-fails makes that operation return the result. Its link carries nothing:
// it listens and waits, never connects. Memory, ini files and the environment are the library's own.
#include <time.h>

#include <fstream>
#include <sstream>
#include <string>

#include "settings.h"
#include "text.h"
#include "zeltaplat8.h"

struct ZpLink_ {
  int unused;
};

namespace {

// The planned result of an operation; false when it is not named (read at every call).
bool planned(const char* operation, int* result) {
  std::ifstream file(zp::machineRoot() + "/zeltaplat8-fails");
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

}  // namespace

extern "C" {

ZP_API int zp_lmcSetup(ZpLink* link, ZpTransport transport) {
  if (!link || !zp::isTcpTransport(transport)) return ZP_BAD_ARGUMENT;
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

}  // extern "C"
