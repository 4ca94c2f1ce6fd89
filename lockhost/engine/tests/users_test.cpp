// Logins, logouts, kills and the end of users: what stays, what goes and who is told.
#include <ostream>
#include <string>
#include <vector>

#include "support/lock_setup.h"
#include "support/session_helpers.h"
#include "zp_test_double.h"

namespace {

constexpr const char* kOtherGroup = "D:\\other\\";

class Login : public SessionTest {};

// The first user of a path creates the group and becomes its member, the one the initialisation is
// left to. In the user's log and recovery fields, -1 stands for none.
TEST_F(Login, OfTheFirstUserOfAPathMakesTheGroupInitialiseWithItAsMember) {
  const int32_t a = login(11, "alice");
  ASSERT_EQ(a, 0);
  EXPECT_EQ(lastReply().conn, 11);
  const LockMgrUser& user = ctx->users[a];
  EXPECT_STREQ(user.userId, "alice");
  EXPECT_EQ(user.state, USER_ACTIVE);
  EXPECT_EQ(user.lockWaitTimeout, 10);
  EXPECT_EQ(user.logName, -1);
  EXPECT_EQ(user.recoveryTarget, -1);
  const LockMgrGroup& group = groupOf(a);
  EXPECT_EQ(group.state, GROUP_INITIALISING);
  EXPECT_EQ(group.member, a);
  EXPECT_EQ(group.userCount, 1);
  EXPECT_EQ(group.name, nameLookup(&ctx->names, kGroup));
}

// A group that is still initialising admits nobody else. setGroupNormal takes the place of the
// first member finishing; the second login then joins the same group instead of making another.
TEST_F(Login, IsRefusedWhileTheGroupInitialisesAndAdmittedAfterwards) {
  const int32_t a = login(11, "alice");
  EXPECT_EQ(login(12, "bob"), -1);
  EXPECT_EQ(lastReply().conn, 12);
  EXPECT_EQ(lastStatus(), LMSTAT_REFUSED);
  EXPECT_EQ(ctx->usersInUse, 1);

  setGroupNormal(a);
  const int32_t b = login(12, "bob");
  ASSERT_EQ(b, 1);
  EXPECT_EQ(ctx->users[b].group, ctx->users[a].group);
  EXPECT_EQ(groupOf(a).userCount, 2);
  EXPECT_EQ(ctx->groupsInUse, 1);
}

// Ids are compared without regard to case at login. The newcomer is turned away and the user
// already logged in keeps its connection, with no hang-up.
TEST_F(Login, WithTheIdOfALoggedInUserInAnotherCaseIsAnsweredUserActive) {
  loginReady(11, "Alice");
  EXPECT_EQ(login(12, "aLICE"), -1);
  EXPECT_EQ(lastReply().conn, 12);
  EXPECT_EQ(lastStatus(), LMSTAT_USER_ACTIVE);
  EXPECT_EQ(ctx->users[0].conn, 11);
  EXPECT_EQ(ctx->usersInUse, 1);
  EXPECT_TRUE(hangups.empty());
}

class LoginBody : public SessionTest, public ::testing::WithParamInterface<BadBody> {};

// Sent with slot -1, as for a connection without a user. Besides the refusal, the path must not
// stay interned, or each bad login would leave a name behind.
TEST_P(LoginBody, IsRefusedByConnectionAndLeavesNothing) {
  const BadBody& c = GetParam();
  const Body& body = c.body;
  sendRaw(-1, 21, LMSG_LOGIN, body, c.sent());
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].conn, 21);
  EXPECT_EQ(replies[0].status, LMSTAT_REFUSED);
  EXPECT_EQ(ctx->usersInUse, 0);
  EXPECT_EQ(ctx->groupsInUse, 0);
  EXPECT_EQ(nameLookup(&ctx->names, "C:\\db\\"), -1);
}

// The id takes up its whole 80-byte field, so no NUL ends it before the path begins.
Body idWithoutNul() {
  Body b;
  b.zeros(2).bytes(std::string(80, 'u').data(), 80).text("C:\\db\\");
  return b;
}

