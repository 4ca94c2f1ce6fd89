// Log registration and group recovery, through the messages: who is handed a dead user's log,
// what the end of a recovery releases, closes and frees, and what stays refused meanwhile.
#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "support/lock_setup.h"
#include "support/session_helpers.h"
#include "zp_test_double.h"

namespace {

// These are connection numbers. Slots count from 0, so a test that mixes up the two does not pass
// by chance. Anna has a second number for logging in again after her first connection is lost.
constexpr int32_t kAnna = 11, kBert = 12, kDora = 13, kCarl = 14, kErin = 15, kAnnaAgain = 21;
constexpr const char* kShared = "C:\\db\\shared.dat";
constexpr const char* kOwn = "C:\\db\\own.dat";
constexpr const char* kOther = "C:\\db\\other.dat";
constexpr const char* kAnnaLog = "C:\\db\\anna.log";
constexpr const char* kBertLog = "C:\\db\\bert.log";
// Users who log in with this directory form a group of their own, apart from that of anna, bert
// and dora.
constexpr const char* kNewGroup = "E:\\new\\";

// A log path of exactly n characters.
std::string logPathOf(size_t n) { return "C:\\logs\\" + std::string(n - 12, 'l') + ".log"; }

// Three members share one group. A dead member's log is handed to whichever member next asks to
// open or lock, and that member reports when it is done. The helpers below play these steps in
// order: annaHolds, annaDies, bertTakesOver, recoveryDone.
class Recovery : public SessionTest {
 protected:
  Limits limits() const override { return Limits{6, 8, 16}; }

  void SetUp() override {
    SessionTest::SetUp();
    // Anna logs in first and so initialises the group, which makes her the member it remembers.
    // Other tests rely on that and on the slot numbers 0, 1 and 2.
    anna = loginReady(kAnna, "anna");
    bert = loginReady(kBert, "bert");
    dora = loginReady(kDora, "dora");
    ASSERT_EQ(anna, 0);
    ASSERT_EQ(bert, 1);
    ASSERT_EQ(dora, 2);
  }

  // Sends from the slot's connection; the status of the single reply to it, or 1 without one.
  int32_t ask(int32_t slot, int32_t type, const Body& body = Body()) {
    // The connection is read before the request is sent, because a request such as a logout
    // empties the slot.
    const int32_t conn = ctx->users[slot].conn;
    // Counting from here lets a test call this without clearing the earlier replies.
    const size_t before = repliesTo(conn).size();
    sendFromSlot(slot, type, body);
    const std::vector<SentReply> mine = repliesTo(conn);
    EXPECT_EQ(mine.size(), before + 1) << "replies to connection " << conn;
    return mine.size() == before + 1 ? mine.back().status : 1;
  }
  int32_t lock(int32_t slot, const std::vector<LockItem>& items, int32_t readHold = 0,
               int32_t writeHold = 0) {
    return ask(slot, LMSG_LOCK, lockBody(items, readHold, writeHold));
  }
  int32_t setLog(int32_t slot, const std::string& path) {
    return ask(slot, LMSG_SET_LOG, Body().text(path));
  }

  // The file slot of an open path, -1 when nobody has it open.
  int16_t fileNo(const char* path) {
    // A path can be in the name table without being an open file, as a log path is, so finding the
    // name is not enough. With an unknown name the loop does not run and the result is -1.
    const int32_t name = nameLookup(&ctx->names, path);
    for (int16_t f = 0; name != -1 && f < ctx->filesInUse; ++f)
      if (ctx->files[f].name == name) return f;
    return -1;
  }
  std::vector<int16_t> openAll(int32_t slot, const std::vector<std::string>& paths) {
    const std::vector<int16_t> files = open(slot, paths);
    EXPECT_EQ(files.size(), paths.size()) << "open refused";
    return files;
  }

  // Anna opens the paths, takes a `type` lock on each and registers her log.
  void annaHolds(const std::vector<std::string>& paths, char type = 'w') {
    std::vector<LockItem> items;
    for (int16_t f : openAll(anna, paths)) items.push_back({f, type});
    ASSERT_EQ(lock(anna, items), LMSTAT_OK);
    // The log is what makes her worth recovering. Without one, a lost connection releases her slot
    // at once instead of leaving her dead.
    ASSERT_EQ(setLog(anna, kAnnaLog), LMSTAT_OK);
  }
  // Anna's connection goes while bert and dora are active: she waits for recovery.
  void annaDies() {
    // It takes the two other active members to leave her dead. A failed ASSERT in these helpers
    // leaves the helper but not the test that called it.
    connectionLost(ctx, anna);
    ASSERT_EQ(ctx->users[anna].state, USER_DEAD);
    ASSERT_EQ(groupOf(bert).state, GROUP_RECOVERY_NEEDED);
    ASSERT_EQ(groupOf(bert).member, anna);
  }
  // Bert's next lock request is answered with anna's log instead.
  void bertTakesOver() {
    replies.clear();
    // The lock is not carried out; the request only triggers the hand-over. The file has to be
    // open for someone, or fileNo puts -1 into the body.
    sendFromSlot(bert, LMSG_LOCK, lockBody({{fileNo(kShared), 'r'}}));
    ASSERT_EQ(replies.size(), 1u);
    ASSERT_EQ(replies[0].conn, kBert);
    ASSERT_EQ(replies[0].status, LMSTAT_RECOVER);
    // The body has a fixed size of 48 bytes whatever the length of the path.
    ASSERT_EQ(replies[0].body.size(), 48u);
    ASSERT_EQ(readText(replies[0].body, 0, 48), kAnnaLog);
    ASSERT_EQ(ctx->users[bert].recoveryTarget, anna);
    ASSERT_EQ(groupOf(bert).state, GROUP_RECOVERING);
  }
  int32_t recoveryDone(int32_t slot) {
    replies.clear();
    const int32_t status = ask(slot, LMSG_RECOVERY_DONE);
    EXPECT_TRUE(lastReply().body.empty());
    return status;
  }

