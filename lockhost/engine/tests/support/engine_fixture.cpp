/*
 * Drives one lock engine per test and records what it sends back. SetUp resets the test double and
 * creates the engine; the send helpers end in sendRaw, which copies a body into a message block,
 * dispatches it and then runs the invariant check while that is switched on. The engine answers
 * through static callbacks, which have no object of their own and reach the running test through
 * `current`, so that pointer has to be set before the engine is called. Tests then read the
 * recorded replies with the little-endian readers.
 */
#include "support/engine_fixture.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine_invariants.h"
#include "zeltaplat8.h"
#include "zp_test_double.h"

EngineTest* EngineTest::current = nullptr;

namespace {

// ENGINE_TEST_REPLIES=file appends every reply and the statistics after every message, to
// compare two builds of the engine (tools/fuzz/compare_engine_replies.sh).
FILE* replyDump() {
  // The static is initialised on the first call alone, so the variable is read and the file opened
  // once per process. An unset variable and a failed open both give null, which callers take as
  // "no dump".
  static FILE* dump = [] {
    const char* path = std::getenv("ENGINE_TEST_REPLIES");
    return path != nullptr ? std::fopen(path, "a") : nullptr;
  }();
  return dump;
}

void dumpStatistics(const LockMgrContext* ctx) {
  if (replyDump() == nullptr || ctx == nullptr) return;
  std::fprintf(replyDump(), "stats %d %d %d %d\n", ctx->grantedItemCount, ctx->refusedItemCount,
               ctx->timedOutItemCount, ctx->fileFreedCount);
}

}  // namespace

Body& Body::i8(int8_t v) { return bytes(&v, 1); }

Body& Body::i16(int16_t v) {
  // The shift works on the unsigned value, so a negative number gives its two's complement bytes:
  // -2 becomes FE FF.
  const uint8_t b[2] = {uint8_t(v), uint8_t(uint16_t(v) >> 8)};
  return bytes(b, 2);
}

Body& Body::i32(int32_t v) {
  const uint32_t u = uint32_t(v);
  const uint8_t b[4] = {uint8_t(u), uint8_t(u >> 8), uint8_t(u >> 16), uint8_t(u >> 24)};
  return bytes(b, 4);
}

Body& Body::bytes(const void* data, size_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
  data_.insert(data_.end(), p, p + n);
  return *this;
}

Body& Body::text(std::string_view s) {
  bytes(s.data(), s.size());
  return zeros(1);
}

Body& Body::field(std::string_view s, size_t width) {
  // n never exceeds width, so width - n cannot wrap below zero. "abc" in 5 bytes gets two NULs;
  // "abcdef" in 5 bytes becomes "abcde" with no NUL at all.
  const size_t n = std::min(s.size(), width);
  bytes(s.data(), n);
  return zeros(width - n);
}

Body& Body::zeros(size_t n) {
  data_.insert(data_.end(), n, 0);
  return *this;
}

Body fileListBody(const std::vector<int16_t>& files) {
  Body b;
  b.i16(int16_t(files.size()));
  for (int16_t f : files) b.i16(f);
  return b;
}

int16_t read16(const std::vector<uint8_t>& body, size_t offset) {
  EXPECT_LE(offset + 2, body.size()) << "read16 past the body";
  // EXPECT_LE records the failure but does not stop the test, so this return is what prevents the
  // read past the end.
  if (offset + 2 > body.size()) return 0;
  return int16_t(uint16_t(body[offset] | (body[offset + 1] << 8)));
}

int32_t read32(const std::vector<uint8_t>& body, size_t offset) {
  EXPECT_LE(offset + 4, body.size()) << "read32 past the body";
  if (offset + 4 > body.size()) return 0;
  uint32_t v = 0;
  // Starts at the highest byte and shifts down to the lowest: 01 02 00 00 gives 0x0201, or 513.
  for (int i = 3; i >= 0; --i) v = (v << 8) | body[offset + size_t(i)];
  return int32_t(v);
}

std::string readText(const std::vector<uint8_t>& body, size_t offset, size_t width) {
  std::string s;
  // Ends at a NUL, at the width or at the end of the body, whichever comes first. An offset past
  // the end gives an empty text and no test failure, unlike read16 and read32.
  for (size_t i = offset; i < offset + width && i < body.size() && body[i] != 0; ++i)
    s.push_back(char(body[i]));
  return s;
}

void EngineTest::SetUp() {
  if (replyDump() != nullptr) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::fprintf(replyDump(), "test %s.%s\n", info->test_suite_name(), info->name());
  }
  zptest::reset();
  terminateRequested = false;
  current = this;
  const Limits l = limits();
  ASSERT_EQ(recreate(l.users, l.files, l.queue), ENGINE_OK);
}

void EngineTest::TearDown() {
  dumpStatistics(ctx);
  if (ctx != nullptr && checkInvariants) {
    EXPECT_EQ(checkEngineInvariants(ctx), "") << "at the end";
  }
  // The engine goes before the leak counts are read, since blocks it still owns would be counted
  // as leaks.
  destroyEngine();
  if (checkLeaks) {
    EXPECT_EQ(zptest::liveBlocks(), 0) << "blocks left allocated";
    EXPECT_EQ(zptest::liveBodies(), 0) << "message bodies left allocated";
  }
  terminateRequested = false;
  current = nullptr;
}

