// What the manager side and the service side of the service control manager share: the
// service records in the registry, the per-service state directory, its lock files and
// status file, and the Windows command-line rules.
//
// ROOT/services/.lock             held while records are created, marked or removed
// ROOT/services/.display/NAME     the service whose display name NAME differs from its name
// ROOT/services/DIR/start.lock    held by the StartServiceA in progress
// ROOT/services/DIR/running.lock  held by the service's dispatcher while it is connected
// ROOT/services/DIR/handles.lock  shared by every open service handle
// ROOT/services/DIR/status        the last reported SERVICE_STATUS, replaced atomically
// ROOT/services/DIR/control       the dispatcher's control socket
// ROOT/services/DIR/output.log    the service process's stdout and stderr
#ifndef LM_WIN32_SERVICES_RUNTIME_H
#define LM_WIN32_SERVICES_RUNTIME_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "win32/services.h"

namespace win32svc {

// Set by StartServiceA for the service process only; LM_SERVICE_PID guards against
// the variables leaking into programs the service itself starts.
inline constexpr const char* kEnvCommandLine = "LM_SERVICE_COMMAND_LINE";
inline constexpr const char* kEnvName = "LM_SERVICE_NAME";
inline constexpr const char* kEnvArguments = "LM_SERVICE_ARGUMENTS";
inline constexpr const char* kEnvReadyFd = "LM_SERVICE_READY_FD";
inline constexpr const char* kEnvPid = "LM_SERVICE_PID";

inline constexpr int kStartTimeoutMs = 30000;
inline constexpr int kControlTimeoutMs = 30000;

bool sameName(std::string_view a, std::string_view b);  // ASCII case-blind

// --- Records -----------------------------------------------------------------------------

struct ServiceRecord {
  std::string name;  // as created
  std::string imagePath;
  std::string displayName;
  DWORD type = SERVICE_WIN32_OWN_PROCESS;
  DWORD startType = SERVICE_DEMAND_START;
  DWORD errorControl = SERVICE_ERROR_NORMAL;
  std::string objectName;
  bool markedForDelete = false;
};

// A key under Services that has an ImagePath is a service; error is set when there is none
// (ERROR_SERVICE_DOES_NOT_EXIST) or the registry fails.
std::optional<ServiceRecord> findService(std::string_view name, DWORD* error);
// The name of a service other than `name` whose display name is `name` or `displayName`, for a
// caller that holds ROOT/services/.lock; a display name becomes known by noteDisplayName.
std::optional<std::string> otherWithDisplayName(std::string_view name,
                                                std::string_view displayName, DWORD* error);
DWORD noteDisplayName(const ServiceRecord& record);
DWORD writeService(const ServiceRecord& record);
DWORD markForDelete(const std::string& name);

// --- State directory and locks -----------------------------------------------------------

std::string servicesDir();                      // ROOT/services, created
std::string serviceDir(std::string_view name);  // ROOT/services/DIR, created

class FileLock {
 public:
  FileLock() = default;
  // op: LOCK_EX or LOCK_SH, optionally | LOCK_NB. held() tells whether it was taken.
  FileLock(const std::string& path, int op);
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();
  bool held() const { return fd_ >= 0; }
  void release();

 private:
  int fd_ = -1;
};

// True while some other open file description holds a lock on path.
bool lockedElsewhere(const std::string& path);

// --- Status ------------------------------------------------------------------------------

bool writeStatusFile(const std::string& dir, const SERVICE_STATUS& status);
std::optional<SERVICE_STATUS> readStatusFile(const std::string& dir);

// The status as the manager reports it: a service without a connected dispatcher is
// stopped; one that never said so ended with ERROR_PROCESS_ABORTED.
SERVICE_STATUS currentStatus(const ServiceRecord& record);

// Removes a record marked for deletion once it is stopped and no handle to it is open.
// The caller holds ROOT/services/.lock. True when the record went.
bool reapLocked(const ServiceRecord& record);
bool reapIfDeleted(std::string_view name);

// --- Control socket ----------------------------------------------------------------------

struct ControlRequest {
  DWORD magic;
  DWORD control;
};
struct ControlReply {
  DWORD error;
  SERVICE_STATUS status;
};
inline constexpr DWORD kControlMagic = 0x53434d31;

// Paths through /proc/self/fd keep socket addresses short however deep the root lies.
int bindControlSocket(const std::string& dir);     // listening fd or -1
int connectControlSocket(const std::string& dir);  // connected fd or -1
// Send and receive time limits of a control connection.
void setControlTimeouts(int fd, int seconds);
// Exactly size bytes; false on an error, a timeout or the end of the stream.
bool receiveAll(int fd, void* buffer, size_t size);

// --- Windows command lines ---------------------------------------------------------------

// The program a command line runs: up to the closing quote when it starts with one,
// else up to the first blank or tab.
std::string commandLineProgram(std::string_view commandLine);
// The argv a Windows C runtime makes of a command line.
std::vector<std::string> splitCommandLine(std::string_view commandLine);
// The inverse for a program not started as a service.
std::string joinCommandLine(const std::vector<std::string>& args);

}  // namespace win32svc

#endif
