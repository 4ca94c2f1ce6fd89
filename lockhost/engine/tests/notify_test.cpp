// Waiting for notifications and registering a log that notifies the waiting users.
#include <ostream>
#include <string>
#include <vector>

#include "support/session_helpers.h"
#include "zp_test_double.h"

namespace {

constexpr const char* kLog = "C:\\db\\d.log";

class Notify : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    a = loginReady(11, "alice");
    b = loginReady(12, "bob");
    d = loginReady(13, "dave");
    // The login replies are dropped so that replies[0] is the answer to the message under test.
    // Connections 11, 12 and 13 rise in the same order as the slots.
    replies.clear();
  }
  void wait(int32_t slot) { sendFromSlot(slot, LMSG_WAIT_NOTIFY, Body()); }

  int32_t a = -1, b = -1, d = -1;
};

TEST_F(Notify, AnswersTheSenderThenEveryWaiterInSlotOrderOnce) {
  wait(b);
  wait(a);
  wait(a);
  EXPECT_TRUE(replies.empty());
  sendFromSlot(d, LMSG_LOG_NOTIFY, notifyBody(kLog, 7, "xyz"));
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[0].conn, 13);
  EXPECT_EQ(replies[0].status, LMSTAT_OK);
  EXPECT_TRUE(replies[0].body.empty());
  for (int i : {1, 2}) {
    EXPECT_EQ(replies[size_t(i)].conn, 10 + i);
    EXPECT_EQ(replies[size_t(i)].status, LMSTAT_OK);
    // Two bytes of value, three of data and one more after them. Empty data therefore gives a body
    // of 3.
    ASSERT_EQ(replies[size_t(i)].body.size(), 6u);
    EXPECT_EQ(read16(replies[size_t(i)].body, 0), 7);
    EXPECT_EQ(std::string(replies[size_t(i)].body.begin() + 2, replies[size_t(i)].body.begin() + 5),
              "xyz");
  }
  EXPECT_EQ(ctx->users[a].notifyWait, 0);
  EXPECT_EQ(ctx->users[d].logName, nameLookup(&ctx->names, kLog));

  replies.clear();
  sendFromSlot(d, LMSG_LOG_NOTIFY, notifyBody(kLog, 8, ""));
  EXPECT_EQ(replies.size(), 1u);
}

TEST_F(Notify, ReachesTheSenderItselfWhenItWaits) {
  wait(d);
  replies.clear();
  sendFromSlot(d, LMSG_LOG_NOTIFY, notifyBody(kLog, -2, ""));
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_TRUE(replies[0].body.empty());
  ASSERT_EQ(replies[1].body.size(), 3u);
  EXPECT_EQ(read16(replies[1].body, 0), -2);
}

TEST_F(Notify, PassesOverAWaiterThatHasNoConnection) {
  wait(a);
  open(a, {"C:\\db\\a.dat"});
  sendFromSlot(a, LMSG_LOGOUT, Body());
  // Logging out with a file open leaves the slot in use without a connection. The assert makes
  // sure this state is reached, since a slot already emptied would pass the test for another
  // reason.
  ASSERT_EQ(ctx->users[a].state, USER_ZOMBIE);
  replies.clear();
  sendFromSlot(d, LMSG_LOG_NOTIFY, notifyBody(kLog, 1, "q"));
  EXPECT_EQ(replies.size(), 1u);
}

TEST_F(Notify, LeavesAWaiterWaitingWhenItsBodyCannotBeAllocated) {
  wait(a);
  wait(b);
  const long before = zptest::allocationCalls();
  sendFromSlot(d, LMSG_LOG_NOTIFY, notifyBody("C:\\db\\e.log", 1, "q"));
  const long steps = zptest::allocationCalls() - before;  // ends with the two notifications
  wait(a);
  wait(b);
  replies.clear();
  // The last two allocations of the counted run are the bodies for a and b, so number steps - 1 is
  // a's. The first run used another path of the same shape so that interning kLog here costs as
  // many allocations. The logName check below shows that the failure came after registration.
  zptest::failAllocation(int(steps - 1));  // a path of the same shape: a's notification fails
  sendFromSlot(d, LMSG_LOG_NOTIFY, notifyBody(kLog, 1, "q"));
  ASSERT_EQ(ctx->users[d].logName, nameLookup(&ctx->names, kLog));
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[1].conn, 12);
  EXPECT_EQ(ctx->users[a].notifyWait, 1);
  EXPECT_EQ(ctx->users[b].notifyWait, 0);

  replies.clear();
  sendFromSlot(d, LMSG_LOG_NOTIFY, notifyBody(kLog, 2, ""));
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[1].conn, 11);
}

