/*
 * Drives the engine core through the test fixture: message dispatch, the periodic tick, creation,
 * replies and lost connections. Most tests write user slots, locks and the clock directly and then
 * send a message or call the tick, so one rule can be tried without the login and lock requests
 * that would lead to that state. The zptest helpers supply a settable clock, failing allocations
 * and counts of live blocks and message bodies, while the fixture records replies and hang-ups.
 * Where a test calls recreate, the tables belong to a new engine, so users must be placed again.
 */
#include <climits>
#include <cstring>
#include <vector>

#include "support/engine_fixture.h"
#include "zeltaplat8.h"
#include "zp_test_double.h"

namespace {

// Connection numbers differ from the slot numbers 0 to 3 used here, so mixing up the two shows in
// the results.
constexpr int32_t kConnA = 101;
constexpr int32_t kConnB = 102;

class CoreTest : public EngineTest {
 protected:
  // A second user whose lock wait has run out: any tick clears its waitStart, so it shows
  // whether a tick ran.
  void placeTickProbe(int32_t slot) {
    placeUser(slot, "probe", 900 + slot);
    ctx->users[slot].pendingItems = 1;
    // The time-out is in seconds and the clock in milliseconds: at 100000 the probe has waited
    // 99999 ms against a limit of 1000. Tests that set another clock value must stay at 1001 or
    // above for the probe to work.
    ctx->users[slot].lockWaitTimeout = 1;
    ctx->users[slot].waitStart = 1;
    zptest::setClock(100000);
  }
  bool tickRan(int32_t slot) const { return ctx->users[slot].waitStart == 0; }

  // Opens and locks `file` for `user` in the given state, both bitmaps of each pair.
  void holdLock(int32_t user, int32_t file, int16_t state) {
    // A file that already has a name keeps it; its lock state is still overwritten below, so the
    // last call for a file decides it.
    if (ctx->files[file].name == -1) placeFile(file, ("C:\\data\\f" + std::to_string(file)).c_str());
    bitmapSet(ctx->users[user].openFiles, file);
    bitmapSet(ctx->files[file].openers, user);
    bitmapSet(ctx->users[user].lockedFiles, file);
    bitmapSet(ctx->files[file].lockers, user);
    ctx->files[file].lockState = state;
  }

