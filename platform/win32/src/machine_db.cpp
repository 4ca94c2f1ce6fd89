#include "machine_db.h"

#include <unistd.h>

#include <ctime>
#include <filesystem>

#include "win32/errors.h"
#include "win32/machine.h"

namespace win32db {
namespace {

std::mutex& processMutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}

struct Connection {
  sqlite3* db = nullptr;
  std::string root;
  pid_t pid = 0;
};
Connection connection;

const char* const schema = R"sql(
CREATE TABLE IF NOT EXISTS reg_keys (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  parent INTEGER REFERENCES reg_keys(id),
  name TEXT NOT NULL,
  folded TEXT NOT NULL,
  written INTEGER NOT NULL DEFAULT 0,
  UNIQUE (parent, folded)
);
CREATE TABLE IF NOT EXISTS reg_values (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  key INTEGER NOT NULL REFERENCES reg_keys(id),
  name TEXT NOT NULL,
  folded TEXT NOT NULL,
  type INTEGER NOT NULL,
  data BLOB NOT NULL,
  UNIQUE (key, folded)
);
CREATE TABLE IF NOT EXISTS event_log (
  record INTEGER PRIMARY KEY AUTOINCREMENT,
  time INTEGER NOT NULL,
  source TEXT NOT NULL,
  type INTEGER NOT NULL,
  category INTEGER NOT NULL,
  event_id INTEGER NOT NULL,
  strings BLOB NOT NULL,
  data BLOB NOT NULL
);
CREATE TABLE IF NOT EXISTS event_log_size (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  bytes INTEGER NOT NULL
);
)sql";

// The keys a fresh machine has; the root (id 1) is HKEY_LOCAL_MACHINE itself.
const char* const freshKeys[] = {
    "SOFTWARE",
    "SYSTEM",
    "SYSTEM\\CurrentControlSet",
    "SYSTEM\\CurrentControlSet\\Services",
    "SYSTEM\\CurrentControlSet\\Services\\lanmanserver",
    "SYSTEM\\CurrentControlSet\\Services\\lanmanserver\\parameters",
    "SYSTEM\\CurrentControlSet\\Services\\MRXSmb",
    "SYSTEM\\CurrentControlSet\\Services\\MRXSmb\\Parameters",
};

bool initialise(sqlite3* db) {
  if (sqlite3_exec(db, schema, nullptr, nullptr, nullptr) != SQLITE_OK) return false;
  // A log written before its size was kept is measured once.
  if (!Statement(db, "INSERT OR IGNORE INTO event_log_size (id, bytes) SELECT 1, COALESCE(SUM(" EVENT_ENTRY_BYTES_SQL
                     "), 0) FROM event_log WHERE NOT EXISTS (SELECT 1 FROM event_log_size)")
           .run())
    return false;
  Statement present(db, "SELECT 1 FROM reg_keys WHERE id = 1");
  if (present.step()) return true;
  if (present.failed()) return false;
  if (!Statement(db, "INSERT INTO reg_keys (id, parent, name, folded) VALUES (1, NULL, "
                     "'HKEY_LOCAL_MACHINE', 'HKEY_LOCAL_MACHINE')")
           .run())
    return false;
  for (const char* path : freshKeys) {
    std::string_view p(path);
    size_t cut = p.rfind('\\');
    std::string_view parentPath = cut == std::string_view::npos ? "" : p.substr(0, cut);
    std::string_view name = cut == std::string_view::npos ? p : p.substr(cut + 1);
    int64_t parent = 1;
    if (!parentPath.empty()) {
      // Fresh keys are listed parents first, so the parent is already there.
      size_t start = 0;
      while (start <= parentPath.size()) {
        size_t end = parentPath.find('\\', start);
        if (end == std::string_view::npos) end = parentPath.size();
        Statement find(db, "SELECT id FROM reg_keys WHERE parent = ? AND folded = ?");
        find.bind(1, parent).bind(2, foldName(parentPath.substr(start, end - start)));
        if (!find.step()) return false;
        parent = find.integer(0);
        start = end + 1;
      }
    }
    Statement insert(db, "INSERT INTO reg_keys (parent, name, folded) VALUES (?, ?, ?)");
    if (!insert.bind(1, parent).bind(2, name).bind(3, foldName(name)).run()) return false;
  }
  return true;
}

}  // namespace

