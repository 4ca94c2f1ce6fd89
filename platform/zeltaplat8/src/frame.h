// The wire form of the lock manager protocol over TCP.
//
// Every frame is a 12-byte header and a body, all numbers little-endian:
//   0  'Z'    1  'P'    2  version (1)    3  kind
//   4  int32 code: message type (Message), reply status (Reply), answer (HelloAnswer), 0 (Hello)
//   8  uint32 body length
// A Hello body is three NUL-terminated texts: lock manager name, user id, temporary directory.
#ifndef ZP_FRAME_H
#define ZP_FRAME_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace zp {

constexpr size_t kHeaderSize = 12;
constexpr uint8_t kVersion = 1;
constexpr uint32_t kMaxBody = 32u << 20;   // largest body of a message or reply
constexpr uint32_t kMaxHello = 4096;       // largest Hello body
constexpr size_t kMaxNameText = 255;       // lock manager name part and user id
constexpr size_t kMaxTempDirText = 1023;

enum class Kind : uint8_t { Hello = 1, HelloAnswer = 2, Message = 3, Reply = 4 };

// Codes of a HelloAnswer.
enum : int32_t { kHelloAccepted = 0, kHelloNameRefused = 1, kHelloTooMany = 2 };

struct Header {
  Kind kind;
  int32_t code;
  uint32_t length;
};

void encodeHeader(uint8_t* out, Kind kind, int32_t code, uint32_t length);

enum class HeaderCheck { Ok, Malformed, TooLong };
// Checks magic, version, kind and the body length limit of the kind.
HeaderCheck decodeHeader(const uint8_t* in, Header* out);

std::string encodeHello(const std::string& name, const std::string& userId, const std::string& tempDir);
bool decodeHello(const void* body, uint32_t length, std::string* name, std::string* userId,
                 std::string* tempDir);

// Reads one frame at a time from a non-blocking socket, never past the end of the frame, so
// what follows stays in the socket. The body grows as its bytes arrive: an announced length
// allocates nothing until the peer sends that much.
class FrameReader {
 public:
  enum Result { Complete, NeedMore, Closed, Failed, Malformed, TooLong, NoMemory };

  FrameReader() = default;
  FrameReader(const FrameReader&) = delete;
  FrameReader& operator=(const FrameReader&) = delete;
  ~FrameReader();

  // On Complete, header and body (a zpMsgAlloc body, never null) go to the caller.
  Result readFrom(int fd, Header* header, void** body);
  bool midFrame() const { return have_ > 0; }
  // Until the hello is taken, any other kind is malformed at its header.
  bool helloOnly = false;

 private:
  void reset();

  uint8_t head_[kHeaderSize]{};
  size_t have_ = 0;  // bytes of the current frame read so far, header included
  Header header_{};
  uint8_t* body_ = nullptr;
  size_t capacity_ = 0;
};

}  // namespace zp

#endif
