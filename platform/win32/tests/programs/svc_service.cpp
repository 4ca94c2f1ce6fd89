// A service for the service control manager's tests. Words after the program name:
//   exit=N        the Win32 exit code reported on stop (default 0)
//   delay=MS      wait before connecting to the manager
//   exit-at-start end with 3 before connecting
//   never-connect keep running for two minutes without connecting
//   crash         die by SIGKILL once the file WINROOT/crash-now exists
// Each process appends its pid to WINROOT/svc.pids; the running service writes its
// command line and its ServiceMain arguments to WINROOT/svc.info.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "windows.h"

namespace {

DWORD exitCode = 0;
bool crash = false;
std::atomic<bool> stopped{false};
SERVICE_STATUS_HANDLE handle = nullptr;
std::string root;

void report(DWORD state, DWORD code) {
  SERVICE_STATUS s{};
  s.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  s.dwCurrentState = state;
  s.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
  s.dwWin32ExitCode = code;
  SetServiceStatus(handle, &s);
}

void handler(DWORD control) {
  // Interrogate is ignored on purpose: the manager answers with the last report.
  if (control == SERVICE_CONTROL_STOP) {
    report(SERVICE_STOPPED, exitCode);
    stopped = true;
  }
}

void serviceMain(DWORD argc, LPSTR* argv) {
  handle = RegisterServiceCtrlHandlerA(argv[0], handler);
  if (!handle) return;
  if (std::FILE* f = std::fopen((root + "/svc.info").c_str(), "w")) {
    std::fprintf(f, "%s\n", GetCommandLineA());
    for (DWORD i = 0; i < argc; ++i) std::fprintf(f, "%s\n", argv[i]);
    std::fclose(f);
  }
  report(SERVICE_RUNNING, 0);
  while (!stopped) {
    if (crash && access((root + "/crash-now").c_str(), F_OK) == 0) kill(getpid(), SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const char* winroot = std::getenv("WINROOT");
  root = winroot ? winroot : ".";
  if (std::FILE* f = std::fopen((root + "/svc.pids").c_str(), "a")) {
    std::fprintf(f, "%d\n", static_cast<int>(getpid()));
    std::fclose(f);
  }
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "exit=", 5) == 0) exitCode = std::strtoul(argv[i] + 5, nullptr, 10);
    if (std::strncmp(argv[i], "delay=", 6) == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[i] + 6)));
    if (std::strcmp(argv[i], "exit-at-start") == 0) return 3;
    if (std::strcmp(argv[i], "crash") == 0) crash = true;
    if (std::strcmp(argv[i], "never-connect") == 0) {
      std::this_thread::sleep_for(std::chrono::minutes(2));
      return 0;
    }
  }
  char name[] = "svc";
  SERVICE_TABLE_ENTRYA table[] = {{name, serviceMain}, {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcherA(table)) {
    std::printf("dispatcher %lu\n%s\n", static_cast<unsigned long>(GetLastError()),
                GetCommandLineA());
    return 1;
  }
  return 0;
}