// The full body for "alice" has 89 bytes with the path from byte 82. A length of 85 therefore
// leaves three path characters and no NUL, and 82 leaves no path at all. The remaining cases are
// empty texts or texts that are too long.
INSTANTIATE_TEST_SUITE_P(
    Malformed, LoginBody,
    ::testing::Values(BadBody{"EmptyId", loginBody("", "C:\\db\\"), -1},
                      BadBody{"IdOf68Characters", loginBody(std::string(68, 'u'), "C:\\db\\"), -1},
                      BadBody{"IdFillingItsField", idWithoutNul(), -1},
                      BadBody{"PathCutBeforeItsNul", loginBody("alice", "C:\\db\\"), 85},
                      BadBody{"NoPath", loginBody("alice", "C:\\db\\"), 82},
                      BadBody{"EmptyPath", loginBody("alice", ""), -1},
                      BadBody{"PathOf256Characters", loginBody("alice", std::string(256, 'p')), -1},
                      BadBody{"EmptyBody", Body(), 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The longest id accepted: 67 characters and a NUL. The table above refuses 68.
TEST_F(Login, TakesAnIdOf67Characters) {
  const std::string id(67, 'u');
  ASSERT_EQ(login(11, id), 0);
  EXPECT_EQ(std::string(ctx->users[0].userId), id);
}

TEST_F(Login, IsRefusedWhenEveryUserSlotIsTaken) {
  recreate(2, 4, 4);
  loginReady(11, "a");
  loginReady(12, "b");
  EXPECT_EQ(login(13, "c"), -1);
  EXPECT_EQ(lastStatus(), LMSTAT_REFUSED);
  EXPECT_EQ(ctx->usersInUse, 2);
}

// New groups are placed at the top of the group table. Group 0 is freed but group 1 is still in
// use, so groupsInUse stays at 2 and a login with a new path is refused, although a user slot is
// free. A login to the existing path needs no group slot and succeeds.
TEST_F(Login, ReusesNoFreedGroupSlotBelowTheTop) {
  recreate(2, 4, 4);
  const int32_t a = loginReady(11, "A", "P");
  const int32_t b = loginReady(12, "B", "Q");
  ASSERT_EQ(ctx->users[b].group, 1);
  sendFromSlot(a, LMSG_LOGOUT, Body());
  EXPECT_EQ(ctx->groups[0].name, -1);
  EXPECT_EQ(ctx->groupsInUse, 2);
  EXPECT_EQ(ctx->usersInUse, 2);

  EXPECT_EQ(login(13, "C", "R"), -1);
  EXPECT_EQ(lastStatus(), LMSTAT_REFUSED);
  EXPECT_EQ(ctx->usersInUse, 2);
  EXPECT_EQ(ctx->groupsInUse, 2);

  EXPECT_EQ(login(14, "D", "Q"), 0);
  EXPECT_EQ(ctx->users[0].group, 1);
}

// Arranges one user in slot 0 with the group count at its limit of 2. The next login has to raise
// usersInUse to take slot 1 before it finds no room for a group, and the refusal must lower the
// count to 1 again.
TEST_F(Login, ThatFindsTheGroupTableFullGivesTheRaisedUserSlotBack) {
  recreate(2, 4, 4);
  const int32_t a = loginReady(11, "A", "P");
  const int32_t b = loginReady(12, "B", "Q");
  sendFromSlot(a, LMSG_LOGOUT, Body());
  const int32_t c = login(13, "C", "Q");
  ASSERT_EQ(c, 0);
  sendFromSlot(b, LMSG_LOGOUT, Body());
  ASSERT_EQ(ctx->usersInUse, 1);
  ASSERT_EQ(ctx->groupsInUse, 2);

  EXPECT_EQ(login(14, "D", "R"), -1);
  EXPECT_EQ(lastStatus(), LMSTAT_REFUSED);
  EXPECT_EQ(ctx->usersInUse, 1);
  EXPECT_EQ(ctx->users[1].userId[0], '\0');

  // The last member of the top group goes: the count falls past the free slot below it too.
  sendFromSlot(c, LMSG_LOGOUT, Body());
  // Group 0 was already free, so the count drops from 2 to 0 in one step.
  EXPECT_EQ(ctx->groupsInUse, 0);
  EXPECT_EQ(ctx->usersInUse, 0);
}

// The first allocation is the message body and succeeds; the later ones fail until the reset
// below. The refusal must still go out, and the half-made user and group must be undone.
TEST_F(Login, ThatCannotInternItsPathLeavesNothing) {
  zptest::failAllocation(2, true);  // everything after the message body
  EXPECT_EQ(login(11, "alice"), -1);
  zptest::failAllocation(0);
  EXPECT_EQ(lastStatus(), LMSTAT_REFUSED);
  EXPECT_EQ(ctx->usersInUse, 0);
  EXPECT_EQ(ctx->groupsInUse, 0);
  EXPECT_EQ(ctx->groups[0].userCount, 0);
  EXPECT_EQ(ctx->groups[0].name, -1);
}

// A look-up that runs out of memory is not the same as a path that is unknown. Taken for one, it
// would give bob a second group for alice's path. The failure applies to one allocation, so the
// same login succeeds when repeated.
TEST_F(Login, WhoseGroupLookupRunsOutOfMemoryMakesNoSecondGroup) {
  loginReady(11, "alice");
  zptest::failAllocation(2);  // the look-up's working copy, after the message body
  EXPECT_EQ(login(12, "bob"), -1);
  EXPECT_EQ(lastStatus(), LMSTAT_REFUSED);
  EXPECT_EQ(ctx->groupsInUse, 1);
  EXPECT_EQ(ctx->usersInUse, 1);
  EXPECT_EQ(references(kGroup), 1);

  EXPECT_EQ(login(12, "bob"), 1);
  EXPECT_EQ(ctx->users[1].group, 0);
}

// The user exists by the time its reply is sent. If that send fails, the connection is hung up and
// the user and its new group are both removed.
TEST_F(Login, WhoseReplyFailsEndsTheNewUser) {
  setSendResult(11, 2);
  login(11, "alice");
  EXPECT_EQ(hangups, std::vector<int32_t>{11});
  EXPECT_EQ(ctx->usersInUse, 0);
  EXPECT_EQ(ctx->groupsInUse, 0);
}

// A user with a log that loses its connection while another user is active stays dead.
class Ending : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    a = loginReady(11, "alice");
    b = loginReady(12, "bob");
    // The tests pick files by position: 0 is r.dat, 1 w.dat, 2 x.dat, 3 idle.dat and 4 shared.dat.
    // Bob opens only the last, so the others have alice as their sole opener.
    files = open(a, {"C:\\db\\r.dat", "C:\\db\\w.dat", "C:\\db\\x.dat", "C:\\db\\idle.dat",
                     "C:\\db\\shared.dat"});
    ASSERT_EQ(files.size(), 5u);
    ASSERT_EQ(open(b, {"C:\\db\\shared.dat"}).size(), 1u);
  }

  // Clears earlier replies first, so a request that has to wait leaves `replies` empty and is not
  // mistaken for one that was granted.
  void lockAs(int32_t slot, const std::vector<LockItem>& items) {
    replies.clear();
    sendFromSlot(slot, LMSG_LOCK, lockBody(items));
  }

  int32_t a = -1, b = -1;
  std::vector<int16_t> files;
};

// With a log and another active user, alice's changes can still be recovered. Her write lock and
// the files concerned therefore stay, while read locks and tokens are given up and the group is
// marked as needing recovery, with her as its member.
TEST_F(Ending, WithALogLeavesADeadUserHoldingItsWriteLocksAndFiles) {
  registerLog(a, "C:\\db\\a.log");
  lockAs(a, {{files[0], 'r'}, {files[1], 'w'}, {files[4], 'r'}});
  ASSERT_EQ(lastStatus(), LMSTAT_OK);
  lockAs(b, {{files[4], 'r'}});
  ASSERT_EQ(lastStatus(), LMSTAT_OK);
  // The token is put on a file that alice has open but not locked, to show that it goes while the
  // file stays open.
  ctx->files[files[3]].tokenTaken = 1;
  ctx->files[files[3]].tokenHolder = int16_t(a);

  connectionLost(ctx, a);

  const LockMgrUser& user = ctx->users[a];
  EXPECT_EQ(user.state, USER_DEAD);
  EXPECT_EQ(user.conn, 0);
  EXPECT_EQ(hangups, std::vector<int32_t>{11});
  EXPECT_EQ(groupOf(a).state, GROUP_RECOVERY_NEEDED);
  EXPECT_EQ(groupOf(a).member, a);
  // The read lock alone on r.dat goes with the file; shared.dat keeps bob's reader.
  EXPECT_FALSE(isOpen(a, files[0]));
  EXPECT_EQ(ctx->files[files[0]].name, -1);
  EXPECT_TRUE(holdsLock(a, files[1]));
  EXPECT_TRUE(isOpen(a, files[1]));
  EXPECT_TRUE(isOpen(a, files[3]));
  EXPECT_EQ(ctx->files[files[3]].tokenTaken, 0);
  EXPECT_FALSE(holdsLock(a, files[4]));
  EXPECT_TRUE(isOpen(a, files[4]));
  EXPECT_EQ(ctx->files[files[4]].lockState, 'r');
}

// Bob's write waits for alice's read. Her end leaves the group in need of recovery, so the queue
// is not served and his request stays pending instead of being granted.
TEST_F(Ending, WithALogRunsNoGrantPass) {
  registerLog(a, "C:\\db\\a.log");
  lockAs(a, {{files[4], 'r'}});
  lockAs(b, {{files[4], 'w'}});
  ASSERT_EQ(ctx->users[b].pendingItems, 1);
  connectionLost(ctx, a);
  EXPECT_EQ(ctx->users[b].pendingItems, 1);
  EXPECT_FALSE(holdsLock(b, files[4]));
}

// Without a log nothing can be recovered, so the write lock is released at once and bob gets the
// file. The exclusive lock is the exception: it keeps alice as a zombie with that one file open.
TEST_F(Ending, WithoutALogReleasesAllButAnExclusiveLockAndGrantsTheWaiters) {
  lockAs(a, {{files[2], 'x'}, {files[4], 'w'}});
  ASSERT_EQ(lastStatus(), LMSTAT_OK);
  lockAs(b, {{files[4], 'w'}});
  ASSERT_EQ(ctx->users[b].pendingItems, 1);

  connectionLost(ctx, a);

  EXPECT_EQ(ctx->users[a].state, USER_ZOMBIE);
  EXPECT_TRUE(holdsLock(a, files[2]));
  EXPECT_TRUE(isOpen(a, files[2]));
  for (int i : {0, 1, 3, 4}) EXPECT_FALSE(isOpen(a, files[i])) << i;
  EXPECT_TRUE(holdsLock(b, files[4]));
  // The lock itself is checked before this tick, the reply to bob after it.
  lockEngineTick(ctx);
  EXPECT_EQ(lastReply().conn, 12);
  EXPECT_EQ(lastStatus(), LMSTAT_OK);
}

// A kill goes further than a lost connection: the exclusive lock is released too, no zombie stays,
// and x.dat loses its last opener and its slot. The user count remains 2 because bob sits in the
// higher slot.
TEST_F(Ending, ByAKillReleasesTheExclusiveLockToo) {
  lockAs(a, {{files[2], 'x'}});
  kill("alice");
  EXPECT_EQ(lastReply().conn, kAdminConn);
  EXPECT_EQ(lastStatus(), LMSTAT_OK);
  EXPECT_EQ(ctx->users[a].userId[0], '\0');
  EXPECT_EQ(ctx->files[files[2]].name, -1);
  EXPECT_EQ(ctx->usersInUse, 2);
}

// Carol locks x.dat without having opened it. A zombie is kept for an exclusive lock on an open
// file; here there is none, so the slot is freed and the lock has to go with it.
TEST_F(Ending, AnExclusiveLockOnAFileNeverOpenedLeavesNoZombie) {
  const int32_t c = loginReady(13, "carol");
  lockAs(c, {{files[2], 'x'}});
  ASSERT_EQ(lastStatus(), LMSTAT_OK);
  connectionLost(ctx, c);
  EXPECT_EQ(ctx->users[c].userId[0], '\0');
  EXPECT_EQ(ctx->users[c].state, USER_FREE);
  EXPECT_FALSE(holdsLock(c, files[2]));
}

// Once bob is a zombie, nobody active is left to recover alice. Her log and write lock then no
// longer keep her as a dead user, and the log's name reference is dropped.
TEST_F(Ending, OfTheOnlyActiveUserWithALogReleasesIt) {
  registerLog(a, "C:\\db\\a.log");
  sendFromSlot(b, LMSG_LOGOUT, Body());
  ASSERT_EQ(ctx->users[b].state, USER_ZOMBIE);  // bob keeps shared.dat open
  lockAs(a, {{files[1], 'w'}});
  connectionLost(ctx, a);
  EXPECT_EQ(ctx->users[a].userId[0], '\0');
  EXPECT_EQ(references("C:\\db\\a.log"), 0);
}

// The same situation with an exclusive lock: it outweighs the lack of a recovering user, and since
// alice has a log she stays as dead, not as a zombie.
TEST_F(Ending, KeepsAnExclusiveLockOfAUserWithALogAloneAsDead) {
  registerLog(a, "C:\\db\\a.log");
  sendFromSlot(b, LMSG_LOGOUT, Body());
  lockAs(a, {{files[2], 'x'}});
  connectionLost(ctx, a);
  EXPECT_EQ(ctx->users[a].state, USER_DEAD);
  EXPECT_TRUE(holdsLock(a, files[2]));
}

// Closing carol's files would not reach these locks, because she has none open. They must be
// cleared with the slot: the bitmaps know users by slot number, so a bit left behind would count
// for the next user placed there.
TEST_F(Ending, LocksAndTokensOnFilesTheUserNeverOpenedGoWithItsSlot) {
  const int32_t c = loginReady(13, "carol");
  lockAs(c, {{files[1], 'w'}, {files[3], 'z'}});
  ASSERT_EQ(lastStatus(), LMSTAT_OK);
  sendFromSlot(c, LMSG_LOGOUT, Body());
  EXPECT_EQ(ctx->users[c].userId[0], '\0');
  EXPECT_EQ(ctx->files[files[1]].lockState, 'f');
  EXPECT_TRUE(bitmapEmpty(ctx->files[files[1]].lockers, ctx->userMapBytes));
  EXPECT_EQ(ctx->files[files[3]].tokenTaken, 0);
}

// Alice ends in the middle of handling her own message, when its reply fails. Her lock must still
// pass to bob, and his reply must still be sent.
TEST_F(Ending, InAReplyThatFailsLeavesTheNextUsersServed) {
  lockAs(a, {{files[4], 'w'}});
  lockAs(b, {{files[4], 'w'}});
  // Set after both lock requests, so that the one failing send is the reply to alice's close.
  failNextSends(1, 1);
  sendFromSlot(a, LMSG_CLOSE_FILES, fileListBody({}));  // its OK reply fails: alice ends
  EXPECT_EQ(ctx->users[a].userId[0], '\0');
  EXPECT_EQ(lastReply().conn, 12);
  EXPECT_EQ(lastStatus(), LMSTAT_OK);
  EXPECT_TRUE(holdsLock(b, files[4]));
}

class Logout : public SessionTest {};

// The answer needs the connection, so it is sent before the slot is cleared and the hang-up
// follows. The last user takes the group and the name of its path along.
TEST_F(Logout, AnswersThenFreesTheSlotAndItsGroup) {
  const int32_t a = loginReady(11, "alice");
  sendFromSlot(a, LMSG_LOGOUT, Body());
  EXPECT_EQ(lastStatus(), LMSTAT_OK);
  EXPECT_EQ(lastReply().conn, 11);
  EXPECT_EQ(hangups, std::vector<int32_t>{11});
  EXPECT_EQ(ctx->usersInUse, 0);
  EXPECT_EQ(ctx->groupsInUse, 0);
  EXPECT_EQ(references(kGroup), 0);
}

// The exclusive lock on an open file turns the user into a zombie that still counts in its group.
// A login with the same id, in any case and from another connection, gets the same slot back with
// file and lock untouched.
TEST_F(Logout, WithFilesOpenLeavesAZombieThatALoginTakesBack) {
  const int32_t a = loginReady(11, "alice");
  const auto files = open(a, {"C:\\db\\a.dat"});
  sendFromSlot(a, LMSG_LOCK, lockBody({{files[0], 'x'}}));
  sendFromSlot(a, LMSG_LOGOUT, Body());
  EXPECT_EQ(ctx->users[a].state, USER_ZOMBIE);
  EXPECT_EQ(ctx->users[a].conn, 0);
  EXPECT_EQ(groupOf(a).userCount, 1);

  EXPECT_EQ(login(15, "ALICE"), a);
  EXPECT_EQ(ctx->users[a].state, USER_ACTIVE);
  EXPECT_TRUE(isOpen(a, files[0]));
  EXPECT_TRUE(holdsLock(a, files[0]));
}

// Bob is kept as dead only while somebody active could recover him. When alice leaves, his slot,
// file, group membership and log name go as well.
TEST_F(Logout, OfTheLastActiveUserReleasesTheDeadOnes) {
  const int32_t a = loginReady(11, "alice");
  const int32_t b = loginReady(12, "bob");
  const auto files = open(b, {"C:\\db\\b.dat"});
  registerLog(b, "C:\\db\\b.log");
  sendFromSlot(b, LMSG_LOCK, lockBody({{files[0], 'w'}}));
  connectionLost(ctx, b);
  ASSERT_EQ(ctx->users[b].state, USER_DEAD);

  sendFromSlot(a, LMSG_LOGOUT, Body());
  EXPECT_EQ(ctx->usersInUse, 0);
  EXPECT_EQ(ctx->filesInUse, 0);
  EXPECT_EQ(ctx->groupsInUse, 0);
  EXPECT_EQ(references("C:\\db\\b.log"), 0);
}

// A zombie in slot 1 lies below 1198 dead users. Their release lowers usersInUse from 1200 to 2
// and stops there: slot 0 is free too, but the count cannot fall past a slot in use.
TEST_F(Logout, ReleasesAThousandDeadUsersFromTheTopUntilAZombieStays) {
  recreate(1200, 4, 4);
  const int32_t a = loginReady(11, "first");
  const int32_t z = loginReady(12, "keeper");
  const auto files = open(z, {"C:\\db\\z.dat"});
  sendFromSlot(z, LMSG_LOCK, lockBody({{files[0], 'x'}}));
  sendFromSlot(z, LMSG_LOGOUT, Body());
  ASSERT_EQ(ctx->users[z].state, USER_ZOMBIE);
  for (int32_t i = 2; i < 1200; ++i) {
    ASSERT_EQ(loginReady(100 + i, "dead" + std::to_string(i)), i);
    // The state is set by hand, since these users have neither a log nor a lock to keep them dead.
    ctx->users[i].state = USER_DEAD;
    setUserConn(ctx, i, 0);  // the engine keeps an index of connections
  }
  sendFromSlot(a, LMSG_LOGOUT, Body());
  EXPECT_EQ(ctx->usersInUse, 2);
  EXPECT_EQ(ctx->users[z].state, USER_ZOMBIE);
  EXPECT_EQ(groupOf(z).userCount, 1);
}

TEST_F(Logout, OfOneOfTwoUsersOnOneConnectionLeavesTheOtherFoundByIt) {
  const int32_t a = loginReady(11, "alice");
  const int32_t c = loginReady(12, "carol");
  // A second login over alice's connection takes the next slot.
  sendFromConn(11, LMSG_LOGIN, loginBody("bob", kGroup));
  ASSERT_EQ(lastStatus(), LMSTAT_OK);
  // login() would return alice's slot, because it looks the user up by connection. The new user's
  // slot is therefore written out and confirmed by its id.
  const int32_t b = 2;
  ASSERT_STREQ(ctx->users[b].userId, "bob");
  EXPECT_EQ(findUserByConn(ctx, 11), a);
  sendFromSlot(a, LMSG_LOGOUT, Body());
  // When the first user of a connection leaves, the index must lead to the other one and not lose
  // the connection.
  EXPECT_EQ(findUserByConn(ctx, 11), b);
  EXPECT_EQ(findUserByConn(ctx, 12), c);
  sendFromSlot(b, LMSG_LOGOUT, Body());
  EXPECT_EQ(findUserByConn(ctx, 11), -1);
  EXPECT_EQ(findUserByConn(ctx, 12), c);
}

class LogoutAt32Users : public SessionTest {
 protected:
  Limits limits() const override { return Limits{32, 8, 16}; }
};

// Connections 1 and 65 have one home in the connection index of 32 users: the entry that
// moved past it must still be found once the first one has gone.
TEST_F(LogoutAt32Users, LeavesTheUserOfAConnectionWithTheSameHomeFoundAndEndable) {
  const int32_t a = loginReady(1, "alice");
  const int32_t b = loginReady(65, "bob");
  sendFromSlot(a, LMSG_LOGOUT, Body());
  ASSERT_EQ(findUserByConn(ctx, 65), b);
  // The slot comes from the index again, so a lost entry would show up as bob never being ended.
  connectionLost(ctx, findUserByConn(ctx, 65));
  EXPECT_FALSE(userTaken(ctx->users[b]));
  EXPECT_EQ(ctx->usersInUse, 0);
}

// The failed reply already ends the user, and the logout would end it too. A single hang-up shows
// that it happens once.
TEST_F(Logout, WhoseReplyFailsEndsTheUserOnce) {
  const int32_t a = loginReady(11, "alice");
  setSendResult(11, 1);
  sendFromSlot(a, LMSG_LOGOUT, Body());
  EXPECT_EQ(hangups, std::vector<int32_t>{11});
  EXPECT_EQ(ctx->usersInUse, 0);
}

// Starts each test with alice dead, holding a write lock on an open file and a log, while bob
// stays active.
class Revival : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    a = loginReady(11, "alice");
    b = loginReady(12, "bob");
    files = open(a, {"C:\\db\\a.dat"});
    registerLog(a, "C:\\db\\a.log");
    sendFromSlot(a, LMSG_LOCK, lockBody({{files[0], 'w'}}));
    connectionLost(ctx, a);
    ASSERT_EQ(ctx->users[a].state, USER_DEAD);
    // Alice's end left the group in need of recovery. It is set back to normal so that the logins
    // in these tests are judged by the user's state.
    groupOf(a).state = GROUP_NORMAL;
  }
  int32_t a = -1, b = -1;
  std::vector<int16_t> files;
};

