// Opening and closing files, the recovery gate in front of opens and locks, and the time-out.
#include <ostream>
#include <string>
#include <vector>

#include "engine_invariants.h"
#include "support/lock_setup.h"
#include "support/session_helpers.h"
#include "zp_test_double.h"

namespace {

// The paths share the 6 characters before the file name, which front-coded requests use: {6,
// "b.dat"} after kA gives kB. kA is 11 characters long.
constexpr const char* kA = "C:\\db\\a.dat";
constexpr const char* kB = "C:\\db\\b.dat";
constexpr const char* kC = "C:\\db\\c.dat";
constexpr const char* kD = "C:\\db\\d.dat";

// Starts with alice logged in and ready. Tests that call recreate lose her and must log her in
// again before using her slot.
class Open : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    a = loginReady(11, "alice");
  }
  int32_t a = -1;
};

// Even an empty request is answered with the 16-bit count of users in the group, here alice and
// bob.
TEST_F(Open, OfNothingAnswersTheGroupsUserCount) {
  loginReady(12, "bob");
  sendFromSlot(a, LMSG_OPEN_FILES, openBody({}));
  ASSERT_EQ(lastStatus(), LMSTAT_OK);
  ASSERT_EQ(lastReply().body.size(), 2u);
  EXPECT_EQ(read16(lastReply().body, 0), 2);
}

TEST_F(Open, DecodesFrontCodedNamesIntoFileNumbersInRequestOrder) {
  sendFromSlot(a, LMSG_OPEN_FILES, openBodyCoded({{0, kA}, {6, "b.dat"}}));
  ASSERT_EQ(lastStatus(), LMSTAT_OK);
  const auto& body = lastReply().body;
  // The count of users comes first, then a 16-bit file number per name: 2 + 2 * 2 = 6 bytes.
  ASSERT_EQ(body.size(), 6u);
  EXPECT_EQ(read16(body, 0), 1);
  const int16_t fa = read16(body, 2), fb = read16(body, 4);
  EXPECT_NE(fa, fb);
  EXPECT_EQ(ctx->files[fa].name, nameLookup(&ctx->names, kA));
  EXPECT_EQ(ctx->files[fb].name, nameLookup(&ctx->names, kB));
  // An open is recorded from both sides, in the user's map of files and in the file's map of
  // openers; the two must agree.
  EXPECT_TRUE(isOpen(a, fa));
  EXPECT_TRUE(bitmapTest(ctx->files[fb].openers, a));
  EXPECT_EQ(ctx->files[fa].group, ctx->users[a].group);
  EXPECT_EQ(ctx->files[fa].lockState, 'f');
}

TEST_F(Open, GivesANewSlotAFreshChangeCounter) {
  // Set after the engine was created, so the counter must be drawn when the slot is taken.
  // Inverting the bits of -5 gives 4.
  zptest::setCounterSeed(-5);
  const auto files = open(a, {kA});
  EXPECT_EQ(ctx->files[files[0]].changeCounter, 4);
}

class OpenBody : public SessionTest, public ::testing::WithParamInterface<BadBody> {};

// Builds a body with one name whatever count it announces: 2 bytes of count, 2 of mode, 1
// front-coding byte, then the text.
Body withCount(int16_t n) {
  Body b;
  b.i16(n).i16(0).i8(0).text("C:\\db\\a.dat");
  return b;
}

TEST_P(OpenBody, IsRefusedWithNothingChanged) {
  // Room for 4 files makes a count of 5 the first one that is too large.
  recreate(4, 4, 8);
  const int32_t a = loginReady(11, "alice");
  // A group that needs recovery shows that the gate was not consulted either.
  groupOf(a).state = GROUP_RECOVERY_NEEDED;
  const BadBody& c = GetParam();
  replies.clear();
  sendRaw(a, 11, LMSG_OPEN_FILES, c.body, c.sent());
  ASSERT_EQ(replies.size(), 1u);
  // A consulted gate would have answered LMSTAT_RECOVER and moved the group on, so a refusal with
  // the state unchanged shows that the body is checked first.
  EXPECT_EQ(replies[0].status, LMSTAT_REFUSED);
  EXPECT_TRUE(replies[0].body.empty());
  EXPECT_EQ(groupOf(a).state, GROUP_RECOVERY_NEEDED);
  EXPECT_EQ(ctx->users[a].recoveryTarget, -1);
  EXPECT_EQ(ctx->filesInUse, 0);
  EXPECT_EQ(references(kA), 0);
}

