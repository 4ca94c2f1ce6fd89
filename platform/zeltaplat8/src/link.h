// A link: either the server side (listening) or the client side (one connection), or idle.
#ifndef ZP_LINK_H
#define ZP_LINK_H

#include <cstdint>
#include <memory>
#include <vector>

#include "server.h"
#include "zeltaplat8.h"

struct ZpLink_ {
  ZpTransport transport = nullptr;
  std::unique_ptr<zp::Server> server;
  int clientFd = -1;
  // The client's receive buffer: bytes read past the reply just taken stay for the next one.
  std::vector<uint8_t> received;
  size_t receivedStart = 0, receivedEnd = 0;

  bool idle() const { return !server && clientFd < 0; }
};

#endif
