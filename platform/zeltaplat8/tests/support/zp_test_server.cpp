#include "zp_test_server.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

namespace zptest {

ScopedWinRoot::ScopedWinRoot() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zpwinrootXXXXXX").string();
  char* made = mkdtemp(pattern.data());
  path_ = made ? made : "";
  if (const char* old = getenv("WINROOT")) {
    previous_ = old;
    hadPrevious_ = true;
  }
  setenv("WINROOT", path_.c_str(), 1);
}

ScopedWinRoot::~ScopedWinRoot() {
  if (hadPrevious_) {
    setenv("WINROOT", previous_.c_str(), 1);
  } else {
    unsetenv("WINROOT");
  }
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

void ScopedWinRoot::writeSettings(const std::string& text) const {
  std::ofstream(std::filesystem::path(path_) / "zeltaplat8.ini") << text;
}

EchoServer::EchoServer(const std::string& name, int32_t maxConnections) : name_(name) {
  if (zp_lmcSetup(&link_, zpTransportByName("TCP")) != 0) return;
  int32_t cell = 0;
  listenResult_ = zp_lmcListen((name + ":0").c_str(), &cell, maxConnections, link_);
  if (listenResult_ != 0) return;
  port_ = static_cast<uint16_t>(cell);
  thread_ = std::thread([this] { run(); });
}

EchoServer::~EchoServer() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  zpLinkRelease(link_);
}

void EchoServer::run() {
  while (!stop_) {
    int32_t id = 0, type = 0, length = 0;
    void* body = nullptr;
    int r = zp_lmcWaitMsg(&id, &type, &body, &length, 20, link_);
    if (r == ZP_WAIT_MESSAGE || r == ZP_WAIT_LOST || r == ZP_WAIT_BADTYPE) {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.push_back({id, r, type, length});
    }
    if (r == ZP_WAIT_MESSAGE) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!user_.count(id)) {
          char a[40], b[40], c[42];
          zpConnDescribe(id, a, b, c, link_);
          user_[id] = a;
          peer_[id] = b;
          temp_[id] = c;
        }
      }
      ++answered_;  // before the reply, so that a client that has its echo sees the count
      zpReply(id, body, length, type, link_);
      zpMsgFree(body);
    } else if (r == ZP_WAIT_LOST) {
      std::lock_guard<std::mutex> lock(mutex_);
      ++lost_[id];
    } else if (r == ZP_WAIT_BADTYPE) {
      ++badTypes_;
    } else if (r == ZP_WAIT_FATAL) {
      return;
    }
  }
}

std::vector<EchoServer::Event> EchoServer::events() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

std::map<int32_t, int> EchoServer::lost() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lost_;
}

namespace {
std::string find(const std::map<int32_t, std::string>& m, int32_t id) {
  auto it = m.find(id);
  return it == m.end() ? std::string() : it->second;
}
}  // namespace

std::string EchoServer::describedUser(int32_t id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return find(user_, id);
}
std::string EchoServer::describedPeer(int32_t id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return find(peer_, id);
}
std::string EchoServer::describedTempDir(int32_t id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return find(temp_, id);
}

bool ServerChild::Stop::asked(bool wait) const {
  if (!wait) fcntl(fd, F_SETFL, O_NONBLOCK);
  char c;
  for (;;) {
    ssize_t n = read(fd, &c, 1);
    if (n == 0) return true;  // the parent closed its end
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;  // nothing yet
  }
}

ServerChild::ServerChild(const Serve& serve) {
  int ready[2], stop[2];
  if (pipe(ready) != 0) return;
  if (pipe(stop) != 0) {
    close(ready[0]);
    close(ready[1]);
    return;
  }
  pid_ = fork();
  if (pid_ == 0) {
    close(ready[0]);
    close(stop[1]);
    _exit(serve(ready[1], Stop{stop[0]}));
  }
  close(ready[1]);
  close(stop[0]);
  stopFd_ = stop[1];
  if (pid_ < 0 || read(ready[0], &port_, sizeof port_) != sizeof port_) port_ = 0;
  close(ready[0]);
}

bool ServerChild::tellPort(int ready, uint16_t port) {
  return write(ready, &port, sizeof port) == sizeof port;
}

bool ServerChild::running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

int ServerChild::finish() {
  if (stopFd_ >= 0) close(stopFd_);
  stopFd_ = -1;
  int status = -1;
  if (pid_ > 0) waitpid(pid_, &status, 0);
  pid_ = -1;
  return status;
}

}  // namespace zptest
