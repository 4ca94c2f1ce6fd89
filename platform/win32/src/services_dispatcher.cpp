// Service side of the service control manager, and GetCommandLineA.
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "services_runtime.h"
#include "win32/errors.h"

using namespace win32svc;

struct SERVICE_STATUS_HANDLE__ {
  int unused;
};

namespace {

struct Runtime {
  std::mutex mutex;
  bool active = false;  // the dispatcher is connected and has not returned
  std::string dir;
  LPHANDLER_FUNCTION handler = nullptr;
  SERVICE_STATUS status{};
  int wakeWrite = -1;
};

// Never destroyed: a detached ServiceMain may still report while the process exits.
Runtime& runtime() {
  static Runtime* r = new Runtime;
  return *r;
}

SERVICE_STATUS_HANDLE__ statusToken;
std::atomic<bool> dispatcherCalled{false};

bool startedAsService() {
  const char* pid = std::getenv(kEnvPid);
  return pid && std::strtol(pid, nullptr, 10) == static_cast<long>(::getpid());
}

std::vector<std::string> decodeArguments(const char* text) {
  std::vector<std::string> args;
  std::string_view rest = text ? text : "";
  while (!rest.empty()) {
    size_t colon = rest.find(':');
    if (colon == std::string_view::npos) break;
    char* end = nullptr;
    std::string digits(rest.substr(0, colon));
    unsigned long n = std::strtoul(digits.c_str(), &end, 10);
    if (digits.empty() || *end || n > rest.size() - colon - 1) break;
    args.emplace_back(rest.substr(colon + 1, n));
    rest.remove_prefix(colon + 1 + n);
  }
  return args;
}

bool peerIsTrusted(int fd) {
  ucred cred{};
  socklen_t size = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0) return false;
  return cred.uid == ::geteuid() || cred.uid == 0;
}

DWORD deliver(DWORD control) {
  Runtime& rt = runtime();
  SERVICE_STATUS s;
  LPHANDLER_FUNCTION handler;
  {
    std::lock_guard<std::mutex> guard(rt.mutex);
    s = rt.status;
    handler = rt.handler;
  }
  DWORD state = s.dwCurrentState;
  if (state == SERVICE_STOPPED) return ERROR_SERVICE_NOT_ACTIVE;
  if (control != SERVICE_CONTROL_INTERROGATE) {
    if (!handler || state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING)
      return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    if (control == SERVICE_CONTROL_STOP && !(s.dwControlsAccepted & SERVICE_ACCEPT_STOP))
      return ERROR_INVALID_SERVICE_CONTROL;
    if ((control == SERVICE_CONTROL_PAUSE || control == SERVICE_CONTROL_CONTINUE) &&
        !(s.dwControlsAccepted & SERVICE_ACCEPT_PAUSE_CONTINUE))
      return ERROR_INVALID_SERVICE_CONTROL;
  }
  // An interrogate the handler ignores is answered with the last reported status.
  if (handler) handler(control);
  return ERROR_SUCCESS;
}

void serve(int fd) {
  if (!peerIsTrusted(fd)) return;
  setControlTimeouts(fd, 5);
  ControlRequest request{};
  if (!receiveAll(fd, &request, sizeof request) || request.magic != kControlMagic) return;
  ControlReply reply{};
  reply.error = deliver(request.control);
  {
    std::lock_guard<std::mutex> guard(runtime().mutex);
    reply.status = runtime().status;
  }
  (void)!::send(fd, &reply, sizeof reply, MSG_NOSIGNAL);
}

// While ROOT/services/.fail-CALL exists, CALL fails, so that a service's failure paths can be
// tried; the file may name the states that SetServiceStatus refuses (else it refuses every one).
bool switchedToFail(const char* call, DWORD state = 0) {
  std::ifstream file(servicesDir() + "/.fail-" + call);
  if (!file) return false;
  bool named = false;
  for (DWORD refused; file >> refused; named = true)
    if (refused == state) return true;
  return !named;
}