// The header takes 4 bytes, so 3 cuts into it and 4 leaves no front-coding byte. With 10 bytes,
// the name breaks off after 5 of its 11 characters.
INSTANTIATE_TEST_SUITE_P(
    BeforeTheGate, OpenBody,
    ::testing::Values(BadBody{"NoHeader", withCount(1), 3},
                      BadBody{"CountAboveMaxFiles", withCount(5), -1},
                      BadBody{"NegativeCount", withCount(-1), -1},
                      BadBody{"NameCutBeforeItsNul", withCount(1), 10},
                      BadBody{"FewerNamesThanCounted", withCount(2), -1},
                      BadBody{"NoCountByte", withCount(1), 4}),
    [](const auto& info) { return std::string(info.param.name); });

struct BadName {
  const char* name;
  std::vector<CodedName> names;
};

void PrintTo(const BadName& c, std::ostream* os) { *os << c.name; }

class OpenName : public SessionTest, public ::testing::WithParamInterface<BadName> {};

// In most cases a valid kA comes before the bad name. It must not be left open, so the whole list
// has to be checked before the first file is added.
TEST_P(OpenName, IsRefusedWithNothingOpened) {
  const int32_t a = loginReady(11, "alice");
  sendFromSlot(a, LMSG_OPEN_FILES, openBodyCoded(GetParam().names));
  EXPECT_EQ(lastStatus(), LMSTAT_REFUSED);
  EXPECT_EQ(ctx->filesInUse, 0);
  EXPECT_EQ(references(kA), 0);
}

// A name may keep at most what the previous one has: kA has 11 characters, so 12 is too many, and
// a first name can keep none. 11 kept characters and 245 new ones make 256, one too long.
INSTANTIATE_TEST_SUITE_P(
    CheckPass, OpenName,
    ::testing::Values(BadName{"Empty", {{0, kA}, {0, ""}}},
                      BadName{"KeepsMoreThanThePreviousName", {{0, kA}, {12, "x"}}},
                      BadName{"FirstNameKeepsACharacter", {{1, "a.dat"}}},
                      BadName{"NegativeCountByte", {{0, kA}, {-1, "x"}}},
                      BadName{"Of256Characters", {{0, kA}, {11, std::string(245, 'n')}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Open, TakesANameOf255Characters) {
  const std::string longName = "C:\\db\\" + std::string(249, 'n');
  // 6 kept characters and 249 new ones make 255, the longest name accepted.
  sendFromSlot(a, LMSG_OPEN_FILES, openBodyCoded({{0, kA}, {6, std::string(249, 'n')}}));
  EXPECT_EQ(lastStatus(), LMSTAT_OK);
  EXPECT_EQ(references(longName.c_str()), 1);
}

TEST_F(Open, OfAPathOpenInAnotherGroupIsAnsweredOtherGroup) {
  const int32_t q = loginReady(12, "quinn", "Q:\\");
  const int32_t b = loginReady(13, "bob");
  const auto mine = open(a, {kA});
  // kB is new and comes first in the list, yet it must not stay open when kA turns out to belong
  // to another group.
  EXPECT_TRUE(open(q, {kB, kA}).empty());
  EXPECT_EQ(lastStatus(), LMSTAT_OTHER_GROUP);
  EXPECT_EQ(references(kB), 0);
  // A second user of the same group gets the existing file number, not a new one.
  EXPECT_EQ(open(b, {kA}), mine);
}

TEST_F(Open, ExclusiveModeKeepsEveryoneOutAndNeedsNewPaths) {
  const int32_t b = loginReady(12, "bob");
  const auto files = open(a, {kA}, 'x');
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(ctx->files[files[0]].lockState, 'X');
  // The refusal holds for the holder too: an exclusively opened path cannot be opened again, even
  // by the user who has it.
  EXPECT_TRUE(open(a, {kA}).empty());
  EXPECT_EQ(lastStatus(), LMSTAT_REFUSED);
  EXPECT_TRUE(open(b, {kA}).empty());
  open(b, {kB});
  // kC would be free to take, but bob has kB open, and one such path refuses the whole request.
  EXPECT_TRUE(open(a, {kC, kB}, 'x').empty());
  EXPECT_EQ(lastStatus(), LMSTAT_REFUSED);
  EXPECT_EQ(references(kC), 0);
}

TEST_F(Open, NeedsAFreeSlotForEveryNewName) {
  recreate(4, 3, 8);
  a = loginReady(11, "alice");
  const auto files = open(a, {kA, kB, kC});
  ASSERT_EQ(files.size(), 3u);
  // kA is already open and needs no slot, but kD does, and the three slots are taken.
  EXPECT_TRUE(open(a, {kA, kD}).empty());
  EXPECT_EQ(lastStatus(), LMSTAT_REFUSED);
  close(a, {files[1]});
  const auto again = open(a, {kA, kD});
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[0], files[0]);
  // The slot freed by closing kB is taken by kD, so a file number kept after a close may come to
  // mean another file.
  EXPECT_EQ(again[1], files[1]);
}

// The check for free slots counts names, not different paths: kA twice needs two free slots,
// although one is used in the end. So a single-slot engine refuses what a two-slot engine accepts.
TEST_F(Open, CountsAPathNamedTwiceAsTwoNewOnesButGivesOneNumber) {
  recreate(4, 1, 8);
  a = loginReady(11, "alice");
  EXPECT_TRUE(open(a, {kA, kA}).empty());
  recreate(4, 2, 8);
  a = loginReady(11, "alice");
  const auto files = open(a, {kA, kA}, 'x');
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0], files[1]);
  EXPECT_EQ(ctx->filesInUse, 1);
  // One reference per opener: the one close gives the path back.
  close(a, {files[0]});
  EXPECT_EQ(references(kA), 0);
  EXPECT_EQ(ctx->filesInUse, 0);
}

