// Group recovery and status queries through lockhost.exe with real clients.
#include <optional>
#include <string>
#include <vector>

#include "protocol_bodies.h"

namespace {

using lme2e::ChildClient;
using lme2e::GrantEntry;
using lme2e::padded;
using lme2e::readGrant;
using lme2e::Reply;
using lme2e::Session;

constexpr const char* kFile = "C:\\shared\\db\\orders.dat";
// The handover reply carries this path in full, while the status overview shows just its last
// part, "alva.log".
constexpr const char* kLog = "C:\\shared\\db\\logs\\alva.log";

using RecoveryTest = lme2e::ProtocolTest;

// Alva takes the lock on a client of her own that can be killed, while Bodil and Dagny stay logged
// in here. Bodil becomes the recoverer merely by asking for a lock first after the death; Dagny
// shows what the rest of the group sees meanwhile.
TEST_F(RecoveryTest, MemberThatDiesHoldingWithALogIsRecoveredByAnother) {
  Session& recoverer = firstMember("Bodil");
  Session& third = member("Dagny");
  int16_t file = open(recoverer, kFile);
  ASSERT_GE(file, 0);
  // Members of one group get the same number for the same path, so one file variable serves all
  // three clients.
  ASSERT_EQ(open(third, kFile), file);

  // The log is set before the file is opened and locked, since its path is what the recoverer must
  // receive later. The lambda yields the counter of Alva's grant, or nullopt as soon as a step
  // fails, and ready() passes that on to the test.
  ChildClient dying(lm->identifier, "Alva", [&](Session& s) -> std::optional<int32_t> {
    if (s.login(kGroup).status != LMSTAT_OK ||
        s.send(LMSG_SET_LOG, lme2e::textBody(kLog)).status != LMSTAT_OK)
      return std::nullopt;
    Reply opened = s.send(LMSG_OPEN_FILES, lme2e::openBody({kFile}));
    std::optional<lme2e::OpenReply> o = lme2e::readOpenReply(opened.body, 1);
    if (opened.status != LMSTAT_OK || !o || o->files[0] != file) return std::nullopt;
    return grantedCounter(lockW(s, file), file);
  });
  std::optional<int32_t> held = dying.ready();
  ASSERT_TRUE(held) << "Alva's 'w' lock was not granted";
  std::optional<lme2e::Overview> before = overview(kMaxUsers, 1);
  ASSERT_TRUE(before);
  ASSERT_NE(lme2e::findUser(*before, "Alva"), nullptr);
  EXPECT_EQ(lme2e::findUser(*before, "Alva")->state, USER_ACTIVE);
  ASSERT_TRUE(dying.kill());
  // The death shows up in the overview after a delay, so the test polls for USER_DEAD. A lock
  // request sent earlier could still meet Alva as an active holder.
  ASSERT_TRUE(
      waitForUser("Alva", [](const lme2e::OverviewUser& u) { return u.state == USER_DEAD; }));

  // The next lock request of a member hands the dead user's log over instead.
  Reply handed = lockW(recoverer, file);
  // The request reached the service and was answered, but the lock was not granted: after the
  // recovery Bodil has to ask for it again.
  ASSERT_EQ(handed.transport, 0);
  EXPECT_EQ(handed.status, LMSTAT_RECOVER);
  // The body has a fixed 48 bytes. Reading it as a C string stops at the first NUL, so the 26
  // characters of the path are compared and the bytes behind them are not.
  ASSERT_EQ(handed.body.size(), 48u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(handed.body.data())), kLog);

  // While the recovery runs, every open and lock of the group is refused, the recoverer's too.
  EXPECT_EQ(lockW(third, file).status, LMSTAT_REFUSED);
  EXPECT_EQ(third.send(LMSG_OPEN_FILES, lme2e::openBody({kFile})).status, LMSTAT_REFUSED);
  EXPECT_EQ(recoverer.send(LMSG_LOCK, lme2e::lockBody({{file, 'r'}})).status, LMSTAT_REFUSED);
  EXPECT_EQ(recoverer.send(LMSG_OPEN_FILES, lme2e::openBody({kFile})).status, LMSTAT_REFUSED);

