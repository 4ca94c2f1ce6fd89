/*
 * Builds the messages lmload sends and reads the server's answers from a TcpStream. Answers are
 * taken off the stream by readPgMessage, which checks the length and hands over one whole message;
 * pgFinishStartup and pgReadQueryResult loop over it until ReadyForQuery ('Z') or a failure. An
 * error during start-up ends the reading at once, while a server error in a query is held back
 * until 'Z', so that the next query does not meet leftovers of this one.
 */
#include "pg_protocol.h"

#include <cstdint>
#include <cstdio>

namespace {

constexpr size_t kMaxBody = 1 << 20;

void put32(std::string& s, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>(v >> shift));
}

uint32_t get32(const unsigned char* p) {
  // The bytes are widened to unsigned before the shift; as an int, a first byte of 0x80 or more
  // would be shifted into the sign bit.
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

std::string withLength(char type, const std::string& body) {
  std::string s(1, type);
  // The length counts its own four bytes but not the type: "SELECT 1" with its closing zero is 9
  // bytes, so the field holds 13.
  put32(s, static_cast<uint32_t>(body.size() + 4));
  return s + body;
}

// The human part of an ErrorResponse or NoticeResponse: severity and message fields.
std::string errorText(const std::string& body) {
  std::string severity, message;
  size_t i = 0;
  // Each field is a type byte and a text closed by a zero; a zero where a type would stand ends
  // the list. A text without its closing zero ends the loop, and the fields read before it are
  // kept.
  while (i < body.size() && body[i] != '\0') {
    char field = body[i++];
    size_t end = body.find('\0', i);
    if (end == std::string::npos) break;
    if (field == 'S') severity = body.substr(i, end - i);
    if (field == 'M') message = body.substr(i, end - i);
    i = end + 1;
  }
  if (message.empty()) return "the server answered an error without a message";
  return "the server answered " + (severity.empty() ? std::string("ERROR") : severity) + ": " + message;
}

std::string shownType(char type) {
  char shown[32];
  // Where char is signed, bytes from 0x80 up are negative and fail the first test, so they are
  // shown in hex; the cast there keeps 0x80 from being printed as ffffff80.
  if (type >= 0x21 && type <= 0x7e)
    std::snprintf(shown, sizeof shown, "'%c'", type);
  else
    std::snprintf(shown, sizeof shown, "0x%02x", static_cast<unsigned char>(type));
  return shown;
}

// The first column of a DataRow, bounds checked.
bool firstColumn(const std::string& body, std::string* value, std::string* error) {
  auto* p = reinterpret_cast<const unsigned char*>(body.data());
  if (body.size() < 2) {
    *error = "short data row";
    return false;
  }
  int columns = p[0] << 8 | p[1];
  value->clear();
  if (columns == 0) return true;
  if (body.size() < 6) {
    *error = "short data row";
    return false;
  }
  uint32_t length = get32(p + 2);
  if (length == 0xffffffffu) return true;  // NULL
  // The body holds at least 6 bytes here, two for the column count and four for the length, so the
  // subtraction cannot wrap. A row with the single value "1" has 7 bytes: length 1 against 1
  // remaining.
  if (length > body.size() - 6) {
    *error = "data row column longer than the row";
    return false;
  }
  value->assign(body, 6, length);
  return true;
}

}  // namespace

std::string pgStartupMessage(const std::string& user, const std::string& database) {
  std::string body;
  put32(body, 3u << 16);  // protocol 3.0
  for (const std::string& s : {std::string("user"), user, std::string("database"), database,
                               std::string("application_name"), std::string("lmload")}) {
    body += s;
    body.push_back('\0');
  }
  // An empty name closes the list of names and values.
  body.push_back('\0');
  std::string s;
  // The start-up message carries no type byte, so withLength cannot build it.
  put32(s, static_cast<uint32_t>(body.size() + 4));
  return s + body;
}

// The zero is appended as a one-character string because a plain "\0" literal would count as empty
// and add nothing.
std::string pgQueryMessage(const std::string& sql) { return withLength('Q', sql + std::string(1, '\0')); }

std::string pgTerminateMessage() { return withLength('X', ""); }

bool readPgMessage(TcpStream& stream, size_t maxBody, PgMessage* message, std::string* error) {
  if (!stream.fill(5, error)) return false;
  const unsigned char* p = stream.data();
  uint32_t length = get32(p + 1);
  // Testing for less than 4 first keeps length - 4 from wrapping. The upper limit is applied
  // before the second fill, so a corrupt length is refused instead of being waited for.
  if (length < 4 || length - 4 > maxBody) {
    *error = "message " + shownType(static_cast<char>(p[0])) + " of impossible length " + std::to_string(length);
    return false;
  }
  // The count starts at the type byte again, as the five header bytes have not been consumed yet.
  if (!stream.fill(1 + length, error)) return false;
  // Fetched again after the second fill, so that nothing depends on the buffer having stayed in
  // place.
  p = stream.data();
  message->type = static_cast<char>(p[0]);
  message->body.assign(reinterpret_cast<const char*>(p + 5), length - 4);
  stream.consume(1 + length);
  return true;
}

bool pgFinishStartup(TcpStream& stream, std::string* error) {
  bool authenticated = false;
  for (PgMessage m;;) {
    if (!readPgMessage(stream, kMaxBody, &m, error)) return false;
    switch (m.type) {
      case 'R': {
        if (m.body.size() < 4) {
          *error = "short authentication request";
          return false;
        }
        uint32_t code = get32(reinterpret_cast<const unsigned char*>(m.body.data()));
        // Code 0 is AuthenticationOk, which a trusting server sends without asking for anything
        // first; other codes ask for a step that is not implemented here.
        if (code != 0) {
          *error = "the server asks for authentication (request " + std::to_string(code) +
                   "); lmload connects only where the server trusts it";
          return false;
        }
        authenticated = true;
        break;
      }
      case 'E':
        *error = errorText(m.body);
        return false;
      case 'Z':
        if (!authenticated) {
          *error = "ready for queries before authentication";
          return false;
        }
        return true;
      case 'S':  // parameter status
      case 'K':  // backend key
      case 'N':  // notice
      case 'v':  // a newer minor protocol version negotiated down
        break;
      default:
        *error = "unexpected message " + shownType(m.type) + " during start-up";
        return false;
    }
  }
}

bool pgReadQueryResult(TcpStream& stream, std::string* value, std::string* error) {
  bool haveRow = false;
  std::string failure;
  value->clear();
  for (PgMessage m;;) {
    if (!readPgMessage(stream, kMaxBody, &m, error)) return false;
    switch (m.type) {
      case 'T':  // row description
      case 'C':  // command complete
      case 'I':  // empty query
      case 'N':
      case 'S':
        break;
      case 'D':
        // Only the first row supplies the value. A malformed one is noted in failure like a server
        // error instead of returning, so the rest of the answer is still read up to 'Z'; the first
        // failure noted is the one reported.
        if (!haveRow && failure.empty()) firstColumn(m.body, value, &failure);
        haveRow = true;
        break;
      case 'E':
        if (failure.empty()) failure = errorText(m.body);
        break;  // the server still ends the query with ReadyForQuery
      case 'Z':
        if (!failure.empty()) {
          *error = failure;
          return false;
        }
        return true;
      default:
        *error = "unexpected message " + shownType(m.type) + " in a query's answer";
        return false;
    }
  }
}
