#include "frame.h"

#include <errno.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>

#include "zeltaplat8.h"

namespace zp {

namespace {

constexpr size_t kFirstChunk = 64 * 1024;

void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t get32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

void encodeHeader(uint8_t* out, Kind kind, int32_t code, uint32_t length) {
  out[0] = 'Z';
  out[1] = 'P';
  out[2] = kVersion;
  out[3] = static_cast<uint8_t>(kind);
  put32(out + 4, static_cast<uint32_t>(code));
  put32(out + 8, length);
}

HeaderCheck decodeHeader(const uint8_t* in, Header* out) {
  if (in[0] != 'Z' || in[1] != 'P' || in[2] != kVersion) return HeaderCheck::Malformed;
  if (in[3] < uint8_t(Kind::Hello) || in[3] > uint8_t(Kind::Reply)) return HeaderCheck::Malformed;
  out->kind = static_cast<Kind>(in[3]);
  out->code = static_cast<int32_t>(get32(in + 4));
  out->length = get32(in + 8);
  uint32_t limit = out->kind == Kind::Hello ? kMaxHello : out->kind == Kind::HelloAnswer ? 0 : kMaxBody;
  return out->length > limit ? HeaderCheck::TooLong : HeaderCheck::Ok;
}

std::string encodeHello(const std::string& name, const std::string& userId, const std::string& tempDir) {
  std::string body;
  for (const std::string* s : {&name, &userId, &tempDir}) {
    body += *s;
    body += '\0';
  }
  return body;
}

bool decodeHello(const void* body, uint32_t length, std::string* name, std::string* userId,
                 std::string* tempDir) {
  const char* p = static_cast<const char*>(body);
  const char* end = p + length;
  std::string* parts[] = {name, userId, tempDir};
  const size_t limits[] = {kMaxNameText, kMaxNameText, kMaxTempDirText};
  for (int i = 0; i < 3; ++i) {
    const char* nul = static_cast<const char*>(std::memchr(p, '\0', static_cast<size_t>(end - p)));
    if (!nul || static_cast<size_t>(nul - p) > limits[i]) return false;
    parts[i]->assign(p, nul);
    p = nul + 1;
  }
  return p == end;
}

FrameReader::~FrameReader() { reset(); }

void FrameReader::reset() {
  std::free(body_);
  body_ = nullptr;
  capacity_ = 0;
  have_ = 0;
}

FrameReader::Result FrameReader::readFrom(int fd, Header* header, void** body) {
  for (;;) {
    uint8_t* into;
    size_t want;
    if (have_ < kHeaderSize) {
      into = head_ + have_;
      want = kHeaderSize - have_;
    } else {
      size_t got = have_ - kHeaderSize;
      if (got == capacity_) {
        size_t grown = capacity_ ? capacity_ * 2 : kFirstChunk;
        if (grown > header_.length) grown = header_.length;
        auto* p = static_cast<uint8_t*>(std::realloc(body_, grown));
        if (!p) return NoMemory;
        body_ = p;
        capacity_ = grown;
      }
      into = body_ + got;
      want = capacity_ - got;
    }
    ssize_t n = recv(fd, into, want, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return NeedMore;
      return Failed;
    }
    if (n == 0) return Closed;
    have_ += static_cast<size_t>(n);
    if (have_ == kHeaderSize) {
      HeaderCheck check = decodeHeader(head_, &header_);
      if (check == HeaderCheck::Malformed || (helloOnly && header_.kind != Kind::Hello)) return Malformed;
      if (check == HeaderCheck::TooLong) return TooLong;
    }
    if (have_ >= kHeaderSize && have_ - kHeaderSize == header_.length) {
      void* out = body_;
      if (!out) {
        out = zpMsgAlloc(0);
        if (!out) return NoMemory;
      }
      body_ = nullptr;
      capacity_ = 0;
      have_ = 0;
      *header = header_;
      *body = out;
      return Complete;
    }
  }
}

}  // namespace zp
