// Lock requests of users that logged in and opened their files through the messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/lock_setup.h"
#include "support/session_helpers.h"
#include "zp_test_double.h"

namespace {

constexpr int32_t kAnna = 11, kBert = 12, kAdmin = 13;

class LockSession : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    anna = loginReady(kAnna, "anna");
    bert = loginReady(kBert, "bert");
    ASSERT_GE(anna, 0);
    ASSERT_GE(bert, 0);
    const std::vector<int16_t> a = open(anna, {"C:\\db\\orders.dat"});
    const std::vector<int16_t> b = open(bert, {"C:\\db\\orders.dat"});
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(b, a);
    orders = a[0];
    replies.clear();
  }

  void lock(int32_t slot, const std::vector<LockItem>& items) {
    sendFromSlot(slot, LMSG_LOCK, lockBody(items));
  }

  int32_t anna = -1, bert = -1;
  int16_t orders = -1;
};

TEST_F(LockSession, AWaiterIsGrantedWhenTheHolderFrees) {
  lock(anna, {{orders, 'w'}});
  ASSERT_EQ(repliesTo(kAnna).size(), 1u);
  EXPECT_EQ(repliesTo(kAnna)[0].status, LMSTAT_OK);
  lock(bert, {{orders, 'w'}});
  EXPECT_TRUE(repliesTo(kBert).empty());
  replies.clear();

  sendFromSlot(anna, LMSG_FREE, fileListBody({orders}));
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0].conn, kAnna);
  EXPECT_EQ(replies[1].conn, kBert);
  EXPECT_EQ(replies[1].status, LMSTAT_OK);
  EXPECT_TRUE(holdsLock(bert, orders));
}

TEST_F(LockSession, AWaiterTimesOut) {
  lock(anna, {{orders, 'w'}});
  lock(bert, {{orders, 'w'}});
  replies.clear();
  zptest::advanceClock(9999);
  lockEngineTick(ctx);
  EXPECT_TRUE(replies.empty());
  zptest::advanceClock(1);
  lockEngineTick(ctx);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].conn, kBert);
  EXPECT_EQ(replies[0].status, LMSTAT_TIMEOUT);
  EXPECT_TRUE(holdsLock(anna, orders));
}

TEST_F(LockSession, AKilledHolderGivesItsLockToTheWaiter) {
  lock(anna, {{orders, 'w'}});
  lock(bert, {{orders, 'w'}});
  replies.clear();
  kill("anna", kAdmin);
  EXPECT_EQ(repliesTo(kAdmin).size(), 1u);
  ASSERT_EQ(repliesTo(kBert).size(), 1u);
  EXPECT_EQ(repliesTo(kBert)[0].status, LMSTAT_OK);
  EXPECT_TRUE(holdsLock(bert, orders));
  EXPECT_EQ(ctx->users[anna].userId[0], '\0');
}

TEST_F(LockSession, ALostHolderGivesItsLockToTheWaiterAtTheNextTick) {
  lock(anna, {{orders, 'x'}});
  lock(bert, {{orders, 'r'}});
  replies.clear();
  // An 'x' lock survives a lost connection; a kill takes it.
  connectionLost(ctx, anna);
  lockEngineTick(ctx);
  EXPECT_TRUE(repliesTo(kBert).empty());
  EXPECT_EQ(ctx->users[anna].state, USER_ZOMBIE);
  kill("anna", kAdmin);
  ASSERT_EQ(repliesTo(kBert).size(), 1u);
  EXPECT_EQ(repliesTo(kBert)[0].status, LMSTAT_OK);
}

TEST_F(LockSession, ALostWriterGivesItsLockToTheWaiterAtTheNextTick) {
  lock(anna, {{orders, 'w'}});
  lock(bert, {{orders, 'r'}});
  replies.clear();
  connectionLost(ctx, anna);
  EXPECT_TRUE(repliesTo(kBert).empty()) << "answered by a completion pass only";
  lockEngineTick(ctx);
  ASSERT_EQ(repliesTo(kBert).size(), 1u);
  EXPECT_EQ(repliesTo(kBert)[0].status, LMSTAT_OK);
}

TEST_F(LockSession, AGroupThatInitialisesRefusesLocksWithoutCountingThem) {
  const int32_t cara = login(14, "cara", "C:\\other\\");
  ASSERT_GE(cara, 0);
  replies.clear();
  lock(cara, {{orders, 'r'}, {orders, 'w'}});
  ASSERT_EQ(repliesTo(14).size(), 1u);
  EXPECT_EQ(repliesTo(14)[0].status, LMSTAT_REFUSED);
  EXPECT_EQ(ctx->refusedItemCount, 0);
  EXPECT_EQ(ctx->users[cara].pendingItems, 0);
}