  void expectBertDoneWithTheRecovery() {
    const LockMgrUser& b = ctx->users[bert];
    EXPECT_EQ(b.state, USER_ACTIVE);
    EXPECT_EQ(b.recoveryTarget, -1);
    // The end of a recovery also drops the recoverer's own log registration, if it had one.
    EXPECT_EQ(b.logName, -1);
    EXPECT_EQ(groupOf(bert).state, GROUP_NORMAL);
  }

  int32_t anna = -1, bert = -1, dora = -1;
};

// --- The end of a recovery by another member ------------------------------------------------

TEST_F(Recovery, DoneReleasesAndClosesForTheDeadUserWhatTheRecovererHasOpen) {
  openAll(bert, {kShared});
  openAll(dora, {kShared});
  annaHolds({kShared, kOwn});
  const int16_t shared = fileNo(kShared), own = fileNo(kOwn);
  // Bert gets a log of his own so that its removal at the end of the recovery can be seen below.
  ASSERT_EQ(setLog(bert, kBertLog), LMSTAT_OK);
  // Dora's reader waits behind anna's writer.
  sendFromSlot(dora, LMSG_LOCK, lockBody({{shared, 'r'}}));
  ASSERT_EQ(ctx->users[dora].pendingItems, 1);
  annaDies();
  bertTakesOver();

  EXPECT_EQ(recoveryDone(bert), LMSTAT_OK);

  EXPECT_FALSE(holdsLock(anna, shared));
  EXPECT_FALSE(isOpen(anna, shared));
  EXPECT_TRUE(isOpen(bert, shared));
  // Bert does not have own.dat open: it stays with anna, who stays as a zombie for it.
  EXPECT_TRUE(holdsLock(anna, own));
  EXPECT_TRUE(isOpen(anna, own));
  EXPECT_EQ(ctx->files[own].lockState, 'w');
  EXPECT_EQ(ctx->users[anna].state, USER_ZOMBIE);
  EXPECT_EQ(ctx->users[anna].conn, 0);
  expectBertDoneWithTheRecovery();
  EXPECT_EQ(references(kBertLog), 0);
  // The one hangup is from the loss of anna's connection. Ending the recovery has none to close,
  // as she did not log in again.
  EXPECT_EQ(hangups, std::vector<int32_t>{kAnna});

  // The next grant pass, started by bert's own request, reaches dora's waiting reader too.
  replies.clear();
  EXPECT_EQ(lock(bert, {{shared, 'r'}}), LMSTAT_OK);
  ASSERT_EQ(repliesTo(kDora).size(), 1u);
  EXPECT_EQ(repliesTo(kDora)[0].status, LMSTAT_OK);
  EXPECT_TRUE(holdsLock(dora, shared));
  EXPECT_TRUE(holdsLock(bert, shared));
}

// Bert does not have own.dat open, which keeps anna as a zombie after the recovery. With her log
// still registered, killing her would make her dead again and the group would recover the same log
// twice.
TEST_F(Recovery, ARecoveredZombieHasNoLogLeftToHandOverAgain) {
  openAll(bert, {kShared});
  annaHolds({kShared, kOwn});
  annaDies();
  bertTakesOver();
  ASSERT_EQ(recoveryDone(bert), LMSTAT_OK);
  ASSERT_EQ(ctx->users[anna].state, USER_ZOMBIE);
  EXPECT_EQ(ctx->users[anna].logName, -1);
  EXPECT_EQ(references(kAnnaLog), 0);

  // Ending the zombie while bert and dora are active releases it instead of making it dead.
  kill("anna");
  EXPECT_EQ(ctx->users[anna].userId[0], '\0');
  // She was the last to have own.dat open, so its slot goes with her and dora can open the file
  // afresh.
  EXPECT_EQ(fileNo(kOwn), -1);
  EXPECT_EQ(groupOf(bert).state, GROUP_NORMAL);
  EXPECT_EQ(openAll(dora, {kOwn}).size(), 1u);
}

TEST_F(Recovery, DoneFreesADeadUserLeftWithNothingOpen) {
  // Bert has both files open this time, so nothing is left with anna and her slot becomes free.
  // The files themselves stay, unlocked, because bert still uses them.
  openAll(bert, {kShared, kOwn});
  annaHolds({kShared, kOwn});
  annaDies();
  bertTakesOver();

  EXPECT_EQ(recoveryDone(bert), LMSTAT_OK);

  EXPECT_EQ(ctx->users[anna].userId[0], '\0');
  EXPECT_EQ(ctx->users[anna].state, USER_FREE);
  EXPECT_EQ(references(kAnnaLog), 0);
  EXPECT_EQ(groupOf(bert).userCount, 2);
  EXPECT_EQ(ctx->files[fileNo(kShared)].lockState, 'f');
  EXPECT_EQ(ctx->files[fileNo(kOwn)].lockState, 'f');
  expectBertDoneWithTheRecovery();
  EXPECT_EQ(lock(bert, {{fileNo(kOwn), 'w'}}), LMSTAT_OK);
  // An empty lock request from a third member shows that the group serves everyone again.
  EXPECT_EQ(lock(dora, {}), LMSTAT_OK);
}

struct RevivedCase {
  const char* name;
  std::vector<std::string> annasFiles;  // bert has shared.dat open
  int16_t annaAfter;
};

void PrintTo(const RevivedCase& c, std::ostream* os) { *os << c.name; }

class RevivedTarget : public Recovery, public ::testing::WithParamInterface<RevivedCase> {};

// Anna logs in again before anyone recovers her. She gets her old slot back, but bert asks first
// and is handed her log, so the end of his recovery cuts her new connection whether her slot is
// freed or kept.
TEST_P(RevivedTarget, LosesItsConnectionWhenAnotherMemberEndsItsRecovery) {
  const RevivedCase& c = GetParam();
  openAll(bert, {kShared});
  annaHolds(c.annasFiles);
  annaDies();
  ASSERT_EQ(login(kAnnaAgain, "anna"), anna);
  ASSERT_EQ(ctx->users[anna].state, USER_REVIVED);
  bertTakesOver();
  EXPECT_EQ(ctx->users[anna].state, USER_RECOVERING);
  EXPECT_EQ(ctx->users[anna].conn, kAnnaAgain);

  EXPECT_EQ(recoveryDone(bert), LMSTAT_OK);

  // The first hangup is from her death, the second from the end of the recovery.
  EXPECT_EQ(hangups, (std::vector<int32_t>{kAnna, kAnnaAgain}));
  EXPECT_EQ(ctx->users[anna].conn, 0);
  EXPECT_EQ(ctx->users[anna].state, c.annaAfter);
  EXPECT_EQ(findUserByConn(ctx, kAnnaAgain), -1);
  expectBertDoneWithTheRecovery();
}

INSTANTIATE_TEST_SUITE_P(
    Files, RevivedTarget,
    ::testing::Values(RevivedCase{"AllOpenForTheRecoverer", {kShared}, USER_FREE},
                      RevivedCase{"OneLeftOpen", {kShared, kOwn}, USER_ZOMBIE}),
    [](const auto& info) { return std::string(info.param.name); });

class ExclusiveTarget : public Recovery, public ::testing::WithParamInterface<bool> {};

// An 'x' lock outlives both the lost connection and the recovery, even though bert has the file
// open. The 'w' on the second file is there for contrast and goes as usual.
TEST_P(ExclusiveTarget, StaysAZombieWithoutLogOrConnectionAndKeepsTheLock) {
  const bool revived = GetParam();
  openAll(bert, {kShared, kOther});
  const std::vector<int16_t> files = openAll(anna, {kShared, kOther});
  ASSERT_EQ(lock(anna, {{files[0], 'x'}, {files[1], 'w'}}), LMSTAT_OK);
  ASSERT_EQ(setLog(anna, kAnnaLog), LMSTAT_OK);
  annaDies();
  ASSERT_TRUE(holdsLock(anna, files[0])) << "a lost connection leaves the 'x' lock";
  // Once with and once without a new login, since the zombie must end up without a connection in
  // either case.
  if (revived) {
    ASSERT_EQ(login(kAnnaAgain, "anna"), anna);
  }
  bertTakesOver();

  EXPECT_EQ(recoveryDone(bert), LMSTAT_OK);

  const LockMgrUser& a = ctx->users[anna];
  EXPECT_EQ(a.state, USER_ZOMBIE);
  EXPECT_EQ(a.conn, 0);
  EXPECT_EQ(a.logName, -1);
  EXPECT_EQ(references(kAnnaLog), 0);
  EXPECT_TRUE(holdsLock(anna, files[0]));
  EXPECT_TRUE(isOpen(anna, files[0]));
  EXPECT_EQ(ctx->files[files[0]].lockState, 'x');
  // Her other file goes as for any target.
  EXPECT_FALSE(holdsLock(anna, files[1]));
  EXPECT_FALSE(isOpen(anna, files[1]));
  // The last hangup is the new connection if she came back, otherwise the one she lost at first.
  EXPECT_EQ(hangups.back(), revived ? kAnnaAgain : kAnna);
  expectBertDoneWithTheRecovery();
}

INSTANTIATE_TEST_SUITE_P(Login, ExclusiveTarget, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Revived" : "Dead"; });

// --- A user that recovers itself --------------------------------------------------------------

TEST_F(Recovery, ARevivedUserRecoversItselfAndKeepsOnlyItsExclusiveLock) {
  openAll(bert, {kShared});
  // The lock types decide what she keeps: the two 'w' files are closed for her at the end, the 'x'
  // file is not.
  const std::vector<int16_t> files = openAll(anna, {kShared, kOwn, kOther});
  ASSERT_EQ(lock(anna, {{files[0], 'w'}, {files[1], 'w'}, {files[2], 'x'}}), LMSTAT_OK);
  ASSERT_EQ(setLog(anna, kAnnaLog), LMSTAT_OK);
  annaDies();
  ASSERT_EQ(login(kAnnaAgain, "anna"), anna);

  replies.clear();
  // Her first request after the login is answered with her own log, so she becomes both the
  // recoverer and the target.
  sendFromSlot(anna, LMSG_OPEN_FILES, openBody({kOwn}));
  ASSERT_EQ(lastStatus(), LMSTAT_RECOVER);
  EXPECT_EQ(readText(lastReply().body, 0, 48), kAnnaLog);
  EXPECT_EQ(ctx->users[anna].state, USER_RECOVERING);
  EXPECT_EQ(ctx->users[anna].recoveryTarget, anna);
  // The group stays shut for her as well as for bert until she reports the end.
  EXPECT_EQ(lock(anna, {{files[1], 'r'}}), LMSTAT_REFUSED);
  EXPECT_EQ(lock(bert, {{files[0], 'r'}}), LMSTAT_REFUSED);

  // In her own recovery it does not matter who else has a file open: own.dat was open for her
  // alone and is closed too. When another member recovers, such a file stays with the dead user.
  EXPECT_EQ(recoveryDone(anna), LMSTAT_OK);

  const LockMgrUser& a = ctx->users[anna];
  EXPECT_EQ(a.state, USER_ACTIVE);
  // She keeps the new connection here, unlike a target that another member recovers.
  EXPECT_EQ(a.conn, kAnnaAgain);
  EXPECT_EQ(a.recoveryTarget, -1);
  EXPECT_EQ(a.logName, -1);
  EXPECT_EQ(references(kAnnaLog), 0);
  EXPECT_FALSE(isOpen(anna, files[0]));
  EXPECT_EQ(fileNo(kOwn), -1) << "own.dat had no other opener";
  EXPECT_TRUE(isOpen(anna, files[2]));
  EXPECT_TRUE(holdsLock(anna, files[2]));
  EXPECT_EQ(ctx->files[files[0]].lockState, 'f');
  EXPECT_EQ(hangups, std::vector<int32_t>{kAnna});
  EXPECT_EQ(groupOf(anna).state, GROUP_NORMAL);
  EXPECT_EQ(openAll(anna, {kOwn}).size(), 1u);
  EXPECT_EQ(lock(bert, {{files[0], 'w'}}), LMSTAT_OK);
}

// --- Requests while a recovery is in progress -----------------------------------------------

struct GatedCase {
  const char* name;
  // True sends the request from bert, who is recovering, and false from dora, who is not.
  bool fromRecoverer;
  int32_t type;
};

void PrintTo(const GatedCase& c, std::ostream* os) { *os << c.name; }

class DuringTheRecovery : public Recovery {
 protected:
  void SetUp() override {
    Recovery::SetUp();
    openAll(bert, {kShared});
    // Dora has a second file that anna never touched, so a refusal of its lock comes from the
    // state of the group and not from a conflict.
    openAll(dora, {kShared, kOther});
    annaHolds({kShared});
    annaDies();
    bertTakesOver();
    replies.clear();
  }
  void expectRecoveryUntouched() {
    EXPECT_EQ(groupOf(bert).state, GROUP_RECOVERING);
    EXPECT_EQ(ctx->users[anna].state, USER_RECOVERING);
    EXPECT_EQ(ctx->users[bert].recoveryTarget, anna);
    EXPECT_EQ(ctx->users[dora].recoveryTarget, -1);
  }
};

class Gated : public DuringTheRecovery, public ::testing::WithParamInterface<GatedCase> {};

TEST_P(Gated, IsRefusedAndChangesNothing) {
  const GatedCase& c = GetParam();
  const int32_t who = c.fromRecoverer ? bert : dora;
  // The counts are taken before the request, to show that a refused one leaves behind no file
  // slot, no name and no queue entry.
  const int16_t files = ctx->filesInUse;
  const int32_t freeQueue = freeEntryCount(ctx);
  // Nobody has own.dat open at this point, so an open that got through would add a file and a
  // reference to its name.
  const Body body = c.type == LMSG_OPEN_FILES ? openBody({kOwn})
                                              : lockBody({{fileNo(kOther), 'w'}});
  EXPECT_EQ(ask(who, c.type, body), LMSTAT_REFUSED);
  EXPECT_TRUE(lastReply().body.empty());
  expectRecoveryUntouched();
  EXPECT_EQ(ctx->filesInUse, files);
  EXPECT_EQ(references(kOwn), 0);
  EXPECT_EQ(freeEntryCount(ctx), freeQueue);
  EXPECT_EQ(ctx->users[who].pendingItems, 0);
  // The request is turned away as a whole, before its items are looked at one by one.
  EXPECT_EQ(ctx->refusedItemCount, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, Gated,
    ::testing::Values(GatedCase{"OpenByAnotherMember", false, LMSG_OPEN_FILES},
                      GatedCase{"LockByAnotherMember", false, LMSG_LOCK},
                      GatedCase{"OpenByTheRecoverer", true, LMSG_OPEN_FILES},
                      GatedCase{"LockByTheRecoverer", true, LMSG_LOCK}),
    [](const auto& info) { return std::string(info.param.name); });

// A kind of its own for each request, because each needs a different body and some have an effect
// to check.
enum class Ungated { Close, Free, SetLog, ClearLog, SetTimeout, Status };

struct UngatedCase {
  const char* name;
  Ungated kind;
};

void PrintTo(const UngatedCase& c, std::ostream* os) { *os << c.name; }

class NotGated : public DuringTheRecovery, public ::testing::WithParamInterface<UngatedCase> {};

TEST_P(NotGated, IsServedForEveryMember) {
  // Looked up before the loop: dora is the only one with other.dat open, so after her close the
  // path would give -1 when bert's turn comes.
  const int16_t other = fileNo(kOther);
  for (const int32_t who : {dora, bert}) {
    SCOPED_TRACE(who == bert ? "recoverer" : "other member");
    replies.clear();
    const int32_t conn = ctx->users[who].conn;
    switch (GetParam().kind) {
      case Ungated::Close:
        // Bert never had this file open, and his close is answered OK all the same.
        sendFromSlot(who, LMSG_CLOSE_FILES, fileListBody({other}));
        EXPECT_FALSE(isOpen(who, other));
        break;
      case Ungated::Free:
        sendFromSlot(who, LMSG_FREE, fileListBody({other}));
        break;
      case Ungated::SetLog:
        sendFromSlot(who, LMSG_SET_LOG, Body().text(kBertLog));
        EXPECT_EQ(ctx->users[who].logName, nameLookup(&ctx->names, kBertLog));
        break;
      case Ungated::ClearLog:
        sendFromSlot(who, LMSG_CLEAR_LOG, Body());
        break;
      case Ungated::SetTimeout:
        sendFromSlot(who, LMSG_SET_TIMEOUT, Body().i16(3));
        EXPECT_EQ(ctx->users[who].lockWaitTimeout, 3);
        break;
      case Ungated::Status:
        sendFromConn(conn, LMSG_STATUS, Body().zeros(34));
        break;
    }
    ASSERT_EQ(repliesTo(conn).size(), 1u);
    EXPECT_EQ(repliesTo(conn)[0].status, LMSTAT_OK);
    // Serving these requests must not end the recovery or shift it to another member, so this is
    // checked after each one.
    expectRecoveryUntouched();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Requests, NotGated,
    ::testing::Values(UngatedCase{"CloseFiles", Ungated::Close}, UngatedCase{"Free", Ungated::Free},
                      UngatedCase{"SetLog", Ungated::SetLog},
                      UngatedCase{"ClearLog", Ungated::ClearLog},
                      UngatedCase{"SetTimeout", Ungated::SetTimeout},
                      UngatedCase{"Status", Ungated::Status}),
    [](const auto& info) { return std::string(info.param.name); });

// The group and anna are marked as recovering although the reply never arrives. The failed send
// then ends bert, which leaves a recovery in progress that has no recoverer.
TEST_F(Recovery, AHandOverWhoseReplyFailsLeavesTheRecoveryInProgress) {
  openAll(bert, {kShared});
  openAll(dora, {kShared, kOther});
  annaHolds({kShared});
  annaDies();
  setSendResult(kBert, 2);
  sendFromSlot(bert, LMSG_LOCK, lockBody({{fileNo(kShared), 'r'}}));
  EXPECT_EQ(ctx->users[bert].userId[0], '\0') << "bert, without a log, is released";
  EXPECT_EQ(groupOf(dora).state, GROUP_RECOVERING);
  EXPECT_EQ(ctx->users[anna].state, USER_RECOVERING);

  // Nobody ends it until a member says it is needed again.
  EXPECT_EQ(lock(dora, {{fileNo(kOther), 'w'}}), LMSTAT_REFUSED);
  // This puts the group back to needing recovery with anna still as the member, so the next open
  // or lock gets her log.
  EXPECT_EQ(ask(dora, LMSG_RECOVERY_NEEDED), LMSTAT_OK);
  EXPECT_EQ(groupOf(dora).member, anna);
  replies.clear();
  sendFromSlot(dora, LMSG_OPEN_FILES, openBody({kOwn}));
  ASSERT_EQ(lastStatus(), LMSTAT_RECOVER);
  EXPECT_EQ(readText(lastReply().body, 0, 48), kAnnaLog);
  EXPECT_EQ(ctx->users[dora].recoveryTarget, anna);
  EXPECT_EQ(recoveryDone(dora), LMSTAT_OK);
  // Dora has shared.dat open, anna's only file, so nothing keeps anna's slot.
  EXPECT_EQ(ctx->users[anna].userId[0], '\0');
  EXPECT_EQ(groupOf(dora).state, GROUP_NORMAL);
}

TEST_F(Recovery, HandOverWithoutMemoryForTheBodyRefusesTheLockAndCanBeRetried) {
  openAll(bert, {kShared});
  annaHolds({kShared});
  annaDies();
  const int32_t freeQueue = freeEntryCount(ctx);
  const Body request = lockBody({{fileNo(kShared), 'r'}});
  replies.clear();
  zptest::failAllocation(2);  // the request body is the first
  sendFromSlot(bert, LMSG_LOCK, request);
  // Bert gets a plain refusal, and the group, anna and bert must all be as before. A hand-over
  // that was half recorded would leave the group waiting for an end that bert does not know he
  // owes.
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].status, LMSTAT_REFUSED);
  EXPECT_TRUE(replies[0].body.empty());
  EXPECT_EQ(groupOf(bert).state, GROUP_RECOVERY_NEEDED);
  EXPECT_EQ(groupOf(bert).member, anna);
  EXPECT_EQ(ctx->users[anna].state, USER_DEAD);
  EXPECT_EQ(ctx->users[bert].recoveryTarget, -1);
  EXPECT_EQ(ctx->users[bert].pendingItems, 0);
  EXPECT_EQ(freeEntryCount(ctx), freeQueue);

  // The second try succeeds with the same log, which shows that the group was still ready to hand
  // it over.
  bertTakesOver();
}

// --- The end of a recovery whose target has gone --------------------------------------------

TEST_F(Recovery, ATargetFreedDuringItsRecoveryWhoseSlotIsTakenIsLeftAlone) {
  openAll(bert, {kShared});
  annaHolds({kShared});
  annaDies();
  bertTakesOver();
  // With dora gone, bert is the one active user left, and that decides whether ending anna makes
  // her dead or releases her.
  ASSERT_EQ(ask(dora, LMSG_LOGOUT), LMSTAT_OK);
  kill("anna");  // bert alone is active: anna is released
  ASSERT_EQ(ctx->users[anna].userId[0], '\0');
  // Erin is given the slot that was just freed, so from here on the index anna stands for erin.
  // Her group is a different one from bert's.
  ASSERT_EQ(loginReady(kErin, "erin", kNewGroup), anna);
  const std::vector<int16_t> erins = openAll(anna, {"E:\\new\\e.dat"});
  ASSERT_EQ(lock(anna, {{erins[0], 'w'}}), LMSTAT_OK);

  // Bert still reports the end of a recovery that was aimed at this slot. It must finish his side
  // and leave the slot's new user with her connection, file and lock.
  EXPECT_EQ(recoveryDone(bert), LMSTAT_OK);

  const LockMgrUser& e = ctx->users[anna];
  EXPECT_STREQ(e.userId, "erin");
  EXPECT_EQ(e.state, USER_ACTIVE);
  EXPECT_EQ(e.conn, kErin);
  EXPECT_TRUE(holdsLock(anna, erins[0]));
  EXPECT_EQ(std::count(hangups.begin(), hangups.end(), kErin), 0);
  expectBertDoneWithTheRecovery();
}

// This goes one step further than the test before: the slot now holds a dead user with a log, just
// as it would if anna had died again. Its state alone therefore cannot tell the two apart.
TEST_F(Recovery, ATargetThatDiedAgainAndWasFreedLeavesItsSlotsNextUserAlone) {
  openAll(bert, {kShared});
  annaHolds({kShared});
  annaDies();
  bertTakesOver();
  kill("anna");  // bert and dora are active: anna is dead again
  ASSERT_EQ(ctx->users[anna].state, USER_DEAD);
  ASSERT_EQ(ask(dora, LMSG_LOGOUT), LMSTAT_OK);
  kill("anna");  // now bert alone is active: anna is released
  ASSERT_EQ(ctx->users[anna].userId[0], '\0');

  // Erin takes anna's slot and dies with a log of her own while others are active.
  ASSERT_EQ(loginReady(kErin, "erin", kNewGroup), anna);
  // Bert alone is not enough to make erin dead instead of released, as anna's release above shows,
  // so carl has to be active too.
  ASSERT_GE(login(kCarl, "carl"), 0);
  const std::vector<int16_t> erins = openAll(anna, {"E:\\new\\e.dat"});
  ASSERT_EQ(lock(anna, {{erins[0], 'w'}}), LMSTAT_OK);
  ASSERT_EQ(setLog(anna, "E:\\new\\erin.log"), LMSTAT_OK);
  connectionLost(ctx, anna);
  ASSERT_EQ(ctx->users[anna].state, USER_DEAD);

  EXPECT_EQ(recoveryDone(bert), LMSTAT_OK);

  const LockMgrUser& e = ctx->users[anna];
  EXPECT_STREQ(e.userId, "erin");
  EXPECT_EQ(e.state, USER_DEAD);
  EXPECT_EQ(e.logName, nameLookup(&ctx->names, "E:\\new\\erin.log"));
  EXPECT_TRUE(holdsLock(anna, erins[0]));
  // Erin's group still waits for its own recovery. Bert's report concerns his group and must not
  // clear this one.
  EXPECT_EQ(groupOf(anna).state, GROUP_RECOVERY_NEEDED);
  EXPECT_EQ(groupOf(anna).member, anna);
  expectBertDoneWithTheRecovery();
}

// --- Done and needed without a dead user --------------------------------------------------------

TEST_F(Recovery, DoneWithoutATargetOnlyReturnsTheGroupToNormal) {
  openAll(bert, {kShared});
  const std::vector<int16_t> others = openAll(dora, {kOther});
  annaHolds({kShared});
  annaDies();

  // Dora was never handed a log, so there is no target to release or close anything for.
  EXPECT_EQ(recoveryDone(dora), LMSTAT_OK);

  EXPECT_EQ(groupOf(dora).state, GROUP_NORMAL);
  EXPECT_EQ(ctx->users[anna].state, USER_DEAD);
  EXPECT_TRUE(holdsLock(anna, fileNo(kShared)));
  EXPECT_EQ(references(kAnnaLog), 1);
  // The group is normal again, so this lock is served and not answered with anna's log, even
  // though she is still dead.
  EXPECT_EQ(lock(dora, {{others[0], 'w'}}), LMSTAT_OK);
  EXPECT_EQ(ctx->users[dora].recoveryTarget, -1);
  EXPECT_EQ(ctx->users[anna].state, USER_DEAD);
}

// Nobody has died here. The message names no member, so the group keeps the one it remembers, and
// her log is handed over while she is still active.
TEST_F(Recovery, NeededKeepsTheMemberAndHandsItsLogToTheNextRequest) {
  ASSERT_EQ(setLog(anna, kAnnaLog), LMSTAT_OK);
  ASSERT_EQ(groupOf(bert).member, anna) << "the member that initialised the group";
  replies.clear();
  EXPECT_EQ(ask(bert, LMSG_RECOVERY_NEEDED), LMSTAT_OK);
  EXPECT_TRUE(lastReply().body.empty());
  EXPECT_EQ(groupOf(bert).state, GROUP_RECOVERY_NEEDED);
  EXPECT_EQ(groupOf(bert).member, anna);

  replies.clear();
  // The next open or lock gets the log, whoever sends it. Here that is dora, although bert
  // reported the need.
  sendFromSlot(dora, LMSG_OPEN_FILES, openBody({kOther}));
  ASSERT_EQ(lastStatus(), LMSTAT_RECOVER);
  EXPECT_EQ(readText(lastReply().body, 0, 48), kAnnaLog);
  EXPECT_EQ(ctx->users[dora].recoveryTarget, anna);
}

TEST_F(Recovery, NeededByTheOnlyUserOfAGroupHandsItAnEmptyPathAndItRecoversItself) {
  const int32_t carl = login(kCarl, "carl", kNewGroup);
  ASSERT_GE(carl, 0);
  const std::vector<int16_t> files = openAll(carl, {"E:\\new\\x.dat", "E:\\new\\y.dat"});
  // A new group starts out initialising, and its first user has to report the end before it can
  // lock anything.
  ASSERT_EQ(recoveryDone(carl), LMSTAT_OK);
  ASSERT_EQ(lock(carl, {{files[0], 'x'}, {files[1], 'r'}}), LMSTAT_OK);

  EXPECT_EQ(ask(carl, LMSG_RECOVERY_NEEDED), LMSTAT_OK);
  replies.clear();
  sendFromSlot(carl, LMSG_OPEN_FILES, openBody({"E:\\new\\z.dat"}));
  ASSERT_EQ(lastStatus(), LMSTAT_RECOVER);
  ASSERT_EQ(lastReply().body.size(), 48u);
  // Carl has no log registered. The body keeps its full size and starts with a NUL, so he reads an
  // empty path.
  EXPECT_EQ(lastReply().body[0], 0);
  EXPECT_EQ(ctx->users[carl].state, USER_RECOVERING);
  EXPECT_EQ(ctx->users[carl].recoveryTarget, carl);

  EXPECT_EQ(recoveryDone(carl), LMSTAT_OK);

  EXPECT_EQ(ctx->users[carl].state, USER_ACTIVE);
  EXPECT_EQ(ctx->users[carl].recoveryTarget, -1);
  // As in any recovery of oneself, the file with the 'x' lock stays open and locked while the 'r'
  // file is closed, and its slot goes because nobody else had it open.
  EXPECT_TRUE(isOpen(carl, files[0]));
  EXPECT_TRUE(holdsLock(carl, files[0]));
  EXPECT_EQ(fileNo("E:\\new\\y.dat"), -1);
  EXPECT_EQ(groupOf(carl).state, GROUP_NORMAL);
  EXPECT_EQ(ctx->users[carl].conn, kCarl);
}

TEST_F(Recovery, TheFirstUserOfAGroupOpensButLocksOnlyAfterItsInitialisation) {
  const int32_t carl = login(kCarl, "carl", kNewGroup);
  ASSERT_GE(carl, 0);
  ASSERT_EQ(groupOf(carl).state, GROUP_INITIALISING);
  const std::vector<int16_t> files = openAll(carl, {"E:\\new\\x.dat"});
  ASSERT_EQ(files.size(), 1u);
  // The file is open and free, so it is the state of the group that refuses this lock.
  EXPECT_EQ(lock(carl, {{files[0], 'w'}}), LMSTAT_REFUSED);
  EXPECT_FALSE(holdsLock(carl, files[0]));
  // A second user cannot join either until the first has finished, but the same login works below.
  EXPECT_EQ(login(kErin, "erin", kNewGroup), -1);

  EXPECT_EQ(recoveryDone(carl), LMSTAT_OK);

  EXPECT_EQ(groupOf(carl).state, GROUP_NORMAL);
  EXPECT_EQ(ctx->users[carl].state, USER_ACTIVE);
  EXPECT_TRUE(isOpen(carl, files[0])) << "the end of an initialisation closes nothing";
  EXPECT_EQ(lock(carl, {{files[0], 'w'}}), LMSTAT_OK);
  EXPECT_TRUE(holdsLock(carl, files[0]));
  const int32_t erin = login(kErin, "erin", kNewGroup);
  ASSERT_GE(erin, 0);
  EXPECT_EQ(ctx->users[erin].group, ctx->users[carl].group);
}

// --- Log registration ---------------------------------------------------------------------------

TEST_F(Recovery, SetLogTwiceRegistersTheSecondPathAndGivesTheFirstBack) {
  ASSERT_EQ(setLog(anna, kAnnaLog), LMSTAT_OK);
  EXPECT_EQ(setLog(anna, kBertLog), LMSTAT_OK);
  EXPECT_EQ(ctx->users[anna].logName, nameLookup(&ctx->names, kBertLog));
  // Each registration holds one reference to its path. The first has to be given back, or the name
  // would stay in the table for good.
  EXPECT_EQ(references(kAnnaLog), 0);
  EXPECT_EQ(references(kBertLog), 1);

  // The same path again keeps its single reference.
  EXPECT_EQ(setLog(anna, kBertLog), LMSTAT_OK);
  EXPECT_EQ(ctx->users[anna].logName, nameLookup(&ctx->names, kBertLog));
  EXPECT_EQ(references(kBertLog), 1);

  // The path handed over is the registered one.
  connectionLost(ctx, anna);
  replies.clear();
  sendFromSlot(bert, LMSG_OPEN_FILES, openBody({kOther}));
  ASSERT_EQ(lastStatus(), LMSTAT_RECOVER);
  EXPECT_EQ(readText(lastReply().body, 0, 48), kBertLog);
}

TEST_F(Recovery, SetLogClearsTheHoldLimitsUntilTheNextLockRequest) {
  const std::vector<int16_t> files = openAll(anna, {kShared});
  ASSERT_EQ(lock(anna, {{files[0], 'r'}}, 5, 7), LMSTAT_OK);
  ASSERT_EQ(setLog(anna, kAnnaLog), LMSTAT_OK);
  // The registration set both limits to 0, which switches them off: a minute passes below and the
  // tick leaves her and her lock alone.
  EXPECT_EQ(ctx->users[anna].readHoldLimit, 0);
  EXPECT_EQ(ctx->users[anna].writeHoldLimit, 0);

  zptest::advanceClock(60000);
  lockEngineTick(ctx);
  EXPECT_EQ(ctx->users[anna].state, USER_ACTIVE);
  EXPECT_TRUE(holdsLock(anna, files[0]));

  // An empty lock request is enough to set the limit again. Her limit of 5 is in seconds, so 5001
  // milliseconds take her just past it. She has a log and two other members are active, so she
  // ends up dead and not released.
  ASSERT_EQ(lock(anna, {}, 5), LMSTAT_OK);
  zptest::advanceClock(5001);
  lockEngineTick(ctx);
  EXPECT_EQ(ctx->users[anna].state, USER_DEAD) << "ended by its read hold limit";
}

class SetLogBody : public Recovery, public ::testing::WithParamInterface<BadBody> {};

TEST_P(SetLogBody, IsRefusedAndKeepsTheOldLogAndHoldLimits) {
  const BadBody& c = GetParam();
  ASSERT_EQ(setLog(anna, kAnnaLog), LMSTAT_OK);
  // The limits are set after the log, because registering a log clears them. In the other order
  // the checks for 5 and 7 below would find 0.
  ASSERT_EQ(lock(anna, {}, 5, 7), LMSTAT_OK);
  replies.clear();
  sendRaw(anna, kAnna, LMSG_SET_LOG, c.body, c.sent());
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].status, LMSTAT_REFUSED);
  EXPECT_TRUE(replies[0].body.empty());
  const LockMgrUser& a = ctx->users[anna];
  EXPECT_EQ(a.logName, nameLookup(&ctx->names, kAnnaLog));
  EXPECT_EQ(references(kAnnaLog), 1);
  EXPECT_EQ(a.readHoldLimit, 5);
  EXPECT_EQ(a.writeHoldLimit, 7);
}