// Recorded replies, hang-ups and send results survive this call; only the engine is replaced.
int EngineTest::recreate(int16_t users, int16_t files, int16_t queue) {
  destroyEngine();
  return lockEngineCreate(&ctx, users, files, queue, onSendReply, onHangUp, onDescribeConn);
}

void EngineTest::destroyEngine() {
  if (ctx != nullptr) lockEngineDestroy(ctx);
  ctx = nullptr;
}

int EngineTest::sendFromConn(int32_t conn, int32_t type, const Body& body) {
  // An unknown connection gives slot -1, which is how a login from a new connection reaches the
  // engine.
  return sendRaw(findUserByConn(ctx, conn), conn, type, body, body.size());
}

int EngineTest::sendFromSlot(int32_t slot, int32_t type, const Body& body) {
  // The slot is used as an index unchecked, so it must lie within the user table.
  return sendRaw(slot, ctx->users[slot].conn, type, body, body.size());
}

int EngineTest::sendRaw(int32_t slot, int32_t conn, int32_t type, const Body& body,
                        int32_t length) {
  // The block is not freed here: dispatch takes it over, and TearDown's count of live bodies shows
  // one that was left behind.
  void* msg = zpMsgAlloc(length);
  EXPECT_NE(msg, nullptr) << "message body not allocated";
  if (msg == nullptr) return -1;
  // A length below the body's size cuts the message short; a greater one leaves the tail of the
  // block unwritten.
  const int32_t n = std::min(length, body.size());
  if (n > 0) std::memcpy(msg, body.data().data(), size_t(n));
  const int result = lockEngineDispatch(ctx, slot, conn, type, msg, length);
  dumpStatistics(ctx);
  if (checkInvariants) {
    EXPECT_EQ(checkEngineInvariants(ctx), "") << "after a message of type " << type;
  }
  return result;
}

void EngineTest::placeUser(int32_t slot, const char* userId, int32_t conn, int16_t state) {
  checkInvariants = false;
  lockEngineSetByHand(ctx);
  LockMgrUser& u = ctx->users[slot];
  std::strncpy(u.userId, userId, kUserIdBytes - 1);
  // strncpy writes no NUL when the id fills the space, so the last byte is set by hand.
  u.userId[kUserIdBytes - 1] = '\0';
  u.conn = conn;
  u.state = state;
  // usersInUse is one past the highest slot in use: placing slot 3 in an empty table makes it 4,
  // with slots 0 to 2 still unset.
  if (ctx->usersInUse <= slot) ctx->usersInUse = int16_t(slot + 1);
}

int32_t EngineTest::placeFile(int32_t file, const char* path) {
  checkInvariants = false;
  const int32_t name = nameIntern(&ctx->names, path);
  EXPECT_GE(name, 0) << path;
  ctx->files[file].name = name;
  if (ctx->filesInUse <= file) ctx->filesInUse = int16_t(file + 1);
  return name;
}

void EngineTest::failNextSends(int count, int result) {
  nextSendsLeft_ = count;
  nextSendsResult_ = result;
}

void EngineTest::setSendResult(int32_t conn, int result) {
  // Keeps one entry per connection, so the first match found in onSendReply is the current
  // setting.
  for (auto& entry : sendResults_)
    if (entry.first == conn) {
      entry.second = result;
      return;
    }
  sendResults_.emplace_back(conn, result);
}

const SentReply& EngineTest::lastReply() const {
  // Static, so the returned reference stays valid. A reference into `replies` does not survive
  // changes to that vector.
  static const SentReply none{0, 0, {}};
  EXPECT_FALSE(replies.empty()) << "no reply was sent";
  return replies.empty() ? none : replies.back();
}

std::vector<SentReply> EngineTest::repliesTo(int32_t conn) const {
  std::vector<SentReply> out;
  for (const auto& r : replies)
    if (r.conn == conn) out.push_back(r);
  return out;
}

int EngineTest::onSendReply(LockMgrContext*, int32_t conn, const void* body, int32_t length,
                            int32_t status) {
  EngineTest* t = current;
  SentReply r{conn, status, {}};
  if (body != nullptr && length > 0) {
    const auto* p = static_cast<const uint8_t*>(body);
    r.body.assign(p, p + length);
  }
  EXPECT_TRUE(body != nullptr || length == 0) << "reply without a body but with length " << length;
  if (replyDump() != nullptr) {
    std::fprintf(replyDump(), "reply %d %d %d", conn, status, length);
    for (uint8_t b : r.body) std::fprintf(replyDump(), " %02x", b);
    std::fprintf(replyDump(), "\n");
  }
  // Recorded before the result is chosen, so a send that is made to fail still appears in
  // `replies`.
  t->replies.push_back(std::move(r));
  // The countdown of failNextSends goes before the per-connection results and applies to any
  // connection.
  if (t->nextSendsLeft_ > 0) {
    --t->nextSendsLeft_;
    return t->nextSendsResult_;
  }
  for (const auto& entry : t->sendResults_)
    if (entry.first == conn) return entry.second;
  return 0;
}

void EngineTest::onHangUp(LockMgrContext*, int32_t conn) { current->hangups.push_back(conn); }

void EngineTest::onDescribeConn(LockMgrContext*, int32_t conn, char* a, char* b, char* c) {
  current->described.push_back(conn);
  // strncpy fills the rest with NULs, so the buffers must hold at least 40, 40 and 42 bytes.
  std::strncpy(a, kConnText1, 40);
  std::strncpy(b, kConnText2, 40);
  std::strncpy(c, kConnText3, 42);
}
