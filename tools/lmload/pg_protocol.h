// The PostgreSQL frontend/backend protocol 3.0, as far as lmload needs it: start-up with trust
// authentication and simple queries.
#ifndef LMLOAD_PG_PROTOCOL_H
#define LMLOAD_PG_PROTOCOL_H

#include <cstddef>
#include <string>

#include "tcp_stream.h"

struct PgMessage {
  char type = 0;
  std::string body;  // after the length
};

std::string pgStartupMessage(const std::string& user, const std::string& database);
std::string pgQueryMessage(const std::string& sql);
std::string pgTerminateMessage();

// Reads one backend message; a body longer than maxBody or a malformed length is an error.
bool readPgMessage(TcpStream& stream, size_t maxBody, PgMessage* message, std::string* error);

// Reads up to ReadyForQuery after the start-up message. Anything but trust is refused.
bool pgFinishStartup(TcpStream& stream, std::string* error);

// Reads the answer to one simple query up to ReadyForQuery. *value is the first column of the
// first row (empty for none or NULL); an ErrorResponse fails with the server's message.
bool pgReadQueryResult(TcpStream& stream, std::string* value, std::string* error);

#endif