FileLock takeRunningLock(const std::string& dir) {
  // Others only probe this lock for a moment; retry rather than block on a stale holder.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    FileLock lock(dir + "/running.lock", LOCK_EX | LOCK_NB);
    if (lock.held() || std::chrono::steady_clock::now() > deadline) return lock;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

extern "C" {

LPSTR GetCommandLineA(void) {
  static std::once_flag once;
  static std::string* line = new std::string;
  std::call_once(once, [] {
    const char* given = std::getenv(kEnvCommandLine);
    if (startedAsService() && given) {
      *line = given;
      return;
    }
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    size_t start = 0;
    while (start < raw.size()) {
      size_t end = raw.find('\0', start);
      if (end == std::string::npos) end = raw.size();
      args.push_back(raw.substr(start, end - start));
      start = end + 1;
    }
    *line = joinCommandLine(args);
  });
  return line->data();
}

BOOL StartServiceCtrlDispatcherA(const SERVICE_TABLE_ENTRYA* table) {
  if (!table || !table[0].lpServiceName || !table[0].lpServiceProc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (dispatcherCalled.exchange(true)) {
    SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
    return FALSE;
  }
  auto refuse = [](DWORD error) {
    dispatcherCalled = false;
    SetLastError(error);
    return FALSE;
  };
  const char* name = std::getenv(kEnvName);
  const char* readyText = std::getenv(kEnvReadyFd);
  struct stat st;
  if (!startedAsService() || !name || !readyText || std::strcmp(readyText, "3") != 0 ||
      ::fstat(3, &st) != 0 || !S_ISSOCK(st.st_mode))
    return refuse(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
  GetCommandLineA();
  auto refuseConnected = [&refuse](DWORD error) {
    ::close(3);  // the starter sees the end at once
    return refuse(error);
  };

  // An own-process service runs the table's entry of its name, else its first one.
  const SERVICE_TABLE_ENTRYA* entry = &table[0];
  for (const SERVICE_TABLE_ENTRYA* e = table; e->lpServiceName; ++e)
    if (sameName(e->lpServiceName, name) && e->lpServiceProc) entry = e;

  Runtime& rt = runtime();
  std::string dir = serviceDir(name);
  SERVICE_STATUS starting{};
  starting.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  starting.dwCurrentState = SERVICE_START_PENDING;
  if (!writeStatusFile(dir, starting))
    return refuseConnected(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
  FileLock running = takeRunningLock(dir);
  int listener = running.held() ? bindControlSocket(dir) : -1;
  int wake[2] = {-1, -1};
  if (listener < 0 || ::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    if (listener >= 0) ::close(listener);
    return refuseConnected(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
  }
  {
    std::lock_guard<std::mutex> guard(rt.mutex);
    rt.active = true;
    rt.dir = dir;
    rt.status = starting;
    rt.wakeWrite = wake[1];
  }
  (void)!::send(3, "1", 1, MSG_NOSIGNAL);
  ::close(3);

  auto* args = new std::vector<std::string>{name};
  for (std::string& a : decodeArguments(std::getenv(kEnvArguments))) args->push_back(std::move(a));
  LPSERVICE_MAIN_FUNCTIONA serviceMain = entry->lpServiceProc;
  std::thread([serviceMain, args] {
    std::vector<LPSTR> argv;
    for (std::string& a : *args) argv.push_back(a.data());
    argv.push_back(nullptr);
    serviceMain(static_cast<DWORD>(args->size()), argv.data());
  }).detach();

  // Controls run here, on the dispatcher's thread, until the service reports stopped.
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(rt.mutex);
      if (rt.status.dwCurrentState == SERVICE_STOPPED) break;
    }
    pollfd fds[2] = {{listener, POLLIN, 0}, {wake[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) {
      char drain[16];
      while (::read(wake[0], drain, sizeof drain) > 0) {
      }
    }
    if (fds[0].revents & POLLIN) {
      int conn = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn >= 0) {
        serve(conn);
        ::close(conn);
      }
    }
  }

  {
    std::lock_guard<std::mutex> guard(rt.mutex);
    rt.active = false;
    rt.handler = nullptr;
    rt.wakeWrite = -1;
  }
  ::close(listener);
  ::unlink((dir + "/control").c_str());
  ::close(wake[0]);
  ::close(wake[1]);
  running.release();
  reapIfDeleted(name);
  return TRUE;
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerA(LPCSTR /*serviceName*/,
                                                  LPHANDLER_FUNCTION handler) {
  // Own-process services: the name is not checked, as on Windows.
  Runtime& rt = runtime();
  std::lock_guard<std::mutex> guard(rt.mutex);
  if (!handler) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!rt.active || switchedToFail("RegisterServiceCtrlHandlerA")) {
    SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    return nullptr;
  }
  rt.handler = handler;
  return &statusToken;
}

BOOL SetServiceStatus(SERVICE_STATUS_HANDLE handle, LPSERVICE_STATUS status) {
  Runtime& rt = runtime();
  std::lock_guard<std::mutex> guard(rt.mutex);
  if (handle != &statusToken || !rt.active) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!status || status->dwCurrentState < SERVICE_STOPPED ||
      status->dwCurrentState > SERVICE_PAUSED) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  if (switchedToFail("SetServiceStatus", status->dwCurrentState) ||
      !writeStatusFile(rt.dir, *status)) {
    SetLastError(ERROR_WRITE_FAULT);
    return FALSE;
  }
  rt.status = *status;
  if (status->dwCurrentState == SERVICE_STOPPED) (void)!::write(rt.wakeWrite, "s", 1);
  return TRUE;
}

}  // extern "C"