  bool hungUp(int32_t conn) const {
    for (int32_t c : hangups)
      if (c == conn) return true;
    return false;
  }
};

// --- Dispatch -------------------------------------------------------------------------------

TEST_F(CoreTest, TypesWithoutHandlerAreDroppedWithoutTick) {
  placeUser(0, "alice", kConnA);
  placeTickProbe(1);
  // Besides unassigned small numbers, the extremes would expose a handler table indexed without a
  // range check on both sides.
  for (int32_t type : {0, 17, 21, -1, INT_MIN, INT_MAX}) {
    SCOPED_TRACE(type);
    EXPECT_EQ(sendFromConn(kConnA, type, Body().i32(7)), ENGINE_BAD_TYPE);
    // The body has to be freed on this path too, although no handler took it.
    EXPECT_EQ(zptest::liveBodies(), 0);
  }
  EXPECT_TRUE(replies.empty());
  EXPECT_FALSE(tickRan(1));
  // A dropped message does not count as activity, so it cannot extend the time a user may hold
  // locks.
  EXPECT_EQ(ctx->users[0].lastActivity, 0u);
}

TEST_F(CoreTest, SlotBoundTypeWithoutUsableSlotIsDroppedWithoutTick) {
  placeUser(0, "alice", kConnA);
  placeTickProbe(1);
  ctx->users[2].state = USER_FREE;
  for (int32_t slot : {-1, 2, 4, 1000, INT_MIN}) {  // none, free slot, maxUsers, beyond
    SCOPED_TRACE(slot);
    EXPECT_EQ(sendRaw(slot, kConnB, LMSG_LOCK, Body().i16(1), 2), ENGINE_NO_SLOT);
    EXPECT_EQ(zptest::liveBodies(), 0);
  }
  // The sender gets no reply here; only the return code tells that the message was dropped.
  EXPECT_TRUE(replies.empty());
  EXPECT_FALSE(tickRan(1));
}

TEST_F(CoreTest, SlotBoundTypeFromUserSetsLastActivityAndTicks) {
  placeUser(0, "alice", kConnA);
  placeTickProbe(1);
  zptest::setClock(123456);
  // The code reports on dispatch, not on the request: a lock message with an empty body still
  // returns ENGINE_OK.
  EXPECT_EQ(sendFromConn(kConnA, LMSG_LOCK, Body()), ENGINE_OK);
  EXPECT_EQ(ctx->users[0].lastActivity, 123456u);
  EXPECT_TRUE(tickRan(1));
  EXPECT_EQ(zptest::liveBodies(), 0);
}

TEST_F(CoreTest, TerminateRequestedReturnsSevenWithoutTick) {
  placeUser(0, "alice", kConnA);
  placeTickProbe(1);
  terminateRequested = true;
  zptest::setClock(5000);
  EXPECT_EQ(sendFromConn(kConnB, LMSG_STATUS, Body().i16(0).zeros(32)), ENGINE_TERMINATE);
  EXPECT_EQ(sendFromConn(kConnA, LMSG_KEEPALIVE, Body()), ENGINE_TERMINATE);
  // The user's activity is recorded even though the engine is about to stop; only the tick is
  // skipped.
  EXPECT_EQ(ctx->users[0].lastActivity, 5000u);
  EXPECT_FALSE(tickRan(1));
}

// The sender has no user slot, yet its request is accepted and answered before the terminate code
// is returned.
TEST_F(CoreTest, TerminateMessageEndsDispatchWithSeven) {
  placeTickProbe(1);
  EXPECT_EQ(sendFromConn(kConnB, LMSG_TERMINATE, Body()), ENGINE_TERMINATE);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].conn, kConnB);
  EXPECT_EQ(replies[0].status, LMSTAT_OK);
  EXPECT_FALSE(tickRan(1));
  EXPECT_EQ(zptest::liveBodies(), 0);
}

TEST_F(CoreTest, HandlerReceivesTheReceivedLength) {
  // The status handler answers a limits query only from a full 34-byte body.
  EXPECT_EQ(sendRaw(-1, kConnB, LMSG_STATUS, Body().i16(0).zeros(32), 34), ENGINE_OK);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].status, LMSTAT_OK);
  // With the same contents but a length of 33 the request is refused, while dispatch itself still
  // succeeds.
  EXPECT_EQ(sendRaw(-1, kConnB, LMSG_STATUS, Body().i16(0).zeros(32), 33), ENGINE_OK);
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[1].status, LMSTAT_REFUSED);
}

// --- Tick: lock-wait time-outs ----------------------------------------------------------------

struct WaitCase {
  const char* name;
  // In seconds: 10 expires after 10000 ms. A negative value waits without limit, and 0 is not
  // handled by the time-out pass.
  int16_t timeout;
  int16_t pending;
  uint32_t waitStart;
  uint32_t now;
  bool expires;
};

