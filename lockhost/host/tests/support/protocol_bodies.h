// Lock manager protocol as a client speaks it, for end-to-end tests: request bodies, readers of
// reply bodies, a session on one connection with requests that wait on their own thread, and a
// client run in a child process that the test can kill.
#ifndef PROTOCOL_BODIES_H
#define PROTOCOL_BODIES_H

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../../../engine/lock_engine.h"
#include "lm_e2e.h"

namespace lme2e {

using Bytes = std::vector<unsigned char>;

// Little-endian fields of a body; 0 when the field does not fit in it.
int16_t int16At(const Bytes& body, size_t offset);
int32_t int32At(const Bytes& body, size_t offset);
// The raw bytes of a text field, NULs included; shorter when the body ends inside it.
std::string fieldAt(const Bytes& body, size_t offset, size_t width);
// `text` cut to `width` bytes and filled up with NULs: a text field as the server writes it.
std::string padded(std::string_view text, size_t width);

// LMSG_LOGIN: 2 unread bytes, the user id in an 80-byte field, the group path with its NUL.
Bytes loginBody(std::string_view userId, std::string_view groupPath);
// LMSG_OPEN_FILES: n, mode, then each name front-coded against the one before it.
Bytes openBody(const std::vector<std::string>& paths, int16_t mode = 0);

struct LockItem {
  int16_t file;
  char type;
};
// LMSG_LOCK: n, reserved, read and write hold limits, then (file, type) per item.
Bytes lockBody(const std::vector<LockItem>& items, int32_t readHold = 0, int32_t writeHold = 0);
// LMSG_FREE and LMSG_CLOSE_FILES: n, then the file numbers.
Bytes fileListBody(const std::vector<int16_t>& files);
// LMSG_SET_TIMEOUT: the lock-wait time-out in seconds.
Bytes timeoutBody(int16_t seconds);
// LMSG_KILL_USER and LMSG_SET_LOG: one text with its NUL.
Bytes textBody(std::string_view text);

// LMSG_STATUS, 34 bytes.
struct StatusRequest {
  int16_t subtype = 0;
  int16_t index = 0;
  std::string userId;
  int16_t queueEntries = 0;
  int16_t userEntries = 0;
  int16_t fileEntries = 0;
  int16_t groupEntries = 0;
};
Bytes statusBody(const StatusRequest& request);

// Reply to LMSG_OPEN_FILES: the group's user count, then one file number per name.
struct OpenReply {
  int16_t userCount;
  std::vector<int16_t> files;
};
std::optional<OpenReply> readOpenReply(const Bytes& body, size_t names);

// Grant body of LMSG_LOCK and LMSG_FREE replies: k, then (file, change counter) per entry.
struct GrantEntry {
  int32_t file;
  int32_t counter;
  bool operator==(const GrantEntry&) const = default;
};
// Null when the length is not 4 + 8·k.
std::optional<std::vector<GrantEntry>> readGrant(const Bytes& body);

// Reply of status subtype 1. Text fields keep their raw bytes (compare them with padded()).
struct OverviewUser {
  std::string id;        // 16 bytes
  std::string logShort;  // 256 bytes
  int32_t secondsWaiting;
  int16_t pendingItems;
  int16_t state;
  int16_t recoveryTarget;
  int16_t reserved;
};
struct OverviewFile {
  std::string path;  // 256 bytes
  int16_t lockState;
  int16_t lockers;
  int16_t firstLocker;
  int16_t queueHead;
};
struct QueueEntry {
  int16_t type;
  int16_t user;
  int16_t next;
};
struct Overview {
  int32_t reserved[2];
  int32_t grantedItems;
  int32_t refusedItems;
  int32_t timedOutItems;
  int32_t filesFreed;
  std::vector<OverviewUser> users;
  std::vector<OverviewFile> files;
  std::vector<QueueEntry> queue;
};
size_t overviewSize(size_t users, size_t files, size_t queueEntries);
// Null when the body is not exactly the size those counts give.
std::optional<Overview> readOverview(const Bytes& body, size_t users, size_t files,
                                     size_t queueEntries);
// The entry whose id field starts with `userId`, or null.
const OverviewUser* findUser(const Overview& overview, std::string_view userId);

// What one transaction brought back.
struct Reply {
  static constexpr int kNoAnswer = -2;
  int transport = -1;  // zpTransact's result; 0 when a reply came, kNoAnswer when none in time
  int32_t status = 0;
  Bytes body;
};

// One connection of a client. Each request runs on its own thread, so that a request the server
// never answers fails the test instead of hanging it: send() waits a bounded time, and a request
// started with start() waits until finish() collects it. The destructor waits for the last
// request, so a session whose request is unanswered must go after its service has stopped.
class Session {
 public:
  explicit Session(std::string userId) : userId_(std::move(userId)) {}
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // zpConnect under the session's user id; its status.
  int connect(const std::string& lockMgrName);
  // One request and its reply.
  Reply send(int32_t type, const Bytes& body = {});
  // LMSG_LOGIN with the session's user id.
  Reply login(std::string_view groupPath);

