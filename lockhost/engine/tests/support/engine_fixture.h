// Shared base of the engine tests: a fresh test double, one engine with recording callbacks,
// a body builder and helpers that send messages the way the host does.
#ifndef LOCKHOST_ENGINE_FIXTURE_H
#define LOCKHOST_ENGINE_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lock_engine.h"

// Little-endian body builder.
class Body {
 public:
  Body& i8(int8_t v);
  Body& i16(int16_t v);
  Body& i32(int32_t v);
  Body& bytes(const void* data, size_t n);
  // The text and its NUL.
  Body& text(std::string_view s);
  // The text in a field of `width` bytes, NUL-padded; cut when it is longer.
  Body& field(std::string_view s, size_t width);
  Body& zeros(size_t n);

  const std::vector<uint8_t>& data() const { return data_; }
  int32_t size() const { return int32_t(data_.size()); }

 private:
  std::vector<uint8_t> data_;
};

// A count and that many file numbers: the body of a close and of a free.
Body fileListBody(const std::vector<int16_t>& files);

// A malformed body for a table of refusals, named for the test's output.
struct BadBody {
  const char* name;
  Body body;
  int32_t length;  // -1: the body's own size
  int32_t sent() const { return length < 0 ? body.size() : length; }
};
inline void PrintTo(const BadBody& c, std::ostream* os) { *os << c.name; }

struct SentReply {
  int32_t conn;
  int32_t status;
  std::vector<uint8_t> body;
};

// Little-endian reads from a recorded body; fail the test when out of range.
int16_t read16(const std::vector<uint8_t>& body, size_t offset);
int32_t read32(const std::vector<uint8_t>& body, size_t offset);
// The NUL-terminated text at offset, at most `width` bytes.
std::string readText(const std::vector<uint8_t>& body, size_t offset, size_t width);

class EngineTest : public ::testing::Test {
 protected:
  struct Limits {
    int16_t users = 4;
    int16_t files = 8;
    int16_t queue = 16;
  };

  // Texts that describeConn writes for every connection.
  static constexpr const char* kConnText1 = "ws-7.example";
  static constexpr const char* kConnText2 = "10.1.2.7";
  static constexpr const char* kConnText3 = "port 2152";

  // Limits of the engine created in SetUp; override to change them.
  virtual Limits limits() const { return Limits{}; }

  void SetUp() override;
  void TearDown() override;

  // Destroys the present engine (if any) and creates one with these limits; result of creation.
  int recreate(int16_t users, int16_t files, int16_t queue);
  void destroyEngine();

  // Sends like the host: slot from findUserByConn. Returns lockEngineDispatch's result.
  int sendFromConn(int32_t conn, int32_t type, const Body& body);
  // Sends for a known slot, from that slot's connection.
  int sendFromSlot(int32_t slot, int32_t type, const Body& body);
  // Full control: the body is allocated with exactly `length` bytes, of which the first
  // min(length, body size) are copied from `body`.
  int sendRaw(int32_t slot, int32_t conn, int32_t type, const Body& body, int32_t length);

  // Sets up a logged-in user directly in the tables (no handler involved): userId, conn,
  // state; raises usersInUse.
  void placeUser(int32_t slot, const char* userId, int32_t conn, int16_t state = USER_ACTIVE);
  // Sets up a file slot with an interned path; raises filesInUse. Returns the name index.
  int32_t placeFile(int32_t file, const char* path);

  // Result of the next `count` sends, whatever their connection.
  void failNextSends(int count, int result = 1);
  // Result of every send to `conn` (0 again to clear).
  void setSendResult(int32_t conn, int result);

  const SentReply& lastReply() const;
  std::vector<SentReply> repliesTo(int32_t conn) const;

  LockMgrContext* ctx = nullptr;
  std::vector<SentReply> replies;
  std::vector<int32_t> hangups;
  std::vector<int32_t> described;
  // Checked in TearDown: nothing left allocated after lockEngineDestroy.
  bool checkLeaks = true;
  // The whole-engine invariant check after every message and before the engine is destroyed;
  // off once a test sets records up by hand (placeUser, placeFile).
  bool checkInvariants = true;

 private:
  static int onSendReply(LockMgrContext*, int32_t conn, const void* body, int32_t length,
                         int32_t status);
  static void onHangUp(LockMgrContext*, int32_t conn);
  static void onDescribeConn(LockMgrContext*, int32_t conn, char* a, char* b, char* c);

  static EngineTest* current;
  int nextSendsLeft_ = 0;
  int nextSendsResult_ = 0;
  std::vector<std::pair<int32_t, int>> sendResults_;
};

#endif