TEST_F(CoreTest, LockWaitTimeouts) {
  const uint32_t T = 50000;
  // Elapsed time is an unsigned difference, so it survives a clock wrap: from 4294967000 to the
  // wrap at 4294967296 is 296 ms, and 296 + 9704 = 10000, which expires. One millisecond less does
  // not.
  const WaitCase cases[] = {
      {"one ms short", 10, 1, T, T + 9999, false},
      {"exactly the time-out", 10, 1, T, T + 10000, true},
      {"well past", 10, 1, T, T + 600000, true},
      {"clock wrapped, 10000 ms passed", 10, 1, 4294967000u, 9704, true},
      {"clock wrapped, 9999 ms passed", 10, 1, 4294967000u, 9703, false},
      {"time-out 0 is left to the completion pass", 0, 1, T, T + 600000, false},
      {"negative time-out waits without limit", -1, 1, T, T + 4000000000u, false},
      {"nothing pending", 10, 0, T, T + 600000, false},
  };
  for (const WaitCase& c : cases) {
    SCOPED_TRACE(c.name);
    placeUser(0, "alice", kConnA);
    LockMgrUser& u = ctx->users[0];
    u.lockWaitTimeout = c.timeout;
    u.pendingItems = c.pending;
    u.waitStart = c.waitStart;
    zptest::setClock(c.now);
    EXPECT_EQ(lockEngineTick(ctx), 0);
    if (c.expires) {
      // A cleared waitStart is the mark that the time-out pass leaves on an expired wait.
      EXPECT_EQ(u.waitStart, 0u);
    } else {
      EXPECT_EQ(u.waitStart, c.waitStart);
    }
    // Empties the slot, including the hand-made pending count, before the engine is replaced. The
    // reference points into the old user table, so the next round binds a new one.
    u = LockMgrUser{};
    ASSERT_EQ(recreate(4, 8, 16), ENGINE_OK);
  }
}

// Expiry and answer are two steps of one tick: the wait is marked as run out, then the completion
// pass replies and clears the request. With the default time-out of 10 seconds, 11000 - 1000 =
// 10000 ms is just enough.
TEST_F(CoreTest, ExpiredWaitIsAnsweredTimeoutBySameTick) {
  placeUser(0, "alice", kConnA);
  LockMgrUser& u = ctx->users[0];
  u.pendingItems = 1;
  u.waitStart = 1000;
  zptest::setClock(11000);
  lockEngineTick(ctx);
  ASSERT_EQ(repliesTo(kConnA).size(), 1u);
  EXPECT_EQ(repliesTo(kConnA)[0].status, LMSTAT_TIMEOUT);
  EXPECT_EQ(u.pendingItems, 0);
}

// --- Tick: hold limits ------------------------------------------------------------------------

struct HoldCase {
  const char* name;
  // Both limits are in seconds, and a value below 1 means no limit for that kind of lock.
  int32_t readLimit;
  int32_t writeLimit;
  const char* locks;  // lock state of each file the user locks
  uint32_t lastActivity;
  uint32_t now;
  int16_t pending;
  int16_t granted;
  bool ended;
  // Either the old value, or the current clock where the limit could not be compared and the
  // period starts afresh.
  uint32_t lastActivityAfter;  // when not ended
};