DWORD openDatabase(const std::string& root, sqlite3** out) {
  *out = nullptr;
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  std::filesystem::create_directories(root + "/drive_c", ec);
  sqlite3* db = nullptr;
  std::string file = root + "/registry.db";
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return ERROR_CANTOPEN;
  }
  sqlite3_busy_timeout(db, 60000);
  // Switching to WAL takes a lock without waiting on the busy handler; another process
  // opening a fresh root at the same moment makes it answer SQLITE_BUSY for a while.
  int rc = SQLITE_BUSY;
  for (int attempt = 0; attempt < 6000 && rc == SQLITE_BUSY; ++attempt) {
    rc = sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    if (rc == SQLITE_BUSY) usleep(10000);
  }
  bool ok = rc == SQLITE_OK &&
            sqlite3_exec(db, "PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON", nullptr, nullptr, nullptr) == SQLITE_OK;
  if (ok) {
    Transaction t(db);
    ok = t.ok() && initialise(db) && t.commit();
  }
  if (!ok) {
    sqlite3_close(db);
    return ERROR_BADDB;
  }
  *out = db;
  return 0;
}

namespace {

DWORD open(Connection& c, const std::string& root) {
  sqlite3* db = nullptr;
  if (DWORD error = openDatabase(root, &db)) return error;
  c.db = db;
  c.root = root;
  c.pid = getpid();
  return 0;
}

}  // namespace

std::string foldName(std::string_view name) {
  std::string out(name);
  for (char& ch : out)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  return out;
}

int64_t fileTimeNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 10000000 + ts.tv_nsec / 100 + 116444736000000000LL;
}

Session::Session() : lock_(processMutex()) {
  std::string root = win32MachineRoot();
  if (connection.db && (connection.pid != getpid() || connection.root != root)) {
    // A connection inherited through fork must not be used or closed in the child.
    if (connection.pid == getpid()) sqlite3_close(connection.db);
    connection = Connection{};
  }
  if (!connection.db) error = open(connection, root);
  db = connection.db;
}

Transaction::Transaction(sqlite3* db) : db_(db) {
  ok_ = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
  done_ = !ok_;
}

Transaction::~Transaction() {
  if (!done_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

bool Transaction::commit() {
  if (done_) return false;
  if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return false;
  done_ = true;
  return true;
}

Statement::Statement(sqlite3* db, const char* sql) {
  if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    failed_ = true;
  }
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement& Statement::bind(int index, int64_t value) {
  if (stmt_ && sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) failed_ = true;
  return *this;
}

Statement& Statement::bind(int index, std::string_view text) {
  if (stmt_ && sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()),
                                 SQLITE_TRANSIENT) != SQLITE_OK)
    failed_ = true;
  return *this;
}

Statement& Statement::bindBlob(int index, const void* data, size_t size) {
  static const char empty = 0;
  if (stmt_ && sqlite3_bind_blob(stmt_, index, size ? data : &empty, static_cast<int>(size),
                                 SQLITE_TRANSIENT) != SQLITE_OK)
    failed_ = true;
  return *this;
}

bool Statement::step() {
  if (!stmt_ || failed_) return false;
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc != SQLITE_DONE) failed_ = true;
  return false;
}

bool Statement::run() {
  while (step()) {
  }
  return !failed_;
}

int64_t Statement::integer(int column) const { return sqlite3_column_int64(stmt_, column); }

std::string Statement::text(int column) const {
  const unsigned char* p = sqlite3_column_text(stmt_, column);
  return p ? std::string(reinterpret_cast<const char*>(p), sqlite3_column_bytes(stmt_, column)) : "";
}

std::string Statement::blob(int column) const {
  const void* p = sqlite3_column_blob(stmt_, column);
  return p ? std::string(static_cast<const char*>(p), sqlite3_column_bytes(stmt_, column)) : "";
}

}  // namespace win32db
