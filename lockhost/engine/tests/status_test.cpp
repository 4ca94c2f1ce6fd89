#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "support/engine_fixture.h"
#include "zeltaplat8.h"
#include "zp_test_double.h"

namespace {

constexpr int32_t kAsker = 77;  // a connection that never logged in

// An expected reply body, built from the layout tables.
class Layout {
 public:
  explicit Layout(size_t size) : b_(size, 0) {}
  Layout& i16(size_t off, int32_t v) {
    b_.at(off) = uint8_t(v);
    b_.at(off + 1) = uint8_t(uint32_t(v) >> 8);
    return *this;
  }
  Layout& i32(size_t off, int32_t v) {
    for (int i = 0; i < 4; ++i) b_.at(off + size_t(i)) = uint8_t(uint32_t(v) >> (8 * i));
    return *this;
  }
  Layout& text(size_t off, size_t width, const std::string& s) {
    for (size_t i = 0; i < s.size() && i < width; ++i) b_.at(off + i) = uint8_t(s[i]);
    return *this;
  }
  const std::vector<uint8_t>& bytes() const { return b_; }

 private:
  std::vector<uint8_t> b_;
};

struct Query {
  int16_t subtype = 0;
  int16_t index = 0;
  std::string id;
  int16_t q = 0, u = 0, f = 0, g = 0;
};

Body request(const Query& r) {
  return Body()
      .i16(r.subtype)
      .i16(r.index)
      .field(r.id, 16)
      .i32(-1)  // reserved
      .i16(r.q)
      .i16(r.u)
      .i16(r.f)
      .i16(0x5a5a)  // reserved
      .i16(r.g);
}

class StatusTest : public EngineTest {
 protected:
  // Sends the query and returns its single reply.
  SentReply ask(const Query& r) {
    replies.clear();
    EXPECT_EQ(sendFromConn(kAsker, LMSG_STATUS, request(r)), ENGINE_OK);
    EXPECT_EQ(zptest::liveBodies(), 0);
    EXPECT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies.empty() ? 0 : replies[0].conn, kAsker);
    return replies.empty() ? SentReply{} : replies[0];
  }
  void expectRefused(const Query& r) {
    const SentReply reply = ask(r);
    EXPECT_EQ(reply.status, LMSTAT_REFUSED);
    EXPECT_TRUE(reply.body.empty());
  }
  void expectBody(const Query& r, const Layout& expected) {
    const SentReply reply = ask(r);
    EXPECT_EQ(reply.status, LMSTAT_OK);
    ASSERT_EQ(reply.body.size(), expected.bytes().size());
    for (size_t i = 0; i < reply.body.size(); ++i)
      ASSERT_EQ(int(reply.body[i]), int(expected.bytes()[i])) << "byte " << i;
  }
};

// --- Request checks -----------------------------------------------------------------------

TEST_F(StatusTest, UnknownSubtypesAreRefused) {
  for (int16_t subtype : {6, -1, 32767, -32768}) {
    SCOPED_TRACE(subtype);
    Query r;
    r.subtype = subtype;
    expectRefused(r);
  }
}

TEST_F(StatusTest, ShortBodiesAreRefused) {
  for (int32_t length : {0, 1, 2, 33}) {
    SCOPED_TRACE(length);
    replies.clear();
    EXPECT_EQ(sendRaw(-1, kAsker, LMSG_STATUS, request(Query{}), length), ENGINE_OK);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].status, LMSTAT_REFUSED);
    EXPECT_TRUE(replies[0].body.empty());
    EXPECT_EQ(zptest::liveBodies(), 0);
  }
}

