#include "eventlog_writer.h"

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

#include "machine_db.h"
#include "win32/eventlog.h"

namespace win32eventlog {
namespace {

struct Queue {
  std::mutex mutex;
  std::condition_variable wake, done;
  std::vector<Entry> entries;
  size_t bytes = 0;
  uint64_t submitted = 0, completed = 0;  // counted in entries, the dropped ones included
  uint64_t dropped = 0;
  std::string droppedRoot;
  bool synchronous = false;  // no writer thread: at exit, or when it could not start
  pid_t pid = getpid();
};

// Never destroyed: reports may come while the process exits. A child of fork gets a
// queue of its own, since the writer thread stayed with the parent.
std::atomic<Queue*> current{nullptr};
std::mutex creation;

bool insert(sqlite3* db, const Entry& e) {
  win32db::Statement insert(db,
                            "INSERT INTO event_log (time, source, type, category, event_id, strings, data)"
                            " VALUES (?, ?, ?, ?, ?, ?, ?)");
  return insert.bind(1, e.time)
      .bind(2, e.source)
      .bind(3, static_cast<int64_t>(e.type))
      .bind(4, static_cast<int64_t>(e.category))
      .bind(5, static_cast<int64_t>(e.eventId))
      .bindBlob(6, e.strings.data(), e.strings.size())
      .bindBlob(7, e.data.data(), e.data.size())
      .run();
}

// Overwrites the oldest entries until the log fits its maximum; the newest always stays.
bool trim(sqlite3* db) {
  int64_t excess = 0;
  {
    win32db::Statement total(db, "SELECT bytes FROM event_log_size WHERE id = 1");
    if (!total.step()) return false;
    excess = total.integer(0) - kMaxLogBytes;
  }
  if (excess <= 0) return true;
  int64_t freed = 0, last = -1;
  {
    win32db::Statement oldest(db, "SELECT record, " EVENT_ENTRY_BYTES_SQL " FROM event_log"
                                  " WHERE record < (SELECT MAX(record) FROM event_log) ORDER BY record");
    while (freed < excess && oldest.step()) {
      last = oldest.integer(0);
      freed += oldest.integer(1);
    }
    if (oldest.failed()) return false;
  }
  if (last < 0) return true;
  return win32db::Statement(db, "DELETE FROM event_log WHERE record <= ?").bind(1, last).run() &&
         win32db::Statement(db, "UPDATE event_log_size SET bytes = bytes - ? WHERE id = 1").bind(1, freed).run();
}

// One transaction for the entries of one root. A write that fails is given up, never retried.
void writeGroup(const Entry* first, const Entry* end) {
  sqlite3* db = nullptr;
  if (win32db::openDatabase(first->root, &db) != 0) return;
  {
    win32db::Transaction transaction(db);
    bool ok = transaction.ok();
    int64_t added = 0;
    for (const Entry* e = first; ok && e != end; ++e) {
      ok = insert(db, *e);
      added += win32db::eventEntryBytes(e->source.size(), e->strings.size(), e->data.size());
    }
    ok = ok && win32db::Statement(db, "UPDATE event_log_size SET bytes = bytes + ? WHERE id = 1").bind(1, added).run() &&
         trim(db);
    if (ok) transaction.commit();
  }
  sqlite3_close(db);
}

void write(const std::vector<Entry>& entries) {
  for (size_t start = 0; start < entries.size();) {
    size_t end = start + 1;
    while (end < entries.size() && entries[end].root == entries[start].root) ++end;
    writeGroup(&entries[start], &entries[0] + end);
    start = end;
  }
}

Entry droppedEntry(const std::string& root, uint64_t count) {
  Entry e;
  e.root = root;
  e.time = static_cast<int64_t>(std::time(nullptr));
  e.source = "EventLog";
  e.type = EVENTLOG_WARNING_TYPE;
  e.strings = std::to_string(count) + " event-log entries were dropped: they came faster than the log could take them.";
  e.strings += '\0';
  return e;
}

void run(Queue* q) {
  std::unique_lock<std::mutex> lock(q->mutex);
  for (;;) {
    q->wake.wait(lock, [q] { return !q->entries.empty(); });
    std::vector<Entry> batch;
    batch.swap(q->entries);
    q->bytes = 0;
    uint64_t dropped = q->dropped, end = q->submitted;
    q->dropped = 0;
    std::string droppedRoot = std::move(q->droppedRoot);
    lock.unlock();
    try {
      // Drops happen only while the queue is full, so they follow everything in this batch.
      if (dropped) batch.push_back(droppedEntry(droppedRoot, dropped));
      write(batch);
    } catch (...) {
      // Out of memory: this batch is lost, the writer goes on.
    }
    batch.clear();
    lock.lock();
    q->completed = end;
    q->done.notify_all();
  }
}

void flushQueue(Queue* q) {
  std::unique_lock<std::mutex> lock(q->mutex);
  uint64_t target = q->submitted;
  q->done.wait(lock, [q, target] { return q->completed >= target; });
}

void atExit() {
  Queue* q = current.load();
  if (!q || q->pid != getpid()) return;
  {
    std::lock_guard<std::mutex> lock(q->mutex);
    q->synchronous = true;  // what comes after this is written by its reporter
  }
  flushQueue(q);
}

Queue* queue() {
  Queue* q = current.load();
  if (q && q->pid == getpid()) return q;
  std::lock_guard<std::mutex> lock(creation);
  q = current.load();
  if (q && q->pid == getpid()) return q;
  q = new Queue;
  try {
    std::thread(run, q).detach();
  } catch (...) {
    q->synchronous = true;
  }
  current.store(q);
  atexit(atExit);
  return q;
}

}  // namespace

bool submit(Entry entry) {
  Queue* q = queue();
  std::unique_lock<std::mutex> lock(q->mutex);
  if (q->synchronous) {
    lock.unlock();
    std::vector<Entry> one;
    one.push_back(std::move(entry));
    write(one);
    return true;
  }
  size_t size = entry.source.size() + entry.strings.size() + entry.data.size();
  if (!q->entries.empty() && (q->entries.size() >= kQueueEntries || q->bytes + size > kQueueBytes)) {
    ++q->submitted;
    ++q->dropped;
    q->droppedRoot = entry.root;
    return false;
  }
  q->entries.push_back(std::move(entry));
  ++q->submitted;
  q->bytes += size;
  q->wake.notify_one();
  return true;
}

void flush() {
  Queue* q = current.load();
  if (q && q->pid == getpid()) flushQueue(q);
}

}  // namespace win32eventlog
