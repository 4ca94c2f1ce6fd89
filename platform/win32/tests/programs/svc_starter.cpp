// Starts one service, as a second console would. Exits with 0 when it started, 3 when it
// was already running, else prints the Windows error and exits with 1.
#include <cstdio>

#include "windows.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  DWORD error = 0;
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE service = manager ? OpenServiceA(manager, argv[1], SERVICE_ALL_ACCESS) : nullptr;
  if (!service || !StartServiceA(service, 0, nullptr)) error = GetLastError();
  if (service) CloseServiceHandle(service);
  if (manager) CloseServiceHandle(manager);
  if (!error) return 0;
  if (error == ERROR_SERVICE_ALREADY_RUNNING) return 3;
  std::printf("%lu\n", static_cast<unsigned long>(error));
  return 1;
}
