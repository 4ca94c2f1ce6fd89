// lmload: drives a running lock manager with N clients, each one thread with one connection and
// one request in flight, and prints operations per second with the median and 99th percentile
// of their times. Never asserts a speed: it only measures.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "load_options.h"
#include "lock_engine.h"
#include "zeltaplat8.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<unsigned char>;

constexpr const char* kGroup = "C:\\lmload\\group";

void put16(Bytes& b, int v) {
  b.push_back(static_cast<unsigned char>(v));
  b.push_back(static_cast<unsigned char>(static_cast<unsigned>(v) >> 8));
}

void putText(Bytes& b, const std::string& text) {
  b.insert(b.end(), text.begin(), text.end());
  b.push_back(0);
}

Bytes loginBody(const std::string& userId) {
  Bytes b(2, 0);
  std::string id = userId.substr(0, 79);
  id.resize(80, '\0');
  b.insert(b.end(), id.begin(), id.end());
  putText(b, kGroup);
  return b;
}

Bytes openBody(const std::string& path) {
  Bytes b;
  put16(b, 1);
  put16(b, 0);
  b.push_back(0);  // nothing shared with a previous name
  putText(b, path);
  return b;
}

Bytes lockBody(int16_t file) {
  Bytes b;
  put16(b, 1);
  put16(b, 0);
  for (int i = 0; i < 8; ++i) b.push_back(0);  // no hold limits
  put16(b, file);
  put16(b, 'w');
  return b;
}

Bytes fileListBody(int16_t file) {
  Bytes b;
  put16(b, 1);
  put16(b, file);
  return b;
}

struct Client {
  ZpLink link = nullptr;
  int16_t file = -1;
  std::vector<uint32_t> nanos;  // one entry per operation
  long failures = 0;
  std::string lastError;

  ~Client() {
    if (link) {
      zpDisconnect(link);
      zpLinkRelease(link);
    }
  }

  // One request; the reply status, or a transport failure noted in lastError.
  bool transact(int32_t type, const Bytes& body, int32_t* status, Bytes* reply = nullptr) {
    void* received = nullptr;
    int32_t length = 0;
    int r = zpTransact(type, body.data(), static_cast<int32_t>(body.size()), &received, &length, status,
                       link);
    if (r != 0) {
      lastError = "zpTransact gave " + std::to_string(r);
      return false;
    }
    if (reply) {
      auto* p = static_cast<unsigned char*>(received);
      reply->assign(p, p + length);
    }
    zpMsgFree(received);
    return true;
  }

  bool expectOk(int32_t type, const Bytes& body, Bytes* reply = nullptr) {
    int32_t status = 0;
    if (!transact(type, body, &status, reply)) return false;
    if (status != LMSTAT_OK) {
      lastError = "message " + std::to_string(type) + " answered " + std::to_string(status);
      return false;
    }
    return true;
  }
};

// Connects, and for lock cycles logs in and opens the client's file.
bool setUp(const LoadOptions& o, int index, Client* c) {
  std::string user = "lmload" + std::to_string(index);
  if (zp_lmcSetup(&c->link, zpTransportByName("TCP")) != 0) {
    c->lastError = "no link";
    return false;
  }
  int r = zpConnect(o.lockMgrName.c_str(), user.c_str(), zpDefaultTempDir(), c->link);
  if (r != 0) {
    c->lastError = "zpConnect gave " + std::to_string(r);
    return false;
  }
  if (o.mode == LoadMode::Ping) return true;
  if (!c->expectOk(LMSG_LOGIN, loginBody(user))) return false;
  // The group's first member ends its initialisation so that the others may log in.
  if (index == 0 && !c->expectOk(LMSG_RECOVERY_DONE, {})) return false;
  std::string path = o.mode == LoadMode::SharedFile ? std::string("C:\\lmload\\shared")
                                                     : "C:\\lmload\\file" + std::to_string(index);
  Bytes reply;
  if (!c->expectOk(LMSG_OPEN_FILES, openBody(path), &reply)) return false;
  if (reply.size() < 4) {
    c->lastError = "short open reply";
    return false;
  }
  c->file = static_cast<int16_t>(reply[2] | reply[3] << 8);
  return true;
}