TEST_F(LockSession, ADeadWriterKeepsItsLockAndTheWaiterIsHandedTheRecovery) {
  registerLog(anna, "C:\\db\\anna.log");
  lock(anna, {{orders, 'w'}});
  lock(bert, {{orders, 'w'}});
  replies.clear();
  connectionLost(ctx, anna);
  lockEngineTick(ctx);
  EXPECT_EQ(ctx->users[anna].state, USER_DEAD);
  EXPECT_TRUE(holdsLock(anna, orders));
  EXPECT_TRUE(repliesTo(kBert).empty());

  // Bert's next request, though its first still waits, is the one that takes the recovery on.
  lock(bert, {{orders, 'r'}});
  ASSERT_EQ(repliesTo(kBert).size(), 1u);
  EXPECT_EQ(repliesTo(kBert)[0].status, LMSTAT_RECOVER);
  EXPECT_EQ(readText(repliesTo(kBert)[0].body, 0, 48), "C:\\db\\anna.log");
}

// --- Users whose connection has gone while their request was in progress -----------------

TEST_F(LockSession, ADeadUsersPartlyGrantedRequestEndsWithoutAReply) {
  const std::vector<int16_t> more = open(anna, {"C:\\db\\lines.dat"});
  ASSERT_EQ(more.size(), 1u);
  registerLog(anna, "C:\\db\\anna.log");
  lock(bert, {{more[0], 'w'}});
  lock(anna, {{orders, 'w'}, {more[0], 'w'}});  // gets orders, waits for lines
  replies.clear();
  const int32_t counter = ctx->files[orders].changeCounter;
  const int32_t granted = ctx->grantedItemCount;

  connectionLost(ctx, anna);
  lockEngineTick(ctx);

  EXPECT_EQ(ctx->users[anna].state, USER_DEAD);
  EXPECT_TRUE(repliesTo(0).empty()) << "nothing is sent to a user without a connection";
  EXPECT_EQ(ctx->files[orders].changeCounter, counter);
  EXPECT_EQ(ctx->grantedItemCount, granted);
  EXPECT_EQ(ctx->users[anna].pendingItems, 0);
  EXPECT_EQ(ctx->users[anna].grantedItems, 0);
  EXPECT_TRUE(bitmapEmpty(ctx->users[anna].requestedFiles, ctx->fileMapBytes));
  EXPECT_TRUE(holdsLock(anna, orders)) << "a dead user keeps its 'w' locks";
}

TEST_F(LockSession, AZombiesWaitingRequestIsGrantedWithoutAReplyAndTheZombieStays) {
  lock(bert, {{orders, 'w'}});
  ctx->users[anna].lockWaitTimeout = -1;
  lock(anna, {{orders, 'w'}});
  sendFromSlot(anna, LMSG_LOGOUT, Body{});
  ASSERT_EQ(ctx->users[anna].state, USER_ZOMBIE);
  replies.clear();

  sendFromSlot(bert, LMSG_FREE, fileListBody({orders}));

  EXPECT_EQ(replies.size(), 1u) << "only bert's free is answered";
  EXPECT_EQ(ctx->users[anna].state, USER_ZOMBIE);
  EXPECT_TRUE(holdsLock(anna, orders));
  EXPECT_TRUE(isOpen(anna, orders));
  EXPECT_EQ(ctx->users[anna].grantedItems, 0);
}

TEST_F(LockSession, AZombiesRequestTimesOutWithoutAReply) {
  lock(bert, {{orders, 'w'}});
  lock(anna, {{orders, 'w'}});
  sendFromSlot(anna, LMSG_LOGOUT, Body{});
  ASSERT_EQ(ctx->users[anna].state, USER_ZOMBIE);
  replies.clear();
  zptest::advanceClock(10000);
  lockEngineTick(ctx);
  EXPECT_TRUE(replies.empty());
  EXPECT_EQ(ctx->users[anna].state, USER_ZOMBIE);
  EXPECT_EQ(ctx->users[anna].pendingItems, 0);
  EXPECT_EQ(ctx->timedOutItemCount, 1);
  EXPECT_EQ(describeQueue(ctx, orders), "");
}

TEST_F(LockSession, AZombiesEndedRequestLeavesNothingForItsNextGrantReply) {
  const std::vector<int16_t> items = open(anna, {"C:\\db\\items.dat"});
  ASSERT_EQ(items.size(), 1u);
  lock(anna, {{items[0], 'x'}});
  lock(bert, {{orders, 'w'}});
  lock(anna, {{orders, 'w'}});
  ASSERT_EQ(ctx->users[anna].pendingItems, 1);
  connectionLost(ctx, anna);
  ASSERT_EQ(ctx->users[anna].state, USER_ZOMBIE);
  EXPECT_TRUE(bitmapEmpty(ctx->users[anna].requestedFiles, ctx->fileMapBytes));
  ASSERT_EQ(login(21, "anna"), anna);
  replies.clear();

  lock(anna, {{items[0], 'r'}});
  const SentReply reply = lastReply();
  EXPECT_EQ(reply.status, LMSTAT_OK);
  ASSERT_EQ(grantEntries(reply).size(), 1u);
  EXPECT_EQ(grantEntries(reply)[0].file, items[0]);
}

}  // namespace
