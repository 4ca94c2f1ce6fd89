// Lock requests, frees and token give-back as clients see them.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "support/lock_setup.h"
#include "zeltaplat8.h"
#include "zp_test_double.h"

namespace {

class LockRequest : public LockTest {};

// --- Where each item goes in its file's queue -------------------------------------------------

TEST_F(LockRequest, QueueOrderFollowsTheItemTypes) {
  addUsers(8);
  addFiles(1);
  // User 0 holds the token and, with user 5, reads the file; nothing at the head can be granted.
  lock(0, {{0, 'z'}});
  lock(0, {{0, 'r'}});
  lock(5, {{0, 'r'}});
  ctx->users[1].lockWaitTimeout = -1;
  lock(1, {{0, 'w'}});
  ASSERT_EQ(queue(0), "w(1)");
  replies.clear();

  struct Step {
    int user;
    char type;
    const char* queue;
  };
  const Step steps[] = {
      {2, 'z', "z(2) w(1)"},
      {3, 'R', "z(2) R(3) w(1)"},
      {4, 'z', "z(2) z(4) R(3) w(1)"},
      {5, 'w', "W(5) z(2) z(4) R(3) w(1)"},
      {6, 'z', "z(6) W(5) z(2) z(4) R(3) w(1)"},
      {7, 'R', "z(6) R(7) W(5) z(2) z(4) R(3) w(1)"},
  };
  for (const Step& s : steps) {
    ctx->users[s.user].lockWaitTimeout = -1;
    lock(s.user, {{0, s.type}});
    EXPECT_EQ(queue(0), s.queue) << s.type << " from user " << s.user;
  }
  for (int u = 1; u <= 7; ++u) EXPECT_TRUE(take(u).empty()) << "user " << u << " was answered";
}

TEST_F(LockRequest, AnRGoesAheadOfAnUpgradeAtTheHead) {
  addUsers(4);
  addFiles(2);
  lock(3, {{0, 'w'}});
  lock(0, {{1, 'r'}});
  lock(1, {{1, 'r'}});
  for (int u = 0; u < 4; ++u) ctx->users[u].lockWaitTimeout = -1;
  lock(1, {{1, 'w'}});
  ASSERT_EQ(queue(1), "W(1)");
  // User 2's walk stops at file 0, so its 'R' on file 1 stays queued.
  lock(2, {{0, 'w'}, {1, 'R'}});
  EXPECT_EQ(queue(0), "w(2)");
  EXPECT_EQ(queue(1), "R(2) W(1)");
}

// --- Refusals: the first failing item decides, nothing changes -------------------------------

struct RefusalCase {
  const char* name;
  std::vector<LockItem> items;
  int32_t status;
};

class LockRefusal : public LockTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(LockRefusal, RefusesTheWholeRequestAndChangesNothingButTheHoldLimits) {
  const RefusalCase& c = GetParam();
  addUsers(3);
  addFiles(4);
  // File 1 is open for user 1 as well (every file is); user 2 only has files open that it
  // shares. Users 0 and 1 read file 2 and user 1 waits for its upgrade at the head.
  lock(0, {{2, 'r'}});
  lock(1, {{2, 'r'}});
  ctx->users[1].lockWaitTimeout = -1;
  lock(1, {{2, 'w'}});
  ASSERT_EQ(queue(2), "W(1)");
  replies.clear();
  const int32_t refusedBefore = ctx->refusedItemCount;
  const int32_t freeBefore = freeEntries();

  lock(0, c.items, 7, 9);