TEST_F(CoreTest, HoldLimits) {
  const uint32_t L = 100000;
  // A user is ended when the time since lastActivity exceeds the limit for the kinds of lock held,
  // so 5000 ms passes and 5001 does not. With both kinds limited, both must have expired. An 'x'
  // or 'X' lock or a request in progress prevents the ending. Where the sum overflows, as in
  // 4294965000 + 5000 > 4294967295, or the clock lies below lastActivity, lastActivity is set to
  // the clock instead. The same happens for 4294968 seconds, which is 4294968000 ms and does not
  // fit in 32 bits.
  const HoldCase cases[] = {
      {"read 5, write 0: at the limit", 5, 0, "rw", L, L + 5000, 0, 0, false, L},
      {"read 5, write 0: past the limit, write lock ignored", 5, 0, "rw", L, L + 5001, 0, 0, true, 0},
      {"R counts as a read lock", 5, 0, "R", L, L + 5001, 0, 0, true, 0},
      {"5 and 60, both kinds: read expired only", 5, 60, "rw", L, L + 60000, 0, 0, false, L},
      {"5 and 60, both kinds: both expired", 5, 60, "rw", L, L + 60001, 0, 0, true, 0},
      {"60 and 5, both kinds: write expired only", 60, 5, "rw", L, L + 5001, 0, 0, false, L},
      {"write lock alone", 0, 5, "w", L, L + 5001, 0, 0, true, 0},
      {"read limit without read locks", 5, 0, "w", L, L + 600000, 0, 0, false, L},
      {"no locks", 5, 5, "", L, L + 600000, 0, 0, false, L},
      {"x lock protects", 5, 5, "rx", L, L + 600000, 0, 0, false, L},
      {"X lock protects", 5, 5, "wX", L, L + 600000, 0, 0, false, L},
      {"request pending", 5, 5, "r", L, L + 600000, 1, 0, false, L},
      {"request partly granted", 5, 5, "r", L, L + 600000, 1, 1, false, L},
      {"both limits below 1", 0, -3, "rw", L, L + 600000, 0, 0, false, L},
      {"limit sum wraps", 5, 0, "r", 4294965000u, 4294966000u, 0, 0, false, 4294966000u},
      {"clock below lastActivity", 5, 0, "r", L, 1000, 0, 0, false, 1000},
      {"limit too large for the clock", 4294968, 0, "r", 1000, 2000, 0, 0, false, 2000},
  };
  for (const HoldCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(recreate(4, 8, 16), ENGINE_OK);
    hangups.clear();
    placeUser(1, "bob", kConnB);
    LockMgrUser& u = ctx->users[1];
    u.readHoldLimit = c.readLimit;
    u.writeHoldLimit = c.writeLimit;
    u.lastActivity = c.lastActivity;
    u.pendingItems = c.pending;
    u.grantedItems = c.granted;
    u.waitStart = c.now;  // a request in progress is still within its wait
    // The position in the string is also the file number: "wX" puts a write lock on file 0 and an
    // 'X' on file 1.
    for (int32_t f = 0; c.locks[f] != '\0'; ++f) holdLock(1, f, c.locks[f]);
    zptest::setClock(c.now);
    EXPECT_EQ(lockEngineTick(ctx), 0);
    EXPECT_EQ(hungUp(kConnB), c.ended);
    if (!c.ended) {
      EXPECT_EQ(u.lastActivity, c.lastActivityAfter);
    }
    // These counts were set by hand with no queue entries behind them, so they are taken back
    // before the engine is replaced.
    u.pendingItems = 0;
    u.grantedItems = 0;
  }
}

// --- Creation ---------------------------------------------------------------------------------

TEST_F(CoreTest, SmallestEngine) {
  ASSERT_EQ(recreate(1, 1, 1), ENGINE_OK);
  EXPECT_EQ(ctx->userMapBytes, 1);
  EXPECT_EQ(ctx->fileMapBytes, 1);
  uint8_t* pool = ctx->bitmapPool;
  // One byte per map is the least possible. The pool holds three maps for the user, then two for
  // the file, at offsets 0 to 4.
  EXPECT_EQ(ctx->users[0].openFiles, pool);
  EXPECT_EQ(ctx->users[0].lockedFiles, pool + 1);
  EXPECT_EQ(ctx->users[0].requestedFiles, pool + 2);
  EXPECT_EQ(ctx->files[0].openers, pool + 3);
  EXPECT_EQ(ctx->files[0].lockers, pool + 4);
  EXPECT_EQ(ctx->freeQueueHead, 0);
  // With one entry, the head of the free list is also its end, so it carries the values of the
  // last entry.
  EXPECT_EQ(ctx->queue[0].next, -1);
  EXPECT_EQ(ctx->queue[0].type, 0);
  EXPECT_EQ(ctx->queue[0].user, 0);
  EXPECT_EQ(ctx->names.nodeCapacity, 3);
  EXPECT_EQ(ctx->names.poolCapacity, 60u);
}