  void start(int32_t type, const Bytes& body);
  // True once the started request has its reply (or its connection ended).
  bool answered() const;
  // The started request's reply, or null when it does not come within the bound.
  std::optional<Reply> finish(std::chrono::milliseconds bound = kPatience);

  // Ends the connection without a word, as a client that crashes.
  void drop() { client_.close(); }
  const std::string& userId() const { return userId_; }

 private:
  Reply transact(int32_t type, const Bytes& body);

  std::string userId_;
  Client client_;
  std::future<Reply> pending_;
};

// A client run in a child process, so that it can die as a crashed client does. The child
// connects a session as `userId`, runs `steps` on it and hands their result to the parent (null:
// a step failed), then waits, connected, to be killed. Fork it while no request is under way.
class ChildClient {
 public:
  ChildClient(const std::string& lockMgrName, const std::string& userId,
              const std::function<std::optional<int32_t>(Session&)>& steps);
  ~ChildClient();
  ChildClient(const ChildClient&) = delete;
  ChildClient& operator=(const ChildClient&) = delete;

  // The result of the child's steps, or null when they failed or did not end within the bound.
  std::optional<int32_t> ready(std::chrono::milliseconds bound = kPatience);
  // SIGKILL, then reaps it; true when it ended by that signal.
  bool kill();

 private:
  pid_t pid_ = -1;
  int report_ = -1;
};

// A running lock manager and the sessions of its clients; the sessions go after the service has
// stopped, so that no request thread outlives its connection.
class ProtocolTest : public LockManagerTest {
 protected:
  static constexpr int16_t kMaxUsers = 8;
  static constexpr const char* kGroup = "C:\\shared\\db";

  void SetUp() override;

  // A connected session that has not logged in.
  Session& connect(const std::string& userId);
  // A logged-in member of the group.
  Session& member(const std::string& userId);
  // The group's first member, which ends the group's initialisation so that others may log in.
  Session& firstMember(const std::string& userId);
  // LMSG_OPEN_FILES of one path; the file number, or -1 when the open is not answered LMSTAT_OK.
  int16_t open(Session& session, const std::string& path);
  // LMSG_LOCK of one 'w' item.
  static Reply lockW(Session& session, int16_t file);
  // The change counter of a granted lock on `file` alone, or null.
  static std::optional<int32_t> grantedCounter(const Reply& reply, int16_t file);
  // Starts the waiter's 'w' request and returns once the lock manager has queued it.
  bool startWaiting(Session& waiter, int16_t file);
  // The overview from a connection that never logged in.
  std::optional<Overview> overview(size_t users, size_t files, size_t queueEntries = 0);
  // Polls the overview until the user's entry satisfies `until`.
  bool waitForUser(std::string_view userId, const std::function<bool(const OverviewUser&)>& until);
  // Polls until the user's lock request waits in a queue.
  bool waitUntilQueued(std::string_view userId);

  LockManager* lm = nullptr;
  std::vector<std::unique_ptr<Session>> sessions;

 private:
  Session* observer_ = nullptr;
};

}  // namespace lme2e

#endif
