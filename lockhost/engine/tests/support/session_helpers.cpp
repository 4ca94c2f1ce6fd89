/*
 * Builds message bodies and takes users through login, open, log registration and kill by sending
 * real messages, so the tables are filled by the engine's own handlers. Each helper compares the
 * replies before and after its message or reads the last one. A first login leaves its group
 * initialising, so loginReady sets the group to normal before other users can join.
 */
#include "support/session_helpers.h"

#include "zp_test_double.h"

Body loginBody(std::string_view id, std::string_view groupPath) {
  Body b;
  b.zeros(2).field(id, 80).text(groupPath);
  return b;
}

Body openBody(const std::vector<std::string>& paths, int16_t mode) {
  std::vector<CodedName> coded;
  std::string previous;
  for (const std::string& path : paths) {
    size_t keep = 0;
    // The shared length travels in a signed byte, hence the cap of 127. After C:\db\r.dat, the
    // path C:\db\w.dat is sent as 6 and "w.dat"; the first path has nothing before it and keeps 0.
    while (keep < previous.size() && keep < path.size() && keep < 127 &&
           previous[keep] == path[keep])
      ++keep;
    coded.push_back({int8_t(keep), path.substr(keep)});
    previous = path;
  }
  return openBodyCoded(coded, mode);
}

Body openBodyCoded(const std::vector<CodedName>& names, int16_t mode) {
  Body b;
  b.i16(int16_t(names.size())).i16(mode);
  for (const CodedName& name : names) b.i8(name.keep).text(name.suffix);
  return b;
}

Body notifyBody(std::string_view logPath, int16_t value, std::string_view data) {
  Body b;
  // A fixed part of 52 bytes comes before the data, so an empty notification is 52 bytes long.
  b.field(logPath, 48).i16(value).i16(int16_t(data.size())).bytes(data.data(), data.size());
  return b;
}

void SessionTest::SetUp() {
  EngineTest::SetUp();
  // A lock request waits for a clock other than 0.
  zptest::setClock(5000);
}

int32_t SessionTest::login(int32_t conn, std::string_view id, std::string_view group) {
  const size_t before = replies.size();
  sendFromConn(conn, LMSG_LOGIN, loginBody(id, group));
  // Exactly one new reply is accepted; none, or several, counts as a failed login.
  if (replies.size() != before + 1 || replies.back().status != LMSTAT_OK) return -1;
  return findUserByConn(ctx, conn);
}

int32_t SessionTest::loginReady(int32_t conn, std::string_view id, std::string_view group) {
  const int32_t slot = login(conn, id, group);
  if (slot >= 0) setGroupNormal(slot);
  return slot;
}

void SessionTest::setGroupNormal(int32_t slot) { groupOf(slot).state = GROUP_NORMAL; }

std::vector<int16_t> SessionTest::open(int32_t slot, const std::vector<std::string>& paths,
                                       int16_t mode) {
  const size_t before = replies.size();
  sendFromSlot(slot, LMSG_OPEN_FILES, openBody(paths, mode));
  std::vector<int16_t> files;
  // The first reply after the message is taken as the answer, since others may follow it in the
  // same dispatch.
  if (replies.size() <= before || replies[before].status != LMSTAT_OK) return files;
  const SentReply& reply = replies[before];
  EXPECT_EQ(reply.body.size(), 2 + 2 * paths.size());
  // The file numbers follow a 2-byte field, in the order of the paths: number i is at byte 2 + 2 *
  // i.
  for (size_t i = 0; i < paths.size(); ++i) files.push_back(read16(reply.body, 2 + 2 * i));
  return files;
}

void SessionTest::close(int32_t slot, const std::vector<int16_t>& files) {
  sendFromSlot(slot, LMSG_CLOSE_FILES, fileListBody(files));
}

void SessionTest::registerLog(int32_t slot, std::string_view path) {
  sendFromSlot(slot, LMSG_LOG_NOTIFY, notifyBody(path, 0, ""));
  EXPECT_EQ(lastStatus(), LMSTAT_OK) << "log " << path << " not registered";
}

void SessionTest::kill(std::string_view id, int32_t from) {
  sendFromConn(from, LMSG_KILL_USER, Body().text(id));
}

int32_t SessionTest::references(const char* path) {
  // A negative index means that the path is not interned, and must not be used on the node table.
  const int32_t index = nameLookup(&ctx->names, path);
  return index < 0 ? 0 : ctx->names.nodes[index].refCount;
}