TEST_F(CoreTest, InitialRecords) {
  ASSERT_EQ(recreate(3, 2, 4), ENGINE_OK);
  EXPECT_EQ(ctx->maxUsers, 3);
  EXPECT_EQ(ctx->maxFiles, 2);
  EXPECT_EQ(ctx->maxQueueEntries, 4);
  EXPECT_EQ(ctx->usersInUse + ctx->filesInUse + ctx->groupsInUse, 0);
  for (int u = 0; u < 3; ++u) {
    const LockMgrUser& user = ctx->users[u];
    EXPECT_EQ(user.userId[0], '\0');
    EXPECT_EQ(user.conn, 0);
    EXPECT_EQ(user.state, USER_FREE);
    EXPECT_EQ(user.lockWaitTimeout, 10);
    EXPECT_EQ(user.recoveryTarget, -1);
    EXPECT_EQ(user.group, -1);
    EXPECT_EQ(user.logName, -1);
    EXPECT_EQ(ctx->groups[u].name, -1);
    EXPECT_EQ(ctx->groups[u].member, -1);
    EXPECT_EQ(ctx->groups[u].userCount, 0);
  }
  for (int f = 0; f < 2; ++f) {
    EXPECT_EQ(ctx->files[f].name, -1);
    EXPECT_EQ(ctx->files[f].lockState, 'f');
    EXPECT_EQ(ctx->files[f].queueHead, -1);
    EXPECT_EQ(ctx->files[f].tokenTaken, 0);
  }
  // The free list runs 0, 1, 2, 3 and ends with -1. The last entry differs from the others: its
  // type and user are 0, not 'f' and -1.
  const int16_t types[] = {'f', 'f', 'f', 0};
  const int16_t users[] = {-1, -1, -1, 0};
  const int16_t nexts[] = {1, 2, 3, -1};
  for (int e = 0; e < 4; ++e) {
    SCOPED_TRACE(e);
    EXPECT_EQ(ctx->queue[e].type, types[e]);
    EXPECT_EQ(ctx->queue[e].user, users[e]);
    EXPECT_EQ(ctx->queue[e].next, nexts[e]);
  }
  // 3 users with three 1-byte maps and 2 files with two make 13 bytes.
  EXPECT_EQ(bitmapEmpty(ctx->bitmapPool, 3 * 1 * 3 + 2 * 1 * 2), 1);
}

TEST_F(CoreTest, BitmapPoolLayout) {
  // 9 users need 2 bytes per map and 256 files need 32. A user's three maps take 96 bytes, so the
  // file maps start at 9 * 96 = 864; a file's two maps take 4 bytes, adding 256 * 4 = 1024.
  ASSERT_EQ(recreate(9, 256, 5), ENGINE_OK);
  EXPECT_EQ(ctx->userMapBytes, 2);
  EXPECT_EQ(ctx->fileMapBytes, 32);
  uint8_t* pool = ctx->bitmapPool;
  for (int u = 0; u < 9; ++u) {
    EXPECT_EQ(ctx->users[u].openFiles, pool + 96 * u);
    EXPECT_EQ(ctx->users[u].lockedFiles, pool + 96 * u + 32);
    EXPECT_EQ(ctx->users[u].requestedFiles, pool + 96 * u + 64);
  }
  for (int f = 0; f < 256; ++f) {
    EXPECT_EQ(ctx->files[f].openers, pool + 864 + 4 * f);
    EXPECT_EQ(ctx->files[f].lockers, pool + 864 + 4 * f + 2);
  }
  // The whole pool is there and zero.
  EXPECT_EQ(bitmapEmpty(pool, 864 + 1024), 1);
}