// The returning user gets its old slot and keeps its write lock, but not as a normal active user:
// it is its own recovery target and the group waits for that recovery. It counts as active again,
// which makes two with bob.
TEST_F(Revival, OfADeadUserMakesItRecoverItself) {
  EXPECT_EQ(login(21, "alice"), a);
  EXPECT_EQ(lastReply().conn, 21);
  const LockMgrUser& user = ctx->users[a];
  EXPECT_EQ(user.state, USER_REVIVED);
  EXPECT_EQ(user.recoveryTarget, a);
  EXPECT_EQ(groupOf(a).state, GROUP_RECOVERY_NEEDED);
  EXPECT_EQ(groupOf(a).member, a);
  EXPECT_TRUE(holdsLock(a, files[0]));
  EXPECT_EQ(countActiveUsers(ctx), 2);
}

// Somebody else is already working on alice's data, so her login must wait. Her slot stays without
// a connection.
TEST_F(Revival, IsRefusedWhileAnotherMemberRecoversTheUser) {
  ctx->users[a].state = USER_RECOVERING;
  EXPECT_EQ(login(21, "alice"), -1);
  EXPECT_EQ(lastReply().conn, 21);
  EXPECT_EQ(lastStatus(), LMSTAT_REFUSED);
  EXPECT_EQ(ctx->users[a].conn, 0);
}

