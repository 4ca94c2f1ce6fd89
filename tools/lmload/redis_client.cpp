// A Redis client for the comparison: ECHO as ping, SET key 1 NX + DEL key as lock + free.
#include "load_client.h"
#include "resp_protocol.h"
#include "tcp_stream.h"

namespace {

constexpr int kTimeoutMs = 10000;

class RedisClient : public LoadClient {
 public:
  // In SharedFile mode each client contends for the one key; otherwise index 3, say, gets
  // "lmload:3" to itself. The three commands are encoded once here, so a cycle only sends ready
  // bytes.
  RedisClient(const LoadOptions& o, int index)
      : o_(o),
        index_(index),
        key_(o.mode == LoadMode::SharedFile ? std::string("lmload:shared") : "lmload:" + std::to_string(index)) {
    std::string body(static_cast<size_t>(o.pingSize), '\0');
    // The bytes run 1, 8, 15 and so on, wrapping at 256. CR and LF turn up in a long enough body,
    // which RESP allows because a bulk is delimited by its length.
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7 + 1);
    body_ = body;
    echo_ = respCommand({"ECHO", body});
    set_ = respCommand({"SET", key_, "1", "NX"});
    del_ = respCommand({"DEL", key_});
  }

  bool setUp(std::string* error) override {
    if (!stream_.connect(o_.host, o_.port, kTimeoutMs, error)) return false;
    // A key left by an interrupted run would hold the lock forever; one client clears the shared one.
    if (o_.mode == LoadMode::Ping || (o_.mode == LoadMode::SharedFile && index_ != 0)) return true;
    RespReply r;
    // The count is not checked: 0 just means that no key was left over.
    return call(del_, &r, error) && expectType(r, ':', "DEL", error);
  }

  bool ping(std::string* error) override {
    RespReply r;
    if (!call(echo_, &r, error) || !expectType(r, '$', "ECHO", error)) return false;
    // The nil test is separate because a nil reply has an empty text, which would match an empty
    // body.
    if (r.nil || r.text != body_) {
      *error = "ECHO answered a different body";
      return false;
    }
    return true;
  }

  CycleResult lockAndFree(LoadClock::time_point giveUpAt, std::string* error) override {
    RespReply r;
    // The shared key taken by another client answers nil: try again until it is ours.
    for (;;) {
      if (!call(set_, &r, error)) return CycleResult::Failed;
      if (r.type == '+' && r.text == "OK") break;
      // Outside SharedFile mode nobody else uses the key, so a nil falls through to the failure
      // below.
      if (r.type == '$' && r.nil && o_.mode == LoadMode::SharedFile) {
        // The deadline is looked at only after a refusal, so at least one SET is sent even when
        // giveUpAt has passed.
        if (LoadClock::now() >= giveUpAt) return CycleResult::GaveUp;
        continue;
      }
      *error = "SET NX answered " + describe(r);
      return CycleResult::Failed;
    }
    if (!call(del_, &r, error) || !expectType(r, ':', "DEL", error)) return CycleResult::Failed;
    // A count of 0 means that the lock had vanished while this client held it.
    if (r.integer != 1) {
      *error = "DEL removed " + std::to_string(r.integer) + " keys, not the lock";
      return CycleResult::Failed;
    }
    return CycleResult::Done;
  }

  void tearDown() override {}

 private:
  bool call(const std::string& command, RespReply* r, std::string* error) {
    // ECHO returns the largest bulk expected, so the body size serves as the limit for each reply.
    return stream_.sendAll(command.data(), command.size(), error) &&
           readRespReply(stream_, body_.size(), r, error);
  }

  static std::string describe(const RespReply& r) {
    if (r.type == '$') return r.nil ? "nil" : "a bulk string";
    std::string shown(1, r.type);
    return shown.append(r.type == ':' ? std::to_string(r.integer) : r.text);
  }

  static bool expectType(const RespReply& r, char type, const char* command, std::string* error) {
    if (r.type == type) return true;
    *error = std::string(command) + " answered " + describe(r);
    return false;
  }

  // Held by reference: the options must outlive the client.
  const LoadOptions& o_;
  int index_;
  std::string key_, body_, echo_, set_, del_;
  TcpStream stream_;
};

}  // namespace

std::unique_ptr<LoadClient> newRedisClient(const LoadOptions& options, int index) {
  return std::make_unique<RedisClient>(options, index);
}