TEST_F(CoreTest, BadLimitsAndCallbacksAllocateNothing) {
  destroyEngine();
  struct Case {
    int16_t users, files, queue;
  };
  const Case limits[] = {{0, 1, 1}, {1, 0, 1}, {1, 1, 0}, {-1, 1, 1},
                         {1, -32768, 1}, {1, 1, -5}, {0, 0, 0}};
  for (const Case& c : limits) {
    SCOPED_TRACE(testing::Message() << c.users << "," << c.files << "," << c.queue);
    // An unchanged number of allocation calls shows that the arguments are checked before anything
    // is allocated, not that memory was taken and given back.
    const long before = zptest::allocationCalls();
    EXPECT_EQ(recreate(c.users, c.files, c.queue), ENGINE_BAD_ARGUMENT);
    EXPECT_EQ(ctx, nullptr);
    EXPECT_EQ(zptest::allocationCalls(), before);
  }
  auto send = [](LockMgrContext*, int32_t, const void*, int32_t, int32_t) { return 0; };
  auto hang = [](LockMgrContext*, int32_t) {};
  auto describe = [](LockMgrContext*, int32_t, char*, char*, char*) {};
  LockMgrContext* out = nullptr;
  const long before = zptest::allocationCalls();
  // One callback is missing in each call, so each of the three checks is tried alone.
  EXPECT_EQ(lockEngineCreate(&out, 1, 1, 1, nullptr, hang, describe), ENGINE_BAD_ARGUMENT);
  EXPECT_EQ(lockEngineCreate(&out, 1, 1, 1, send, nullptr, describe), ENGINE_BAD_ARGUMENT);
  EXPECT_EQ(lockEngineCreate(&out, 1, 1, 1, send, hang, nullptr), ENGINE_BAD_ARGUMENT);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(zptest::allocationCalls(), before);
}

TEST_F(CoreTest, AllocationFailureAtEachStepLeavesNothing) {
  destroyEngine();
  const long before = zptest::allocationCalls();
  ASSERT_EQ(recreate(3, 5, 7), ENGINE_OK);
  // A successful creation gives the number of allocations; the loop then makes each of them fail
  // in turn with the same limits. A new allocation in creation changes the 9 below.
  const long steps = zptest::allocationCalls() - before;
  EXPECT_EQ(steps, 9);  // context, four tables, bitmap pool, name nodes, name pool, lost requests
  destroyEngine();
  for (int n = 1; n <= steps; ++n) {
    SCOPED_TRACE(n);
    zptest::failAllocation(n);
    // Any non-null address will do, as it is only compared. It shows that a failed creation leaves
    // the caller's pointer untouched instead of setting it to null.
    LockMgrContext* sentinel = reinterpret_cast<LockMgrContext*>(&n);
    ctx = sentinel;
    EXPECT_EQ(lockEngineCreate(&ctx, 3, 5, 7, [](LockMgrContext*, int32_t, const void*, int32_t,
                                                 int32_t) { return 0; },
                               [](LockMgrContext*, int32_t) {},
                               [](LockMgrContext*, int32_t, char*, char*, char*) {}),
              ENGINE_NO_MEMORY);
    EXPECT_EQ(ctx, sentinel);
    // Takes the sentinel out of the fixture, where it could be mistaken for an engine.
    ctx = nullptr;
    // Everything allocated before the failing step must have been released again.
    EXPECT_EQ(zptest::liveBlocks(), 0);
  }
  zptest::failAllocation(0);
}

TEST_F(CoreTest, ChangeCountersFromSeed) {
  struct Case {
    int32_t seed, counter;
  };
  // A seed of 0 or more is used as it is, and a negative one has its bits inverted: -2 becomes 1
  // and INT_MIN becomes INT_MAX. Plain negation would overflow for INT_MIN.
  for (Case c : {Case{0, 0}, Case{5, 5}, Case{-1, 0}, Case{-2, 1}, Case{INT_MIN, INT_MAX},
                 Case{INT_MAX, INT_MAX}}) {
    SCOPED_TRACE(c.seed);
    zptest::setCounterSeed(c.seed);
    ASSERT_EQ(recreate(2, 3, 2), ENGINE_OK);
    for (int f = 0; f < 3; ++f) EXPECT_EQ(ctx->files[f].changeCounter, c.counter);
  }
}