// Bob and carol are both active, so recovery remains possible: the kill does not remove alice but
// puts the group back from recovering to needing recovery.
TEST_F(Revival, KillOfADeadUserWithTwoActiveUsersLeavesItDeadAgain) {
  loginReady(13, "carol");
  groupOf(a).state = GROUP_RECOVERING;
  kill("alice");
  EXPECT_EQ(ctx->users[a].state, USER_DEAD);
  EXPECT_EQ(groupOf(a).state, GROUP_RECOVERY_NEEDED);
  EXPECT_EQ(groupOf(a).member, a);
}

// With bob as the one active user the kill releases alice completely, and the group no longer
// names a member.
TEST_F(Revival, KillOfADeadUserWithOneActiveUserReleasesIt) {
  kill("alice");
  EXPECT_EQ(ctx->users[a].userId[0], '\0');
  EXPECT_EQ(ctx->filesInUse, 0);
  EXPECT_EQ(groupOf(b).userCount, 1);
  EXPECT_EQ(groupOf(b).member, -1);
}

// Carol is recovering alice when her connection goes. Alice must return to dead and the group to
// needing recovery, or both would stay marked as in progress with nobody doing the work.
TEST_F(Revival, ARecovererThatEndsHandsItsTargetBack) {
  const int32_t c = loginReady(13, "carol");
  const auto cFiles = open(c, {"C:\\db\\a.dat"});
  ASSERT_EQ(cFiles.size(), 1u);
  // Four fields describe a recovery under way: the states of target, recoverer and group, and the
  // recoverer's target. They are set together to agree with each other.
  ctx->users[a].state = USER_RECOVERING;
  ctx->users[c].state = USER_RECOVERER;
  ctx->users[c].recoveryTarget = int16_t(a);
  groupOf(a).state = GROUP_RECOVERING;
  connectionLost(ctx, c);
  EXPECT_EQ(ctx->users[c].userId[0], '\0');
  EXPECT_FALSE(isOpen(c, cFiles[0]));
  EXPECT_EQ(ctx->users[a].state, USER_DEAD);
  EXPECT_EQ(groupOf(a).state, GROUP_RECOVERY_NEEDED);
  EXPECT_EQ(groupOf(a).member, a);
}

