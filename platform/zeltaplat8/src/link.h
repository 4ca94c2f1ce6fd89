// A link: either the server side (listening) or the client side (one connection), or idle.
#ifndef ZP_LINK_H
#define ZP_LINK_H

#include <memory>

#include "server.h"
#include "zeltaplat8.h"

struct ZpLink_ {
  ZpTransport transport = nullptr;
  std::unique_ptr<zp::Server> server;
  int clientFd = -1;

  bool idle() const { return !server && clientFd < 0; }
};

#endif