TEST_F(StatusTest, RequestsOutsideTheTablesAreRefused) {
  // Engine of SetUp: 4 users, 8 files, 16 queue entries.
  struct Case {
    const char* name;
    Query r;
    bool refused;
  };
  const Case cases[] = {
      {"overview Q = max", {1, 0, "", 16, 0, 0, 0}, false},
      {"overview Q above max", {1, 0, "", 17, 0, 0, 0}, true},
      {"overview Q negative", {1, 0, "", -1, 0, 0, 0}, true},
      {"overview U negative", {1, 0, "", 0, -1, 0, 0}, true},
      {"overview F negative", {1, 0, "", 0, 0, -32768, 0}, true},
      {"overview U, F past the tables", {1, 0, "", 0, 100, 100, 0}, false},
      {"user Q above max", {2, 0, "", 17, 0, 0, 0}, true},
      {"user F negative", {2, 0, "", 0, 0, -1, 0}, true},
      {"user index -1", {2, -1, "", 0, 0, 0, 0}, true},
      {"user index maxUsers", {2, 4, "", 0, 0, 0, 0}, true},
      {"user index last slot", {2, 3, "", 0, 0, 0, 0}, false},
      {"file Q above max", {3, 0, "", 17, 0, 0, 0}, true},
      {"file U negative", {3, 0, "", 0, -1, 0, 0}, true},
      {"file index -1", {3, -1, "", 0, 0, 0, 0}, true},
      {"file index maxFiles", {3, 8, "", 0, 0, 0, 0}, true},
      {"file index last slot", {3, 7, "", 0, 0, 0, 0}, false},
      {"groups G negative", {5, 0, "", 0, 0, 0, -1}, true},
      {"groups G past the table", {5, 0, "", 0, 0, 0, 9}, false},
      {"limits ignore the counts", {0, -1, "", -1, -1, -1, -1}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SentReply reply = ask(c.r);
    EXPECT_EQ(reply.status, c.refused ? LMSTAT_REFUSED : LMSTAT_OK);
    if (c.refused) {
      EXPECT_TRUE(reply.body.empty());
    }
  }
}

TEST_F(StatusTest, ReplyWithoutMemoryIsRefused) {
  for (int16_t subtype : {0, 1, 2, 3, 4, 5}) {
    SCOPED_TRACE(subtype);
    Query r;
    r.subtype = subtype;
    r.g = 1;
    replies.clear();
    zptest::failAllocation(2);  // the request body is the first
    EXPECT_EQ(sendFromConn(kAsker, LMSG_STATUS, request(r)), ENGINE_OK);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].status, LMSTAT_REFUSED);
    EXPECT_TRUE(replies[0].body.empty());
    EXPECT_EQ(zptest::liveBodies(), 0);
  }
}

TEST_F(StatusTest, NoGroupsAskedIsAnEmptyAnswer) {
  Query r;
  r.subtype = 5;
  const SentReply reply = ask(r);
  EXPECT_EQ(reply.status, LMSTAT_OK);
  EXPECT_TRUE(reply.body.empty());
}

TEST_F(StatusTest, FailedSendEndsNobody) {
  placeUser(0, "alice", kAsker);
  setSendResult(kAsker, 2);
  const SentReply reply = ask(Query{});
  EXPECT_EQ(reply.status, LMSTAT_OK);
  EXPECT_TRUE(hangups.empty());
  EXPECT_EQ(ctx->users[0].conn, kAsker);
}

// --- Limits, user state ---------------------------------------------------------------------

class StatusLimitsTest : public StatusTest {
 protected:
  Limits limits() const override { return {10, 20, 30}; }
};

TEST_F(StatusLimitsTest, Limits) {
  expectBody(Query{}, Layout(14).i16(0, 10).i16(2, 20).i16(4, 30).i16(10, 10));
  checkInvariants = false;  // in-use counts set by hand
  ctx->usersInUse = 3;
  ctx->filesInUse = 5;
  ctx->groupsInUse = 2;
  expectBody(Query{},
             Layout(14).i16(0, 10).i16(2, 20).i16(4, 30).i16(6, 3).i16(8, 5).i16(10, 10).i16(12, 2));
}