  std::optional<lme2e::Overview> during = overview(kMaxUsers, 1);
  ASSERT_TRUE(during);
  const lme2e::OverviewUser* alva = lme2e::findUser(*during, "Alva");
  ASSERT_NE(alva, nullptr);
  EXPECT_EQ(alva->state, USER_RECOVERING);
  EXPECT_EQ(alva->logShort, padded("alva.log", 256));
  const lme2e::OverviewUser* bodil = lme2e::findUser(*during, "Bodil");
  ASSERT_NE(bodil, nullptr);
  // recoveryTarget is an index into the overview's user entries, which the pointer difference
  // yields for Alva. Both pointers must come from the same overview.
  EXPECT_EQ(bodil->recoveryTarget, alva - during->users.data());
  // The dead user's write lock stays on the file until the recovery is reported done.
  EXPECT_EQ(during->files[0].lockState, 'w');

  Reply done = recoverer.send(LMSG_RECOVERY_DONE);
  EXPECT_EQ(done.status, LMSTAT_OK);
  EXPECT_TRUE(done.body.empty());

  // Alva's lock is released and her file closed, so her slot is freed.
  std::optional<lme2e::Overview> after = overview(kMaxUsers, 1);
  ASSERT_TRUE(after);
  EXPECT_EQ(lme2e::findUser(*after, "Alva"), nullptr);
  ASSERT_NE(lme2e::findUser(*after, "Bodil"), nullptr);
  EXPECT_EQ(lme2e::findUser(*after, "Bodil")->recoveryTarget, -1);
  EXPECT_EQ(after->files[0].lockState, 'f');
  EXPECT_EQ(after->files[0].lockers, 0);

  // Locks are granted again, in turn.
  const int32_t counter = *held + 1;
  // The counter goes on from Alva's grant: if hers was 5, Bodil gets 6 and Dagny 7. Neither the
  // handover nor the refused requests used up a number.
  Reply granted = lockW(recoverer, file);
  EXPECT_EQ(granted.status, LMSTAT_OK);
  EXPECT_EQ(readGrant(granted.body), (std::vector<GrantEntry>{{file, counter}}));
  // Dagny's request must be queued before Bodil frees the file, so that the release itself is what
  // grants it; finish() then collects the late reply.
  ASSERT_TRUE(startWaiting(third, file));
  EXPECT_EQ(recoverer.send(LMSG_FREE, lme2e::fileListBody({file})).status, LMSTAT_OK);
  std::optional<Reply> next = third.finish();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status, LMSTAT_OK);
  EXPECT_EQ(readGrant(next->body), (std::vector<GrantEntry>{{file, counter + 1}}));
}

