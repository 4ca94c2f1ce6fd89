// The event log's writer: ReportEventA hands entries to one thread of the process that
// writes them, so that a reporter never waits for the machine database.
#ifndef LM_WIN32_EVENTLOG_WRITER_H
#define LM_WIN32_EVENTLOG_WRITER_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "win32/types.h"

namespace win32eventlog {

// Entries waiting for the writer, at most; beyond either bound an entry is dropped and
// counted, and one entry says how many were dropped.
constexpr size_t kQueueEntries = 1024;
constexpr size_t kQueueBytes = 4 << 20;

// The event log's maximum size, as counted by eventEntryBytes; the oldest entries go first.
constexpr int64_t kMaxLogBytes = 16 << 20;

struct Entry {
  std::string root;  // the machine root the entry belongs to
  int64_t time = 0;
  std::string source;
  WORD type = 0;
  WORD category = 0;
  DWORD eventId = 0;
  std::string strings;  // each text with its NUL
  std::string data;
};

// False when the queue is full and the entry was dropped.
bool submit(Entry entry);

// Returns once everything submitted before the call is written (or failed to be).
void flush();

}  // namespace win32eventlog

#endif
