#include "frame_assembler.h"

#include <cstdlib>

#include "zeltaplat8.h"

namespace zp {

namespace {
constexpr size_t kFirstChunk = 64 * 1024;
}

FrameAssembler::~FrameAssembler() { std::free(body_); }

void FrameAssembler::clear() {
  std::free(body_);
  body_ = nullptr;
  capacity_ = 0;
  have_ = 0;
  headHave_ = 0;
}

FrameAssembler::Result FrameAssembler::takeHeaderBytes(const uint8_t** data, size_t* n) {
  size_t take = kHeaderSize - headHave_;
  if (take > *n) take = *n;
  std::memcpy(head_ + headHave_, *data, take);
  headHave_ += take;
  *data += take;
  *n -= take;
  if (headHave_ < kHeaderSize) return Ok;
  HeaderCheck check = decodeHeader(head_, &header_);
  if (check == HeaderCheck::Malformed || (helloOnly && header_.kind != Kind::Hello)) return Malformed;
  if (check == HeaderCheck::TooLong) return TooLong;
  have_ = 0;
  return Ok;
}

bool FrameAssembler::reserve(size_t need) {
  if (need <= capacity_) return true;
  size_t grown = capacity_ ? capacity_ * 2 : kFirstChunk;
  if (grown < need) grown = need;
  if (grown > header_.length) grown = header_.length;
  auto* p = static_cast<uint8_t*>(std::realloc(body_, grown));
  if (!p) return false;
  body_ = p;
  capacity_ = grown;
  return true;
}

bool FrameAssembler::bodyRoom(uint8_t** at, size_t* room) {
  *at = nullptr;
  *room = 0;
  if (headHave_ < kHeaderSize || have_ >= header_.length) return true;
  if (have_ == capacity_ && !reserve(have_ + 1)) return false;
  *at = body_ + have_;
  *room = capacity_ - have_;
  return true;
}

void* FrameAssembler::takeBody() {
  void* out = body_;
  if (!out) out = zpMsgAlloc(0);
  if (!out) return nullptr;
  body_ = nullptr;
  capacity_ = 0;
  have_ = 0;
  headHave_ = 0;
  return out;
}

}  // namespace zp