TEST_F(RecoveryTest, StatusFromAConnectionThatNeverLoggedInReadsUsersFilesAndQueue) {
  // The overview keeps "Sigrunn-Halvorse", which fills all 16 bytes.
  const std::string longId = "Sigrunn-Halvorsen-20";  // 20 characters: cut to 16, no NUL
  const std::string a = "C:\\shared\\db\\a.dat", b = "C:\\shared\\db\\b.dat";
  Session& ingrid = firstMember("Ingrid");
  Session& waiter = member(longId);
  EXPECT_EQ(ingrid.send(LMSG_SET_LOG, lme2e::textBody("C:\\shared\\db\\logs\\ingrid.log")).status,
            LMSTAT_OK);
  for (Session* s : {&ingrid, &waiter}) {
    Reply opened = s->send(LMSG_OPEN_FILES, lme2e::openBody({a, b}));
    ASSERT_EQ(opened.status, LMSTAT_OK);
    std::optional<lme2e::OpenReply> files = lme2e::readOpenReply(opened.body, 2);
    ASSERT_TRUE(files);
    // Files are numbered from 0 in the order they were opened, which the file rows below rely on.
    ASSERT_EQ(files->files, (std::vector<int16_t>{0, 1}));
  }
  EXPECT_EQ(lockW(ingrid, 0).status, LMSTAT_OK);
  // Ingrid's write lock blocks this request, which gives the overview one pending item and one
  // queue entry to show.
  ASSERT_TRUE(startWaiting(waiter, 0));

  // Three entries of each kind against two users and two files in use.
  std::optional<lme2e::Overview> o = overview(3, 3, 2);
  ASSERT_TRUE(o) << "not an overview of 3 users, 3 files and 2 queue entries";
  EXPECT_EQ(o->reserved[0], 0);
  EXPECT_EQ(o->reserved[1], 0);
  EXPECT_EQ(o->grantedItems, 1);
  EXPECT_EQ(o->refusedItems, 0);
  EXPECT_EQ(o->timedOutItems, 0);

  struct UserRow {
    std::string id, logShort;
    int16_t pending, state, recoveryTarget;
  };
  // The rows follow login order. The third slot is unused and reads "empty" with state 0, and the
  // waiter's log is blank because none was set.
  const UserRow users[] = {{padded("Ingrid", 16), padded("ingrid.log", 256), 0, USER_ACTIVE, -1},
                           {longId.substr(0, 16), padded("", 256), 1, USER_ACTIVE, -1},
                           {padded("empty", 16), padded("", 256), 0, 0, -1}};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE("user entry " + std::to_string(i));
    EXPECT_EQ(o->users[i].id, users[i].id);
    EXPECT_EQ(o->users[i].logShort, users[i].logShort);
    EXPECT_EQ(o->users[i].pendingItems, users[i].pending);
    // The waiter's seconds depend on timing, so just the users with nothing pending are checked
    // for 0.
    if (users[i].pending == 0) {
      EXPECT_EQ(o->users[i].secondsWaiting, 0);
    }
    EXPECT_EQ(o->users[i].state, users[i].state);
    EXPECT_EQ(o->users[i].recoveryTarget, users[i].recoveryTarget);
    EXPECT_EQ(o->users[i].reserved, 0);
  }

  struct FileRow {
    std::string path;
    int16_t lockState, lockers, firstLocker, queueHead;
  };
  // firstLocker is a user index: 0 is Ingrid on the first file, and kMaxUsers means nobody on the
  // second. The unused third slot holds 0 there instead. queueHead points into the queue entries,
  // with -1 for no waiter.
  const FileRow fileRows[] = {{padded(a, 256), 'w', 1, 0, 0},
                              {padded(b, 256), 'f', 0, kMaxUsers, -1},
                              {padded("empty", 256), 'f', 0, 0, -1}};
  for (size_t j = 0; j < 3; ++j) {
    SCOPED_TRACE("file entry " + std::to_string(j));
    EXPECT_EQ(o->files[j].path, fileRows[j].path);
    EXPECT_EQ(o->files[j].lockState, fileRows[j].lockState);
    EXPECT_EQ(o->files[j].lockers, fileRows[j].lockers);
    EXPECT_EQ(o->files[j].firstLocker, fileRows[j].firstLocker);
    EXPECT_EQ(o->files[j].queueHead, fileRows[j].queueHead);
  }

  // Raw entries: entry 0, given back after Ingrid's grant, now holds the waiter's request; entry
  // 1 is as the engine was created.
  const lme2e::QueueEntry queue[] = {{'w', 1, -1}, {'f', -1, 2}};
  for (size_t q = 0; q < 2; ++q) {
    SCOPED_TRACE("queue entry " + std::to_string(q));
    EXPECT_EQ(o->queue[q].type, queue[q].type);
    EXPECT_EQ(o->queue[q].user, queue[q].user);
    EXPECT_EQ(o->queue[q].next, queue[q].next);
  }

  // Freeing the file grants the waiter's queued request, which raises grantedItems from 1 to the 2
  // expected at the end.
  EXPECT_EQ(ingrid.send(LMSG_FREE, lme2e::fileListBody({0})).status, LMSTAT_OK);
  std::optional<Reply> granted = waiter.finish();
  ASSERT_TRUE(granted);
  EXPECT_EQ(granted->status, LMSTAT_OK);

  // With no entries asked for, the header alone.
  std::optional<lme2e::Overview> header = overview(0, 0, 0);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->grantedItems, 2);
}

}  // namespace
