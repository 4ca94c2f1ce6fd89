// Cuts the bytes read from one connection into frames. Bytes may come straight from a shared
// read buffer or be read into the body in progress (bodyRoom), so a large body is not copied
// twice. The body grows as its bytes arrive: an announced length allocates at most one first
// chunk until the peer sends that much.
#ifndef ZP_FRAME_ASSEMBLER_H
#define ZP_FRAME_ASSEMBLER_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "frame.h"

namespace zp {

class FrameAssembler {
 public:
  enum Result { Ok, Stopped, Malformed, TooLong, NoMemory };

  FrameAssembler() = default;
  FrameAssembler(const FrameAssembler&) = delete;
  FrameAssembler& operator=(const FrameAssembler&) = delete;
  ~FrameAssembler();

  // Room for the next read inside the body in progress; false when growing it failed.
  bool bodyRoom(uint8_t** at, size_t* room);
  // n bytes were read into the room; a completed frame is handed on by the next feed.
  void bodyFilled(size_t n) { have_ += n; }

  // Takes n bytes; each complete frame goes to sink(header, body) with a zpMsgAlloc body that
  // the sink owns. A sink that returns false stops the feed (the rest is dropped).
  template <typename Sink>
  Result feed(const uint8_t* data, size_t n, Sink&& sink);

  bool midFrame() const { return headHave_ > 0; }
  // Forgets the frame in progress and frees its body.
  void clear();
  // Bytes allocated for the body in progress.
  size_t held() const { return capacity_; }
  // Until the hello is taken, any other kind is malformed at its header.
  bool helloOnly = false;

 private:
  Result takeHeaderBytes(const uint8_t** data, size_t* n);
  bool reserve(size_t need);
  void* takeBody();

  uint8_t head_[kHeaderSize]{};
  size_t headHave_ = 0;  // header bytes so far; kHeaderSize once the body is being read
  Header header_{};
  uint8_t* body_ = nullptr;
  size_t have_ = 0;  // body bytes so far
  size_t capacity_ = 0;
};

template <typename Sink>
FrameAssembler::Result FrameAssembler::feed(const uint8_t* data, size_t n, Sink&& sink) {
  for (;;) {
    if (headHave_ < kHeaderSize) {
      if (n == 0) return Ok;
      Result r = takeHeaderBytes(&data, &n);
      if (r != Ok) return r;
      if (headHave_ < kHeaderSize) return Ok;
    }
    size_t missing = header_.length - have_;
    size_t take = n < missing ? n : missing;
    if (take > 0) {
      if (!reserve(have_ + take)) return NoMemory;
      std::memcpy(body_ + have_, data, take);
      have_ += take;
      data += take;
      n -= take;
    }
    if (have_ < header_.length) return Ok;
    void* body = takeBody();
    if (!body) return NoMemory;
    Header h = header_;
    if (!sink(h, body)) return Stopped;
  }
}

}  // namespace zp

#endif
