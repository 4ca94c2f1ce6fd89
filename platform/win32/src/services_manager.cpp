// Manager side of the service control manager.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <unordered_set>

#include "services_runtime.h"
#include "win32/errors.h"
#include "win32/machine.h"

extern char** environ;

using namespace win32svc;

struct SC_HANDLE__ {
  bool manager = false;
  DWORD access = 0;
  std::string name;
  FileLock openHandle;  // shared lock on handles.lock while the handle lives
};

namespace {

std::mutex handlesMutex;
std::unordered_set<SC_HANDLE> liveHandles;

SC_HANDLE registerHandle(SC_HANDLE h) {
  std::lock_guard<std::mutex> guard(handlesMutex);
  liveHandles.insert(h);
  return h;
}

bool isLive(SC_HANDLE h, bool manager) {
  std::lock_guard<std::mutex> guard(handlesMutex);
  return h && liveHandles.count(h) && h->manager == manager;
}

template <typename T>
T fail(DWORD error, T result) {
  SetLastError(error);
  return result;
}

// Checks a service handle and its access; sets the last error when it fails.
bool checkService(SC_HANDLE h, DWORD access) {
  if (!isLive(h, false)) return fail(ERROR_INVALID_HANDLE, false);
  if ((h->access & access) != access) return fail(ERROR_ACCESS_DENIED, false);
  return true;
}

bool validName(const char* name) {
  if (!name || !*name) return false;
  size_t n = std::strlen(name);
  return n <= 256 && std::strpbrk(name, "/\\") == nullptr;
}

SC_HANDLE openServiceHandle(const std::string& name, DWORD access) {
  auto* h = new SC_HANDLE__;
  h->access = access;
  h->name = name;
  h->openHandle = FileLock(serviceDir(name) + "/handles.lock", LOCK_SH);
  return registerHandle(h);
}

// --- Starting a service process ----------------------------------------------------------

std::string encodeArguments(DWORD argc, LPCSTR* argv) {
  std::string out;
  for (DWORD i = 0; i < argc && argv; ++i) {
    const char* arg = argv[i] ? argv[i] : "";
    out += std::to_string(std::strlen(arg)) + ":" + arg;
  }
  return out;
}

DWORD execError(int err, const std::string& program) {
  switch (err) {
    case ENOENT: {
      std::filesystem::path parent = std::filesystem::path(program).parent_path();
      std::error_code ec;
      return parent.empty() || std::filesystem::is_directory(parent, ec) ? ERROR_FILE_NOT_FOUND
                                                                         : ERROR_PATH_NOT_FOUND;
    }
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
      return ERROR_ACCESS_DENIED;
    case ENOMEM:
    case E2BIG:
      return ERROR_NOT_ENOUGH_MEMORY;
    default:
      return ERROR_BAD_EXE_FORMAT;
  }
}

int highFd(int fd) {
  if (fd < 0) return fd;
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
  ::close(fd);
  return moved;
}

struct Fds {
  int fds[8];
  Fds() { std::fill(std::begin(fds), std::end(fds), -1); }
  ~Fds() {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
  void close(int i) {
    if (fds[i] >= 0) ::close(fds[i]);
    fds[i] = -1;
  }
};
enum { kReadyR, kReadyW, kExecR, kExecW, kReleaseR, kReleaseW, kLog, kNull };

void writeMessage(int fd, char kind, int value) {
  char msg[1 + sizeof(int)];
  msg[0] = kind;
  std::memcpy(msg + 1, &value, sizeof value);
  (void)!::write(fd, msg, sizeof msg);
}

// The service process: session of its own, outside the caller's process tree. The
// intermediate process stays until the caller releases it, so that the service's pid
// cannot be reused while the caller may still kill its group.
DWORD runServiceProcess(const ServiceRecord& record, const std::string& dir, DWORD argc,
                        LPCSTR* argv) {
  std::string program = commandLineProgram(record.imagePath);
  if (program.empty()) return ERROR_FILE_NOT_FOUND;
  std::string host = win32HostPath(program.c_str());
  if (host.empty()) return ERROR_PATH_NOT_FOUND;
  std::error_code ec;
  std::string absolute = std::filesystem::absolute(host, ec).string();
  if (!ec) host = absolute;
  std::string root = win32MachineRoot();

  std::vector<std::string> args = splitCommandLine(record.imagePath);
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    if (std::strncmp(*e, "WINROOT=", 8) == 0 || std::strncmp(*e, "LM_SERVICE_", 11) == 0)
      continue;
    env.emplace_back(*e);
  }
  env.push_back("WINROOT=" + root);
  env.push_back(std::string(kEnvCommandLine) + "=" + record.imagePath);
  env.push_back(std::string(kEnvName) + "=" + record.name);
  env.push_back(std::string(kEnvArguments) + "=" + encodeArguments(argc, argv));
  env.push_back(std::string(kEnvReadyFd) + "=3");
  env.push_back(std::string(kEnvPid) + "=" + std::string(20, ' '));
  std::vector<char*> argvp, envp;
  for (std::string& a : args) argvp.push_back(a.data());
  argvp.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  char* pidSlot = env[env.size() - 1].data() + std::strlen(kEnvPid) + 1;

