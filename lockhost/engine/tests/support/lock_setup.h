// Lock-request tests on top of the shared engine fixture: users and open files set up directly
// in the tables, and builders and readers for lock, free and grant bodies.
#ifndef LOCKHOST_TESTS_LOCK_SETUP_H
#define LOCKHOST_TESTS_LOCK_SETUP_H

#include <cstdint>
#include <string>
#include <vector>

#include "support/engine_fixture.h"

struct LockItem {
  int16_t file;
  char type;
};

struct GrantEntry {
  int32_t file;
  int32_t counter;
  bool operator==(const GrantEntry&) const = default;
};

// "type(user)" per queue entry, head first, e.g. "z(2) R(3) w(1)".
std::string describeQueue(const LockMgrContext* ctx, int32_t file);
int32_t freeEntryCount(const LockMgrContext* ctx);
// The entries of a grant body; fails the test when the length does not match k.
std::vector<GrantEntry> grantEntries(const SentReply& reply);

Body lockBody(const std::vector<LockItem>& items, int32_t readHold = 0, int32_t writeHold = 0);

class LockTest : public EngineTest {
 protected:
  Limits limits() const override { return Limits{8, 16, 32}; }
  void SetUp() override;
  void TearDown() override;

  static int32_t connOf(int32_t slot) { return 100 + slot; }
  // A logged-in user in `slot`, in group 0; dead and zombie users have no connection.
  void addUser(int32_t slot, int16_t state = USER_ACTIVE);
  void addUsers(int32_t count);
  // Files 0 .. count - 1, each open for every user below usersInUse.
  void addFiles(int32_t count);
  void open(int32_t file, int32_t user);

  // Through lockEngineDispatch, as the host sends them.
  void lock(int32_t user, const std::vector<LockItem>& items, int32_t readHold = 0,
            int32_t writeHold = 0);
  void freeFiles(int32_t user, const std::vector<int16_t>& files);
  void releaseToken(int32_t user, int16_t file);

  // The replies sent to a user so far, taken out of `replies`.
  std::vector<SentReply> take(int32_t user);
  // The only reply sent to a user so far (taken); fails the test otherwise.
  SentReply takeOne(int32_t user);

  bool holds(int32_t user, int32_t file) const;
  char state(int32_t file) const { return char(ctx->files[file].lockState); }
  std::string queue(int32_t file) const { return describeQueue(ctx, file); }
  int32_t freeEntries() const { return freeEntryCount(ctx); }
};

#endif
