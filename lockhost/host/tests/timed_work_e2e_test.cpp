// Timed work of lockhost.exe (lock-wait time-outs, hold limits, grants after a lost holder) while
// another client keeps the service thread busy with pings, which never reach the engine.
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "protocol_bodies.h"

namespace {

using namespace std::chrono_literals;
using lme2e::Reply;
using lme2e::Session;

constexpr const char* kFile = "C:\\shared\\db\\orders.dat";
constexpr int16_t kSeconds = 2;

// A connection that never logs in and pings until it is destroyed.
class Pinger {
 public:
  Pinger(const std::string& lockMgrName, std::chrono::milliseconds pause) {
    connected_ = client_.connect(lockMgrName, "Pinger") == 0;
    if (!connected_) return;
    thread_ = std::thread([this, pause] {
      const lme2e::Bytes body = {'p', 'i', 'n', 'g'};
      while (!stop_) {
        int32_t status = 0;
        lme2e::Bytes echo;
        if (client_.transact(LMSG_PING, body, &status, &echo) != 0) break;
        ++pings_;
        if (pause.count() > 0) std::this_thread::sleep_for(pause);
      }
    });
  }
  ~Pinger() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  bool connected() const { return connected_; }
  long pings() const { return pings_; }

 private:
  lme2e::Client client_;
  bool connected_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<long> pings_{0};
  std::thread thread_;
};

enum class Work { LockWaitTimeout, WriteHoldLimit, GrantAfterHolderDrops };
enum class Noise { None, PingEvery50ms, PingBackToBack };

struct Case {
  const char* what;
  Work work;
  Noise noise;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class TimedWork : public lme2e::ProtocolTest, public testing::WithParamInterface<Case> {};

TEST_P(TimedWork, ComesWhenDueWhateverThePings) {
  const Case& c = GetParam();
  Session& holder = firstMember("Holder");
  Session& waiter = member("Waiter");
  int16_t file = open(holder, kFile);
  ASSERT_GE(file, 0);
  ASSERT_EQ(open(waiter, kFile), file);
  if (c.work == Work::LockWaitTimeout) {
    ASSERT_EQ(waiter.send(LMSG_SET_TIMEOUT, lme2e::timeoutBody(kSeconds)).status, LMSTAT_OK);
  }
  const int32_t writeHold = c.work == Work::WriteHoldLimit ? kSeconds : 0;
  ASSERT_TRUE(grantedCounter(
      holder.send(LMSG_LOCK, lme2e::lockBody({{file, 'w'}}, 0, writeHold)), file));

  // A waiter queued before the holder goes; the overview polls are over before the pings begin.
  const bool drops = c.work == Work::GrantAfterHolderDrops;
  if (drops) {
    ASSERT_TRUE(startWaiting(waiter, file));
  }

  std::optional<Pinger> pinger;
  if (c.noise != Noise::None) {
    pinger.emplace(lm->identifier, c.noise == Noise::PingEvery50ms ? 50ms : 0ms);
    ASSERT_TRUE(pinger->connected());
  }
  // From here on only the pinger and the waiting request talk to the lock manager.
  const auto from = std::chrono::steady_clock::now();
  if (drops)
    holder.drop();
  else
    waiter.start(LMSG_LOCK, lme2e::lockBody({{file, 'w'}}));
  const std::chrono::milliseconds due = drops ? 0s : std::chrono::seconds(kSeconds);

  // Without pings each comes within a tick or two of being due; pings must not add seconds.
  std::optional<Reply> reply = waiter.finish(due + 2s);
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - from);
  RecordProperty("answered_after_ms", std::to_string(took.count()));
  ASSERT_TRUE(reply) << "no answer within " << (due + 2s).count() << " ms of "
                     << (pinger ? pinger->pings() : 0) << " pings";
  if (c.work == Work::LockWaitTimeout) {
    EXPECT_EQ(reply->status, LMSTAT_TIMEOUT);
  } else {
    EXPECT_TRUE(grantedCounter(*reply, file)) << "status " << reply->status;
  }
  if (pinger) {
    EXPECT_GT(pinger->pings(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Host, TimedWork,
    testing::Values(
        Case{"TimeoutQuiet", Work::LockWaitTimeout, Noise::None},
        Case{"TimeoutPing50ms", Work::LockWaitTimeout, Noise::PingEvery50ms},
        Case{"TimeoutPingBackToBack", Work::LockWaitTimeout, Noise::PingBackToBack},
        Case{"HoldLimitQuiet", Work::WriteHoldLimit, Noise::None},
        Case{"HoldLimitPing50ms", Work::WriteHoldLimit, Noise::PingEvery50ms},
        Case{"HoldLimitPingBackToBack", Work::WriteHoldLimit, Noise::PingBackToBack},
        Case{"GrantAfterDropQuiet", Work::GrantAfterHolderDrops, Noise::None},
        Case{"GrantAfterDropPing50ms", Work::GrantAfterHolderDrops, Noise::PingEvery50ms},
        Case{"GrantAfterDropPingBackToBack", Work::GrantAfterHolderDrops, Noise::PingBackToBack}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.what); });

}  // namespace
