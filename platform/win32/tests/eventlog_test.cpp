#include <gtest/gtest.h>
#include <sqlite3.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/child_program.h"
#include "support/temp_root.h"
#include "win32/machine.h"
#include "windows.h"

namespace {

using Clock = std::chrono::steady_clock;

// Another process holding a write transaction on the machine database until released.
class HeldDatabase {
 public:
  explicit HeldDatabase(const std::string& root) : root_(root) {
    pid_ = startTestProgram("registry_child", {"hold"});
    for (int i = 0; i < 3000 && pid_ > 0 && !std::filesystem::exists(root_ + "/held"); ++i) usleep(10000);
  }
  ~HeldDatabase() { release(); }
  bool held() const { return pid_ > 0 && std::filesystem::exists(root_ + "/held"); }
  int release() {
    if (pid_ <= 0) return -1;
    std::ofstream(root_ + "/release").close();
    int status = waitForExit(pid_);
    pid_ = -1;
    // So that the database can be held again.
    std::filesystem::remove(root_ + "/held");
    std::filesystem::remove(root_ + "/release");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  std::string root_;
  pid_t pid_ = -1;
};

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Flood {
  std::vector<std::string> accepted;
  int refused = 0;
};

// `total` reports of the source "flood", as fast as they come.
Flood flood(int total) {
  Flood f;
  HANDLE source = RegisterEventSourceA(nullptr, "flood");
  EXPECT_NE(source, nullptr);
  for (int i = 0; i < total; ++i) {
    std::string text = "report " + std::to_string(i);
    LPCSTR strings[] = {text.c_str()};
    if (ReportEventA(source, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr)) {
      f.accepted.push_back(text);
    } else {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_LOG_FILE_FULL));
      ++f.refused;
    }
  }
  DeregisterEventSource(source);
  return f;
}

struct FloodLog {
  std::vector<std::string> written;  // of the source "flood"
  int counted = 0;                   // drops, as the warnings count them
  int warnings = 0;
};

// The entries from log[from] on.
FloodLog readFloodLog(const std::vector<Win32EventEntry>& log, size_t from) {
  FloodLog f;
  for (size_t i = from; i < log.size(); ++i) {
    const Win32EventEntry& entry = log[i];
    EXPECT_EQ(entry.strings.size(), 1u);
    if (entry.strings.size() != 1) continue;
    if (entry.source == "flood") {
      f.written.push_back(entry.strings[0]);
      continue;
    }
    EXPECT_EQ(entry.source, "EventLog");
    EXPECT_EQ(entry.type, EVENTLOG_WARNING_TYPE);
    const std::string& text = entry.strings[0];
    EXPECT_NE(text.find(" event-log entries were dropped"), std::string::npos) << text;
    f.counted += std::atoi(text.c_str());
    ++f.warnings;
  }
  return f;
}

TEST(EventLog, EntriesAreReadBackOldestFirst) {
  TempWinRoot root;
  EXPECT_TRUE(win32ReadEventLog().empty());
  time_t before = time(nullptr);
  HANDLE source = RegisterEventSourceA(nullptr, "Zelta Embedded (LM1)");
  ASSERT_NE(source, nullptr);
  LPCSTR one[] = {"lockhostInit Registry key for Lock Manager not found 2l"};
  ASSERT_TRUE(ReportEventA(source, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 1, 0, one, nullptr));
  LPCSTR two[] = {"first", "", "third"};
  unsigned char raw[] = {1, 0, 2};
  ASSERT_TRUE(ReportEventA(source, EVENTLOG_WARNING_TYPE, 7, 1000, nullptr, 3, 3, two, raw));
  ASSERT_TRUE(DeregisterEventSource(source));

  std::vector<Win32EventEntry> log = win32ReadEventLog();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].source, "Zelta Embedded (LM1)");
  EXPECT_EQ(log[0].type, EVENTLOG_ERROR_TYPE);
  EXPECT_EQ(log[0].strings, std::vector<std::string>{one[0]});
  EXPECT_GE(log[0].time, before);
  EXPECT_LE(log[0].time, time(nullptr));
  EXPECT_LT(log[0].record, log[1].record);
  EXPECT_EQ(log[1].type, EVENTLOG_WARNING_TYPE);
  EXPECT_EQ(log[1].category, 7);
  EXPECT_EQ(log[1].eventId, 1000u);
  EXPECT_EQ(log[1].strings, (std::vector<std::string>{"first", "", "third"}));
  EXPECT_EQ(log[1].data, (std::vector<unsigned char>{1, 0, 2}));
}

