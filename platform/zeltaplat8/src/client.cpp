/*
 * Implements the client side of a link: connecting with a hello exchange, sending a request and
 * blocking for its reply, and disconnecting. The connection is made and greeted on a non-blocking
 * socket under deadlines, then switched to blocking mode for the transactions. Replies pass
 * through the buffer in the link, whose receivedStart and receivedEnd bound the bytes not yet
 * used. Once a transaction has begun to send, any failure closes the connection, because the
 * position in the byte stream is no longer known. The extern "C" functions at the end keep C++
 * exceptions from reaching the caller.
 */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "frame.h"
#include "link.h"
#include "settings.h"
#include "sockets.h"
#include "zeltaplat8.h"

namespace {

constexpr int kConnectTimeoutMs = 5000;
constexpr int kHelloAnswerTimeoutMs = 10000;
constexpr size_t kReceiveBufferBytes = 64 * 1024;
// The first block for a body that has not fully arrived is limited to this, unless more bytes are
// already there, so a length merely announced in a header does not claim its whole memory at once.
constexpr size_t kFirstBodyChunk = 64 * 1024;

// Returns a connected socket, still non-blocking, or -1 with nothing left open.
int connectTo(const addrinfo* a, int64_t deadline) {
  int fd = socket(a->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) return fd;
  if (errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    int r;
    do r = poll(&p, 1, zp::msLeft(deadline));
    while (r < 0 && errno == EINTR);
    int error = 0;
    socklen_t len = sizeof error;
    // Being writable only says that the attempt has ended; SO_ERROR says whether it succeeded.
    if (r > 0 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0) return fd;
  }
  close(fd);
  return -1;
}

enum class Read { Ok, Closed, TimedOut, Malformed, NoMemory };

// Waits for one whole frame; deadline -1 waits as long as the connection lives.
Read readFrame(int fd, int64_t deadline, zp::Header* h, void** body) {
  zp::FrameReader reader;
  for (;;) {
    switch (reader.readFrom(fd, h, body)) {
      case zp::FrameReader::Complete: return Read::Ok;
      case zp::FrameReader::Closed:
      case zp::FrameReader::Failed: return Read::Closed;
      case zp::FrameReader::Malformed:
      case zp::FrameReader::TooLong: return Read::Malformed;
      case zp::FrameReader::NoMemory: return Read::NoMemory;
      case zp::FrameReader::NeedMore: break;
    }
    pollfd p{fd, POLLIN, 0};
    // The deadline is looked at only after a read found the frame incomplete, so a frame that is
    // already there is accepted even if the time has just run out.
    int left = zp::msLeft(deadline);
    if (left == 0) return Read::TimedOut;
    int r = poll(&p, 1, left);
    if (r < 0 && errno != EINTR) return Read::Closed;
  }
}

void disconnect(ZpLink link) {
  if (link->clientFd >= 0) close(link->clientFd);
  link->clientFd = -1;
  // Swapping with an empty vector gives the memory back, which clear would not do. The next
  // connect allocates the buffer again.
  std::vector<uint8_t>().swap(link->received);
  link->receivedStart = link->receivedEnd = 0;
}

// One blocking receive into the link's buffer; false when the connection ended or failed.
bool receiveMore(ZpLink link) {
  std::vector<uint8_t>& buffer = link->received;
  // Moves the unread bytes to the front so that all free room lies behind them. The caller asks
  // for more only while less than a header is unread; with a full buffer, recv would be given no
  // room and its 0 would look like a closed connection.
  if (link->receivedStart > 0) {
    std::memmove(buffer.data(), buffer.data() + link->receivedStart, link->receivedEnd - link->receivedStart);
    link->receivedEnd -= link->receivedStart;
    link->receivedStart = 0;
  }
  for (;;) {
    ssize_t n = recv(link->clientFd, buffer.data() + link->receivedEnd, buffer.size() - link->receivedEnd, 0);
    if (n > 0) {
      link->receivedEnd += static_cast<size_t>(n);
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

// Waits for the reply frame: usually one receive brings header and body together. A body
// larger than the buffer is read straight into its own block, grown as its bytes arrive.
Read readReply(ZpLink link, zp::Header* h, void** body) {
  // Bytes left from an earlier receive count first, so this may need no system call at all.
  while (link->receivedEnd - link->receivedStart < zp::kHeaderSize)
    if (!receiveMore(link)) return Read::Closed;
  const uint8_t* at = link->received.data() + link->receivedStart;
  if (zp::decodeHeader(at, h) != zp::HeaderCheck::Ok || h->kind != zp::Kind::Reply) return Read::Malformed;
  link->receivedStart += zp::kHeaderSize;
  size_t have = link->receivedEnd - link->receivedStart;
  size_t length = h->length;
  size_t first = have < length ? have : length;
  size_t capacity = length;
  // A body that is already complete gets its exact size. Otherwise, with 100 bytes there, a length
  // of 300 gets 300, while a length of 1000000 starts at 65536 and grows below to 131072, 262144,
  // 524288 and at last 1000000.
  if (have < length) capacity = first > kFirstBodyChunk ? first : length < kFirstBodyChunk ? length : kFirstBodyChunk;
  // malloc(0) may return null, so an empty body asks for one byte; null then always means that
  // memory ran out.
  auto* out = static_cast<uint8_t*>(std::malloc(capacity ? capacity : 1));
  if (!out) return Read::NoMemory;
  std::memcpy(out, link->received.data() + link->receivedStart, first);
  link->receivedStart += first;
  if (link->receivedStart == link->receivedEnd) link->receivedStart = link->receivedEnd = 0;
  // Entered only when the body was longer than the buffered bytes, so the buffer is empty by now
  // and reading past it loses nothing.
  for (size_t got = first; got < length;) {
    if (got == capacity) {
      size_t grown = capacity * 2 < length ? capacity * 2 : length;
      auto* p = static_cast<uint8_t*>(std::realloc(out, grown));
      // A failed realloc leaves the old block allocated, so it has to be freed here.
      if (!p) {
        std::free(out);
        return Read::NoMemory;
      }
      out = p;
      capacity = grown;
    }
    // capacity never exceeds length, so this cannot read beyond the end of the body.
    ssize_t n = recv(link->clientFd, out + got, capacity - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::free(out);
      return Read::Closed;
    }
    got += static_cast<size_t>(n);
  }
  *body = out;
  return Read::Ok;
}


int connectLink(const char* lockMgrName, const char* userId, const char* tempDir, ZpLink link) {
  zp::LockMgrAddress address;
  std::string user = userId ? userId : "", temp = tempDir ? tempDir : "";
  // Only an idle link may connect, and the texts are held to their limits before any network work
  // is done.
  if (!link || !link->idle() || !zp::parseLockMgrName(lockMgrName, false, &address) ||
      user.size() > zp::kMaxNameText || temp.size() > zp::kMaxTempDirText)
    return ZP_CONNECT_BAD_ARGUMENT;

  addrinfo* found = nullptr;
  if (zp::resolve(zp::readTcpSettings().host, address.port, false, &found) != 0)
    return ZP_CONNECT_NO_HOST;
  int fd = -1;
  // One deadline covers all addresses together: if the first uses up 4 of the 5 seconds, the
  // others share the last one.
  int64_t deadline = zp::deadlineIn(kConnectTimeoutMs);
  for (const addrinfo* a = found; a && fd < 0; a = a->ai_next) fd = connectTo(a, deadline);
  freeaddrinfo(found);
  if (fd < 0) return ZP_CONNECT_NO_ANSWER;
  zp::tuneConnection(fd);

  std::string hello = zp::encodeHello(address.name, user, temp);
  uint8_t header[zp::kHeaderSize];
  zp::encodeHeader(header, zp::Kind::Hello, 0, static_cast<uint32_t>(hello.size()));
  // A new deadline, shared by sending the hello and waiting for its answer.
  deadline = zp::deadlineIn(kHelloAnswerTimeoutMs);
  zp::Header answer{};
  void* body = nullptr;
  // Stays Closed if the hello cannot be sent, which then counts as no answer.
  Read read = Read::Closed;
  if (zp::sendAll(fd, header, sizeof header, hello.data(), hello.size(), deadline))
    read = readFrame(fd, deadline, &answer, &body);
  // The verdict is in the header's code, so the body is dropped unread.
  zpMsgFree(body);
  int status;
  if (read == Read::Closed || read == Read::TimedOut) {
    status = ZP_CONNECT_NO_ANSWER;
  } else if (read != Read::Ok || answer.kind != zp::Kind::HelloAnswer) {
    status = ZP_CONNECT_PROTOCOL;
  } else if (answer.code == zp::kHelloAccepted) {
    status = 0;
  } else if (answer.code == zp::kHelloNameRefused) {
    status = ZP_CONNECT_NAME_REFUSED;
  } else if (answer.code == zp::kHelloTooMany) {
    status = ZP_CONNECT_TOO_MANY;
  } else {
    status = ZP_CONNECT_PROTOCOL;
  }
  if (status == 0) {
    // Caught here and not in zpConnect, because only this function knows fd and can close it.
    try {
      link->received.assign(kReceiveBufferBytes, 0);
    } catch (const std::bad_alloc&) {
      status = ZP_CONNECT_NO_ANSWER;
    }
  }
  // From here on a transaction sends and then waits in one blocking receive.
  int flags = fcntl(fd, F_GETFL, 0);
  // readReply takes any receive error but EINTR for a lost connection, so on a non-blocking socket
  // it would give up whenever a reply had not arrived yet.
  if (status == 0 && (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)) status = ZP_CONNECT_NO_ANSWER;
  if (status != 0) {
    close(fd);
    return status;
  }
  // Set only after everything has succeeded: a descriptor of 0 or more is what marks the link as
  // connected for transact.
  link->clientFd = fd;
  link->receivedStart = link->receivedEnd = 0;
  return 0;
}

// Runs one request and its reply with no deadline. Nothing here locks the link, so two calls at
// once on the same link would mix their bytes. Bad arguments are refused before anything is sent
// and leave the connection open.
int transact(int32_t type, const void* body, int32_t length, void** replyBody, int32_t* replyLength,
             int32_t* replyStatus, ZpLink link) {
  if (!link || link->clientFd < 0) return ZP_XACT_NOT_CONNECTED;
  if (length < 0 || static_cast<uint32_t>(length) > zp::kMaxBody || (length > 0 && !body) ||
      !replyBody || !replyLength || !replyStatus)
    return ZP_XACT_BAD_ARGUMENT;

  uint8_t header[zp::kHeaderSize];
  zp::encodeHeader(header, zp::Kind::Message, type, static_cast<uint32_t>(length));
  if (!zp::sendAll(link->clientFd, header, sizeof header, body, static_cast<size_t>(length), -1)) {
    disconnect(link);
    return ZP_XACT_LOST;
  }
  zp::Header reply{};
  void* received = nullptr;
  Read read = readReply(link, &reply, &received);
  if (read != Read::Ok) {
    disconnect(link);
    return read == Read::NoMemory ? ZP_XACT_NO_MEMORY : read == Read::Malformed ? ZP_XACT_PROTOCOL : ZP_XACT_LOST;
  }
  *replyBody = received;
  *replyLength = static_cast<int32_t>(reply.length);
  *replyStatus = reply.code;
  return 0;
}

}  // namespace

extern "C" {

ZP_API int zpConnect(const char* lockMgrName, const char* userId, const char* tempDir, ZpLink link) {
  try {
    return connectLink(lockMgrName, userId, tempDir, link);
  } catch (...) {
    return ZP_CONNECT_NO_ANSWER;  // out of memory before the connection was made
  }
}

ZP_API void zpDisconnect(ZpLink link) {
  if (link) disconnect(link);
}

ZP_API int zpTransact(int32_t type, const void* body, int32_t length, void** replyBody,
                      int32_t* replyLength, int32_t* replyStatus, ZpLink link) {
  // The results are cleared first, so after any failure the caller finds a null body and zeros
  // instead of old values.
  if (replyBody) *replyBody = nullptr;
  if (replyLength) *replyLength = 0;
  if (replyStatus) *replyStatus = 0;
  try {
    return transact(type, body, length, replyBody, replyLength, replyStatus, link);
  } catch (...) {
    // The exception may have come in the middle of an exchange, so the connection cannot be used
    // again.
    if (link) disconnect(link);
    return ZP_XACT_NO_MEMORY;
  }
}

}  // extern "C"
