#include <sys/stat.h>

#include <ctime>
#include <optional>
#include <string>

#include "eventlog_writer.h"
#include "handle_table.h"
#include "machine_db.h"
#include "win32/errors.h"
#include "win32/eventlog.h"
#include "win32/machine.h"

namespace {

win32handles::HandleTable<HANDLE, std::string>& sources() {
  static auto* table = new win32handles::HandleTable<HANDLE, std::string>;
  return *table;
}

bool isLocalMachine(LPCSTR serverName) { return !serverName || !*serverName; }

}  // namespace

extern "C" HANDLE RegisterEventSourceA(LPCSTR serverName, LPCSTR sourceName) {
  if (!sourceName || !isLocalMachine(serverName)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return sources().add(sourceName);
}

extern "C" BOOL DeregisterEventSource(HANDLE eventLog) {
  if (!sources().remove(eventLog)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

extern "C" BOOL ReportEventA(HANDLE eventLog, WORD type, WORD category, DWORD eventId, PSID,
                             WORD numStrings, DWORD dataSize, LPCSTR* strings, LPVOID rawData) {
  std::optional<std::string> source = sources().find(eventLog);
  if (!source) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if ((numStrings && !strings) || (dataSize && !rawData)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  try {
    win32eventlog::Entry entry;
    entry.root = win32MachineRoot();
    entry.time = static_cast<int64_t>(std::time(nullptr));
    entry.source = *source;
    entry.type = type;
    entry.category = category;
    entry.eventId = eventId;
    // Each text is stored with its NUL, so the list splits back unambiguously.
    for (WORD i = 0; i < numStrings; ++i) {
      if (strings[i]) entry.strings += strings[i];
      entry.strings += '\0';
    }
    if (dataSize) entry.data.assign(static_cast<const char*>(rawData), dataSize);
    if (!win32eventlog::submit(std::move(entry))) {
      SetLastError(ERROR_LOG_FILE_FULL);
      return FALSE;
    }
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  return TRUE;
}

namespace {

// False when the log could not be read to its end.
bool readEntries(sqlite3* db, std::vector<Win32EventEntry>& entries) {
  win32db::Statement select(db,
                            "SELECT record, time, source, type, category, event_id, strings, data"
                            " FROM event_log ORDER BY record");
  while (select.step()) {
    Win32EventEntry e;
    e.record = select.integer(0);
    e.time = select.integer(1);
    e.source = select.text(2);
    e.type = static_cast<WORD>(select.integer(3));
    e.category = static_cast<WORD>(select.integer(4));
    e.eventId = static_cast<DWORD>(select.integer(5));
    std::string packed = select.blob(6);
    for (size_t start = 0; start < packed.size();) {
      size_t end = packed.find('\0', start);
      if (end == std::string::npos) end = packed.size();
      e.strings.push_back(packed.substr(start, end - start));
      start = end + 1;
    }
    std::string data = select.blob(7);
    e.data.assign(data.begin(), data.end());
    entries.push_back(std::move(e));
  }
  return !select.failed();
}

}  // namespace

void win32FlushEventLog() { win32eventlog::flush(); }

std::vector<Win32EventEntry> win32ReadEventLog() {
  win32eventlog::flush();
  std::vector<Win32EventEntry> entries;
  win32db::Session session;
  if (session.db) readEntries(session.db, entries);
  return entries;
}

bool win32ListEventLog(std::vector<Win32EventEntry>& entries, std::string& why) {
  win32eventlog::flush();
  std::string file = win32MachineRoot() + "/registry.db";
  struct stat st{};
  if (::stat(file.c_str(), &st) != 0) {
    why = file + " does not exist.";
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    why = file + " is not a file.";
    return false;
  }
  sqlite3* db = nullptr;
  bool ok = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
  if (ok) {
    sqlite3_busy_timeout(db, 60000);
    ok = readEntries(db, entries);
  }
  if (!ok) why = file + " is damaged or not a machine database: " + (db ? sqlite3_errmsg(db) : "it cannot be opened") + ".";
  sqlite3_close(db);
  return ok;
}