class NoLoginNeeded : public SessionTest {};

// Neither connection has a user, so the replies go out by connection alone. A terminate request is
// reported twice: in the result of the dispatch and in terminateRequested.
TEST_F(NoLoginNeeded, ProbeAndTerminateAreAnsweredByConnection) {
  EXPECT_EQ(sendFromConn(40, LMSG_PROBE, Body()), ENGINE_OK);
  EXPECT_EQ(lastReply().conn, 40);
  EXPECT_EQ(lastStatus(), LMSTAT_OK);
  EXPECT_FALSE(terminateRequested);
  EXPECT_EQ(sendFromConn(41, LMSG_TERMINATE, Body()), ENGINE_TERMINATE);
  EXPECT_EQ(lastReply().conn, 41);
  EXPECT_EQ(lastStatus(), LMSTAT_OK);
  EXPECT_TRUE(terminateRequested);
}

// A keep-alive leaves a trace only in lastActivity, which takes the clock's reading.
TEST_F(NoLoginNeeded, KeepAliveIsNotAnswered) {
  const int32_t a = loginReady(11, "alice");
  replies.clear();
  zptest::setClock(77000);
  sendFromSlot(a, LMSG_KEEPALIVE, Body());
  EXPECT_TRUE(replies.empty());
  EXPECT_EQ(ctx->users[a].lastActivity, 77000u);
}

