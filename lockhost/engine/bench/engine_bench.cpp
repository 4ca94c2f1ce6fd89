// Cost of the engine's operations as the host drives them: findUserByConn, then
// lockEngineDispatch, with the test double in place of the platform library.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "lock_engine.h"
#include "zeltaplat8.h"
#include "zp_test_double.h"

namespace {

int sendNothing(LockMgrContext*, int32_t, const void*, int32_t, int32_t) { return 0; }
void hangUpNothing(LockMgrContext*, int32_t) {}
void describeNothing(LockMgrContext*, int32_t, char* a, char* b, char* c) { a[0] = b[0] = c[0] = 0; }

class Bytes {
 public:
  Bytes& i16(int32_t v) {
    data.push_back(uint8_t(v));
    data.push_back(uint8_t(uint32_t(v) >> 8));
    return *this;
  }
  Bytes& i32(int32_t v) {
    for (int i = 0; i < 4; ++i) data.push_back(uint8_t(uint32_t(v) >> (8 * i)));
    return *this;
  }
  Bytes& text(const std::string& s, size_t width) {
    data.insert(data.end(), s.begin(), s.end());
    data.insert(data.end(), width > s.size() ? width - s.size() : 1, 0);
    return *this;
  }
  std::vector<uint8_t> data;
};

// One engine with `users` logged in and `files` open, all in one group.
class Engine {
 public:
  Engine(int16_t maxUsers, int16_t maxFiles, int16_t maxQueue, int users, int files) {
    zptest::reset();
    zptest::setClock(1000);
    if (lockEngineCreate(&ctx_, maxUsers, maxFiles, maxQueue, sendNothing, hangUpNothing,
                         describeNothing) != 0) {
      std::fprintf(stderr, "engine not created\n");
      std::abort();
    }
    for (int u = 0; u < users; ++u) {
      Bytes login;
      login.i16(0).text("user" + std::to_string(u), 80).text("C:\\db\\", 0);
      send(connOf(u), LMSG_LOGIN, login);
      if (u == 0) send(connOf(0), LMSG_RECOVERY_DONE, Bytes());
    }
    // Opened by user 0 in requests of at most 1000 names, each name coded against the previous.
    for (int first = 0; first < files; first += 1000) {
      const int n = std::min(1000, files - first);
      Bytes open;
      open.i16(n).i16(0);
      std::string previous;
      for (int f = first; f < first + n; ++f) {
        char name[32];
        std::snprintf(name, sizeof name, "C:\\db\\f%05d.dat", f);
        size_t keep = 0;
        while (keep < previous.size() && previous[keep] == name[keep]) ++keep;
        open.data.push_back(uint8_t(keep));
        open.text(name + keep, 0);
        previous = name;
      }
      send(connOf(0), LMSG_OPEN_FILES, open);
    }
    if (ctx_->usersInUse != users || ctx_->filesInUse != files) {
      std::fprintf(stderr, "set-up gave %d users and %d files\n", ctx_->usersInUse, ctx_->filesInUse);
      std::abort();
    }
    lock_.i16(1).i16(0).i32(0).i32(0).i16(0).i16('w');
    free_.i16(1).i16(0);
  }
  ~Engine() { lockEngineDestroy(ctx_); }

  static int32_t connOf(int user) { return 1 + user; }

  int send(int32_t conn, int32_t type, const Bytes& body) {
    void* msg = zpMsgAlloc(int32_t(body.data.size()));
    if (!body.data.empty()) std::memcpy(msg, body.data.data(), body.data.size());
    return lockEngineDispatch(ctx_, findUserByConn(ctx_, conn), conn, type, msg,
                              int32_t(body.data.size()));
  }

  // User 0 locks file 0 with 'w' and frees it: two messages, two replies.
  void lockAndFree() {
    send(connOf(0), LMSG_LOCK, lock_);
    send(connOf(0), LMSG_FREE, free_);
  }

  void tick() { lockEngineTick(ctx_); }

 private:
  LockMgrContext* ctx_ = nullptr;
  Bytes lock_, free_;
};

// Set-up of the large engines takes long; the last one built is kept for the runs that follow.
Engine& engineFor(int16_t maxUsers, int16_t maxFiles, int16_t maxQueue, int users, int files) {
  static std::unique_ptr<Engine> engine;
  static std::tuple<int, int, int, int, int> built;
  const auto key = std::make_tuple(maxUsers, maxFiles, maxQueue, users, files);
  if (!engine || built != key) {
    engine.reset();  // the test double counts the blocks of one engine at a time
    engine = std::make_unique<Engine>(maxUsers, maxFiles, maxQueue, users, files);
    built = key;
  }
  return *engine;
}

constexpr int16_t kUsers = 32, kFiles = 400, kQueue = 512;

// Default limits, every user slot taken; range(0) files open.
void BM_LockFreeDefaultLimits(benchmark::State& state) {
  Engine& e = engineFor(kUsers, kFiles, kQueue, kUsers, int(state.range(0)));
  for (auto _ : state) e.lockAndFree();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LockFreeDefaultLimits)->Arg(32)->Arg(400);

// range(0) users logged in (and as many slots), 32 files open.
void BM_LockFreeUsers(benchmark::State& state) {
  const int users = int(state.range(0));
  Engine& e = engineFor(int16_t(users), kFiles, kQueue, users, 32);
  for (auto _ : state) e.lockAndFree();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LockFreeUsers)->Arg(1)->Arg(32)->Arg(512)->Arg(4096);

// range(0) files open (and as many slots), 32 users.
void BM_LockFreeFiles(benchmark::State& state) {
  const int files = int(state.range(0));
  Engine& e = engineFor(kUsers, int16_t(files), kQueue, kUsers, files);
  for (auto _ : state) e.lockAndFree();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LockFreeFiles)->Arg(32)->Arg(1000)->Arg(8000)->Arg(32000);

// An empty wait: the tick alone, range(0) idle users.
void BM_TickUsers(benchmark::State& state) {
  const int users = int(state.range(0));
  Engine& e = engineFor(int16_t(users), kFiles, kQueue, users, 32);
  for (auto _ : state) e.tick();
}
BENCHMARK(BM_TickUsers)->Arg(32)->Arg(4096);

}  // namespace

BENCHMARK_MAIN();