// Each allocation of an open in turn fails: the request either succeeds, or is refused with
// nothing opened, or (an intern of the add pass) with the names before the failing one open.
TEST_F(Open, SurvivesAFailingAllocationAtEveryStep) {
  const long before = zptest::allocationCalls();
  ASSERT_EQ(open(a, {kA, kB}).size(), 2u);
  // The count includes the message body, which is the first allocation; the loop starts at 2 so
  // that the failure falls inside the engine.
  const long steps = zptest::allocationCalls() - before;
  bool partial = false, refusedWithNothing = false;
  for (long n = 2; n <= steps; ++n) {
    // Each round needs the state in which the steps were counted, or the n-th allocation would be
    // another one.
    recreate(4, 8, 16);
    a = loginReady(11, "alice");
    replies.clear();
    zptest::failAllocation(int(n));
    sendFromSlot(a, LMSG_OPEN_FILES, openBody({kA, kB}));
    // Switched off before the checks, so that they cannot run into the failure themselves.
    zptest::failAllocation(0);
    ASSERT_EQ(replies.size(), 1u) << n;
    const bool openA = references(kA) == 1, openB = references(kB) == 1;
    // Not each failed allocation is fatal; a request that succeeds despite one must have opened
    // both names.
    if (lastStatus() == LMSTAT_OK) {
      EXPECT_TRUE(openA && openB) << n;
      continue;
    }
    EXPECT_EQ(lastStatus(), LMSTAT_REFUSED) << n;
    EXPECT_TRUE(lastReply().body.empty()) << n;
    // Names are added in request order, so a refused request may leave kA open but not kB.
    EXPECT_FALSE(openB) << n;
    EXPECT_EQ(openA, ctx->filesInUse == 1) << n;
    partial = partial || openA;
    refusedWithNothing = refusedWithNothing || !openA;
    EXPECT_EQ(checkEngineInvariants(ctx), "") << n;
  }
  // Both outcomes must have come up at least once; otherwise the loop would pass without having
  // tried them.
  EXPECT_TRUE(partial);
  EXPECT_TRUE(refusedWithNothing);
}

TEST_F(Open, WhoseLookUpRunsOutOfMemoryStillKeepsAnExclusiveFileShut) {
  const int32_t b = loginReady(12, "bob");
  const auto files = open(a, {kA}, 'x');
  zptest::failAllocation(2);  // the check pass's look-up
  // A look-up that fails for lack of memory must not be taken for a path that nobody has open, or
  // bob would get past alice's exclusive open.
  EXPECT_TRUE(open(b, {kA}).empty());
  EXPECT_EQ(lastStatus(), LMSTAT_REFUSED);
  EXPECT_FALSE(isOpen(b, files[0]));
  EXPECT_EQ(references(kA), 1);
}

// Adds bob to alice's group, so both may use the same files.
class Close : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    a = loginReady(11, "alice");
    b = loginReady(12, "bob");
  }
  int32_t a = -1, b = -1;
};

// filesInUse is one past the highest taken slot, not a number of open files. Closing the middle of
// three leaves it at 3; closing the top one passes over the free slot 1 and lowers it to 1.
TEST_F(Close, OfTheHighestFileLowersTheCountPastFreeSlots) {
  const auto files = open(a, {kA, kB, kC});
  close(a, {files[1]});
  EXPECT_EQ(ctx->filesInUse, 3);
  close(a, {files[2]});
  EXPECT_EQ(ctx->filesInUse, 1);
  EXPECT_EQ(lastStatus(), LMSTAT_OK);
}

// An 'x' lock obtained by a lock request outlasts the close, though the reply is LMSTAT_OK. A file
// opened in exclusive mode, whose state is 'X', is closed as usual.
TEST_F(Close, LeavesAFileHeldWithAnExclusiveLockOpenAndLocked) {
  const auto files = open(a, {kA});
  sendFromSlot(a, LMSG_LOCK, lockBody({{files[0], 'x'}}));
  close(a, {files[0]});
  EXPECT_EQ(lastStatus(), LMSTAT_OK);
  EXPECT_TRUE(isOpen(a, files[0]));
  EXPECT_TRUE(holdsLock(a, files[0]));
}

