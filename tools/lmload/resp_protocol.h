// The Redis serialisation protocol (RESP2), as far as lmload needs it.
#ifndef LMLOAD_RESP_PROTOCOL_H
#define LMLOAD_RESP_PROTOCOL_H

#include <cstddef>
#include <string>
#include <vector>

#include "tcp_stream.h"

struct RespReply {
  char type = 0;     // '+' simple string, '-' error, ':' integer, '$' bulk string
  std::string text;  // the simple string, error or bulk
  long long integer = 0;
  bool nil = false;  // a bulk of length -1
};

// A command as an array of bulk strings.
std::string respCommand(const std::vector<std::string>& words);

// Reads one reply; a bulk longer than maxBulk, an array or anything malformed is an error.
bool readRespReply(TcpStream& stream, size_t maxBulk, RespReply* reply, std::string* error);

#endif
