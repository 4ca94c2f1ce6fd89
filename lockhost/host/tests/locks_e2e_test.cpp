// Lock requests through lockhost.exe with real clients: a group's initialisation, a 'w' lock
// contended by two clients, waits that end in a grant or a time-out.
#include <optional>
#include <string>
#include <vector>

#include "protocol_bodies.h"

namespace {

using lme2e::ChildClient;
using lme2e::GrantEntry;
using lme2e::readGrant;
using lme2e::Reply;
using lme2e::Session;

constexpr const char* kFile = "C:\\shared\\db\\orders.dat";

using LocksTest = lme2e::ProtocolTest;

// The first login succeeds and leaves the group initialising, so the second client is refused
// until the first sends LMSG_RECOVERY_DONE. The same login and the same lock are tried before and
// after that message, so the change in status can only come from it.
TEST_F(LocksTest, GroupOpensToOthersWhenItsFirstUserEndsTheInitialisation) {
  Session& first = connect("Astrid");
  Session& second = connect("Bjorn");
  EXPECT_EQ(first.login(kGroup).status, LMSTAT_OK);
  EXPECT_EQ(second.login(kGroup).status, LMSTAT_REFUSED);

  // Opens pass for the initialising user, locks do not.
  int16_t file = open(first, kFile);
  ASSERT_GE(file, 0);
  EXPECT_EQ(lockW(first, file).status, LMSTAT_REFUSED);

  Reply done = first.send(LMSG_RECOVERY_DONE);
  EXPECT_EQ(done.status, LMSTAT_OK);
  EXPECT_TRUE(done.body.empty());
  EXPECT_TRUE(grantedCounter(lockW(first, file), file));

  ASSERT_EQ(second.login(kGroup).status, LMSTAT_OK);
  Reply opened = second.send(LMSG_OPEN_FILES, lme2e::openBody({kFile}));
  ASSERT_EQ(opened.status, LMSTAT_OK);
  // The second client opens the same path and must get the number the first one got; the user
  // count of 2 covers both clients.
  std::optional<lme2e::OpenReply> reply = lme2e::readOpenReply(opened.body, 1);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->userCount, 2);
  EXPECT_EQ(reply->files, std::vector<int16_t>{file});
}

// How the holder of the 'w' lock lets it go while another client waits for it.
enum class LetGo { Frees, DropsItsConnection, ProcessKilled, KilledByUserId };

struct LetGoCase {
  const char* what;
  LetGo how;
};
void PrintTo(const LetGoCase& c, std::ostream* os) { *os << c.what; }

// Each way of letting go runs through the same test body; only the set-up of the holder and the
// release step differ.
class HolderLetsGo : public LocksTest, public testing::WithParamInterface<LetGoCase> {};