TEST_F(Close, ReleasesTheLockAndKeepsTheFileForItsOtherOpeners) {
  const auto files = open(a, {kA});
  open(b, {kA});
  sendFromSlot(a, LMSG_LOCK, lockBody({{files[0], 'w'}}));
  close(a, {files[0]});
  EXPECT_FALSE(holdsLock(a, files[0]));
  EXPECT_EQ(ctx->files[files[0]].lockState, 'f');
  EXPECT_TRUE(isOpen(b, files[0]));
  // A path has one reference however many users have it open, so the first of two closes must not
  // give it back.
  EXPECT_EQ(references(kA), 1);
}

TEST_F(Close, ByAUserWithoutTheFileLeavesAnExclusiveOpenAlone) {
  const auto files = open(a, {kA}, 'x');
  const int32_t freed = ctx->fileFreedCount;
  // Besides the file bob has not opened, the list holds -1 and a number with no file behind it.
  // These are passed over without failing the request.
  close(b, {files[0], -1, 7});
  EXPECT_EQ(lastStatus(), LMSTAT_OK);
  EXPECT_EQ(ctx->files[files[0]].lockState, 'X');
  EXPECT_EQ(ctx->fileFreedCount, freed);
  EXPECT_EQ(references(kA), 1);
}

// The closer's own files (open or locked by it) end as a release and a close leave them.
struct OwnFileCase {
  const char* name;
  bool openedByCloser;
  int16_t mode;
  bool openedByOther;
  char otherLock;   // 0: none
  char closerLock;  // 0: none
  int16_t state;    // afterwards, while the slot is taken
  // How much fileFreedCount rises through the close.
  int32_t freedCounted;
  bool slotFreed;
};
void PrintTo(const OwnFileCase& c, std::ostream* os) { *os << c.name; }

class CloseOwn : public Close, public ::testing::WithParamInterface<OwnFileCase> {};

TEST_P(CloseOwn, EndsAsReleaseAndCloseLeaveIt) {
  const OwnFileCase& c = GetParam();
  int16_t file = -1;
  if (c.openedByCloser) file = open(a, {kA}, c.mode)[0];
  // Both opens name the same path, so when both run they yield the same file number.
  if (c.openedByOther) file = open(b, {kA})[0];
  ASSERT_GE(file, 0);
  if (c.otherLock != 0) sendFromSlot(b, LMSG_LOCK, lockBody({{file, c.otherLock}}));
  // The closer locks last, and the status check below covers this request, so the two locks of a
  // row must be compatible.
  if (c.closerLock != 0) sendFromSlot(a, LMSG_LOCK, lockBody({{file, c.closerLock}}));
  ASSERT_EQ(lastStatus(), LMSTAT_OK);
  const int32_t freed = ctx->fileFreedCount;
  close(a, {file});
  EXPECT_EQ(lastStatus(), LMSTAT_OK);
  EXPECT_FALSE(isOpen(a, file));
  EXPECT_FALSE(holdsLock(a, file));
  EXPECT_EQ(ctx->fileFreedCount, freed + c.freedCounted);
  EXPECT_EQ(ctx->files[file].name == -1, c.slotFreed);
  if (!c.slotFreed) {
    EXPECT_EQ(ctx->files[file].lockState, c.state);
  }
}

