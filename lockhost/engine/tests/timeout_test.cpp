// Lock-wait time-outs driven by the test's clock, and what a time-out gives back.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/lock_setup.h"
#include "zp_test_double.h"

namespace {

// Lets one user wait for a lock that another holds. The clock counts milliseconds and
// lockWaitTimeout seconds, so a limit of 10 runs out after 10000 ticks of the clock.
class LockTimeout : public LockTest {
 protected:
  // User 1 holds file 0 'w'; user 0 asks for it at `start` and waits.
  void waitAt(uint32_t start, int16_t timeout) {
    addUsers(2);
    addFiles(2);
    lock(1, {{0, 'w'}});
    // The limit has to be in place before the request, because the request decides whether a start
    // time is recorded at all.
    ctx->users[0].lockWaitTimeout = timeout;
    zptest::setClock(start);
    lock(0, {{0, 'w'}});
    // Drops the holder's grant, so that a later take sees just what the tick sent.
    replies.clear();
  }
};

struct ExpiryCase {
  const char* name;
  uint32_t start;
  int16_t timeout;
  uint32_t now;
  bool expires;
};

class Expiry : public LockTimeout, public ::testing::WithParamInterface<ExpiryCase> {};

TEST_P(Expiry, ATickExpiresTheWaitOnceItsSecondsHavePassed) {
  const ExpiryCase& c = GetParam();
  waitAt(c.start, c.timeout);
  // A wait without a limit keeps waitStart at 0, so 0 cannot also serve as a real start time.
  ASSERT_EQ(ctx->users[0].waitStart, c.timeout > 0 ? c.start : 0u);
  ASSERT_EQ(ctx->users[0].pendingItems, 1);

  zptest::setClock(c.now);
  lockEngineTick(ctx);

  std::vector<SentReply> r = take(0);
  if (c.expires) {
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].status, LMSTAT_TIMEOUT);
    EXPECT_TRUE(r[0].body.empty());
    EXPECT_EQ(queue(0), "");
    EXPECT_EQ(ctx->users[0].pendingItems, 0);
    EXPECT_EQ(ctx->users[0].waitStart, 0u);
    EXPECT_EQ(ctx->timedOutItemCount, 1);
  } else {
    EXPECT_TRUE(r.empty());
    EXPECT_EQ(queue(0), "w(0)");
    EXPECT_EQ(ctx->timedOutItemCount, 0);
  }
}

