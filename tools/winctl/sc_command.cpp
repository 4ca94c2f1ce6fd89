// winctl sc: create, start, stop, delete and query services, printed as Windows' sc does.
#include <cstdio>
#include <strings.h>

#include <cstring>
#include <string>

#include "win32/machine.h"
#include "windows.h"
#include "winctl_commands.h"

namespace {

int usage() {
  std::fputs(
      "usage: winctl sc create NAME binPath= PATH\n"
      "       winctl sc start|stop|delete|query NAME\n",
      stderr);
  return 2;
}

int failed(const char* call) {
  // Read before anything is printed, since later calls may change the thread's last error. Callers
  // return failed(...) directly, so it also runs before Handles closes anything.
  DWORD error = GetLastError();
  std::printf("[SC] %s FAILED %lu:\n\n", call, static_cast<unsigned long>(error));
  std::string message = win32ErrorText(error);
  if (!message.empty()) std::printf("%s\n", message.c_str());
  return 1;
}

const char* stateName(DWORD state) {
  switch (state) {
    case SERVICE_STOPPED: return "STOPPED";
    case SERVICE_START_PENDING: return "START_PENDING";
    case SERVICE_STOP_PENDING: return "STOP_PENDING";
    case SERVICE_RUNNING: return "RUNNING";
    case SERVICE_CONTINUE_PENDING: return "CONTINUE_PENDING";
    case SERVICE_PAUSE_PENDING: return "PAUSE_PENDING";
    case SERVICE_PAUSED: return "PAUSED";
    // An unknown state prints as its number alone.
    default: return "";
  }
}

void printStatus(const char* name, const SERVICE_STATUS& s) {
  // The type is a set of bits, so it is tested with & and not compared: an interactive service of
  // type 0x110 still shows as WIN32_OWN_PROCESS.
  const char* type = (s.dwServiceType & SERVICE_WIN32_OWN_PROCESS)     ? "WIN32_OWN_PROCESS"
                     : (s.dwServiceType & SERVICE_WIN32_SHARE_PROCESS) ? "WIN32_SHARE_PROCESS"
                                                                       : "";
  std::printf("\nSERVICE_NAME: %s\n", name);
  std::printf("        TYPE               : %lx  %s\n",
              static_cast<unsigned long>(s.dwServiceType), type);
  std::printf("        STATE              : %lu  %s\n",
              static_cast<unsigned long>(s.dwCurrentState), stateName(s.dwCurrentState));
  std::printf("        WIN32_EXIT_CODE    : %lu  (0x%lx)\n",
              static_cast<unsigned long>(s.dwWin32ExitCode),
              static_cast<unsigned long>(s.dwWin32ExitCode));
  std::printf("        SERVICE_EXIT_CODE  : %lu  (0x%lx)\n",
              static_cast<unsigned long>(s.dwServiceSpecificExitCode),
              static_cast<unsigned long>(s.dwServiceSpecificExitCode));
  std::printf("        CHECKPOINT         : 0x%lx\n", static_cast<unsigned long>(s.dwCheckPoint));
  std::printf("        WAIT_HINT          : 0x%lx\n", static_cast<unsigned long>(s.dwWaitHint));
}

// Closes the handles however the command ends.
struct Handles {
  SC_HANDLE manager = nullptr;
  SC_HANDLE service = nullptr;
  // The service is closed before the manager it was opened through. Null members are skipped, so a
  // return after either open fails is fine.
  ~Handles() {
    if (service) CloseServiceHandle(service);
    if (manager) CloseServiceHandle(manager);
  }
};

int create(const char* name, int argc, char** argv) {
  const char* binPath = nullptr;
  // Arguments come in pairs, with the equals sign belonging to the name and the path separate:
  // "binPath=" then "/x/y". A name without a value is a usage error, and the last binPath= wins.
  for (int i = 0; i < argc; i += 2) {
    if (i + 1 >= argc || strcasecmp(argv[i], "binPath=") != 0) return usage();
    binPath = argv[i + 1];
  }
  if (!binPath) return usage();
  Handles h;
  // Connecting alone is not enough here; CreateServiceA needs the create right on the manager
  // handle.
  h.manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE);
  if (!h.manager) return failed("OpenSCManager");
  // The name doubles as the display name. Demand start means that the service stays stopped until
  // it is started explicitly.
  h.service = CreateServiceA(h.manager, name, name, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                             SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, binPath, nullptr,
                             nullptr, nullptr, nullptr, nullptr);
  if (!h.service) return failed("CreateService");
  std::printf("[SC] CreateService SUCCESS\n");
  return 0;
}

}  // namespace

int runScCommand(int argc, char** argv) {
  if (argc < 3) return usage();
  const char* verb = argv[1];
  const char* name = argv[2];
  // Handled before the exact count below, because create is the one verb that takes more
  // arguments.
  if (std::strcmp(verb, "create") == 0) return create(name, argc - 3, argv + 3);
  if (argc != 3) return usage();

  // Holds just the rights that the verb needs and also selects the action in the switch below, so
  // the values must stay distinct for each verb.
  DWORD access;
  if (std::strcmp(verb, "start") == 0) access = SERVICE_START | SERVICE_QUERY_STATUS;
  else if (std::strcmp(verb, "stop") == 0) access = SERVICE_STOP;
  else if (std::strcmp(verb, "delete") == 0) access = DELETE;
  else if (std::strcmp(verb, "query") == 0) access = SERVICE_QUERY_STATUS;
  else return usage();

  Handles h;
  h.manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (!h.manager) return failed("OpenSCManager");
  h.service = OpenServiceA(h.manager, name, access);
  if (!h.service) return failed("OpenService");

  SERVICE_STATUS status{};
  switch (access) {
    case SERVICE_START | SERVICE_QUERY_STATUS:
      if (!StartServiceA(h.service, 0, nullptr)) return failed("StartService");
      // StartServiceA reports no status, so it is queried; this is why start also asks for
      // SERVICE_QUERY_STATUS. The service may still be in START_PENDING at this moment.
      if (!QueryServiceStatus(h.service, &status)) return failed("QueryServiceStatus");
      break;
    case SERVICE_STOP:
      // ControlService fills in the status itself, so stop needs no query right. It does not wait,
      // so STOP_PENDING is a normal result.
      if (!ControlService(h.service, SERVICE_CONTROL_STOP, &status)) return failed("ControlService");
      break;
    case DELETE:
      if (!DeleteService(h.service)) return failed("DeleteService");
      std::printf("[SC] DeleteService SUCCESS\n");
      // Nothing has filled the status on this path, so return before printStatus would show zeros.
      return 0;
    // Only query gets here, the one access value without a case of its own.
    default:
      if (!QueryServiceStatus(h.service, &status)) return failed("QueryServiceStatus");
  }
  printStatus(name, status);
  return 0;
}