// A path and its NUL have to fit into the 48 bytes of the hand-over body, so 48 characters is the
// first length that is too long. The cut body sends 8 bytes, "C:\db\be", which hold no NUL to end
// the path.
INSTANTIATE_TEST_SUITE_P(
    Paths, SetLogBody,
    ::testing::Values(BadBody{"Of48Characters", Body().text(logPathOf(48)), -1},
                      BadBody{"Of255Characters", Body().text(logPathOf(255)), -1},
                      BadBody{"Empty", Body().text(""), -1},
                      BadBody{"CutBeforeItsNul", Body().text(kBertLog), 8},
                      BadBody{"NoBody", Body(), 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Recovery, ALogPathOf47CharactersIsHandedOverWhole) {
  // The longest path that fits: 8 characters for the directory, 35 for the name and 4 for the
  // extension make 47, and the NUL takes the last byte.
  const std::string path = logPathOf(47);
  ASSERT_EQ(path.size(), 47u);
  ASSERT_EQ(setLog(anna, path), LMSTAT_OK);
  connectionLost(ctx, anna);
  replies.clear();
  sendFromSlot(bert, LMSG_OPEN_FILES, openBody({kOther}));
  ASSERT_EQ(lastStatus(), LMSTAT_RECOVER);
  ASSERT_EQ(lastReply().body.size(), 48u);
  EXPECT_EQ(readText(lastReply().body, 0, 48), path);
  EXPECT_EQ(lastReply().body[47], 0);
}

TEST_F(Recovery, ClearLogDropsTheRegistrationSoTheUserIsReleasedWhenItEnds) {
  const std::vector<int16_t> files = openAll(anna, {kShared});
  ASSERT_EQ(lock(anna, {{files[0], 'w'}}), LMSTAT_OK);
  ASSERT_EQ(setLog(anna, kAnnaLog), LMSTAT_OK);
  replies.clear();
  EXPECT_EQ(ask(anna, LMSG_CLEAR_LOG), LMSTAT_OK);
  EXPECT_TRUE(lastReply().body.empty());
  EXPECT_EQ(ctx->users[anna].logName, -1);
  EXPECT_EQ(references(kAnnaLog), 0);

  // The same loss that leaves her dead when she has a log releases her slot here, and the group
  // stays normal as there is nothing to recover.
  connectionLost(ctx, anna);
  EXPECT_EQ(ctx->users[anna].userId[0], '\0');
  EXPECT_EQ(groupOf(bert).state, GROUP_NORMAL);
}

TEST_F(Recovery, ClearLogWithoutALogIsAnsweredAndChangesNothing) {
  ASSERT_EQ(setLog(bert, kBertLog), LMSTAT_OK);
  ASSERT_EQ(lock(anna, {}, 5, 7), LMSTAT_OK);
  replies.clear();
  EXPECT_EQ(ask(anna, LMSG_CLEAR_LOG), LMSTAT_OK);
  EXPECT_EQ(ctx->users[anna].logName, -1);
  // Without a log to clear, the hold limits stay as they were.
  EXPECT_EQ(ctx->users[anna].readHoldLimit, 5);
  EXPECT_EQ(references(kBertLog), 1);
}

}  // namespace