// The elapsed time is taken modulo 2^32. From 4294967000, ten seconds end at 4294977000 -
// 4294967296 = 9704, and 9703 is one short. The last case lets 4294967295 milliseconds pass, the
// longest span the clock can show, and a limit of -1 still does not expire.
INSTANTIATE_TEST_SUITE_P(
    Clock, Expiry,
    ::testing::Values(ExpiryCase{"JustBefore", 5000, 10, 14999, false},
                      ExpiryCase{"AtTheLimit", 5000, 10, 15000, true},
                      ExpiryCase{"Later", 5000, 10, 60000, true},
                      ExpiryCase{"OneSecond", 5000, 1, 6000, true},
                      ExpiryCase{"AcrossTheWrap", 4294967000u, 10, 9704, true},
                      ExpiryCase{"AcrossTheWrapJustBefore", 4294967000u, 10, 9703, false},
                      ExpiryCase{"NoLimit", 5000, -1, 4000000000u, false},
                      ExpiryCase{"NoLimitAcrossTheWrap", 4294967000u, -1, 4294966999u, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Starts at 1, the smallest usable reading: at 10000 the wait has lasted 9999 and goes on, at
// 10001 it has lasted 10000 and ends.
TEST_F(LockTimeout, TheWaitIsMeasuredFromTheClockReadingOfTheRequest) {
  waitAt(1, 10);
  EXPECT_EQ(ctx->users[0].waitStart, 1u);
  zptest::setClock(10000);
  lockEngineTick(ctx);
  EXPECT_TRUE(take(0).empty());
  zptest::setClock(10001);
  lockEngineTick(ctx);
  EXPECT_EQ(takeOne(0).status, LMSTAT_TIMEOUT);
}

// Two readers share the file, so user 0's request for 'w' queues as the upgrade 'W'. Its time-out
// removes the queue entry but leaves the read lock that was held before.
TEST_F(LockTimeout, AWaitingUpgradeTimesOutAndKeepsItsRead) {
  addUsers(2);
  addFiles(1);
  lock(0, {{0, 'r'}});
  lock(1, {{0, 'r'}});
  lock(0, {{0, 'w'}});
  ASSERT_EQ(queue(0), "W(0)");
  replies.clear();
  zptest::advanceClock(10000);
  lockEngineTick(ctx);
  EXPECT_EQ(takeOne(0).status, LMSTAT_TIMEOUT);
  EXPECT_TRUE(holds(0, 0));
  EXPECT_EQ(state(0), 'r');
  EXPECT_EQ(queue(0), "");
  EXPECT_EQ(ctx->timedOutItemCount, 1);
}

// User 0 names file 5, which it already holds, together with file 7, which it must wait for. The
// time-out takes back the whole request: the lock on file 5 is released as well, and both items
// are counted, not just the one in the queue.
TEST_F(LockTimeout, ALockHeldBeforeTheRequestGoesWithIt) {
  addUsers(2);
  addFiles(8);
  lock(0, {{5, 'w'}});
  lock(1, {{7, 'w'}});
  lock(0, {{5, 'w'}, {7, 'w'}});
  ASSERT_EQ(queue(5), "");
  ASSERT_EQ(queue(7), "w(0)");
  replies.clear();
  zptest::advanceClock(10000);
  lockEngineTick(ctx);
  EXPECT_EQ(takeOne(0).status, LMSTAT_TIMEOUT);
  EXPECT_FALSE(holds(0, 5));
  EXPECT_EQ(state(5), 'f');
  EXPECT_TRUE(holds(1, 7));
  EXPECT_EQ(ctx->timedOutItemCount, 2);
}

// User 0 waits from 5000 and user 1 from 10000. At 15000 user 0 has waited its ten seconds and
// user 1 only five, so one tick answers the first with a time-out and grants the second the file
// just released.
TEST_F(LockTimeout, LocksGivenBackCompleteAnotherRequestInTheSamePass) {
  addUsers(3);
  addFiles(2);
  lock(2, {{1, 'w'}});
  lock(0, {{0, 'w'}, {1, 'w'}});  // gets file 0, waits for file 1
  ASSERT_TRUE(holds(0, 0));
  zptest::advanceClock(5000);
  lock(1, {{0, 'r'}});  // waits for user 0
  replies.clear();

  zptest::advanceClock(5000);
  lockEngineTick(ctx);

  ASSERT_EQ(replies.size(), 2u);
  // The time-out comes first, because the grant depends on the lock it gives back.
  EXPECT_EQ(replies[0].conn, connOf(0));
  EXPECT_EQ(replies[0].status, LMSTAT_TIMEOUT);
  EXPECT_EQ(replies[1].conn, connOf(1));
  EXPECT_EQ(replies[1].status, LMSTAT_OK);
  EXPECT_TRUE(holds(1, 0));
  EXPECT_FALSE(holds(0, 0));
}

TEST_F(LockTimeout, SeveralUsersTimingOutInOneTickAreEachAnsweredOnce) {
  addUsers(4);
  addFiles(2);
  lock(3, {{1, 'w'}});
  // Users 0 and 1 each get a file and wait for file 1; user 2 waits for both of theirs.
  lock(0, {{0, 'r'}, {1, 'w'}});
  lock(1, {{0, 'r'}, {1, 'w'}});
  // Without a limit user 2 outlasts the tick. Its write can be granted only after the reads of
  // both user 0 and user 1 are gone.
  ctx->users[2].lockWaitTimeout = -1;
  lock(2, {{0, 'w'}});
  replies.clear();

  zptest::advanceClock(10000);
  lockEngineTick(ctx);

  EXPECT_EQ(takeOne(0).status, LMSTAT_TIMEOUT);
  EXPECT_EQ(takeOne(1).status, LMSTAT_TIMEOUT);
  EXPECT_EQ(takeOne(2).status, LMSTAT_OK);
  EXPECT_EQ(state(0), 'w');
  EXPECT_EQ(queue(1), "");
  // With both queues empty, each entry has to be back on the free list.
  EXPECT_EQ(freeEntries(), ctx->maxQueueEntries);
}

// Each item of the request has its own queue entry, even for the same file, so the time-out must
// remove two entries and count two items.
TEST_F(LockTimeout, BothEntriesOfAFileNamedTwiceGo) {
  addUsers(2);
  addFiles(1);
  lock(1, {{0, 'w'}});
  lock(0, {{0, 'w'}, {0, 'r'}});
  ASSERT_EQ(queue(0), "w(0) r(0)");
  replies.clear();
  zptest::advanceClock(10000);
  lockEngineTick(ctx);
  EXPECT_EQ(takeOne(0).status, LMSTAT_TIMEOUT);
  EXPECT_EQ(queue(0), "");
  EXPECT_EQ(freeEntries(), ctx->maxQueueEntries);
  EXPECT_EQ(ctx->timedOutItemCount, 2);
}

// The request gets the token of file 0 and then waits for file 1. Unlike a lock, the token is not
// taken back when the request times out.
TEST_F(LockTimeout, ATokenGrantedToARequestThatTimesOutStaysWithTheUser) {
  addUsers(2);
  addFiles(2);
  lock(1, {{1, 'w'}});
  lock(0, {{0, 'z'}, {1, 'w'}});
  replies.clear();
  zptest::advanceClock(10000);
  lockEngineTick(ctx);
  EXPECT_EQ(takeOne(0).status, LMSTAT_TIMEOUT);
  EXPECT_EQ(ctx->files[0].tokenTaken, 1);
  EXPECT_EQ(ctx->files[0].tokenHolder, 0);
}

// The holder's own request for 'r' does not pass the writer ahead of it, so the file stays 'x'
// until that writer times out at 15000. Then the read is granted and the lock drops from 'x' to
// 'r'.
TEST_F(LockTimeout, AnExclusiveHolderAskingForReadWaitsItsTurnAndIsDowngraded) {
  addUsers(2);
  addFiles(1);
  lock(0, {{0, 'x'}});
  lock(1, {{0, 'w'}});  // waits at the head
  zptest::advanceClock(1000);
  ctx->users[0].lockWaitTimeout = -1;
  lock(0, {{0, 'r'}});
  EXPECT_EQ(queue(0), "w(1) r(0)");
  EXPECT_EQ(state(0), 'x');
  replies.clear();

  zptest::advanceClock(9000);
  lockEngineTick(ctx);
  EXPECT_EQ(takeOne(1).status, LMSTAT_TIMEOUT);
  EXPECT_EQ(takeOne(0).status, LMSTAT_OK);
  EXPECT_EQ(state(0), 'r');
  EXPECT_TRUE(holds(0, 0));
}

// User 0 waits from 5000 and user 1 from 11000. The tick at 15000 finds waits of 10000 and 4000
// and ends just the first; the tick at 21000 ends the second.
TEST_F(LockTimeout, EachWaitIsMeasuredFromItsOwnStart) {
  addUsers(3);
  addFiles(1);
  lock(2, {{0, 'w'}});
  lock(0, {{0, 'w'}});
  zptest::advanceClock(6000);
  lock(1, {{0, 'w'}});
  replies.clear();
  zptest::advanceClock(4000);
  lockEngineTick(ctx);
  EXPECT_EQ(takeOne(0).status, LMSTAT_TIMEOUT);
  EXPECT_TRUE(take(1).empty());
  EXPECT_EQ(queue(0), "w(1)");
  zptest::advanceClock(6000);
  lockEngineTick(ctx);
  EXPECT_EQ(takeOne(1).status, LMSTAT_TIMEOUT);
}

}  // namespace
