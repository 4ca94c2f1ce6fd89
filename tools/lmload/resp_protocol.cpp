/*
 * Encodes commands for a Redis server and decodes its replies one at a time from a TcpStream. A
 * reply starts with a line whose first byte selects the kind; only a bulk needs a second read, for
 * the length that the line announced. Consumed bytes leave the stream as decoding goes on, so
 * after a failure it may stand in the middle of a reply and cannot be relied on for the next one.
 */
#include "resp_protocol.h"

#include <cstdio>

namespace {

constexpr size_t kMaxLine = 4096;

bool toInteger(const std::string& text, long long* out) {
  // On an empty string text[0] is the terminating NUL, so both "" and "-" fail the check below.
  // Eighteen digits stay under the 19-digit maximum of long long, so v cannot overflow.
  size_t i = text[0] == '-' ? 1 : 0;
  if (i == text.size() || text.size() - i > 18) return false;
  long long v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
  }
  *out = text[0] == '-' ? -v : v;
  return true;
}

}  // namespace

std::string respCommand(const std::vector<std::string>& words) {
  std::string out = "*";
  out.append(std::to_string(words.size())).append("\r\n");
  // The size is in bytes: "DEL" becomes $3, CRLF, DEL, CRLF.
  for (const std::string& w : words) out.append("$").append(std::to_string(w.size())).append("\r\n").append(w).append("\r\n");
  return out;
}

bool readRespReply(TcpStream& stream, size_t maxBulk, RespReply* reply, std::string* error) {
  size_t end = 0;
  if (!stream.findLineEnd(kMaxLine, &end, error)) return false;
  if (end == 0) {
    *error = "empty answer line";
    return false;
  }
  const char* line = reinterpret_cast<const char*>(stream.data());
  *reply = RespReply{};
  reply->type = line[0];
  // Copied because line points into the stream's buffer, which a later fill may move.
  std::string rest(line + 1, end - 1);
  stream.consume(end + 2);
  switch (reply->type) {
    case '+':
    case '-':
      reply->text = rest;
      return true;
    case ':':
      if (!toInteger(rest, &reply->integer)) {
        *error = "malformed integer answer :" + rest;
        return false;
      }
      return true;
    case '$': {
      long long length = 0;
      if (!toInteger(rest, &length) || length < -1) {
        *error = "malformed bulk length $" + rest;
        return false;
      }
      if (length == -1) {
        reply->nil = true;
        return true;
      }
      // Checked before fill, so a huge announced length never sizes the buffer.
      if (static_cast<unsigned long long>(length) > maxBulk) {
        *error = "bulk answer of " + rest + " bytes, more than the " + std::to_string(maxBulk) + " expected";
        return false;
      }
      size_t n = static_cast<size_t>(length);
      if (!stream.fill(n + 2, error)) return false;
      // Fetched only after fill, which may reallocate the buffer.
      const unsigned char* p = stream.data();
      if (p[n] != '\r' || p[n + 1] != '\n') {
        *error = "bulk answer not ended by CRLF";
        return false;
      }
      reply->text.assign(reinterpret_cast<const char*>(p), n);
      stream.consume(n + 2);
      return true;
    }
    default:
      char shown[8];
      std::snprintf(shown, sizeof shown, "0x%02x", static_cast<unsigned char>(reply->type));
      *error = std::string("unexpected answer starting with byte ") + shown;
      return false;
  }
}