  Fds f;
  int p[2];
  // The ready channel is a socket so that a service whose starter has gone gets no SIGPIPE.
  for (int pair : {kReadyR, kExecR, kReleaseR}) {
    int rc = pair == kReadyR ? ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, p)
                             : ::pipe2(p, O_CLOEXEC);
    if (rc != 0) return ERROR_NOT_ENOUGH_MEMORY;
    f.fds[pair] = highFd(p[0]);
    f.fds[pair + 1] = highFd(p[1]);
  }
  f.fds[kLog] = highFd(::open((dir + "/output.log").c_str(),
                              O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  f.fds[kNull] = highFd(::open("/dev/null", O_RDWR | O_CLOEXEC));
  for (int fd : f.fds)
    if (fd < 0) return ERROR_NOT_ENOUGH_MEMORY;

  pid_t middle = ::fork();
  if (middle < 0) return ERROR_NOT_ENOUGH_MEMORY;
  if (middle == 0) {
    // Only async-signal-safe calls from here on: the caller may have other threads.
    ::dup2(f.fds[kExecW], 4);
    ::dup2(f.fds[kReleaseR], 5);
    ::dup2(f.fds[kReadyW], 6);
    ::dup2(f.fds[kLog], 7);
    ::dup2(f.fds[kNull], 8);
    ::close_range(9, ~0U, 0);
    ::fcntl(4, F_SETFD, FD_CLOEXEC);
    pid_t service = ::fork();
    if (service == 0) {
      ::setsid();
      ::dup2(8, 0);
      ::dup2(7, 1);
      ::dup2(7, 2);
      ::dup2(6, 3);
      ::close_range(5, ~0U, 0);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
      if (::chdir(root.c_str()) != 0) (void)!::chdir("/");
      char digits[20];
      int n = 0;
      for (pid_t v = ::getpid(); v > 0 && n < 20; v /= 10) digits[n++] = static_cast<char>('0' + v % 10);
      for (int i = 0; i < n; ++i) pidSlot[i] = digits[n - 1 - i];
      pidSlot[n] = '\0';
      ::execve(host.c_str(), argvp.data(), envp.data());
      writeMessage(4, 'E', errno);
      ::_exit(127);
    }
    if (service < 0) writeMessage(4, 'F', errno);
    else writeMessage(4, 'P', service);
    ::close(4);
    ::close(6);
    char byte;
    while (::read(5, &byte, 1) < 0 && errno == EINTR) {
    }
    ::_exit(0);
  }
  f.close(kReadyW);
  f.close(kExecW);
  f.close(kReleaseR);

  DWORD result = ERROR_SUCCESS;
  pid_t service = -1;
  char msg[1 + sizeof(int)];
  for (;;) {
    ssize_t got = ::read(f.fds[kExecR], msg, sizeof msg);
    if (got < 0 && errno == EINTR) continue;
    if (got != static_cast<ssize_t>(sizeof msg)) break;
    int value;
    std::memcpy(&value, msg + 1, sizeof value);
    if (msg[0] == 'P') service = value;
    else if (msg[0] == 'E') result = execError(value, host);
    else result = ERROR_NOT_ENOUGH_MEMORY;
  }
  if (result == ERROR_SUCCESS && service <= 0) result = ERROR_NOT_ENOUGH_MEMORY;

  if (result == ERROR_SUCCESS) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
    result = ERROR_SERVICE_REQUEST_TIMEOUT;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                      deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) break;
      pollfd pfd{f.fds[kReadyR], POLLIN, 0};
      int ready = ::poll(&pfd, 1, static_cast<int>(left));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) break;
      char byte;
      ssize_t got = ::read(f.fds[kReadyR], &byte, 1);
      if (got < 0 && errno == EINTR) continue;
      result = got == 1 ? ERROR_SUCCESS : ERROR_PROCESS_ABORTED;
      break;
    }
    if (result != ERROR_SUCCESS) ::kill(-service, SIGKILL);
  }
  f.close(kReleaseW);
  while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
  }
  return result;
}

}  // namespace