TEST_P(HolderLetsGo, AndTheWaiterIsGrantedWithTheFilesCounter) {
  const LetGo how = GetParam().how;
  const std::string holderId = "Holder";
  // The waiter joins before the holder, which puts it in slot 0; the check of firstLocker at the
  // end relies on this order.
  Session& waiter = firstMember("Waiter");
  int16_t file = open(waiter, kFile);
  ASSERT_GE(file, 0);

  // A holder that is to die runs in a child process, forked before any request thread.
  std::optional<ChildClient> child;
  // Stays null when the holder is a child process; the steps below that use it belong to the other
  // cases.
  Session* holder = nullptr;
  std::optional<int32_t> held;
  if (how == LetGo::ProcessKilled) {
    child.emplace(lm->identifier, holderId, [&](Session& s) -> std::optional<int32_t> {
      if (s.login(kGroup).status != LMSTAT_OK) return std::nullopt;
      Reply opened = s.send(LMSG_OPEN_FILES, lme2e::openBody({kFile}));
      std::optional<lme2e::OpenReply> reply = lme2e::readOpenReply(opened.body, 1);
      // The child must have been given the waiter's file number, or the two would not contend for
      // one lock. A failed step returns no value in place of the counter.
      if (opened.status != LMSTAT_OK || !reply || reply->files[0] != file) return std::nullopt;
      return grantedCounter(lockW(s, file), file);
    });
    held = child->ready();
  } else {
    holder = &member(holderId);
    ASSERT_EQ(open(*holder, kFile), file);
    held = grantedCounter(lockW(*holder, file), file);
  }
  ASSERT_TRUE(held) << "the holder's 'w' lock was not granted";
  // The grant raised the counter; a release does not.
  const int32_t counter = *held + 1;

  // The request has to be waiting before the holder lets go; otherwise it would find a free file
  // and no handover would be tested.
  ASSERT_TRUE(startWaiting(waiter, file));
  EXPECT_FALSE(waiter.answered());

  switch (how) {
    case LetGo::Frees: {
      Reply freed = holder->send(LMSG_FREE, lme2e::fileListBody({file}));
      EXPECT_EQ(freed.status, LMSTAT_OK);
      // A grant carries the counter from before its own raise: if the holder was granted with 5,
      // the answer to its free shows 6, and the waiter's grant shows 6 too.
      EXPECT_EQ(readGrant(freed.body), (std::vector<GrantEntry>{{file, counter}}));
      break;
    }
    case LetGo::DropsItsConnection:
      holder->drop();
      break;
    case LetGo::ProcessKilled:
      EXPECT_TRUE(child->kill());
      break;
    case LetGo::KilledByUserId: {
      // The killer only connects and never logs in; the kill names the holder by its user id, not
      // by a slot or connection.
      Session& killer = connect("Killer");
      Reply killed = killer.send(LMSG_KILL_USER, lme2e::textBody(holderId));
      EXPECT_EQ(killed.status, LMSTAT_OK);
      EXPECT_TRUE(killed.body.empty());
      break;
    }
  }

  std::optional<Reply> granted = waiter.finish();
  ASSERT_TRUE(granted) << "the waiter got no answer";
  EXPECT_EQ(grantedCounter(*granted, file), counter);

  std::optional<lme2e::Overview> o = overview(kMaxUsers, 1);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->files[0].lockState, 'w');
  // One locker, in the waiter's slot, shows that the holder's lock is gone and was not merely
  // joined by a second one.
  EXPECT_EQ(o->files[0].lockers, 1);
  EXPECT_EQ(o->files[0].firstLocker, 0) << "the waiter, in slot 0, holds it";
  // A holder that frees the file stays logged in; in the other three cases it must have vanished
  // from the user list.
  EXPECT_EQ(lme2e::findUser(*o, holderId) != nullptr, how == LetGo::Frees);
  if (how == LetGo::KilledByUserId) {
    // The lock manager hung up on the killed user.
    EXPECT_NE(holder->send(LMSG_PROBE).transport, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Locks, HolderLetsGo,
                         testing::Values(LetGoCase{"Frees", LetGo::Frees},
                                         LetGoCase{"DropsItsConnection", LetGo::DropsItsConnection},
                                         LetGoCase{"ProcessKilled", LetGo::ProcessKilled},
                                         LetGoCase{"KilledByUserId", LetGo::KilledByUserId}));

// The holder keeps its lock throughout the wait, so the waiter's request can end only by time-out.
// The overview must then show the request gone and the lock untouched, and a later request must
// succeed.
TEST_F(LocksTest, WaiterTimesOutAfterItsTimeoutAndLeavesNothingQueued) {
  Session& holder = firstMember("Holder");
  Session& waiter = member("Waiter");
  int16_t file = open(holder, kFile);
  ASSERT_GE(file, 0);
  ASSERT_EQ(open(waiter, kFile), file);
  std::optional<int32_t> held = grantedCounter(lockW(holder, file), file);
  ASSERT_TRUE(held);

  // Set by the waiter on its own session, after the holder already has its lock.
  Reply set = waiter.send(LMSG_SET_TIMEOUT, lme2e::timeoutBody(1));
  EXPECT_EQ(set.status, LMSTAT_OK);
  EXPECT_TRUE(set.body.empty());
  // Unlike the waits started in the background above, this call returns only with the answer, so
  // the test itself sits through the time-out.
  Reply timedOut = lockW(waiter, file);
  ASSERT_EQ(timedOut.transport, 0);
  EXPECT_EQ(timedOut.status, LMSTAT_TIMEOUT);
  EXPECT_TRUE(timedOut.body.empty());

  std::optional<lme2e::Overview> o = overview(kMaxUsers, 1);
  ASSERT_TRUE(o);
  const lme2e::OverviewUser* w = lme2e::findUser(*o, "Waiter");
  ASSERT_NE(w, nullptr);
  // Nothing pending for the user and no queue head on the file: the expired request has left both
  // places and remains only in the count of timed-out items.
  EXPECT_EQ(w->pendingItems, 0);
  EXPECT_EQ(o->timedOutItems, 1);
  EXPECT_EQ(o->files[0].queueHead, -1);
  EXPECT_EQ(o->files[0].lockState, 'w');

  // Once the holder frees the file the next request is granted at once.
  EXPECT_EQ(holder.send(LMSG_FREE, lme2e::fileListBody({file})).status, LMSTAT_OK);
  // One above the holder's value, not two: the request that timed out did not raise the counter.
  EXPECT_EQ(grantedCounter(lockW(waiter, file), file), *held + 1);
}

}  // namespace