// The freed count rises by 1 where the last lock or the last opener goes, and stays where another
// reader keeps the state at 'r'. The last row closes a file that the closer has locked but not
// opened: the lock is still released.
INSTANTIATE_TEST_SUITE_P(
    Files, CloseOwn,
    ::testing::Values(
        OwnFileCase{"ExclusiveOpen", true, 'x', false, 0, 0, 'f', 1, true},
        OwnFileCase{"OpenWithoutLock", true, 0, false, 0, 0, 'f', 1, true},
        OwnFileCase{"WriteLockBesideAnotherOpener", true, 0, true, 0, 'w', 'f', 1, false},
        OwnFileCase{"ReadLockBesideAnotherReader", true, 0, true, 'r', 'r', 'r', 0, false},
        OwnFileCase{"WriteLockOnAFileNeverOpened", false, 0, true, 0, 'w', 'f', 1, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Close, WithABodyShorterThanItsCountClosesNothing) {
  const auto files = open(a, {kA});
  Body body = fileListBody({files[0], files[0]});
  // Two numbers are announced, but 4 bytes are too few to hold them. The close has no effect, yet
  // the answer is LMSTAT_OK, so the status does not tell the client whether files were closed.
  sendRaw(a, 11, LMSG_CLOSE_FILES, body, 4);
  EXPECT_EQ(lastStatus(), LMSTAT_OK);
  EXPECT_TRUE(isOpen(a, files[0]));
}

TEST_F(Close, OfTheLastOpenerEndsTheRequestsWaitingOnTheFile) {
  const auto files = open(a, {kA});
  // Takes the second slot, so that the slot freed below is the lowest free one for kC.
  open(b, {kB});
  sendFromSlot(a, LMSG_LOCK, lockBody({{files[0], 'w'}}));
  const int32_t c = loginReady(13, "carol");
  // carol never opens a.dat; her request waits on it behind alice.
  sendFromSlot(c, LMSG_LOCK, lockBody({{files[0], 'w'}}));
  ASSERT_EQ(ctx->users[c].pendingItems, 1);
  replies.clear();
  close(a, {files[0]});
  EXPECT_EQ(ctx->files[files[0]].queueHead, -1);
  // The waiting request's queue entry must return to the free list, or each such close would use
  // up one entry for good.
  EXPECT_EQ(freeEntryCount(ctx), ctx->maxQueueEntries);
  const auto toCarol = repliesTo(ctx->users[c].conn);
  ASSERT_EQ(toCarol.size(), 1u);
  EXPECT_EQ(toCarol[0].status, LMSTAT_TIMEOUT);
  // The slot goes to the next new path with nothing of the old one.
  const auto again = open(b, {kC});
  EXPECT_EQ(again[0], files[0]);
  EXPECT_EQ(ctx->files[again[0]].queueHead, -1);
}

// Closing can end the closer's own request as well. Alice holds the lock without having opened the
// file, so bob is its last opener, and his close frees the file he is waiting for.
TEST_F(Close, OfTheLastFileOfTheClosersOwnWaitingRequestAnswersIt) {
  const auto files = open(b, {kC});
  sendFromSlot(a, LMSG_LOCK, lockBody({{files[0], 'w'}}));
  // Without a limit on his wait, the LMSTAT_TIMEOUT below can come only from the close, not from
  // the clock.
  sendFromSlot(b, LMSG_SET_TIMEOUT, Body().i16(-1));
  sendFromSlot(b, LMSG_LOCK, lockBody({{files[0], 'w'}}));
  ASSERT_EQ(ctx->users[b].pendingItems, 1);
  replies.clear();
  close(b, {files[0]});
  const auto toBob = repliesTo(ctx->users[b].conn);
  ASSERT_EQ(toBob.size(), 2u);
  // The close is answered before the request it ended, so a client must expect both replies in
  // this order.
  EXPECT_EQ(toBob[0].status, LMSTAT_OK);
  EXPECT_EQ(toBob[1].status, LMSTAT_TIMEOUT);
  EXPECT_EQ(ctx->users[b].pendingItems, 0);
}

TEST_F(Close, OfAFileThatAFreedSlotOnceAskedForEndsNoRequest) {
  const auto files = open(a, {kA, kB});
  loginReady(13, "carol");  // keeps bob's slot below the top when it is freed
  sendFromSlot(a, LMSG_LOCK, lockBody({{files[1], 'w'}}));
  sendFromSlot(b, LMSG_LOCK, lockBody({{files[0], 'r'}, {files[1], 'w'}}));
  // The read lock on the first file is granted while the second still waits, so bob's request
  // covers both files when his connection is lost.
  ASSERT_EQ(ctx->users[b].grantedItems, 1);
  connectionLost(ctx, b);
  ASSERT_FALSE(userTaken(ctx->users[b]));
  replies.clear();
  close(a, {files[0]});
  // Alice's own answer is the only reply. Whatever bob's free slot still records of his request
  // must not be taken for a waiting one.
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].conn, ctx->users[a].conn);
  EXPECT_EQ(replies[0].status, LMSTAT_OK);
}

// Carol has a lock and a token on a file she has not opened. Neither keeps the file in place: when
// its last opener goes, both are dropped with it, so the next path in that slot starts without
// them.
TEST_F(Close, OfTheLastOpenerDropsLocksAndTokensOfUsersWithoutTheFile) {
  const auto files = open(a, {kA});
  const int32_t c = loginReady(13, "carol");
  sendFromSlot(c, LMSG_LOCK, lockBody({{files[0], 'r'}}));
  sendFromSlot(c, LMSG_LOCK, lockBody({{files[0], 'z'}}));
  ASSERT_TRUE(holdsLock(c, files[0]));
  ASSERT_EQ(ctx->files[files[0]].tokenHolder, c);
  close(a, {files[0]});
  EXPECT_FALSE(holdsLock(c, files[0]));
  EXPECT_EQ(ctx->files[files[0]].tokenTaken, 0);
}

