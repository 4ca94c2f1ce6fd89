// The machine root's SQLite database, shared by the registry and the event log.
#ifndef LM_WIN32_MACHINE_DB_H
#define LM_WIN32_MACHINE_DB_H

#include <sqlite3.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "win32/types.h"

namespace win32db {

// Registry names compare with ASCII letters folded to upper case, as Windows sorts them.
std::string foldName(std::string_view name);

// Now as a FILETIME count (100 ns since 1601).
int64_t fileTimeNow();

// Opens ROOT/registry.db, creating the root and a fresh machine as needed, with the
// schema in place; the caller closes it. A Windows error when it cannot.
DWORD openDatabase(const std::string& root, sqlite3** db);

// What an event-log entry counts against the log's maximum size, in SQL over a row of
// event_log; eventEntryBytes is the same in C++.
#define EVENT_ENTRY_BYTES_SQL "length(CAST(source AS BLOB)) + length(strings) + length(data) + 64"
inline int64_t eventEntryBytes(size_t source, size_t strings, size_t data) {
  return static_cast<int64_t>(source + strings + data) + 64;
}

// Holds the process's connection (opened on first use, reopened when WINROOT changes or
// after fork) and its lock for as long as it lives. db is null when the database cannot
// be opened; error then says why as a Windows error.
class Session {
 public:
  Session();
  sqlite3* db = nullptr;
  DWORD error = 0;

 private:
  std::unique_lock<std::mutex> lock_;
};

// BEGIN IMMEDIATE ... COMMIT; rolled back unless commit() succeeded.
class Transaction {
 public:
  explicit Transaction(sqlite3* db);
  ~Transaction();
  bool ok() const { return ok_; }
  bool commit();

 private:
  sqlite3* db_;
  bool ok_ = false;
  bool done_ = false;
};

class Statement {
 public:
  Statement(sqlite3* db, const char* sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool ok() const { return stmt_ != nullptr; }
  Statement& bind(int index, int64_t value);
  Statement& bind(int index, std::string_view text);
  Statement& bindBlob(int index, const void* data, size_t size);
  bool step();  // true while a row is available
  bool run();   // executes to the end; true on success
  bool failed() const { return failed_; }
  int64_t integer(int column) const;
  std::string text(int column) const;
  std::string blob(int column) const;

 private:
  sqlite3_stmt* stmt_ = nullptr;
  bool failed_ = false;
};

}  // namespace win32db

#endif