// --- Reply paths and connections ---------------------------------------------------------------

TEST_F(CoreTest, ReplyToUserSendsToTheSlotsConnection) {
  placeUser(2, "carol", kConnB);
  void* body = zpMsgAlloc(3);
  std::memcpy(body, "\x01\x02\x03", 3);
  // The reply takes over the body, which the caller must not use or free afterwards; the live
  // count below is 0 without a free here.
  replyToUser(ctx, 2, body, 3, LMSTAT_NO_QUEUE);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].conn, kConnB);
  EXPECT_EQ(replies[0].status, LMSTAT_NO_QUEUE);
  EXPECT_EQ(replies[0].body, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(zptest::liveBodies(), 0);
  EXPECT_TRUE(hangups.empty());
}

TEST_F(CoreTest, ReplyToUserThatFailsTerminatesTheUser) {
  // Both non-zero results end the user: the connection is hung up, the slot's connection is
  // cleared and the body is still freed.
  for (int result : {1, 2}) {
    SCOPED_TRACE(result);
    ASSERT_EQ(recreate(4, 8, 16), ENGINE_OK);
    hangups.clear();
    placeUser(1, "bob", kConnB);
    failNextSends(1, result);
    replyToUser(ctx, 1, zpMsgAlloc(8), 8, LMSTAT_OK);
    EXPECT_TRUE(hungUp(kConnB));
    EXPECT_EQ(ctx->users[1].conn, 0);
    EXPECT_EQ(zptest::liveBodies(), 0);
  }
}

// Unlike a reply to a user, a failed send here has no consequences, even when the connection
// belongs to a logged-in user. A null body with length 0 is a valid reply.
TEST_F(CoreTest, ReplyToConnIgnoresTheSendResult) {
  placeUser(0, "alice", kConnA);
  setSendResult(kConnA, 2);
  replyToConn(ctx, kConnA, zpMsgAlloc(4), 4, LMSTAT_OK);
  replyToConn(ctx, kConnA, nullptr, 0, LMSTAT_REFUSED);
  EXPECT_EQ(replies.size(), 2u);
  EXPECT_TRUE(hangups.empty());
  EXPECT_EQ(ctx->users[0].conn, kConnA);
  EXPECT_EQ(zptest::liveBodies(), 0);
}

TEST_F(CoreTest, ConnectionLost) {
  placeUser(0, "alice", kConnA);
  placeUser(1, "bob", kConnB);
  // Slot -1 stands for a connection without a user: the call succeeds and does nothing.
  EXPECT_EQ(connectionLost(ctx, -1), 0);
  EXPECT_TRUE(hangups.empty());
  EXPECT_EQ(ctx->users[0].conn, kConnA);
  EXPECT_EQ(ctx->users[1].conn, kConnB);
  EXPECT_EQ(connectionLost(ctx, 1), 0);
  EXPECT_TRUE(hungUp(kConnB));
  EXPECT_FALSE(hungUp(kConnA));
}

TEST_F(CoreTest, FindUserByConn) {
  placeUser(0, "alice", kConnA);
  placeUser(2, "carol", kConnB);
  ctx->users[1].conn = kConnB;  // a free slot with a stale connection is found first
  ctx->users[3].conn = 555;     // above usersInUse
  struct Case {
    int32_t conn, slot;
  };
  // The search compares connections from slot 0 up to usersInUse and ignores the slot's state. So
  // kConnB gives 1 and not carol's slot 2, and 555 in slot 3 is not found.
  for (Case c : {Case{kConnA, 0}, Case{kConnB, 1}, Case{555, -1}, Case{77, -1}}) {
    SCOPED_TRACE(c.conn);
    EXPECT_EQ(findUserByConn(ctx, c.conn), c.slot);
  }
}

}  // namespace