// Every way the last opener of a file can go while another user's request waits on it. That
// request can never be granted any more: it is answered LMSTAT_TIMEOUT within the same step,
// whatever its time-out, and its user may ask again.
enum class Freeing { Close, LostConnection, Kill, HoldLimit, FailedReply, FailedGrantReply, Recovery };

struct FreedCase {
  const char* name;
  Freeing way;
  // In seconds; -1 waits without limit, so in those rows bob would wait for good if the freeing
  // step did not answer him.
  int16_t timeout;
};
void PrintTo(const FreedCase& c, std::ostream* os) { *os << c.name; }

class FreedUnderWait : public SessionTest, public ::testing::WithParamInterface<FreedCase> {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    // bob's slot lies below alice's, so that a completion pass has passed him when alice ends.
    b = loginReady(11, "bob");
    a = loginReady(12, "alice");
    files = open(a, {kA, kB});
    ASSERT_EQ(files.size(), 2u);
    // The 5 is the write hold limit in seconds that the HoldLimit case runs past.
    sendFromSlot(a, LMSG_LOCK, lockBody({{files[0], 'w'}}, 0, 5));
    ASSERT_EQ(lastStatus(), LMSTAT_OK);
    sendFromSlot(b, LMSG_SET_TIMEOUT, Body().i16(GetParam().timeout));
    // bob never opens a.dat: alice is its only opener.
    sendFromSlot(b, LMSG_LOCK, lockBody({{files[0], 'w'}}));
    ASSERT_EQ(ctx->users[b].pendingItems, 1);
    // From here on, a reply to bob can come only from the step that frees the file.
    replies.clear();
  }

  void freeTheFile() {
    switch (GetParam().way) {
      case Freeing::Close:
        close(a, {files[0]});
        break;
      case Freeing::LostConnection:
        connectionLost(ctx, a);
        break;
      case Freeing::Kill:
        kill("alice");
        break;
      case Freeing::HoldLimit:
        // One millisecond past the 5 seconds, as reaching the limit exactly does not end a user.
        // Bob's own 10 seconds have not run out yet, so his answer is due to the freed file.
        zptest::advanceClock(5001);
        lockEngineTick(ctx);
        break;
      case Freeing::FailedReply:
        // The request itself is harmless; it is sent for its reply, whose failure ends alice.
        failNextSends(1);
        sendFromSlot(a, LMSG_SET_TIMEOUT, Body().i16(10));
        break;
      case Freeing::FailedGrantReply:
        // This lock can be granted at once, so the send that fails belongs to the completion pass.
        // Alice ends in the middle of that pass, after bob's lower slot was visited, and he must
        // still be answered within the same step.
        failNextSends(1);
        sendFromSlot(a, LMSG_LOCK, lockBody({{files[1], 'r'}}));
        break;
      case Freeing::Recovery:
        // alice dies with a log, comes back, recovers herself and ends the recovery, which
        // releases and closes her files.
        registerLog(a, "C:\\db\\alice.log");
        // Because of the log, alice's files outlive her connection and wait for recovery, so bob
        // keeps waiting until it is done.
        connectionLost(ctx, a);
        ASSERT_EQ(login(13, "alice"), a);
        open(a, {kC});
        ASSERT_EQ(lastStatus(), LMSTAT_RECOVER);
        // Dropping the replies so far means that an answer to bob before the end of recovery would
        // be missed below and fail the test.
        replies.clear();
        sendFromSlot(a, LMSG_RECOVERY_DONE, Body());
        break;
    }
  }

  int32_t a = -1, b = -1;
  std::vector<int16_t> files;
};