// As in BadBody, a negative length stands for the body's own size.
struct KillCase {
  const char* name;
  Body body;
  int32_t length;
  bool ends;
};

void PrintTo(const KillCase& c, std::ostream* os) { *os << c.name; }

class Kill : public SessionTest, public ::testing::WithParamInterface<KillCase> {};

// The sender gets OK whether or not a user was ended, so the effect has to be read from the user's
// slot.
TEST_P(Kill, AnswersOkAndEndsOnlyTheExactId) {
  const int32_t a = loginReady(11, "alice");
  const KillCase& c = GetParam();
  sendRaw(-1, kAdminConn, LMSG_KILL_USER, c.body, c.length < 0 ? c.body.size() : c.length);
  EXPECT_EQ(lastReply().conn, kAdminConn);
  EXPECT_EQ(lastStatus(), LMSTAT_OK);
  EXPECT_EQ(ctx->users[a].userId[0] == '\0', c.ends);
}

// A kill compares ids exactly, while a login ignores case: "Alice" does not end "alice". With a
// length of 5 the NUL after "alice" is cut off, and an id without an end matches nobody.
INSTANTIATE_TEST_SUITE_P(
    Ids, Kill,
    ::testing::Values(KillCase{"Exact", Body().text("alice"), -1, true},
                      KillCase{"OtherCase", Body().text("Alice"), -1, false},
                      KillCase{"Unknown", Body().text("nobody"), -1, false},
                      KillCase{"Empty", Body().text(""), -1, false},
                      KillCase{"NotTerminated", Body().text("alice"), 5, false},
                      KillCase{"NoBody", Body(), 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