TEST(EventLog, EntriesOfAnotherProcessAreKept) {
  TempWinRoot root;
  ASSERT_EQ(runTestProgram("registry_child", {"event", "child", "from the child"}), 0);
  std::vector<Win32EventEntry> log = win32ReadEventLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].source, "child");
  EXPECT_EQ(log[0].strings, std::vector<std::string>{"from the child"});
}

TEST(EventLog, BadHandlesAndServersAreRefused) {
  TempWinRoot root;
  EXPECT_EQ(RegisterEventSourceA("\\\\elsewhere", "x"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  int notAHandle = 0;
  LPCSTR text[] = {"t"};
  EXPECT_FALSE(ReportEventA(&notAHandle, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 1, 0, text, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(DeregisterEventSource(&notAHandle));
  EXPECT_TRUE(win32ReadEventLog().empty());
}

// The database's busy time-out is 60 s, and the holder lets go after 10 s by itself: a
// report that waited for the database would take that long.
TEST(EventLog, ReportsDoNotWaitWhileAnotherProcessHoldsTheDatabase) {
  TempWinRoot root;
  HeldDatabase holder(root.path());
  ASSERT_TRUE(holder.held());
  HANDLE source = RegisterEventSourceA(nullptr, "Zelta Embedded (LM1)");
  ASSERT_NE(source, nullptr);
  Clock::time_point start = Clock::now();
  for (int i = 0; i < 5; ++i) {
    std::string text = "report " + std::to_string(i);
    LPCSTR strings[] = {text.c_str()};
    EXPECT_TRUE(ReportEventA(source, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr));
  }
  EXPECT_TRUE(DeregisterEventSource(source));
  EXPECT_LT(secondsSince(start), 2.0);

  EXPECT_EQ(holder.release(), 0);
  std::vector<Win32EventEntry> log = win32ReadEventLog();
  ASSERT_EQ(log.size(), 5u);
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(log[i].strings, std::vector<std::string>{"report " + std::to_string(i)});
}

TEST(EventLog, ReportsBeyondTheQueueAreDroppedAndCounted) {
  TempWinRoot root;
  HeldDatabase holder(root.path());
  ASSERT_TRUE(holder.held());
  const Flood sent = flood(3000);
  EXPECT_GT(sent.refused, 0);

  // The writer may take a batch while the database is held, so drops can come in more than one
  // run; each run gets one warning, where it happened, counting its drops.
  EXPECT_EQ(holder.release(), 0);
  const FloodLog log = readFloodLog(win32ReadEventLog(), 0);
  EXPECT_EQ(log.written, sent.accepted);
  EXPECT_EQ(log.counted, sent.refused);
  EXPECT_GE(log.warnings, 1);
}

// A warning counts the drops since the one before, not those of earlier floods.
TEST(EventLog, TheWarningsOfASecondFloodCountOnlyItsOwnDrops) {
  TempWinRoot root;
  size_t before = 0;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(testing::Message() << "flood " << round + 1);
    HeldDatabase holder(root.path());
    ASSERT_TRUE(holder.held());
    const Flood sent = flood(3000);
    ASSERT_GT(sent.refused, 0);
    EXPECT_EQ(holder.release(), 0);
    const std::vector<Win32EventEntry> all = win32ReadEventLog();
    const FloodLog log = readFloodLog(all, before);
    EXPECT_EQ(log.written, sent.accepted);
    EXPECT_EQ(log.counted, sent.refused);
    before = all.size();
  }
}

// Runs one statement on the machine database; the first column of its first row, or -1.
int64_t runSql(const std::string& root, const char* sql) {
  sqlite3* db = nullptr;
  sqlite3_stmt* statement = nullptr;
  int64_t result = -1;
  if (sqlite3_open((root + "/registry.db").c_str(), &db) == SQLITE_OK &&
      sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK) {
    int step = sqlite3_step(statement);
    if (step == SQLITE_ROW) result = sqlite3_column_int64(statement, 0);
    if (step == SQLITE_DONE) result = 0;
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return result;
}

// What an entry counts towards the log's maximum: its source, texts and data, and 64 bytes.
int64_t countedBytes(const Win32EventEntry& e) {
  int64_t n = static_cast<int64_t>(e.source.size() + e.data.size()) + 64;
  for (const std::string& text : e.strings) n += static_cast<int64_t>(text.size()) + 1;
  return n;
}

void report(const char* sourceName, const std::vector<unsigned char>& data = {}) {
  HANDLE source = RegisterEventSourceA(nullptr, sourceName);
  LPCSTR text[] = {sourceName};
  EXPECT_TRUE(ReportEventA(source, EVENTLOG_INFORMATION_TYPE, 0, 0, nullptr, 1, static_cast<DWORD>(data.size()),
                           text, data.empty() ? nullptr : const_cast<unsigned char*>(data.data())));
  DeregisterEventSource(source);
}

// The entries that wait together are written in one transaction: when one of them cannot be
// written, none is, and the size kept for the log stays that of the entries it holds.
TEST(EventLog, ABatchWithAnEntryThatCannotBeWrittenLeavesNothingOfIt) {
  TempWinRoot root;
  report("earlier");
  win32FlushEventLog();
  ASSERT_EQ(runSql(root.path(),
                   "CREATE TRIGGER refuse_second BEFORE INSERT ON event_log WHEN NEW.source = 'second'"
                   " BEGIN SELECT RAISE(ABORT, 'refused'); END"),
            0);

  HeldDatabase holder(root.path());
  ASSERT_TRUE(holder.held());
  // An entry above the queue's bound is taken alone, and the next one only once the writer has
  // taken it: after that the writer waits for the database, and the next three wait together.
  report("pilot", std::vector<unsigned char>(5 << 20, 0x5A));
  HANDLE source = RegisterEventSourceA(nullptr, "first");
  LPCSTR text[] = {"first"};
  bool taken = false;
  for (Clock::time_point start = Clock::now(); !taken && secondsSince(start) < 5.0; usleep(1000))
    taken = ReportEventA(source, EVENTLOG_INFORMATION_TYPE, 0, 0, nullptr, 1, 0, text, nullptr);
  DeregisterEventSource(source);
  ASSERT_TRUE(taken);
  report("second");
  report("third");
  EXPECT_EQ(holder.release(), 0);

  std::vector<Win32EventEntry> log = win32ReadEventLog();
  std::vector<std::string> sources;
  int64_t bytes = 0;
  for (const Win32EventEntry& e : log) {
    if (e.source != "EventLog") sources.push_back(e.source);
    bytes += countedBytes(e);
  }
  EXPECT_EQ(sources, (std::vector<std::string>{"earlier", "pilot"}));
  EXPECT_EQ(runSql(root.path(), "SELECT bytes FROM event_log_size WHERE id = 1"), bytes);
}

// The log keeps at most 16 MiB: entries of 256 KiB beyond that push the oldest out.
TEST(EventLog, OldestEntriesAreOverwrittenBeyondTheMaximumSize) {
  TempWinRoot root;
  const size_t entryBytes = 256 * 1024, maxBytes = 16 * 1024 * 1024;
  std::vector<unsigned char> raw(entryBytes, 0xA5);
  HANDLE source = RegisterEventSourceA(nullptr, "big");
  ASSERT_NE(source, nullptr);
  const int total = 100;
  for (int i = 0; i < total; ++i) {
    std::string text = "entry " + std::to_string(i);
    LPCSTR strings[] = {text.c_str()};
    ASSERT_TRUE(ReportEventA(source, EVENTLOG_INFORMATION_TYPE, 0, 0, nullptr, 1, static_cast<DWORD>(raw.size()),
                             strings, raw.data()));
    if (i % 4 == 3) win32FlushEventLog();
  }
  DeregisterEventSource(source);

  std::vector<Win32EventEntry> log = win32ReadEventLog();
  ASSERT_FALSE(log.empty());
  EXPECT_LE(log.size() * entryBytes, maxBytes);
  // Nothing more went than was needed: each entry counts its data and less than 128 bytes more.
  EXPECT_GE(log.size(), maxBytes / (entryBytes + 128));
  // The newest entries stay, in order, each whole.
  for (size_t i = 0; i < log.size(); ++i) {
    EXPECT_EQ(log[i].strings, std::vector<std::string>{"entry " + std::to_string(total - log.size() + i)});
    EXPECT_EQ(log[i].data.size(), entryBytes);
  }
  // Later entries still come in after the log has reached its maximum.
  source = RegisterEventSourceA(nullptr, "small");
  LPCSTR last[] = {"after"};
  ASSERT_TRUE(ReportEventA(source, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 1, 0, last, nullptr));
  DeregisterEventSource(source);
  log = win32ReadEventLog();
  EXPECT_EQ(log.back().strings, std::vector<std::string>{"after"});
  EXPECT_LE((log.size() - 1) * entryBytes, maxBytes);
}

// A machine database made before the log's size was kept: its entries count at once.
TEST(EventLog, ALogOfAnEarlierLayoutIsMeasuredAndKeptWithinTheMaximum) {
  TempWinRoot root;
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((root.path() + "/registry.db").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TABLE event_log (record INTEGER PRIMARY KEY AUTOINCREMENT, time INTEGER NOT NULL,"
                         " source TEXT NOT NULL, type INTEGER NOT NULL, category INTEGER NOT NULL,"
                         " event_id INTEGER NOT NULL, strings BLOB NOT NULL, data BLOB NOT NULL);"
                         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 80)"
                         " INSERT INTO event_log (time, source, type, category, event_id, strings, data)"
                         " SELECT i, 'old', 4, 0, 0, CAST('old' || i || char(0) AS BLOB), zeroblob(262144) FROM n;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);

  HANDLE source = RegisterEventSourceA(nullptr, "new");
  LPCSTR text[] = {"new"};
  ASSERT_TRUE(ReportEventA(source, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 1, 0, text, nullptr));
  DeregisterEventSource(source);
  std::vector<Win32EventEntry> log = win32ReadEventLog();
  ASSERT_GE(log.size(), 2u);
  EXPECT_LE((log.size() - 1) * 262144, 16u * 1024 * 1024);
  EXPECT_EQ(log.front().strings, std::vector<std::string>{"old" + std::to_string(80 - log.size() + 2)});
  EXPECT_EQ(log.back().strings, std::vector<std::string>{"new"});
}

TEST(EventLog, EntriesOfAProcessThatEndsAreWrittenFirst) {
  TempWinRoot root;
  HeldDatabase holder(root.path());
  ASSERT_TRUE(holder.held());
  pid_t child = startTestProgram("registry_child", {"event", "ending", "written before the end"});
  ASSERT_GT(child, 0);
  usleep(200000);
  EXPECT_EQ(holder.release(), 0);
  int status = waitForExit(child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::vector<Win32EventEntry> log = win32ReadEventLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].strings, std::vector<std::string>{"written before the end"});
}

}  // namespace
