// A client of the lock manager over the platform library's TCP transport: ping echoes, and lock +
// free cycles of a 'w' lock on a file of the client's own or on one shared file.
#include <cstdint>
#include <cstring>
#include <vector>

#include "load_client.h"
#include "lock_engine.h"
#include "zeltaplat8.h"

namespace {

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

class LockManagerClient : public LoadClient {
 public:
  LockManagerClient(const LoadOptions& o, int index) : o_(o), index_(index) {
    ping_.resize(static_cast<size_t>(o.pingSize));
    for (size_t i = 0; i < ping_.size(); ++i) ping_[i] = static_cast<unsigned char>(i * 7 + 1);
  }

  ~LockManagerClient() override {
    if (link_) {
      zpDisconnect(link_);
      zpLinkRelease(link_);
    }
  }

  // Connects, and for lock cycles logs in and opens the client's file.
  bool setUp(std::string* error) override {
    std::string user = "lmload" + std::to_string(index_);
    if (zp_lmcSetup(&link_, zpTransportByName("TCP")) != 0) {
      *error = "no link";
      return false;
    }
    int r = zpConnect(o_.lockMgrName.c_str(), user.c_str(), zpDefaultTempDir(), link_);
    if (r != 0) {
      *error = "zpConnect gave " + std::to_string(r);
      return false;
    }
    if (o_.mode == LoadMode::Ping) return true;
    if (!expectOk(LMSG_LOGIN, loginBody(user), nullptr, error)) return false;
    // The group's first member ends its initialisation so that the others may log in.
    if (index_ == 0 && !expectOk(LMSG_RECOVERY_DONE, {}, nullptr, error)) return false;
    std::string path = o_.mode == LoadMode::SharedFile ? std::string("C:\\lmload\\shared")
                                                        : "C:\\lmload\\file" + std::to_string(index_);
    Bytes reply;
    if (!expectOk(LMSG_OPEN_FILES, openBody(path), &reply, error)) return false;
    if (reply.size() < 4) {
      *error = "short open reply";
      return false;
    }
    file_ = static_cast<int16_t>(reply[2] | reply[3] << 8);
    lock_ = lockBody(file_);
    freeList_ = fileListBody(file_);
    return true;
  }

  bool ping(std::string* error) override {
    void* received = nullptr;
    int32_t length = 0, status = 0;
    int r = zpTransact(LMSG_PING, ping_.data(), static_cast<int32_t>(ping_.size()), &received, &length,
                       &status, link_);
    bool same = r == 0 && status == 0 && length == static_cast<int32_t>(ping_.size()) &&
                (ping_.empty() || std::memcmp(received, ping_.data(), ping_.size()) == 0);
    zpMsgFree(received);
    if (!same) *error = r != 0 ? "zpTransact gave " + std::to_string(r) : "bad echo";
    return same;
  }

  // A lock on the shared file waits in the lock manager until it is granted.
  CycleResult lockAndFree(LoadClock::time_point, std::string* error) override {
    return expectOk(LMSG_LOCK, lock_, nullptr, error) && expectOk(LMSG_FREE, freeList_, nullptr, error)
               ? CycleResult::Done
               : CycleResult::Failed;
  }

  // Closes the file and logs out, so that repeated runs find the user slots free again. A
  // connection that never logged in would get no answer to a logout.
  void tearDown() override {
    if (file_ < 0) return;
    int32_t status = 0;
    std::string ignored;
    transact(LMSG_CLOSE_FILES, fileListBody(file_), &status, nullptr, &ignored);
    transact(LMSG_LOGOUT, {}, &status, nullptr, &ignored);
  }

 private:
  // One request; the reply status, or a transport failure.
  bool transact(int32_t type, const Bytes& body, int32_t* status, Bytes* reply, std::string* error) {
    void* received = nullptr;
    int32_t length = 0;
    int r = zpTransact(type, body.data(), static_cast<int32_t>(body.size()), &received, &length, status,
                       link_);
    if (r != 0) {
      *error = "zpTransact gave " + std::to_string(r);
      return false;
    }
    if (reply) {
      auto* p = static_cast<unsigned char*>(received);
      reply->assign(p, p + length);
    }
    zpMsgFree(received);
    return true;
  }

  bool expectOk(int32_t type, const Bytes& body, Bytes* reply, std::string* error) {
    int32_t status = 0;
    if (!transact(type, body, &status, reply, error)) return false;
    if (status != LMSTAT_OK) {
      *error = "message " + std::to_string(type) + " answered " + std::to_string(status);
      return false;
    }
    return true;
  }

  const LoadOptions& o_;
  int index_;
  ZpLink link_ = nullptr;
  int16_t file_ = -1;
  Bytes ping_, lock_, freeList_;
};

}  // namespace

std::unique_ptr<LoadClient> newLockManagerClient(const LoadOptions& options, int index) {
  return std::make_unique<LockManagerClient>(options, index);
}
