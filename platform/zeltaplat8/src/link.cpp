#include "link.h"

#include <unistd.h>

#include <new>

#include "text.h"

extern "C" {

ZP_API int zp_lmcSetup(ZpLink* link, ZpTransport transport) {
  if (!link) return ZP_BAD_ARGUMENT;
  *link = nullptr;
  if (!zp::isTcpTransport(transport)) return ZP_BAD_ARGUMENT;
  auto* made = new (std::nothrow) ZpLink_;
  if (!made) return ZP_NO_MEMORY;
  made->transport = transport;
  *link = made;
  return 0;
}

ZP_API void zpLinkRelease(ZpLink link) {
  if (!link) return;
  if (link->clientFd >= 0) close(link->clientFd);
  delete link;
}

}  // extern "C"
