// A PostgreSQL client for the comparison: SELECT 1 as ping, pg_advisory_lock + pg_advisory_unlock
// as lock + free (a key of the client's own, or one key for all).
#include "load_client.h"
#include "pg_protocol.h"
#include "tcp_stream.h"

namespace {

constexpr int kTimeoutMs = 10000;

class PostgresClient : public LoadClient {
 public:
  PostgresClient(const LoadOptions& o, int index) : o_(o) {
    // Own keys start at 1 (client 0 locks key 1, client 1 key 2), so none of them coincides with
    // the shared key 0.
    std::string key = o.mode == LoadMode::SharedFile ? "0" : std::to_string(index + 1);
    ping_ = pgQueryMessage("SELECT 1");
    lock_ = pgQueryMessage("SELECT pg_advisory_lock(" + key + ")");
    unlock_ = pgQueryMessage("SELECT pg_advisory_unlock(" + key + ")");
  }

  ~PostgresClient() override {
    // Terminate is sent only on a connection that finished its start-up. A failure to send it is
    // ignored, because the stream is destroyed right after this body anyway.
    if (connected_) {
      std::string ignored, bye = pgTerminateMessage();
      stream_.sendAll(bye.data(), bye.size(), &ignored);
    }
  }

  bool setUp(std::string* error) override {
    if (!stream_.connect(o_.host, o_.port, kTimeoutMs, error)) return false;
    std::string startup = pgStartupMessage("postgres", "postgres");
    if (!stream_.sendAll(startup.data(), startup.size(), error) || !pgFinishStartup(stream_, error))
      return false;
    connected_ = true;
    return true;
  }

  bool ping(std::string* error) override { return query(ping_, "1", "SELECT 1", error); }

  CycleResult lockAndFree(LoadClock::time_point, std::string* error) override {
    // The lock waits in the server for the shared key; void answers an empty column.
    if (!query(lock_, "", "pg_advisory_lock", error)) return CycleResult::Failed;
    // The server answers "t" only if this session held the lock, so an unlock that released
    // nothing counts as a failed cycle.
    if (!query(unlock_, "t", "pg_advisory_unlock", error)) return CycleResult::Failed;
    return CycleResult::Done;
  }

  // A completed cycle has already released its lock, and PostgreSQL drops a session's advisory
  // locks when the session ends.
  void tearDown() override {}

 private:
  // Sends a prepared message and reads its whole answer before comparing, so even an unexpected
  // value leaves the connection ready for another query. An empty expected text also matches NULL
  // or no row at all.
  bool query(const std::string& message, const char* expected, const char* what, std::string* error) {
    std::string value;
    if (!stream_.sendAll(message.data(), message.size(), error) || !pgReadQueryResult(stream_, &value, error))
      return false;
    if (value != expected) {
      *error = std::string(what) + " answered '" + value.substr(0, 40) + "', not '" + expected + "'";
      return false;
    }
    return true;
  }

  // A reference, not a copy: the options must outlive the client, as setUp reads the host and port
  // from them.
  const LoadOptions& o_;
  std::string ping_, lock_, unlock_;
  TcpStream stream_;
  bool connected_ = false;
};

}  // namespace

std::unique_ptr<LoadClient> newPostgresClient(const LoadOptions& options, int index) {
  return std::make_unique<PostgresClient>(options, index);
}