TEST_P(FreedUnderWait, AnswersTheWaitingRequestAtOnce) {
  const int32_t bobConn = ctx->users[b].conn;
  freeTheFile();
  EXPECT_EQ(checkEngineInvariants(ctx), "");
  EXPECT_EQ(ctx->files[files[0]].name, -1) << "a.dat still open";
  const auto toBob = repliesTo(bobConn);
  ASSERT_EQ(toBob.size(), 1u);
  EXPECT_EQ(toBob[0].status, LMSTAT_TIMEOUT);
  EXPECT_TRUE(toBob[0].body.empty());
  EXPECT_EQ(ctx->users[b].pendingItems, 0);
  EXPECT_EQ(ctx->users[b].grantedItems, 0);

  // A new request that is granted shows that nothing of the old one still blocks bob.
  const auto again = open(b, {kD});
  ASSERT_EQ(again.size(), 1u);
  sendFromSlot(b, LMSG_LOCK, lockBody({{again[0], 'w'}}));
  EXPECT_EQ(lastStatus(), LMSTAT_OK);
  EXPECT_EQ(lastReply().conn, bobConn);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, FreedUnderWait,
    ::testing::Values(FreedCase{"CloseUnlimited", Freeing::Close, -1},
                      FreedCase{"Close", Freeing::Close, 10},
                      FreedCase{"LostConnectionUnlimited", Freeing::LostConnection, -1},
                      FreedCase{"LostConnection", Freeing::LostConnection, 10},
                      FreedCase{"KillUnlimited", Freeing::Kill, -1},
                      FreedCase{"Kill", Freeing::Kill, 10},
                      FreedCase{"HoldLimitUnlimited", Freeing::HoldLimit, -1},
                      FreedCase{"HoldLimit", Freeing::HoldLimit, 10},
                      FreedCase{"FailedReplyUnlimited", Freeing::FailedReply, -1},
                      FreedCase{"FailedGrantReplyUnlimited", Freeing::FailedGrantReply, -1},
                      FreedCase{"FailedGrantReply", Freeing::FailedGrantReply, 10},
                      FreedCase{"RecoveryUnlimited", Freeing::Recovery, -1},
                      FreedCase{"Recovery", Freeing::Recovery, 10}),
    [](const auto& info) { return std::string(info.param.name); });

struct GateCase {
  const char* name;
  int16_t groupState;
  // Whether bob, who asks, is the user named by the group's member field; otherwise it names
  // alice.
  bool member;
  int32_t kind;
  // 0 lets the request go on; 1 means the gate has already replied, so its caller must not answer
  // again.
  int expected;
  int32_t status;  // of the reply, when there is one
};

void PrintTo(const GateCase& c, std::ostream* os) { *os << c.name; }


class Gate : public SessionTest, public ::testing::WithParamInterface<GateCase> {};

TEST_P(Gate, LetsThroughOrAnswers) {
  const GateCase& c = GetParam();
  const int32_t a = loginReady(11, "alice");
  const int32_t b = loginReady(12, "bob");
  groupOf(a).state = c.groupState;
  groupOf(a).member = int16_t(c.member ? b : a);
  replies.clear();
  // Called directly, so the result and the reply can be seen apart from the open or lock behind
  // the gate.
  EXPECT_EQ(recoveryGate(ctx, b, c.kind), c.expected);
  if (c.expected == 0) {
    EXPECT_TRUE(replies.empty());
    EXPECT_EQ(groupOf(a).state, c.groupState);
  } else {
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].conn, 12);
    EXPECT_EQ(replies[0].status, c.status);
  }
}

// A normal group lets both kinds through. While it is initialising, its member may open files but
// not lock them, and others may do neither. During recovery even the member is refused. A group
// that needs recovery answers with LMSTAT_RECOVER, which hands the work to the user who asked.
INSTANTIATE_TEST_SUITE_P(
    States, Gate,
    ::testing::Values(
        GateCase{"NormalOpen", GROUP_NORMAL, false, LMSG_OPEN_FILES, 0, 0},
        GateCase{"NormalLock", GROUP_NORMAL, false, LMSG_LOCK, 0, 0},
        GateCase{"InitialisingOpenByMember", GROUP_INITIALISING, true, LMSG_OPEN_FILES, 0, 0},
        GateCase{"InitialisingLockByMember", GROUP_INITIALISING, true, LMSG_LOCK, 1,
                 LMSTAT_REFUSED},
        GateCase{"InitialisingOpenByOther", GROUP_INITIALISING, false, LMSG_OPEN_FILES, 1,
                 LMSTAT_REFUSED},
        GateCase{"RecoveringOpen", GROUP_RECOVERING, false, LMSG_OPEN_FILES, 1, LMSTAT_REFUSED},
        GateCase{"RecoveringLockByMember", GROUP_RECOVERING, true, LMSG_LOCK, 1,
                 LMSTAT_REFUSED},
        GateCase{"RecoveryNeededLock", GROUP_RECOVERY_NEEDED, false, LMSG_LOCK, 1,
                 LMSTAT_RECOVER}),
    [](const auto& info) { return std::string(info.param.name); });

// Leaves alice dead with a write lock and a registered log. The log is what makes the group need
// recovery: a user who ends without one simply has her files closed. Bob and dave stay active, so
// either could be handed the recovery.
class HandOver : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    a = loginReady(11, "alice");
    b = loginReady(12, "bob");
    d = loginReady(13, "dave");
    files = open(a, {kA});
    registerLog(a, "C:\\db\\a.log");
    sendFromSlot(a, LMSG_LOCK, lockBody({{files[0], 'w'}}));
    connectionLost(ctx, a);
    ASSERT_EQ(groupOf(b).state, GROUP_RECOVERY_NEEDED);
    replies.clear();
  }
  int32_t a = -1, b = -1, d = -1;
  std::vector<int16_t> files;
};

