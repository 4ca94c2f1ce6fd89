// The server operations of the C interface. Nothing thrown inside may leave them: the server
// turns a failed allocation into the loss of the connection that needed it, and what still
// arrives here is answered as the operation's mildest failure.
#include <new>

#include "link.h"
#include "zeltaplat8.h"

extern "C" {

ZP_API int zp_lmcListen(const char* name, int32_t* cell, int32_t maxConnections, ZpLink link) {
  if (!link || !link->idle()) return ZP_BAD_ARGUMENT;
  try {
    auto server = std::make_unique<zp::Server>();
    int r = server->listen(name, cell, maxConnections);
    if (r == 0) link->server = std::move(server);
    return r;
  } catch (...) {
    return ZP_NO_MEMORY;
  }
}

ZP_API int zp_lmcWaitMsg(int32_t* connId, int32_t* type, void** body, int32_t* length,
                         int32_t waitMs, ZpLink link) {
  if (body) *body = nullptr;
  if (!link || !link->server) return ZP_WAIT_FATAL;
  try {
    return link->server->wait(connId, type, body, length, waitMs);
  } catch (...) {
    return ZP_WAIT_NONE;
  }
}

ZP_API int zpReply(int32_t connId, const void* body, int32_t length, int32_t status, ZpLink link) {
  if (!link || !link->server) return ZP_REPLY_GONE;
  try {
    return link->server->reply(connId, body, length, status);
  } catch (...) {
    return ZP_REPLY_GONE;
  }
}

ZP_API void zpHangup(int32_t connId, ZpLink link) {
  if (!link || !link->server) return;
  try {
    link->server->hangup(connId);
  } catch (...) {
  }
}

ZP_API void zpConnDescribe(int32_t connId, char* text40a, char* text40b, char* text42, ZpLink link) {
  if (link && link->server) {
    try {
      link->server->describe(connId, text40a, text40b, text42);
      return;
    } catch (...) {
    }
  }
  for (char* t : {text40a, text40b, text42})
    if (t) *t = '\0';
}

}  // extern "C"
