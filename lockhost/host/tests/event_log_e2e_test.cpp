// lockhost.exe's error reports while another process holds a write transaction on the machine
// database: the service goes on answering, and the reports are written once it is free.
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "protocol_bodies.h"

namespace {

using Clock = std::chrono::steady_clock;
using lme2e::Bytes;
using lme2e::Reply;
using lme2e::Session;

// registry_child hold, run against this process's machine root. It lets go by itself after
// 10 s, so a service that waits for the database is slow, never stuck.
class HeldDatabase {
 public:
  explicit HeldDatabase(const std::string& root) : root_(root) {
    // Built before the fork: the child only execs.
    const std::string program = LM_TEST_PROGRAM_DIR "/registry_child";
    pid_ = fork();
    if (pid_ == 0) {
      execl(program.c_str(), program.c_str(), "hold", static_cast<char*>(nullptr));
      _exit(127);
    }
    if (pid_ < 0) return;
    auto marked = [&] { return std::filesystem::exists(root_ + "/held"); };
    bool ended = false;
    lme2e::pollUntil([&] { return marked() || (ended = waitpid(pid_, &status_, WNOHANG) != 0); });
    if (ended) pid_ = -1;
    held_ = !ended && marked();
  }
  ~HeldDatabase() { release(); }
  HeldDatabase(const HeldDatabase&) = delete;
  HeldDatabase& operator=(const HeldDatabase&) = delete;

  bool held() const { return held_; }
  // The holder's exit code once it has committed and ended; -1 when it did not run or failed.
  int release() {
    if (pid_ <= 0) return -1;
    std::ofstream(root_ + "/release").close();
    if (waitpid(pid_, &status_, 0) != pid_) status_ = -1;
    pid_ = -1;
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  }

 private:
  std::string root_;
  pid_t pid_ = -1;
  int status_ = 0;
  bool held_ = false;
};

Bytes pattern(size_t n) {
  Bytes body(n);
  for (size_t j = 0; j < n; ++j) body[j] = static_cast<unsigned char>(3 * j + 1);
  return body;
}

class HeldMachineDatabase : public lme2e::ProtocolTest {
 protected:
  // Generous against a loaded machine; a loop that waits for the database takes seconds.
  static constexpr Clock::duration kPrompt = std::chrono::seconds(2);

  // One ping on `session`, checked; its round trip.
  static Clock::duration ping(Session& session, size_t n) {
    Clock::time_point start = Clock::now();
    Reply reply = session.send(LMSG_PING, pattern(n));
    Clock::duration took = Clock::now() - start;
    EXPECT_EQ(reply.transport, 0);
    EXPECT_EQ(reply.status, 0);
    EXPECT_EQ(reply.body, pattern(n));
    return took;
  }
};

double milliseconds(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

TEST_F(HeldMachineDatabase, ReportsOfUnloggedClientsDoNotHoldUpPingsAndLandOnceFree) {
  constexpr int kIntruders = 4;
  Session& good = connect("Pinger");
  std::vector<Session*> intruders;
  for (int i = 0; i < kIntruders; ++i)
    intruders.push_back(&connect("Intruder" + std::to_string(i)));
  ASSERT_FALSE(HasFailure());
  ping(good, 8);

  HeldDatabase holder(root->path());
  ASSERT_TRUE(holder.held());

  // A lock request from a client that never logged in is not answered, only reported.
  Clock::duration slowest{};
  for (Session* intruder : intruders) {
    intruder->start(LMSG_LOCK, lme2e::lockBody({{0, 'w'}}));
    for (size_t n : {size_t(0), size_t(16), size_t(300)})
      slowest = std::max(slowest, ping(good, n));
  }
  // A client that connects meanwhile is let in and answered just as fast.
  Clock::time_point start = Clock::now();
  Session& late = connect("Latecomer");
  slowest = std::max(slowest, Clock::now() - start);
  slowest = std::max(slowest, ping(late, 40));
  EXPECT_LT(slowest, kPrompt) << "slowest " << milliseconds(slowest) << " ms";
  // The reports wait for the database; none of them has gone in yet.
  EXPECT_TRUE(lme2e::errorReports(lm->service.name()).empty());

  EXPECT_EQ(holder.release(), 0);
  std::vector<std::string> reports = lme2e::waitForReports(lm->service.name(), kIntruders);
  EXPECT_EQ(reports, std::vector<std::string>(kIntruders, "ServiceMain Lock Manager error 5l"));
  ping(good, 8);
  EXPECT_EQ(lm->service.query().dwCurrentState, DWORD(SERVICE_RUNNING));
  for (Session* intruder : intruders) EXPECT_FALSE(intruder->answered());
}

}  // namespace
