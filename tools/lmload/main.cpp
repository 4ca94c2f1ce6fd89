// lmload: drives a running server with N clients, each one thread with one connection and one
// request in flight, and prints operations per second with the median and 99th percentile of
// their times. The server is a lock manager or, to compare in the same harness, Redis or
// PostgreSQL. Never asserts a speed: it only measures.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "load_client.h"
#include "load_options.h"

namespace {

struct Worker {
  std::unique_ptr<LoadClient> client;
  std::vector<uint32_t> nanos;  // one entry per completed operation
  long failures = 0;
  std::string lastError;
};

void run(const LoadOptions& o, Worker* w, const std::atomic<bool>* go, LoadClock::time_point end) {
  go->wait(false, std::memory_order_acquire);
  for (;;) {
    LoadClock::time_point start = LoadClock::now();
    if (start >= end) break;
    CycleResult result = o.mode == LoadMode::Ping
                             ? (w->client->ping(&w->lastError) ? CycleResult::Done : CycleResult::Failed)
                             : w->client->lockAndFree(end, &w->lastError);
    if (result == CycleResult::GaveUp) break;
    if (result == CycleResult::Failed) {
      ++w->failures;
      break;  // a failed request leaves the connection disconnected or out of step
    }
    auto took = std::chrono::duration_cast<std::chrono::nanoseconds>(LoadClock::now() - start).count();
    w->nanos.push_back(static_cast<uint32_t>(std::min<int64_t>(took, UINT32_MAX)));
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
  if (!startPeer(o, &error)) {
    std::fprintf(stderr, "lmload: %s\n", error.c_str());
    return 1;
  }
  std::vector<Worker> workers(static_cast<size_t>(o.clients));
  for (int i = 0; i < o.clients; ++i) {
    Worker& w = workers[static_cast<size_t>(i)];
    w.client = newLoadClient(o, i);
    if (!w.client->setUp(&w.lastError)) {
      std::fprintf(stderr, "lmload: %s client %d: %s\n", peerName(o.peer), i, w.lastError.c_str());
      workers.clear();
      stopPeer(o);
      return 1;
    }
  }
  std::atomic<bool> go{false};
  auto begin = LoadClock::now();
  auto end = begin + std::chrono::duration_cast<LoadClock::duration>(std::chrono::duration<double>(o.seconds));
  std::vector<std::thread> threads;
  for (Worker& w : workers) threads.emplace_back(run, std::cref(o), &w, &go, end);
  begin = LoadClock::now();
  go.store(true, std::memory_order_release);
  go.notify_all();
  for (auto& t : threads) t.join();
  double elapsed = std::chrono::duration<double>(LoadClock::now() - begin).count();

  std::vector<uint32_t> all;
  long failures = 0;
  for (Worker& w : workers) {
    all.insert(all.end(), w.nanos.begin(), w.nanos.end());
    failures += w.failures;
    if (w.failures) std::fprintf(stderr, "lmload: %s: %s\n", peerName(o.peer), w.lastError.c_str());
  }
  std::sort(all.begin(), all.end());
  for (Worker& w : workers)
    if (!w.failures) w.client->tearDown();
  std::printf(
      "mode=%s clients=%d seconds=%.2f ops=%zu ops_per_s=%.0f p50_us=%.1f p99_us=%.1f failures=%ld peer=%s\n",
      modeName(o.mode), o.clients, elapsed, all.size(), static_cast<double>(all.size()) / elapsed,
      percentileMicros(all, 0.50), percentileMicros(all, 0.99), failures, peerName(o.peer));
  workers.clear();
  stopPeer(o);
  return failures ? 1 : 0;
}
