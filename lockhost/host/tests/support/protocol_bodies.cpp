/*
 * Encodes lock manager requests as byte vectors, decodes the replies, and drives client sessions
 * against a running service. The builders append fields low byte first; the structured readers
 * accept a body only when its length matches the expected counts, then pick fields by offset. A
 * session hands each body to its client on a separate thread and keeps the future until the reply
 * is collected. The child client runs such a session in a forked process and reports through a
 * pipe. The fixture starts the service, hands out sessions and polls the status overview to learn
 * when a request has reached the lock manager.
 */
#include "protocol_bodies.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace lme2e {

namespace {

// Only the low 16 bits of v are written: 0x1234 becomes 34 12, and -2 becomes FE FF.
void put16(Bytes& body, int32_t v) {
  body.push_back(static_cast<unsigned char>(v));
  body.push_back(static_cast<unsigned char>(static_cast<uint32_t>(v) >> 8));
}

void put32(Bytes& body, int32_t v) {
  for (int i = 0; i < 4; ++i)
    body.push_back(static_cast<unsigned char>(static_cast<uint32_t>(v) >> (8 * i)));
}

void putText(Bytes& body, std::string_view text) {
  body.insert(body.end(), text.begin(), text.end());
  body.push_back(0);
}

}  // namespace

int16_t int16At(const Bytes& body, size_t offset) {
  if (offset + 2 > body.size()) return 0;
  // The bytes join as an int, so FF FF gives 65535 first and the cast turns it into -1.
  return static_cast<int16_t>(body[offset] | body[offset + 1] << 8);
}

int32_t int32At(const Bytes& body, size_t offset) {
  if (offset + 4 > body.size()) return 0;
  uint32_t v = 0;
  // Goes from the highest byte down, so each shift makes room for the next lower one: 01 02 00 00
  // yields 513.
  for (int i = 3; i >= 0; --i) v = v << 8 | body[offset + i];
  return static_cast<int32_t>(v);
}

std::string fieldAt(const Bytes& body, size_t offset, size_t width) {
  // Must come before the subtraction below, which is unsigned and would wrap for an offset past
  // the end.
  if (offset >= body.size()) return {};
  size_t n = std::min(width, body.size() - offset);
  return std::string(reinterpret_cast<const char*>(body.data() + offset), n);
}

std::string padded(std::string_view text, size_t width) {
  // A text of width bytes or more fills the field completely and leaves no closing NUL.
  std::string field(text.substr(0, width));
  field.resize(width, '\0');
  return field;
}

Bytes loginBody(std::string_view userId, std::string_view groupPath) {
  Bytes body(2, 0);
  std::string id = padded(userId, 80);
  body.insert(body.end(), id.begin(), id.end());
  putText(body, groupPath);
  return body;
}

Bytes openBody(const std::vector<std::string>& paths, int16_t mode) {
  Bytes body;
  put16(body, static_cast<int16_t>(paths.size()));
  put16(body, mode);
  // A view into the previous element of paths, so the loop must iterate by reference; a copied
  // element would die and leave it dangling.
  std::string_view previous;
  for (const std::string& path : paths) {
    // The count byte is signed: at most 127 characters are kept.
    size_t keep = 0;
    while (keep < 127 && keep < previous.size() && keep < path.size() &&
           previous[keep] == path[keep])
      ++keep;
    // For C:\a\x.dat followed by C:\a\y.dat the second entry is the byte 5, then y.dat and its
    // NUL. The first name has nothing before it and gets 0.
    body.push_back(static_cast<unsigned char>(keep));
    putText(body, std::string_view(path).substr(keep));
    previous = path;
  }
  return body;
}

Bytes lockBody(const std::vector<LockItem>& items, int32_t readHold, int32_t writeHold) {
  Bytes body;
  put16(body, static_cast<int16_t>(items.size()));
  put16(body, 0);
  put32(body, readHold);
  put32(body, writeHold);
  for (const LockItem& item : items) {
    put16(body, item.file);
    // The type takes two bytes with the high one zero: 'w' is sent as 77 00.
    put16(body, static_cast<unsigned char>(item.type));
  }
  return body;
}

Bytes fileListBody(const std::vector<int16_t>& files) {
  Bytes body;
  put16(body, static_cast<int16_t>(files.size()));
  for (int16_t f : files) put16(body, f);
  return body;
}

