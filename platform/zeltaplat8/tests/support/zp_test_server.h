// A lock manager side for tests: listens on a free port of 127.0.0.1 under a name and, on its
// own thread, answers every message with its body and its type as status. Lost connections
// are counted per id.
#ifndef ZP_TEST_SERVER_H
#define ZP_TEST_SERVER_H

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zeltaplat8.h"

namespace zptest {

// Points WINROOT at a fresh temporary directory (removed on destruction), so that the
// library's settings file is the test's own.
class ScopedWinRoot {
 public:
  ScopedWinRoot();
  ~ScopedWinRoot();
  const std::string& path() const { return path_; }
  // Writes WINROOT/zeltaplat8.ini.
  void writeSettings(const std::string& text) const;

 private:
  std::string path_;
  std::string previous_;
  bool hadPrevious_ = false;
};

class EchoServer {
 public:
  // Listens under name:0 (any free port); ok() tells whether listening worked.
  explicit EchoServer(const std::string& name = "LockManager", int32_t maxConnections = 16);
  ~EchoServer();

  bool ok() const { return listenResult_ == 0; }
  int listenResult() const { return listenResult_; }
  uint16_t port() const { return port_; }
  // "name:port", what a client connects to.
  std::string address() const { return name_ + ":" + std::to_string(port_); }

  // What each wait returned, in order (results 0, 5 and 8).
  struct Event {
    int32_t id;
    int result;
    int32_t type;
    int32_t length;
  };
  std::vector<Event> events() const;

  // Times each connection id was reported lost, and messages answered so far.
  std::map<int32_t, int> lost() const;
  long answered() const { return answered_; }
  int badTypes() const { return badTypes_; }
  // The three description texts of a connection, taken on the server thread at its first message.
  std::string describedUser(int32_t id) const;
  std::string describedPeer(int32_t id) const;
  std::string describedTempDir(int32_t id) const;

 private:
  void run();

  std::string name_;
  ZpLink link_ = nullptr;
  int listenResult_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<long> answered_{0};
  std::atomic<int> badTypes_{0};
  mutable std::mutex mutex_;
  std::map<int32_t, int> lost_;
  std::vector<Event> events_;
  std::map<int32_t, std::string> user_, peer_, temp_;
  std::thread thread_;
};

// A lock manager side in a child process. The child runs serve(ready, stop): it reports the
// port it listens on with tellPort(ready, port) and ends when stop(), polled or waited on,
// says so; the child exits with what serve returns. finish() or the destructor ends it.
class ServerChild {
 public:
  struct Stop {
    int fd;
    // True once the parent has asked the child to end; with wait, blocks until it does.
    bool asked(bool wait = false) const;
  };
  using Serve = std::function<int(int ready, const Stop& stop)>;

  explicit ServerChild(const Serve& serve);
  ~ServerChild() { (void)finish(); }
  ServerChild(const ServerChild&) = delete;
  ServerChild& operator=(const ServerChild&) = delete;

  static bool tellPort(int ready, uint16_t port);
  uint16_t port() const { return port_; }  // 0 when the child did not come up
  pid_t pid() const { return pid_; }
  bool running() const;
  // Ends the child; its wait status (-1 when there was none).
  int finish();

 private:
  pid_t pid_ = -1;
  int stopFd_ = -1;
  uint16_t port_ = 0;
};

}  // namespace zptest

#endif