TEST_F(HandOver, AnswersTheFirstRequestWithTheDeadUsersLog) {
  sendFromSlot(b, LMSG_LOCK, lockBody({{files[0], 'r'}}));
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].status, LMSTAT_RECOVER);
  // The log path comes in a field of fixed size, 48 bytes, however short the path is.
  ASSERT_EQ(replies[0].body.size(), 48u);
  EXPECT_EQ(readText(replies[0].body, 0, 48), "C:\\db\\a.log");
  EXPECT_EQ(groupOf(b).state, GROUP_RECOVERING);
  EXPECT_EQ(ctx->users[b].recoveryTarget, a);
  EXPECT_EQ(ctx->users[a].state, USER_RECOVERING);
  // The lock request that set off the hand-over is not queued; bob has to send it again after the
  // recovery.
  EXPECT_EQ(ctx->users[b].pendingItems, 0);

  sendFromSlot(d, LMSG_OPEN_FILES, openBody({kB}));
  EXPECT_EQ(lastStatus(), LMSTAT_REFUSED);
  // Bob is refused as well, although he is the one doing the recovery: no user of the group opens
  // files until it is done.
  sendFromSlot(b, LMSG_OPEN_FILES, openBody({kB}));
  EXPECT_EQ(lastStatus(), LMSTAT_REFUSED);
  EXPECT_EQ(references(kB), 0);
}

TEST_F(HandOver, WithoutMemoryForTheBodyIsRefusedAndChangesNothing) {
  zptest::failAllocation(2);  // after the message
  sendFromSlot(b, LMSG_OPEN_FILES, openBody({kB}));
  EXPECT_EQ(lastStatus(), LMSTAT_REFUSED);
  // The state must not move on before the reply body exists; as it is, the next request can start
  // the hand-over again.
  EXPECT_EQ(groupOf(b).state, GROUP_RECOVERY_NEEDED);
  EXPECT_EQ(ctx->users[a].state, USER_DEAD);
  EXPECT_EQ(ctx->users[b].recoveryTarget, -1);
}

TEST_F(HandOver, OfAMemberWhoseSlotWasFreedNamesNobody) {
  sendFromSlot(d, LMSG_LOGOUT, Body());
  kill("alice");  // bob alone is active: released
  ASSERT_EQ(ctx->users[a].userId[0], '\0');
  const int32_t e = loginReady(14, "erin", "E:\\");
  // Erin is in another group but now has alice's old slot. The rest of the test depends on this
  // reuse.
  ASSERT_EQ(e, a);
  replies.clear();
  sendFromSlot(b, LMSG_OPEN_FILES, openBody({kB}));
  EXPECT_EQ(lastStatus(), LMSTAT_RECOVER);
  // Bob is still told to recover, but with an empty log name and no target, so erin is neither
  // named nor put into recovery in alice's place.
  EXPECT_EQ(readText(lastReply().body, 0, 48), "");
  EXPECT_EQ(ctx->users[b].recoveryTarget, -1);
  EXPECT_EQ(ctx->users[e].state, USER_ACTIVE);
}

TEST_F(HandOver, ToARevivedUserNamesItsOwnLog) {
  // Alice returns on a new connection and gets her old slot back; the group still needs recovery,
  // and the first request decides who does it.
  ASSERT_EQ(login(21, "alice"), a);
  replies.clear();
  sendFromSlot(a, LMSG_OPEN_FILES, openBody({kB}));
  EXPECT_EQ(lastStatus(), LMSTAT_RECOVER);
  EXPECT_EQ(readText(lastReply().body, 0, 48), "C:\\db\\a.log");
  EXPECT_EQ(ctx->users[a].state, USER_RECOVERING);
  // She recovers herself, so her slot is its own target. Code that follows recoveryTarget must
  // allow for this.
  EXPECT_EQ(ctx->users[a].recoveryTarget, a);
}

class SetTimeout : public SessionTest {};

TEST_F(SetTimeout, StoresTheValueAndIgnoresAShortBody) {
  const int32_t a = loginReady(11, "alice");
  sendFromSlot(a, LMSG_SET_TIMEOUT, Body().i16(-1));
  EXPECT_EQ(lastStatus(), LMSTAT_OK);
  EXPECT_EQ(ctx->users[a].lockWaitTimeout, -1);
  // One byte cannot hold the 16-bit value, so the old time-out stays. The answer is LMSTAT_OK all
  // the same, and the client cannot tell from it that nothing was stored.
  sendRaw(a, 11, LMSG_SET_TIMEOUT, Body().i16(30), 1);
  EXPECT_EQ(lastStatus(), LMSTAT_OK);
  EXPECT_EQ(ctx->users[a].lockWaitTimeout, -1);
}

}  // namespace