TEST_F(Notify, GoesOnPastAWaiterWhoseSendFails) {
  wait(a);
  wait(b);
  setSendResult(11, 2);
  replies.clear();
  sendFromSlot(d, LMSG_LOG_NOTIFY, notifyBody(kLog, 1, "q"));
  // The failed send to 11 is recorded as well, so b's notification is the third entry. Unlike a
  // failed allocation, a failed send ends the waiter's session and clears its slot.
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[2].conn, 12);
  EXPECT_EQ(hangups, std::vector<int32_t>{11});
  EXPECT_EQ(ctx->users[a].userId[0], '\0');
  EXPECT_EQ(ctx->users[a].notifyWait, 0);
}

TEST_F(Notify, RegistersTheLogLikeSetLog) {
  sendFromSlot(d, LMSG_LOG_NOTIFY, notifyBody("C:\\db\\old.log", 0, ""));
  // Nonzero limits are planted so that the reset to 0 is visible. Replacing the log must also drop
  // the reference on the old name.
  ctx->users[d].readHoldLimit = 5;
  ctx->users[d].writeHoldLimit = 9;
  sendFromSlot(d, LMSG_LOG_NOTIFY, notifyBody(kLog, 0, ""));
  EXPECT_EQ(ctx->users[d].logName, nameLookup(&ctx->names, kLog));
  EXPECT_EQ(ctx->users[d].readHoldLimit, 0);
  EXPECT_EQ(ctx->users[d].writeHoldLimit, 0);
  EXPECT_EQ(references("C:\\db\\old.log"), 0);
}

class NotifyBody : public SessionTest, public ::testing::WithParamInterface<BadBody> {};

Body negativeLength() {
  // The header is a 48-byte path field and two 16-bit numbers, the value and the data length, 52
  // bytes in all. Four data bytes follow, so only the sign of the length is wrong.
  Body b;
  b.field(kLog, 48).i16(1).i16(-1).zeros(4);
  return b;
}

Body pathFillingItsField() {
  Body b;
  // 48 characters leave no room for a NUL inside the field.
  b.bytes(std::string(48, 'p').data(), 48).i16(1).i16(0);
  return b;
}

TEST_P(NotifyBody, IsRefusedAndNotifiesNobody) {
  const int32_t a = loginReady(11, "alice");
  const int32_t d = loginReady(13, "dave");
  sendFromSlot(a, LMSG_WAIT_NOTIFY, Body());
  const BadBody& c = GetParam();
  replies.clear();
  sendRaw(d, 13, LMSG_LOG_NOTIFY, c.body, c.sent());
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].conn, 13);
  EXPECT_EQ(replies[0].status, LMSTAT_REFUSED);
  // Refusal has to come before any change: no log is registered, and the waiter goes on waiting.
  EXPECT_EQ(ctx->users[d].logName, -1);
  EXPECT_EQ(ctx->users[a].notifyWait, 1);
}

// The body cut to 55 bytes is one short of the 52-byte header plus four characters, and 51 is one
// short of the header alone.
INSTANTIATE_TEST_SUITE_P(
    Malformed, NotifyBody,
    ::testing::Values(BadBody{"NegativeLength", negativeLength(), -1},
                      BadBody{"DataPastTheBody", notifyBody(kLog, 1, "abcd"), 55},
                      BadBody{"ShorterThanItsHeader", notifyBody(kLog, 1, ""), 51},
                      BadBody{"PathOf48Characters", pathFillingItsField(), -1},
                      BadBody{"EmptyPath", notifyBody("", 1, ""), -1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