Bytes timeoutBody(int16_t seconds) {
  Bytes body;
  put16(body, seconds);
  return body;
}

Bytes textBody(std::string_view text) {
  Bytes body;
  putText(body, text);
  return body;
}

Bytes statusBody(const StatusRequest& request) {
  Bytes body;
  put16(body, request.subtype);
  put16(body, request.index);
  std::string id = padded(request.userId, 16);
  body.insert(body.end(), id.begin(), id.end());
  // The layout is positional, so zero fields must be written too: this one covers offsets 20 to
  // 23, the counts follow at 24, 26 and 28, another zero at 30 and the group count at 32.
  put32(body, 0);
  put16(body, request.queueEntries);
  put16(body, request.userEntries);
  put16(body, request.fileEntries);
  put16(body, 0);
  put16(body, request.groupEntries);
  return body;
}

std::optional<OpenReply> readOpenReply(const Bytes& body, size_t names) {
  if (body.size() != 2 + 2 * names) return std::nullopt;
  OpenReply reply{int16At(body, 0), {}};
  for (size_t i = 0; i < names; ++i) reply.files.push_back(int16At(body, 2 + 2 * i));
  return reply;
}

std::optional<std::vector<GrantEntry>> readGrant(const Bytes& body) {
  if (body.size() < 4) return std::nullopt;
  int32_t k = int32At(body, 0);
  // The sign is tested before the cast, which would turn a negative k into a huge size. With k = 1
  // the body must be 12 bytes, the file at 4 and the counter at 8.
  if (k < 0 || body.size() != 4 + 8 * static_cast<size_t>(k)) return std::nullopt;
  std::vector<GrantEntry> entries;
  for (int32_t i = 0; i < k; ++i)
    entries.push_back({int32At(body, 4 + 8 * i), int32At(body, 8 + 8 * i)});
  return entries;
}

size_t overviewSize(size_t users, size_t files, size_t queueEntries) {
  // A user takes 16 + 256 + 4 + 4 * 2 = 284 bytes, a file 256 + 4 * 2 = 264 and a queue entry 3 *
  // 2 = 6. Eight users alone give 24 + 2272 = 2296.
  return 24 + 284 * users + 264 * files + 6 * queueEntries;
}

std::optional<Overview> readOverview(const Bytes& body, size_t users, size_t files,
                                     size_t queueEntries) {
  if (body.size() != overviewSize(users, files, queueEntries)) return std::nullopt;
  Overview o{};
  o.reserved[0] = int32At(body, 0);
  o.reserved[1] = int32At(body, 4);
  o.grantedItems = int32At(body, 8);
  o.refusedItems = int32At(body, 12);
  o.timedOutItems = int32At(body, 16);
  o.filesFreed = int32At(body, 20);
  // One running offset serves all three loops, so they must stay in the order users, files, queue.
  size_t at = 24;
  for (size_t i = 0; i < users; ++i, at += 284)
    o.users.push_back({fieldAt(body, at, 16), fieldAt(body, at + 16, 256), int32At(body, at + 272),
                       int16At(body, at + 276), int16At(body, at + 278), int16At(body, at + 280),
                       int16At(body, at + 282)});
  for (size_t j = 0; j < files; ++j, at += 264)
    o.files.push_back({fieldAt(body, at, 256), int16At(body, at + 256), int16At(body, at + 258),
                       int16At(body, at + 260), int16At(body, at + 262)});
  for (size_t q = 0; q < queueEntries; ++q, at += 6)
    o.queue.push_back({int16At(body, at), int16At(body, at + 2), int16At(body, at + 4)});
  return o;
}

const OverviewUser* findUser(const Overview& overview, std::string_view userId) {
  // The whole 16-byte field is compared, so "Wait" does not match "Waiter". The pointer returned
  // points into the overview and is valid only while that lives.
  std::string field = padded(userId, 16);
  for (const OverviewUser& user : overview.users)
    if (user.id == field) return &user;
  return nullptr;
}

Session::~Session() {
  // The request thread uses client_ through this, so it must end before the members are destroyed.
  if (pending_.valid()) pending_.wait();
}

int Session::connect(const std::string& lockMgrName) {
  return client_.connect(lockMgrName, userId_);
}