TEST_F(StatusTest, UserState) {
  placeUser(0, "Alice", 11);
  placeUser(1, "bob", 12, USER_ZOMBIE);
  const std::string longId(30, 'q');
  placeUser(2, longId.c_str(), 13, USER_REVIVED);
  ctx->users[3].state = USER_DEAD;  // above usersInUse: never looked at
  std::strcpy(ctx->users[3].userId, "carol");
  struct Case {
    std::string id;
    int16_t state;
  };
  for (const Case& c : {Case{"Alice", USER_ACTIVE}, Case{"alice", 0}, Case{"bob", USER_ZOMBIE},
                        Case{"bo", 0}, Case{"carol", 0}, Case{"", 0}}) {
    SCOPED_TRACE(c.id);
    Query r;
    r.subtype = 4;
    r.id = c.id;
    expectBody(r, Layout(2).i16(0, c.state));
  }
  // An id longer than its field runs on into the following bytes.
  Body b = Body().i16(4).i16(0).text(longId).zeros(4);
  replies.clear();
  EXPECT_EQ(sendFromConn(kAsker, LMSG_STATUS, b), ENGINE_OK);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].status, LMSTAT_OK);
  EXPECT_EQ(replies[0].body, Layout(2).i16(0, USER_REVIVED).bytes());
}

TEST_F(StatusTest, UserStateIdWithoutNulIsRefused) {
  placeUser(0, std::string(30, 'q').c_str(), 11);
  Body b = Body().i16(4).i16(0).bytes(std::string(30, 'q').data(), 30);  // 34 bytes, no NUL
  ASSERT_EQ(b.size(), 34);
  replies.clear();
  EXPECT_EQ(sendFromConn(kAsker, LMSG_STATUS, b), ENGINE_OK);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].status, LMSTAT_REFUSED);
  EXPECT_TRUE(replies[0].body.empty());
}

// --- Tables, on engines with 1-byte and 2-byte bitmaps ---------------------------------------------

struct Shape {
  int16_t users, files, queue;
};

class StatusTablesTest : public StatusTest, public ::testing::WithParamInterface<Shape> {
 protected:
  Limits limits() const override { return {GetParam().users, GetParam().files, GetParam().queue}; }

  bool big() const { return ctx->maxUsers == 9; }
  int32_t lastUser() const { return ctx->maxUsers - 1; }
  int32_t lastFile() const { return ctx->maxFiles - 1; }

  static constexpr uint32_t kNow = 9704;
  const std::string longId = "twenty-character-id!";

  // Slot 0 active with a log, waiting; on the big engine also slot 1 free below the count and
  // slot 2 dead with a 20-character id. File 0 locked, file 1 free below the count (big).
  void scene() {
    zptest::setClock(kNow);
    ctx->grantedItemCount = 7;
    ctx->refusedItemCount = -3;
    ctx->timedOutItemCount = 5;
    ctx->fileFreedCount = 123456789;

    const int32_t group = nameIntern(&ctx->names, "C:\\shared\\db\\");
    ctx->groups[0] = LockMgrGroup{group, GROUP_INITIALISING, 0, 1};
    ctx->groupsInUse = 1;

    placeUser(0, "alice", 11);
    LockMgrUser& a = ctx->users[0];
    a.logName = nameIntern(&ctx->names, "C:\\logs\\a-very-long-directory-name\\alice-log-file.log");
    a.waitStart = 4294967000u;  // 10000 ms before kNow, across the wrap
    a.pendingItems = 2;
    a.lockWaitTimeout = -1;
    a.group = 0;

    placeFile(0, "C:\\shared\\db\\a.dbf");
    ctx->files[0].lockState = 'r';
    ctx->files[0].queueHead = 1;
    bitmapSet(ctx->files[0].lockers, 0);
    bitmapSet(ctx->users[0].lockedFiles, 0);
    bitmapSet(ctx->files[0].openers, 0);
    bitmapSet(ctx->users[0].openFiles, 0);
    bitmapSet(ctx->users[0].requestedFiles, lastFile());

    if (big()) {
      placeUser(2, longId.c_str(), 0, USER_DEAD);
      ctx->users[2].recoveryTarget = 2;
      ctx->users[2].pendingItems = 1;
      ctx->users[2].lockWaitTimeout = -1;  // the tick after each query leaves it waiting
      ctx->users[2].logName = nameIntern(&ctx->names, "C:\\logs\\dead.log");
      bitmapSet(ctx->users[2].openFiles, 0);
      bitmapSet(ctx->files[0].openers, 2);
      bitmapSet(ctx->files[0].lockers, 8);
      ctx->filesInUse = 2;  // file 1 free below the count
    }
    ctx->queue[1] = LockQueueEntry{'w', 0, -1};
  }
};

