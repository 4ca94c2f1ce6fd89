// The process token and ExitWindowsEx. Every process holds the shutdown privilege,
// disabled until AdjustTokenPrivileges enables it; a restart runs only the machine
// root's configured command (see win32/machine.h).
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <strings.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "handle_table.h"
#include "win32/errors.h"
#include "win32/eventlog.h"
#include "win32/machine.h"
#include "win32/system.h"

extern char** environ;

namespace {

constexpr DWORD shutdownPrivilege = 19;  // the LUID Windows gives SeShutdownPrivilege
HANDLE const currentProcess = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));

std::atomic<bool> shutdownEnabled{false};

win32handles::HandleTable<HANDLE, DWORD>& tokens() {  // handle -> access granted
  static auto* table = new win32handles::HandleTable<HANDLE, DWORD>;
  return *table;
}

bool isShutdown(const LUID& luid) { return luid.LowPart == shutdownPrivilege && luid.HighPart == 0; }

void logRequest(WORD type, const std::string& text) {
  HANDLE source = RegisterEventSourceA(nullptr, "User32");
  if (!source) return;
  LPCSTR strings[] = {text.c_str()};
  ReportEventA(source, type, 0, 0, nullptr, 1, 0, strings, nullptr);
  DeregisterEventSource(source);
}

std::vector<std::string> restartCommand() {
  std::vector<std::string> argv;
  std::ifstream file(win32MachineRoot() + "/restart-command");
  for (std::string line; std::getline(file, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) argv.push_back(line);
  }
  if (!argv.empty()) argv[0] = win32HostPath(argv[0].c_str());
  return argv;
}

// Runs argv without a shell and waits for it; true when it exits with 0.
bool runCommand(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string hex(DWORD v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

}  // namespace

extern "C" HANDLE GetCurrentProcess(void) { return currentProcess; }

extern "C" BOOL OpenProcessToken(HANDLE process, DWORD desiredAccess, PHANDLE token) {
  if (!token) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (process != currentProcess) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *token = tokens().add(desiredAccess);
  return TRUE;
}

extern "C" BOOL CloseHandle(HANDLE object) {
  if (!tokens().remove(object)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

extern "C" BOOL LookupPrivilegeValueA(LPCSTR systemName, LPCSTR name, PLUID luid) {
  if (!luid || !name || (systemName && *systemName)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (strcasecmp(name, SE_SHUTDOWN_NAME) != 0) {
    SetLastError(ERROR_NO_SUCH_PRIVILEGE);
    return FALSE;
  }
  luid->LowPart = shutdownPrivilege;
  luid->HighPart = 0;
  return TRUE;
}

extern "C" BOOL AdjustTokenPrivileges(HANDLE token, BOOL disableAll, PTOKEN_PRIVILEGES newState,
                                      DWORD bufferLength, PTOKEN_PRIVILEGES previousState,
                                      PDWORD returnLength) {
  std::optional<DWORD> access = tokens().find(token);
  if (!access) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!(*access & TOKEN_ADJUST_PRIVILEGES) || (previousState && !(*access & TOKEN_QUERY))) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (!disableAll && !newState) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  bool before = shutdownEnabled.load();
  bool allAssigned = true;
  if (disableAll) {
    shutdownEnabled = false;
  } else {
    for (DWORD i = 0; i < newState->PrivilegeCount; ++i) {
      const LUID_AND_ATTRIBUTES& p = newState->Privileges[i];
      if (isShutdown(p.Luid))
        shutdownEnabled = (p.Attributes & SE_PRIVILEGE_ENABLED) != 0;
      else
        allAssigned = false;
    }
  }
  if (previousState) {
    DWORD needed = sizeof(TOKEN_PRIVILEGES);
    if (returnLength) *returnLength = needed;
    if (bufferLength < needed) {
      shutdownEnabled = before;
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
    bool changed = before != shutdownEnabled.load();
    previousState->PrivilegeCount = changed ? 1 : 0;
    previousState->Privileges[0].Luid = LUID{shutdownPrivilege, 0};
    previousState->Privileges[0].Attributes = before ? SE_PRIVILEGE_ENABLED : 0;
  }
  // Success either way; the caller learns of unknown privileges from the last error.
  SetLastError(allAssigned ? ERROR_SUCCESS : ERROR_NOT_ALL_ASSIGNED);
  return TRUE;
}

extern "C" BOOL ExitWindowsEx(UINT flags, DWORD reason) {
  std::string request = "ExitWindowsEx from process " + std::to_string(getpid()) + " (flags " +
                        hex(flags) + ", reason " + hex(reason) + ")";
  UINT action = flags & ~static_cast<UINT>(EWX_FORCE | 0x10 /* EWX_FORCEIFHUNG */);
  if (action != EWX_LOGOFF && !shutdownEnabled) {
    SetLastError(ERROR_PRIVILEGE_NOT_HELD);
    return FALSE;
  }
  std::vector<std::string> command = action == EWX_REBOOT ? restartCommand() : std::vector<std::string>{};
  if (command.empty() || command[0].empty()) {
    logRequest(EVENTLOG_WARNING_TYPE,
               request + " refused: " +
                   (action == EWX_REBOOT ? "no restart command is configured in " + win32MachineRoot() +
                                               "/restart-command"
                                         : std::string("only a restart can be carried out")));
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  if (!runCommand(command)) {
    logRequest(EVENTLOG_ERROR_TYPE, request + ": the restart command " + command[0] + " failed");
    SetLastError(ERROR_PROCESS_ABORTED);
    return FALSE;
  }
  logRequest(EVENTLOG_INFORMATION_TYPE, request + ": ran the restart command " + command[0]);
  return TRUE;
}