  SentReply r = takeOne(0);
  EXPECT_EQ(r.status, c.status);
  EXPECT_TRUE(r.body.empty());
  EXPECT_EQ(ctx->refusedItemCount, refusedBefore + int32_t(c.items.size()));
  EXPECT_EQ(freeEntries(), freeBefore);
  EXPECT_EQ(queue(0), "");
  EXPECT_EQ(queue(1), "");
  EXPECT_EQ(queue(2), "W(1)");
  EXPECT_EQ(state(0), 'f');
  EXPECT_EQ(state(1), 'f');
  EXPECT_EQ(state(2), 'r');
  EXPECT_TRUE(holds(0, 2));
  EXPECT_FALSE(holds(0, 0));
  EXPECT_EQ(ctx->users[0].pendingItems, 0);
  EXPECT_EQ(ctx->users[0].grantedItems, 0);
  EXPECT_TRUE(bitmapEmpty(ctx->users[0].requestedFiles, ctx->fileMapBytes));
  EXPECT_EQ(ctx->users[0].readHoldLimit, 7);
  EXPECT_EQ(ctx->users[0].writeHoldLimit, 9);
}

INSTANTIATE_TEST_SUITE_P(
    Checks, LockRefusal,
    ::testing::Values(
        RefusalCase{"FileEqualToFilesInUse", {{4, 'r'}}, LMSTAT_BAD_FILE},
        RefusalCase{"NegativeFile", {{-1, 'w'}}, LMSTAT_BAD_FILE},
        RefusalCase{"BadFileAfterGoodItems", {{0, 'r'}, {1, 'w'}, {99, 'r'}}, LMSTAT_BAD_FILE},
        RefusalCase{"DeleteOnSharedFileBeforeBadFile", {{1, 'd'}, {99, 'r'}}, LMSTAT_REFUSED},
        RefusalCase{"BadFileBeforeDeleteOnSharedFile", {{99, 'r'}, {1, 'd'}}, LMSTAT_BAD_FILE},
        RefusalCase{"SecondUpgradeW", {{2, 'w'}}, LMSTAT_REFUSED},
        RefusalCase{"SecondUpgradeX", {{0, 'r'}, {2, 'x'}}, LMSTAT_REFUSED},
        RefusalCase{"TokenPassesButDeleteDoesNot", {{2, 'z'}, {0, 'd'}}, LMSTAT_REFUSED},
        RefusalCase{"UnknownType", {{0, 'q'}}, LMSTAT_REFUSED},
        RefusalCase{"TypeZero", {{0, '\0'}}, LMSTAT_REFUSED},
        RefusalCase{"UpperCaseUpgradeType", {{0, 'W'}}, LMSTAT_REFUSED},
        RefusalCase{"UnknownTypeAfterGoodItems", {{0, 'r'}, {1, 'y'}}, LMSTAT_REFUSED},
        RefusalCase{"BadFileBeforeUnknownType", {{99, 'r'}, {0, 'y'}}, LMSTAT_BAD_FILE}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LockRequest, NamingTheFileNumberMaxFilesOfAFullTableIsABadFile) {
  addUsers(1);
  addFiles(ctx->maxFiles);
  ASSERT_EQ(ctx->filesInUse, ctx->maxFiles);
  for (char type : {'r', 'z'}) {
    SCOPED_TRACE(type);
    const int32_t refusedBefore = ctx->refusedItemCount;
    lock(0, {{0, 'r'}, {ctx->maxFiles, type}});
    EXPECT_EQ(takeOne(0).status, LMSTAT_BAD_FILE);
    EXPECT_EQ(ctx->refusedItemCount, refusedBefore + 2);
    EXPECT_FALSE(holds(0, 0));
    EXPECT_EQ(ctx->users[0].pendingItems, 0);
    EXPECT_EQ(freeEntries(), ctx->maxQueueEntries);
  }
}

TEST_F(LockRequest, AReaderMayAskForTheTokenBesideAWaitingUpgrade) {
  addUsers(2);
  addFiles(1);
  lock(0, {{0, 'r'}});
  lock(1, {{0, 'r'}});
  ctx->users[1].lockWaitTimeout = -1;
  lock(1, {{0, 'w'}});
  replies.clear();
  lock(0, {{0, 'z'}});
  SentReply r = takeOne(0);
  EXPECT_EQ(r.status, LMSTAT_OK);
  EXPECT_EQ(ctx->files[0].tokenHolder, 0);
}

TEST_F(LockRequest, NeedsAsManyFreeEntriesAsItemsWhateverTheirTypes) {
  recreate(4, 4, 3);
  addUsers(3);
  addFiles(4);
  lock(1, {{3, 'w'}});
  ctx->users[2].lockWaitTimeout = -1;
  lock(2, {{3, 'w'}});  // takes one of the three entries
  ASSERT_EQ(freeEntries(), 2);
  replies.clear();

  lock(0, {{0, 'd'}, {1, 'd'}, {2, 'd'}});
  SentReply r = takeOne(0);
  EXPECT_EQ(r.status, LMSTAT_NO_QUEUE);
  EXPECT_EQ(ctx->refusedItemCount, 3);
  EXPECT_EQ(state(0), 'f');

  ctx->users[0].lockWaitTimeout = -1;
  lock(0, {{3, 'w'}, {3, 'r'}});
  EXPECT_TRUE(take(0).empty());
  EXPECT_EQ(freeEntries(), 0);
  EXPECT_EQ(queue(3), "w(2) w(0) r(0)");
}

// --- Items granted at once -------------------------------------------------------------------

struct DeleteCase {
  int16_t otherState;
  int32_t status;
};

class DeleteItem : public LockTest, public ::testing::WithParamInterface<DeleteCase> {};

TEST_P(DeleteItem, IsGrantedWhenNoOtherLiveUserHasTheFileOpen) {
  addUser(0);
  addUser(1, GetParam().otherState);
  addFiles(1);
  lock(0, {{0, 'd'}});
  SentReply r = takeOne(0);
  EXPECT_EQ(r.status, GetParam().status);
  if (GetParam().status == LMSTAT_OK) {
    EXPECT_EQ(state(0), 'X');
    EXPECT_TRUE(holds(0, 0));
  } else {
    EXPECT_EQ(state(0), 'f');
    EXPECT_FALSE(holds(0, 0));
  }
}

INSTANTIATE_TEST_SUITE_P(OtherOpener, DeleteItem,
                         ::testing::Values(DeleteCase{USER_DEAD, LMSTAT_OK},
                                           DeleteCase{USER_ACTIVE, LMSTAT_REFUSED},
                                           DeleteCase{USER_ZOMBIE, LMSTAT_REFUSED},
                                           DeleteCase{USER_RECOVERING, LMSTAT_REFUSED},
                                           DeleteCase{USER_REVIVED, LMSTAT_REFUSED}));

TEST_F(LockRequest, DeleteIsGrantedWhateverTheFileHolds) {
  addUsers(1);
  addFiles(1);
  lock(0, {{0, 'w'}});
  replies.clear();
  lock(0, {{0, 'd'}});
  EXPECT_EQ(takeOne(0).status, LMSTAT_OK);
  EXPECT_EQ(state(0), 'X');
}

TEST_F(LockRequest, ARequestOfImmediateItemsIsAnsweredBeforeTheHandlerReturns) {
  addUsers(1);
  addFiles(2);
  lock(0, {{1, 'w'}});
  replies.clear();
  zptest::setClock(8000);
  const Body b = lockBody({{0, 'd'}, {1, 'r'}});
  void* msg = zpMsgAlloc(b.size());
  std::memcpy(msg, b.data().data(), size_t(b.size()));
  handleLock(ctx, 0, msg, b.size());

  SentReply r = takeOne(0);
  EXPECT_EQ(r.status, LMSTAT_OK);
  const int32_t seed = 0;  // the test double's counter seed
  // 'X' raises the counter after the reply, 'r' does not.
  EXPECT_EQ(grantEntries(r), (std::vector<GrantEntry>{{0, seed}, {1, seed + 1}}));
  EXPECT_EQ(state(0), 'X');
  EXPECT_EQ(state(1), 'r');
  EXPECT_EQ(ctx->files[0].changeCounter, seed + 1);
  EXPECT_EQ(ctx->users[0].lastActivity, 8000u);
  EXPECT_EQ(ctx->grantedItemCount, 1 + 2);
}

TEST_F(LockRequest, AWriterAskingForReadIsDowngradedAtOnce) {
  addUsers(2);
  addFiles(1);
  ctx->files[0].rHolder = 1;
  lock(0, {{0, 'w'}});
  replies.clear();
  lock(0, {{0, 'r'}});
  EXPECT_EQ(takeOne(0).status, LMSTAT_OK);
  EXPECT_EQ(state(0), 'r');
  EXPECT_EQ(ctx->files[0].rHolder, 1);
  // Now a second reader comes in at once.
  lock(1, {{0, 'r'}});
  EXPECT_EQ(takeOne(1).status, LMSTAT_OK);
}

TEST_F(LockRequest, WithTimeOutZeroAWaitingRequestIsRefusedBeforeTheHandlerReturns) {
  addUsers(2);
  addFiles(2);
  lock(1, {{1, 'w'}});
  replies.clear();
  ctx->users[0].lockWaitTimeout = 0;
  const Body b = lockBody({{0, 'w'}, {1, 'w'}});
  void* msg = zpMsgAlloc(b.size());
  std::memcpy(msg, b.data().data(), size_t(b.size()));
  handleLock(ctx, 0, msg, b.size());

  SentReply r = takeOne(0);
  EXPECT_EQ(r.status, LMSTAT_TIMEOUT);
  EXPECT_TRUE(r.body.empty());
  EXPECT_FALSE(holds(0, 0));
  EXPECT_EQ(state(0), 'f');
  EXPECT_EQ(queue(1), "");
  EXPECT_EQ(ctx->timedOutItemCount, 2);
  // The tick of a later message does not answer it again.
  lockEngineTick(ctx);
  EXPECT_TRUE(take(0).empty());
}

TEST_F(LockRequest, ALockItemNeedsNoOpenFile) {
  addUsers(2);
  open(0, 1);
  lock(0, {{0, 'w'}});
  EXPECT_EQ(takeOne(0).status, LMSTAT_OK);
  EXPECT_TRUE(holds(0, 0));
}

// --- Requests the rules leave open ---------------------------------------------------------

TEST_F(LockRequest, AFreedFileSlotBelowTheTopIsABadFileNumber) {
  addUsers(2);
  addFiles(3);
  for (int32_t user = 0; user < 2; ++user) closeFileForUser(ctx, user, 1);
  ASSERT_EQ(ctx->files[1].name, -1);
  ASSERT_EQ(ctx->filesInUse, 3);

  lock(0, {{1, 'w'}});
  EXPECT_EQ(takeOne(0).status, LMSTAT_BAD_FILE);
  EXPECT_EQ(queue(1), "");
  EXPECT_FALSE(holds(0, 1));
}

TEST_F(LockRequest, WithNoItemsIsAnsweredOkWithoutBody) {
  addUsers(1);
  addFiles(1);
  lock(0, {}, 3, 4);
  SentReply r = takeOne(0);
  EXPECT_EQ(r.status, LMSTAT_OK);
  EXPECT_TRUE(r.body.empty());
  EXPECT_EQ(ctx->users[0].readHoldLimit, 3);
  EXPECT_EQ(ctx->users[0].writeHoldLimit, 4);
  EXPECT_EQ(ctx->users[0].pendingItems, 0);
}

TEST_F(LockRequest, WithANegativeCountIsRefusedForWantOfQueueEntries) {
  addUsers(1);
  addFiles(1);
  Body b;
  b.i16(-3).i16(0).i32(0).i32(0);
  sendFromSlot(0, LMSG_LOCK, b);
  EXPECT_EQ(takeOne(0).status, LMSTAT_NO_QUEUE);
  EXPECT_EQ(ctx->refusedItemCount, 0);
}

TEST_F(LockRequest, WhileThePreviousOneWaitsIsRefusedAndTheOldOneGoesOn) {
  addUsers(2);
  addFiles(2);
  lock(1, {{0, 'w'}});
  ctx->users[0].lockWaitTimeout = -1;
  lock(0, {{0, 'r'}});
  replies.clear();
  const int32_t freeBefore = freeEntries();

  lock(0, {{1, 'w'}}, 5, 6);
  EXPECT_EQ(takeOne(0).status, LMSTAT_REFUSED);
  EXPECT_EQ(ctx->users[0].pendingItems, 1);
  EXPECT_EQ(queue(0), "r(0)");
  EXPECT_EQ(queue(1), "");
  EXPECT_FALSE(holds(0, 1));
  EXPECT_EQ(freeEntries(), freeBefore);
  EXPECT_EQ(ctx->users[0].readHoldLimit, 0);

  freeFiles(1, {0});
  SentReply r = takeOne(0);
  EXPECT_EQ(r.status, LMSTAT_OK);
  EXPECT_EQ(grantEntries(r).size(), 1u);
  EXPECT_EQ(grantEntries(r)[0].file, 0);
}

// --- Bodies shorter than their counts --------------------------------------------------------

struct ShortCase {
  const char* name;
  int32_t type;
  Body body;
  int32_t status;
};

class ShortBody : public LockTest, public ::testing::WithParamInterface<ShortCase> {};

TEST_P(ShortBody, IsRefusedWithoutReadingPastItOrChangingAnything) {
  const ShortCase& c = GetParam();
  addUsers(2);
  addFiles(2);
  lock(0, {{0, 'w'}});
  lock(0, {{1, 'z'}});
  replies.clear();
  const int32_t counter = ctx->files[0].changeCounter;

  // Exactly the bytes given are allocated: a read past them shows under the sanitizers. The
  // padding byte is never copied; it only keeps the copy's source valid for an empty body.
  Body padded = c.body;
  padded.zeros(1);
  sendRaw(0, connOf(0), c.type, padded, c.body.size());

  SentReply r = takeOne(0);
  EXPECT_EQ(r.status, c.status);
  EXPECT_TRUE(r.body.empty());
  EXPECT_TRUE(holds(0, 0));
  EXPECT_EQ(state(0), 'w');
  EXPECT_EQ(ctx->files[0].changeCounter, counter);
  EXPECT_EQ(ctx->files[1].tokenHolder, 0);
  EXPECT_EQ(ctx->files[1].tokenTaken, 1);
  EXPECT_EQ(ctx->users[0].readHoldLimit, 0);
  EXPECT_EQ(ctx->users[0].pendingItems, 0);
  EXPECT_EQ(ctx->refusedItemCount, 0);
  EXPECT_EQ(queue(0), "");
}

Body bytes(std::vector<uint8_t> v) {
  Body b;
  b.bytes(v.data(), v.size());
  return b;
}

INSTANTIATE_TEST_SUITE_P(
    Messages, ShortBody,
    ::testing::Values(
        ShortCase{"LockEmpty", LMSG_LOCK, Body{}, LMSTAT_REFUSED},
        ShortCase{"LockHeaderCut", LMSG_LOCK, bytes({1, 0, 0, 0, 7, 0, 0, 0, 9, 0, 0}),
                  LMSTAT_REFUSED},
        ShortCase{"LockSecondItemMissing", LMSG_LOCK,
                  bytes({2, 0, 0, 0, 7, 0, 0, 0, 9, 0, 0, 0, 1, 0, 'w', 0}), LMSTAT_REFUSED},
        ShortCase{"LockItemHalfThere", LMSG_LOCK,
                  bytes({1, 0, 0, 0, 7, 0, 0, 0, 9, 0, 0, 0, 1, 0, 'w'}), LMSTAT_REFUSED},
        ShortCase{"FreeEmpty", LMSG_FREE, Body{}, LMSTAT_REFUSED},
        ShortCase{"FreeCountCut", LMSG_FREE, bytes({1}), LMSTAT_REFUSED},
        ShortCase{"FreeSecondNumberMissing", LMSG_FREE, bytes({2, 0, 0, 0}), LMSTAT_REFUSED},
        ShortCase{"ReleaseTokenEmpty", LMSG_RELEASE_TOKEN, Body{}, LMSTAT_NO_TOKEN},
        ShortCase{"ReleaseTokenCut", LMSG_RELEASE_TOKEN, bytes({1}), LMSTAT_NO_TOKEN}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Free --------------------------------------------------------------------------------------

class Free : public LockTest {};

TEST_F(Free, AnswersEveryItemInOrderWithDuplicatesAndBadNumbers) {
  addUsers(1);
  addFiles(10);
  lock(0, {{3, 'w'}});
  replies.clear();
  const int32_t freedBefore = ctx->fileFreedCount;
  freeFiles(0, {3, 3, 999, -1});
  SentReply r = takeOne(0);
  EXPECT_EQ(r.status, LMSTAT_OK);
  const int32_t c = ctx->files[3].changeCounter;
  EXPECT_EQ(grantEntries(r), (std::vector<GrantEntry>{{3, c}, {3, c}, {999, -1}, {-1, -1}}));
  EXPECT_FALSE(holds(0, 3));
  EXPECT_EQ(state(3), 'f');
  // Each release that leaves the file without lockers counts, the second one too.
  EXPECT_EQ(ctx->fileFreedCount, freedBefore + 2);
}

TEST_F(Free, OfNothingIsAnsweredOkWithoutBody) {
  addUsers(1);
  addFiles(1);
  lock(0, {{0, 'w'}});
  replies.clear();
  freeFiles(0, {});
  SentReply r = takeOne(0);
  EXPECT_EQ(r.status, LMSTAT_OK);
  EXPECT_TRUE(r.body.empty());
  EXPECT_TRUE(holds(0, 0));
}

TEST_F(Free, ReleasesEvenWhenItsReplyCannotBeAllocated) {
  addUsers(2);
  addFiles(1);
  lock(0, {{0, 'w'}});
  ctx->users[1].lockWaitTimeout = -1;
  lock(1, {{0, 'w'}});
  replies.clear();
  const Body b = fileListBody({0});
  void* msg = zpMsgAlloc(b.size());
  std::memcpy(msg, b.data().data(), size_t(b.size()));
  zptest::failAllocation(1);
  lockEngineDispatch(ctx, 0, connOf(0), LMSG_FREE, msg, b.size());

  SentReply r = takeOne(0);
  EXPECT_EQ(r.status, LMSTAT_REFUSED);
  EXPECT_TRUE(r.body.empty());
  EXPECT_FALSE(holds(0, 0));
  EXPECT_TRUE(holds(1, 0));
  EXPECT_EQ(takeOne(1).status, LMSTAT_OK);
}

TEST_F(Free, AnswersTheFreeingUserBeforeTheUsersItsReleaseCompleted) {
  addUsers(4);
  addFiles(1);
  lock(2, {{0, 'w'}});
  for (int u : {0, 1, 3}) {
    ctx->users[u].lockWaitTimeout = -1;
    lock(u, {{0, 'r'}});
  }
  replies.clear();
  freeFiles(2, {0});
  ASSERT_EQ(replies.size(), 4u);
  EXPECT_EQ(replies[0].conn, connOf(2));
  EXPECT_EQ(replies[1].conn, connOf(0));
  EXPECT_EQ(replies[2].conn, connOf(1));
  EXPECT_EQ(replies[3].conn, connOf(3));
  // The counter in the free reply is read before the grants.
  const int32_t atFree = grantEntries(replies[0])[0].counter;
  for (int i = 1; i < 4; ++i) EXPECT_EQ(grantEntries(replies[size_t(i)])[0].counter, atFree);
}

TEST_F(Free, OfAFileWithoutLocksStillSetsItFree) {
  addUsers(1);
  addFiles(1);
  ctx->files[0].lockState = 'X';  // as an exclusive open leaves it
  freeFiles(0, {0});
  EXPECT_EQ(state(0), 'f');
  EXPECT_EQ(ctx->fileFreedCount, 1);
}

// --- Token give-back --------------------------------------------------------------------------

struct TokenCase {
  const char* name;
  int16_t file;
  int holder;  // -1: the token is free
  int32_t status;
};

class TokenGiveBack : public LockTest, public ::testing::WithParamInterface<TokenCase> {};

TEST_P(TokenGiveBack, OnlyTheHolderGivesItBack) {
  const TokenCase& c = GetParam();
  addUsers(2);
  addFiles(2);
  if (c.holder >= 0) lock(c.holder, {{0, 'z'}});
  replies.clear();
  releaseToken(0, c.file);
  EXPECT_EQ(takeOne(0).status, c.status);
  if (c.status == LMSTAT_OK) {
    EXPECT_EQ(ctx->files[0].tokenTaken, 0);
    EXPECT_EQ(ctx->files[0].tokenHolder, -1);
  } else {
    EXPECT_EQ(ctx->files[0].tokenTaken, c.holder >= 0 ? 1 : 0);
    if (c.holder >= 0) {
      EXPECT_EQ(ctx->files[0].tokenHolder, c.holder);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TokenGiveBack,
    ::testing::Values(TokenCase{"ByTheHolder", 0, 0, LMSTAT_OK},
                      TokenCase{"FreeToken", 0, -1, LMSTAT_NO_TOKEN},
                      TokenCase{"HeldByAnother", 0, 1, LMSTAT_NO_TOKEN},
                      TokenCase{"OtherFile", 1, 0, LMSTAT_NO_TOKEN},
                      TokenCase{"FileEqualToFilesInUse", 2, 0, LMSTAT_NO_TOKEN},
                      TokenCase{"NegativeFile", -1, 0, LMSTAT_NO_TOKEN}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LockRequest, AWaitingTokenRequestStaysQueuedUntilTheNextGrantPass) {
  addUsers(3);
  addFiles(2);
  lock(0, {{0, 'z'}});
  ctx->users[1].lockWaitTimeout = -1;
  lock(1, {{0, 'z'}});
  ASSERT_EQ(queue(0), "z(1)");
  replies.clear();
  releaseToken(0, 0);
  EXPECT_EQ(takeOne(0).status, LMSTAT_OK);
  EXPECT_EQ(queue(0), "z(1)");
  EXPECT_TRUE(take(1).empty());

  lock(2, {{1, 'r'}});  // any grant pass
  EXPECT_EQ(queue(0), "");
  EXPECT_EQ(ctx->files[0].tokenHolder, 1);
  SentReply r = takeOne(1);
  EXPECT_EQ(r.status, LMSTAT_OK);
  // A token does not raise the counter of a free file.
  EXPECT_EQ(ctx->files[0].changeCounter, grantEntries(r)[0].counter);
}

}  // namespace