TEST_P(StatusTablesTest, OverviewHeaderAlone) {
  scene();
  Query r;
  r.subtype = 1;
  expectBody(r, Layout(24).i32(8, 7).i32(12, -3).i32(16, 5).i32(20, 123456789));
}

TEST_P(StatusTablesTest, Overview) {
  scene();
  Query r;
  r.subtype = 1;
  r.u = 3;
  r.f = 3;
  r.q = 2;
  const size_t files = 24 + 284 * 3, queue = files + 264 * 3;
  Layout e(queue + 12);
  e.i32(8, 7).i32(12, -3).i32(16, 5).i32(20, 123456789);
  // User 0.
  e.text(24, 16, "alice").text(24 + 16, 256, "alice-log-file.log");
  e.i32(24 + 272, 10).i16(24 + 276, 2).i16(24 + 278, USER_ACTIVE).i16(24 + 280, -1);
  if (big()) {
    // Slot 1: free below the count, as it lies.
    e.i16(24 + 284 + 280, -1);
    // Slot 2: id cut to 16 bytes without NUL, the short log form, no wait.
    e.text(24 + 568, 16, longId).text(24 + 568 + 16, 256, "dead.log");
    e.i16(24 + 568 + 276, 1).i16(24 + 568 + 278, USER_DEAD).i16(24 + 568 + 280, 2);
  } else {
    for (size_t i : {1u, 2u}) e.text(24 + 284 * i, 16, "empty").i16(24 + 284 * i + 280, -1);
  }
  // File 0: locked by user 0 (and 8).
  e.text(files, 256, "C:\\shared\\db\\a.dbf").i16(files + 256, 'r');
  e.i16(files + 258, big() ? 2 : 1).i16(files + 260, 0).i16(files + 262, 1);
  if (big()) {
    // File 1: free slot below the count: no path, nobody locks it.
    e.i16(files + 264 + 256, 'f').i16(files + 264 + 258, 0).i16(files + 264 + 260, 9);
    e.i16(files + 264 + 262, -1);
  } else {
    e.text(files + 264, 256, "empty").i16(files + 264 + 256, 'f').i16(files + 264 + 262, -1);
  }
  e.text(files + 528, 256, "empty").i16(files + 528 + 256, 'f').i16(files + 528 + 262, -1);
  // Queue entries 0 and 1, raw.
  e.i16(queue, 'f').i16(queue + 2, -1).i16(queue + 4, 1);
  e.i16(queue + 6, 'w').i16(queue + 8, 0).i16(queue + 10, -1);
  expectBody(r, e);
}

TEST_P(StatusTablesTest, User) {
  scene();
  Query r;
  r.subtype = 2;
  r.index = 0;
  r.f = 2;
  r.q = 1;
  const size_t B = ctx->fileMapBytes;
  const size_t files = 456 + 3 * B, queue = files + 260 * 2;
  Layout e(queue + 6);
  e.text(0, 16, "alice").i16(16, 2).i32(20, 10).i16(24, -1).i16(26, USER_ACTIVE).i16(28, -1);
  e.text(30, 256, "C:\\shared\\db\\");
  e.text(286, 48, "C:\\logs\\a-very-long-directory-name\\alice-log-file.log");  // cut to 48
  e.text(334, 40, kConnText1).text(374, 40, kConnText2).text(414, 42, kConnText3);
  // openFiles, lockedFiles, requestedFiles back to back, in the engine's bit order.
  e.i16(456, 0x80).i16(456 + B, 0x80);
  e.i16(456 + 2 * B, big() ? 0x1000 : 0x20);  // the last file: 11 of 12, or 2 of 3
  e.text(files, 256, "C:\\shared\\db\\a.dbf").i16(files + 256, 'r').i16(files + 258, 1);
  if (big()) {
    // file 1: free slot below the count
    e.i16(files + 260 + 256, 'f').i16(files + 260 + 258, -1);
  } else {
    e.text(files + 260, 256, "empty");  // 0 and 0, unlike the overview
  }
  e.i16(queue, 'f').i16(queue + 2, -1).i16(queue + 4, 1);
  described.clear();
  expectBody(r, e);
  EXPECT_EQ(described, std::vector<int32_t>{11});
}

