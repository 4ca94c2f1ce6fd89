#include "services_runtime.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "machine_db.h"
#include "win32/errors.h"
#include "win32/machine.h"
#include "win32/registry.h"

namespace win32svc {
namespace {

constexpr const char* kServicesKey = "SYSTEM\\CurrentControlSet\\Services";

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

class Key {
 public:
  Key() = default;
  ~Key() {
    if (key_) RegCloseKey(key_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  HKEY* out() { return &key_; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

bool queryString(HKEY key, const char* value, std::string* out) {
  DWORD type = 0, size = 0;
  if (RegQueryValueExA(key, value, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return false;
  std::string data(size, '\0');
  if (size && RegQueryValueExA(key, value, nullptr, &type, reinterpret_cast<BYTE*>(data.data()),
                               &size) != ERROR_SUCCESS)
    return false;
  data.resize(size);
  while (!data.empty() && data.back() == '\0') data.pop_back();
  *out = std::move(data);
  return true;
}

bool queryDword(HKEY key, const char* value, DWORD* out) {
  DWORD type = 0, data = 0, size = sizeof data;
  if (RegQueryValueExA(key, value, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size) !=
          ERROR_SUCCESS ||
      size != sizeof data)
    return false;
  *out = data;
  return true;
}

LONG setString(HKEY key, const char* value, DWORD type, const std::string& text) {
  return RegSetValueExA(key, value, 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>(text.size() + 1));
}

LONG setDword(HKEY key, const char* value, DWORD data) {
  return RegSetValueExA(key, value, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data),
                        sizeof data);
}

std::string serviceKeyPath(std::string_view name) {
  return std::string(kServicesKey) + "\\" + std::string(name);
}

// A name that no key directly below Services can have.
bool notAKeyName(std::string_view name) {
  return name.empty() || name.size() > 255 || name.find('\\') != std::string_view::npos;
}

// The values of one record from its open key; false when the key has no ImagePath.
bool readRecord(HKEY key, ServiceRecord* record) {
  if (!queryString(key, "ImagePath", &record->imagePath)) return false;
  if (!queryString(key, "DisplayName", &record->displayName)) record->displayName = record->name;
  queryDword(key, "Type", &record->type);
  queryDword(key, "Start", &record->startType);
  queryDword(key, "ErrorControl", &record->errorControl);
  queryString(key, "ObjectName", &record->objectName);
  DWORD flag = 0;
  record->markedForDelete = queryDword(key, "DeleteFlag", &flag) && flag != 0;
  return true;
}

// The registry API gives a key's name as created, and finds the owner of a value, only by
// listing every key below Services; these ask the registry's database instead.
constexpr const char* kServicesKeyId =
    "(SELECT svc.id FROM reg_keys sys JOIN reg_keys ccs ON ccs.parent = sys.id "
    "JOIN reg_keys svc ON svc.parent = ccs.id WHERE sys.parent = 1 AND sys.folded = 'SYSTEM' "
    "AND ccs.folded = 'CURRENTCONTROLSET' AND svc.folded = 'SERVICES')";

// The name of the key below Services as it was created; empty when there is none.
std::string createdName(std::string_view name, DWORD* error) {
  win32db::Session session;
  if (!session.db) {
    *error = session.error;
    return {};
  }
  std::string sql = std::string("SELECT name FROM reg_keys WHERE parent = ") + kServicesKeyId +
                    " AND folded = ?";
  win32db::Statement find(session.db, sql.c_str());
  find.bind(1, win32db::foldName(name));
  if (find.step()) return find.text(0);
  if (find.failed()) *error = ERROR_CANTREAD;
  return {};
}

// Lower case, with everything but letters, digits and a few harmless marks escaped, so
// that no name becomes "." or ".." or leaves the services directory.
std::string dirName(std::string_view name) {
  std::string out;
  for (char c : name) {
    char l = lower(c);
    if ((l >= 'a' && l <= 'z') || (l >= '0' && l <= '9') || l == '-' || l == '_' || l == ' ' ||
        l == '(' || l == ')') {
      out += l;
    } else {
      char esc[4];
      std::snprintf(esc, sizeof esc, "%%%02x", static_cast<unsigned char>(l));
      out += esc;
    }
  }
  if (out.size() > 200) {
    uint64_t hash = 1469598103934665603ull;
    for (char c : out) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    char tail[24];
    std::snprintf(tail, sizeof tail, "~%016llx", static_cast<unsigned long long>(hash));
    out = out.substr(0, 180) + tail;
  }
  return out;
}

std::string procPath(int dirFd) { return "/proc/self/fd/" + std::to_string(dirFd) + "/control"; }

bool fillAddress(const std::string& path, sockaddr_un* address) {
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  if (path.size() >= sizeof address->sun_path) return false;
  std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
  return true;
}

}  // namespace

bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

std::optional<ServiceRecord> findService(std::string_view name, DWORD* error) {
  *error = ERROR_SUCCESS;
  ServiceRecord record;
  if (!notAKeyName(name)) {
    Key key;
    LONG rc = RegOpenKeyA(HKEY_LOCAL_MACHINE, serviceKeyPath(name).c_str(), key.out());
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) {
      *error = static_cast<DWORD>(rc);
      return std::nullopt;
    }
    if (rc == ERROR_SUCCESS) {
      record.name = createdName(name, error);
      if (*error != ERROR_SUCCESS) return std::nullopt;
      if (record.name.empty()) record.name = name;  // deleted since it was opened
      if (readRecord(key.get(), &record)) return record;
    }
  }
  *error = ERROR_SERVICE_DOES_NOT_EXIST;
  return std::nullopt;
}

namespace {

bool readSmallFile(const std::string& path, std::string* out) {
  std::FILE* f = std::fopen(path.c_str(), "re");
  if (!f) return false;
  char buffer[512];
  size_t n = std::fread(buffer, 1, sizeof buffer, f);
  std::fclose(f);
  out->assign(buffer, n);
  return true;
}

bool writeSmallFile(const std::string& path, const std::string& text) {
  std::string temp = path + ".tmp";
  std::FILE* f = std::fopen(temp.c_str(), "we");
  if (!f) return false;
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  ok = std::fclose(f) == 0 && ok;
  if (ok && std::rename(temp.c_str(), path.c_str()) == 0) return true;
  std::remove(temp.c_str());
  return false;
}

// ROOT/services/.display holds one file per display name that differs from its service's
// name, naming that service; display names equal to their names are found by the key alone.
// Filled from the registry's records the first time a root needs it.
std::string displayIndex(DWORD* error) {
  std::string dir = servicesDir() + "/.display";
  std::string complete = dir + "/.complete";
  struct stat st;
  if (::stat(complete.c_str(), &st) == 0) return dir;
  ::mkdir(dir.c_str(), 0755);
  win32db::Session session;
  if (!session.db) {
    *error = session.error;
    return {};
  }
  std::string sql =
      std::string("SELECT k.name, d.data FROM reg_keys k JOIN reg_values d ON d.key = k.id AND "
                  "d.folded = 'DISPLAYNAME' WHERE k.parent = ") +
      kServicesKeyId +
      " AND EXISTS (SELECT 1 FROM reg_values i WHERE i.key = k.id AND i.folded = 'IMAGEPATH')";
  win32db::Statement displays(session.db, sql.c_str());
  while (displays.step()) {
    std::string name = displays.text(0);
    std::string display = displays.blob(1);
    // As queryString reads it.
    while (!display.empty() && display.back() == '\0') display.pop_back();
    if (!sameName(display, name) && !writeSmallFile(dir + "/" + dirName(display), name)) {
      *error = ERROR_CANTWRITE;
      return {};
    }
  }
  if (displays.failed()) {
    *error = ERROR_CANTREAD;
    return {};
  }
  if (!writeSmallFile(complete, "")) {
    *error = ERROR_CANTWRITE;
    return {};
  }
  return dir;
}

}  // namespace

std::optional<std::string> otherWithDisplayName(std::string_view name,
                                                std::string_view displayName, DWORD* error) {
  *error = ERROR_SUCCESS;
  std::string dir = displayIndex(error);
  if (*error != ERROR_SUCCESS) return std::nullopt;
  for (std::string_view text : {name, displayName}) {
    std::string owner;
    if (!readSmallFile(dir + "/" + dirName(text), &owner) || sameName(owner, name)) continue;
    // An entry left by a service since deleted or renamed does not count.
    std::optional<ServiceRecord> other = findService(owner, error);
    if (other && sameName(other->displayName, text)) return other->name;
    if (!other && *error != ERROR_SERVICE_DOES_NOT_EXIST) return std::nullopt;
    *error = ERROR_SUCCESS;
  }
  return std::nullopt;
}

DWORD noteDisplayName(const ServiceRecord& record) {
  if (sameName(record.displayName, record.name)) return ERROR_SUCCESS;
  DWORD error = ERROR_SUCCESS;
  std::string dir = displayIndex(&error);
  if (error != ERROR_SUCCESS) return error;
  return writeSmallFile(dir + "/" + dirName(record.displayName), record.name) ? ERROR_SUCCESS
                                                                               : ERROR_CANTWRITE;
}

DWORD writeService(const ServiceRecord& record) {
  Key key;
  LONG rc = RegCreateKeyA(HKEY_LOCAL_MACHINE, serviceKeyPath(record.name).c_str(), key.out());
  if (rc != ERROR_SUCCESS) return static_cast<DWORD>(rc);
  HKEY k = key.get();
  // ImagePath last: a record cut short by a crash is not a service.
  if ((rc = setDword(k, "Type", record.type)) != ERROR_SUCCESS ||
      (rc = setDword(k, "Start", record.startType)) != ERROR_SUCCESS ||
      (rc = setDword(k, "ErrorControl", record.errorControl)) != ERROR_SUCCESS ||
      (rc = setString(k, "DisplayName", REG_SZ, record.displayName)) != ERROR_SUCCESS ||
      (rc = setString(k, "ObjectName", REG_SZ, record.objectName)) != ERROR_SUCCESS ||
      (rc = setString(k, "ImagePath", REG_EXPAND_SZ, record.imagePath)) != ERROR_SUCCESS)
    return static_cast<DWORD>(rc);
  return ERROR_SUCCESS;
}

DWORD markForDelete(const std::string& name) {
  Key key;
  LONG rc = RegOpenKeyA(HKEY_LOCAL_MACHINE, serviceKeyPath(name).c_str(), key.out());
  if (rc == ERROR_SUCCESS) rc = setDword(key.get(), "DeleteFlag", 1);
  return static_cast<DWORD>(rc);
}

std::string servicesDir() {
  std::string dir = win32MachineRoot() + "/services";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return dir;
}

std::string serviceDir(std::string_view name) {
  std::string dir = servicesDir() + "/" + dirName(name);
  ::mkdir(dir.c_str(), 0755);
  return dir;
}

FileLock::FileLock(const std::string& path, int op) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  while (::flock(fd, op) != 0) {
    if (errno != EINTR) {
      ::close(fd);
      return;
    }
  }
  fd_ = fd;
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

FileLock::~FileLock() { release(); }

void FileLock::release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool lockedElsewhere(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool locked = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return locked;
}

bool writeStatusFile(const std::string& dir, const SERVICE_STATUS& s) {
  static std::atomic<unsigned> counter{0};
  std::string temp = dir + "/status.tmp." + std::to_string(::getpid()) + "." +
                     std::to_string(counter++);
  std::FILE* f = std::fopen(temp.c_str(), "we");
  if (!f) return false;
  bool ok = std::fprintf(f, "%u %u %u %u %u %u %u\n", s.dwServiceType, s.dwCurrentState,
                         s.dwControlsAccepted, s.dwWin32ExitCode, s.dwServiceSpecificExitCode,
                         s.dwCheckPoint, s.dwWaitHint) > 0;
  ok = std::fclose(f) == 0 && ok;
  if (ok && std::rename(temp.c_str(), (dir + "/status").c_str()) == 0) return true;
  std::remove(temp.c_str());
  return false;
}

std::optional<SERVICE_STATUS> readStatusFile(const std::string& dir) {
  std::FILE* f = std::fopen((dir + "/status").c_str(), "re");
  if (!f) return std::nullopt;
  SERVICE_STATUS s{};
  int n = std::fscanf(f, "%u %u %u %u %u %u %u", &s.dwServiceType, &s.dwCurrentState,
                      &s.dwControlsAccepted, &s.dwWin32ExitCode, &s.dwServiceSpecificExitCode,
                      &s.dwCheckPoint, &s.dwWaitHint);
  std::fclose(f);
  if (n != 7) return std::nullopt;
  return s;
}

SERVICE_STATUS currentStatus(const ServiceRecord& record) {
  std::string dir = serviceDir(record.name);
  SERVICE_STATUS s{};
  s.dwServiceType = record.type;
  // Read only after the lock is seen: a status read before could be one the service replaced
  // with its last word just before it ended.
  if (lockedElsewhere(dir + "/running.lock")) {
    if (std::optional<SERVICE_STATUS> stored = readStatusFile(dir)) return *stored;
    s.dwCurrentState = SERVICE_START_PENDING;
    return s;
  }
  if (lockedElsewhere(dir + "/start.lock")) {
    s.dwCurrentState = SERVICE_START_PENDING;
    return s;
  }
  s.dwCurrentState = SERVICE_STOPPED;
  std::optional<SERVICE_STATUS> stored = readStatusFile(dir);
  if (!stored) {
    s.dwWin32ExitCode = ERROR_SERVICE_NEVER_STARTED;
  } else if (stored->dwCurrentState == SERVICE_STOPPED) {
    s = *stored;
    s.dwControlsAccepted = 0;
  } else {
    s.dwWin32ExitCode = ERROR_PROCESS_ABORTED;
  }
  return s;
}

bool reapLocked(const ServiceRecord& record) {
  if (!record.markedForDelete) return false;
  std::string dir = serviceDir(record.name);
  if (lockedElsewhere(dir + "/running.lock") || lockedElsewhere(dir + "/start.lock"))
    return false;
  FileLock noHandles(dir + "/handles.lock", LOCK_EX | LOCK_NB);
  if (!noHandles.held()) return false;
  if (RegDeleteTreeA(HKEY_LOCAL_MACHINE, serviceKeyPath(record.name).c_str()) != ERROR_SUCCESS)
    return false;
  std::remove((dir + "/status").c_str());
  return true;
}

bool reapIfDeleted(std::string_view name) {
  FileLock database(servicesDir() + "/.lock", LOCK_EX);
  DWORD error = 0;
  std::optional<ServiceRecord> record = findService(name, &error);
  return record && reapLocked(*record);
}

int bindControlSocket(const std::string& dir) {
  int dirFd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return -1;
  std::string path = procPath(dirFd);
  ::unlink(path.c_str());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address;
  bool ok = fd >= 0 && fillAddress(path, &address) &&
            ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::chmod(path.c_str(), 0600) == 0 && ::listen(fd, 16) == 0;
  ::close(dirFd);
  if (!ok && fd >= 0) {
    ::close(fd);
    fd = -1;
  }
  return fd;
}

int connectControlSocket(const std::string& dir) {
  int dirFd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return -1;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address;
  bool ok = fd >= 0 && fillAddress(procPath(dirFd), &address) &&
            ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(dirFd);
  if (!ok && fd >= 0) {
    ::close(fd);
    fd = -1;
  }
  return fd;
}

void setControlTimeouts(int fd, int seconds) {
  timeval timeout{seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

bool receiveAll(int fd, void* buffer, size_t size) {
  size_t got = 0;
  while (got < size) {
    ssize_t n = ::recv(fd, static_cast<char*>(buffer) + got, size - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

std::string commandLineProgram(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  if (i < line.size() && line[i] == '"') {
    size_t end = line.find('"', i + 1);
    return std::string(line.substr(i + 1, end == std::string_view::npos ? end : end - i - 1));
  }
  size_t end = line.find_first_of(" \t", i);
  return std::string(line.substr(i, end == std::string_view::npos ? end : end - i));
}

std::vector<std::string> splitCommandLine(std::string_view line) {
  std::vector<std::string> args;
  size_t i = 0;
  // The program name: quotes group, nothing is escaped.
  std::string program;
  bool quoted = false;
  for (; i < line.size(); ++i) {
    char c = line[i];
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && (c == ' ' || c == '\t')) {
      break;
    } else {
      program += c;
    }
  }
  args.push_back(std::move(program));
  for (;;) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    std::string arg;
    quoted = false;
    while (i < line.size()) {
      char c = line[i];
      if (c == '\\') {
        size_t n = 0;
        while (i < line.size() && line[i] == '\\') ++n, ++i;
        if (i < line.size() && line[i] == '"') {
          arg.append(n / 2, '\\');
          if (n % 2) {
            arg += '"';
            ++i;
          }
        } else {
          arg.append(n, '\\');
        }
        continue;
      }
      if (c == '"') {
        if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          arg += '"';
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      if (!quoted && (c == ' ' || c == '\t')) break;
      arg += c;
      ++i;
    }
    args.push_back(std::move(arg));
  }
  return args;
}

std::string joinCommandLine(const std::vector<std::string>& args) {
  std::string line;
  for (size_t k = 0; k < args.size(); ++k) {
    const std::string& arg = args[k];
    if (k) line += ' ';
    bool needsQuotes = arg.empty() || arg.find_first_of(" \t\"") != std::string::npos;
    if (k == 0) {
      // The program name cannot hold a quote; it is only grouped.
      line += needsQuotes ? "\"" + arg + "\"" : arg;
      continue;
    }
    if (!needsQuotes) {
      line += arg;
      continue;
    }
    line += '"';
    size_t backslashes = 0;
    for (char c : arg) {
      if (c == '\\') {
        ++backslashes;
        continue;
      }
      if (c == '"') line.append(backslashes * 2 + 1, '\\');
      else line.append(backslashes, '\\');
      backslashes = 0;
      line += c;
    }
    line.append(backslashes * 2, '\\');
    line += '"';
  }
  return line;
}

}  // namespace win32svc
