/*
 * Sets up users and open files directly in the engine's tables, then sends lock, free and token
 * messages through the normal dispatch and reads the results. Users must be added before files,
 * because addFiles opens each file for the users already present. The set-up keeps paired bitmaps
 * and counts in step, so the whole-engine check still holds at the end of a test. Replies are
 * matched to users through connOf, which maps slot 3 to connection 103.
 */
#include "support/lock_setup.h"

#include <cstdio>

#include "engine_invariants.h"
#include "zp_test_double.h"

std::string describeQueue(const LockMgrContext* ctx, int32_t file) {
  std::string out;
  int steps = 0;
  for (int16_t e = ctx->files[file].queueHead; e != -1; e = ctx->queue[e].next) {
    // A list without a cycle cannot be longer than the entry table, so one step more proves that
    // an entry repeats.
    if (++steps > ctx->maxQueueEntries) return out + " <cycle>";
    if (!out.empty()) out += ' ';
    out += char(ctx->queue[e].type);
    out += '(' + std::to_string(ctx->queue[e].user) + ')';
  }
  return out;
}

int32_t freeEntryCount(const LockMgrContext* ctx) {
  int32_t n = 0;
  // A cycle ends the count at maxQueueEntries + 1, a value that no intact free list can give.
  for (int16_t e = ctx->freeQueueHead; e != -1 && n <= ctx->maxQueueEntries;
       e = ctx->queue[e].next)
    ++n;
  return n;
}

std::vector<GrantEntry> grantEntries(const SentReply& reply) {
  std::vector<GrantEntry> out;
  const int32_t k = read32(reply.body, 0);
  // A 4-byte count and 8 bytes per entry: two entries make 20 bytes.
  EXPECT_EQ(reply.body.size(), size_t(8 * k + 4)) << "grant body length";
  // Entry i ends at byte 8 * i + 12, so a count larger than the body really holds stops at the
  // last whole entry.
  for (int32_t i = 0; i < k && size_t(8 * i + 12) <= reply.body.size(); ++i)
    out.push_back({read32(reply.body, 4 + 8 * size_t(i)), read32(reply.body, 8 + 8 * size_t(i))});
  return out;
}

Body lockBody(const std::vector<LockItem>& items, int32_t readHold, int32_t writeHold) {
  Body b;
  // The header takes 12 bytes and each item 4, so a request for two files has 20 bytes.
  b.i16(int16_t(items.size())).i16(0).i32(readHold).i32(writeHold);
  for (const LockItem& it : items) b.i16(it.file).i16(int16_t(it.type));
  return b;
}

void LockTest::SetUp() {
  EngineTest::SetUp();
  // A lock request waits for a clock other than 0.
  zptest::setClock(5000);
}

void LockTest::TearDown() {
  // placeUser and placeFile switch off the base fixture's check, so it is run here while the
  // engine still exists.
  if (ctx != nullptr) {
    EXPECT_EQ(checkEngineInvariants(ctx), "");
  }
  EngineTest::TearDown();
}

void LockTest::addUser(int32_t slot, int16_t state) {
  char id[16];
  std::snprintf(id, sizeof id, "user%d", slot);
  const bool gone = state == USER_DEAD || state == USER_ZOMBIE || state == USER_RECOVERING;
  placeUser(slot, id, gone ? 0 : connOf(slot), state);
  // Every user joins one group in its normal state, so the recovery gate lets requests through.
  LockMgrGroup& g = ctx->groups[0];
  // A name of -1 marks a free group slot. The first user creates group 0 and later ones join it;
  // adding the same slot twice would count that user twice.
  if (g.name == -1) {
    g.name = nameIntern(&ctx->names, "c:\\db");
    EXPECT_GE(g.name, 0);
    g.state = GROUP_NORMAL;
    ctx->groupsInUse = 1;
  }
  ctx->users[slot].group = 0;
  ++g.userCount;
}

void LockTest::addUsers(int32_t count) {
  for (int32_t u = 0; u < count; ++u) addUser(u);
}

void LockTest::open(int32_t file, int32_t user) {
  char path[48];
  std::snprintf(path, sizeof path, "c:\\db\\file%d.dat", file);
  // One name reference per opener.
  placeFile(file, path);
  // Openers are kept both per file and per user, and the two bits have to be set together.
  bitmapSet(ctx->files[file].openers, user);
  bitmapSet(ctx->users[user].openFiles, file);
}

void LockTest::addFiles(int32_t count) {
  for (int32_t f = 0; f < count; ++f)
    for (int32_t u = 0; u < ctx->usersInUse; ++u)
      if (ctx->users[u].userId[0] != '\0') open(f, u);
}

void LockTest::lock(int32_t user, const std::vector<LockItem>& items, int32_t readHold,
                    int32_t writeHold) {
  sendFromSlot(user, LMSG_LOCK, lockBody(items, readHold, writeHold));
}

void LockTest::freeFiles(int32_t user, const std::vector<int16_t>& files) {
  sendFromSlot(user, LMSG_FREE, fileListBody(files));
}

void LockTest::releaseToken(int32_t user, int16_t file) {
  Body b;
  b.i16(file);
  sendFromSlot(user, LMSG_RELEASE_TOKEN, b);
}

std::vector<SentReply> LockTest::take(int32_t user) {
  std::vector<SentReply> mine, rest;
  // Both halves keep the order in which the replies were sent.
  for (SentReply& r : replies) (r.conn == connOf(user) ? mine : rest).push_back(std::move(r));
  replies = std::move(rest);
  return mine;
}

SentReply LockTest::takeOne(int32_t user) {
  std::vector<SentReply> mine = take(user);
  EXPECT_EQ(mine.size(), 1u) << "replies to user " << user;
  // Without a reply the test has already failed; the placeholder lets the caller's checks run on.
  return mine.empty() ? SentReply{0, 1, {}} : mine.front();
}

// The lock is recorded on the file and on the user; a difference between the two fails the test.
bool LockTest::holds(int32_t user, int32_t file) const {
  const bool a = bitmapTest(ctx->files[file].lockers, user);
  const bool b = bitmapTest(ctx->users[user].lockedFiles, file);
  EXPECT_EQ(a, b) << "lock bits of user " << user << " on file " << file << " out of step";
  return a;
}
