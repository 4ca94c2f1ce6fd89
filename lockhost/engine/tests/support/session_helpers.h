// Engine tests that log users in and open files through the messages themselves.
#ifndef LOCKHOST_TESTS_SESSION_HELPERS_H
#define LOCKHOST_TESTS_SESSION_HELPERS_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/engine_fixture.h"

// One front-coded name as it travels: the count byte and the text that follows it.
struct CodedName {
  int8_t keep;
  std::string suffix;
};

Body loginBody(std::string_view id, std::string_view groupPath);
// Codes each name against the previous one, keeping the characters they share.
Body openBody(const std::vector<std::string>& paths, int16_t mode = 0);
Body openBodyCoded(const std::vector<CodedName>& names, int16_t mode = 0);
Body notifyBody(std::string_view logPath, int16_t value, std::string_view data);

class SessionTest : public EngineTest {
 protected:
  static constexpr const char* kGroup = "C:\\db\\";
  // A connection that never logs in.
  static constexpr int32_t kAdminConn = 30;

  void SetUp() override;

  // LMSG_LOGIN from `conn`; the user's slot, or -1 when the login was not answered LMSTAT_OK.
  int32_t login(int32_t conn, std::string_view id, std::string_view group = kGroup);
  // A login whose group has ended its initialisation.
  int32_t loginReady(int32_t conn, std::string_view id, std::string_view group = kGroup);
  void setGroupNormal(int32_t slot);
  LockMgrGroup& groupOf(int32_t slot) { return ctx->groups[ctx->users[slot].group]; }

  // LMSG_OPEN_FILES; the file numbers of the reply, empty when it was not LMSTAT_OK.
  std::vector<int16_t> open(int32_t slot, const std::vector<std::string>& paths,
                            int16_t mode = 0);
  void close(int32_t slot, const std::vector<int16_t>& files);
  // Registers a log path through LMSG_LOG_NOTIFY (nobody waits); expects LMSTAT_OK.
  void registerLog(int32_t slot, std::string_view path);
  // LMSG_KILL_USER, sent by a connection without a user.
  void kill(std::string_view id, int32_t from = kAdminConn);

  int32_t lastStatus() const { return lastReply().status; }
  bool isOpen(int32_t slot, int32_t file) const {
    return bitmapTest(ctx->users[slot].openFiles, file);
  }
  bool holdsLock(int32_t slot, int32_t file) const {
    return bitmapTest(ctx->users[slot].lockedFiles, file);
  }
  // References the name table holds on a path; 0 when it is not interned.
  int32_t references(const char* path);
};

#endif
