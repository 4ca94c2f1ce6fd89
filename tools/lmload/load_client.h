// One client of the load run: one connection to the server, one request in flight.
#ifndef LMLOAD_CLIENT_H
#define LMLOAD_CLIENT_H

#include <chrono>
#include <memory>
#include <string>

#include "load_options.h"

using LoadClock = std::chrono::steady_clock;

enum class CycleResult {
  Done,
  GaveUp,  // the shared lock was still another client's when the run ended: not a cycle
  Failed,
};

class LoadClient {
 public:
  virtual ~LoadClient() = default;
  // Connects and prepares what the mode's operations need.
  virtual bool setUp(std::string* error) = 0;
  virtual bool ping(std::string* error) = 0;
  virtual CycleResult lockAndFree(LoadClock::time_point giveUpAt, std::string* error) = 0;
  // Leaves the server as before setUp; only called when no operation failed.
  virtual void tearDown() = 0;
};

// What the peer's clients share in the process (a library to start), before and after them.
bool startPeer(const LoadOptions& options, std::string* error);
void stopPeer(const LoadOptions& options);

std::unique_ptr<LoadClient> newLoadClient(const LoadOptions& options, int index);

std::unique_ptr<LoadClient> newLockManagerClient(const LoadOptions& options, int index);
std::unique_ptr<LoadClient> newRedisClient(const LoadOptions& options, int index);
std::unique_ptr<LoadClient> newPostgresClient(const LoadOptions& options, int index);

#endif