Reply Session::transact(int32_t type, const Bytes& body) {
  Reply reply;
  reply.transport = client_.transact(type, body, &reply.status, &reply.body);
  return reply;
}

Reply Session::send(int32_t type, const Bytes& body) {
  start(type, body);
  std::optional<Reply> reply = finish();
  if (reply) return *std::move(reply);
  Reply none;
  none.transport = Reply::kNoAnswer;
  return none;
}

Reply Session::login(std::string_view groupPath) {
  return send(LMSG_LOGIN, loginBody(userId_, groupPath));
}

void Session::start(int32_t type, const Bytes& body) {
  // The body is captured by value because the caller's may be a temporary. Collect the earlier
  // request with finish() first: the new thread starts at once on the same client_, while
  // assigning over an unfinished future blocks until its request ends.
  pending_ = std::async(std::launch::async, [this, type, body] { return transact(type, body); });
}

bool Session::answered() const {
  return pending_.valid() &&
         pending_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

std::optional<Reply> Session::finish(std::chrono::milliseconds bound) {
  // On a time-out the future is kept, so a later call can still collect the reply. After get() it
  // is no longer valid, and both finish() and answered() then report nothing.
  if (!pending_.valid() || pending_.wait_for(bound) != std::future_status::ready)
    return std::nullopt;
  return pending_.get();
}

ChildClient::ChildClient(const std::string& lockMgrName, const std::string& userId,
                         const std::function<std::optional<int32_t>(Session&)>& steps) {
  int fds[2];
  // On failure pid_ and report_ stay -1, which makes ready() return null and kill() return false.
  if (pipe(fds) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    // The parent's connections stay the parent's: a copy here would keep them open.
    ::close(fds[0]);
    // The write end moves to descriptor 3 so that one call can close everything from 4 up. If it
    // is 3 already, the close after dup2 would shut the pipe itself.
    if (fds[1] != 3) {
      dup2(fds[1], 3);
      ::close(fds[1]);
    }
    close_range(4, ~0U, 0);
    // Created only after the descriptors are closed, or its own connection would be closed with
    // them.
    Session session(userId);
    std::optional<int32_t> result;
    if (session.connect(lockMgrName) == 0) result = steps(session);
    // One flag byte, then the value in native byte order, as both ends run on the same machine.
    unsigned char message[5] = {static_cast<unsigned char>(result ? 1 : 0)};
    int32_t value = result.value_or(0);
    std::memcpy(message + 1, &value, sizeof value);
    (void)!write(3, message, sizeof message);
    // Never leaves the constructor: the session stays connected, and the child does not go on to
    // run the parent's test code.
    for (;;) pause();
  }
  ::close(fds[1]);
  if (pid_ < 0) {
    ::close(fds[0]);
    return;
  }
  report_ = fds[0];
}

ChildClient::~ChildClient() {
  kill();
  if (report_ >= 0) ::close(report_);
}

std::optional<int32_t> ChildClient::ready(std::chrono::milliseconds bound) {
  if (report_ < 0) return std::nullopt;
  unsigned char message[5];
  size_t got = 0;
  // A fixed deadline, so that partial reads and interrupted calls do not extend the total wait.
  auto until = std::chrono::steady_clock::now() + bound;
  while (got < sizeof message) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{report_, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    ssize_t n = read(report_, message + got, sizeof message - got);
    if (n < 0 && errno == EINTR) continue;
    // Zero means end of file: the child ended before its report was complete. This shows only
    // because the parent closed its own copy of the write end.
    if (n <= 0) return std::nullopt;
    got += static_cast<size_t>(n);
  }
  // The report is consumed by reading, so a second call cannot get the result again.
  if (message[0] != 1) return std::nullopt;
  int32_t value;
  std::memcpy(&value, message + 1, sizeof value);
  return value;
}

bool ChildClient::kill() {
  // Lets the destructor call this after an explicit kill, and keeps -1 away from ::kill, where it
  // would address every process that may be signalled.
  if (pid_ <= 0) return false;
  ::kill(pid_, SIGKILL);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  // Once reaped, the process id may be reused, so it must not be signalled again.
  pid_ = -1;
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

void ProtocolTest::SetUp() {
  LockManagerTest::SetUp();
  LockManagerKey key;
  key.identifier = newIdentifier("Proto");
  key.maxUsers = kMaxUsers;
  key.maxFiles = 16;
  key.maxQueues = 32;
  lm = addLockManager(key, "Proto");
  ASSERT_NE(lm, nullptr);
  ASSERT_TRUE(lm->service.start()) << "error " << lm->service.lastError;
  ASSERT_TRUE(waitUntilListening(lm->identifier));
}

Session& ProtocolTest::connect(const std::string& userId) {
  // Held by pointer so that the references handed out stay valid when the vector grows.
  sessions.push_back(std::make_unique<Session>(userId));
  Session& session = *sessions.back();
  // A failed connect marks the test as failed but still returns the session, since ASSERT_ macros
  // work only in functions returning void.
  EXPECT_EQ(session.connect(lm->identifier), 0) << userId;
  return session;
}

Session& ProtocolTest::member(const std::string& userId) {
  Session& session = connect(userId);
  Reply login = session.login(kGroup);
  EXPECT_EQ(login.transport, 0) << userId;
  EXPECT_EQ(login.status, LMSTAT_OK) << userId;
  return session;
}

Session& ProtocolTest::firstMember(const std::string& userId) {
  Session& session = member(userId);
  Reply done = session.send(LMSG_RECOVERY_DONE);
  EXPECT_EQ(done.status, LMSTAT_OK) << userId;
  return session;
}

int16_t ProtocolTest::open(Session& session, const std::string& path) {
  Reply reply = session.send(LMSG_OPEN_FILES, openBody({path}));
  std::optional<OpenReply> opened = readOpenReply(reply.body, 1);
  if (reply.transport != 0 || reply.status != LMSTAT_OK || !opened) {
    ADD_FAILURE() << session.userId() << " opens " << path << ": transport " << reply.transport
                  << ", status " << reply.status << ", " << reply.body.size() << " bytes";
    return -1;
  }
  return opened->files[0];
}

std::optional<Overview> ProtocolTest::overview(size_t users, size_t files, size_t queueEntries) {
  // Connected on first use and then reused, so repeated polling takes only one extra connection.
  if (observer_ == nullptr) observer_ = &connect("Observer");
  StatusRequest request;
  request.subtype = 1;
  request.queueEntries = static_cast<int16_t>(queueEntries);
  request.userEntries = static_cast<int16_t>(users);
  request.fileEntries = static_cast<int16_t>(files);
  Reply reply = observer_->send(LMSG_STATUS, statusBody(request));
  // The same counts go into the request and the reader, which rejects a reply of another size.
  if (reply.transport != 0 || reply.status != LMSTAT_OK) return std::nullopt;
  return readOverview(reply.body, users, files, queueEntries);
}

Reply ProtocolTest::lockW(Session& session, int16_t file) {
  return session.send(LMSG_LOCK, lockBody({{file, 'w'}}));
}

std::optional<int32_t> ProtocolTest::grantedCounter(const Reply& reply, int16_t file) {
  std::optional<std::vector<GrantEntry>> grant = readGrant(reply.body);
  // Exactly one entry is accepted, so a grant that also covers other files gives null.
  if (reply.transport != 0 || reply.status != LMSTAT_OK || !grant || grant->size() != 1 ||
      (*grant)[0].file != file)
    return std::nullopt;
  return (*grant)[0].counter;
}

bool ProtocolTest::startWaiting(Session& waiter, int16_t file) {
  waiter.start(LMSG_LOCK, lockBody({{file, 'w'}}));
  // The request is still pending on return; the caller collects it with waiter.finish().
  return waitUntilQueued(waiter.userId());
}

bool ProtocolTest::waitForUser(std::string_view userId,
                               const std::function<bool(const OverviewUser&)>& until) {
  return pollUntil([&] {
    // Asks for all kMaxUsers user entries and no files. A failed overview or an absent user counts
    // as not yet, and polling goes on.
    std::optional<Overview> o = overview(kMaxUsers, 0);
    const OverviewUser* user = o ? findUser(*o, userId) : nullptr;
    return user != nullptr && until(*user);
  });
}

bool ProtocolTest::waitUntilQueued(std::string_view userId) {
  return waitForUser(userId, [](const OverviewUser& u) { return u.pendingItems != 0; });
}

}  // namespace lme2e