TEST_P(StatusTablesTest, UserNotLiveShowsOnlyItsBasics) {
  scene();
  const int32_t slot = big() ? 2 : 0;
  if (!big()) {
    ctx->users[0].state = USER_DEAD;
    ctx->users[0].recoveryTarget = 0;
  }
  const LockMgrUser& u = ctx->users[slot];
  Query r;
  r.subtype = 2;
  r.index = int16_t(slot);
  const size_t B = ctx->fileMapBytes;
  Layout e(456 + 3 * B);
  e.text(0, 16, u.userId).i16(16, u.pendingItems).i16(24, u.lockWaitTimeout);
  e.i16(26, USER_DEAD).i16(28, u.recoveryTarget);
  described.clear();
  expectBody(r, e);
  EXPECT_TRUE(described.empty());
}

TEST_P(StatusTablesTest, FreeUserSlot) {
  scene();
  ctx->users[0].userId[0] = '\0';
  ctx->users[0].state = USER_FREE;
  ctx->users[0].pendingItems = 0;
  Query r;
  r.subtype = 2;
  r.index = int16_t(lastUser());
  const LockMgrUser& u = ctx->users[lastUser()];
  Layout e(456 + 3 * ctx->fileMapBytes);
  e.i16(24, u.lockWaitTimeout).i16(28, u.recoveryTarget);
  expectBody(r, e);
  EXPECT_TRUE(described.empty());
}

TEST_P(StatusTablesTest, File) {
  scene();
  Query r;
  r.subtype = 3;
  r.index = 0;
  r.u = 3;
  r.q = 2;
  const size_t K = ctx->userMapBytes;
  const size_t ids = 260 + 2 * K, queue = ids + 16 * 3;
  Layout e(queue + 12);
  e.text(0, 256, "C:\\shared\\db\\a.dbf").i16(256, 'r').i16(258, 1);
  // openers (users 0 and 2), then lockers (users 0 and 8).
  if (big()) {
    e.i16(260, 0xA0).i16(262, 0x8080);
  } else {
    e.i16(260, 0x8080);
  }
  e.text(ids, 16, "alice");
  if (big()) {
    e.text(ids + 32, 16, longId);  // slot 1 free: empty id
  } else {
    e.text(ids + 16, 16, "empty").text(ids + 32, 16, "empty");
  }
  e.i16(queue, 'f').i16(queue + 2, -1).i16(queue + 4, 1);
  e.i16(queue + 6, 'w').i16(queue + 8, 0).i16(queue + 10, -1);
  expectBody(r, e);
}

TEST_P(StatusTablesTest, FreeFileSlot) {
  scene();
  Query r;
  r.subtype = 3;
  r.index = int16_t(lastFile());
  const size_t K = ctx->userMapBytes;
  expectBody(r, Layout(260 + 2 * K).i16(256, 'f').i16(258, -1));
}

TEST_P(StatusTablesTest, Groups) {
  scene();
  Query r;
  r.subtype = 5;
  r.g = 2;
  Layout e(2 * 262);
  e.text(0, 256, "C:\\shared\\db\\").i16(256, GROUP_INITIALISING).i16(258, 0).i16(260, 1);
  e.text(262, 256, "empty").i16(262 + 258, -1);
  expectBody(r, e);
}

INSTANTIATE_TEST_SUITE_P(Engines, StatusTablesTest,
                         ::testing::Values(Shape{1, 3, 4}, Shape{9, 12, 5}),
                         [](const ::testing::TestParamInfo<Shape>& info) {
                           return std::to_string(info.param.users) + "Users";
                         });

}  // namespace
