// Grant order, lock transitions, grant replies and the completion pass around failed sends.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "support/lock_setup.h"
#include "zeltaplat8.h"
#include "zp_test_double.h"

namespace {

// Queues are compared as text such as "r(0) w(3)": the lock type, then the waiting user, with the
// head of the queue first. The grant pass hands out locks and moves counts, and the completion
// pass turns finished requests into replies, so a test can look at the locks before anything is
// sent.
class GrantPass : public LockTest {
 protected:
  // A limit of -1 lets a request stay queued for as long as the test needs. It is set before the
  // request that has to wait.
  void waitForever(std::initializer_list<int> users) {
    for (int u : users) ctx->users[u].lockWaitTimeout = -1;
  }
};

// --- The walk over users and files -----------------------------------------------------------

struct ReadRunCase {
  const char* name;
  std::vector<int> order;  // users queueing 'r', in this order, behind a writer
};

class ReadRun : public GrantPass, public ::testing::WithParamInterface<ReadRunCase> {};

// The users are walked in ascending order, so a high user at the head delays the lower ones behind
// it. With the order 2, 0, 1 nothing is granted until the walk reaches user 2, which then takes
// r(2) and also r(0) and r(1), as both belong to lower users.
TEST_P(ReadRun, OneReleaseGrantsEveryQueuedReader) {
  addUsers(4);
  addFiles(1);
  lock(3, {{0, 'w'}});
  waitForever({0, 1, 2});
  std::string expected;
  for (int u : GetParam().order) {
    lock(u, {{0, 'r'}});
    // The separator is left out before the first entry, so the order 2, 0, 1 builds "r(2) r(0)
    // r(1)".
    expected += (expected.empty() ? "" : " ") + std::string("r(") + std::to_string(u) + ")";
  }
  ASSERT_EQ(queue(0), expected);
  replies.clear();

  freeFiles(3, {0});

  EXPECT_EQ(queue(0), "");
  EXPECT_EQ(state(0), 'r');
  for (int u : {0, 1, 2}) {
    EXPECT_TRUE(holds(u, 0)) << "user " << u;
    EXPECT_EQ(takeOne(u).status, LMSTAT_OK) << "user " << u;
  }
  // Each granted entry has to be back on the free list. An entry that was unlinked but not given
  // back would show here and nowhere else in this test.
  EXPECT_EQ(freeEntries(), ctx->maxQueueEntries);
}

// The orders place the highest user at the head, in the middle and at the tail of the queue.
INSTANTIATE_TEST_SUITE_P(Orders, ReadRun,
                         ::testing::Values(ReadRunCase{"HighestFirst", {2, 0, 1}},
                                           ReadRunCase{"LowestFirst", {0, 2, 1}},
                                           ReadRunCase{"Ascending", {0, 1, 2}},
                                           ReadRunCase{"Descending", {2, 1, 0}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(GrantPass, AReaderRunGrantsOnlyUsersUpToTheWalkingUser) {
  // Queue [r(0), r(2), r(1)] on a free file, walked by one pass: user 0 takes its own entry and
  // passes over the higher users; user 1's walk stops at r(2); user 2 takes r(2) and r(1).
  addUsers(3);
  addFiles(1);
  ctx->files[0].lockState = 'w';  // holds the entries back while they are queued
  waitForever({0, 1, 2});
  for (int u : {0, 2, 1}) lock(u, {{0, 'r'}});
  ASSERT_EQ(queue(0), "r(0) r(2) r(1)");
  // The state is put back by hand, not by a release, so the explicit call below is the one pass
  // that sees this queue.
  ctx->files[0].lockState = 'f';
  grantPass(ctx);
  EXPECT_EQ(queue(0), "");
  for (int u : {0, 1, 2}) {
    EXPECT_TRUE(holds(u, 0));
    // A grant moves one item from pending to granted. The granted count stands until the
    // completion pass has answered the request.
    EXPECT_EQ(ctx->users[u].pendingItems, 0);
    EXPECT_EQ(ctx->users[u].grantedItems, 1);
  }
  EXPECT_TRUE(replies.empty()) << "the grant pass sends nothing";
  completionPass(ctx);
  for (int u : {0, 1, 2}) EXPECT_EQ(takeOne(u).status, LMSTAT_OK);
}

// User 1 is below user 3 and its 'r' would fit the file's new state, so user 3's walk could take
// it along. The w(0) between them ends the run, which keeps later readers from overtaking a
// waiting writer.
TEST_F(GrantPass, AReaderRunStopsAtTheFirstEntryOfAnotherType) {
  addUsers(4);
  addFiles(1);
  ctx->files[0].lockState = 'w';
  waitForever({0, 1, 2, 3});
  lock(3, {{0, 'r'}});
  lock(0, {{0, 'w'}});
  lock(1, {{0, 'r'}});
  ASSERT_EQ(queue(0), "r(3) w(0) r(1)");
  ctx->files[0].lockState = 'f';
  grantPass(ctx);
  EXPECT_EQ(queue(0), "w(0) r(1)");
  EXPECT_TRUE(holds(3, 0));
  EXPECT_FALSE(holds(1, 0));
}

TEST_F(GrantPass, ABlockedFileHoldsBackTheUsersLaterFiles) {
  addUsers(3);
  addFiles(2);
  lock(2, {{0, 'w'}});
  waitForever({0, 1});
  // A user's files are walked in ascending order and the walk ends at the first one it cannot
  // have. File 1 is free, yet it stays ungranted because file 0 comes first.
  lock(0, {{0, 'r'}, {1, 'w'}});
  EXPECT_EQ(queue(1), "w(0)");
  EXPECT_EQ(state(1), 'f');
  // This request is held back by its place in the queue and not by the file's state, which is
  // still 'f'.
  lock(1, {{1, 'w'}});
  EXPECT_EQ(queue(1), "w(0) w(1)");
  replies.clear();

  freeFiles(2, {0});
  EXPECT_TRUE(holds(0, 0));
  EXPECT_TRUE(holds(0, 1));
  SentReply r = takeOne(0);
  EXPECT_EQ(r.status, LMSTAT_OK);
  // Both files come in one reply, since a request is answered when its last pending item is
  // granted.
  EXPECT_EQ(grantEntries(r).size(), 2u);
  EXPECT_TRUE(take(1).empty());
  EXPECT_EQ(queue(1), "w(1)");
}

TEST_F(GrantPass, AHolderPassesOverAFileThatAnotherUserHeads) {
  addUsers(3);
  addFiles(2);
  lock(0, {{0, 'w'}});
  // File 1 is taken so that the walk has a visible place to stop after it has passed file 0.
  lock(2, {{1, 'w'}});
  waitForever({0, 1});
  lock(1, {{0, 'w'}});
  ASSERT_EQ(queue(0), "w(1)");
  replies.clear();
  // User 0 already holds file 0: its walk goes on to file 1 and waits there.
  lock(0, {{0, 'w'}, {1, 'w'}});
  EXPECT_EQ(queue(0), "w(1) w(0)");
  EXPECT_EQ(queue(1), "w(0)");
  freeFiles(2, {1});
  take(2);
  // This grant shows that the walk went past file 0. A user without a lock there would have been
  // stopped by w(1) at its head.
  EXPECT_TRUE(holds(0, 1));
  // Its entry on file 0 still waits behind user 1's.
  EXPECT_TRUE(take(0).empty());
}

TEST_F(GrantPass, AnUpgradeIsGrantedWhenTheOtherReaderFrees) {
  addUsers(2);
  addFiles(1);
  lock(0, {{0, 'r'}});
  lock(1, {{0, 'r'}});
  waitForever({1});
  lock(1, {{0, 'w'}});
  // A 'w' asked for by a user that already reads the file is queued as 'W', an upgrade. Once user
  // 0 is gone, user 1 is the last reader and its own 'r' does not stand in the way.
  ASSERT_EQ(queue(0), "W(1)");
  replies.clear();
  freeFiles(0, {0});
  EXPECT_EQ(state(0), 'w');
  EXPECT_EQ(queue(0), "");
  EXPECT_EQ(takeOne(1).status, LMSTAT_OK);
}

TEST_F(GrantPass, AnRLockHoldsOffWritersUntilItIsGone) {
  addUsers(5);
  addFiles(1);
  lock(2, {{0, 'R'}});
  lock(0, {{0, 'r'}});
  lock(1, {{0, 'r'}});
  ASSERT_EQ(state(0), 'R');
  ASSERT_EQ(ctx->files[0].rHolder, 2);
  waitForever({3, 4});
  lock(3, {{0, 'w'}});
  lock(4, {{0, 'R'}});
  // User 4 asked after user 3 but stands in front: an 'R' fits beside the readers, while the 'w'
  // has to wait until every lock is gone.
  ASSERT_EQ(queue(0), "R(4) w(3)");
  replies.clear();

  // The first field says who frees the file, the others what is expected after the pass which that
  // starts.
  struct Step {
    int user;
    char state;
    int rHolder;
    const char* queue;
  };
  const Step steps[] = {
      {2, 'R', 4, "w(3)"},  // 'r' once the holder goes, so R(4) is granted (rule 4)
      {4, 'r', -1, "w(3)"},
      {0, 'r', -1, "w(3)"},
      {1, 'w', -1, ""},  // no lock left: the writer gets the free file
  };
  for (const Step& s : steps) {
    freeFiles(s.user, {0});
    EXPECT_EQ(state(0), s.state) << "after user " << s.user << " freed";
    // The holder is compared in state 'R' alone, because in other states the field may keep an old
    // value. The -1 in the other steps is not checked.
    if (s.state == 'R') {
      EXPECT_EQ(ctx->files[0].rHolder, s.rHolder);
    }
    EXPECT_EQ(queue(0), s.queue) << "after user " << s.user << " freed";
  }
  EXPECT_TRUE(holds(3, 0));
  EXPECT_EQ(take(4).size(), 2u);  // its free reply and, before it, its grant
  EXPECT_EQ(take(3).size(), 1u);
}

// User 0 is the writer of file 0, but a lock on the file does not help when the entry asks for the
// token and user 1 has it. File 1 is therefore left alone although it is free.
TEST_F(GrantPass, ATokenHeldByAnotherStopsTheWalkEvenOfAWriter) {
  addUsers(3);
  addFiles(3);
  lock(1, {{0, 'z'}});
  lock(0, {{0, 'w'}});
  waitForever({0});
  replies.clear();
  lock(0, {{0, 'z'}, {1, 'w'}});
  EXPECT_EQ(queue(0), "z(0)");
  EXPECT_EQ(queue(1), "w(0)");
  EXPECT_EQ(state(1), 'f');

  releaseToken(1, 0);
  EXPECT_EQ(queue(0), "z(0)") << "giving a token back runs no grant pass";
  EXPECT_TRUE(take(0).empty());

  // This request is for a third file that nobody waits on. It is here to run the grant pass that
  // finds the token given back.
  lock(2, {{2, 'r'}});
  EXPECT_EQ(ctx->files[0].tokenHolder, 0);
  EXPECT_TRUE(holds(0, 1));
  EXPECT_EQ(takeOne(0).status, LMSTAT_OK);
}

TEST_F(GrantPass, AnotherUsersTokenEntryStopsAHolderWhileTheTokenIsTaken) {
  addUsers(3);
  addFiles(2);
  lock(0, {{0, 'w'}});
  lock(2, {{0, 'z'}});
  waitForever({0, 1});
  lock(1, {{0, 'z'}});
  ASSERT_EQ(queue(0), "z(1)");
  replies.clear();
  // User 0 holds file 0 but may not pass over z(1) while user 2 has the token.
  lock(0, {{0, 'w'}, {1, 'w'}});
  EXPECT_EQ(queue(0), "z(1) w(0)");
  EXPECT_EQ(queue(1), "w(0)");
  EXPECT_FALSE(holds(0, 1));
  EXPECT_TRUE(take(0).empty());
  // Once the token is free the holder passes over z(1) again.
  releaseToken(2, 0);
  // Freeing an empty list releases nothing but still runs a grant pass.
  freeFiles(2, {});
  EXPECT_TRUE(holds(0, 1));
}

// --- Lock transitions ------------------------------------------------------------------------

struct ReleaseCase {
  const char* name;
  char before;
  std::set<int> lockers;
  int rHolder;
  int releasing;
  char after;
  int rHolderAfter;
  int freed;
};

// The state, holder and lockers are written straight into the context, so a case can pair a state
// with lockers, or with none, without building it up through requests.
class ReleaseLock : public LockTest, public ::testing::WithParamInterface<ReleaseCase> {};

TEST_P(ReleaseLock, FollowsTheTransitions) {
  const ReleaseCase& c = GetParam();
  addUsers(3);
  addFiles(1);
  ctx->files[0].lockState = int16_t(c.before);
  ctx->files[0].rHolder = int16_t(c.rHolder);
  for (int u : c.lockers) {
    // A lock is recorded twice, in the file's map of users and in the user's map of files. Both
    // bits have to be set or the release starts from a state that contradicts itself.
    bitmapSet(ctx->files[0].lockers, u);
    bitmapSet(ctx->users[u].lockedFiles, 0);
  }
  releaseLock(ctx, c.releasing, 0);
  EXPECT_EQ(state(0), c.after);
  EXPECT_EQ(ctx->files[0].rHolder, c.rHolderAfter);
  EXPECT_EQ(ctx->fileFreedCount, c.freed);
  EXPECT_FALSE(holds(c.releasing, 0));
  for (int u : c.lockers)
    if (u != c.releasing) {
      EXPECT_TRUE(holds(u, 0));
    }
}

// The freed count rises whenever the file ends up 'f', even if it was free before the call. The
// 'R' holder is reset to -1 when 'R' falls back to 'r', but it keeps its value when the file
// becomes free, as in LastOfR where it stays 2.
INSTANTIATE_TEST_SUITE_P(
    States, ReleaseLock,
    ::testing::Values(
        ReleaseCase{"LastOfR", 'R', {2}, 2, 2, 'f', 2, 1},
        ReleaseCase{"RHolderBesideReaders", 'R', {0, 2}, 2, 2, 'r', -1, 0},
        ReleaseCase{"ReaderBesideRHolder", 'R', {0, 2}, 2, 0, 'R', 2, 0},
        ReleaseCase{"LastReader", 'r', {0}, 0, 0, 'f', 0, 1},
        ReleaseCase{"OneOfTwoReaders", 'r', {0, 1}, 0, 0, 'r', 0, 0},
        ReleaseCase{"Writer", 'w', {1}, 0, 1, 'f', 0, 1},
        ReleaseCase{"Exclusive", 'x', {1}, 0, 1, 'f', 0, 1},
        ReleaseCase{"ExclusiveOpenWithoutLockers", 'X', {}, 0, 1, 'f', 0, 1},
        ReleaseCase{"FreeFileByNonHolder", 'f', {}, 0, 2, 'f', 0, 1},
        ReleaseCase{"WriterByNonHolder", 'w', {1}, 0, 2, 'w', 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GrantPass, AGrantOnAnRFileKeepsItR) {
  addUsers(2);
  addFiles(1);
  ctx->files[0].lockState = 'R';
  ctx->files[0].rHolder = 1;
  // The grant takes one item off this count, so it starts at 1 in order to end at 0.
  ctx->users[0].pendingItems = 1;
  grantLock(ctx, 0, 0, 'w');
  EXPECT_EQ(state(0), 'R');
  EXPECT_EQ(ctx->files[0].rHolder, 1);
  EXPECT_EQ(ctx->users[0].pendingItems, 0);
  EXPECT_EQ(ctx->users[0].grantedItems, 1);
  releaseLock(ctx, 0, 0);
}

// --- The grant reply and its change counters -------------------------------------------------

struct CounterCase {
  const char* name;
  int32_t seed;
  char type;
  char otherHolds;  // lock another user takes first, 0: none
  int32_t reported;
  int32_t after;
};

class ChangeCounter : public LockTest, public ::testing::WithParamInterface<CounterCase> {};

// The reply carries the counter as it was before this grant, and the raise comes afterwards. The
// client thus learns the value that the last change left behind.
TEST_P(ChangeCounter, IsReportedThenRaisedByTheFilesState) {
  const CounterCase& c = GetParam();
  zptest::setCounterSeed(c.seed);
  ASSERT_EQ(recreate(4, 4, 8), ENGINE_OK);
  addUsers(2);
  open(0, 0);
  if (c.otherHolds) {
    open(0, 1);
    lock(1, {{0, c.otherHolds}});
  }
  // The other user's lock may have raised the counter already, as an 'R' does, so it is set to the
  // seed again right before the grant under test.
  ctx->files[0].changeCounter = c.seed;
  replies.clear();
  lock(0, {{0, c.type}});
  SentReply r = takeOne(0);
  ASSERT_EQ(r.status, LMSTAT_OK);
  EXPECT_EQ(grantEntries(r), (std::vector<GrantEntry>{{0, c.reported}}));
  EXPECT_EQ(ctx->files[0].changeCounter, c.after);
}

// The file's state after the grant decides, not the type asked for: a read alone leaves 41, while
// the same read beside an 'R' makes it 42. A token on a free file leaves the state 'f' and the
// counter as it is. At INT32_MAX the next value is 0, so the counter does not turn negative.
INSTANTIATE_TEST_SUITE_P(
    Grants, ChangeCounter,
    ::testing::Values(CounterCase{"Write", 41, 'w', 0, 41, 42},
                      CounterCase{"Read", 41, 'r', 0, 41, 41},
                      CounterCase{"ReadBesideAnR", 41, 'r', 'R', 41, 42},
                      CounterCase{"R", 41, 'R', 0, 41, 42},
                      CounterCase{"Delete", 41, 'd', 0, 41, 42},
                      CounterCase{"TokenOnAFreeFile", 41, 'z', 0, 41, 41},
                      CounterCase{"ExclusiveAtTheTop", INT32_MAX, 'x', 0, INT32_MAX, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The writer is told 41 and the grant raises the counter to 42. Its free reply and the next
// reader's grant both say 42, so the writer knows the number the next holder will see if nobody
// writes in between.
TEST_F(GrantPass, CountersRunFromGrantToFreeToTheNextGrant) {
  addUsers(2);
  addFiles(1);
  ctx->files[0].changeCounter = 41;
  lock(0, {{0, 'w'}});
  EXPECT_EQ(grantEntries(takeOne(0))[0].counter, 41);
  freeFiles(0, {0});
  EXPECT_EQ(grantEntries(takeOne(0))[0].counter, 42);
  lock(1, {{0, 'r'}});
  EXPECT_EQ(grantEntries(takeOne(1))[0].counter, 42);
  EXPECT_EQ(ctx->files[0].changeCounter, 42);
}

TEST_F(GrantPass, TheGrantReplyNamesEachRequestedFileOnceInAscendingOrder) {
  addUsers(1);
  addFiles(12);
  // Five items on three files, out of order and with file 2 named twice. The reply is built from a
  // bitmap of files, which removes the repeats and sorts the numbers.
  lock(0, {{9, 'w'}, {2, 'r'}, {9, 'z'}, {11, 'd'}, {2, 'r'}});
  // Both 'r' entries on file 2 and the token are granted; the 'w' on file 9 sits behind the
  // token's entry and waits for the next pass.
  EXPECT_TRUE(take(0).empty());
  lock(0, {});  // refused: the request is still in progress
  EXPECT_EQ(takeOne(0).status, LMSTAT_REFUSED);
  grantPass(ctx);
  completionPass(ctx);
  SentReply r = takeOne(0);
  ASSERT_EQ(r.status, LMSTAT_OK);
  const std::vector<GrantEntry> e = grantEntries(r);
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].file, 2);
  EXPECT_EQ(e[1].file, 9);
  EXPECT_EQ(e[2].file, 11);
  // This count is of items and not of files, so it is 5 where the reply has 3 entries.
  EXPECT_EQ(ctx->grantedItemCount, 5);
  // The map has to be empty after the reply, or the next one would name these files again.
  EXPECT_TRUE(bitmapEmpty(ctx->users[0].requestedFiles, ctx->fileMapBytes));
}

class GrantPassManyFiles : public LockTest {
 protected:
  Limits limits() const override { return Limits{2, 64, 8}; }
};

// 60 files in use: the requested-file map ends inside its last word.
TEST_F(GrantPassManyFiles, TheGrantReplyOfAFileInTheLastPartialByteNamesItOnce) {
  addUsers(1);
  addFiles(60);
  // 57 is 7 * 8 + 1, so the file lies in the eighth byte of the map, of which 60 files use four
  // bits.
  lock(0, {{57, 'w'}});
  SentReply r = takeOne(0);
  ASSERT_EQ(r.status, LMSTAT_OK);
  EXPECT_EQ(r.body.size(), 12u);
  const std::vector<GrantEntry> e = grantEntries(r);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].file, 57);
}

TEST_F(GrantPass, AGrantBodyThatCannotBeAllocatedIsAnsweredRefusedAndTheLocksStay) {
  addUsers(2);
  addFiles(1);
  lock(1, {{0, 'w'}});
  waitForever({0});
  lock(0, {{0, 'w'}});
  replies.clear();
  const Body b = fileListBody({0});
  // The message is allocated before the failure is armed, so it does not count as one of the two
  // allocations.
  void* msg = zpMsgAlloc(b.size());
  std::memcpy(msg, b.data().data(), size_t(b.size()));
  zptest::failAllocation(2);  // the free reply comes first, the grant body second
  lockEngineDispatch(ctx, 1, connOf(1), LMSG_FREE, msg, b.size());

  EXPECT_EQ(takeOne(1).status, LMSTAT_OK);
  SentReply r = takeOne(0);
  EXPECT_EQ(r.status, LMSTAT_REFUSED);
  EXPECT_TRUE(r.body.empty());
  EXPECT_TRUE(holds(0, 0));
  // Both counts return to 0 although the locks stay. Otherwise the request would still pass for
  // one in progress and the repeat below would be refused.
  EXPECT_EQ(ctx->users[0].pendingItems, 0);
  EXPECT_EQ(ctx->users[0].grantedItems, 0);

  // Asking again is granted at once.
  lock(0, {{0, 'w'}});
  r = takeOne(0);
  EXPECT_EQ(r.status, LMSTAT_OK);
  EXPECT_EQ(grantEntries(r).size(), 1u);
}

// --- Completion pass and failed sends --------------------------------------------------------

TEST_F(GrantPass, ASendThatFailsMidPassEndsThatUserAndThePassGoesOn) {
  addUsers(4);
  addFiles(1);
  lock(3, {{0, 'w'}});
  waitForever({0, 1, 2});
  for (int u : {0, 1, 2}) lock(u, {{0, 'r'}});
  replies.clear();
  // User 1 stands between two users that are served, so the pass has to carry on after ending it
  // in the middle.
  setSendResult(connOf(1), 1);

  freeFiles(3, {0});

  EXPECT_EQ(takeOne(3).status, LMSTAT_OK);
  EXPECT_EQ(takeOne(0).status, LMSTAT_OK);
  EXPECT_EQ(takeOne(2).status, LMSTAT_OK);
  EXPECT_EQ(take(1).size(), 1u) << "the failed grant reply, tried once";
  EXPECT_EQ(hangups, std::vector<int32_t>{connOf(1)});
  EXPECT_EQ(ctx->users[1].userId[0], '\0') << "the user without a log is released";
  EXPECT_FALSE(holds(1, 0));
  EXPECT_TRUE(holds(0, 0));
  EXPECT_TRUE(holds(2, 0));
}

TEST_F(GrantPass, WhatAFailedSendFreesForALowerSlotIsAnsweredByTheNextPass) {
  addUsers(4);
  addFiles(3);
  // User 1 holds file 1, on which user 0 waits, and itself waits for file 2 of user 3. When user 3
  // frees file 2, user 1 is granted, its reply fails, and its end releases file 1 to user 0.
  lock(1, {{1, 'w'}});
  lock(3, {{2, 'w'}});
  waitForever({0, 1});
  lock(0, {{1, 'w'}});
  lock(1, {{2, 'r'}});
  replies.clear();
  setSendResult(connOf(1), 2);

  // handleFree alone, without the tick that the dispatch runs after it.
  const Body b = fileListBody({2});
  void* msg = zpMsgAlloc(b.size());
  std::memcpy(msg, b.data().data(), size_t(b.size()));
  handleFree(ctx, 3, msg, b.size());

  EXPECT_EQ(takeOne(3).status, LMSTAT_OK);
  EXPECT_EQ(take(1).size(), 1u);
  EXPECT_TRUE(holds(0, 1)) << "granted by the grant pass of the termination";
  EXPECT_TRUE(take(0).empty()) << "user 0's slot had been passed already";

  lockEngineTick(ctx);
  SentReply r = takeOne(0);
  EXPECT_EQ(r.status, LMSTAT_OK);
  EXPECT_EQ(grantEntries(r)[0].file, 1);
}

// carol's loss frees file 2 and so ends dave's request, which gives file 1 back to alice; her
// grant reply fails, and her end frees file 0, on which bob in a lower slot waits. That is
// found only after the round that timed dave out: bob is answered within the same call.
TEST_F(GrantPass, ARequestLostInALaterRoundOfTheCompletionPassIsAnsweredAtOnce) {
  // The slots matter: bob is below alice, so a round has already passed him when her send fails.
  const int32_t bob = 0, alice = 1, carol = 2, dave = 3;
  addUsers(4);
  // Each file is open for one user, so it goes when that user ends, and a request that waits on it
  // can no longer be granted.
  open(0, alice);
  open(1, alice);
  open(2, carol);
  waitForever({bob, alice});
  lock(alice, {{0, 'w'}});
  lock(carol, {{2, 'w'}});
  lock(dave, {{1, 'w'}, {2, 'w'}});
  lock(alice, {{1, 'w'}});
  lock(bob, {{0, 'w'}});
  ASSERT_EQ(ctx->users[dave].grantedItems, 1);
  ASSERT_EQ(queue(0), "w(0)");
  ASSERT_EQ(queue(1), "w(1)");
  replies.clear();
  setSendResult(connOf(alice), 1);

  connectionLost(ctx, carol);

  EXPECT_EQ(takeOne(dave).status, LMSTAT_TIMEOUT);
  EXPECT_EQ(take(alice).size(), 1u) << "the failed grant reply";
  EXPECT_FALSE(userTaken(ctx->users[alice]));
  // Bob waits without a limit. The timeout status here means that his request was lost, not that
  // time ran out.
  EXPECT_EQ(takeOne(bob).status, LMSTAT_TIMEOUT);
  EXPECT_EQ(ctx->users[bob].pendingItems, 0);
  EXPECT_EQ(ctx->index->lostRequests, 0);
}

TEST_F(GrantPass, ARequestIsAnsweredOnce) {
  addUsers(2);
  addFiles(2);
  lock(1, {{1, 'w'}});
  waitForever({0});
  lock(0, {{0, 'w'}, {1, 'w'}});
  EXPECT_TRUE(take(0).empty());
  freeFiles(1, {1});
  EXPECT_EQ(takeOne(0).status, LMSTAT_OK);
  // Further passes and ticks find no pending or granted items and so must not send a second
  // answer.
  for (int i = 0; i < 3; ++i) {
    grantPass(ctx);
    completionPass(ctx);
    lockEngineTick(ctx);
  }
  EXPECT_TRUE(take(0).empty());
  EXPECT_EQ(ctx->users[0].pendingItems, 0);
  EXPECT_EQ(ctx->users[0].grantedItems, 0);
  EXPECT_EQ(ctx->users[0].waitStart, 0u);
  EXPECT_TRUE(bitmapEmpty(ctx->users[0].requestedFiles, ctx->fileMapBytes));
}

// --- Queue entries given back -----------------------------------------------------------------

TEST_F(GrantPass, RemovingAUsersEntriesUnlinksThemWhereverTheyStand) {
  addUsers(3);
  addFiles(3);
  lock(2, {{0, 'w'}, {1, 'w'}, {2, 'w'}});
  waitForever({0, 1});
  lock(1, {{0, 'w'}, {1, 'r'}});
  lock(0, {{0, 'r'}, {0, 'w'}, {2, 'z'}});
  replies.clear();
  ASSERT_EQ(queue(0), "w(1) r(0) w(0)");
  // Nobody has this token. The entry waits because user 0's walk stopped at file 0.
  ASSERT_EQ(queue(2), "z(0)");

  // The three entries cover the middle and the tail of one queue and the whole of another. The two
  // left over are w(1) and r(1), which explains the free count below.
  EXPECT_EQ(removeQueuedEntries(ctx, 0), 3);
  EXPECT_EQ(queue(0), "w(1)");
  EXPECT_EQ(queue(1), "r(1)");
  EXPECT_EQ(queue(2), "");
  EXPECT_EQ(ctx->users[0].pendingItems, 0);
  EXPECT_EQ(freeEntries(), ctx->maxQueueEntries - 2);
  // Last in, first out.
  const int16_t head = ctx->freeQueueHead;
  EXPECT_EQ(queueEntryAlloc(ctx), head);
  queueEntryFree(ctx, head);
  EXPECT_EQ(ctx->freeQueueHead, head);
  // No reply ends this request, so its map of requested files is cleared by hand.
  std::memset(ctx->users[0].requestedFiles, 0, ctx->fileMapBytes);
}

}  // namespace
