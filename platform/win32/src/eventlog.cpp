#include <ctime>
#include <optional>
#include <string>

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
  // Each text is stored with its NUL, so the list splits back unambiguously.
  std::string packed;
  for (WORD i = 0; i < numStrings; ++i) {
    if (strings[i]) packed += strings[i];
    packed += '\0';
  }
  win32db::Session session;
  if (!session.db) {
    SetLastError(session.error);
    return FALSE;
  }
  win32db::Statement insert(session.db,
                            "INSERT INTO event_log (time, source, type, category, event_id, strings, data)"
                            " VALUES (?, ?, ?, ?, ?, ?, ?)");
  insert.bind(1, static_cast<int64_t>(std::time(nullptr)))
      .bind(2, *source)
      .bind(3, static_cast<int64_t>(type))
      .bind(4, static_cast<int64_t>(category))
      .bind(5, static_cast<int64_t>(eventId))
      .bindBlob(6, packed.data(), packed.size())
      .bindBlob(7, rawData, dataSize);
  if (!insert.run()) {
    SetLastError(ERROR_WRITE_FAULT);
    return FALSE;
  }
  return TRUE;
}

std::vector<Win32EventEntry> win32ReadEventLog() {
  std::vector<Win32EventEntry> entries;
  win32db::Session session;
  if (!session.db) return entries;
  win32db::Statement select(session.db,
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
      e.strings.push_back(packed.substr(start, end - start));
      start = end + 1;
    }
    std::string data = select.blob(7);
    e.data.assign(data.begin(), data.end());
    entries.push_back(std::move(e));
  }
  return entries;
}