// Closes the file and logs out, so that repeated runs find the user slots free again. A
// connection that never logged in would get no answer to a logout.
void tearDown(Client* c) {
  if (c->file < 0) return;
  int32_t status = 0;
  c->transact(LMSG_CLOSE_FILES, fileListBody(c->file), &status);
  c->transact(LMSG_LOGOUT, {}, &status);
}

bool oneOperation(const LoadOptions& o, Client* c, const Bytes& ping, const Bytes& lock,
                  const Bytes& freeList) {
  if (o.mode == LoadMode::Ping) {
    void* received = nullptr;
    int32_t length = 0, status = 0;
    int r = zpTransact(LMSG_PING, ping.data(), static_cast<int32_t>(ping.size()), &received, &length,
                       &status, c->link);
    bool same = r == 0 && status == 0 && length == static_cast<int32_t>(ping.size()) &&
                (ping.empty() || std::memcmp(received, ping.data(), ping.size()) == 0);
    zpMsgFree(received);
    if (!same) c->lastError = r != 0 ? "zpTransact gave " + std::to_string(r) : "bad echo";
    return same;
  }
  return c->expectOk(LMSG_LOCK, lock) && c->expectOk(LMSG_FREE, freeList);
}

void run(const LoadOptions& o, Client* c, const std::atomic<bool>* go, Clock::time_point end) {
  Bytes ping(static_cast<size_t>(o.pingSize));
  for (size_t i = 0; i < ping.size(); ++i) ping[i] = static_cast<unsigned char>(i * 7 + 1);
  Bytes lock = lockBody(c->file), freeList = fileListBody(c->file);
  go->wait(false, std::memory_order_acquire);
  for (;;) {
    Clock::time_point start = Clock::now();
    if (start >= end) break;
    if (!oneOperation(o, c, ping, lock, freeList)) {
      ++c->failures;
      break;  // a failed transaction leaves the link disconnected or out of step
    }
    auto took = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
    c->nanos.push_back(static_cast<uint32_t>(std::min<int64_t>(took, UINT32_MAX)));
  }
}

double percentileMicros(const std::vector<uint32_t>& sorted, double p) {
  if (sorted.empty()) return 0;
  size_t at = static_cast<size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
  return sorted[at] / 1000.0;
}

const char* modeName(LoadMode m) {
  return m == LoadMode::Ping ? "ping" : m == LoadMode::OwnFile ? "lock" : "shared";
}

}  // namespace

int main(int argc, char** argv) {
  LoadOptions o;
  std::string error;
  if (!parseLoadOptions(argc, argv, &o, &error)) {
    std::fprintf(stderr, "lmload: %s\n%s", error.c_str(), loadUsage());
    return 2;
  }
  if (zpStartup() != 0) {
    std::fprintf(stderr, "lmload: the platform library did not start\n");
    return 1;
  }
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < o.clients; ++i) {
    clients.push_back(std::make_unique<Client>());
    if (!setUp(o, i, clients.back().get())) {
      std::fprintf(stderr, "lmload: client %d: %s\n", i, clients.back()->lastError.c_str());
      return 1;
    }
  }
  std::atomic<bool> go{false};
  auto begin = Clock::now();
  auto end = begin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.seconds));
  std::vector<std::thread> threads;
  for (auto& c : clients) threads.emplace_back(run, std::cref(o), c.get(), &go, end);
  begin = Clock::now();
  go.store(true, std::memory_order_release);
  go.notify_all();
  for (auto& t : threads) t.join();
  double elapsed = std::chrono::duration<double>(Clock::now() - begin).count();

  std::vector<uint32_t> all;
  long failures = 0;
  for (auto& c : clients) {
    all.insert(all.end(), c->nanos.begin(), c->nanos.end());
    failures += c->failures;
    if (c->failures) std::fprintf(stderr, "lmload: %s\n", c->lastError.c_str());
  }
  std::sort(all.begin(), all.end());
  for (auto& c : clients)
    if (!c->failures) tearDown(c.get());
  std::printf("mode=%s clients=%d seconds=%.2f ops=%zu ops_per_s=%.0f p50_us=%.1f p99_us=%.1f failures=%ld\n",
              modeName(o.mode), o.clients, elapsed, all.size(), static_cast<double>(all.size()) / elapsed,
              percentileMicros(all, 0.50), percentileMicros(all, 0.99), failures);
  clients.clear();
  zpShutdown();
  return failures ? 1 : 0;
}
