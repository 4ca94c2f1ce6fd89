#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "run_winctl.h"
#include "win32/machine.h"
#include "temp_root.h"
#include "windows.h"

namespace {

void createMachine() {
  HKEY key;
  ASSERT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE", &key), ERROR_SUCCESS);
  RegCloseKey(key);
}

TEST(WinctlEventLog, PrintsEntriesOldestFirstOneALine) {
  TempWinRoot root;
  createMachine();
  WinctlRun empty = winctl({"eventlog"});
  EXPECT_EQ(empty.out, "");
  EXPECT_EQ(empty.exitCode, 0);

  HANDLE source = RegisterEventSourceA(nullptr, "Zelta Embedded (LM1)");
  ASSERT_NE(source, nullptr);
  LPCSTR first[] = {"lockhostInit Registry key for Lock Manager not found 2l"};
  LPCSTR second[] = {"two\r\nlines", "joined"};
  ASSERT_TRUE(ReportEventA(source, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 1, 0, first, nullptr));
  ASSERT_TRUE(ReportEventA(source, EVENTLOG_INFORMATION_TYPE, 0, 0, nullptr, 2, 0, second, nullptr));
  DeregisterEventSource(source);
  win32FlushEventLog();

  WinctlRun run = winctl({"eventlog"});
  const std::string& out = run.out;
  EXPECT_EQ(run.exitCode, 0);
  size_t firstEnd = out.find('\n');
  ASSERT_NE(firstEnd, std::string::npos);
  std::string line1 = out.substr(0, firstEnd), line2 = out.substr(firstEnd + 1);
  // "YYYY-MM-DD HH:MM:SS<tab>type<tab>source<tab>text"
  EXPECT_EQ(line1.substr(19), "\tError\tZelta Embedded (LM1)\tlockhostInit Registry key for Lock Manager not found 2l");
  EXPECT_EQ(line1[4], '-');
  EXPECT_EQ(line2.substr(19), "\tInformation\tZelta Embedded (LM1)\ttwo  lines joined\n");
}

// A database of the machine's schema whose pages after the first two are overwritten.
void writeDamagedDatabase(const std::string& file) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "PRAGMA page_size=4096;"
                         "CREATE TABLE event_log (record INTEGER PRIMARY KEY AUTOINCREMENT, time INTEGER NOT NULL,"
                         " source TEXT NOT NULL, type INTEGER NOT NULL, category INTEGER NOT NULL,"
                         " event_id INTEGER NOT NULL, strings BLOB NOT NULL, data BLOB NOT NULL);"
                         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300)"
                         " INSERT INTO event_log (time, source, type, category, event_id, strings, data)"
                         " SELECT i, 'src', 1, 0, 0, zeroblob(8), randomblob(500) FROM n;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(2 * 4096);
  std::string junk(std::filesystem::file_size(file) - 2 * 4096, '\x5a');
  f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
}

TEST(WinctlEventLog, AMissingOrUnreadableLogIsAnError) {
  struct Case {
    const char* name;
    std::string content;  // registry.db as it is left; "-" none, "damaged" a damaged database
    int exitCode;
    std::string says;
  } cases[] = {
      {"missing", "-", 1, "does not exist"},
      {"other content", "this is not a database\n", 1, "not a machine database"},
      {"empty file", "", 1, "not a machine database"},
      {"only the header", std::string("SQLite format 3\0", 16) + std::string(84, '\xff'), 1, "not a machine database"},
      {"damaged", "damaged", 1, "malformed"},
  };
  for (const Case& c : cases) {
    TempWinRoot root;
    std::string file = root.path() + "/registry.db";
    if (c.content == "damaged") {
      writeDamagedDatabase(file);
    } else if (c.content != "-") {
      std::ofstream(file, std::ios::binary) << c.content;
    }
    WinctlRun run = winctl({"eventlog"});
    EXPECT_EQ(run.exitCode, c.exitCode) << c.name;
    EXPECT_EQ(run.out, "") << c.name;
    if (c.exitCode == 0) continue;
    EXPECT_EQ(run.err.rfind("ERROR: The event log cannot be read: " + file, 0), 0u) << c.name << ": " << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << c.name << ": " << run.err;
    // Listing never makes a database where there was none.
    EXPECT_EQ(std::filesystem::exists(file), c.content != "-") << c.name;
  }
}

TEST(WinctlEventLog, ArgumentsAreRefused) {
  TempWinRoot root;
  createMachine();
  WinctlRun run = winctl({"eventlog", "extra"});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.err, "ERROR: eventlog takes no arguments.\n");
}

}  // namespace