extern "C" {

SC_HANDLE OpenSCManagerA(LPCSTR machineName, LPCSTR /*databaseName*/, DWORD desiredAccess) {
  if (machineName && *machineName) return fail(ERROR_INVALID_NAME, SC_HANDLE{});
  std::string dir = servicesDir();
  struct stat st;
  if (::stat((dir + "/.deny").c_str(), &st) == 0) return fail(ERROR_ACCESS_DENIED, SC_HANDLE{});
  auto* h = new SC_HANDLE__;
  h->manager = true;
  h->access = desiredAccess;
  return registerHandle(h);
}

SC_HANDLE CreateServiceA(SC_HANDLE manager, LPCSTR serviceName, LPCSTR displayName,
                         DWORD desiredAccess, DWORD serviceType, DWORD startType,
                         DWORD errorControl, LPCSTR binaryPathName, LPCSTR /*loadOrderGroup*/,
                         LPDWORD tagId, LPCSTR /*dependencies*/, LPCSTR serviceStartName,
                         LPCSTR /*password: never stored*/) {
  if (!isLive(manager, true)) return fail(ERROR_INVALID_HANDLE, SC_HANDLE{});
  if (!(manager->access & SC_MANAGER_CREATE_SERVICE)) return fail(ERROR_ACCESS_DENIED, SC_HANDLE{});
  if (!validName(serviceName)) return fail(ERROR_INVALID_NAME, SC_HANDLE{});
  if (displayName && std::strlen(displayName) > 256) return fail(ERROR_INVALID_NAME, SC_HANDLE{});
  DWORD kind = serviceType & ~static_cast<DWORD>(SERVICE_INTERACTIVE_PROCESS);
  if (!binaryPathName || !*binaryPathName || tagId ||
      (kind != SERVICE_WIN32_OWN_PROCESS && kind != SERVICE_WIN32_SHARE_PROCESS) ||
      startType < SERVICE_AUTO_START || startType > SERVICE_DISABLED ||
      errorControl > SERVICE_ERROR_CRITICAL)
    return fail(ERROR_INVALID_PARAMETER, SC_HANDLE{});

  ServiceRecord record;
  record.name = serviceName;
  record.displayName = displayName && *displayName ? displayName : serviceName;
  record.imagePath = binaryPathName;
  record.type = serviceType;
  record.startType = startType;
  record.errorControl = errorControl;
  record.objectName = serviceStartName && *serviceStartName ? serviceStartName : "LocalSystem";

  FileLock database(servicesDir() + "/.lock", LOCK_EX);
  DWORD error = 0;
  if (std::optional<ServiceRecord> same = findService(record.name, &error)) {
    if (!reapLocked(*same))
      return fail(same->markedForDelete ? ERROR_SERVICE_MARKED_FOR_DELETE : ERROR_SERVICE_EXISTS,
                  SC_HANDLE{});
  } else if (error != ERROR_SERVICE_DOES_NOT_EXIST) {
    return fail(error, SC_HANDLE{});
  }
  // Names and display names share one namespace.
  if (!sameName(record.displayName, record.name)) {
    if (findService(record.displayName, &error))
      return fail(ERROR_DUPLICATE_SERVICE_NAME, SC_HANDLE{});
    if (error != ERROR_SERVICE_DOES_NOT_EXIST) return fail(error, SC_HANDLE{});
  }
  if (otherWithDisplayName(record.name, record.displayName, &error))
    return fail(ERROR_DUPLICATE_SERVICE_NAME, SC_HANDLE{});
  if (error) return fail(error, SC_HANDLE{});
  std::string dir = serviceDir(record.name);
  std::remove((dir + "/status").c_str());
  if ((error = noteDisplayName(record)) != ERROR_SUCCESS ||
      (error = writeService(record)) != ERROR_SUCCESS)
    return fail(error, SC_HANDLE{});
  return openServiceHandle(record.name, desiredAccess);
}

SC_HANDLE OpenServiceA(SC_HANDLE manager, LPCSTR serviceName, DWORD desiredAccess) {
  if (!isLive(manager, true)) return fail(ERROR_INVALID_HANDLE, SC_HANDLE{});
  if (!(manager->access & SC_MANAGER_CONNECT)) return fail(ERROR_ACCESS_DENIED, SC_HANDLE{});
  if (!validName(serviceName)) return fail(ERROR_INVALID_NAME, SC_HANDLE{});
  FileLock database(servicesDir() + "/.lock", LOCK_EX);
  DWORD error = 0;
  std::optional<ServiceRecord> record = findService(serviceName, &error);
  if (!record) return fail(error, SC_HANDLE{});
  if (reapLocked(*record)) return fail(ERROR_SERVICE_DOES_NOT_EXIST, SC_HANDLE{});
  return openServiceHandle(record->name, desiredAccess);
}

BOOL StartServiceA(SC_HANDLE service, DWORD argc, LPCSTR* argv) {
  if (!checkService(service, SERVICE_START)) return FALSE;
  std::string dir = serviceDir(service->name);
  // Held to the end: a second caller waits here and then finds the service running.
  FileLock starting(dir + "/start.lock", LOCK_EX);
  DWORD error = 0;
  std::optional<ServiceRecord> record = findService(service->name, &error);
  if (!record) return fail(error, FALSE);
  if (record->markedForDelete) return fail(ERROR_SERVICE_MARKED_FOR_DELETE, FALSE);
  if (record->startType == SERVICE_DISABLED) return fail(ERROR_SERVICE_DISABLED, FALSE);
  // A service that has reported stopped lets go of its dispatcher a moment later.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
  while (lockedElsewhere(dir + "/running.lock")) {
    std::optional<SERVICE_STATUS> last = readStatusFile(dir);
    if (!last || last->dwCurrentState != SERVICE_STOPPED ||
        std::chrono::steady_clock::now() > deadline)
      return fail(ERROR_SERVICE_ALREADY_RUNNING, FALSE);
    ::usleep(10000);
  }

  error = runServiceProcess(*record, dir, argc, argv);
  if (error == ERROR_SUCCESS) return TRUE;
  if (!lockedElsewhere(dir + "/running.lock")) {
    SERVICE_STATUS stopped{};
    stopped.dwServiceType = record->type;
    stopped.dwCurrentState = SERVICE_STOPPED;
    stopped.dwWin32ExitCode = error;
    writeStatusFile(dir, stopped);
  }
  return fail(error, FALSE);
}

BOOL ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status) {
  DWORD access;
  switch (control) {
    case SERVICE_CONTROL_STOP: access = SERVICE_STOP; break;
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE: access = SERVICE_PAUSE_CONTINUE; break;
    case SERVICE_CONTROL_INTERROGATE: access = SERVICE_INTERROGATE; break;
    default:
      if (control < 128 || control > 255) return fail(ERROR_INVALID_PARAMETER, FALSE);
      access = SERVICE_USER_DEFINED_CONTROL;
  }
  if (!checkService(service, access)) return FALSE;
  if (!status) return fail(ERROR_INVALID_PARAMETER, FALSE);
  DWORD error = 0;
  std::optional<ServiceRecord> record = findService(service->name, &error);
  if (!record) return fail(error, FALSE);
  std::string dir = serviceDir(record->name);

  // What the manager knows without the service; used whenever it cannot answer.
  auto answerWithoutService = [&](DWORD otherwise) -> BOOL {
    *status = currentStatus(*record);
    if (status->dwCurrentState == SERVICE_STOPPED) return fail(ERROR_SERVICE_NOT_ACTIVE, FALSE);
    if (otherwise == ERROR_SUCCESS) return TRUE;
    return fail(otherwise, FALSE);
  };

  *status = currentStatus(*record);
  if (status->dwCurrentState == SERVICE_STOPPED) return fail(ERROR_SERVICE_NOT_ACTIVE, FALSE);
  int fd = connectControlSocket(dir);
  if (fd < 0)
    return answerWithoutService(control == SERVICE_CONTROL_INTERROGATE
                                    ? ERROR_SUCCESS
                                    : ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
  setControlTimeouts(fd, kControlTimeoutMs / 1000);
  ControlRequest request{kControlMagic, control};
  ControlReply reply{};
  bool ok = ::send(fd, &request, sizeof request, MSG_NOSIGNAL) == sizeof request &&
            receiveAll(fd, &reply, sizeof reply);
  ::close(fd);
  if (!ok) return answerWithoutService(ERROR_SERVICE_REQUEST_TIMEOUT);
  *status = reply.status;
  if (reply.error != ERROR_SUCCESS) return fail(reply.error, FALSE);
  return TRUE;
}

BOOL QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status) {
  if (!checkService(service, SERVICE_QUERY_STATUS)) return FALSE;
  if (!status) return fail(ERROR_INVALID_PARAMETER, FALSE);
  DWORD error = 0;
  std::optional<ServiceRecord> record = findService(service->name, &error);
  if (!record) return fail(error, FALSE);
  *status = currentStatus(*record);
  return TRUE;
}

BOOL DeleteService(SC_HANDLE service) {
  if (!checkService(service, DELETE)) return FALSE;
  FileLock database(servicesDir() + "/.lock", LOCK_EX);
  DWORD error = 0;
  std::optional<ServiceRecord> record = findService(service->name, &error);
  if (!record) return fail(error, FALSE);
  if (record->markedForDelete) return fail(ERROR_SERVICE_MARKED_FOR_DELETE, FALSE);
  if ((error = markForDelete(record->name)) != ERROR_SUCCESS) return fail(error, FALSE);
  return TRUE;
}

BOOL CloseServiceHandle(SC_HANDLE handle) {
  {
    std::lock_guard<std::mutex> guard(handlesMutex);
    if (!handle || !liveHandles.erase(handle)) return fail(ERROR_INVALID_HANDLE, FALSE);
  }
  std::string name = handle->manager ? std::string() : handle->name;
  delete handle;
  if (!name.empty()) reapIfDeleted(name);
  return TRUE;
}

}  // extern "C"
