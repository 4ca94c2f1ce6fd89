// The registry: keys and values in the machine database, one transaction per write, so
// that every process sees each write as soon as it returns.
#include <cstring>
#include <optional>
#include <vector>

#include "handle_table.h"
#include "machine_db.h"
#include "win32/errors.h"
#include "win32/registry.h"

namespace {

using win32db::Session;
using win32db::Statement;
using win32db::Transaction;

constexpr int64_t rootKey = 1;  // HKEY_LOCAL_MACHINE
constexpr size_t maxKeyNameChars = 255;

// Open handles of this process; each names a key by its id, which is never reused, so a
// handle whose key was deleted (even if recreated since) stays deleted.
win32handles::HandleTable<HKEY, int64_t>& handles() {
  static auto* table = new win32handles::HandleTable<HKEY, int64_t>;
  return *table;
}

HKEY newHandle(int64_t id) { return handles().add(id); }

// The key id of a handle, 0 for an invalid one.
int64_t handleKey(HKEY key) {
  if (key == HKEY_LOCAL_MACHINE) return rootKey;
  return handles().find(key).value_or(0);
}

LONG splitLevels(const char* subKey, std::vector<std::string>& levels) {
  levels.clear();
  if (!subKey) return ERROR_SUCCESS;
  std::string_view rest(subKey);
  if (!rest.empty() && rest.back() == '\\') rest.remove_suffix(1);
  if (rest.empty()) return ERROR_SUCCESS;
  while (true) {
    size_t cut = rest.find('\\');
    std::string_view level = rest.substr(0, cut);
    if (level.empty() || level.size() > maxKeyNameChars) return ERROR_INVALID_NAME;
    levels.emplace_back(level);
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  return ERROR_SUCCESS;
}

// 0 when missing; -1 on a database failure.
int64_t findChild(sqlite3* db, int64_t parent, std::string_view name) {
  Statement find(db, "SELECT id FROM reg_keys WHERE parent = ? AND folded = ?");
  find.bind(1, parent).bind(2, win32db::foldName(name));
  if (find.step()) return find.integer(0);
  return find.failed() ? -1 : 0;
}

LONG checkExists(sqlite3* db, int64_t id) {
  Statement find(db, "SELECT 1 FROM reg_keys WHERE id = ?");
  find.bind(1, id);
  if (find.step()) return ERROR_SUCCESS;
  return find.failed() ? ERROR_CANTREAD : ERROR_KEY_DELETED;
}

// Resolves a handle and a relative path to an existing key's id.
LONG resolve(sqlite3* db, HKEY key, const std::vector<std::string>& levels, int64_t& id) {
  id = handleKey(key);
  if (!id) return ERROR_INVALID_HANDLE;
  if (LONG rc = checkExists(db, id)) return rc;
  for (const std::string& level : levels) {
    int64_t child = findChild(db, id, level);
    if (child < 0) return ERROR_CANTREAD;
    if (child == 0) return ERROR_FILE_NOT_FOUND;
    id = child;
  }
  return ERROR_SUCCESS;
}

bool touch(sqlite3* db, int64_t id) {
  return Statement(db, "UPDATE reg_keys SET written = ? WHERE id = ?")
      .bind(1, win32db::fileTimeNow())
      .bind(2, id)
      .run();
}

void setFileTime(PFILETIME out, int64_t value) {
  if (!out) return;
  out->dwLowDateTime = static_cast<DWORD>(value);
  out->dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(value) >> 32);
}

// A name into a caller's buffer of *chars characters with NUL; Windows' rules.
LONG copyName(const std::string& name, LPSTR buffer, LPDWORD chars) {
  if (name.size() + 1 > *chars) return ERROR_MORE_DATA;
  std::memcpy(buffer, name.c_str(), name.size() + 1);
  *chars = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

// Type and data out, with the needed size when the buffer is too small.
LONG copyData(DWORD storedType, const std::string& bytes, LPDWORD type, LPBYTE data,
              LPDWORD dataBytes) {
  if (type) *type = storedType;
  if (!dataBytes) return data ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
  DWORD needed = static_cast<DWORD>(bytes.size());
  if (data && needed > *dataBytes) {
    *dataBytes = needed;
    return ERROR_MORE_DATA;
  }
  if (data && needed) std::memcpy(data, bytes.data(), needed);
  *dataBytes = needed;
  return ERROR_SUCCESS;
}

const char* valueNameOf(LPCSTR name) { return name ? name : ""; }

// The database and the key, for the calls that read a key.
LONG findKey(Session& session, HKEY key, int64_t& id, const std::vector<std::string>& levels = {}) {
  if (!session.db) return static_cast<LONG>(session.error);
  return resolve(session.db, key, levels, id);
}

// The database, a write transaction and the key, for the calls that change one; the
// key is resolved inside the transaction. Rolled back unless committed.
class KeyWrite {
 public:
  LONG begin(HKEY key, const std::vector<std::string>& levels = {}) {
    if (!session_.db) return static_cast<LONG>(session_.error);
    transaction_.emplace(session_.db);
    if (!transaction_->ok()) return ERROR_CANTWRITE;
    return resolve(session_.db, key, levels, id);
  }
  sqlite3* db() const { return session_.db; }
  bool commit() { return transaction_->commit(); }
  int64_t id = 0;

 private:
  Session session_;
  std::optional<Transaction> transaction_;
};

}  // namespace

extern "C" LONG RegOpenKeyA(HKEY key, LPCSTR subKey, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  std::vector<std::string> levels;
  if (LONG rc = splitLevels(subKey, levels)) return rc;
  Session session;
  int64_t id = 0;
  if (LONG rc = findKey(session, key, id, levels)) return rc;
  *result = levels.empty() ? key : newHandle(id);
  return ERROR_SUCCESS;
}

extern "C" LONG RegCreateKeyA(HKEY key, LPCSTR subKey, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  std::vector<std::string> levels;
  if (LONG rc = splitLevels(subKey, levels)) return rc;
  KeyWrite write;
  if (LONG rc = write.begin(key)) return rc;
  int64_t id = write.id;
  bool created = false;
  for (const std::string& level : levels) {
    int64_t child = findChild(write.db(), id, level);
    if (child < 0) return ERROR_CANTREAD;
    if (child == 0) {
      if (id == rootKey) return ERROR_ACCESS_DENIED;  // HKLM's own keys are fixed
      Statement insert(write.db(),
                       "INSERT INTO reg_keys (parent, name, folded, written) VALUES (?, ?, ?, ?)");
      insert.bind(1, id).bind(2, level).bind(3, win32db::foldName(level)).bind(4, win32db::fileTimeNow());
      if (!insert.run() || !touch(write.db(), id)) return ERROR_CANTWRITE;
      child = sqlite3_last_insert_rowid(write.db());
      created = true;
    }
    id = child;
  }
  if (created && !write.commit()) return ERROR_CANTWRITE;
  *result = levels.empty() ? key : newHandle(id);
  return ERROR_SUCCESS;
}

extern "C" LONG RegCloseKey(HKEY key) {
  if (key == HKEY_LOCAL_MACHINE || key == HKEY_CLASSES_ROOT || key == HKEY_CURRENT_USER ||
      key == HKEY_USERS)
    return ERROR_SUCCESS;
  return handles().remove(key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

extern "C" LONG RegDeleteKeyA(HKEY key, LPCSTR subKey) {
  if (!subKey) return ERROR_INVALID_PARAMETER;
  std::vector<std::string> levels;
  if (LONG rc = splitLevels(subKey, levels)) return rc;
  KeyWrite write;
  if (LONG rc = write.begin(key, levels)) return rc;
  int64_t id = write.id;
  int64_t parent = 0;
  {
    Statement parentOf(write.db(), "SELECT parent, EXISTS (SELECT 1 FROM reg_keys WHERE parent = ?1) "
                                   "FROM reg_keys WHERE id = ?1");
    parentOf.bind(1, id);
    if (!parentOf.step()) return ERROR_CANTREAD;
    parent = parentOf.integer(0);
    // Windows refuses a key with subkeys, and HKLM's own keys stay.
    if (id == rootKey || parent == rootKey || parentOf.integer(1)) return ERROR_ACCESS_DENIED;
  }
  if (!Statement(write.db(), "DELETE FROM reg_values WHERE key = ?").bind(1, id).run() ||
      !Statement(write.db(), "DELETE FROM reg_keys WHERE id = ?").bind(1, id).run() ||
      !touch(write.db(), parent) || !write.commit())
    return ERROR_CANTWRITE;
  return ERROR_SUCCESS;
}

extern "C" LONG RegQueryInfoKeyA(HKEY key, LPSTR className, LPDWORD classChars, LPDWORD,
                                 LPDWORD subKeys, LPDWORD maxSubKeyLen, LPDWORD maxClassLen,
                                 LPDWORD values, LPDWORD maxValueNameLen, LPDWORD maxValueLen,
                                 LPDWORD securityDescriptorBytes, PFILETIME lastWriteTime) {
  if (className && !classChars) return ERROR_INVALID_PARAMETER;
  Session session;
  int64_t id = 0;
  if (LONG rc = findKey(session, key, id)) return rc;
  Statement info(session.db,
                 "SELECT (SELECT count(*) FROM reg_keys WHERE parent = ?1),"
                 " (SELECT ifnull(max(length(CAST(name AS BLOB))), 0) FROM reg_keys WHERE parent = ?1),"
                 " (SELECT count(*) FROM reg_values WHERE key = ?1),"
                 " (SELECT ifnull(max(length(CAST(name AS BLOB))), 0) FROM reg_values WHERE key = ?1),"
                 " (SELECT ifnull(max(length(data)), 0) FROM reg_values WHERE key = ?1),"
                 " (SELECT written FROM reg_keys WHERE id = ?1)");
  info.bind(1, id);
  if (!info.step()) return ERROR_CANTREAD;
  if (className) {
    if (*classChars < 1) return ERROR_MORE_DATA;
    className[0] = 0;
  }
  if (classChars) *classChars = 0;
  if (subKeys) *subKeys = static_cast<DWORD>(info.integer(0));
  if (maxSubKeyLen) *maxSubKeyLen = static_cast<DWORD>(info.integer(1));
  if (maxClassLen) *maxClassLen = 0;
  if (values) *values = static_cast<DWORD>(info.integer(2));
  if (maxValueNameLen) *maxValueNameLen = static_cast<DWORD>(info.integer(3));
  if (maxValueLen) *maxValueLen = static_cast<DWORD>(info.integer(4));
  if (securityDescriptorBytes) *securityDescriptorBytes = 0;
  setFileTime(lastWriteTime, info.integer(5));
  return ERROR_SUCCESS;
}

extern "C" LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameChars, LPDWORD,
                              LPSTR className, LPDWORD classChars, PFILETIME lastWriteTime) {
  if (!name || !nameChars || (className && !classChars)) return ERROR_INVALID_PARAMETER;
  Session session;
  int64_t id = 0;
  if (LONG rc = findKey(session, key, id)) return rc;
  Statement child(session.db,
                  "SELECT name, written FROM reg_keys WHERE parent = ? ORDER BY folded LIMIT 1 OFFSET ?");
  child.bind(1, id).bind(2, static_cast<int64_t>(index));
  if (!child.step()) return child.failed() ? ERROR_CANTREAD : ERROR_NO_MORE_ITEMS;
  if (LONG rc = copyName(child.text(0), name, nameChars)) return rc;
  if (className) {
    if (*classChars < 1) return ERROR_MORE_DATA;
    className[0] = 0;
    *classChars = 0;
  }
  setFileTime(lastWriteTime, child.integer(1));
  return ERROR_SUCCESS;
}

extern "C" LONG RegEnumValueA(HKEY key, DWORD index, LPSTR valueName, LPDWORD valueNameChars,
                              LPDWORD, LPDWORD type, LPBYTE data, LPDWORD dataBytes) {
  if (!valueName || !valueNameChars) return ERROR_INVALID_PARAMETER;
  Session session;
  int64_t id = 0;
  if (LONG rc = findKey(session, key, id)) return rc;
  Statement value(session.db,
                  "SELECT name, type, data FROM reg_values WHERE key = ? ORDER BY seq LIMIT 1 OFFSET ?");
  value.bind(1, id).bind(2, static_cast<int64_t>(index));
  if (!value.step()) return value.failed() ? ERROR_CANTREAD : ERROR_NO_MORE_ITEMS;
  if (LONG rc = copyName(value.text(0), valueName, valueNameChars)) return rc;
  return copyData(static_cast<DWORD>(value.integer(1)), value.blob(2), type, data, dataBytes);
}

extern "C" LONG RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD, LPDWORD type, LPBYTE data,
                                 LPDWORD dataBytes) {
  if (data && !dataBytes) return ERROR_INVALID_PARAMETER;
  Session session;
  int64_t id = 0;
  if (LONG rc = findKey(session, key, id)) return rc;
  Statement value(session.db, "SELECT type, data FROM reg_values WHERE key = ? AND folded = ?");
  value.bind(1, id).bind(2, win32db::foldName(valueNameOf(valueName)));
  if (!value.step()) return value.failed() ? ERROR_CANTREAD : ERROR_FILE_NOT_FOUND;
  return copyData(static_cast<DWORD>(value.integer(0)), value.blob(1), type, data, dataBytes);
}

extern "C" LONG RegSetValueExA(HKEY key, LPCSTR valueName, DWORD, DWORD type, const BYTE* data,
                               DWORD dataBytes) {
  if (!data && dataBytes) return ERROR_INVALID_PARAMETER;
  std::string_view name = valueNameOf(valueName);
  std::string folded = win32db::foldName(name);
  KeyWrite write;
  if (LONG rc = write.begin(key)) return rc;
  // An existing value keeps its name and its place in the enumeration order.
  Statement update(write.db(), "UPDATE reg_values SET type = ?, data = ? WHERE key = ? AND folded = ?");
  update.bind(1, static_cast<int64_t>(type)).bindBlob(2, data, dataBytes).bind(3, write.id).bind(4, folded);
  if (!update.run()) return ERROR_CANTWRITE;
  if (sqlite3_changes(write.db()) == 0) {
    Statement insert(write.db(),
                     "INSERT INTO reg_values (key, name, folded, type, data) VALUES (?, ?, ?, ?, ?)");
    insert.bind(1, write.id).bind(2, name).bind(3, folded).bind(4, static_cast<int64_t>(type)).bindBlob(5, data, dataBytes);
    if (!insert.run()) return ERROR_CANTWRITE;
  }
  if (!touch(write.db(), write.id) || !write.commit()) return ERROR_CANTWRITE;
  return ERROR_SUCCESS;
}

extern "C" LONG RegDeleteValueA(HKEY key, LPCSTR valueName) {
  KeyWrite write;
  if (LONG rc = write.begin(key)) return rc;
  Statement erase(write.db(), "DELETE FROM reg_values WHERE key = ? AND folded = ?");
  if (!erase.bind(1, write.id).bind(2, win32db::foldName(valueNameOf(valueName))).run()) return ERROR_CANTWRITE;
  if (sqlite3_changes(write.db()) == 0) return ERROR_FILE_NOT_FOUND;
  if (!touch(write.db(), write.id) || !write.commit()) return ERROR_CANTWRITE;
  return ERROR_SUCCESS;
}

extern "C" LONG RegDeleteTreeA(HKEY key, LPCSTR subKey) {
  std::vector<std::string> levels;
  if (LONG rc = splitLevels(subKey, levels)) return rc;
  KeyWrite write;
  if (LONG rc = write.begin(key, levels)) return rc;
  int64_t id = write.id;
  bool keepTop = !subKey;
  int64_t parent = 0;
  {
    Statement parentOf(write.db(), "SELECT parent FROM reg_keys WHERE id = ?");
    parentOf.bind(1, id);
    if (!parentOf.step()) return ERROR_CANTREAD;
    parent = parentOf.integer(0);
  }
  if (id == rootKey || (parent == rootKey && !keepTop)) return ERROR_ACCESS_DENIED;
  const char* tree = "WITH RECURSIVE tree(id) AS (SELECT ?1 UNION ALL "
                     "SELECT k.id FROM reg_keys k JOIN tree t ON k.parent = t.id) ";
  std::string values = std::string(tree) + "DELETE FROM reg_values WHERE key IN tree";
  std::string keys = std::string(tree) + "DELETE FROM reg_keys WHERE id IN tree AND (?2 = 0 OR id <> ?1)";
  if (!Statement(write.db(), values.c_str()).bind(1, id).run() ||
      !Statement(write.db(), keys.c_str()).bind(1, id).bind(2, keepTop ? 1 : 0).run() ||
      !touch(write.db(), keepTop ? id : parent) || !write.commit())
    return ERROR_CANTWRITE;
  return ERROR_SUCCESS;
}
